// Every text the shell shows the user outside the resource script, so that a wording is
// changed in one place; the maker's name and address are in shell/maker.h, which the
// resource script shares. The source is UTF-8; the compiler writes the texts in code page 936.
#pragma once
#include <cstddef>

namespace porvane {

// The caption of the program's message boxes.
constexpr char BoxCaption[] = "Porvane";

// The main window.
constexpr char ToolbarNotCreatedText[] = "Toolbar not created!";
constexpr char ListNotCreatedText[] = "List not created!";
constexpr char ProcessMenuText[] = "进程(&P)";
constexpr char ProcessPropertiesItemText[] = "进程属性(&P)...";
constexpr char EndProcessItemText[] = "结束进程(&E)...";
constexpr char HostModeTitleSuffix[] = " [主机模式]";

// The status bar's parts, each with its count.
constexpr const char* StatusFormats[] = {"端口: %d", "已经连接: %d", "监听: %d", "等待: %d", "结束等待: %d"};

// The process properties dialog.
constexpr char PropertiesTitleFormat[] = "属性 %s";               // the owner text
constexpr char PropertiesUnreadableFormat[] = "无法查询的属性 %s";  // the owner text
constexpr char NoProcessSelectedText[] = "No process selected";
constexpr char NoVersionText[] = "n/a";

// Ending a process: "您确定要终止 <owner>?".
constexpr char EndProcessQuestionStart[] = "您确定要终止 <";
constexpr char EndProcessQuestionEnd[] = ">?";
constexpr size_t EndProcessQuestionSize = 260;

// Host mode's actions that did not take effect, with the likely reasons; a host tool that
// could not be started at all.
constexpr char CloseNotDoneText[] =
    "连接没有关闭。可能的原因: 没有权限 (需要 root 或 CAP_NET_ADMIN), 或内核拒绝 (不支持 socket destroy)。";
constexpr char EndNotDoneText[] = "进程没有终止。可能的原因: 没有权限向它发送信号, 或它不理会 SIGTERM。";
constexpr char ToolNotStartedFormat[] = "无法启动 %s";  // the tool's host path

// Saving the list. The filter is each name followed by its pattern; the literal's own zero
// ends the list.
constexpr char SaveFilter[] = "Text file (*.txt)\0*.txt\0All (*.*)\0*.*\0";
constexpr char SaveTitle[] = "Save Porvane Info...";
constexpr char SaveErrorCaption[] = "Save Error";
constexpr char CreateFailedText[] = "Create File Failed.";
constexpr char WriteFailedText[] = "Write File Failed.";
constexpr char WriteFailedBecauseText[] = "Write File Failed: ";  // the system's reason follows

constexpr char HelpMissingText[] = "无法打开帮助文件";
constexpr char WhoisErrorText[] = "Whois lookup error";  // the system's reason follows
constexpr char OldDriverText[] = "Old driver already loaded. Please reboot and run Porvane before Tarnquill.";
constexpr char WinsockFailedText[] = "Could not initialize Winsock.\n";  // on standard output

// "您确定要终止 <ownerText>?", cut to fit outSize.
void EndProcessQuestionText(const char* ownerText, char* out, size_t outSize);

}  // namespace porvane
