// The connection table functions bound at start-up, and the readers that turn each table into entries.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "base/net_order.h"
#include "base/table_entry.h"
#include "engine/table_platform.h"

namespace porvane {

// Entry points bound by name; nullptr when the running system lacks one.
struct ConnectionTableSource {
  void* createToolhelp32Snapshot = nullptr;
  void* process32First = nullptr;
  void* process32Next = nullptr;
  void* getExtendedTcpTable = nullptr;
  void* getExtendedUdpTable = nullptr;
  void* allocateAndGetTcpExTableFromStack = nullptr;
  void* allocateAndGetUdpExTableFromStack = nullptr;
  void* allocateAndGetTcpExTable2FromStack = nullptr;
  void* allocateAndGetUdpExTable2FromStack = nullptr;
  // The snapshot functions and an owner-aware table pair are bound.
  bool ownerTablesAvailable = false;
};

// Clears `source`, binds what the system offers and reports whether owner-aware tables are bound.
bool BindConnectionTableSource(ConnectionTableSource& source, ModuleServices& modules);

// Host: under Wine, the host's own /proc tables instead of any of these (chosen at start-up).
enum class TableMode { Extended, Stack, Legacy, Host };
TableMode CurrentTableMode(const ConnectionTableSource& source, bool ownersAvailable);

// Rounds of the growth loop after the size query before a table is given up for the cycle.
constexpr int MaxGrowthRounds = 8;
// A table size the platform claims beyond this is not taken: no real table comes near it
// (40,000 IPv6 connections take under 8 MB), and a 32-bit process could not hold it anyway.
constexpr uint32_t MaxTableBytes = 256u * 1024 * 1024;

// Every reader appends the table's entries to `out` in table order and returns false, appending
// nothing, when the table could not be had.

// Family 2 gives kind 0 entries, family 23 kind 1; listeners are included when showUnconnected()
// is true, which is asked again for every call of the growth loop.
bool ReadExtendedTcpTable(const ConnectionTableSource& source, TableCalls& calls, uint32_t family,
                          const std::function<bool()>& showUnconnected, std::vector<TableEntry>& out);
// Family 2 gives kind 2 entries, family 23 kind 3. False when GetExtendedUdpTable is not bound.
bool ReadExtendedUdpTable(const ConnectionTableSource& source, TableCalls& calls, uint32_t family,
                          std::vector<TableEntry>& out);

// IPv4 tables from the AllocateAndGet functions, the Ex2 variant where bound.
bool ReadStackTcpTable(const ConnectionTableSource& source, TableCalls& calls, std::vector<TableEntry>& out);
bool ReadStackUdpTable(const ConnectionTableSource& source, TableCalls& calls, std::vector<TableEntry>& out);

// IPv4 tables without owners; every pid is UnknownPid.
bool ReadLegacyTcpTable(TableCalls& calls, std::vector<TableEntry>& out);
bool ReadLegacyUdpTable(TableCalls& calls, std::vector<TableEntry>& out);

}  // namespace porvane
