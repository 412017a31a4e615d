// Texts that come from outside the program (other processes' names and command lines, the
// host's /proc, name servers, the service database) may hold any byte.
#pragma once
#include <cstddef>
#include <string>

namespace porvane {

// Every byte below 0x20 and 0x7F becomes '?': a TAB, CR or LF in a name would split a cell
// or a saved line. Bytes from 0x80 pass, so a double-byte character of code page 936 (second
// byte 0x40 or above, never 0x7F) stays whole.
void MaskControlBytes(char* text, size_t length);
inline void MaskControlBytes(std::string& text) {
  if (!text.empty()) MaskControlBytes(&text[0], text.size());
}

}  // namespace porvane
