// The five texts of the status bar.
#pragma once
#include <cstddef>

#include "engine/status_bar.h"

namespace porvane {

constexpr int StatusPartCount = 5;
constexpr size_t StatusTextSize = 64;

// Part 0 the rows, 1 established, 2 listening, 3 time-wait, 4 close-wait; "" for another part.
void StatusText(const StatusCounts& counts, int part, char* text, size_t size);

}  // namespace porvane
