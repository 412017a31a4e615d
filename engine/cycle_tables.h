// One cycle's reading of the system tables, in any table mode: the entries to merge, in
// merge order, and the owners that name them.
#pragma once
#include <cstdint>
#include <vector>

#include "base/table_entry.h"
#include "engine/host_tables.h"
#include "engine/table_platform.h"
#include "engine/table_source.h"
#include "legacy/owner_list.h"
#include "process/host_files.h"
#include "process/host_owners.h"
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
  OwnerSource owners;
  // A new UDP row's owner text is made again from the snapshot after its merge.
  bool rebuildUdpOwners = false;
  uint32_t tableReadMs = 0;  // spent inside the table calls
  uint32_t skippedLines = 0;  // host mode: table lines that did not parse

 private:
  ProcessServices& process_;
  OwnerEntry* ownerList_ = NoOwnerList;
  friend void ReadCycleTables(TableMode, bool, const ConnectionTableSource&, TableCalls&,
                              OwnerListBuilder*, const HostSources&, CycleTables&);
};


// Reads the tables of the mode, as the option to show unconnected endpoints asks. A table
// that cannot be read gives no entries; the others are read all the same.
void ReadCycleTables(TableMode mode, bool showUnconnected, const ConnectionTableSource& source,
                     TableCalls& calls, OwnerListBuilder* ownerLists, CycleTables& out);
// The same with host mode's sources; the host owners give every entry its pid.
void ReadCycleTables(TableMode mode, bool showUnconnected, const ConnectionTableSource& source,
                     TableCalls& calls, OwnerListBuilder* ownerLists, const HostSources& host,
                     CycleTables& out);

}  // namespace porvane
