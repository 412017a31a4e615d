/*
 * Joins and cuts message texts and finds the help file's path, all in a code page where a
 * character may take two bytes. Both loops walk from the start with CharacterLength, because a
 * second byte cannot be told from a whole character when seen alone.
 */
#include "shell/error_text.h"

namespace porvane {
namespace {

// Bytes taken by the character that starts at `at`; a lead byte at the very end stands alone.
size_t CharacterLength(const std::string& text, size_t at, LeadBytePredicate isLeadByte) {
  if (at + 1 < text.size() && isLeadByte(static_cast<unsigned char>(text[at]))) return 2;
  return 1;
}

}  // namespace

std::string CutText(const std::string& text, size_t limit, LeadBytePredicate isLeadByte) {
  size_t kept = 0;
  while (kept < text.size()) {
    size_t length = CharacterLength(text, kept, isLeadByte);
    // With a limit of 259 and 258 bytes kept, a two-byte character would make 260, so the text
    // ends at 258.
    if (kept + length > limit) break;
    kept += length;
  }
  return text.substr(0, kept);
}

std::string ErrorBoxText(const char* text, const char* systemText, LeadBytePredicate isLeadByte) {
  std::string composed = text ? text : "";
  if (systemText && *systemText) {
    composed += ": ";
    composed += systemText;
  }
  return CutText(composed, ErrorBoxTextLimit, isLeadByte);
}

std::string HelpFileBeside(const std::string& modulePath, LeadBytePredicate isLeadByte) {
  size_t lastSeparator = std::string::npos;
  for (size_t at = 0; at < modulePath.size(); at += CharacterLength(modulePath, at, isLeadByte))
    if (modulePath[at] == '\\') lastSeparator = at;
  if (lastSeparator == std::string::npos) return std::string();
  // For "C:\Apps\porvane.exe" the last separator is at 7, which keeps "C:\Apps".
  return modulePath.substr(0, lastSeparator) + "\\" + HelpFileName;
}

}  // namespace porvane
