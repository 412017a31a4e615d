// The program's message boxes: every one goes through ShowMessageBox; the error box has
// the caption "Porvane", the error icon and an OK button.
#pragma once
#include <windows.h>

#include <string>

namespace porvane {

// MessageBoxA, for every box the program shows; the button pressed.
int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT style);

// Shows text, followed by ": " and the system's text for code when code is not 0 and the
// system has one. Always -1.
int ShowErrorBox(HWND owner, const char* text, DWORD code);

// The system's text for an error code, as the system words it; empty for 0 or when it has
// none.
std::string SystemErrorText(DWORD code);

// The ANSI code page's lead bytes, for cutting texts and paths of the running system.
bool IsAnsiLeadByte(unsigned char byte);

}  // namespace porvane
