#include "engine/cycle_tables.h"

#include <algorithm>
#include <chrono>

#include "base/endpoint_row.h"

namespace porvane {
namespace {

enum class Table {
  ExtendedTcp4, ExtendedTcp6, ExtendedUdp4, ExtendedUdp6, StackTcp, StackUdp, LegacyTcp, LegacyUdp,
  HostTcp4, HostTcp6, HostUdp4, HostUdp6,
};

struct TableRead {
  Table table;
  bool readWhenHidden;   // read even while unconnected endpoints are not shown
  bool mergeWhenHidden;  // merged even then
};

enum class OwnersFrom { SnapshotBeforeReads, SnapshotAfterReads, OwnerList, HostOwners };

// How each mode reads a cycle. The stack and legacy modes always read both tables and
// leave out what is not shown; the extended mode asks the system for what is shown, and
// host mode reads its tables as the extended mode asks for them.
struct ModeRecipe {
  TableMode mode;
  OwnersFrom owners;
  bool establishedOnlyWhenHidden;
  bool rebuildUdpOwners;
  TableRead reads[4];
  int readCount;
};

const ModeRecipe Recipes[] = {
    {TableMode::Extended, OwnersFrom::SnapshotBeforeReads, false, true,
     {{Table::ExtendedTcp4, true, true}, {Table::ExtendedTcp6, true, true},
      {Table::ExtendedUdp4, false, false}, {Table::ExtendedUdp6, false, false}},
     4},
    {TableMode::Stack, OwnersFrom::SnapshotAfterReads, true, true,
     {{Table::StackTcp, true, true}, {Table::StackUdp, true, false}},
     2},
    {TableMode::Legacy, OwnersFrom::OwnerList, true, false,
     {{Table::LegacyTcp, true, true}, {Table::LegacyUdp, true, false}},
     2},
    {TableMode::Host, OwnersFrom::HostOwners, false, false,
     {{Table::HostTcp4, true, true}, {Table::HostTcp6, true, true},
      {Table::HostUdp4, false, false}, {Table::HostUdp6, false, false}},
     4},
};

const ModeRecipe& RecipeOf(TableMode mode) {
  for (const ModeRecipe& recipe : Recipes)
    if (recipe.mode == mode) return recipe;
  return Recipes[0];
}

// A host table's lines that do not parse are counted; listeners only while shown.
void ReadHost(int table, bool showUnconnected, const HostSources& host, std::vector<TableEntry>& out,
              uint32_t& skippedLines) {
  if (!host.files || !host.buffers) return;
  HostParseCounts counts;
  if (ReadHostTable(*host.files, HostTables[table], showUnconnected, *host.buffers, out, counts))
    skippedLines += uint32_t(counts.skipped);
}

void ReadTable(Table table, bool showUnconnected, const ConnectionTableSource& source,
               TableCalls& calls, const HostSources& host, std::vector<TableEntry>& out,
               uint32_t& skippedLines) {
  auto shown = [showUnconnected] { return showUnconnected; };
  switch (table) {
    case Table::ExtendedTcp4: ReadExtendedTcpTable(source, calls, FamilyIpv4, shown, out); break;
    case Table::ExtendedTcp6: ReadExtendedTcpTable(source, calls, FamilyIpv6, shown, out); break;
    case Table::ExtendedUdp4: ReadExtendedUdpTable(source, calls, FamilyIpv4, out); break;
    case Table::ExtendedUdp6: ReadExtendedUdpTable(source, calls, FamilyIpv6, out); break;
    case Table::StackTcp: ReadStackTcpTable(source, calls, out); break;
    case Table::StackUdp: ReadStackUdpTable(source, calls, out); break;
    case Table::LegacyTcp: ReadLegacyTcpTable(calls, out); break;
    case Table::LegacyUdp: ReadLegacyUdpTable(calls, out); break;
    case Table::HostTcp4: ReadHost(0, showUnconnected, host, out, skippedLines); break;
    case Table::HostTcp6: ReadHost(1, showUnconnected, host, out, skippedLines); break;
    case Table::HostUdp4: ReadHost(2, showUnconnected, host, out, skippedLines); break;
    case Table::HostUdp6: ReadHost(3, showUnconnected, host, out, skippedLines); break;
  }
}

// The scan answers at once with what it knows; the rest stay UnknownPid until it does.
void AssignHostOwners(const HostSources& host, CycleTables& out) {
  out.owners.host = host.owners;
  if (!host.owners || !host.buffers) return;
  std::vector<uint64_t>& inodes = host.buffers->inodes;
  std::vector<uint32_t>& pids = host.buffers->pids;
  if (inodes.size() != out.entries.size()) return;
  pids.assign(inodes.size(), UnknownPid);
  host.owners->OwnersOf(inodes, pids);
  if (pids.size() != out.entries.size()) return;
  for (size_t i = 0; i < pids.size(); ++i) out.entries[i].pid = pids[i];
}

}  // namespace

CycleTables::CycleTables(ProcessServices& process, std::vector<TableEntry>& entryStore)
    : entries(entryStore), process_(process) {
  entries.clear();
}

CycleTables::~CycleTables() {
  if (owners.snapshot != NoSnapshot) process_.CloseSnapshot(owners.snapshot);
  FreeOwnerList(ownerList_);
}

void ReadCycleTables(TableMode mode, bool showUnconnected, const ConnectionTableSource& source,
                     TableCalls& calls, OwnerListBuilder* ownerLists, CycleTables& out) {
  ReadCycleTables(mode, showUnconnected, source, calls, ownerLists, HostSources{}, out);
}

void ReadCycleTables(TableMode mode, bool showUnconnected, const ConnectionTableSource& source,
                     TableCalls& calls, OwnerListBuilder* ownerLists, const HostSources& host,
                     CycleTables& out) {
  const ModeRecipe& recipe = RecipeOf(mode);
  out.rebuildUdpOwners = recipe.rebuildUdpOwners;
  if (recipe.owners == OwnersFrom::SnapshotBeforeReads) out.owners.snapshot = out.process_.TakeSnapshot();

  auto began = std::chrono::steady_clock::now();
  std::vector<TableEntry>& entries = out.entries;
  std::vector<TableEntry> unshown;
  if (recipe.owners == OwnersFrom::HostOwners && host.buffers) host.buffers->inodes.clear();
  for (int i = 0; i < recipe.readCount; ++i) {
    const TableRead& read = recipe.reads[i];
    if (!showUnconnected && !read.readWhenHidden) continue;
    bool merged = showUnconnected || read.mergeWhenHidden;
    size_t first = entries.size();
    ReadTable(read.table, showUnconnected, source, calls, host, merged ? entries : unshown,
              out.skippedLines);
    if (merged && recipe.establishedOnlyWhenHidden && !showUnconnected) {
      auto kept = std::remove_if(entries.begin() + long(first), entries.end(),
                                 [](const TableEntry& e) { return e.state != TcpStateEstablished; });
      entries.erase(kept, entries.end());
    }
  }
  out.tableReadMs = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - began)
                                 .count());

  if (recipe.owners == OwnersFrom::SnapshotAfterReads) out.owners.snapshot = out.process_.TakeSnapshot();
  if (recipe.owners == OwnersFrom::OwnerList) {
    out.ownerList_ = ownerLists ? ownerLists->BuildOwnerList() : NoOwnerList;
    out.owners.legacy = true;
    out.owners.owners = out.ownerList_;
    for (TableEntry& e : entries)
      e.pid = FindOwnerByEndpoint(out.ownerList_, e.kind, e.localAddr, e.localPort);
  }
  if (recipe.owners == OwnersFrom::HostOwners) AssignHostOwners(host, out);
}

}  // namespace porvane
