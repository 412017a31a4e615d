/*
 * Encodes characters for HostTextToAnsi in code page 936: a code point becomes one or two UTF-16
 * units, which Windows converts to bytes.
 */
#include "host/host_process.h"

#include <windows.h>

namespace porvane {
namespace {

constexpr UINT HostTextCodePage = 936;

class CodePageEncoder : public HostTextEncoder {
 public:
  bool Encode(uint32_t codePoint, std::string& out) override {
    wchar_t units[2];
    int count = 1;
    if (codePoint >= 0x10000) {
      // 0x1F600 less 0x10000 is 0xF600, which splits into the pair D83D DE00.
      units[0] = static_cast<wchar_t>(0xD800 + ((codePoint - 0x10000) >> 10));
      units[1] = static_cast<wchar_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
      count = 2;
    } else {
      units[0] = static_cast<wchar_t>(codePoint);
    }
    char bytes[8];
    BOOL usedDefault = FALSE;
    int written = WideCharToMultiByte(HostTextCodePage, WC_NO_BEST_FIT_CHARS, units, count, bytes,
                                      sizeof bytes, nullptr, &usedDefault);
    // A substituted default character counts as failure, so out stays untouched and the caller
    // picks the replacement.
    if (written <= 0 || usedDefault) return false;
    out.append(bytes, static_cast<size_t>(written));
    return true;
  }
};

}  // namespace

HostTextEncoder& SystemHostTextEncoder() {
  static CodePageEncoder encoder;
  return encoder;
}

}  // namespace porvane
