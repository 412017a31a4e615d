// One cycle's reading of the system tables, in any table mode: the entries to merge, in
// merge order, and the owners that name them.
#pragma once
#include <cstdint>
#include <vector>

#include "base/table_entry.h"
#include "engine/table_platform.h"
#include "engine/table_source.h"
#include "host/host_files.h"
#include "host/host_owners.h"
#include "host/host_tables.h"
#include "legacy/owner_list.h"
#include "process/owner_source.h"
#include "process/process_services.h"

namespace porvane {

// What host mode reads through: the host's files, its owner scan (nullptr: every owner
// unknown) and the buffers kept between cycles.
struct HostSources {
  HostFiles* files = nullptr;
  HostOwners* owners = nullptr;
  HostTableBuffers* buffers = nullptr;
};

// What a cycle read. Owns the snapshot or the owner list, released when it goes.
class CycleTables {
 public:
  CycleTables(ProcessServices& process, std::vector<TableEntry>& entries);
  ~CycleTables();
  CycleTables(const CycleTables&) = delete;
  CycleTables& operator=(const CycleTables&) = delete;

  // Every entry to merge, the tables one after another in their order.
  std::vector<TableEntry>& entries;
  // Whoever names this cycle's owners: the snapshot, the owner list or the host scan.
  OwnerSource& Owners() const { return *owners_; }
  // A new UDP row's owner text is made again from the snapshot after its merge.
  bool rebuildUdpOwners = false;
  uint32_t tableReadMs = 0;  // spent inside the table calls
  uint32_t skippedLines = 0;  // host mode: table lines that did not parse

 private:
  void TakeSnapshot();
  void TakeOwnerList(OwnerListBuilder* ownerLists);
  void TakeHostOwners(HostOwners* owners);

  ProcessServices& process_;
  SnapshotHandle snapshot_ = NoSnapshot;
  OwnerEntry* ownerList_ = NoOwnerList;
  NoOwners noOwners_;
  SnapshotOwners snapshotOwners_;
  OwnerListOwners listOwners_;
  OwnerSource* owners_ = &noOwners_;
  friend void ReadCycleTables(TableMode, bool, const ConnectionTableSource&, TableCalls&,
                              OwnerListBuilder*, const HostSources&, CycleTables&);
};

// Reads the tables of the mode, as the option to show unconnected endpoints asks. A table
// that cannot be read gives no entries; the others are read all the same. Host mode reads
// through `host`, whose owners give every entry its pid; the other modes leave it unused.
void ReadCycleTables(TableMode mode, bool showUnconnected, const ConnectionTableSource& source,
                     TableCalls& calls, OwnerListBuilder* ownerLists, const HostSources& host,
                     CycleTables& out);

}  // namespace porvane
