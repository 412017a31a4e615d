// What the refresh worker keeps for itself from cycle to cycle: touched by the worker only.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/endpoint_row.h"
#include "base/table_entry.h"
#include "engine/exact_index.h"
#include "host/host_tables.h"
#include "engine/live_rows.h"
#include "names/endpoint_texts.h"

namespace porvane {

// What one cycle asks of the list, applied on the list's thread after the merges.
struct ListPlan {
  bool deleteAll = false;
  std::vector<EndpointRow*> expired;  // Closing rows to delete (mark pass)
  std::vector<EndpointRow*> redraw;   // rows whose highlight changed
  std::vector<EndpointRow*> inserts;  // new rows, in merge order
  bool resort = false;                // a changed row may have moved
};

// Owner texts and icons asked for during one cycle. One snapshot answers every row of a
// cycle alike, and asking the platform costs milliseconds a row, so each pid is asked once.
// Its icon is the one the row store's shared table holds for the owner; the cycle keeps a
// reference to it until it ends, and every row that shows it holds one more.
struct CycleOwnerText {
  std::string text;
  bool started = false;  // host mode: the scan gave the process's start time
  uint64_t startTime = 0;
};
struct CycleOwners {
  std::unordered_map<uint32_t, CycleOwnerText> texts;
  std::unordered_map<uint32_t, IconHandle> icons;
};

struct CycleState {
  bool firstPass = true;
  bool lastShowUnconnected = true;
  // The option the cycle in progress lists by, read once when it starts.
  bool showUnconnected = true;
  int32_t unconfirmedCount = 0;
  bool cycleChanged = false;
  // Rows the worker knows are alive, found by identity (an identity's rows in list order, so
  // the first exact and the last changed candidate are found as a walk of the list would).
  LiveRows rows;
  // The records the last sweep left New, Changed or Closing: all the next mark looks at.
  std::vector<uint32_t> timedRows;
  // Identities whose rows were put in list order this cycle, grouped for the exact match,
  // and the list positions that ordering used, taken once per cycle: many rows of one
  // identity (a server's connections from one host) must not cost a walk of the list, nor
  // of the identity, per merge.
  ExactIndex exact;
  std::unordered_map<const EndpointRow*, size_t> listPositions;
  bool listPositionsTaken = false;
  ListPlan plan;
  CycleOwners owners;
  // The cycle's endpoint texts, each address and port made once.
  EndpointTextMemo texts;
  // The cycle's table entries; kept, emptied, from cycle to cycle, so that tens of
  // thousands of them do not cost fresh memory every second.
  std::vector<TableEntry> entries;
  HostTableBuffers hostBuffers;
};

}  // namespace porvane
