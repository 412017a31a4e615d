#include "engine/refresh_names.h"

#include <cstring>
#include <vector>

#include "base/columns.h"
#include "base/endpoint_row.h"

namespace porvane {
namespace {

// Brings one side's resolved text up to what is known now: the service name as soon as it
// is known, the host name when its lookup ends, which makes the side final. True when the
// text or its finality changed. A side whose address still needs its name asks for it again
// while askAgain holds, since newer addresses may have pushed its request out; askAgain
// ends at the first ask that finds no room. A side whose service is not known asks for it
// too: a row made while the view was numeric asked for nothing.
bool CompleteSide(NameResolver& resolver, const EndpointRow& row, bool isLocal, uint8_t& final,
                  uint32_t addr4, const uint8_t* addr6, uint32_t port, char* text,
                  bool& askAgain) {
  if (final != 0) return false;
  char known[EndpointTextSize];
  KnownText parts = KnownEndpointText(resolver, row.kind, isLocal ? EndpointSide::Local : EndpointSide::Remote, addr4, addr6, port,
                                      ProtocolName(row.kind), known, sizeof known);
  if (parts == KnownText::Nothing) {
    if (askAgain) RequestServiceLookup(resolver, port, ProtocolName(row.kind));
    return false;
  }
  if (parts == KnownText::PortOnly && askAgain)
    askAgain = AskLookupAgain(resolver, row.kind, addr4, addr6);
  bool changed = std::strcmp(known, text) != 0;
  if (changed) CopyText(text, EndpointTextSize, known);
  if (parts == KnownText::Whole) {
    final = 1;
    return true;
  }
  return changed;
}

}  // namespace

void RefreshNames(NameResolver& resolver, RowStore& store, ListControl& local) {
  std::vector<int> redraw;
  bool changed = false;
  bool resolving = false;
  bool namesOrder = false;
  {
    RowStore::Locked locked(store);
    resolving = locked.Options().resolveAddresses;
    namesOrder = ResortsOn(LogicalColumnOf(locked.Options().sortColumn, store.OwnersAvailable()),
                           ResortOnNames);
    const std::vector<EndpointRow*>& order = locked.Order();
    bool askAgain = resolving;
    for (size_t index = 0; index < order.size(); ++index) {
      EndpointRow* row = order[index];
      if (row == nullptr) continue;
      bool localDone = CompleteSide(resolver, *row, true, row->localNameFinal, row->localAddr,
                                    row->localAddr6, row->localPort, row->localName, askAgain);
      bool remoteDone = CompleteSide(resolver, *row, false, row->remoteNameFinal,
                                     row->remoteAddr, row->remoteAddr6, row->remotePort,
                                     row->remoteName, askAgain);
      if (!localDone && !remoteDone) continue;
      changed = true;
      // Names order the list only while shown, and only through the columns they move.
      if (resolving && namesOrder) locked.SortedPrefix() = 0;
      if (resolving) redraw.push_back(static_cast<int>(index));
    }
  }
  // List calls only after the lock is released.
  if (redraw.size() > RowsRedrawnOneByOne)
    local.Invalidate(false);
  else
    for (int index : redraw) local.RedrawItems(index, index);
  if (changed && resolving && namesOrder) SortRows(store, local);
}

}  // namespace porvane
