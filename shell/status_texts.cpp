/*
 * Turns one of the counts into the text of its status bar part, pairing value and format by part
 * index.
 */
#include "shell/status_texts.h"

#include <cstdio>

#include "shell/ui_texts.h"

namespace porvane {

static_assert(sizeof StatusFormats / sizeof StatusFormats[0] == StatusPartCount, "a text for each part");

void StatusText(const StatusCounts& counts, int part, char* text, size_t size) {
  if (size == 0) return;
  // The order must match StatusFormats: part 2 pairs counts.listening with the third format.
  const int values[StatusPartCount] = {counts.items, counts.established, counts.listening,
                                       counts.timeWait, counts.closeWait};
  if (part < 0 || part >= StatusPartCount) {
    text[0] = '\0';
    return;
  }
  std::snprintf(text, size, StatusFormats[part], values[part]);
}

}  // namespace porvane
