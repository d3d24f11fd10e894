// Dates, session, the search path, module strings and their ".mui" files, streams, empty ZIP
// files and the facts that are not available on this platform, on simulated machines.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "core/zNativeAPI.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "platform/Machine.h"
#include "platform/WinFile.h"
#include "platform/WinModule.h"
#include "platform/WinProcImage.h"
#include "platform/WinProcess.h"
#include "rtl/SysUtils.h"
#include "support/PeWriter.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ReadHostFile;

// Copies by range, so zero bytes inside the module are kept.
std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Builds a minimal DLL. With an empty map it gets no string resource at all, which forces the
// loader to look for a ".mui" file.
std::string ModuleWithStrings(const std::map<uint32_t, std::u16string>& strings) {
  testsupport::PeWriter w;
  w.characteristics = 0x2102;  // a DLL
  w.sections.push_back({".text", std::vector<uint8_t>(16, 0xC3)});
  if (!strings.empty()) w.AddStrings(strings);
  return Bytes(w.Build());
}

class SysFactsTest : public ::testing::Test {
 protected:
  // Describes the machine without loading it, so a test can add files and entries before it calls
  // Load.
  SysFactsTest() : sim(dir / "m") {
    sim.Folder('C', "Windows/system32");
    sim.Set("Machine", "LangId", "0x419");
  }
  // The system folders are read again after the machine is in place; in the other order they would
  // belong to the machine before it.
  void Load() {
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
  }

  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  // Declared last so that it is destroyed first, while the folder with its files still exists.
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

TEST(DateText, RoundTripAndBadTexts) {
  const TDateTime d = EncodeDateTime(2023, 12, 31, 23, 59, 59, 0);
  EXPECT_EQ(TextToDateTime(u"31.12.2023 23:59:59"), d);
  EXPECT_EQ(DateTimeToText(d), u"31.12.2023 23:59:59");
  // The 700 ms are dropped, not rounded up to the next second.
  EXPECT_EQ(DateTimeToText(EncodeDateTime(2024, 2, 3, 4, 5, 6, 700)), u"03.02.2024 04:05:06");
  // A date without a time means midnight.
  EXPECT_EQ(TextToDateTime(u"01.02.2024"), EncodeDate(2024, 2, 1));
  // Bad text gives 0 and no exception. The last entry is a valid date in year-first order, which
  // is refused too.
  for (const char16_t* bad : {u"", u"yesterday", u"32.01.2024 10:00:00", u"2024-01-02 10:00:00"})
    EXPECT_EQ(TextToDateTime(bad), 0) << UTF8Encode(bad);
}

// No session name and "console" both mean a local session; the name is trimmed first. A remote one
// looks like RDP-Tcp#3.
TEST_F(SysFactsTest, TerminalSessionFromTheEnvironment) {
  Load();
  platform::Machine& m = platform::Current();
  m.RemoveEnv(u"SESSIONNAME");
  EXPECT_FALSE(IsTermSession());
  m.SetEnv(u"SESSIONNAME", u" console ");
  EXPECT_FALSE(IsTermSession());
  m.SetEnv(u"SESSIONNAME", u"RDP-Tcp#3");
  EXPECT_TRUE(IsTermSession());
}

TEST_F(SysFactsTest, SearchPathFindsSystemFilesOrKeepsTheName) {
  sim.File('C', "Windows/system32/tool.exe", "MZ");
  Load();
  // The default extension is needed to find the file: the bare name with no extension, two lines
  // down, matches nothing. A failed search returns the name as given, so a result is no proof that
  // the file exists.
  EXPECT_TRUE(SameText(SearchFilePath(u"tool", u".exe"), GetSystemDir() + u"tool.exe"));
  EXPECT_TRUE(SameText(SearchFilePath(u"tool.exe", u""), GetSystemDir() + u"tool.exe"));
  EXPECT_EQ(SearchFilePath(u"tool", u""), u"tool");
  EXPECT_EQ(SearchFilePath(u"missing.exe", u".exe"), u"missing.exe");
}

TEST_F(SysFactsTest, ModuleStringsFromTheModuleAndItsMuiFile) {
  // Windows stores strings in blocks of 16, so 5 lies in block 1 and 300 in block 300 / 16 + 1 =
  // 19; the reader must pick the right block.
  sim.File('C', "Windows/system32/strs.dll",
           ModuleWithStrings({{5, u"  Five  "}, {300, u"Three hundred"}}));
  // A module whose strings live in its language file only (ru-RU before en-US for language 0x419).
  sim.File('C', "Windows/system32/ui.dll", ModuleWithStrings({}));
  sim.File('C', "Windows/system32/en-US/ui.dll.mui", ModuleWithStrings({{7, u"Seven"}}));
  sim.File('C', "Windows/system32/ru-RU/ui.dll.mui",
           ModuleWithStrings({{7, u"\u0421\u0435\u043C\u044C"}}));
  // Neither Russian nor English is present for this module, so the German file has to serve as a
  // last resort.
  sim.File('C', "Windows/system32/other.dll", ModuleWithStrings({}));
  sim.File('C', "Windows/system32/de-DE/other.dll.mui", ModuleWithStrings({{9, u"Neun"}}));
  // Begins like a program but cannot be parsed; the loader must return an empty text for it.
  sim.File('C', "Windows/system32/bad.dll", "MZ not a PE file");
  Load();
  // The stored spaces around the text are trimmed.
  EXPECT_EQ(LoadModuleString(u"strs.dll", 5), u"Five");
  // The extension may be left out and the sign of the number is ignored, since resource references
  // are usually written with a minus.
  EXPECT_EQ(LoadModuleString(u"strs", -300), u"Three hundred");
  EXPECT_EQ(LoadModuleString(u"%SystemRoot%\\system32\\strs.dll", 300), u"Three hundred");
  EXPECT_EQ(LoadModuleString(u"strs.dll", 6), u"");
  EXPECT_EQ(LoadModuleString(u"ui.dll", 7), u"\u0421\u0435\u043C\u044C");
  EXPECT_EQ(LoadModuleString(u"other.dll", 9), u"Neun");
  EXPECT_EQ(LoadModuleString(u"bad.dll", 1), u"");
  EXPECT_EQ(LoadModuleString(u"nowhere.dll", 1), u"");

  EXPECT_EQ(ResolveIndirectString(u"@strs.dll,-5"), u"Five");
  EXPECT_EQ(ResolveIndirectString(u"@ %SystemRoot%\\system32\\strs.dll , 300 "), u"Three hundred");
  // Whatever cannot be resolved comes back unchanged: no "@", no number, a number that is zero or
  // not numeric, or a string that does not exist. Callers can therefore pass any text through.
  for (const char16_t* same : {u"plain text", u"@strs.dll,0", u"@strs.dll,x", u"@strs.dll",
                               u"@strs.dll,-6", u"", u"strs.dll,5"})
    EXPECT_EQ(ResolveIndirectString(same), same) << UTF8Encode(same);
}

TEST_F(SysFactsTest, StreamsFoldersAndEmptyZip) {
  sim.File('C', "data/a.txt", "abc");
  Load();
  TStringList list;
  // An old entry shows that the list is emptied first; it is emptied on failure as well.
  list.Add(u"old");
  EXPECT_TRUE(GetFileStreamList(u"C:\\data\\a.txt", list));
  ASSERT_EQ(list.Count(), 1);
  // The unnamed main stream is listed too, so a plain file has one entry.
  EXPECT_EQ(list[0], u"::$DATA");
  EXPECT_FALSE(GetFileStreamList(u"C:\\data\\none.txt", list));
  EXPECT_EQ(list.Count(), 0);

  // Simulates a system without this function. The native API is reset after each change to the
  // modules so that its functions are looked up afresh, both here and when the export is restored.
  platform::Modules().RemoveExport(u"ntdll.dll", "NtQueryInformationFile");
  ResetNativeAPI();
  EXPECT_FALSE(GetFileStreamList(u"C:\\data\\a.txt", list));
  platform::ResetModules();
  ResetNativeAPI();

  EXPECT_TRUE(DirExists(u"C:\\data"));
  EXPECT_FALSE(DirExists(u"C:\\data\\a.txt"));
  EXPECT_FALSE(DirExists(u"C:\\nothing"));

  ASSERT_TRUE(CreateEmptyZipFile(u"C:\\data\\empty.zip"));
  const std::string zip = ReadHostFile(sim.HostPath('C', "data/empty.zip"));
  // An archive with no files is just the end record: the 4-byte signature and 18 zero bytes, 22 in
  // all.
  EXPECT_EQ(zip, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  // The parent folder is not created on the way.
  EXPECT_FALSE(CreateEmptyZipFile(u"C:\\nothing\\empty.zip"));
}

TEST_F(SysFactsTest, EventLogFacts) {
  // The entry holds the record count, then the oldest and the newest date.
  sim.Set("EventLog", "System", "25,01.02.2023 10:00:00,15.06.2024 08:30:00");
  sim.Set("EventLog", "Empty", "0");
  Load();
  // The -1 values cannot come from a successful read, so they show that the outputs are really
  // written.
  Integer count = -1;
  TDateTime oldest = -1, newest = -1;
  EXPECT_TRUE(GetEventLogInfo(u"System", count, oldest, newest));
  EXPECT_EQ(count, 25);
  EXPECT_EQ(DateTimeToText(oldest), u"01.02.2023 10:00:00");
  EXPECT_EQ(DateTimeToText(newest), u"15.06.2024 08:30:00");
  // A log without records is reported like a missing one: false and a count of 0.
  EXPECT_FALSE(GetEventLogInfo(u"Empty", count, oldest, newest));
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(GetEventLogInfo(u"Nothing", count, oldest, newest));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(oldest, 0);
  EXPECT_EQ(newest, 0);
}

TEST_F(SysFactsTest, RightsFromTheToken) {
  struct Case {
    const char* version;
    const char* admin;
    const char* elevated;
    bool isAdmin, member, isElevated;
  } cases[] = {
      {"6.1.7601", "1", "1", true, true, true},
      {"6.1.7601", "1", "0", false, false, false},  // filtered token: deny-only group
      {"6.1.7601", "0", "0", false, false, false},
      {"5.1.2600", "1", "1", true, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each row gets its own folder (r0, r1 and so on) and its own machine, which is dropped at the
    // end of the pass. The number in a failure message is one higher, because n has already been
    // increased: 1 means the first row.
    testsupport::SimMachine m(dir / ("r" + std::to_string(n++)));
    m.Set("Machine", "Version", c.version);
    m.Set("Token", "Administrator", c.admin);
    m.Set("Token", "Elevated", c.elevated);
    testsupport::ScopedMachine scoped(m.Load());
    EXPECT_EQ(IsAdmin(), c.isAdmin) << n;
    EXPECT_EQ(IsAdminGroupMember(), c.member) << n;
    EXPECT_EQ(IsElevated(), c.isElevated) << n;
  }
}

TEST_F(SysFactsTest, ProcessImagesAndWindowTexts) {
  sim.File('C', "Windows/explorer.exe", ModuleWithStrings({}));
  // Both processes run the same image, but the second refuses access, so a difference in the
  // results can come only from the failed open.
  sim.Set("Process.1", "PID", "1000");
  sim.Set("Process.1", "Image", "C:\\Windows\\explorer.exe");
  sim.Set("Process.2", "PID", "1200");
  sim.Set("Process.2", "Image", "C:\\Windows\\explorer.exe");
  sim.Set("Process.2", "Access", "none");
  sim.Set("Window.1", "PID", "1000");
  sim.Set("Window.1", "Title", "  Untitled - Notepad  ");
  Load();
  // QueryFullProcessImageNameW is looked up on each call: without it the name is unknown.
  platform::Modules().RemoveExport(u"kernel32.dll", "QueryFullProcessImageNameW");
  EXPECT_EQ(GetProcessImageFileName(1000), u"");
  platform::Modules().SetExport(u"kernel32.dll", "QueryFullProcessImageNameW",
                                reinterpret_cast<win::FARPROC>(&win::QueryFullProcessImageNameW));
  EXPECT_TRUE(SameText(GetProcessImageFileName(1000), u"C:\\Windows\\explorer.exe"));
  EXPECT_EQ(GetProcessImageFileName(1200), u"");  // cannot be opened
  // No process has this number; the answer is an empty text, as for one that cannot be opened.
  EXPECT_EQ(GetProcessImageFileName(4242), u"");
  EXPECT_EQ(GetProcessImageNameByHandle(nullptr), u"");
  platform::ResetModules();

  win::HWND w = win::GetTopWindow(nullptr);
  ASSERT_NE(w, nullptr);
  // The spaces around the title are trimmed, and a null window gives an empty text.
  EXPECT_EQ(GetWindowTextTimeout(w), u"Untitled - Notepad");
  EXPECT_EQ(GetWindowTextTimeout(nullptr), u"");
}

// A workstation service that answers level 100 with the workgroup "OFFICE".
struct FakeWksta {
  // The fields follow the order of the Windows structure for level 100, because the caller reads
  // them through a raw pointer. Do not reorder them.
  win::DWORD platform = 500;
  win::LPWSTR computer;
  win::LPWSTR langroup;
  win::DWORD major = 6, minor = 1;
};
// Writable arrays, since the structure holds non-const pointers. They are static and are not freed
// with the structure.
char16_t gComputer[] = u"SIMPC";
char16_t gGroup[] = u"OFFICE";
// Counts the calls to the fake free function; a global because exports are plain function pointers
// and cannot capture anything.
int gFreed = 0;
win::DWORD FakeNetWkstaGetInfo(win::LPWSTR, win::DWORD level, uint8_t** out) {
  // 124 is the Win32 error for an unsupported information level.
  if (level != 100) return 124;
  *out = reinterpret_cast<uint8_t*>(new FakeWksta{500, gComputer, gGroup, 6, 1});
  return 0;
}
// Must receive the pointer handed out above, so that the delete matches its new.
win::DWORD FakeNetApiBufferFree(void* p) {
  delete static_cast<FakeWksta*>(p);
  ++gFreed;
  return 0;
}

TEST_F(SysFactsTest, DomainFromTheWorkstationService) {
  Load();
  EXPECT_EQ(GetComputerDomain(), u"");  // no NETAPI32.DLL here
  // Both functions are registered, as the caller needs the first for the answer and the second to
  // release it.
  platform::Modules().SetExport(u"netapi32.dll", "NetWkstaGetInfo",
                                reinterpret_cast<win::FARPROC>(&FakeNetWkstaGetInfo));
  platform::Modules().SetExport(u"netapi32.dll", "NetApiBufferFree",
                                reinterpret_cast<win::FARPROC>(&FakeNetApiBufferFree));
  EXPECT_EQ(GetComputerDomain(), u"OFFICE");
  // Exactly one release: the buffer is neither leaked nor freed twice.
  EXPECT_EQ(gFreed, 1);
  // Removes the fake service again, so that the next test finds no domain.
  platform::ResetModules();
}

TEST_F(SysFactsTest, WhatThisPlatformCannotAnswer) {
  Load();
  EXPECT_FALSE(RefreshExplorer());
  EXPECT_EQ(GetComputerDomain(), u"");
}

}  // namespace
