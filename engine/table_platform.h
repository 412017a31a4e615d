// The table calls the connection table readers make.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/module_services.h"

namespace porvane {

// The five words of a TCP table row as SetTcpEntry takes them (MIB_TCPROW), addresses and
// ports in the tables' own byte order.
struct TcpRowRecord {
  uint32_t state;
  uint32_t localAddr;
  uint32_t localPort;
  uint32_t remoteAddr;
  uint32_t remotePort;
};

// A call a stand-in does not make fails as an unbound one would (ERROR_INVALID_FUNCTION).
constexpr uint32_t TableCallFailed = 1;

// The IP Helper table calls. Functions bound at run time take their entry point as `fn`.
// Results are the platform's error codes (0 success, 122 buffer too small). Every call fails
// unless overridden, so a stand-in states only the tables it serves.
class TableCalls {
 public:
  virtual ~TableCalls() = default;
  virtual uint32_t GetExtendedTcpTable(void* /*fn*/, void* /*table*/, uint32_t* /*size*/, bool /*order*/,
                                       uint32_t /*family*/, uint32_t /*tableClass*/, uint32_t /*reserved*/) {
    return TableCallFailed;
  }
  virtual uint32_t GetExtendedUdpTable(void* /*fn*/, void* /*table*/, uint32_t* /*size*/, bool /*order*/,
                                       uint32_t /*family*/, uint32_t /*tableClass*/, uint32_t /*reserved*/) {
    return TableCallFailed;
  }
  virtual uint32_t AllocateAndGetTcpExTableFromStack(void* /*fn*/, void** /*table*/, bool /*order*/,
                                                     void* /*heap*/, uint32_t /*flags*/, uint32_t /*family*/) {
    return TableCallFailed;
  }
  virtual uint32_t AllocateAndGetUdpExTableFromStack(void* /*fn*/, void** /*table*/, bool /*order*/,
                                                     void* /*heap*/, uint32_t /*flags*/, uint32_t /*family*/) {
    return TableCallFailed;
  }
  virtual uint32_t AllocateAndGetTcpExTable2FromStack(void* /*fn*/, void** /*table*/, bool /*order*/,
                                                      void* /*heap*/, uint32_t /*flags*/, uint32_t /*family*/,
                                                      uint32_t /*tableClass*/) {
    return TableCallFailed;
  }
  virtual uint32_t AllocateAndGetUdpExTable2FromStack(void* /*fn*/, void** /*table*/, bool /*order*/,
                                                      void* /*heap*/, uint32_t /*flags*/, uint32_t /*family*/,
                                                      uint32_t /*tableClass*/) {
    return TableCallFailed;
  }
  virtual uint32_t GetTcpTable(void* /*table*/, uint32_t* /*size*/, bool /*order*/) { return TableCallFailed; }
  virtual uint32_t GetUdpTable(void* /*table*/, uint32_t* /*size*/, bool /*order*/) { return TableCallFailed; }
  virtual uint32_t SetTcpEntry(const TcpRowRecord& /*row*/) { return TableCallFailed; }
  // A stand-in that hands out no heap tables needs no heap.
  virtual void* ProcessHeap() { return nullptr; }
  virtual bool HeapFree(void* /*heap*/, uint32_t /*flags*/, void* /*mem*/) { return false; }
  // The bytes of a block of heap, which bound a table the platform allocated; SIZE_MAX when
  // not known.
  virtual size_t HeapSize(void* /*heap*/, uint32_t /*flags*/, const void* /*mem*/) { return SIZE_MAX; }
};

// The running system's implementation (Windows only).
TableCalls& SystemTableCalls();

}  // namespace porvane
