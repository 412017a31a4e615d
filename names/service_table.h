// The system's services file, read once and kept as a table by port and protocol.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace porvane {

class ServiceTable {
 public:
  // Lines "name port/protocol [aliases...] [# comment]"; a line without a name, a port
  // of 0-65535 and a protocol is skipped. The first line of a port and protocol wins, as
  // getservbyport's walk of the file has it.
  static ServiceTable Parse(const char* text, size_t length);
  // The official name of the port (host order) for the protocol, compared without case;
  // nullptr when the table has none.
  const char* Find(uint16_t port, const char* protocol) const;
  size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    uint16_t port;
    std::string protocol;
    std::string name;
  };
  std::vector<Entry> entries_;  // by port, each port's lines in file order
};

}  // namespace porvane
