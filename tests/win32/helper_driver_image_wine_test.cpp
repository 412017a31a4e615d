// The helper driver image, loaded for real: the service manager starts it as a kernel
// driver (into winedevice.exe under Wine) and the tests talk to its device.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "legacy/helper_device.h"
#include "tests/win32/socket_holder.h"

namespace porvane {
namespace {

// Name and type under which ResourceBytes finds the image, both in this test program and in
// porvane.exe.
constexpr char DriverResourceName[] = "RCDRIVERNT";
constexpr char DriverResourceType[] = "BINRES";
constexpr char DevicePath[] = "\\\\.\\TARNQUILL111";
constexpr char BuiltImageName[] = "tarnquill111.sys";
// A control code holds the device type from bit 16, the function from bit 2 and the method in the
// lowest two bits: 0x8335 << 16 | 1 << 2 = 0x83350004.
constexpr uint32_t UnknownControlCode = 0x83350004;  // device type 0x8335, function 1
constexpr int ServiceWaitMs = 30000;

// Keeps the separator: "C:\t\tests.exe" is cut to "C:\t\" before the name is added. Without any
// separator the folder is empty and the bare name is returned.
std::string BesideTestProgram(const char* name) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder(path);
  size_t slash = folder.find_last_of("\\/");
  folder.resize(slash == std::string::npos ? 0 : slash + 1);
  return folder + name;
}

// A null module means the running program itself. The bytes are copied out, so they stay valid
// after the caller frees the module. A resource that is not there gives an empty vector, which the
// tests must check before they read from it.
std::vector<char> ResourceBytes(HMODULE module) {
  HRSRC found = FindResourceA(module, DriverResourceName, DriverResourceType);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (bytes == nullptr) return {};
  return std::vector<char>(bytes, bytes + SizeofResource(module, found));
}

// A file that cannot be opened and an empty file both give an empty vector, so callers assert that
// it is not empty.
std::vector<char> FileBytes(const std::string& path) {
  std::vector<char> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char chunk[4096];
  size_t read;
  while ((read = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + read);
  std::fclose(file);
  return bytes;
}

bool WriteBytes(const std::string& path, const std::vector<char>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first so that the file is closed even after a short write. Its own result counts
  // as well, since buffered bytes may reach the disk only at that point.
  return std::fclose(file) == 0 && written;
}

// Turns the process's SeDebugPrivilege on or off; false when the token refused.
bool SetDebugPrivilege(bool enabled) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return false;
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  // Zero disables the privilege but leaves it in the token, so it can be enabled again later. The
  // setting holds for the whole process, not just for the calling test.
  privileges.Privileges[0].Attributes = enabled ? SE_PRIVILEGE_ENABLED : 0;
  // AdjustTokenPrivileges reports success even when the token does not hold the privilege and
  // tells so only through the last error, which is why that is compared as well.
  SetLastError(0);
  bool done = LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &privileges.Privileges[0].Luid) &&
              AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr, nullptr) &&
              GetLastError() == ERROR_SUCCESS;
  CloseHandle(token);
  return done;
}

