/*
 * Checks the registry's text form in four ways: a round trip through both formats, exact expected
 * lines, hand-written text that must parse, and broken text that must leave the store untouched.
 * AllKinds supplies the samples, Fill puts them in a store, and ExpectSame compares that store
 * with one loaded from the saved text. The last test writes the same samples through the win
 * calls, saves them to disk and reads them back in a new simulated machine.
 */
#include <gtest/gtest.h>

#include "platform/RegText.h"
#include "platform/WinReg.h"
#include "support/RegMachine.h"
#include "support/TestSupport.h"

using namespace platform;
using testsupport::ScopedRegistryMachine;

namespace {

// Writes each unit low byte first, so u"A" becomes 41 00 and then 00 00 for the terminator.
// Passing false leaves the terminator out, for values stored without one.
TBytes Utf16(const String& s, bool terminator = true) {
  TBytes b;
  for (char16_t c : s) {
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
  }
  if (terminator) b.insert(b.end(), {0, 0});
  return b;
}

std::string Ascii(const String& s) { return UTF8Encode(s); }

// Every value type, and the texts that the quoted form cannot hold.
std::vector<RegValue> AllKinds() {
  // Forty bytes are too many for one line of hex text, so this sample also takes line continuation
  // through the round trip. The pattern wraps at 256: element 37 is 259, stored as 3.
  TBytes bin40(40);
  for (int i = 0; i < 40; ++i) bin40[i] = uint8_t(i * 7);
  // Strings with embedded nulls carry explicit lengths, because a bare literal would end at the
  // first null. For "Multi", the four units a, 0, b, 0 plus the terminator added by Utf16 make the
  // double null that closes a list. "Odd" has three bytes, so it is not a whole number of UTF-16
  // units.
  return {
      {u"", win::REG_SZ, Utf16(u"default")},
      {u"Plain", win::REG_SZ, Utf16(u"C:\\Program Files\\\"x\"")},
      {u"Empty", win::REG_SZ, Utf16(u"")},
      {u"NoTerminator", win::REG_SZ, Utf16(u"abc", false)},
      {u"NoBytes", win::REG_SZ, {}},
      {u"TwoTexts", win::REG_SZ, Utf16(String(u"one\0two", 7))},
      {u"Odd", win::REG_SZ, {0x41, 0x00, 0x42}},
      {u"Lines", win::REG_SZ, Utf16(u"a\r\nb")},
      {u"Cyrillic", win::REG_SZ, Utf16(u"Привет")},
      {u"Expand", win::REG_EXPAND_SZ, Utf16(u"%SystemRoot%\\system32")},
      {u"Multi", win::REG_MULTI_SZ, Utf16(String(u"a\0b\0", 4))},
      {u"Bin", win::REG_BINARY, bin40},
      {u"Dword", win::REG_DWORD, {0x0a, 0, 0, 0x80}},
      {u"ShortDword", win::REG_DWORD, {1, 2, 3}},
      {u"BigEndian", win::REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}},
      {u"Link", win::REG_LINK, Utf16(u"\\Registry\\Machine\\X", false)},
      {u"Resources", win::REG_RESOURCE_LIST, {1, 0, 0, 0, 5}},
      {u"Qword", win::REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"None", win::REG_NONE, {}},
      {u"Unknown", 0x12345678, {0xff}},
      {u"Name \"with\" \\ marks", win::REG_DWORD, {1, 0, 0, 0}},
  };
}

