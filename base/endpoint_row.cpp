#include "base/endpoint_row.h"

#include <cstring>
#include <new>

namespace porvane {

const char ProtocolNameTable[ProtocolKindCount][ProtocolNameSize] = {"TCP", "TCPV6", "UDP",
                                                                     "UDPV6"};

namespace {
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

EndpointRow* AllocateRow() { return new (std::nothrow) EndpointRow(); }

void FreeRow(EndpointRow* row) { delete row; }

void CopyText(char* dest, size_t destSize, const char* text) {
  if (destSize == 0) return;
  size_t length = std::strlen(text);
  if (length >= destSize) length = destSize - 1;
  std::memmove(dest, text, length);
  dest[length] = '\0';
}

void AppendText(char* dest, size_t destSize, const char* text) {
  size_t used = ::strnlen(dest, destSize);
  if (used >= destSize) return;
  CopyText(dest + used, destSize - used, text);
}

}  // namespace porvane