// Owns one handle and closes it once; copying is ruled out because two owners would close it
// twice. Both INVALID_HANDLE_VALUE, which CreateFileA gives on failure, and null count as no
// handle.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~ScopedHandle() {
    if (Valid()) CloseHandle(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The image installed as a demand-start kernel driver under a service name of the test's
// own, started, and on every path stopped, deleted and its file removed.
class DriverService {
 public:
  DriverService() = default;
  DriverService(const DriverService&) = delete;
  DriverService& operator=(const DriverService&) = delete;
  ~DriverService() { Remove(); }

  // Empty when the driver runs; otherwise what went wrong. skip is set when the service
  // manager itself cannot take kernel drivers here.
  std::string Start(const std::vector<char>& image, bool* skip) {
    *skip = false;
    char folder[MAX_PATH] = {};
    GetTempPathA(sizeof folder, folder);
    char name[64];
    // The process id makes the service and file name differ between runs at the same time: process
    // 1234 installs PorvaneDriverTest1234 from PorvaneDriverTest1234.sys in the temporary folder.
    std::snprintf(name, sizeof name, "PorvaneDriverTest%lu", GetCurrentProcessId());
    name_ = name;
    path_ = std::string(folder) + name_ + ".sys";
    if (!WriteBytes(path_, image)) return "cannot write " + path_;
    // From here on Remove has a file to delete. The early returns below undo nothing themselves;
    // each step that succeeded has left its mark in a member, and Remove goes by those.
    written_ = true;
    manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager_ == nullptr) {
      *skip = true;
      return "the service manager cannot be opened (error " + std::to_string(GetLastError()) + ")";
    }
    service_ = CreateServiceA(manager_, name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS,
                              SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                              SERVICE_ERROR_NORMAL, path_.c_str(), nullptr, nullptr, nullptr,
                              nullptr, nullptr);
    if (service_ == nullptr) {
      *skip = true;
      return "the service manager takes no kernel driver (error " +
             std::to_string(GetLastError()) + ")";
    }
    // From this point a failure no longer sets skip: the service manager has accepted a kernel
    // driver, so an image that does not start has to fail the tests.
    if (!StartServiceA(service_, 0, nullptr))
      return "StartServiceA failed with error " + std::to_string(GetLastError());
    if (!WaitForState(SERVICE_RUNNING)) return "the driver service never ran";
    return std::string();
  }

  // Stops and deletes the service and removes the file; true when neither is left.
  bool Remove() {
    if (service_ != nullptr) {
      SERVICE_STATUS status = {};
      // Waits only if the stop was accepted; a service that never started has no stop to wait for.
      if (ControlService(service_, SERVICE_CONTROL_STOP, &status)) WaitForState(SERVICE_STOPPED);
      DeleteService(service_);
      // DeleteService only marks the service. The entry goes once it has stopped and its handles
      // are closed, so this handle must be closed before the check below.
      CloseServiceHandle(service_);
      service_ = nullptr;
    }
    bool clean = true;
    if (manager_ != nullptr) {
      // Being able to open the service by name again means that it is still registered.
      SC_HANDLE left = OpenServiceA(manager_, name_.c_str(), SERVICE_QUERY_STATUS);
      if (left != nullptr) {
        clean = false;
        CloseServiceHandle(left);
      }
      CloseServiceHandle(manager_);
      manager_ = nullptr;
    }
    if (written_) {
      // The host process may still map the image a moment after the stop.
      for (int i = 0; i < 100 && written_; ++i) {
        // Becomes false when the file is deleted or was already gone; any other error leaves it
        // true for another try. With 100 tries and 100 ms between them this gives up after about
        // ten seconds.
        written_ = !DeleteFileA(path_.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND;
        if (written_) Sleep(100);
      }
      clean = !written_ && clean;
    }
    return clean;
  }

  const std::string& Name() const { return name_; }
  const std::string& Path() const { return path_; }

 private:
  // Asks every 50 ms until the state is reached, the query fails or ServiceWaitMs has passed.
  bool WaitForState(DWORD wanted) {
    DWORD start = GetTickCount();
    for (;;) {
      SERVICE_STATUS status = {};
      if (!QueryServiceStatus(service_, &status)) return false;
      if (status.dwCurrentState == wanted) return true;
      // A service on its way to running that reports stopped has failed to start, so there is no
      // point in waiting out the full time.
      if (wanted == SERVICE_RUNNING && status.dwCurrentState == SERVICE_STOPPED) return false;
      // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
      // is 0x20, or 32 ms.
      if (GetTickCount() - start > static_cast<DWORD>(ServiceWaitMs)) return false;
      Sleep(50);
    }
  }

  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
  std::string name_;
  std::string path_;
  bool written_ = false;
};

// Returns INVALID_HANDLE_VALUE on failure and leaves the reason in the last error, which the
// caller has to read before it makes another system call.
HANDLE OpenDevice() {
  return CreateFileA(DevicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct Answer {
  bool ok = false;
  DWORD error = 0;
  DWORD returned = 0;
};

// One synchronous request. The last error is taken at once, before another call can change it, and
// is 0 on success, so a test can compare the whole Answer afterwards.
Answer Control(HANDLE device, uint32_t code, const void* in, DWORD inSize, void* out,
               DWORD outSize) {
  Answer answer;
  SetLastError(0);
  answer.ok = DeviceIoControl(device, code, const_cast<void*>(in), inSize, out, outSize,
                              &answer.returned, nullptr) != FALSE;
  answer.error = answer.ok ? 0 : GetLastError();
  return answer;
}

// Sends the lowest driver version the caller will accept. The output is zeroed first, so that a
// refused request cannot leave an earlier version number in it.
Answer AskVersion(HANDLE device, uint32_t lowest, uint32_t* version) {
  *version = 0;
  return Control(device, IoctlHelperVersion, &lowest, sizeof lowest, version, sizeof *version);
}

// The system handle table entry (information class 16) of one of our own handles.
struct HandleEntry {
  uint16_t processId;
  uint16_t creatorBackTraceIndex;
  uint8_t objectTypeIndex;
  uint8_t handleAttributes;
  uint16_t handleValue;
  uint32_t object;
  uint32_t grantedAccess;
};
// 2 + 2 + 1 + 1 + 2 + 4 + 4 = 16, with no padding. The search below steps through raw memory in
// this size, so a changed field would shift all entries after the first.
static_assert(sizeof(HandleEntry) == 16, "the table's entries are 16 bytes");

// Takes a copy of the table of all handles in the system and looks for this process's entry. False
// means that the table could not be read or the handle is not in it.
bool FindOwnHandleEntry(HANDLE handle, HandleEntry* found) {
  using QueryFunction = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  auto query = reinterpret_cast<QueryFunction>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation"));
  if (query == nullptr) return false;
  std::vector<char> table;
  LONG status = -1;
  // The table's size is not known beforehand and changes as programs open handles, so the buffer
  // is doubled, from 16 KB up to 64 MB, until the query succeeds.
  for (size_t size = 0x4000; size <= (64u << 20); size *= 2) {
    table.assign(size, 0);
    ULONG needed = 0;
    status = query(16, table.data(), static_cast<ULONG>(size), &needed);
    if (status == 0) break;
  }
  if (status != 0) return false;
  uint32_t count;
  std::memcpy(&count, table.data(), 4);
  // The table begins with a four-byte count. It is limited to what the buffer can hold, so the
  // loop cannot read past the end: 0x4000 bytes have room for (16384 - 4) / 16 = 1023 entries.
  count = std::min<uint32_t>(count, static_cast<uint32_t>((table.size() - 4) / sizeof(HandleEntry)));
  // The entries hold process ids and handles in 16 bits, so both sides must be cut alike: process
  // 0x12345 is listed as 0x2345.
  const uint32_t pid = GetCurrentProcessId() & 0xFFFF;
  const uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)) & 0xFFFF;
  for (uint32_t i = 0; i < count; ++i) {
    HandleEntry entry;
    std::memcpy(&entry, table.data() + 4 + i * sizeof(HandleEntry), sizeof entry);
    if (entry.processId == pid && entry.handleValue == value) {
      *found = entry;
      return true;
    }
  }
  return false;
}

// Builds a request about a handle of this process. Tests that need a wrong request change one
// field of the result, so the refusal can be traced to that field.
HelperObjectNameRequest NameRequest(HANDLE handle, uint32_t object) {
  HelperObjectNameRequest request = {};
  std::strcpy(request.typeName, "File");
  request.processId = GetCurrentProcessId();
  request.object = object;
  request.handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
  return request;
}

TEST(DriverImageResource, ResourceIsTheBuiltImageInBothPrograms) {
  std::vector<char> own = ResourceBytes(nullptr);
  ASSERT_FALSE(own.empty()) << "no RCDRIVERNT/BINRES resource in the test program";
  // The two letters that open every Windows executable image, drivers included.
  EXPECT_EQ(std::memcmp(own.data(), "MZ", 2), 0);

  std::vector<char> built = FileBytes(BesideTestProgram(BuiltImageName));
  ASSERT_FALSE(built.empty()) << BesideTestProgram(BuiltImageName);
  // Compared inside EXPECT_TRUE, so a difference prints the two sizes and not the contents of both
  // images.
  EXPECT_TRUE(own == built) << own.size() << " bytes in the resource, " << built.size() << " built";

  const std::string program = BesideTestProgram("porvane.exe");
  // Mapped as data, so the program's resources can be read without running any of its code.
  HMODULE module = LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr) << program << ": error " << GetLastError();
  std::vector<char> programs = ResourceBytes(module);
  FreeLibrary(module);
  EXPECT_TRUE(own == programs) << programs.size() << " bytes in porvane.exe's resource";
}

