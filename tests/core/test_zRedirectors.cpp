// The redirectors mode and the Wow64 guards on 32-bit and 64-bit simulated machines.

#include <gtest/gtest.h>

#include <memory>

#include "core/zFileCache.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "platform/WinFile.h"
#include "platform/WinModule.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Each test calls Load first to pick a 32-bit or 64-bit simulated machine, then works on
// process-wide state: the redirectors mode, the default registry access flags and the Wow64 entry
// pointers.
class RedirectorsTest : public ::testing::Test {
 protected:
  // Each DLL exists in one folder only, so a lookup under system32 shows which view is active:
  // only64.dll is found in the 64-bit view, only32.dll in the redirected one.
  void Load(bool win64) {
    testsupport::SimMachine sim(dir / (win64 ? "m64" : "m32"));
    if (win64) sim.Set("Machine", "Win64", "1");
    sim.File('C', "Windows/system32/drivers/etc/hosts", "sys32-hosts");
    sim.File('C', "Windows/system32/only64.dll", "64");
    sim.File('C', "Windows/SysWOW64/only32.dll", "32");
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
  }
  ~RedirectorsTest() override {
    // Rebinding comes first because a test may have nulled the pointers that SetRedirectorsMode
    // depends on. The machine member still exists while this body runs.
    BindWow64Entries();
    SetRedirectorsMode(0);
    RegDefaultExtAccesFlags = 0;
  }

