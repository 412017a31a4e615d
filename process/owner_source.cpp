/*
 * Writes owner text for a pid from a process snapshot or a linked list, starting with a fallback
 * that a match replaces. The result is false even when a name is found, since no start time comes
 * with it and startTime stays untouched.
 */
#include "process/owner_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/outside_text.h"
#include "process/process_identity.h"

namespace porvane {
namespace {

// Gives size when no zero byte is found, so a name filling its whole field is not read past its
// end.
size_t BoundedLength(const char* text, size_t size) {
  const void* end = std::memchr(text, '\0', size);
  return end ? static_cast<size_t>(static_cast<const char*>(end) - text) : size;
}

}  // namespace

bool NoOwners::NameOwner(uint32_t pid, char* out, size_t outSize, uint64_t*) {
  if (out && outSize != 0) std::snprintf(out, outSize, "<non-existent>:%d", static_cast<int32_t>(pid));
  return false;
}

bool SnapshotOwners::NameOwner(uint32_t pid, char* out, size_t outSize, uint64_t*) {
  if (!out || outSize == 0) return false;
  // Signed, so pid 0xFFFFFFFF shows as -1.
  const int32_t shownPid = static_cast<int32_t>(pid);
  std::snprintf(out, outSize, "<non-existent>:%d", shownPid);
  if (snapshot_ == NoSnapshot) return false;
  ProcessEntryRecord entry{};
  for (bool more = services_->SnapshotFirst(snapshot_, entry); more;
       more = services_->SnapshotNext(snapshot_, entry)) {
    if (entry.pid == pid) {
      int nameLength = static_cast<int>(BoundedLength(entry.exeFile, sizeof entry.exeFile));
      std::snprintf(out, outSize, "%.*s:%d", nameLength, entry.exeFile, shownPid);
      MaskControlBytes(out, std::strlen(out));
      break;
    }
  }
  return false;
}

bool OwnerListOwners::NameOwner(uint32_t pid, char* out, size_t outSize, uint64_t*) {
  if (!out || outSize == 0) return false;
  // Shows "System:-1" until ProcessNameFromList has met the System process.
  std::snprintf(out, outSize, "System:%d", SystemProcessId());
  if (list_ == NoOwnerList) return false;
  for (const OwnerEntry* entry = list_; entry; entry = entry->next) {
    if (entry->pid == pid) {
      // One byte is kept for the terminator: an outSize of 8 copies at most 7.
      size_t count = std::min(BoundedLength(entry->name, sizeof entry->name), outSize - 1);
      std::memcpy(out, entry->name, count);
      out[count] = '\0';
      break;
    }
  }
  return false;
}

}  // namespace porvane
