// Numbers of the program's resources, controls and commands (shared by the .rc and the code).
#pragma once

#define IDI_SORT_ASCENDING 113
#define IDI_SORT_DESCENDING 203
#define IDB_TOOLBAR 108
#define IDD_FONT_TEMPLATE 1543

#define IDC_ENDPOINT_LIST 109
#define IDC_TOOLBAR 110
#define IDC_STATUS_BAR 114
#define IDC_ABOUT_LINK 1009

#define IDM_PROCESS_PROPERTIES 1034
#define IDM_SAVE 40002
#define IDM_SAVE_AS 40003
#define IDM_ABOUT 40004
#define IDM_EXIT 40005
#define IDM_SHOW_UNCONNECTED 40006
#define IDM_RESOLVE_ADDRESSES 40007
#define IDM_REFRESH 40008
#define IDM_HELP 40009
#define IDM_COPY 40010
#define IDM_FONT 40011
#define IDM_ALWAYS_ON_TOP 40013
#define IDM_CLOSE_CONNECTION 40014
#define IDM_END_PROCESS 40016
#define IDM_RATE_2S 40018
#define IDM_RATE_1S 40019
#define IDM_RATE_5S 40020
#define IDM_RATE_PAUSED 40021
#define IDM_WHOIS 40022

// Font dialog template controls: the numbers the common font dialog looks for.
#define IDC_FONT_FACE_LABEL 1088
#define IDC_FONT_STYLE_LABEL 1089
#define IDC_FONT_SIZE_LABEL 1090
#define IDC_FONT_SAMPLE_TEXT 1092
#define IDC_FONT_SAMPLE_GROUP 1073
#define IDC_FONT_FACE 1136
#define IDC_FONT_STYLE 1137
#define IDC_FONT_SIZE 1138

// Controls of the process properties dialog.
#define IDC_PROPERTIES_ICON 1033
#define IDC_PROPERTIES_DESCRIPTION 2
#define IDC_PROPERTIES_COMPANY 3
#define IDC_PROPERTIES_VERSION 25
#define IDC_PROPERTIES_PATH 1001
#define IDC_PROPERTIES_COMMAND_LINE 1003

// The whois dialog's answer box.
#define IDC_WHOIS_TEXT 1004