  // Declared before machine, so it is destroyed after it and the folder outlives the machine built
  // inside it.
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

TEST_F(RedirectorsTest, ThirtyTwoBitSystemStaysNative) {
  Load(false);
  EXPECT_FALSE(IsWow64());
  // Asking for 3 succeeds without Wow64, yet the stored mode is 0, so success does not mean the
  // requested mode was taken.
  EXPECT_TRUE(SetRedirectorsMode(3));
  EXPECT_EQ(GetRedirectorsMode(), 0);
  EXPECT_EQ(RegDefaultExtAccesFlags, 0u);
  EXPECT_FALSE(Is64BitFileView());
  EXPECT_FALSE(Is64BitRegistryView());
  EXPECT_EQ(GetSysWow64Folder(), u"");
  EXPECT_TRUE(PathExists(u"C:\\Windows\\system32\\only64.dll"));
}

TEST_F(RedirectorsTest, ModesSwitchFileViewAndRegistryFlags) {
  Load(true);
  ASSERT_TRUE(IsWow64());
  EXPECT_TRUE(IsWow64ProcessHandle(nullptr));
  EXPECT_TRUE(SameText(GetSysWow64Folder(), u"C:\\Windows\\SysWOW64"));
  // Mode 0: system32 is SysWOW64 for the thread, except the exempt folders.
  EXPECT_TRUE(SetRedirectorsMode(0));
  EXPECT_TRUE(PathExists(u"C:\\Windows\\system32\\only32.dll"));
  EXPECT_FALSE(PathExists(u"C:\\Windows\\system32\\only64.dll"));
  // Load creates hosts under system32 only, so finding it in mode 0 proves that drivers\etc is not
  // redirected.
  EXPECT_TRUE(PathExists(u"C:\\Windows\\system32\\drivers\\etc\\hosts"));
  // Bit 0 of the mode selects the 64-bit file view and bit 1 the 64-bit registry view, so 2
  // switches the registry alone. The last row checks the way back from 3 to 0.
  struct Case {
    uint8_t mode;
    bool file64, reg64;
  } cases[] = {{1, true, false}, {2, false, true}, {3, true, true}, {0, false, false}};
  for (const Case& c : cases) {
    EXPECT_TRUE(SetRedirectorsMode(c.mode));
    EXPECT_EQ(GetRedirectorsMode(), c.mode);
    EXPECT_EQ(Is64BitFileView(), c.file64);
    EXPECT_EQ(Is64BitRegistryView(), c.reg64);
    EXPECT_EQ(RegDefaultExtAccesFlags, c.reg64 ? 0x100u : 0u);
    EXPECT_EQ(PathExists(u"C:\\Windows\\system32\\only64.dll"), c.file64) << int(c.mode);
    // Created anew in each pass, after the switch, to show the flags a new object starts with in
    // that mode.
    TRegistry reg;
    EXPECT_EQ(reg.ExtAccesFlags, c.reg64 ? 0x100u : 0u);
  }
  // Another value changes nothing.
  SetRedirectorsMode(2);
  EXPECT_FALSE(SetRedirectorsMode(4));
  EXPECT_EQ(GetRedirectorsMode(), 2);
}

TEST_F(RedirectorsTest, MissingEntryPointsCountAsFailure) {
  Load(true);
  BindWow64Entries();
  Wow64DisableWow64FsRedirectionEntry = nullptr;
  EXPECT_FALSE(SetRedirectorsMode(3));
  EXPECT_EQ(GetRedirectorsMode(), 3);  // stored, but the file view did not switch
  EXPECT_FALSE(PathExists(u"C:\\Windows\\system32\\only64.dll"));
  GetSystemWow64DirectoryWEntry = nullptr;
  EXPECT_EQ(GetSysWow64Folder(), u"");
  // Clearing this pointer alone ends Wow64 detection, even though mode 3 was stored a moment ago.
  IsWow64ProcessEntry = nullptr;
  EXPECT_FALSE(IsWow64());
  EXPECT_FALSE(IsWow64ProcessHandle(nullptr));
  EXPECT_TRUE(SetRedirectorsMode(3));  // not Wow64 any more: mode 0
  EXPECT_EQ(GetRedirectorsMode(), 0);
}

TEST_F(RedirectorsTest, EntryPointsFollowTheModuleTable) {
  Load(true);
  // Removing the export takes effect on the pointer through the rebind below; the other entries
  // still bind.
  platform::Modules().RemoveExport(u"kernel32.dll", "IsWow64Process");
  BindWow64Entries();
  EXPECT_EQ(IsWow64ProcessEntry, nullptr);
  EXPECT_FALSE(IsWow64());
  EXPECT_NE(GetSystemWow64DirectoryWEntry, nullptr);
  // Must run before the fixture's destructor, whose rebind would otherwise find the export still
  // missing.
  platform::ResetModules();
}

TEST_F(RedirectorsTest, LoadLibrary32LooksInSysWow64) {
  Load(true);
  // Names without folder come from the SysWOW64 folder, which the table knows by file name.
  EXPECT_NE(LoadLibrary32(u"kernel32.dll"), nullptr);
  EXPECT_EQ(LoadLibrary32(u"nosuch.dll"), nullptr);
}

TEST_F(RedirectorsTest, GuardRestoresTheModeAndOptionLetters) {
  Load(true);
  SetRedirectorsMode(2);
  {
    // The guard's destructor puts back mode 2 at the closing brace, undoing the 3 set inside.
    TRedirectorsModeGuard guard;
    SetRedirectorsMode(3);
  }
  EXPECT_EQ(GetRedirectorsMode(), 2);
  // The first letter governs the registry and the second the files; n selects the 64-bit view, in
  // either case. "NY" therefore gives 2, and letters after the second are ignored, as in "YNx".
  const std::pair<const char16_t*, int> options[] = {
      {u"yy", 0}, {u"YNx", 1}, {u"NY", 2}, {u"nn", 3}};
  for (const auto& [text, mode] : options) {
    EXPECT_TRUE(SetRedirectorsModeByOption(text));
    EXPECT_EQ(GetRedirectorsMode(), mode);
  }
  // One letter is too short: the call fails and the 3 from the last row stays.
  EXPECT_FALSE(SetRedirectorsModeByOption(u"Y"));
  EXPECT_EQ(GetRedirectorsMode(), 3);
}

TEST_F(RedirectorsTest, FileCacheKeysCarryTheMode) {
  Load(true);
  SetRedirectorsMode(3);
  // Trimming and upper-casing make spellings of one path share a key, while the mode suffix keeps
  // apart the different files that path can reach in each view.
  EXPECT_EQ(FileCacheKey(u" c:\\a.exe "), u"C:\\A.EXE:3");
  SetRedirectorsMode(0);
  EXPECT_EQ(FileCacheKey(u"c:\\a.exe"), u"C:\\A.EXE:0");
}

TEST_F(RedirectorsTest, RedirectedPaths) {
  Load(true);
  const std::pair<const char16_t*, bool> cases[] = {
      {u"C:\\Windows\\System32\\drivers\\etc\\hosts", false},
      {u"  c:\\windows\\system32\\drivers\\evil.sys", true},
      {u"C:\\Windows\\System32\\catroot2\\x.cat", false},
      {u"C:\\Windows\\System32\\catroot\\x.cat", false},
      {u"C:\\Windows\\System32\\spool\\drivers\\x.dll", false},
      {u"C:\\Windows\\System32\\LogFiles\\a.log", false},
      {u"\\??\\C:\\Windows\\System32\\a.dll", true},
      {u"C:\\Windows\\notepad.exe", false},
      {u"C:\\Windows\\System32", false},
  };
  for (const auto& [path, redirected] : cases)
    EXPECT_EQ(IsWow64RedirectedPath(path), redirected) << UTF8Encode(path);
}

}  // namespace
