// A process handle of the services, closed when its holder goes, on every path.
#pragma once
#include "process/process_services.h"

namespace porvane {

class OpenedProcess {
 public:
  OpenedProcess(ProcessServices& services, ProcessHandle handle) : services_(services), handle_(handle) {}
  ~OpenedProcess() {
    if (handle_) services_.CloseProcess(handle_);
  }
  OpenedProcess(const OpenedProcess&) = delete;
  OpenedProcess& operator=(const OpenedProcess&) = delete;
  ProcessHandle get() const { return handle_; }

 private:
  ProcessServices& services_;
  ProcessHandle handle_;
};

}  // namespace porvane
