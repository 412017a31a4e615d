// Endpoint rows, protocol kinds, TCP states and row phases.
#pragma once
#include <cstddef>
#include <cstdint>

namespace porvane {

// An icon handle of the platform; the core only stores and hands it back.
using IconHandle = void*;

enum ProtocolKind : int32_t {
  KindTcp = 0,
  KindTcp6 = 1,
  KindUdp = 2,
  KindUdp6 = 3,
};
constexpr int ProtocolKindCount = 4;
constexpr size_t ProtocolNameSize = 32;
extern const char ProtocolNameTable[ProtocolKindCount][ProtocolNameSize];

inline bool IsTcpKind(int32_t kind) { return kind == KindTcp || kind == KindTcp6; }
inline bool IsIpv6Kind(int32_t kind) { return kind == KindTcp6 || kind == KindUdp6; }
// The name of a kind outside 0..3 is the empty text.
const char* ProtocolName(int32_t kind);

enum RowPhase : int32_t {
  PhaseStable = 0,
  PhaseClosing = 1,
  PhaseNew = 2,
  PhaseNewUnconfirmed = 3,
  PhaseUnconfirmed = 4,
  PhaseChanged = 5,
};
constexpr uint32_t PhaseHoldMs = 2000;

// Age in unsigned 32-bit arithmetic, so the wrap of the tick counter does no harm.
inline uint32_t RowAge(uint32_t now, uint32_t phaseTime) { return now - phaseTime; }
inline bool IsExpired(uint32_t now, uint32_t phaseTime) { return RowAge(now, phaseTime) >= PhaseHoldMs; }

enum TcpState : int32_t {
  TcpStateUnknown = 0,
  TcpStateClosed = 1,
  TcpStateListening = 2,
  TcpStateSynSent = 3,
  TcpStateSynRcvd = 4,
  TcpStateEstablished = 5,
  TcpStateFinWait1 = 6,
  TcpStateFinWait2 = 7,
  TcpStateCloseWait = 8,
  TcpStateClosing = 9,
  TcpStateLastAck = 10,
  TcpStateTimeWait = 11,
  TcpStateDeleteTcb = 12,
};
constexpr int TcpStateCount = 13;
constexpr int32_t UdpRowState = 2;

struct StateEntry {
  char name[32];
  int32_t count;
};

// Names of the 13 TCP states with the live number of TCP rows in each.
struct StateTable {
  StateEntry entries[TcpStateCount];
};
void InitStateTable(StateTable& table);  // names filled, counts 0
void ZeroStateCounts(StateTable& table);
// A state outside 0..12 is counted nowhere and named "???".
void CountState(StateTable& table, int32_t state, int32_t delta);
const char* StateName(int32_t state);

constexpr size_t OwnerTextSize = 520;
constexpr size_t EndpointTextSize = 260;
constexpr uint32_t UnknownPid = 0xFFFFFFFFu;

struct EndpointRow {
  int32_t phase;
  uint32_t phaseTime;
  int32_t kind;
  IconHandle icon;
  uint32_t pid;
  char ownerText[OwnerTextSize];
  // Host mode: the owner's start time when the scan gave one, so that a later process given
  // the same pid is not taken for the owner.
  uint8_t ownerStarted;
  uint64_t ownerStartTime;
  int32_t state;
  uint8_t localNameFinal;
  char localName[EndpointTextSize];
  char localNumeric[EndpointTextSize];
  uint32_t localAddr;
  uint8_t localAddr6[16];
  uint32_t localPort;
  uint8_t remoteNameFinal;
  char remoteName[EndpointTextSize];
  char remoteNumeric[EndpointTextSize];
  uint8_t remoteAddr6[16];
  uint32_t remoteAddr;
  uint32_t remotePort;
  // Position the row takes in the list's next ordering; kept by the thread that owns the list.
  uint32_t sortRank;
};

// A blank row: every field 0 and every text empty (the bytes after a text's end are not
// cleared: a row is 1.7 KB, nearly all of it text room), no icon; nullptr when out of memory.
EndpointRow* AllocateRow();
void FreeRow(EndpointRow* row);
// Rows come from chunks of their own (base/slot_pool.h), except under AddressSanitizer.
bool RowsArePooled();
struct RowMemoryCounts {
  size_t rows = 0;             // allocated and not freed
  size_t heapBlocksTaken = 0;  // from the heap for rows, since the start: chunks, or rows
  size_t bytesHeld = 0;
};
RowMemoryCounts RowMemory();

// Copies text into a fixed slot, cutting it so the terminator always fits.
void CopyText(char* dest, size_t destSize, const char* text);
// Appends text to the NUL-terminated contents of a fixed slot, cutting as CopyText does.
void AppendText(char* dest, size_t destSize, const char* text);

}  // namespace porvane
