/*
 * Overwrites control bytes in place with a question mark, so the length never changes.
 */
#include "base/outside_text.h"

namespace porvane {

void MaskControlBytes(char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) text[i] = '?';
  }
}

}  // namespace porvane
