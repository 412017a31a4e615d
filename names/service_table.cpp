/*
 * Turns services text into entries sorted by port, then finds names in them by binary search. Each
 * line is cut at its first '#', and its second word is split at the slash. Lookups depend on the
 * order that parsing leaves.
 */
#include "names/service_table.h"

#include <algorithm>

#include "base/ascii.h"

namespace porvane {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The next word of [at, end), at stepped past it; empty at the line's end.
std::string NextWord(const char*& at, const char* end) {
  while (at < end && IsBlank(*at)) ++at;
  const char* start = at;
  while (at < end && !IsBlank(*at)) ++at;
  return std::string(start, at);
}

// Five digits at most keep value far from overflow: 65535 passes, 99999 fails the range check. On
// failure port is left as it was.
bool ParsePort(const std::string& digits, uint16_t& port) {
  if (digits.empty() || digits.size() > 5) return false;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint32_t(c - '0');
  }
  if (value > 0xFFFFu) return false;
  port = uint16_t(value);
  return true;
}

}  // namespace

ServiceTable ServiceTable::Parse(const char* text, size_t length) {
  ServiceTable table;
  const char* end = text + length;
  for (const char* line = text; line < end;) {
    const char* lineEnd = std::find(line, end, '\n');
    const char* contentEnd = std::find(line, lineEnd, '#');
    const char* at = line;
    // Stepped on before the checks, because a rejected line leaves through continue.
    line = lineEnd < end ? lineEnd + 1 : end;
    std::string name = NextWord(at, contentEnd);
    std::string where = NextWord(at, contentEnd);
    size_t slash = where.find('/');
    uint16_t port = 0;
    if (name.empty() || slash == std::string::npos || slash + 1 == where.size() ||
        !ParsePort(where.substr(0, slash), port))
      continue;
    table.entries_.push_back({port, where.substr(slash + 1), std::move(name)});
  }
  // Stable, so of two lines for 80/tcp the earlier stays in front and Find returns it.
  std::stable_sort(table.entries_.begin(), table.entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.port < b.port; });
  return table;
}

// The result points into the entry's own string, so it must not outlive the table.
const char* ServiceTable::Find(uint16_t port, const char* protocol) const {
  if (protocol == nullptr) return nullptr;
  auto at = std::lower_bound(entries_.begin(), entries_.end(), port,
                             [](const Entry& e, uint16_t p) { return e.port < p; });
  for (; at != entries_.end() && at->port == port; ++at)
    if (CompareAsciiNoCase(at->protocol.c_str(), protocol) == 0) return at->name.c_str();
  return nullptr;
}

}  // namespace porvane
