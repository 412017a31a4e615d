// Texts of the program's message boxes and the help file's place, without the window system.
#pragma once
#include <string>

namespace porvane {

// Whether a byte starts a two-byte character in the ANSI code page the texts are in.
using LeadBytePredicate = bool (*)(unsigned char byte);

// The longest text a message box of the program shows, in bytes.
constexpr size_t ErrorBoxTextLimit = 259;

// Keeps at most `limit` bytes of text, never half of a two-byte character.
std::string CutText(const std::string& text, size_t limit, LeadBytePredicate isLeadByte);

// "text: systemText", or the text alone when the system has none; cut to the limit above.
std::string ErrorBoxText(const char* text, const char* systemText, LeadBytePredicate isLeadByte);

constexpr char HelpFileName[] = "porvane.chm";

// The help file beside the executable at modulePath: everything from the last backslash on
// becomes "\porvane.chm". A backslash that is the second byte of a character is no folder
// separator. Empty when the path holds no folder.
std::string HelpFileBeside(const std::string& modulePath, LeadBytePredicate isLeadByte);

}  // namespace porvane
