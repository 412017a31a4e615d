// The owner icons the rows show, one per owner however many rows it has: a platform icon
// is a USER object and copying one costs milliseconds, so rows share it and count their
// references. Not locked by itself: the row store keeps it behind its lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/endpoint_row.h"

namespace porvane {

class SharedIcons {
 public:
  // The owner's icon with one more reference, or nullptr when the table has none for it.
  IconHandle Take(uint32_t pid, const std::string& imagePath);
  // A new owner's icon with its first reference. An owner already known keeps its icon:
  // the one given is then not kept and false says the caller must destroy it.
  bool Add(uint32_t pid, const std::string& imagePath, IconHandle icon);
  // One more reference to an icon of the table; false when it is not one.
  bool AddReference(IconHandle icon);
  // One reference fewer; true when none is left and the caller must destroy the icon. An
  // icon the table does not know was its holder's alone: true as well.
  bool Release(IconHandle icon);

  size_t Count() const { return byIcon_.size(); }
  int References(IconHandle icon) const;

 private:
  using Owner = std::pair<uint32_t, std::string>;  // pid, image path
  struct Held {
    Owner owner;
    int references = 0;
  };
  std::map<Owner, IconHandle> byOwner_;
  std::unordered_map<IconHandle, Held> byIcon_;
};

}  // namespace porvane