// One driver for the whole suite: loading it costs a second or two under Wine.
class DriverImageWine : public ::testing::Test {
 protected:
  // Nothing is asserted here. The outcome is kept in the static members, and SetUp turns it into a
  // skip or a failure of each test.
  static void SetUpTestSuite() {
    service_ = new DriverService;
    skip_ = false;
    failure_ = service_->Start(ResourceBytes(nullptr), &skip_);
  }
  static void TearDownTestSuite() {
    // Called by name because a destructor could not report what stayed behind.
    EXPECT_TRUE(service_->Remove()) << "the driver service or its file was left behind";
    delete service_;
    service_ = nullptr;
  }
  // The order is needed: the device is opened only once the driver runs and the privilege is on,
  // as the driver refuses callers without it where it can see their privileges.
  void SetUp() override {
    if (skip_) GTEST_SKIP() << "the service manager cannot start kernel drivers here: " << failure_;
    ASSERT_TRUE(failure_.empty()) << failure_;
    ASSERT_TRUE(SetDebugPrivilege(true));
    device_ = OpenDevice();
    ASSERT_NE(device_, INVALID_HANDLE_VALUE) << "open " << DevicePath << ": error " << GetLastError();
  }
  void TearDown() override {
    // Also runs after SetUp has skipped or failed, when no device was opened, and after a test
    // that closed the device itself.
    if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
  }

