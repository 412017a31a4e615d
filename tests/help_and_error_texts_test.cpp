#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shell/error_text.h"
#include "shell/help_binding.h"

namespace porvane {
namespace {

// Code page 936: a byte from 0x81 to 0xFE starts a two-byte character, whose second byte
// may be any of 0x40 to 0xFE, a backslash (0x5C) included.
bool GbkLead(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

TEST(ErrorBoxText, JoinsTheSystemsTextAndKeepsWithin259Bytes) {
  const std::string nearlyFull(250, 'x');
  struct Case {
    const char* name;
    std::string text;
    const char* systemText;
    std::string shown;
  };
  const Case cases[] = {
      {"no system text", "无法打开帮助文件", nullptr, "无法打开帮助文件"},
      {"an empty system text", "Whois lookup error", "", "Whois lookup error"},
      {"with the system text", "Whois lookup error", "The system cannot find the file specified.\r\n",
       "Whois lookup error: The system cannot find the file specified.\r\n"},
      {"259 bytes stay", std::string(259, 'a'), nullptr, std::string(259, 'a')},
      {"260 bytes are cut", std::string(260, 'a'), nullptr, std::string(259, 'a')},
      {"the system text is cut", nearlyFull, "0123456789abc", nearlyFull + ": 0123456"},
      // 257 bytes, then a character of two bytes fits; one more byte and it does not.
      {"a character that fits whole", std::string(257, 'a') + "帮", nullptr, std::string(257, 'a') + "帮"},
      {"never half a character", std::string(258, 'a') + "帮", nullptr, std::string(258, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string shown = ErrorBoxText(c.text.c_str(), c.systemText, GbkLead);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(shown.size(), ErrorBoxTextLimit);
  }
}

TEST(ErrorBoxText, CutsAtCharacterBoundariesCountedFromTheStart) {
  // "\x81\x81" is one character; a naive look at the byte before the cut would take the
  // second 0x81 for a lead byte.
  const std::string text = "a\x81\x81\x81\x40" "b";
  EXPECT_EQ(CutText(text, 3, GbkLead), "a\x81\x81");
  EXPECT_EQ(CutText(text, 4, GbkLead), "a\x81\x81");
  EXPECT_EQ(CutText(text, 5, GbkLead), "a\x81\x81\x81\x40");
  EXPECT_EQ(CutText(text, 100, GbkLead), text);
  EXPECT_EQ(CutText("\x81", 5, GbkLead), "\x81") << "a lone lead byte at the end";
}

TEST(HelpFileBeside, TakesTheExecutablesFolder) {
  struct Case {
    const char* name;
    std::string module;
    std::string help;
  };
  const Case cases[] = {
      {"a folder", "C:\\Program Files\\Porvane\\porvane.exe", "C:\\Program Files\\Porvane\\porvane.chm"},
      {"the root", "C:\\porvane.exe", "C:\\porvane.chm"},
      {"a share", "\\\\server\\tools\\porvane.exe", "\\\\server\\tools\\porvane.chm"},
      {"any program name", "Z:\\build\\windows\\porvane_win32_tests.exe", "Z:\\build\\windows\\porvane.chm"},
      {"a Chinese folder", "C:\\工具\\porvane.exe", "C:\\工具\\porvane.chm"},
      // The second byte of a character in the folder's name is a backslash.
      {"a backslash inside a folder's character", "C:\\A\x81\x5C\\porvane.exe", "C:\\A\x81\x5C\\porvane.chm"},
      {"a backslash inside the program's character", "C:\\tools\\p\x81\x5C.exe", "C:\\tools\\porvane.chm"},
      {"no folder", "porvane.exe", ""},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HelpFileBeside(c.module, GbkLead), c.help);
  }
}

// Modules by name, each with the ordinals it exports; every call written down.
class FakeModules : public ModuleServices {
 public:
  std::map<std::string, std::vector<uintptr_t>> exports;
  std::vector<std::string> loads;
  int lookups = 0;

  ModuleRef ModuleHandle(const char*) override { return nullptr; }
  ModuleRef LoadModule(const char* name) override {
    loads.push_back(name);
    auto found = exports.find(name);
    return found == exports.end() ? nullptr : &found->second;
  }
  EntryPoint ProcAddress(ModuleRef module, const char* name) override {
    ++lookups;
    auto* ordinals = static_cast<std::vector<uintptr_t>*>(module);
    uintptr_t ordinal = reinterpret_cast<uintptr_t>(name);
    for (uintptr_t& exported : *ordinals)
      if (exported == ordinal) return &exported;
    return nullptr;
  }
  std::string SystemDirectory() override { return systemFolder; }
  std::string systemFolder = "C:\\windows\\system32";
  EntryPoint EntryOf(const std::string& module, uintptr_t ordinal) {
    for (uintptr_t& exported : exports[module])
      if (exported == ordinal) return &exported;
    return nullptr;
  }
};

const char Registered[] = "C:\\windows\\syswow64\\hhctrl.ocx";
const char InSystemFolder[] = "C:\\windows\\system32\\hhctrl.ocx";

TEST(HelpViewerBinding, RegisteredControlFirstThenTheSystemDirectorysControl) {
  struct Case {
    const char* name;
    std::string registered;                                   // "" when not registered
    std::map<std::string, std::vector<uintptr_t>> exports;    // what loads
    std::vector<std::string> loads;
    const char* boundFrom;                                     // nullptr: binding fails
    std::string systemFolder = "C:\\windows\\system32";
  };
  const Case cases[] = {
      {"the registered control", Registered, {{Registered, {13, 14}}, {InSystemFolder, {14}}}, {Registered},
       Registered},
      {"not registered", "", {{InSystemFolder, {14}}}, {InSystemFolder}, InSystemFolder},
      {"the registered control does not load", Registered, {{InSystemFolder, {14}}}, {Registered, InSystemFolder},
       InSystemFolder},
      {"no control at all", Registered, {}, {Registered, InSystemFolder}, nullptr},
      // A registered module that loads but lacks the entry is not passed over.
      {"a control without the entry", Registered, {{Registered, {13}}, {InSystemFolder, {14}}}, {Registered}, nullptr},
      // The plain name would let the search path pick a control beside the program.
      {"no system directory", "", {{"hhctrl.ocx", {14}}}, {}, nullptr, ""},
      {"the system directory with its separator", "", {{InSystemFolder, {14}}}, {InSystemFolder}, InSystemFolder,
       "C:\\windows\\system32\\"},
      // A registration without a full path is no registration: it would go by the search path.
      {"registered by bare name", "hhctrl.ocx", {{"hhctrl.ocx", {14}}, {InSystemFolder, {14}}}, {InSystemFolder},
       InSystemFolder},
      {"registered by relative path", "help\\hhctrl.ocx", {{InSystemFolder, {14}}}, {InSystemFolder},
       InSystemFolder},
      {"registered on a network share", "\\\\server\\share\\hhctrl.ocx",
       {{"\\\\server\\share\\hhctrl.ocx", {14}}}, {"\\\\server\\share\\hhctrl.ocx"},
       "\\\\server\\share\\hhctrl.ocx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModules modules;
    modules.exports = c.exports;
    modules.systemFolder = c.systemFolder;
    int registryReads = 0;
    auto registered = [&] {
      ++registryReads;
      return c.registered;
    };
    HelpViewerBinding binding;
    EntryPoint entry = binding.Entry(modules, registered);
    EXPECT_EQ(modules.loads, c.loads);
    EXPECT_EQ(entry, c.boundFrom ? modules.EntryOf(c.boundFrom, HtmlHelpOrdinal) : nullptr);
    if (c.boundFrom) {
      EXPECT_NE(entry, nullptr);
    }

    // Kept as it came out, bound or not: nothing is loaded, looked up or read again.
    const int lookups = modules.lookups;
    EXPECT_EQ(binding.Entry(modules, registered), entry);
    EXPECT_EQ(binding.Entry(modules, registered), entry);
    EXPECT_EQ(modules.loads, c.loads);
    EXPECT_EQ(modules.lookups, lookups);
    EXPECT_EQ(registryReads, 1);
  }
}

}  // namespace
}  // namespace porvane
