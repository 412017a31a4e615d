// Where the process properties dialog opens: near the mouse, so that it comes up over the
// row the user just clicked.
#pragma once
#include <cstdint>

namespace porvane {

// Given the cursor's screen position, the dialog's new top-left corner; false when the
// dialog stays where its template puts it (the cursor within 200 pixels of the left edge or
// 245 of the top).
bool PropertiesDialogOrigin(int32_t cursorX, int32_t cursorY, int32_t* left, int32_t* top);

}  // namespace porvane
