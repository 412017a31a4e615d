/*
 * Reads one refresh cycle's endpoints in whichever table mode is asked for. A recipe per mode
 * lists the tables to read, in merge order, and says where owners come from and when.
 * ReadCycleTables walks that recipe, appending rows to the caller's entry store, and then leaves
 * CycleTables pointing at the owner source that names them. The snapshot or owner list taken on
 * the way belongs to CycleTables and is released by its destructor.
 */
#include "engine/cycle_tables.h"

#include <algorithm>
#include <chrono>

#include "base/endpoint_row.h"

namespace porvane {
namespace {

// What every table's reader is handed.
struct ReadContext {
  bool showUnconnected;
  const ConnectionTableSource& source;
  TableCalls& calls;
  const HostSources& host;
  // Refers to the cycle's own counter, so the lines skipped in the separate host tables add up to
  // one total.
  uint32_t& skippedLines;
};
using TableReader = void (*)(const ReadContext&, std::vector<TableEntry>&);

// A host table's lines that do not parse are counted; listeners only while shown.
template <int Table>
void ReadHost(const ReadContext& c, std::vector<TableEntry>& out) {
  // Without files or buffers the table adds no rows, and the cycle goes on.
  if (!c.host.files || !c.host.buffers) return;
  HostParseCounts counts;
  if (ReadHostTable(*c.host.files, HostTables[Table], c.showUnconnected, *c.host.buffers, out, counts))
    c.skippedLines += uint32_t(counts.skipped);
}

template <uint32_t Family>
void ReadExtendedTcp(const ReadContext& c, std::vector<TableEntry>& out) {
  // The option is copied into the callback, so one read works with a single value throughout.
  bool shown = c.showUnconnected;
  ReadExtendedTcpTable(c.source, c.calls, Family, [shown] { return shown; }, out);
}
template <uint32_t Family>
void ReadExtendedUdp(const ReadContext& c, std::vector<TableEntry>& out) {
  ReadExtendedUdpTable(c.source, c.calls, Family, out);
}
void ReadStackTcp(const ReadContext& c, std::vector<TableEntry>& out) { ReadStackTcpTable(c.source, c.calls, out); }
void ReadStackUdp(const ReadContext& c, std::vector<TableEntry>& out) { ReadStackUdpTable(c.source, c.calls, out); }
void ReadLegacyTcp(const ReadContext& c, std::vector<TableEntry>& out) { ReadLegacyTcpTable(c.calls, out); }
void ReadLegacyUdp(const ReadContext& c, std::vector<TableEntry>& out) { ReadLegacyUdpTable(c.calls, out); }

struct TableRead {
  TableReader read;
  bool readWhenHidden;   // read even while unconnected endpoints are not shown
  bool mergeWhenHidden;  // merged even then
};

// Says when owners are obtained relative to the table reads; ReadCycleTables acts on
// SnapshotBeforeReads ahead of its loop and on the others after it.
enum class OwnersFrom { SnapshotBeforeReads, SnapshotAfterReads, OwnerList, HostOwners };

// How each mode reads a cycle. The stack and legacy modes always read both tables and
// leave out what is not shown; the extended mode asks the system for what is shown, and
// host mode reads its tables as the extended mode asks for them.
struct ModeRecipe {
  TableMode mode;
  OwnersFrom owners;
  // Drops TCP rows in any state but established after the read, for modes whose readers are not
  // passed the option.
  bool establishedOnlyWhenHidden;
  bool rebuildUdpOwners;
  TableRead reads[4];
  // Number of slots filled in reads; the rest hold null readers and must not be called.
  int readCount;
};

const ModeRecipe Recipes[] = {
    {TableMode::Extended, OwnersFrom::SnapshotBeforeReads, false, true,
     {{ReadExtendedTcp<FamilyIpv4>, true, true}, {ReadExtendedTcp<FamilyIpv6>, true, true},
      {ReadExtendedUdp<FamilyIpv4>, false, false}, {ReadExtendedUdp<FamilyIpv6>, false, false}},
     4},
    {TableMode::Stack, OwnersFrom::SnapshotAfterReads, true, true,
     {{ReadStackTcp, true, true}, {ReadStackUdp, true, false}},
     2},
    {TableMode::Legacy, OwnersFrom::OwnerList, true, false,
     {{ReadLegacyTcp, true, true}, {ReadLegacyUdp, true, false}},
     2},
    {TableMode::Host, OwnersFrom::HostOwners, false, false,
     {{ReadHost<0>, true, true}, {ReadHost<1>, true, true}, {ReadHost<2>, false, false}, {ReadHost<3>, false, false}},
     4},
};

const ModeRecipe& RecipeOf(TableMode mode) {
  for (const ModeRecipe& recipe : Recipes)
    if (recipe.mode == mode) return recipe;
  // A mode without a recipe is read as Extended.
  return Recipes[0];
}

// The scan answers at once with what it knows; the rest stay UnknownPid until it does.
void AssignHostOwners(const HostSources& host, std::vector<TableEntry>& entries) {
  if (!host.owners || !host.buffers) return;
  std::vector<uint64_t>& inodes = host.buffers->inodes;
  std::vector<uint32_t>& pids = host.buffers->pids;
  // Inode i belongs to entry i, so the two lists must match in length; otherwise no pid is
  // assigned. This holds because the host recipe sends each table it reads to entries and filters
  // none afterwards.
  if (inodes.size() != entries.size()) return;
  pids.assign(inodes.size(), UnknownPid);
  host.owners->OwnersOf(inodes, pids);
  // Checked again because the scan is handed the vector itself, and the loop below indexes entries
  // by its size.
  if (pids.size() != entries.size()) return;
  for (size_t i = 0; i < pids.size(); ++i) entries[i].pid = pids[i];
}

}  // namespace

CycleTables::CycleTables(ProcessServices& process, std::vector<TableEntry>& entryStore)
    : entries(entryStore), process_(process), snapshotOwners_(process, NoSnapshot), listOwners_(NoOwnerList) {
  // The store outlives the cycle; clearing drops the last cycle's rows but keeps their memory.
  entries.clear();
}

CycleTables::~CycleTables() {
  if (snapshot_ != NoSnapshot) process_.CloseSnapshot(snapshot_);
  FreeOwnerList(ownerList_);
}

void CycleTables::TakeSnapshot() {
  snapshot_ = process_.TakeSnapshot();
  // Rebuilt around the new handle, since the constructor could only give it NoSnapshot.
  snapshotOwners_ = SnapshotOwners(process_, snapshot_);
  owners_ = &snapshotOwners_;
}

void CycleTables::TakeOwnerList(OwnerListBuilder* ownerLists) {
  ownerList_ = ownerLists ? ownerLists->BuildOwnerList() : NoOwnerList;
  listOwners_ = OwnerListOwners(ownerList_);
  owners_ = &listOwners_;
  // Pids come from a lookup by kind, local address and local port, so this must run after the
  // tables are read.
  for (TableEntry& e : entries) e.pid = FindOwnerByEndpoint(ownerList_, e.kind, e.localAddr, e.localPort);
}

// Without a scan the cycle names no owner, as a snapshot that could not be taken.
void CycleTables::TakeHostOwners(HostOwners* owners) {
  owners_ = owners ? static_cast<OwnerSource*>(owners) : &noOwners_;
}

void ReadCycleTables(TableMode mode, bool showUnconnected, const ConnectionTableSource& source,
                     TableCalls& calls, OwnerListBuilder* ownerLists, const HostSources& host,
                     CycleTables& out) {
  const ModeRecipe& recipe = RecipeOf(mode);
  out.rebuildUdpOwners = recipe.rebuildUdpOwners;
  if (recipe.owners == OwnersFrom::SnapshotBeforeReads) out.TakeSnapshot();

  auto began = std::chrono::steady_clock::now();
  std::vector<TableEntry>& entries = out.entries;
  // Takes rows that are read but not merged, such as Stack UDP while unconnected endpoints are
  // hidden; discarded on return.
  std::vector<TableEntry> unshown;
  // Cleared together with entries so that both start empty and their indexes agree.
  if (recipe.owners == OwnersFrom::HostOwners && host.buffers) host.buffers->inodes.clear();
  const ReadContext context{showUnconnected, source, calls, host, out.skippedLines};
  for (int i = 0; i < recipe.readCount; ++i) {
    const TableRead& read = recipe.reads[i];
    if (!showUnconnected && !read.readWhenHidden) continue;
    bool merged = showUnconnected || read.mergeWhenHidden;
    // Marks where this table's rows begin, so the filter below leaves earlier tables' rows alone.
    size_t first = entries.size();
    read.read(context, merged ? entries : unshown);
    if (merged && recipe.establishedOnlyWhenHidden && !showUnconnected) {
      auto kept = std::remove_if(entries.begin() + long(first), entries.end(),
                                 [](const TableEntry& e) { return e.state != TcpStateEstablished; });
      entries.erase(kept, entries.end());
    }
  }
  // Covers the reads and the filtering but no owner work, in whole milliseconds rounded down: 2.9
  // ms is stored as 2.
  out.tableReadMs = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - began)
                                 .count());

  if (recipe.owners == OwnersFrom::SnapshotAfterReads) out.TakeSnapshot();
  if (recipe.owners == OwnersFrom::OwnerList) out.TakeOwnerList(ownerLists);
  if (recipe.owners == OwnersFrom::HostOwners) {
    out.TakeHostOwners(host.owners);
    AssignHostOwners(host, entries);
  }
}

}  // namespace porvane
