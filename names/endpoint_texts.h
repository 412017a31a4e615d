// The texts of many endpoints, each address and port asked of the resolver once: a cycle's
// thousands of new rows share a few addresses and ports, and every text asked for on its
// own costs the resolver's lock, its lookups and the formatting again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "names/name_resolver.h"

namespace porvane {

class EndpointTextMemo {
 public:
  // Forgets every part: names may have come since. Before each cycle's merges.
  void Clear();
  // What EndpointText gives now for the endpoint: its resolved text (the result says whether
  // it is final) and its numeric text, each into EndpointTextSize bytes, with the same
  // requests. A part that was not final yet is asked again whenever the resolver's answers
  // may have changed since (a lookup that ended meanwhile); an address whose request newer
  // ones pushed out is not asked again.
  bool Texts(NameResolver& resolver, int32_t kind, EndpointSide side, uint32_t addr4,
             const uint8_t* addr6, uint32_t port, char* resolved, char* numeric);

 private:
  struct Part {
    uint64_t answers;  // AnswersChanged when it was asked
    uint32_t resolvedAt;  // in texts_
    uint32_t numericAt;
    bool final;
  };
  struct AddressKey {
    uint8_t ipv6;
    uint8_t local;
    uint8_t bytes[16];
    bool operator==(const AddressKey& other) const;
  };
  uint32_t Keep(const char* text);
  Part AddressPart(NameResolver& resolver, uint64_t answers, int32_t kind, EndpointSide side,
                   uint32_t addr4, const uint8_t* addr6);
  Part PortPart(NameResolver& resolver, uint64_t answers, int32_t kind, uint32_t port);
  size_t AddressSlot(const AddressKey& key, uint32_t hash) const;
  void GrowAddresses();

  std::vector<char> texts_;
  // Addresses by open addressing over their keys (a part's index + 1; 0: a free slot).
  std::vector<Part> addresses_;
  std::vector<AddressKey> addressKeys_;
  std::vector<uint32_t> addressHashes_;
  std::vector<uint32_t> addressSlots_;
  // The part each side asked for last (index + 1): rows in table order share addresses.
  AddressKey lastKeys_[2] = {};
  uint32_t lastParts_[2] = {};
  // Ports by kind and number (a part's index + 1; 0: not asked yet).
  std::vector<Part> ports_;
  std::vector<uint32_t> portSlots_;
  std::vector<uint32_t> portSlotsUsed_;
  bool namesAsked_ = true;
};

}  // namespace porvane