  HANDLE device_ = INVALID_HANDLE_VALUE;
  static DriverService* service_;
  static bool skip_;
  static std::string failure_;
};

DriverService* DriverImageWine::service_ = nullptr;
bool DriverImageWine::skip_ = false;
std::string DriverImageWine::failure_;

TEST_F(DriverImageWine, VersionHandshake) {
  struct Case {
    uint32_t lowest;
    bool accepted;
  };
  // 861 is the highest demand the driver meets and 862 the first it refuses. 0xFFFFFFFF shows that
  // the comparison is unsigned: as a signed number it would be -1 and be accepted.
  const Case cases[] = {{0, true}, {1, true}, {861, true}, {862, false}, {0xFFFFFFFF, false}};
  for (const Case& c : cases) {
    uint32_t version = 0;
    Answer answer = AskVersion(device_, c.lowest, &version);
    SCOPED_TRACE(c.lowest);
    EXPECT_EQ(answer.ok, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(version, HelperDriverVersion);
      EXPECT_EQ(answer.returned, 4u);
    } else {
      EXPECT_EQ(answer.error, static_cast<DWORD>(ERROR_REVISION_MISMATCH));  // STATUS_REVISION_MISMATCH
    }
  }
}

TEST_F(DriverImageWine, SizesOtherThanTheContractsAreInvalidParameters) {
  struct Case {
    const char* what;
    uint32_t code;
    DWORD inSize;
    DWORD outSize;
  };
  // The version and file context requests take exactly 4 bytes in and 4 out, the object name
  // request exactly 268 in. For the name only an empty output is listed, because a short one is
  // allowed and gets a cut text, as ObjectNameOfOwnHandle shows.
  const Case cases[] = {
      {"version, no input", IoctlHelperVersion, 0, 4},
      {"version, input short", IoctlHelperVersion, 3, 4},
      {"version, input long", IoctlHelperVersion, 5, 4},
      {"version, no output", IoctlHelperVersion, 4, 0},
      {"version, output short", IoctlHelperVersion, 4, 3},
      {"version, output long", IoctlHelperVersion, 4, 8},
      {"file context, input short", IoctlHelperFileContext, 3, 4},
      {"file context, input long", IoctlHelperFileContext, 8, 4},
      {"file context, output short", IoctlHelperFileContext, 4, 2},
      {"file context, output long", IoctlHelperFileContext, 4, 5},
      {"object name, no input", IoctlHelperObjectName, 0, HelperObjectNameAnswerSize},
      {"object name, input short", IoctlHelperObjectName, 267, HelperObjectNameAnswerSize},
      {"object name, input long", IoctlHelperObjectName, 269, HelperObjectNameAnswerSize},
      {"object name, no output", IoctlHelperObjectName, 268, 0},
  };
  // Inputs that the right sizes would accept or refuse otherwise: only the size may fail.
  std::vector<char> in(1024, 0);
  // VersionHandshake shows this value accepted, so a version request refused here can only have
  // failed on its size.
  uint32_t version = 861;
  std::memcpy(in.data(), &version, sizeof version);
  for (const Case& c : cases) {
    // Filled with a known byte, so that anything written by a refused request would show in the
    // first byte.
    std::vector<char> out(1024, 0x5A);
    Answer answer = Control(device_, c.code, in.data(), c.inSize, out.data(), c.outSize);
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(answer.returned, 0u);
    EXPECT_EQ(out[0], 0x5A);
  }
}

