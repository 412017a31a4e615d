// The main window's timers and private messages, in one place so that none is used twice.
#pragma once
#include <windows.h>

namespace porvane {

// Timers of the main window.
constexpr UINT_PTR RefreshTimerId = 1;  // wakes the refresh worker at the chosen rate
constexpr UINT_PTR NamesTimerId = 2;    // completes the rows whose names arrived meanwhile
// Host mode: a cycle once a started action has had time to take effect, while one is watched.
constexpr UINT_PTR HostActionTimerId = 3;
constexpr UINT_PTR ListPressTimerId = 4;  // looks whether the button pressed in the list is up

// Posted by the lookup threads after each finished lookup.
constexpr UINT LookupNoticeMessage = WM_APP;
// Posted by the whois thread when its lookup has ended.
constexpr UINT WhoisDoneMessage = WM_APP + 1;
// Host mode: an action that did not take effect (wParam HostAction, lParam HostActionFailure).
constexpr UINT HostActionFailedMessage = WM_APP + 2;

}  // namespace porvane
