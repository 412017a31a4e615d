// Host mode's table parse: the running machine's own /proc/net tables, and 10,000 lines of
// the kind a busy server has.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/endpoint_row.h"
#include "host/host_tables.h"

namespace porvane {
namespace {

// Times ParseHostTable on two inputs, the live tables listed in HostTables and a synthetic TCP
// table. ReadWhole loads a file as text, and ParseText runs the timed loop for the two benchmarks
// whose text is prepared beforehand. The third benchmark has its own loop, because reading is part
// of what it times.
std::string ReadWhole(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  // Copied to end of stream because /proc files report a size of 0. A file that cannot be opened
  // yields an empty string, not an error.
  text << file.rdbuf();
  return text.str();
}

void ParseText(benchmark::State& state, const std::vector<std::pair<std::string, int32_t>>& tables) {
  std::vector<TableEntry> entries;
  std::vector<uint64_t> inodes;
  size_t count = 0;
  for (auto _ : state) {
    // Clearing keeps the capacity, so later rounds reuse the first round's memory and the count
    // stays that of one round.
    entries.clear();
    inodes.clear();
    for (const auto& table : tables)
      ParseHostTable(table.first.data(), table.first.size(), table.second, true, entries, inodes);
    count = entries.size();
    benchmark::DoNotOptimize(entries.data());
  }
  state.counters["entries"] = double(count);
}

// Read once, parsed every round: the parse alone.
void ParseThisMachinesTables(benchmark::State& state) {
  std::vector<std::pair<std::string, int32_t>> tables;
  for (const HostTable& table : HostTables) tables.emplace_back(ReadWhole(table.path), table.kind);
  ParseText(state, tables);
}
BENCHMARK(ParseThisMachinesTables)->Unit(benchmark::kMillisecond);

// Read and parsed every round, as a cycle does.
void ReadAndParseThisMachinesTables(benchmark::State& state) {
  std::vector<TableEntry> entries;
  std::vector<uint64_t> inodes;
  for (auto _ : state) {
    entries.clear();
    inodes.clear();
    for (const HostTable& table : HostTables) {
      std::string text = ReadWhole(table.path);
      ParseHostTable(text.data(), text.size(), table.kind, true, entries, inodes);
    }
    benchmark::DoNotOptimize(entries.data());
  }
  // The vector is cleared only at the start of a round, so it still holds the last round's entries
  // here.
  state.counters["entries"] = double(entries.size());
}
BENCHMARK(ReadAndParseThisMachinesTables)->Unit(benchmark::kMillisecond);

void ParseTenThousandLines(benchmark::State& state) {
  std::string text =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  char line[200];
  for (int i = 0; i < 10000; ++i) {
    // Ports and inodes differ on each line: i = 0 gives port 10000 (hex 2710) and inode 700000, i
    // = 9999 gives 19999 (4E1F) and 709999. A line takes about 150 characters, within the 200 of
    // the buffer.
    std::snprintf(line, sizeof line,
                  "%5d: 0100007F:%04X 0100007F:B7A3 01 00000000:00000000 00:00000000 00000000  1000        0 %d 1 "
                  "00000000f616e02f 20 0 0 10 -1                    \n",
                  i, 10000 + i, 700000 + i);
    text += line;
  }
  ParseText(state, {{text, KindTcp}});
}
BENCHMARK(ParseTenThousandLines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace porvane
