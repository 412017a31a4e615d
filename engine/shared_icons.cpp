/*
 * Keeps two maps in step, owner to icon and icon to counted owner, so either key finds an entry
 * and the last release clears both.
 */
#include "engine/shared_icons.h"

namespace porvane {

IconHandle SharedIcons::Take(uint32_t pid, const std::string& imagePath) {
  auto found = byOwner_.find(Owner(pid, imagePath));
  if (found == byOwner_.end()) return nullptr;
  // This finds an existing entry, since both maps gain and lose an icon together.
  ++byIcon_[found->second].references;
  return found->second;
}

bool SharedIcons::Add(uint32_t pid, const std::string& imagePath, IconHandle icon) {
  if (!icon) return false;
  Owner owner(pid, imagePath);
  // Checking both keys before changing either map keeps owners and icons paired one to one.
  if (byOwner_.count(owner) || byIcon_.count(icon)) return false;
  byOwner_.emplace(owner, icon);
  Held held;
  held.owner = std::move(owner);
  held.references = 1;
  byIcon_.emplace(icon, std::move(held));
  return true;
}

bool SharedIcons::AddReference(IconHandle icon) {
  auto found = byIcon_.find(icon);
  if (found == byIcon_.end()) return false;
  ++found->second.references;
  return true;
}

bool SharedIcons::Release(IconHandle icon) {
  if (!icon) return false;
  auto found = byIcon_.find(icon);
  if (found == byIcon_.end()) return true;
  if (--found->second.references > 0) return false;
  // This goes first because its key lives in the entry the next line destroys.
  byOwner_.erase(found->second.owner);
  byIcon_.erase(found);
  return true;
}

int SharedIcons::References(IconHandle icon) const {
  auto found = byIcon_.find(icon);
  return found == byIcon_.end() ? 0 : found->second.references;
}

}  // namespace porvane
