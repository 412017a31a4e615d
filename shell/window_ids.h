// The main window's timers and private messages, in one place so that none is used twice.
#pragma once
#include <windows.h>

namespace porvane {

// Timers of the main window.
constexpr UINT_PTR RefreshTimerId = 1;  // wakes the refresh worker at the chosen rate
constexpr UINT_PTR NamesTimerId = 2;    // completes the rows whose names arrived meanwhile
constexpr UINT_PTR ListPressTimerId = 3;  // looks whether the button pressed in the list is up

// Posted by the lookup threads after each finished lookup.
constexpr UINT LookupNoticeMessage = WM_APP;
// Posted by the whois thread when its lookup has ended.
constexpr UINT WhoisDoneMessage = WM_APP + 1;

}  // namespace porvane
