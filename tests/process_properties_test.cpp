// What the process properties dialog reads out of a version block, and where it opens.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "process/version_info.h"
#include "shell/properties_placement.h"

namespace porvane {
namespace {

// One entry of a version block as a 32-bit image stores it.
struct Node {
  std::u16string key;
  uint16_t type = 0;  // 1: the value is text
  // Kept apart from value.size() so that a test can write a length that disagrees with the bytes
  // that follow.
  uint16_t valueLength = 0;  // as written: units for text, bytes otherwise
  std::vector<uint8_t> value;
  std::vector<Node> children;
};

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, uint16_t(v));
  Put16(out, uint16_t(v >> 16));
}
void Pad4(std::vector<uint8_t>& out) {
  while (out.size() % 4) out.push_back(0);
}

// Writes the head (length, value length, type), the key with its terminator, then the value and
// the children, each started on a multiple of four. A child is encoded into a buffer of its own,
// so its padding counts from its own start; that agrees with the block only because the parent
// pads before appending it.
std::vector<uint8_t> Encode(const Node& node) {
  std::vector<uint8_t> out;
  // Placeholder for the total length, which is known only once the children are in; bytes 0 and 1
  // are filled at the end. The length covers the children but no padding after the entry. It has
  // 16 bits, so a block has to stay below 65536 bytes.
  Put16(out, 0);
  Put16(out, node.valueLength);
  Put16(out, node.type);
  for (char16_t unit : node.key) Put16(out, uint16_t(unit));
  Put16(out, 0);
  Pad4(out);
  out.insert(out.end(), node.value.begin(), node.value.end());
  for (const Node& child : node.children) {
    Pad4(out);
    std::vector<uint8_t> bytes = Encode(child);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  out[0] = uint8_t(out.size());
  out[1] = uint8_t(out.size() >> 8);
  return out;
}

// The terminator is both counted and stored: "own" gives a value length of 4 and 8 bytes of value.
Node Text(const std::u16string& key, const std::u16string& value) {
  Node node;
  node.key = key;
  node.type = 1;
  node.valueLength = uint16_t(value.size() + 1);
  for (char16_t unit : value) Put16(node.value, uint16_t(unit));
  Put16(node.value, 0);
  return node;
}

// A group has no value of its own, so its value length stays 0 and its children follow the padded
// key.
Node Group(const std::u16string& key, std::vector<Node> children) {
  Node node;
  node.key = key;
  node.type = 1;
  node.children = std::move(children);
  return node;
}

// Thirteen 32-bit words, 52 bytes: the signature, a constant word, ms, ls and nine zeros. So ms
// lies 8 bytes into the value and ls 12.
std::vector<uint8_t> FixedInfo(uint32_t ms, uint32_t ls, uint32_t signature = 0xFEEF04BDu) {
  std::vector<uint8_t> info;
  Put32(info, signature);
  Put32(info, 0x00010000);
  Put32(info, ms);
  Put32(info, ls);
  for (int i = 0; i < 9; ++i) Put32(info, 0);
  return info;
}

// A block as the resource compiler writes it: fixed information, then the string tables
// given by their keys (language and code page in hexadecimal), then the translations.
Node Root(std::vector<Node> tables, std::vector<uint8_t> fixed = FixedInfo(0x00010002, 0x00030004)) {
  Node root;
  root.key = u"VS_VERSION_INFO";
  root.valueLength = uint16_t(fixed.size());
  root.value = std::move(fixed);
  // With no tables the entry is left out altogether rather than written empty; the NoStringTable
  // case relies on that.
  if (!tables.empty()) root.children.push_back(Group(u"StringFileInfo", std::move(tables)));
  Node translation;
  translation.key = u"Translation";
  translation.valueLength = 4;
  // Language 0x0804 and code page 0x04B0, low byte first. It stays the same whichever tables are
  // passed, so the lookup cases differ in their tables alone.
  translation.value = {0x04, 0x08, 0xB0, 0x04};
  root.children.push_back(Group(u"VarFileInfo", {translation}));
  return root;
}

// CompanyName goes first, so finding FileDescription takes a step over a sibling, and damage to
// CompanyName lies in the way of it.
Node Table(const std::u16string& key, const std::u16string& description) {
  return Group(key, {Text(u"CompanyName", u"Ondramis"), Text(u"FileDescription", description)});
}

std::string Found(const std::vector<uint8_t>& block, uint16_t language, const char* name) {
  std::u16string value;
  if (!VersionString(block, language, name, value)) return "<none>";
  std::string shown;
  for (char16_t unit : value) shown += unit < 0x80 ? char(unit) : '?';
  return shown;
}

constexpr uint16_t Chinese = 0x0804;

struct LookupCase {
  const char* name;
  std::vector<Node> tables;
  const char* value;  // of FileDescription for a Chinese user
};

class Lookups : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookups, FileDescriptionForAChineseUser) {
  const LookupCase& c = GetParam();
  EXPECT_EQ(Found(Encode(Root(c.tables)), Chinese, "FileDescription"), c.value);
}

