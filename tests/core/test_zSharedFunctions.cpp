/*
 * Checks the shared helpers for text, paths, root keys, variants, folders and the shell. The text
 * and value helpers are called directly, mostly with tables of inputs and expected results.
 * Helpers that ask the system run on a simulated machine: the fixture describes a basic one, a
 * test may add entries, and the machine takes effect when a ScopedMachine is built from
 * sim.Load(). Entries added after that point would come too late for the test. The last test uses
 * both settings, first the host and then a simulated machine, because the expected result differs
 * between them.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/zSharedFunctions.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "platform/WinReg.h"
#include "platform/WinShell.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// An empty search text must leave the input as it is, since it would otherwise match at every
// position. Replaced text is not scanned again, so one call can leave a pair of backslashes
// behind.
TEST(zSharedFunctions, ReplaceAll) {
  struct Case {
    const char16_t *s, *from, *to, *out;
  } cases[] = {
      {u"a-b-c", u"-", u"+", u"a+b+c"},
      {u"aaa", u"aa", u"b", u"ba"},          // left to right, no overlap
      {u"\\\\\\", u"\\\\", u"\\", u"\\\\"},  // three backslashes give two (one pass)
      {u"abc", u"", u"x", u"abc"},
      {u"abc", u"d", u"x", u"abc"},
      {u"abc", u"B", u"x", u"abc"},      // case-sensitive
      {u"abc", u"abc", u"xyz", u"xyz"},  // the whole text is an occurrence too
  };
  for (auto& c : cases) EXPECT_EQ(ReplaceAll(c.s, c.from, c.to), c.out) << UTF8Encode(c.s);
}

// A lone letter is taken as a drive, slashes become backslashes and doubled ones collapse, except
// the leading pair of a network path. Without the delimiter a drive root shrinks to "C:", which
// Windows reads as the current folder of that drive. Empty stays empty and does not turn into a
// root.
TEST(zSharedFunctions, NormalizeDir) {
  struct Case {
    const char16_t *in, *dir, *noDelim;
  } cases[] = {
      {u"c", u"c:\\", u"c:"},
      {u"C:/Windows//System32", u"C:\\Windows\\System32\\", u"C:\\Windows\\System32"},
      {u"\\\\server\\share", u"\\\\server\\share\\", u"\\\\server\\share"},
      {u"C:\\Temp\\\\", u"C:\\Temp\\", u"C:\\Temp"},
      {u"C:\\", u"C:\\", u"C:"},
      {u"", u"", u""},
  };
  for (auto& c : cases) {
    EXPECT_EQ(UTF8Encode(NormalizeDir(c.in)), UTF8Encode(c.dir)) << UTF8Encode(c.in);
    EXPECT_EQ(UTF8Encode(NormalizeDirNoDelim(c.in)), UTF8Encode(c.noDelim)) << UTF8Encode(c.in);
  }
}

// Names are trimmed and compared without case, in short and long form. A name one letter short
// gives null, so there is no prefix matching.
TEST(zSharedFunctions, RootKeys) {
  EXPECT_EQ(StrToRootKey(u"  hklm "), win::HKEY_LOCAL_MACHINE);
  EXPECT_EQ(StrToRootKey(u"HKU"), win::HKEY_USERS);
  EXPECT_EQ(StrToRootKey(u"HKUS"), win::HKEY_USERS);
  EXPECT_EQ(StrToRootKey(u"hkey_classes_root"), win::HKEY_CLASSES_ROOT);
  EXPECT_EQ(StrToRootKey(u"HKCC"), win::HKEY_CURRENT_CONFIG);
  EXPECT_EQ(StrToRootKey(u"HKEY_DYN_DATA"), win::HKEY_DYN_DATA);
  EXPECT_EQ(StrToRootKey(u"HKEY_LOCAL_MACHIN"), nullptr);
  // Round trip: the text made for each key must be accepted by the parser and give the same key
  // back.
  for (win::HKEY k :
       {win::HKEY_CLASSES_ROOT, win::HKEY_CURRENT_USER, win::HKEY_LOCAL_MACHINE, win::HKEY_USERS,
        win::HKEY_PERFORMANCE_DATA, win::HKEY_CURRENT_CONFIG, win::HKEY_DYN_DATA})
    EXPECT_EQ(StrToRootKey(RootKeyToStr(k)), k);
  EXPECT_EQ(RootKeyToStr(nullptr), u"");
  // This value is one past HKEY_DYN_DATA (0x80000006), so it is no known root and gives an empty
  // text.
  EXPECT_EQ(RootKeyToStr(reinterpret_cast<win::HKEY>(uintptr_t(0x80000007u))), u"");
}

TEST(zSharedFunctions, MSecToTimeStr) {
  // 90061001 ms in all. Hours do not wrap at 24, so 25 hours stay "25", and 200 hours simply take
  // a third digit. Without the flag the milliseconds are cut off.
  Integer t = 25 * 3600000 + 60000 + 1000 + 1;
  EXPECT_EQ(MSecToTimeStr(t, true), u"25:01:01.001");
  EXPECT_EQ(MSecToTimeStr(t, false), u"25:01:01");
  EXPECT_EQ(MSecToTimeStr(0, true), u"00:00:00.000");
  EXPECT_EQ(MSecToTimeStr(200 * 3600000 + 999, true), u"200:00:00.999");
}

// An entry is either a mask or a full name, and case is ignored on both sides. A question mark
// stands for exactly one character, so ab?.dll takes ABC.DLL but not abcd.dll. An empty list
// matches nothing.
TEST(zSharedFunctions, MatchesMaskList) {
  TStringList list;
  list.Add(u"*.exe");
  list.Add(u"c:\\temp\\keep.txt");
  list.Add(u"ab?.dll");
  EXPECT_TRUE(MatchesMaskList(u"Setup.EXE", list));
  EXPECT_TRUE(MatchesMaskList(u"C:\\Temp\\Keep.TXT", list));  // equal to the entry once lower-cased
  EXPECT_TRUE(MatchesMaskList(u"ABC.DLL", list));
  EXPECT_FALSE(MatchesMaskList(u"abcd.dll", list));
  EXPECT_FALSE(MatchesMaskList(u"readme.txt", list));
  EXPECT_FALSE(MatchesMaskList(u"a.exe", std::vector<String>{}));
  EXPECT_TRUE(MatchesMaskList(u"x", std::vector<String>{u"*"}));
}

TEST(zSharedFunctions, AppendWithSeparator) {
  String s = u"a";
  // A blank addition is refused: the result is false and the text stays unchanged, with no
  // dangling separator.
  EXPECT_FALSE(AppendWithSeparator(s, u"  ", u", "));
  EXPECT_EQ(s, u"a");
  // Trimming serves only the blank test, so the separator's space and the text's own space both
  // remain.
  EXPECT_TRUE(AppendWithSeparator(s, u" b", u", "));
  EXPECT_EQ(s, u"a,  b");  // the text as given
  String blank = u"  ";
  EXPECT_TRUE(AppendWithSeparator(blank, u"x", u";"));
  EXPECT_EQ(blank, u"  x");  // no separator after a blank text
}

// Null and unassigned count as missing, while 0 and an empty string are real values.
TEST(zSharedFunctions, NullableValues) {
  EXPECT_TRUE(VarIsNullOrEmpty(Null()));
  EXPECT_TRUE(VarIsNullOrEmpty(Variant()));
  EXPECT_FALSE(VarIsNullOrEmpty(Variant(0)));
  EXPECT_FALSE(VarIsNullOrEmpty(Variant(String())));
  EXPECT_TRUE(VarNotNull(Variant(u"x")));
  EXPECT_EQ(VarToStr(NVLStr(Null())), u"");
  // The replacement for null is a string variant, not merely something that converts to an empty
  // text.
  EXPECT_TRUE(VarIsStr(NVLStr(Null())));
  EXPECT_EQ(VarToStr(NVLStr(Variant(5))), u"5");
  EXPECT_EQ(VarToStr(NVL(Variant(), Variant(7))), u"7");
  EXPECT_EQ(VarToStr(NVL(Variant(3), Variant(7))), u"3");
}

TEST(zSharedFunctions, ConvertWinToDos) {
  AnsiString all;
  // All 256 byte values go in, zero included, and 256 must come out: each byte maps to one byte.
  for (int i = 0; i < 256; ++i) all += char(i);
  AnsiString dos = ConvertWinToDos(all);
  ASSERT_EQ(dos.size(), 256u);
  // The cast matters where char is signed: 0x80 would otherwise compare as -128.
  auto at = [&](int b) { return uint8_t(dos[size_t(b)]); };
  for (int i = 0; i < 128; ++i) EXPECT_EQ(at(i), i);
  EXPECT_EQ(at(0xC0), 0x80);  // А
  EXPECT_EQ(at(0xDF), 0x9F);  // Я
  EXPECT_EQ(at(0xE0), 0xA0);  // а
  EXPECT_EQ(at(0xEF), 0xAF);  // п
  EXPECT_EQ(at(0xF0), 0xE0);  // р
  EXPECT_EQ(at(0xFF), 0xEF);  // я
  EXPECT_EQ(at(0xA8), 0xF0);  // Ё
  EXPECT_EQ(at(0xB8), 0xF1);  // ё
  EXPECT_EQ(at(0xB9), 0xFC);  // №
  EXPECT_EQ(at(0xA0), 0xFF);  // no-break space
  // Bytes without a counterpart become a question mark (0x3F) and some marks become a plain
  // look-alike, such as the quote 0x22. The conversion therefore cannot be reversed.
  EXPECT_EQ(at(0x80), 0x3F);
  EXPECT_EQ(at(0x98), 0x3F);
  EXPECT_EQ(at(0x84), 0x22);
  EXPECT_EQ(at(0x95), 0x07);
  EXPECT_EQ(at(0xB6), 0x14);
  EXPECT_EQ(at(0xB5), 0xE7);
}

class zSharedFunctionsMachine : public ::testing::Test {
 protected:
  // Only describes the machine; each test loads it, so it can add its own entries first. The
  // folder member must stay declared before sim, which is built from it.
  zSharedFunctionsMachine() : sim(dir / "m") {
    sim.Folder('C', "Windows/system32").Folder('C', "Users/Tester");
    sim.Set("Machine", "UserName", "Tester").Set("Machine", "TempDir", "C:\\Temp");
  }
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
};

// Each folder comes back with a trailing backslash, so callers can append a file name directly.
TEST_F(zSharedFunctionsMachine, FoldersComeFromTheMachine) {
  testsupport::ScopedMachine sm(sim.Load());
  EXPECT_EQ(GetWindowsDir(), u"C:\\Windows\\");
  EXPECT_EQ(GetSystemDir(), u"C:\\Windows\\system32\\");
  EXPECT_EQ(GetTempDir(), u"C:\\Temp\\");
  EXPECT_EQ(GetUserProfileDir(), u"C:\\Users\\Tester\\");
}

// Under Terminal Services, Windows may report a private Windows folder inside the user's profile.
// The reported folder lies below C:\Users\Tester here, so SystemRoot is used instead.
TEST_F(zSharedFunctionsMachine, WindowsFolderInsideTheProfileGivesWayToSystemRoot) {
  sim.Folder('C', "WINNT");
  sim.Set("Machine", "UserProfile", "C:\\Users\\Tester")
      .Set("Machine", "WindowsDir", "C:\\Users\\Tester\\Windows")
      .Set("Environment", "SystemRoot", "C:\\WINNT");
  testsupport::ScopedMachine sm(sim.Load());
  InitSystemFolders();
  EXPECT_EQ(GetWindowsDir(), u"C:\\WINNT\\");
}

TEST_F(zSharedFunctionsMachine, SafeForceDirectories) {
  testsupport::ScopedMachine sm(sim.Load());
  // Three levels are created in one call, and the trailing backslash does no harm. The check below
  // uses other letter case, as names on the machine ignore it.
  EXPECT_TRUE(SafeForceDirectories(u"C:\\Quarantine\\2023-06-22\\deep\\"));
  EXPECT_NE(
      win::GetFileAttributesW(u"C:\\quarantine\\2023-06-22\\DEEP") & win::FILE_ATTRIBUTE_DIRECTORY,
      0u);
  EXPECT_TRUE(SafeForceDirectories(u"C:\\Quarantine"));  // already there
  {
    // CREATE_NEW fails if the file exists, and the handle is closed before the file is used as an
    // obstacle.
    win::HANDLE h =
        win::CreateFileW(u"C:\\afile", win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    win::CloseHandle(h);
  }
  EXPECT_FALSE(SafeForceDirectories(u"C:\\afile\\sub"));  // a file on the way
  EXPECT_FALSE(SafeForceDirectories(u"Q:\\nowhere"));
  EXPECT_FALSE(SafeForceDirectories(u""));
}

TEST_F(zSharedFunctionsMachine, FileTimeToLocalDateTimeAndShellOpen) {
  testsupport::ScopedMachine sm(sim.Load());
  // 22 June 2023, 10:00 UTC; the weekday field is 0 because the conversion ignores it. The
  // expected local values come from the win functions, so the test does not depend on one time
  // zone.
  win::SYSTEMTIME st{2023, 6, 0, 22, 10, 0, 0, 0};
  win::FILETIME ft, lt;
  ASSERT_TRUE(win::SystemTimeToFileTime(&st, &ft));
  ASSERT_TRUE(win::FileTimeToLocalFileTime(&ft, &lt));
  win::SYSTEMTIME ls;
  ASSERT_TRUE(win::FileTimeToSystemTime(&lt, &ls));
  TDateTime d = FileTimeToLocalDateTime(ft);
  Word y, mo, da, h, mi, s, ms;
  DecodeDateTime(d, y, mo, da, h, mi, s, ms);
  EXPECT_EQ(y, ls.wYear);
  EXPECT_EQ(da, ls.wDay);
  EXPECT_EQ(h, ls.wHour);
  EXPECT_EQ(mi, 0);

  String seen;
  // The handler writes to a local variable by reference, so it must be removed before the test
  // ends. The verb "open" is supplied by ShellExecuteFile itself.
  platform::SetShellOpenHandler(
      [&](const String& verb, const String& file, const String&, const String&, int) {
        seen = verb + u" " + file;
        return true;
      });
  ShellExecuteFile(u"C:\\report.htm", u"", u"", win::SW_SHOWNORMAL);
  EXPECT_EQ(seen, u"open C:\\report.htm");
  platform::SetShellOpenHandler(nullptr);
  ShellExecuteFile(u"C:\\report.htm", u"", u"", win::SW_SHOWNORMAL);  // no shell: nothing happens
}

// The log and the reports show the host's own paths on the host machine, names as they are on
// any other machine.
TEST(zSharedFunctions, DisplayFileNameShowsHostPathsOnTheHostOnly) {
  testsupport::TempDir dir;
  // The unnamed stream closes at the end of this statement, so the file is complete before its
  // path is converted.
  std::ofstream(dir / "a.zip") << "PK";
  const std::string host = dir / "a.zip";
  const String drive = platform::HostPathToDrivePath(host);
  ASSERT_FALSE(drive.empty());
  // The part that names a host file is translated, and what follows it, an archive member or a
  // stream, is kept as it is. Registry paths and empty texts pass through. Codes below 0x100 show
  // as two hex digits and higher ones as four, as in <0A> and <2028>. U+202E is included because
  // it reverses the direction of the text after it and could disguise an extension.
  struct Case {
    String in, out;
  } cases[] = {
      {drive, UTF8ToString(host)},
      {drive + u"/{ZIP}/in/b.exe", UTF8ToString(host) + u"/{ZIP}/in/b.exe"},
      {drive + u":stream:$DATA", UTF8ToString(host) + u":stream:$DATA"},
      {u"HKLM\\Software\\Run", u"HKLM\\Software\\Run"},
      {u"", u""},
      // A name never breaks its line: control characters are shown by their codes.
      {drive + u"/{ZIP}/a\nC:\\x >>>>> V\r", UTF8ToString(host) + u"/{ZIP}/a<0A>C:\\x >>>>> V<0D>"},
      // A name whose folders are not there is the path it names on this computer too.
      {u"C:\\no such\\t\tx\x7F\x85\u2028\u202Eexe.txt",
       u"/no such/t<09>x<7F><85><2028><202E>exe.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayFileName(c.in), c.out) << UTF8Encode(c.in);
  // Letters outside ASCII are not control characters and must stay readable.
  EXPECT_EQ(EscapeControlChars(u"plain \u00e9\u0416 name.exe"), u"plain \u00e9\u0416 name.exe");
  // From here on a simulated machine is current, so the drive path is kept, but control characters
  // are still escaped.
  testsupport::SimMachine sim(dir / "sim");
  sim.File('C', "x/a.exe", "MZ");
  testsupport::ScopedMachine scoped(sim.Load());
  EXPECT_EQ(DisplayFileName(u"C:\\x\\a.exe"), u"C:\\x\\a.exe");
  EXPECT_EQ(DisplayFileName(u"C:\\x\\a\nb.exe"), u"C:\\x\\a<0A>b.exe");
}

}  // namespace