TEST_F(DriverImageWine, OtherControlCodesAreRefused) {
  // Besides the unknown function 1, these are function 4 of the same device type, function 0 with
  // another transfer method, and two codes with other device types. The buffers are the size a
  // version request needs, so the refusal comes from the code.
  const uint32_t codes[] = {UnknownControlCode, 0x83350010, 0x83350001, 0x00220000, 0x83360008};
  for (uint32_t code : codes) {
    uint32_t in = 0;
    uint32_t out = 0;
    Answer answer = Control(device_, code, &in, sizeof in, &out, sizeof out);
    SCOPED_TRACE(code);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, static_cast<DWORD>(ERROR_INVALID_FUNCTION));  // STATUS_INVALID_DEVICE_REQUEST
  }
}

// The handle table's Object field is what the driver must find behind the handle. Under
// Wine that field is always 0, which designates no object, so there the request is
// refused like any other wrong address.
TEST_F(DriverImageWine, ObjectNameOfOwnHandle) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  ScopedHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file.Valid());
  HandleEntry entry = {};
  ASSERT_TRUE(FindOwnHandleEntry(file.Get(), &entry));

  char name[HelperObjectNameAnswerSize];
  // No zero byte is left in the buffer, so the terminator that strlen finds has to come from the
  // driver.
  std::memset(name, 0x5A, sizeof name);
  HelperObjectNameRequest request = NameRequest(file.Get(), entry.object);
  Answer answer = Control(device_, IoctlHelperObjectName, &request, sizeof request, name, sizeof name);
  if (entry.object == 0) {
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  } else {
    ASSERT_TRUE(answer.ok) << "error " << answer.error;
    ASSERT_LE(answer.returned, sizeof name);
    // The returned size counts the terminator.
    EXPECT_EQ(answer.returned, std::strlen(name) + 1);
    EXPECT_EQ(std::strncmp(name, "\\Device\\", 8), 0) << name;
    // A short answer buffer takes as much of the text as fits, still terminated.
    char shortName[4];
    Answer cut = Control(device_, IoctlHelperObjectName, &request, sizeof request, shortName,
                         sizeof shortName);
    ASSERT_TRUE(cut.ok);
    EXPECT_EQ(cut.returned, sizeof shortName);
    // Four bytes hold three characters and the terminator, so a name starting "\Device\" comes
    // back as "\De".
    EXPECT_EQ(std::string(shortName), std::string(name, 3));
  }
}

