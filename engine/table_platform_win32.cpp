/*
 * Makes the Windows calls behind TableCalls. The extended and stack table methods take a function
 * address the caller has bound, cast it to the matching WINAPI signature and call it. GetTcpTable,
 * GetUdpTable and SetTcpEntry take no address and use pointers bound here on first use. Win32
 * error codes go back unchanged, so FetchGrowing can tell a short buffer from other failures and
 * try again with the size written back.
 */
#include "engine/table_platform.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include "base/module_services.h"

namespace porvane {
namespace {

// GetTcpTable, GetUdpTable and SetTcpEntry, bound once from the system directory's library
// instead of imported: an imported iphlpapi.dll would be looked for beside the program first.
struct PlainTableFunctions {
  using TableFn = DWORD(WINAPI*)(PVOID, PULONG, BOOL);
  using SetEntryFn = DWORD(WINAPI*)(PMIB_TCPROW);
  TableFn getTcpTable = nullptr;
  TableFn getUdpTable = nullptr;
  SetEntryFn setTcpEntry = nullptr;
};

// The static is filled on the first call, and concurrent first callers wait for that one
// initialization. A failed binding is kept too: the null pointers stay for the life of the process
// and the lookup is not repeated.
const PlainTableFunctions& PlainTables() {
  static const PlainTableFunctions bound = [] {
    PlainTableFunctions functions;
    ModuleServices& modules = SystemModuleServices();
    ModuleRef module = LoadSystemModule(modules, "iphlpapi.dll");
    if (!module) return functions;
    functions.getTcpTable =
        reinterpret_cast<PlainTableFunctions::TableFn>(modules.ProcAddress(module, "GetTcpTable"));
    functions.getUdpTable =
        reinterpret_cast<PlainTableFunctions::TableFn>(modules.ProcAddress(module, "GetUdpTable"));
    functions.setTcpEntry =
        reinterpret_cast<PlainTableFunctions::SetEntryFn>(modules.ProcAddress(module, "SetTcpEntry"));
    return functions;
  }();
  return bound;
}

using ExtendedTableFn = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, ULONG, ULONG);
using StackTableFn = DWORD(WINAPI*)(PVOID*, BOOL, HANDLE, DWORD, DWORD);
using StackTable2Fn = DWORD(WINAPI*)(PVOID*, BOOL, HANDLE, DWORD, DWORD, DWORD);

// One cast serves TCP and UDP, since both functions have the same parameter list. `fn` is called
// without a check, so it must not be null; the readers in table_source.cpp return false before
// they get here with a null one.
uint32_t CallExtended(void* fn, void* table, uint32_t* size, bool order, uint32_t family, uint32_t tableClass,
                      uint32_t reserved) {
  // DWORD and uint32_t are distinct types, so the size passes through a local. It is copied back
  // on failure as well: a size query fails with ERROR_INSUFFICIENT_BUFFER, and the size it reports
  // is what the caller allocates next.
  DWORD inOut = *size;
  DWORD result = reinterpret_cast<ExtendedTableFn>(fn)(table, &inOut, order ? TRUE : FALSE, family, tableClass,
                                                        reserved);
  *size = inOut;
  return result;
}

// The called function allocates the table on `heap` and stores its address in `*table`. The caller
// then owns the block and must free it on the same heap, as HeapTable does.
uint32_t CallStack(void* fn, void** table, bool order, void* heap, uint32_t flags, uint32_t family) {
  return reinterpret_cast<StackTableFn>(fn)(table, order ? TRUE : FALSE, static_cast<HANDLE>(heap), flags, family);
}

// Needs its own signature for the extra argument: under 32-bit WINAPI the callee pops the
// arguments, so a call with the wrong number of them would unbalance the stack.
uint32_t CallStack2(void* fn, void** table, bool order, void* heap, uint32_t flags, uint32_t family,
                    uint32_t tableClass) {
  return reinterpret_cast<StackTable2Fn>(fn)(table, order ? TRUE : FALSE, static_cast<HANDLE>(heap), flags, family,
                                             tableClass);
}

class Win32TableCalls final : public TableCalls {
 public:
  uint32_t GetExtendedTcpTable(void* fn, void* table, uint32_t* size, bool order, uint32_t family,
                               uint32_t tableClass, uint32_t reserved) override {
    return CallExtended(fn, table, size, order, family, tableClass, reserved);
  }
  uint32_t GetExtendedUdpTable(void* fn, void* table, uint32_t* size, bool order, uint32_t family,
                               uint32_t tableClass, uint32_t reserved) override {
    return CallExtended(fn, table, size, order, family, tableClass, reserved);
  }
  uint32_t AllocateAndGetTcpExTableFromStack(void* fn, void** table, bool order, void* heap, uint32_t flags,
                                             uint32_t family) override {
    return CallStack(fn, table, order, heap, flags, family);
  }
  uint32_t AllocateAndGetUdpExTableFromStack(void* fn, void** table, bool order, void* heap, uint32_t flags,
                                             uint32_t family) override {
    return CallStack(fn, table, order, heap, flags, family);
  }
  uint32_t AllocateAndGetTcpExTable2FromStack(void* fn, void** table, bool order, void* heap, uint32_t flags,
                                              uint32_t family, uint32_t tableClass) override {
    return CallStack2(fn, table, order, heap, flags, family, tableClass);
  }
  uint32_t AllocateAndGetUdpExTable2FromStack(void* fn, void** table, bool order, void* heap, uint32_t flags,
                                              uint32_t family, uint32_t tableClass) override {
    return CallStack2(fn, table, order, heap, flags, family, tableClass);
  }
  uint32_t GetTcpTable(void* table, uint32_t* size, bool order) override {
    auto getTcpTable = PlainTables().getTcpTable;
    // Any code but ERROR_INSUFFICIENT_BUFFER ends FetchGrowing's loop, so the legacy reader
    // returns false at once.
    if (!getTcpTable) return ERROR_PROC_NOT_FOUND;
    ULONG inOut = *size;
    DWORD result = getTcpTable(table, &inOut, order ? TRUE : FALSE);
    *size = inOut;
    return result;
  }
  uint32_t GetUdpTable(void* table, uint32_t* size, bool order) override {
    auto getUdpTable = PlainTables().getUdpTable;
    if (!getUdpTable) return ERROR_PROC_NOT_FOUND;
    ULONG inOut = *size;
    DWORD result = getUdpTable(table, &inOut, order ? TRUE : FALSE);
    *size = inOut;
    return result;
  }
  uint32_t SetTcpEntry(const TcpRowRecord& row) override {
    // Values are copied as they stand, with no change of byte order, so the row must already hold
    // addresses and ports as the MIB tables do.
    MIB_TCPROW record = {};
    record.dwState = row.state;
    record.dwLocalAddr = row.localAddr;
    record.dwLocalPort = row.localPort;
    record.dwRemoteAddr = row.remoteAddr;
    record.dwRemotePort = row.remotePort;
    auto setTcpEntry = PlainTables().setTcpEntry;
    return setTcpEntry ? setTcpEntry(&record) : ERROR_PROC_NOT_FOUND;
  }
  void* ProcessHeap() override { return static_cast<void*>(GetProcessHeap()); }
  bool HeapFree(void* heap, uint32_t flags, void* mem) override {
    // Without the leading `::` the name would find this method and call itself without end.
    return ::HeapFree(static_cast<HANDLE>(heap), flags, mem) != FALSE;
  }
  size_t HeapSize(void* heap, uint32_t flags, const void* mem) override {
    SIZE_T bytes = ::HeapSize(static_cast<HANDLE>(heap), flags, mem);
    // HeapSize reports failure as (SIZE_T)-1; it goes on as SIZE_MAX, the value ReadFixedRows
    // allows for when it caps its reservation.
    return bytes == static_cast<SIZE_T>(-1) ? SIZE_MAX : static_cast<size_t>(bytes);
  }
};

// Compares sizes only, 5 * 4 = 20 bytes; reordered fields would still pass, which the copy by name
// in SetTcpEntry tolerates.
static_assert(sizeof(MIB_TCPROW) == sizeof(TcpRowRecord), "five words, as SetTcpEntry takes them");

}  // namespace

TableCalls& SystemTableCalls() {
  static Win32TableCalls calls;
  return calls;
}

}  // namespace porvane
