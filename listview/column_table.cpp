#include "listview/column_table.h"

namespace porvane {

const char* ColumnTitle(int32_t logicalColumn) {
  static const char* const titles[ColumnCount] = {"进程", "协议", "本地地址", "远程地址",
                                                         "状态"};
  if (logicalColumn < 0 || logicalColumn >= ColumnCount) return "";
  return titles[logicalColumn];
}

int32_t ColumnWidthFromSettings(int32_t stored) {
  return stored == 0 || stored > 500 ? 100 : stored;
}

}  // namespace porvane
