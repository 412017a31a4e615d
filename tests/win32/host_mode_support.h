// Helpers for the tests of host mode: the app started on the host's own tables, and waits for
// the rows of endpoints the test or a helper process holds.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_actions.h"
#include "host/host_files.h"
#include "host/host_owner_scan.h"
#include "tests/win32/app_test_support.h"

namespace porvane {
namespace wintest {

// The app as the program starts it: host mode when this is Wine and /proc can be read.
inline AppStartOptions HostModeOptions() {
  AppStartOptions options;
  options.findHostMode = true;
  return options;
}

// Pumps messages until a listed row matches (the match runs under the store's lock) or the
// time is up; the matching row's copy in `found`.
inline bool WaitForRow(App& app, const std::function<bool(const EndpointRow&)>& match,
                       int timeoutMs, RowSnapshot* found = nullptr) {
  return PumpUntil(
      [&] {
        std::vector<EndpointRow*> rows = ListedRows(app.endpointList);
        RowStore::Locked locked(app.engine.store);
        for (size_t i = 0; i < rows.size(); ++i) {
          if (!rows[i] || !match(*rows[i])) continue;
          if (found) {
            found->index = int(i);
            found->fields = *rows[i];
          }
          return true;
        }
        return false;
      },
      timeoutMs);
}

// The same for an IPv4 endpoint on 127.0.0.1: TCP with these ports (remotePort 0: a
// listener) or UDP on the local port.
inline bool WaitForLoopbackRow(App& app, int32_t kind, int localPort, int remotePort, int timeoutMs,
                               RowSnapshot* found = nullptr) {
  return PumpUntil(
      [&] {
        RowSnapshot row = FindRow(app, kind, localPort, remotePort);
        if (row.index < 0) return false;
        if (found) *found = row;
        return true;
      },
      timeoutMs);
}

// Until no listed row matches any more.
inline bool WaitForNoRow(App& app, const std::function<bool(const EndpointRow&)>& match,
                         int timeoutMs) {
  return PumpUntil(
      [&] {
        std::vector<EndpointRow*> rows = ListedRows(app.endpointList);
        RowStore::Locked locked(app.engine.store);
        for (EndpointRow* row : rows)
          if (row && match(*row)) return false;
        return true;
      },
      timeoutMs);
}

// The owner scan's cost grows with every descriptor the machine holds, so a wait for owners
// is bounded by the scan's progress: stalled once it has read nothing for 30 s, or ten
// minutes after the start however it goes.
class ScanProgress {
 public:
  explicit ScanProgress(HostOwnerScan& scan)
      : scan_(scan), began_(GetTickCount()), moved_(began_), files_(scan.Stats().totalFiles) {}
  bool Stalled() {
    const DWORD now = GetTickCount();
    const uint64_t files = scan_.Stats().totalFiles;
    if (files != files_) {
      files_ = files;
      moved_ = now;
    }
    return now - moved_ > 30000 || now - began_ > 600000;
  }

 private:
  HostOwnerScan& scan_;
  DWORD began_, moved_;
  uint64_t files_;
};

// The host programs the app starts, written down; passed on to the host's own starter only
// when the test says so, so that a pid of a fake /proc never reaches the real host.
class RecordedHostPrograms : public HostPrograms {
 public:
  explicit RecordedHostPrograms(bool passOn) : passOn_(passOn) {}
  bool StartHostProgram(const std::vector<std::string>& argv) override {
    std::string line;
    for (const std::string& word : argv) line += (line.empty() ? "" : " ") + word;
    {
      std::lock_guard<std::mutex> hold(lock_);
      started_.push_back(line);
    }
    return !passOn_ || SystemHostPrograms().StartHostProgram(argv);
  }
  std::vector<std::string> Started() {
    std::lock_guard<std::mutex> hold(lock_);
    return started_;
  }

 private:
  const bool passOn_;
  std::mutex lock_;
  std::vector<std::string> started_;
};

inline std::string WindowTitle(HWND window) {
  char title[512] = {};
  GetWindowTextA(window, title, sizeof title);
  return title;
}

}  // namespace wintest
}  // namespace porvane
