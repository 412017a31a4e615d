// The hover tips of the endpoint list: the list's replacement procedure, which evaluates
// the cell under a resting mouse, and the procedure of the tip windows laid over cut cells.
#pragma once
#include <windows.h>

namespace porvane {

constexpr UINT_PTR HoverTimerId = 2;  // a timer of the list window
constexpr UINT HoverTimerMs = 10;
constexpr DWORD TipDoubleClickMs = 300;
constexpr int TipTextCapacity = 1024;
extern const char HoverTipClass[];  // "BALLOON"

// Replaces the list's procedure; the tips are owned by owner, and the first column holds the
// owner's icon when ownersAvailable. Starts afresh: one list has tips at a time.
void InstallHoverTips(HWND list, HWND owner, bool ownersAvailable);

// The procedure of the tip windows' class.
LRESULT CALLBACK HoverTipProc(HWND tip, UINT message, WPARAM wParam, LPARAM lParam);

// Some list views hand an owner-drawn row a rectangle a little right of the item's bounds;
// the row paint reports the difference so that a tip lands on the text as painted.
void NoteRowPaintShift(int pixels);

// The tip in place, or none.
HWND CurrentHoverTip();
void RemoveHoverTip();

}  // namespace porvane
