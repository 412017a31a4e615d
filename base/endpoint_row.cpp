/*
 * Allocates and frees endpoint rows, names protocol kinds and TCP states, counts rows per state
 * and copies text into fixed buffers. A row normally comes from one shared slot pool and goes back
 * there; the other build setting uses the heap with two counters instead. Callers get a blank row
 * either way, and RowMemory reports from whichever source is in use.
 */
#include "base/endpoint_row.h"

#include <atomic>
#include <cstring>
#include <new>

#include "base/slot_pool.h"

namespace porvane {

const char ProtocolNameTable[ProtocolKindCount][ProtocolNameSize] = {"TCP", "TCPV6", "UDP",
                                                                     "UDPV6"};

namespace {
// Indexed by the state number, so the order must follow TcpState; entry 0 also serves states out
// of range.
const char* const StateNames[TcpStateCount] = {
    "???",        "CLOSED",  "LISTENING", "SYN_SENT",  "SYN_RCVD",  "ESTABLISHED", "FIN_WAIT1",
    "FIN_WAIT2",  "CLOSE_WAIT", "CLOSING", "LAST_ACK", "TIME_WAIT", "DELETE_TCB"};
}

const char* ProtocolName(int32_t kind) {
  return kind >= 0 && kind < ProtocolKindCount ? ProtocolNameTable[kind] : "";
}

void InitStateTable(StateTable& table) {
  for (int i = 0; i < TcpStateCount; ++i) {
    CopyText(table.entries[i].name, sizeof table.entries[i].name, StateNames[i]);
    table.entries[i].count = 0;
  }
}

void ZeroStateCounts(StateTable& table) {
  for (auto& entry : table.entries) entry.count = 0;
}

void CountState(StateTable& table, int32_t state, int32_t delta) {
  if (state >= 0 && state < TcpStateCount) table.entries[state].count += delta;
}

const char* StateName(int32_t state) {
  return state >= 0 && state < TcpStateCount ? StateNames[state] : StateNames[0];
}

// In the AddressSanitizer build each row stays a heap block of its own, so a row leaked or
// used after it is freed is still caught.
#if defined(__SANITIZE_ADDRESS__) || defined(PORVANE_HEAP_ROWS)
constexpr bool Pooled = false;
#else
constexpr bool Pooled = true;
#endif

namespace {
// Never destroyed: the worker and the list's thread may free rows until the process ends.
SlotPool& Rows() {
  static SlotPool* const pool = new SlotPool(sizeof(EndpointRow));
  return *pool;
}
// Atomic because rows may be taken and freed on different threads, and this path has no pool lock.
std::atomic<size_t> unpooledLive{0}, unpooledTaken{0};

// Clearing the whole row would write the text room most rows never use.
EndpointRow* Blank(EndpointRow* row) {
  // Must set every field of EndpointRow, since a reused slot still holds what its last row left; a
  // text needs only its first byte.
  row->phase = 0;
  row->phaseTime = 0;
  row->kind = 0;
  row->icon = nullptr;
  row->pid = 0;
  row->ownerText[0] = '\0';
  row->ownerStarted = 0;
  row->ownerStartTime = 0;
  row->state = 0;
  row->localNameFinal = 0;
  row->localName[0] = '\0';
  row->localNumeric[0] = '\0';
  row->localAddr = 0;
  std::memset(row->localAddr6, 0, sizeof row->localAddr6);
  row->localPort = 0;
  row->remoteNameFinal = 0;
  row->remoteName[0] = '\0';
  row->remoteNumeric[0] = '\0';
  std::memset(row->remoteAddr6, 0, sizeof row->remoteAddr6);
  row->remoteAddr = 0;
  row->remotePort = 0;
  row->sortRank = 0;
  return row;
}
}  // namespace

EndpointRow* AllocateRow() {
  if (!Pooled) {
    // The parentheses zero the whole row, so Blank is not needed here.
    EndpointRow* row = new (std::nothrow) EndpointRow();
    if (row) {
      ++unpooledLive;
      ++unpooledTaken;
    }
    return row;
  }
  void* slot = Rows().Take();
  // Without parentheses the members stay unset until Blank fills them.
  return slot ? Blank(new (slot) EndpointRow) : nullptr;
}

void FreeRow(EndpointRow* row) {
  if (!row) return;
  if (!Pooled) {
    --unpooledLive;
    delete row;
    return;
  }
  row->~EndpointRow();
  Rows().Give(row);
}

bool RowsArePooled() { return Pooled; }

RowMemoryCounts RowMemory() {
  RowMemoryCounts counts;
  if (!Pooled) {
    counts.rows = unpooledLive.load();
    counts.heapBlocksTaken = unpooledTaken.load();
    counts.bytesHeld = counts.rows * sizeof(EndpointRow);
    return counts;
  }
  SlotPoolCounts pool = Rows().Counts();
  counts.rows = pool.slots;
  counts.heapBlocksTaken = pool.chunks;
  counts.bytesHeld = pool.bytes;
  return counts;
}

void CopyText(char* dest, size_t destSize, const char* text) {
  if (destSize == 0) return;
  size_t length = std::strlen(text);
  // With destSize 4, "CLOSED" is stored as "CLO" and its terminator.
  if (length >= destSize) length = destSize - 1;
  // memmove allows dest and text to overlap.
  std::memmove(dest, text, length);
  dest[length] = '\0';
}

void AppendText(char* dest, size_t destSize, const char* text) {
  size_t used = ::strnlen(dest, destSize);
  // No terminator within destSize means nothing is written. Otherwise, an 8-byte slot holding
  // "TCP" has 5 bytes left and takes "V6-a" of "V6-any".
  if (used >= destSize) return;
  CopyText(dest + used, destSize - used, text);
}

}  // namespace porvane