// Key and value names outside the ANSI page only fit the version 5 text.
void Fill(RegistryStore& s, bool unicodeNames) {
  auto key = RegistryStore::SplitPath(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\\Kinds");
  // A fatal assertion returns from Fill only; the calling test carries on with a partly filled
  // store.
  for (auto& v : AllKinds()) ASSERT_EQ(s.SetValue(key, v), 0u);
  // A key without values has nothing but its header line in the text, so it could be lost without
  // any value check noticing. The whole-text comparison in ExpectSame covers it.
  s.Make(RegistryStore::SplitPath(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\\Empty Key"));
  if (unicodeNames)
    s.SetValue(RegistryStore::SplitPath(u"HKEY_USERS\\S-1\\Software\\Ключ"),
               {u"Значение", win::REG_SZ, Utf16(u"текст")});
}

// Compares the whole stores as text first, which also shows extra or missing keys, then checks
// each value in b against AllKinds itself. The second pass matters because a loss that occurred
// while saving would look the same in both texts.
void ExpectSame(RegistryStore& a, RegistryStore& b) {
  TBytes ta = SaveRegText(a, RegTextFormat::Regedit5), tb = SaveRegText(b, RegTextFormat::Regedit5);
  // The bytes are 16-bit units, hence the division by two; as UTF-8 a mismatch prints readably.
  EXPECT_EQ(UTF8Encode(String(reinterpret_cast<const char16_t*>(ta.data()), ta.size() / 2)),
            UTF8Encode(String(reinterpret_cast<const char16_t*>(tb.data()), tb.size() / 2)));
  auto key = RegistryStore::SplitPath(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\\Kinds");
  for (auto& v : AllKinds()) {
    RegValue got;
    ASSERT_TRUE(b.GetValue(key, v.name, got)) << Ascii(v.name);
    EXPECT_EQ(got.type, v.type) << Ascii(v.name);
    EXPECT_EQ(got.data, v.data) << Ascii(v.name);
  }
}

}  // namespace

TEST(RegText, EveryTypeSurvivesBothFormatsByteExact) {
  for (auto format : {RegTextFormat::Regedit5, RegTextFormat::Regedit4}) {
    RegistryStore a;
    Fill(a, format == RegTextFormat::Regedit5);
    TBytes text = SaveRegText(a, format);
    RegistryStore b;
    String error;
    ASSERT_TRUE(LoadRegText(b, text.data(), text.size(), error)) << Ascii(error);
    // The comparison uses version 5 text even in the version 4 pass, so the older format is judged
    // by the values it restores.
    ExpectSame(a, b);
    // Saving what was loaded gives the same file again.
    EXPECT_EQ(SaveRegText(b, format), text);
  }
}

TEST(RegText, WritesValuesAsTheRegistryEditorDoes) {
  // Each case pairs a value with its exact text. The string "%a%" takes two bytes a character in
  // version 5 (25,00,61,00,...) but one in version 4 (25,61,25,00). A string without a terminator
  // becomes hex(1), since the quoted form could not show that it is missing. The letter ж is not
  // in code page 1252, so version 4 keeps its UTF-16 bytes 36,04 and puts a marker comment line in
  // front.
  struct Case {
    RegValue v;
    RegTextFormat format;
    const char* line;
  } cases[] = {
      {{u"Path", 1, Utf16(u"C:\\a \"b\"")}, RegTextFormat::Regedit5, R"("Path"="C:\\a \"b\"")"},
      {{u"", 1, Utf16(u"x")}, RegTextFormat::Regedit4, R"(@="x")"},
      {{u"n", 4, {0x0a, 0, 0, 0}}, RegTextFormat::Regedit5, R"("n"=dword:0000000a)"},
      {{u"e", 2, Utf16(u"%a%")}, RegTextFormat::Regedit5, R"("e"=hex(2):25,00,61,00,25,00,00,00)"},
      {{u"e", 2, Utf16(u"%a%")}, RegTextFormat::Regedit4, R"("e"=hex(2):25,61,25,00)"},
      {{u"m", 7, Utf16(String(u"a\0b\0", 4))},
       RegTextFormat::Regedit4,
       R"("m"=hex(7):61,00,62,00,00)"},
      {{u"q", 11, {1, 2, 3, 4, 5, 6, 7, 8}},
       RegTextFormat::Regedit5,
       R"("q"=hex(b):01,02,03,04,05,06,07,08)"},
      {{u"z", 0, {}}, RegTextFormat::Regedit5, R"("z"=hex(0):)"},
      {{u"s", 1, Utf16(u"ab", false)}, RegTextFormat::Regedit5, R"("s"=hex(1):61,00,62,00)"},
      {{u"r", 1, Utf16(u"ж")}, RegTextFormat::Regedit4, ";QvtRaw\r\n\"r\"=hex(1):36,04,00,00"},
  };
  for (auto& c : cases)
    EXPECT_EQ(Ascii(FormatRegValue(c.v, c.format, 1252)), c.line) << Ascii(c.v.name);

  // Hex data breaks at the editor's width: a continuation "\", CRLF and two blanks.
  TBytes bin(60, 0xab);
  std::string text = Ascii(FormatRegValue({u"Bin", 3, bin}, RegTextFormat::Regedit5, 1252));
  std::string first = text.substr(0, text.find("\r\n"));
  // The prefix takes 10 characters, 23 bytes at three characters each take 69, and the backslash
  // makes 80.
  EXPECT_EQ(first.size(), 80u);  // "Bin"=hex: and 23 bytes, then the backslash
  EXPECT_EQ(first.back(), '\\');
  std::string second = text.substr(text.find("\r\n") + 2);
  second = second.substr(0, second.find("\r\n"));
  EXPECT_EQ(second.substr(0, 4), "  ab");
  // Two blanks, 25 times three characters and the backslash make 78. Of the 60 bytes, 12 are still
  // left for a third line.
  EXPECT_EQ(second.size(), 78u);  // 25 bytes a line afterwards
}

TEST(RegText, ReadsEditorFilesWithContinuationsCommentsAndDeletions) {
  RegistryStore s;
  // Must come before the load: the bytes of "Name" below mean Cyrillic letters only in this code
  // page.
  s.SetAnsiCodePage(1251);
  // Gives HKEY_CURRENT_USER a target, which is why the lookups below go through HKEY_USERS and
  // this SID.
  s.SetUserSid(u"S-1-5-21-7");
  std::string text =
      "REGEDIT4\r\n\r\n"
      "; a comment\r\n"
      "[HKEY_CURRENT_USER\\Software\\App]\r\n"
      "\"Name\"=\"\xcf\xf0\xe8\xe2\xe5\xf2\"\r\n"  // cp1251
      "\"Bin\"=hex:01,02,\\\r\n"
      "  03,04\r\n"
      "\"Gone\"=\"x\"\r\n"
      "\"Gone\"=-\r\n"
      "\"Num\" = dword:ffffffff\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old\\Sub]\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n"
      "[HKEY_CLASSES_ROOT\\.abc]\r\n"
      "@=\"abcfile\"\r\n";
  String error;
  ASSERT_TRUE(LoadRegText(s, reinterpret_cast<const uint8_t*>(text.data()), text.size(), error))
      << Ascii(error);
  auto app = RegistryStore::SplitPath(u"HKEY_USERS\\S-1-5-21-7\\Software\\App");
  RegValue v;
  ASSERT_TRUE(s.GetValue(app, u"Name", v));
  EXPECT_EQ(v.data, Utf16(u"Привет"));
  ASSERT_TRUE(s.GetValue(app, u"Bin", v));
  EXPECT_EQ(v.data, (TBytes{1, 2, 3, 4}));
  // Lines apply in order, so the value set first is removed by the "-" that follows.
  EXPECT_FALSE(s.GetValue(app, u"Gone", v));
  ASSERT_TRUE(s.GetValue(app, u"Num", v));
  EXPECT_EQ(v.data, (TBytes{0xff, 0xff, 0xff, 0xff}));
  // Deleting a key takes its subkeys along: Sub was created just before, and Old must be gone as a
  // whole.
  EXPECT_FALSE(s.Find(RegistryStore::SplitPath(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Old")));
  // HKEY_CLASSES_ROOT is stored under the machine's SOFTWARE\Classes, and "@" names the value with
  // the empty name.
  ASSERT_TRUE(
      s.GetValue(RegistryStore::SplitPath(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.abc"), u"", v));
}

TEST(RegText, BadTextsChangeNothing) {
  // Each text breaks one rule, among them a missing header, a value before any key, nine digits in
  // a dword and a continuation with no data after it. Several open a valid key A first, so a
  // loader that applied lines as it read them would leave A behind.
  const char* texts[] = {
      "",
      "not a registry file\r\n",
      "REGEDIT4\r\n\"Outside\"=\"x\"\r\n",
      "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"b\"=hex:zz\r\n",
      "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"b\"=dword:123456789\r\n",
      "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"b\"=\"unterminated\r\n",
      "REGEDIT4\r\n[HKEY_NOWHERE\\A]\r\n",
      "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"b\"=hex:01,\\\r\n",
      "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n;QvtAccess=KEY_BOGUS\r\n",
  };
  for (const char* t : texts) {
    RegistryStore s;
    TBytes before = SaveRegText(s, RegTextFormat::Regedit5);
    // The valid key at the end would appear in the store if the loader skipped a bad line and went
    // on. It also turns the empty text into one that has a key but no header.
    std::string full = std::string(t) + "[HKEY_LOCAL_MACHINE\\Z]\r\n";
    String error;
    EXPECT_FALSE(LoadRegText(s, reinterpret_cast<const uint8_t*>(full.data()), full.size(), error))
        << t;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(SaveRegText(s, RegTextFormat::Regedit5), before) << t;
  }
}

TEST(RegText, RegistryWrittenThroughWinSurvivesSaveAndReload) {
  testsupport::TempDir dir;
  TBytes v4, v5;
  {
    ScopedRegistryMachine m(true);
    win::HKEY h = nullptr;
    ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App", 0, nullptr, 0,
                                   win::KEY_ALL_ACCESS, nullptr, &h, nullptr),
              0);
    for (auto& v : AllKinds())
      ASSERT_EQ(win::RegSetValueExW(h, v.name.c_str(), 0, v.type, v.data.data(),
                                    win::DWORD(v.data.size())),
                0);
    win::RegCloseKey(h);
    ASSERT_TRUE(SaveRegFile(m.store(), dir / "v4.reg", RegTextFormat::Regedit4));
    ASSERT_TRUE(SaveRegFile(m.store(), dir / "v5.reg", RegTextFormat::Regedit5));
    // Taken while the first machine still exists; the inner scope ends it before the reloading
    // machines are made.
    v5 = SaveRegText(m.store(), RegTextFormat::Regedit5);
  }
  for (auto* file : {"v4.reg", "v5.reg"}) {
    ScopedRegistryMachine m(true);
    String error;
    ASSERT_TRUE(LoadRegFile(m.store(), dir / file, error)) << Ascii(error);
    // Both files must restore the same store, so the version 4 file is also compared with the
    // version 5 text.
    EXPECT_EQ(SaveRegText(m.store(), RegTextFormat::Regedit5), v5) << file;
    win::HKEY h = nullptr;
    ASSERT_EQ(
        win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App", 0, win::KEY_READ, &h),
        0);  // the 32-bit view finds it again
    for (auto& v : AllKinds()) {
      uint8_t buf[128];
      // The size goes in as the buffer's capacity and comes back as the value's length, so it has
      // to be reset for each value. The largest sample has 44 bytes and fits.
      win::DWORD type = 0, size = sizeof buf;
      ASSERT_EQ(win::RegQueryValueExW(h, v.name.c_str(), nullptr, &type, buf, &size), 0);
      EXPECT_EQ(type, v.type);
      EXPECT_EQ(TBytes(buf, buf + size), v.data) << Ascii(v.name);
    }
    win::RegCloseKey(h);
  }
}
