/*
 * Checks INI reading and writing on files and in memory. One sample text feeds both the file and
 * the memory class, so both face the same rules for case, trimming, quotes and repeated names.
 * TIniFile puts each write on disk at once, where another object sees it; TMemIniFile holds
 * changes until UpdateFile. The write tests compare whole files byte for byte, so comments, blank
 * lines and untouched keys count too.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "rtl/IniFiles.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

String W(const std::string& hostPath) { return UTF8ToString(hostPath); }

// Holds the awkward cases on purpose: a key repeated in other case, a quote that never closes, a
// commented key, a number with trailing letters and a section that appears twice.
const char kSample[] =
    "; settings\r\n"
    "[Main]\r\n"
    "  Lang = RU \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Hex=0x1F\r\n"
    "Dec=-12\r\n"
    "Bad=12abc\r\n"
    "Flag=1\r\n"
    "lang=second\r\n"
    ";Commented=1\r\n"
    "Float=2.5\r\n"
    "When=01.02.2024 10:20:30\r\n"
    "\r\n"
    "[Other]\r\n"
    "A=1\r\n"
    "[MAIN]\r\n"
    "Late=ignored\r\n";

}  // namespace

TEST(IniFile, ReadsWithPrivateProfileRules) {
  testsupport::TempDir dir;
  WriteHostFile(dir / "a.ini", kSample);
  TIniFile ini(W(dir / "a.ini"));
  struct {
    const char16_t *section, *key, *want;
  } cases[] = {{u"main", u"LANG", u"RU"},            // case-insensitive, trimmed, first wins
               {u"Main", u"Quoted", u"  spaced  "},  // one pair of quotes removed
               {u"Main", u"Single", u"x"},
               {u"Main", u"Half", u"\"open"},
               {u"Main", u"Commented", u"def"},
               {u"Main", u"Late", u"def"},  // a later section of the same name is not read
               {u"Other", u"a", u"1"},
               {u"Missing", u"a", u"def"}};
  for (auto& c : cases)
    EXPECT_EQ(ini.ReadString(c.section, c.key, u"def"), c.want) << UTF8Encode(c.key);
  EXPECT_EQ(ini.ReadInteger(u"Main", u"Hex", 0), 31);
  EXPECT_EQ(ini.ReadInteger(u"Main", u"Dec", 0), -12);
  // The whole value must be a number: "12abc" gives the default 7, not 12.
  EXPECT_EQ(ini.ReadInteger(u"Main", u"Bad", 7), 7);
  EXPECT_TRUE(ini.ReadBool(u"Main", u"Flag", false));
  EXPECT_TRUE(ini.ReadBool(u"Main", u"Nothing", true));
  EXPECT_EQ(ini.ReadFloat(u"Main", u"Float", 0), 2.5);
  // The day comes first, so 01.02.2024 is 1 February.
  EXPECT_EQ(ini.ReadDateTime(u"Main", u"When", 0), EncodeDateTime(2024, 2, 1, 10, 20, 30, 0));
  EXPECT_EQ(ini.ReadDateTime(u"Main", u"Lang", 1.0), 1.0);

  TStringList keys;
  ini.ReadSection(u"MAIN", keys);
  // The second "lang" and the commented line are left out, so the list holds just the keys a read
  // can reach. ReadSections likewise names the repeated section once.
  EXPECT_EQ(keys.CommaText(), u"Lang,Quoted,Single,Half,Hex,Dec,Bad,Flag,Float,When");
  ini.ReadSections(keys);
  EXPECT_EQ(keys.CommaText(), u"Main,Other");
  // The list is refilled, not extended: the section names from the call before are gone.
  ini.ReadSectionValues(u"Other", keys);
  EXPECT_EQ(keys.Text(), u"A=1\r\n");
  EXPECT_TRUE(ini.SectionExists(u"other"));
  EXPECT_FALSE(ini.SectionExists(u"none"));
  EXPECT_TRUE(ini.ValueExists(u"Main", u"hex"));
  EXPECT_FALSE(ini.ValueExists(u"Main", u"Commented"));
}

TEST(IniFile, WritesKeepTheRestOfTheFile) {
  testsupport::TempDir dir;
  WriteHostFile(dir / "a.ini", "; top\r\n[S]\r\nA=1\r\n; note\r\nB=2\r\n\r\n[T]\r\nC=3\r\n");
  TIniFile ini(W(dir / "a.ini"));
  // The line takes the caller's spelling of the key, "a" for "A", while the section header keeps
  // its own.
  ini.WriteString(u"s", u"a", u"10");  // replaces in place
  // The new key goes right after B=2, ahead of the blank line that separates the sections.
  ini.WriteInteger(u"S", u"New", 5);   // added at the end of the section
  ini.WriteBool(u"U", u"Flag", true);  // a new section at the end
  // Deleting the last key leaves the [T] header in place.
  ini.DeleteKey(u"T", u"C");
  EXPECT_EQ(ReadHostFile(dir / "a.ini"),
            "; top\r\n[S]\r\na=10\r\n; note\r\nB=2\r\nNew=5\r\n\r\n[T]\r\n[U]\r\nFlag=1\r\n");
  // a second object sees the change at once
  TIniFile other(W(dir / "a.ini"));
  EXPECT_EQ(other.ReadString(u"U", u"flag", u""), u"1");
  other.EraseSection(u"S");
  // ini wrote to this section earlier, yet it must see the erasure made through the other object,
  // so an old copy may not answer the read.
  EXPECT_EQ(ini.ReadString(u"S", u"B", u"gone"), u"gone");
  // a line break in a value cannot start a new key or section
  ini.WriteString(u"U", u"Name", u"x\r\n[Evil]\r\nk=v");
  EXPECT_FALSE(ini.SectionExists(u"Evil"));
  // CR and LF each become one blank, so every CRLF leaves two.
  EXPECT_EQ(ini.ReadString(u"U", u"Name", u""), u"x  [Evil]  k=v");
}

TEST(IniFile, MissingFilesAndEncodings) {
  testsupport::TempDir dir;
  TIniFile fresh(W(dir / "new.ini"));
  EXPECT_EQ(fresh.ReadString(u"A", u"B", u"d"), u"d");
  fresh.WriteString(u"A", u"B", u"\u00e9");
  EXPECT_EQ(ReadHostFile(dir / "new.ini"), "[A]\r\nB=\xE9\r\n");  // ANSI

  std::string u16 = "\xFF\xFE";
  for (char c : std::string("[A]\r\nB=\x01\r\n")) u16 += c, u16 += '\0';
  // The mark is unit 0 and "[A]\r\nB=" fills units 1 to 7, so the placeholder is unit 8, at bytes
  // 16 and 17, low byte first.
  u16[2 * 8] = 0x16, u16[2 * 8 + 1] = 0x04;  // the value is U+0416
  WriteHostFile(dir / "u16.ini", u16);
  TIniFile wide(W(dir / "u16.ini"));
  EXPECT_EQ(wide.ReadString(u"a", u"b", u""), u"\u0416");
  // U+0436 has no byte in page 1252, so it survives only if the file stays UTF-16.
  wide.WriteString(u"A", u"C", u"\u0436");
  std::string back = ReadHostFile(dir / "u16.ini");
  ASSERT_GE(back.size(), 2u);
  EXPECT_EQ(back.substr(0, 2), "\xFF\xFE");  // written back as UTF-16
  TIniFile again(W(dir / "u16.ini"));
  EXPECT_EQ(again.ReadString(u"A", u"C", u""), u"\u0436");

  TIniFile nowhere(W(dir / "no/such/dir.ini"));
  // The object can be made for a path whose directory does not exist; the write is what fails.
  EXPECT_THROW(nowhere.WriteString(u"A", u"B", u"C"), EIniFileException);
}

TEST(MemIniFile, SameRulesInMemory) {
  testsupport::TempDir dir;
  WriteHostFile(dir / "m.ini", kSample);
  TMemIniFile mem(W(dir / "m.ini"));
  EXPECT_EQ(mem.ReadString(u"MAIN", u"lang", u""), u"RU");
  mem.WriteString(u"Other", u"B", u"2");
  EXPECT_EQ(ReadHostFile(dir / "m.ini"), kSample);  // nothing written before UpdateFile
  mem.UpdateFile();
  TIniFile file(W(dir / "m.ini"));
  EXPECT_EQ(file.ReadString(u"Other", u"B", u""), u"2");

  TStringList lines;
  lines.SetText(u"[X]\r\nk=v");
  TMemIniFile m2;
  m2.SetStrings(lines);
  EXPECT_EQ(m2.ReadString(u"x", u"K", u""), u"v");
  EXPECT_TRUE(m2.SectionExists(u"X"));
  m2.EraseSection(u"x");
  TStringList out;
  m2.GetStrings(out);
  // Erasing removes the header along with its keys, so no line remains.
  EXPECT_EQ(out.Count(), 0);
  EXPECT_THROW(m2.UpdateFile(), EIniFileException);  // no file name
}
