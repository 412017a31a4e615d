#include "shell/status_texts.h"

#include <cstdio>

namespace porvane {

void StatusText(const StatusCounts& counts, int part, char* text, size_t size) {
  if (size == 0) return;
  const char* formats[StatusPartCount] = {"端口: %d", "已经连接: %d", "监听: %d", "等待: %d",
                                          "结束等待: %d"};
  const int values[StatusPartCount] = {counts.items, counts.established, counts.listening,
                                       counts.timeWait, counts.closeWait};
  if (part < 0 || part >= StatusPartCount) {
    text[0] = '\0';
    return;
  }
  std::snprintf(text, size, formats[part], values[part]);
}

}  // namespace porvane