// The cases pin the search order: the user's language, then English (0409), then neutral (0000),
// and within the user's language 04B0 before 04E4 even when it stands second in the block. The
// test names come from the cases, so they have to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    LanguagesAndCodePages, Lookups,
    ::testing::Values(
        LookupCase{"UserLanguageUnicode", {Table(u"080404B0", u"own")}, "own"},
        LookupCase{"UserLanguageWesternOnly", {Table(u"080404E4", u"western")}, "western"},
        LookupCase{"EnglishOnly", {Table(u"040904B0", u"english")}, "english"},
        LookupCase{"EnglishWesternOnly", {Table(u"040904E4", u"english")}, "english"},
        LookupCase{"NeutralOnly", {Table(u"000004E4", u"neutral")}, "neutral"},
        LookupCase{"UserLanguageBeforeEnglish", {Table(u"040904B0", u"english"), Table(u"080404B0", u"own")}, "own"},
        LookupCase{"UnicodeBeforeWestern", {Table(u"080404E4", u"western"), Table(u"080404B0", u"unicode")},
                   "unicode"},
        LookupCase{"EnglishBeforeNeutral", {Table(u"000004B0", u"neutral"), Table(u"040904E4", u"english")},
                   "english"},
        // The name missing from the user's table is looked for in the next language.
        LookupCase{"NameMissingInUserLanguage",
                   {Group(u"080404B0", {Text(u"CompanyName", u"Ondramis")}), Table(u"040904B0", u"english")},
                   "english"},
        LookupCase{"KeysInAnyCase",
                   {Group(u"080404b0", {Text(u"filedescription", u"lower")})}, "lower"},
        // The program's own block uses code page 936, which is not among those tried.
        LookupCase{"CodePage936Only", {Table(u"080403A8", u"gbk")}, "<none>"},
        LookupCase{"OtherLanguageOnly", {Table(u"040704B0", u"german")}, "<none>"},
        LookupCase{"NoStringTable", {}, "<none>"},
        LookupCase{"EmptyValue", {Table(u"080404B0", u"")}, ""}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

TEST(VersionString, TheValueEndsAtItsTerminatorOrAtItsEntry) {
  // Some compilers count a text value in bytes: the value then seems twice as long.
  Node bytes = Text(u"FileDescription", u"counted in bytes");
  // 17 units with the terminator make 34 bytes, so the entry claims 34 units, or 68 bytes, where
  // it holds only 34. The reader has to stop at the terminator.
  bytes.valueLength = uint16_t(bytes.value.size());
  Node unterminated = Text(u"CompanyName", u"");
  unterminated.value.clear();
  for (char16_t unit : std::u16string(u"no end")) Put16(unterminated.value, uint16_t(unit));
  // Six units without a terminator fill the entry to byte 44, a multiple of four, so no zero
  // padding follows and the next entry's length comes directly after. A reader that ran past the
  // entry's end would pick that up as text.
  unterminated.valueLength = 6;
  std::vector<uint8_t> block = Encode(Root({Group(u"080404B0", {bytes, unterminated})}));
  EXPECT_EQ(Found(block, Chinese, "FileDescription"), "counted in bytes");
  EXPECT_EQ(Found(block, Chinese, "CompanyName"), "no end");
}

TEST(VersionString, ValuesOfAChineseBlockKeepTheirUnits) {
  std::vector<uint8_t> block = Encode(Root({Table(u"080404B0", u"端口工具")}));
  std::u16string value;
  // Asks for one language, without the fallback of VersionString: the same block has nothing for
  // 0x0409. The text is compared as units because Found would turn it into question marks.
  ASSERT_TRUE(VersionStringForLanguage(block, Chinese, "FileDescription", value));
  EXPECT_EQ(value, u"端口工具");
  EXPECT_FALSE(VersionStringForLanguage(block, 0x0409, "FileDescription", value));
}

// Damage of every kind gives no value, and never a read outside the block or a loop.
struct Damage {
  const char* name;
  // Changes the block in place, after it has been shown to read correctly.
  std::function<void(std::vector<uint8_t>&)> apply;
  // What VersionFixedInfo has to return for the damaged block. The fixed information is the root's
  // own value, so damage confined to the string entries leaves it readable.
  bool fixedInfoSurvives;
};

// Byte offsets in the block of Root({Table(u"080404B0", u"text")}).
size_t Find16(const std::vector<uint8_t>& block, const std::u16string& key) {
  std::vector<uint8_t> pattern;
  for (char16_t unit : key) Put16(pattern, uint16_t(unit));
  // The bound is written as a sum so that a block shorter than the pattern ends the loop at once;
  // a subtraction would wrap. The first match counts.
  for (size_t at = 0; at + pattern.size() <= block.size(); ++at)
    if (std::memcmp(&block[at], pattern.data(), pattern.size()) == 0) return at - 6;  // the entry's head
  ADD_FAILURE() << "no such key";
  return 0;
}
void Set16(std::vector<uint8_t>& block, size_t at, uint16_t value) {
  block[at] = uint8_t(value);
  block[at + 1] = uint8_t(value >> 8);
}

class Damaged : public ::testing::TestWithParam<Damage> {};

TEST_P(Damaged, GivesNoStrings) {
  std::vector<uint8_t> block = Encode(Root({Table(u"080404B0", u"text")}));
  ASSERT_EQ(Found(block, Chinese, "FileDescription"), "text");
  GetParam().apply(block);
  // Shrinking a vector keeps its old storage, and a read past the new end could go unseen there;
  // the copy is made from the shortened block alone.
  std::vector<uint8_t> exact(block);  // no slack after the block
  EXPECT_EQ(Found(exact, Chinese, "FileDescription"), "<none>");
  FileVersion version;
  EXPECT_EQ(VersionFixedInfo(exact, version), GetParam().fixedInfoSurvives);
}

// The intact block has 324 bytes. Cut by 40 it holds 284 while the root still claims 324, so the
// root itself is refused and the fixed information goes with it. A zero length would keep a reader
// that steps by length on one spot, and 0x4000 reaches far beyond the 126-byte table.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Damaged,
    ::testing::Values(
        Damage{"Empty", [](std::vector<uint8_t>& b) { b.clear(); }, false},
        Damage{"ShorterThanAHead", [](std::vector<uint8_t>& b) { b.resize(3); }, false},
        Damage{"CutInsideTheStrings", [](std::vector<uint8_t>& b) { b.resize(b.size() - 40); }, false},
        Damage{"RootLongerThanTheBlock", [](std::vector<uint8_t>& b) { Set16(b, 0, uint16_t(b.size() + 100)); },
               false},
        Damage{"TableOfLengthZero", [](std::vector<uint8_t>& b) { Set16(b, Find16(b, u"080404B0"), 0); }, true},
        Damage{"StringOfLengthZero", [](std::vector<uint8_t>& b) { Set16(b, Find16(b, u"CompanyName"), 0); },
               true},
        Damage{"StringRunningPastItsTable",
               [](std::vector<uint8_t>& b) { Set16(b, Find16(b, u"FileDescription"), 0x4000); }, true},
        Damage{"KeyWithoutTerminator",
               [](std::vector<uint8_t>& b) {
                 size_t at = Find16(b, u"StringFileInfo");
                 size_t length = LoadLe16(b.data(), at);
                 // Fills the entry from the start of its key to its end, 78 units here, so that no
                 // zero unit is left inside to end the key. The entry's length and the root stay
                 // as they were.
                 for (size_t i = at + 6; i + 1 < at + length; i += 2) Set16(b, i, 'x');
               },
               true},
        Damage{"FixedInfoWithoutSignature",
               [](std::vector<uint8_t>& b) {
                 // The first byte of the signature, BD: the root's 6-byte head, 32 bytes of key
                 // with terminator and 2 bytes of padding come before it.
                 b[40] = 0;
                 // A length of 2 is less than the 6-byte head, which takes the strings away as
                 // well; the test expects none in every case.
                 Set16(b, Find16(b, u"StringFileInfo"), 2);
               },
               false}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST(VersionFixedInfo, ReadsTheRootValue) {
  FileVersion version{};
  // The root has no string tables here: the fixed information is read without them.
  ASSERT_TRUE(VersionFixedInfo(Encode(Root({}, FixedInfo(0x00090008, 0x00070006))), version));
  EXPECT_EQ(version.fileVersionMS, 0x00090008u);
  EXPECT_EQ(version.fileVersionLS, 0x00070006u);
  // The fixed information is the value right after the root's key, 40 bytes in.
  std::vector<uint8_t> block = Encode(Root({}));
  EXPECT_EQ(LoadLe32(block.data(), 40), 0xFEEF04BDu);

  std::vector<uint8_t> shortInfo = FixedInfo(1, 2);
  // Cut to 48 of the 52 bytes, with a value length to match: the signature is there, but the
  // information is incomplete and is refused. An absent value is refused too.
  shortInfo.resize(48);
  EXPECT_FALSE(VersionFixedInfo(Encode(Root({}, shortInfo)), version));
  EXPECT_FALSE(VersionFixedInfo(Encode(Root({}, {})), version));
}

TEST(FileVersionText, FourPartsPaddedAsShown) {
  struct Case {
    uint32_t ms, ls;
    const char* text;
  };
  // Each number is split into its high and low 16 bits, and the four parts are padded to at least
  // 1, 2, 4 and 4 digits. 0x000A0064 gives 10 and 100, 0x03E82710 gives 1000 and 10000. The
  // longest text has 23 characters, which the buffer of 64 holds.
  const Case cases[] = {
      {0x00010002, 0x00030004, "1.02.0003.0004"},
      {0, 0, "0.00.0000.0000"},
      {0x000A0064, 0x03E82710, "10.100.1000.10000"},
      {0xFFFFFFFF, 0xFFFFFFFF, "65535.65535.65535.65535"},
  };
  for (const Case& c : cases) {
    char text[64];
    FileVersionText({c.ms, c.ls}, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(PropertiesDialogOrigin, MovesOnlyFarFromTheTopLeftCorner) {
  struct Case {
    int32_t x, y;
    bool moves;
    int32_t left, top;
  };
  // The dialog moves when x is above 200 and y above 245, both at once; it then goes to x - 300,
  // but not below 0, and to y - 245. So 500,300 gives 200,55 and 201,246 gives 0,1, while 200,400
  // and 500,245 each fall short by one.
  const Case cases[] = {
      {250, 400, true, 0, 155},   {500, 300, true, 200, 55}, {150, 400, false, 0, 0}, {500, 200, false, 0, 0},
      {200, 400, false, 0, 0},    {201, 246, true, 0, 1},    {300, 246, true, 0, 1},  {301, 246, true, 1, 1},
      {500, 245, false, 0, 0},    {-50, -50, false, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t left = -1, top = -1;
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(PropertiesDialogOrigin(c.x, c.y, &left, &top), c.moves);
    // Without a move the two outputs are not looked at.
    if (c.moves) {
      EXPECT_EQ(left, c.left);
      EXPECT_EQ(top, c.top);
    }
  }
}

}  // namespace
}  // namespace porvane
