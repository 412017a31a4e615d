// A refresh engine wired to in-memory stand-ins of every seam, for tests and benchmarks.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/refresh_engine.h"
#include "names/name_resolver.h"
#include "shell/settings.h"
#include "shell/view_rules.h"
#include "tests/engine_fakes.h"
#include "tests/fake_name_services.h"
#include "tests/memory_list.h"

namespace porvane {

template <class List = MemoryList>
struct EngineRig {
  explicit EngineRig(bool ownersAvailable = true) {
    ListFontRecord font{};
    ViewOptions options = ViewOptionsOf(DefaultSettings(ownersAvailable, font));
    names.SetOwnName("testhost");
    InitNameResolver(resolver, names, notifier);
    list = std::make_unique<List>(
        [this](EndpointRow* row) { ReleaseRow(engine, row); },
        [this, ownersAvailable](EndpointRow* row, int subItem, char* buffer, int capacity) {
          engine.store.CopyCellText(row, LogicalColumnOf(subItem, ownersAvailable), buffer,
                                    capacity);
        });
    RefreshSeams seams;
    seams.list = list.get();
    seams.status = &status;
    seams.clock = &clock;
    seams.tables = &tables.source;
    seams.tableCalls = &tables;
    seams.process = &processes;
    seams.names = &resolver;
    InitRefreshEngine(engine, options, ownersAvailable, seams);
  }
  ~EngineRig() {
    StopNameResolver(resolver);
    list->DeleteAllItems();
  }

  void Cycle() { RunRefreshCycle(engine); }
  std::vector<EndpointRow*> Rows() { return list->Rows(); }
  int Count() { return list->ItemCount(); }
  // The row of a local port (host order) of the given kind, or nullptr.
  EndpointRow* Row(int localPort, int32_t kind = KindTcp, int remotePort = -1) {
    for (EndpointRow* row : Rows())
      if (row->kind == kind && row->localPort == StoredPort(localPort) &&
          (remotePort < 0 || row->remotePort == StoredPort(remotePort)))
        return row;
    return nullptr;
  }
  int32_t StateCount(int32_t state) { return engine.store.StateCount(state); }
  // Changes the options as the view's commands would, without their side effects; a change
  // of showUnconnected before the first cycle is taken as the worker's starting value.
  template <class Change>
  void ChangeOptions(Change change) {
    RowStore::Locked locked(engine.store);
    change(locked.Options());
    locked.SortedPrefix() = 0;
    if (engine.cyclesDone.load() == 0 && engine.worker.firstPass)
      engine.worker.lastShowUnconnected = locked.Options().showUnconnected;
  }
  ViewOptions Options() { return engine.store.Options(); }

  FakeClock clock;
  FakeTables tables;
  FakeProcesses processes;
  FakeNameServices names;
  CountingNotifier notifier;
  NameResolver resolver;
  RecordingStatus status;
  RefreshEngine engine;
  std::unique_ptr<List> list;
};

}  // namespace porvane
