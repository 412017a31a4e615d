/*
 * Joins endpoint texts from remembered address and port parts, so that rows sharing them do not
 * ask the resolver again. Texts gets one part from AddressPart and one from PortPart; each makes a
 * part it has not stored, and asks again for one that is not final once the resolver's answers
 * have changed. The characters of all parts sit in texts_, where parts point by offset, so Clear
 * has to empty the parts and their indexes along with it. Nothing here locks, so calls on one memo
 * must not overlap.
 */
#include "names/endpoint_texts.h"

#include <algorithm>
#include <cstring>

#include "base/endpoint_row.h"

namespace porvane {
namespace {

constexpr size_t PortsOfAKind = 65536;

uint32_t HashOf(const uint8_t* bytes, size_t count) {
  uint64_t hash = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
  // Multiplication carries differences only upward; the shift folds high bits back into the low
  // ones, which are all that AddressSlot's mask uses.
  return uint32_t(hash ^ (hash >> 29));
}

}  // namespace

bool EndpointTextMemo::AddressKey::operator==(const AddressKey& other) const {
  return ipv6 == other.ipv6 && local == other.local && std::memcmp(bytes, other.bytes, 16) == 0;
}

void EndpointTextMemo::Clear() {
  texts_.clear();
  addresses_.clear();
  addressKeys_.clear();
  addressHashes_.clear();
  std::fill(addressSlots_.begin(), addressSlots_.end(), 0u);
  lastParts_[0] = lastParts_[1] = 0;
  // Zeroes just the slots in use: the table has 65536 for each protocol kind, far more than a
  // cycle is likely to touch.
  for (uint32_t slot : portSlotsUsed_) portSlots_[slot] = 0;
  portSlotsUsed_.clear();
  ports_.clear();
}

// Returns an offset because a later insert may move the buffer. A text that gets replaced stays in
// it until Clear.
uint32_t EndpointTextMemo::Keep(const char* text) {
  uint32_t at = uint32_t(texts_.size());
  texts_.insert(texts_.end(), text, text + std::strlen(text) + 1);
  return at;
}

// Gives the slot holding the key, or the free slot where it belongs. The mask needs a power-of-two
// size, and the loop needs at least one free slot to end; GrowAddresses and the check in
// AddressPart see to both.
size_t EndpointTextMemo::AddressSlot(const AddressKey& key, uint32_t hash) const {
  const size_t mask = addressSlots_.size() - 1;
  size_t at = hash & mask;
  while (addressSlots_[at] != 0) {
    uint32_t part = addressSlots_[at] - 1;
    if (addressHashes_[part] == hash && addressKeys_[part] == key) break;
    at = (at + 1) & mask;
  }
  return at;
}

void EndpointTextMemo::GrowAddresses() {
  addressSlots_.assign(addressSlots_.empty() ? 256 : addressSlots_.size() * 2, 0u);
  const size_t mask = addressSlots_.size() - 1;
  // Stored keys are all different, so each part just takes the next free slot from its saved hash,
  // with no comparing.
  for (uint32_t part = 0; part < addresses_.size(); ++part) {
    size_t at = addressHashes_[part] & mask;
    while (addressSlots_[at] != 0) at = (at + 1) & mask;
    addressSlots_[at] = part + 1;
  }
}

// The address part depends on the family, the side (the own host name and "localhost" are
// for one side each) and the address alone.
EndpointTextMemo::Part EndpointTextMemo::AddressPart(NameResolver& resolver, uint64_t answers,
                                                     int32_t kind, EndpointSide side,
                                                     uint32_t addr4, const uint8_t* addr6) {
  // Zeroed because hash and comparison read all 16 address bytes, while IPv4 fills only 4 and a
  // null addr6 none.
  AddressKey key{};
  key.ipv6 = IsIpv6Kind(kind) ? 1 : 0;
  key.local = side == EndpointSide::Local ? 1 : 0;
  if (key.ipv6 && addr6 != nullptr)
    std::memcpy(key.bytes, addr6, 16);
  else if (!key.ipv6)
    std::memcpy(key.bytes, &addr4, 4);
  char text[EndpointTextSize];
  uint32_t& last = lastParts_[key.local];
  if (last == 0 || !(lastKeys_[key.local] == key)) {
    // The key consists of bytes alone, so it has no padding that could make equal keys hash
    // differently.
    const uint32_t hash = HashOf(&key.ipv6, sizeof key);
    // Keeps the table at most half full: 256 slots hold 128 addresses, and the next search doubles
    // them to 512. It must precede AddressSlot, since growing moves the slots and an empty table
    // has no mask.
    if ((addresses_.size() + 1) * 2 > addressSlots_.size()) GrowAddresses();
    const size_t slot = AddressSlot(key, hash);
    if (addressSlots_[slot] == 0) {
      Part part{};
      part.answers = answers;
      part.final = AddressText(resolver, kind, TextForm::Resolved, side, addr4, addr6, text, sizeof text);
      // Stored at once, as the numeric text is about to overwrite the same buffer.
      part.resolvedAt = Keep(text);
      NumericAddressText(kind, addr4, addr6, text, sizeof text);
      part.numericAt = Keep(text);
      // The three vectors must grow together, because one index serves them all; the size after
      // the push is that index + 1.
      addresses_.push_back(part);
      addressKeys_.push_back(key);
      addressHashes_.push_back(hash);
      addressSlots_[slot] = uint32_t(addresses_.size());
    }
    last = addressSlots_[slot];
    lastKeys_[key.local] = key;
  }
  Part& part = addresses_[last - 1];
  // One request per change of answers is enough, however many rows share the unfinished address.
  // The numeric text never changes and is kept.
  if (!part.final && part.answers != answers) {
    part.final = AddressText(resolver, kind, TextForm::Resolved, side, addr4, addr6, text, sizeof text);
    part.resolvedAt = Keep(text);
    part.answers = answers;
  }
  return part;
}

// The port part depends on the protocol's name and the port's 16 bits alone.
EndpointTextMemo::Part EndpointTextMemo::PortPart(NameResolver& resolver, uint64_t answers,
                                                  int32_t kind, uint32_t port) {
  char text[EndpointTextSize];
  const char* protocol = ProtocolName(kind);
  auto ask = [&](Part& part) {
    part.final = ResolvedPortText(resolver, port, protocol, text, sizeof text);
    part.resolvedAt = Keep(text);
    part.answers = answers;
  };
  auto make = [&] {
    Part part{};
    ask(part);
    PortText(resolver, false, port, protocol, text, sizeof text);
    part.numericAt = Keep(text);
    return part;
  };
  // A kind outside the table would index past it, so its part is made anew on each call and not
  // remembered.
  if (kind < 0 || kind >= ProtocolKindCount) return make();
  if (portSlots_.empty()) portSlots_.assign(ProtocolKindCount * PortsOfAKind, 0u);
  // Kind 1 with port 443 gives slot 65536 + 443 = 65979.
  const uint32_t slot = uint32_t(kind) * PortsOfAKind + (port & 0xFFFFu);
  if (portSlots_[slot] != 0) {
    Part& part = ports_[portSlots_[slot] - 1];
    if (!part.final && part.answers != answers) ask(part);
    return part;
  }
  ports_.push_back(make());
  portSlots_[slot] = uint32_t(ports_.size());
  portSlotsUsed_.push_back(slot);
  return ports_.back();
}

bool EndpointTextMemo::Texts(NameResolver& resolver, int32_t kind, EndpointSide side,
                             uint32_t addr4, const uint8_t* addr6, uint32_t port, char* resolved,
                             char* numeric) {
  // The own host name is given only while names are asked.
  const bool asked = NamesAsked(resolver);
  if (asked != namesAsked_) {
    Clear();
    namesAsked_ = asked;
  }
  // Read before the parts are asked: an answer that comes while they are is a change.
  const uint64_t answers = AnswersChanged(resolver);
  // Both parts are fetched before any pointer into texts_ is taken, because PortPart may make that
  // buffer move; the offsets in these copies stay valid.
  const Part address = AddressPart(resolver, answers, kind, side, addr4, addr6);
  const Part portPart = PortPart(resolver, answers, kind, port);
  JoinEndpointText(&texts_[address.resolvedAt], &texts_[portPart.resolvedAt], resolved,
                   EndpointTextSize);
  JoinEndpointText(&texts_[address.numericAt], &texts_[portPart.numericAt], numeric,
                   EndpointTextSize);
  return address.final && portPart.final;
}

}  // namespace porvane
