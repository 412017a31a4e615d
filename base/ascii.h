// Case folding of A-Z only: texts are in the system's code page, whose other bytes (the
// halves of Chinese characters among them) must pass unchanged.
#pragma once

namespace porvane {

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline void AsciiLowerInPlace(char* text) {
  for (; *text != '\0'; ++text) *text = AsciiLower(*text);
}

// Negative, 0 or positive as a sorts before, with or after b, A-Z as a-z, bytes unsigned.
// Sorting a long list spends its time here, so the bytes are folded as plain ints.
inline int CompareAsciiNoCase(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    int cx = *x;
    int cy = *y;
    if (cx >= 'A' && cx <= 'Z') cx += 'a' - 'A';
    if (cy >= 'A' && cy <= 'Z') cy += 'a' - 'A';
    if (cx != cy || cx == 0) return cx - cy;
  }
}

}  // namespace porvane