TEST_F(DriverImageWine, WrongObjectAddressIsRefusedAndTheDriverGoesOn) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  ScopedHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file.Valid());
  HandleEntry entry = {};
  ASSERT_TRUE(FindOwnHandleEntry(file.Get(), &entry));
  // A second open handle of another kind, to pair a real handle with an address that is not its
  // own.
  wintest::Socket udp(socket(AF_INET, SOCK_DGRAM, 0));
  ASSERT_TRUE(udp.Valid());
  sockaddr_in loopback = wintest::LoopbackAddress();
  ASSERT_EQ(bind(udp.Get(), reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);

  struct Case {
    const char* what;
    HANDLE handle;
    uint32_t object;
  };
  const HANDLE socketHandle = reinterpret_cast<HANDLE>(udp.Get());
  // Each case breaks the match between handle and address in another way. The changed addresses
  // stay wrong where the table gives 0: 0 + 8 is 8, and 0 ^ 0x40 is 0x40. The last case keeps the
  // file's address and changes only the handle.
  const Case cases[] = {
      {"file, next address", file.Get(), entry.object + 8},
      {"file, other half", file.Get(), entry.object ^ 0x80000000u},
      {"file, top of memory", file.Get(), 0xFFFFFFF0u},
      {"socket, the file's address", socketHandle, entry.object ^ 0x40u},
      {"socket, no address", socketHandle, 0},
      {"no such handle", reinterpret_cast<HANDLE>(0xFFFC), entry.object},
  };
  char name[HelperObjectNameAnswerSize];
  for (const Case& c : cases) {
    HelperObjectNameRequest bad = NameRequest(c.handle, c.object);
    Answer refused = Control(device_, IoctlHelperObjectName, &bad, sizeof bad, name, sizeof name);
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(refused.returned, 0u);
  }
  HelperObjectNameRequest noProcess = NameRequest(file.Get(), entry.object);
  // The handle and the address are the file's own; only the process is one that does not exist.
  noProcess.processId = 0xFFFFFFF8u;
  Answer refused = Control(device_, IoctlHelperObjectName, &noProcess, sizeof noProcess, name,
                           sizeof name);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));

  uint32_t version = 0;
  // A working request after all the refused ones shows that none of them stopped the driver or
  // left it in a bad state.
  EXPECT_TRUE(AskVersion(device_, 861, &version).ok) << "the driver stopped answering";
  EXPECT_EQ(version, HelperDriverVersion);
}

TEST_F(DriverImageWine, FileContextOfAnAddressNoHandleDesignatesIsRefused) {
  const uint32_t addresses[] = {0, 4, 0x80000000u, 0xFFFFFFFCu};
  for (uint32_t address : addresses) {
    // A recognisable start value: the refused request must leave it as it was. Unlike a wrong
    // address in an object name request, the error here is an invalid parameter and not a denied
    // access.
    uint32_t context = 0x5A5A5A5A;
    Answer answer = Control(device_, IoctlHelperFileContext, &address, sizeof address, &context,
                            sizeof context);
    SCOPED_TRACE(address);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(context, 0x5A5A5A5Au);
  }
  uint32_t version = 0;
  EXPECT_TRUE(AskVersion(device_, 0, &version).ok) << "the driver stopped answering";
}

TEST_F(DriverImageWine, OpenWithoutDebugPrivilegeIsRefused) {
  CloseHandle(device_);
  // Marks the handle as gone, so that TearDown does not close it a second time.
  device_ = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(SetDebugPrivilege(false));
  ScopedHandle second(OpenDevice());
  // Read before the privilege is switched back, because SetDebugPrivilege resets the last error.
  DWORD error = GetLastError();
  // Restored before anything below can end the test, since the setting belongs to the process.
  ASSERT_TRUE(SetDebugPrivilege(true));
  // Wine's SeSinglePrivilegeCheck is a stub that grants everything: there the driver
  // cannot see the caller's privileges, and nothing can be checked.
  if (second.Valid()) GTEST_SKIP() << "the system let the driver see no privilege of the caller";
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ScopedHandle third(OpenDevice());
  EXPECT_TRUE(third.Valid()) << "the privilege enabled again, the open still fails";
}

// Stopping the service runs the driver's unload routine: the device goes, and neither the
// service nor the image file is left.
TEST(DriverImageService, StopRemovesDeviceServiceAndFile) {
  ASSERT_TRUE(SetDebugPrivilege(true));
  // Has the same service name and device as the suite's driver, as both derive from this process
  // and this image. It can start only because DriverImageWine's teardown removes its own; a test
  // that needs both at once would not work.
  DriverService service;
  bool skip = false;
  std::string failure = service.Start(ResourceBytes(nullptr), &skip);
  if (skip) GTEST_SKIP() << "the service manager cannot start kernel drivers here: " << failure;
  ASSERT_TRUE(failure.empty()) << failure;
  {
    // Closed at the end of this block, before the stop, because a driver cannot be unloaded while
    // its device is still held open.
    ScopedHandle device(OpenDevice());
    ASSERT_TRUE(device.Valid()) << "error " << GetLastError();
  }
  const std::string path = service.Path();
  EXPECT_TRUE(service.Remove());
  // The privilege is still enabled, so a failed open here means that the device is gone and not
  // that the caller was turned away.
  ScopedHandle gone(OpenDevice());
  EXPECT_FALSE(gone.Valid()) << "the device outlived its driver";
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << path;
}

}  // namespace
}  // namespace porvane
