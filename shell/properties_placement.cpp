/*
 * Puts the corner 300 left and 245 above the cursor: (250, 400) gives (0, 155).
 */
#include "shell/properties_placement.h"

namespace porvane {

bool PropertiesDialogOrigin(int32_t cursorX, int32_t cursorY, int32_t* left, int32_t* top) {
  if (cursorX <= 200 || cursorY <= 245) return false;
  *left = cursorX <= 300 ? 0 : cursorX - 300;
  *top = cursorY - 245;
  return true;
}

}  // namespace porvane
