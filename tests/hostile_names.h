// Names as a hostile or careless outsider can make them: a Linux comm, a PTR answer, a
// service name. Each with what the program must show for it on each of those ways in.
#pragma once
#include <string>
#include <vector>

namespace porvane {

struct HostileName {
  const char* what;
  std::string text;  // the bytes as they come
  // The owner text of a host process whose comm holds them, before ":pid" (comm files end
  // with a newline, which is not part of the name; NULs read as spaces, the bytes as UTF-8).
  std::string owner;
  // The cached name of an address whose PTR answer they are (folded to lower case), and the
  // shown name of a port whose service they are.
  std::string hostName;
  std::string service;
  bool askResolver = true;
};

inline const std::vector<HostileName>& HostileNames() {
  const std::string controls =
      "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F"
      "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F\x7F";
  const std::string masked(controls.size(), '?');
  static const std::vector<HostileName> names = {
      {"tab", "a\tb", "a?b", "a?b", "a?b"},
      {"cr lf", "a\r\nb", "a??b", "a??b", "a??b"},
      {"newline at the end", "name\n", "name", "name?", "name?"},
      {"nul inside", std::string("nul\0inside", 10), "nul inside", "nul", "nul"},
      {"del", "a\x7F" "b", "a?b", "a?b", "a?b"},
      {"every control byte", "<" + controls + ">", "<" + masked + ">", "<" + masked + ">", "<" + masked + ">"},
      {"format directives", "%s%n%x", "%s%n%x", "%s%n%x", "%s%n%x"},
      {"forged export line", "sshd:1\tTCP\t0.0.0.0:22\t0.0.0.0:0\tLISTENING\r\n",
       "sshd:1?TCP?0.0.0.0:22?0.0.0.0:0?LISTENING?", "sshd:1?tcp?0.0.0.0:22?0.0.0.0:0?listening??",
       "sshd:1?TCP?0.0.0.0:22?0.0.0.0:0?LISTENING??"},
      // Not UTF-8, so '?' as a comm; a name server's bytes from 0x80 pass as they are.
      {"lone UTF-8 lead byte", "lead\xE4", "lead?", "lead\xE4", "lead\xE4"},
      {"empty", "", "<non-existent>", "", "", false},
  };
  return names;
}

}  // namespace porvane
