// Bases for wrappers of a seam: every call goes on to the wrapped implementation, so a
// wrapper states only the calls it watches or changes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/table_platform.h"
#include "process/process_services.h"

namespace porvane {

// Passes process and table calls through to another implementation held by reference, with
// arguments, results and out-parameters untouched. A derived wrapper overrides a method, does its
// work around it and reaches the real one through the base method or `inner_`. Only calls made on
// the wrapper are seen: when the wrapped object calls one of its own methods, that call doesn't
// come back through the wrapper. The classes add no state or locking of their own.
class ForwardingProcessServices : public ProcessServices {
 public:
  // Keeps a reference and takes no ownership, so `inner` must outlive the wrapper.
  explicit ForwardingProcessServices(ProcessServices& inner) : inner_(inner) {}

  // Hands out the wrapped object's own module services, so calls made on the result bypass this
  // wrapper. Watching those too means overriding this method to return a wrapper of them.
  ModuleServices& Modules() override { return inner_.Modules(); }
  ProcessHandle OpenProcess(uint32_t access, bool inherit, uint32_t pid) override {
    return inner_.OpenProcess(access, inherit, pid);
  }
  uint32_t PointerBytes() override { return inner_.PointerBytes(); }
  ProcessHandle OwnProcess() override { return inner_.OwnProcess(); }
  int32_t QueryBasicInformation(EntryPoint fn, ProcessHandle process, uint32_t infoClass, void* buffer,
                                uint32_t size, uint32_t* returned) override {
    return inner_.QueryBasicInformation(fn, process, infoClass, buffer, size, returned);
  }
  // Separate from ReadMemory64 below: a wrapper that must see every memory read has to override
  // both.
  bool ReadMemory(ProcessHandle process, uint64_t address, void* buffer, uint32_t size) override {
    return inner_.ReadMemory(process, address, buffer, size);
  }
  bool ReadMemory64(EntryPoint fn, ProcessHandle process, uint64_t address, void* buffer,
                    uint32_t size) override {
    return inner_.ReadMemory64(fn, process, address, buffer, size);
  }
  bool FullImageName(EntryPoint fn, ProcessHandle process, char* out, uint32_t size) override {
    return inner_.FullImageName(fn, process, out, size);
  }
  void CloseProcess(ProcessHandle process) override { inner_.CloseProcess(process); }
  bool TerminateProcess(ProcessHandle process, uint32_t exitCode) override {
    return inner_.TerminateProcess(process, exitCode);
  }
  bool UnicodeToAnsi(EntryPoint convert, EntryPoint release, const uint16_t* units, uint16_t lengthBytes,
                     std::string& out) override {
    return inner_.UnicodeToAnsi(convert, release, units, lengthBytes, out);
  }
  std::vector<uint8_t> QuerySystemProcessList() override { return inner_.QuerySystemProcessList(); }
  // The pointer comes straight from the wrapped object, so it stays valid only as long as that
  // object keeps it so.
  const uint16_t* LocalUnits(uint64_t address, uint16_t lengthBytes) override {
    return inner_.LocalUnits(address, lengthBytes);
  }
  SnapshotHandle TakeSnapshot() override { return inner_.TakeSnapshot(); }
  void CloseSnapshot(SnapshotHandle snapshot) override { inner_.CloseSnapshot(snapshot); }
  bool SnapshotFirst(SnapshotHandle snapshot, ProcessEntryRecord& out) override {
    return inner_.SnapshotFirst(snapshot, out);
  }
  bool SnapshotNext(SnapshotHandle snapshot, ProcessEntryRecord& out) override {
    return inner_.SnapshotNext(snapshot, out);
  }
  // Icons come from here and from CopyIcon, and go through DestroyIcon; a wrapper that counts live
  // icons has to override all three.
  IconHandle FileIcon(const char* path, bool smallIcon) override { return inner_.FileIcon(path, smallIcon); }
  void DestroyIcon(IconHandle icon) override { inner_.DestroyIcon(icon); }
  IconHandle CopyIcon(IconHandle icon) override { return inner_.CopyIcon(icon); }

 protected:
  ProcessServices& inner_;
};

// `override` makes a changed signature in TableCalls fail to compile here. A new virtual with a
// default body would not: it needs its own forward, or the default would run instead of the
// wrapped object's version.
class ForwardingTableCalls : public TableCalls {
 public:
  explicit ForwardingTableCalls(TableCalls& inner) : inner_(inner) {}

  // `size` is passed on as the same pointer, so what the wrapped call writes there reaches the
  // caller along with the code: if it sets 600 and returns 122, the caller sees both.
  uint32_t GetExtendedTcpTable(void* fn, void* table, uint32_t* size, bool order, uint32_t family,
                               uint32_t tableClass, uint32_t reserved) override {
    return inner_.GetExtendedTcpTable(fn, table, size, order, family, tableClass, reserved);
  }
  uint32_t GetExtendedUdpTable(void* fn, void* table, uint32_t* size, bool order, uint32_t family,
                               uint32_t tableClass, uint32_t reserved) override {
    return inner_.GetExtendedUdpTable(fn, table, size, order, family, tableClass, reserved);
  }
  // The block left in `*table` comes from the wrapped object and goes back through HeapFree below.
  // A wrapper that substitutes its own block must make sure HeapFree and HeapSize can handle it.
  uint32_t AllocateAndGetTcpExTableFromStack(void* fn, void** table, bool order, void* heap, uint32_t flags,
                                             uint32_t family) override {
    return inner_.AllocateAndGetTcpExTableFromStack(fn, table, order, heap, flags, family);
  }
  uint32_t AllocateAndGetUdpExTableFromStack(void* fn, void** table, bool order, void* heap, uint32_t flags,
                                             uint32_t family) override {
    return inner_.AllocateAndGetUdpExTableFromStack(fn, table, order, heap, flags, family);
  }
  uint32_t AllocateAndGetTcpExTable2FromStack(void* fn, void** table, bool order, void* heap, uint32_t flags,
                                              uint32_t family, uint32_t tableClass) override {
    return inner_.AllocateAndGetTcpExTable2FromStack(fn, table, order, heap, flags, family, tableClass);
  }
  uint32_t AllocateAndGetUdpExTable2FromStack(void* fn, void** table, bool order, void* heap, uint32_t flags,
                                              uint32_t family, uint32_t tableClass) override {
    return inner_.AllocateAndGetUdpExTable2FromStack(fn, table, order, heap, flags, family, tableClass);
  }
  uint32_t GetTcpTable(void* table, uint32_t* size, bool order) override { return inner_.GetTcpTable(table, size, order); }
  uint32_t GetUdpTable(void* table, uint32_t* size, bool order) override { return inner_.GetUdpTable(table, size, order); }
  // The row is const, so a wrapper that alters it has to pass on a changed copy.
  uint32_t SetTcpEntry(const TcpRowRecord& row) override { return inner_.SetTcpEntry(row); }
  void* ProcessHeap() override { return inner_.ProcessHeap(); }
  bool HeapFree(void* heap, uint32_t flags, void* mem) override { return inner_.HeapFree(heap, flags, mem); }
  size_t HeapSize(void* heap, uint32_t flags, const void* mem) override { return inner_.HeapSize(heap, flags, mem); }

 protected:
  // Protected so that a derived wrapper can also make extra calls of its own without passing
  // through its overrides.
  TableCalls& inner_;
};

}  // namespace porvane
