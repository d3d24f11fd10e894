/*
 * Tests the expansion of path macros, the clean-up of file names, the step from a command line to
 * a file, and the registry, privilege and folder helpers beside them, first on simulated machines
 * and then on images with their own hives. A fixture test may adjust sim, calls Start, and only
 * then asks the functions, since Start loads the machine, works out the system folders and drops
 * old API bindings. Expected paths rest on kReg, on the files the constructor creates and on the
 * folders the machine supplies.
 */
#include <gtest/gtest.h>

#include "core/zNativeAPI.h"
#include "core/zPathMacros.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "platform/WinModule.h"
#include "platform/WinToken.h"
#include "support/ImageFixture.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Backslashes are escaped twice, once for C++ and once for REGEDIT4. Several values carry an edge
// case: AppData ends in a separator, AllUsersProfile has blanks round it, one InprocServer32 is
// blank, and one class is registered under both the user's and the machine's classes.
const char* kReg =
    "REGEDIT4\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]\r\n"
    "\"AppData\"=\"C:\\\\Users\\\\Tester\\\\AppData\\\\Roaming\\\\\"\r\n"
    "\"Local AppData\"=\"C:\\\\Users\\\\Tester\\\\AppData\\\\Local\"\r\n"
    "\"Personal\"=\"C:\\\\Users\\\\Tester\\\\Documents\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList]\r\n"
    "\"ProfilesDirectory\"=\"C:\\\\Users\"\r\n"
    "\"AllUsersProfile\"=\"  Shared \"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{11111111-2222-3333-4444-555555555555}\\"
    "InprocServer32]\r\n@=\"  \"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{11111111-2222-3333-4444-555555555555}\\"
    "LocalServer32]\r\n@=\" \\\"C:\\\\Program Files\\\\App\\\\srv.exe\\\" /auto \"\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\{AAAAAAAA-2222-3333-4444-555555555555}\\"
    "InprocServer32]\r\n@=\"%APPDATA%\\\\user.dll\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{AAAAAAAA-2222-3333-4444-555555555555}\\"
    "InprocServer32]\r\n@=\"C:\\\\Windows\\\\system32\\\\machine.dll\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\r\n"
    "\"Text\"=\"value\"\r\n\"Number\"=dword:0000002a\r\n\"Blob\"=hex:01,02\r\n";

class PathMacrosTest : public ::testing::Test {
 protected:
  PathMacrosTest() : sim(dir / "m") {
    sim.Set("Machine", "UserName", "Tester").Set("Machine", "BootTime", "01.02.2024 10:20:30");
    sim.Set("Environment", "USERPROFILE", "C:\\Users\\Tester");
    sim.RegFile("machine.reg", kReg);
    sim.File('C', "Program Files/App/app.exe", "MZ");
    sim.File('C', "Program Files/App/srv.exe", "MZ");
    sim.File('C', "Windows/system32/shell32.dll", "MZ");
    sim.File('C', "Windows/system32/svc.exe", "MZ");
    sim.File('C', "Windows/system32/drivers/disk.sys", "MZ");
    sim.File('C', "Windows/notepad.exe", "MZ");
    sim.File('C', "Tools/run.bat", "@echo");
    sim.Folder('C', "Empty");
  }
  // Separate from the constructor, so a test can still change sim before it is loaded. The order
  // is fixed: InitSystemFolders works on the current machine, so that has to be in place first.
  void Start() {
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
    ResetNativeAPI();
  }
  ~PathMacrosTest() override { ResetNativeAPI(); }
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

TEST_F(PathMacrosTest, Macros) {
  Start();
  EXPECT_EQ(ExpandPathMacros(u"%PF32%\\x"), u"C:\\Program Files (x86)\\x");
  EXPECT_EQ(ExpandPathMacros(u"%pf%\\x"), u"C:\\Program Files\\x");
  // AppData is stored with a closing backslash, yet the result has a single one: the folder's own
  // separator is dropped before the rest of the text follows.
  EXPECT_EQ(ExpandPathMacros(u"%AppData%\\a;%LocalSettings%\\b;%PERSONAL%"),
            u"C:\\Users\\Tester\\AppData\\Roaming\\a;C:\\Users\\Tester\\AppData\\Local\\b;"
            u"C:\\Users\\Tester\\Documents");
  // The first macro is put together from two values: ProfilesDirectory, C:\Users, and
  // AllUsersProfile, trimmed to Shared.
  EXPECT_EQ(ExpandPathMacros(u"%allusersprofile%\\x|%userprofile%\\y|%profiledir%"),
            u"C:\\Users\\Shared\\x|C:\\Users\\Tester\\y|C:\\Users");
  EXPECT_EQ(ExpandPathMacros(u" %SystemRoot%|%System32%|%windir%|%SysDisk%|%SYSTEMDRIVE%"),
            u" C:\\Windows|C:\\Windows\\system32|C:\\Windows|C:|C:");
  EXPECT_EQ(ExpandPathMacros(u"%Unknown%"), u"%Unknown%");

  EXPECT_EQ(ExpandEnvPath(u"  %USERPROFILE%\\x  "), u"C:\\Users\\Tester\\x");
  EXPECT_EQ(ExpandEnvPath(u"%NOSUCH%\\x"), u"%NOSUCH%\\x");
  // A longer expansion than 520 characters is made whole.
  String big(600, u'a');
  ASSERT_TRUE(win::SetEnvironmentVariableW(u"BIG", big.c_str()));
  EXPECT_EQ(ExpandEnvPath(u"%BIG%\\x"), big + u"\\x");
}

TEST_F(PathMacrosTest, NormalizeFileName) {
  Start();
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"\\??\\C:\\Windows\\x.sys", u"C:\\Windows\\x.sys"},
      {u"\\\\?\\C:\\a\\\\b", u"C:\\a\\b"},
      {u"\\\\server\\\\share//x", u"\\\\server\\share\\x"},
      {u"\\SystemRoot\\System32\\drivers\\disk.sys", u"C:\\Windows\\System32\\drivers\\disk.sys"},
      {u"/systemroot/x", u"C:\\Windows\\x"},
      {u"system32\\drivers\\disk.sys", u"C:\\Windows\\system32\\drivers\\disk.sys"},
      {u"\\WINNT\\x.exe", u"C:\\Windows\\x.exe"},
      {u"\\win_xp\\x.exe", u"C:\\Windows\\x.exe"},
      {u"%SystemRoot%\\a|%SYSDISK%", u"C:\\Windows\\a|C:"},
      {u"$(runtime.system32)kernel32.dll", u"C:\\Windows\\system32\\kernel32.dll"},
      {u"file:///C:/Program%20Files/x.txt", u"C:\\Program%20Files\\x.txt"},
      {u"file://server/share/x", u"\\\\server\\share\\x"},
      {u"  %USERPROFILE%\\a  ", u"C:\\Users\\Tester\\a"},
  };
  for (auto& c : cases) EXPECT_EQ(NormalizeFileName(c.in), c.out) << UTF8Encode(c.in);
}

TEST_F(PathMacrosTest, CommandLinesToFiles) {
  Start();
  // A name followed by zero characters, as registry values carry them (kept alive for the table).
  static const String kZeroPadded(u"svc\0\0", 5);
  // The extension is added when a name has none, and a bare name is searched for: svc with .exe is
  // found in system32, disk with .sys in system32\Drivers. A launcher such as rundll32 or cmd /c
  // gives way to the file it starts. An unquoted path with blanks is kept whole, so C:\Program
  // Files\App\app -run gives app.exe in that folder.
  struct Case {
    const char16_t* in;
    const char16_t* ext;
    const char16_t* out;
  } cases[] = {
      {u"\"C:\\Program Files\\App\\app.exe\" -run /x", u".exe", u"C:\\Program Files\\App\\app.exe"},
      {u"C:\\Program Files\\App\\app.exe -run", u".exe", u"C:\\Program Files\\App\\app.exe"},
      {u"C:\\Program Files\\App\\app -run", u".exe", u"C:\\Program Files\\App\\app.exe"},
      {u"rUnDlL32.eXe C:\\Windows\\system32\\shell32.dll,Control_RunDLL x", u".dll",
       u"C:\\Windows\\system32\\shell32.dll"},
      {u"rundll32 shell32.dll,Entry", u".dll", u"C:\\Windows\\system32\\shell32.dll"},
      {u"svc", u".exe", u"C:\\Windows\\system32\\svc.exe"},
      {u"notepad.exe %1", u".exe", u"C:\\Windows\\notepad.exe"},
      {u"disk", u".sys", u"C:\\Windows\\system32\\Drivers\\disk.sys"},
      {u"\\SystemRoot\\system32\\drivers\\disk.sys", u".sys",
       u"C:\\Windows\\system32\\drivers\\disk.sys"},
      {u"cmd.exe /c C:\\Tools\\run.bat now", u".exe", u"C:\\Tools\\run.bat"},
      {kZeroPadded.c_str(), u".exe", u"C:\\Windows\\system32\\svc.exe"},
      {u"   ", u".exe", u""},
      {u"C:\\nowhere\\gone.exe -x", u".exe", u"C:\\nowhere\\gone.exe"},  // best text
  };
  for (auto& c : cases) EXPECT_EQ(ResolveCmdLineFile(c.in, c.ext), c.out) << UTF8Encode(c.in);
  // The table holds plain pointers, whose text ends at the first zero. Here the String is built
  // with length 5, so the zero and the x behind it reach the function, which must drop both.
  EXPECT_EQ(ResolveCmdLineFile(String(u"svc\0x", 5), u".exe"), u"C:\\Windows\\system32\\svc.exe");
  EXPECT_EQ(CmdLineToFile(u"EXPLORER.EXE notepad.exe"), u"C:\\Windows\\notepad.exe");
  EXPECT_EQ(CmdLineToFile(u"\"C:\\Program Files\\App\\app.exe\""),
            u"C:\\Program Files\\App\\app.exe");
  EXPECT_EQ(CmdLineToFile(u"C:\\x\\tool.dll data"), u"C:\\x\\tool.dll");
}

// A path as the disk spells it: each component as its folder lists it; from a component that is
// not there (or a wildcard, which names no one file) on, as given.
TEST_F(PathMacrosTest, PathsAsTheDiskSpellsThem) {
  Start();
  // Correction stops at the first component that is not found in its folder, and .. counts as one:
  // in C:\Windows\..\tools the last word keeps its small t although the disk has Tools. In the
  // first row each part is found, and the drive letter becomes a capital as well.
  const struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"c:\\program files\\app\\APP.EXE", u"C:\\Program Files\\App\\app.exe"},
      {u"c:\\windows\\system32\\", u"C:\\Windows\\system32\\"},
      {u"c:\\windows\\gone\\notepad.exe", u"C:\\Windows\\gone\\notepad.exe"},
      {u"c:\\windows\\*.exe", u"C:\\Windows\\*.exe"},
      {u"c:\\windows\\..\\tools\\run.bat", u"C:\\Windows\\..\\tools\\run.bat"},
      {u"notepad.exe", u"notepad.exe"},  // no drive path: as given
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(PathAsSpelledOnDisk(c.in), c.out) << UTF8Encode(c.in);
}

TEST_F(PathMacrosTest, ComServersAndRegistryReaders) {
  Start();
  // Only under the machine's classes: the blank InprocServer32 is passed over.
  EXPECT_EQ(GetCLSIDServerFile(u" {11111111-2222-3333-4444-555555555555} "),
            u"\"C:\\Program Files\\App\\srv.exe\" /auto");
  EXPECT_EQ(GetCLSIDServerFile(u"11111111-2222-3333-4444-555555555555"),
            u"\"C:\\Program Files\\App\\srv.exe\" /auto");
  // The user's registration wins and is returned as stored.
  EXPECT_EQ(GetCLSIDServerFile(u"{AAAAAAAA-2222-3333-4444-555555555555}"), u"%APPDATA%\\user.dll");
  EXPECT_EQ(GetCLSIDServerFile(u"{00000000-0000-0000-0000-000000000000}"), u"");
  EXPECT_EQ(GetCLSIDServerFile(u"{}"), u"");

  const win::HKEY hklm = win::HKEY_LOCAL_MACHINE;
  EXPECT_EQ(ReadRegString(hklm, u"SOFTWARE\\Test", u"Text", -1), u"value");
  EXPECT_EQ(ReadRegString(hklm, u"SOFTWARE\\Test", u"Number", -1), u"");
  EXPECT_EQ(ReadRegString(hklm, u"SOFTWARE\\Test", u"Missing", -1), u"");
  EXPECT_EQ(ReadRegString(hklm, u"SOFTWARE\\NoKey", u"Text", -1), u"");
  EXPECT_EQ(ReadRegInteger(hklm, u"SOFTWARE\\Test", u"Number", -1), 42);
  EXPECT_EQ(ReadRegInteger(hklm, u"SOFTWARE\\Test", u"Text", -1), -1);
  // With 0 as last argument the answer is still -1, so -1 is the function's own sign for a value
  // that is no number, not the argument handed back.
  EXPECT_EQ(ReadRegInteger(hklm, u"SOFTWARE\\Test", u"Blob", 0), -1);
}

TEST_F(PathMacrosTest, RegistryViewsOnA64BitMachine) {
  sim.Set("Machine", "Win64", "1");
  sim.RegFile(
      "views.reg",
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Vendor]\r\n"
      "\"Where\"=\"32\"\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n\"Where\"=\"64\"\r\n"
      "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\r\n"
      "\"ProgramFilesDir\"=\"C:\\\\Program Files\"\r\n"
      "\"CommonFilesDir\"=\"C:\\\\Program Files\\\\Common Files\"\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion]\r\n"
      "\"ProgramFilesDir\"=\"C:\\\\Program Files (x86)\"\r\n"
      "\"CommonFilesDir\"=\"C:\\\\Program Files (x86)\\\\Common Files\"\r\n");
  Start();
  const win::HKEY hklm = win::HKEY_LOCAL_MACHINE;
  // A last argument of -1 follows the current redirector mode, which at first leads to
  // Wow6432Node, as for a 32-bit program. 0x100 is KEY_WOW64_64KEY and asks for the 64-bit view
  // even then.
  EXPECT_EQ(ReadRegString(hklm, u"SOFTWARE\\Vendor", u"Where", -1), u"32");
  EXPECT_EQ(ReadRegString(hklm, u"SOFTWARE\\Vendor", u"Where", 0x100), u"64");
  {
    // The guard puts the old mode back at the end of the block; the expansion after it relies on
    // that and finds the (x86) folder again.
    TRedirectorsModeGuard keep;
    ASSERT_TRUE(SetRedirectorsMode(3));
    EXPECT_EQ(ReadRegString(hklm, u"SOFTWARE\\Vendor", u"Where", -1), u"64");
    // Explicit flags of 0 still read the 32-bit view here: it is -1 that is tied to the mode.
    EXPECT_EQ(ReadRegString(hklm, u"SOFTWARE\\Vendor", u"Where", 0), u"32");
    EXPECT_EQ(ExpandEnvPath(u"%ProgramFiles%\\a;%CommonProgramFiles%\\b"),
              u"C:\\Program Files\\a;C:\\Program Files\\Common Files\\b");
  }
  // Redirected: the environment's 32-bit folders.
  EXPECT_EQ(ExpandEnvPath(u"%ProgramFiles%\\a"), u"C:\\Program Files (x86)\\a");
  // The folder goes in without a doubled separator.
  EXPECT_EQ(NormalizeFileName(u"%ProgramFiles%\\Windows Media Player\\wmpnetwk.exe"),
            u"C:\\Program Files (x86)\\Windows Media Player\\wmpnetwk.exe");
}

TEST_F(PathMacrosTest, ProgramFilesOfAHiveThatDoesNotNameThem) {
  sim.Set("Machine", "Win64", "1");
  Start();
  // No ProgramFilesDir in the registry: the 64-bit view takes the environment's 64-bit folder,
  // never an empty text that would cut the folder off the path.
  TRedirectorsModeGuard keep;
  ASSERT_TRUE(SetRedirectorsMode(3));
  EXPECT_EQ(ExpandEnvPath(u"%ProgramFiles%\\Windows Media Player\\wmpnetwk.exe"),
            u"C:\\Program Files\\Windows Media Player\\wmpnetwk.exe");
  EXPECT_EQ(ExpandEnvPath(u"%CommonProgramFiles%\\x.dll"),
            u"C:\\Program Files\\Common Files\\x.dll");
  EXPECT_EQ(NormalizeFileName(u"%ProgramFiles%\\App\\app.exe"), u"C:\\Program Files\\App\\app.exe");
}

TEST_F(PathMacrosTest, Privileges) {
  sim.Set("Token", "Privileges", "SeDebugPrivilege,SeBackupPrivilege");
  Start();
  win::DWORD e = 0;
  // Windows reports success for an adjustment even when the token lacks the privilege, and only
  // the error code tells. A caller has to look at e, whereas SetPrivilege folds both into one
  // answer.
  EXPECT_TRUE(AdjustProcessPrivilege(u"SeShutdownPrivilege", true, e));  // not held
  EXPECT_EQ(e, win::ERROR_NOT_ALL_ASSIGNED);
  EXPECT_FALSE(SetPrivilege(u"SeShutdownPrivilege", true));
  EXPECT_FALSE(SetPrivilege(u"SeNoSuchPrivilege", true));
  EXPECT_TRUE(SetPrivilege(u"SeDebugPrivilege", true));
  EXPECT_TRUE(platform::PrivilegeEnabled(u"SeDebugPrivilege"));
  EXPECT_TRUE(SetPrivilege(u"SeBackupPrivilege", false));  // removed for good
  // Unlike a disabled privilege, one removed from the token cannot be enabled again, so passing
  // false is no way to switch one off for a while.
  EXPECT_FALSE(SetPrivilege(u"SeBackupPrivilege", true));
  platform::Modules();  // the token functions are called directly, the table plays no part
}

TEST_F(PathMacrosTest, FilesFoldersAndBootTime) {
  Start();
  EXPECT_TRUE(IsFolderEmpty(u"C:\\Empty"));
  // A folder that does not exist counts as empty, so a caller to whom the difference matters has
  // to test for it separately.
  EXPECT_TRUE(IsFolderEmpty(u"C:\\NoSuchFolder"));
  EXPECT_FALSE(IsFolderEmpty(u"C:\\Tools\\"));
  TSearchRec sr;
  ASSERT_TRUE(FindFileInfo(u"c:\\tools\\RUN.BAT", sr));
  EXPECT_EQ(sr.Name, u"run.bat");
  EXPECT_EQ(sr.Size, 5);
  ASSERT_TRUE(FindFileInfo(u"C:\\Tools", sr));
  EXPECT_TRUE(sr.Attr & win::FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(FindFileInfo(u"C:\\Tools\\none.txt", sr));
  FlushVolumeBuffers(u'C');  // no raw volume here: ignored

  // The fields run year, month, day of week, day, so this is 1 February, the fixture's 01.02.2024
  // read day first. SystemTimeToFileTime ignores the day of week. The machine's boot time is thus
  // taken as UTC, while GetSystemBootTime answers in local time.
  win::SYSTEMTIME st{2024, 2, 0, 1, 10, 20, 30, 0};
  win::FILETIME ft;
  ASSERT_TRUE(win::SystemTimeToFileTime(&st, &ft));
  EXPECT_DOUBLE_EQ(GetSystemBootTime(), ConvertFileTimeToLocal(ft));
  platform::Modules().RemoveExport(u"ntdll.dll", "NtQuerySystemInformation");
  // Drops a pointer bound before the export was removed, so that the next lookup meets the changed
  // table; the boot time then answers 0.
  ResetNativeAPI();
  EXPECT_EQ(GetSystemBootTime(), 0);
}

TEST(PathMacrosImage, MacrosFromTheHives) {
  testsupport::TempDir dir;
  testsupport::ImageFixture image(dir / "img");
  image.Text(u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
             u"AppData", u"C:\\Users\\Bob\\AppData\\Roaming");
  // ProfilesDirectory is set but AllUsersProfile is not, so the folder expected for
  // %allusersprofile% ends in the default name All Users.
  image.Text(u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
             u"ProfilesDirectory", u"%SystemDrive%\\Users", true);
  image.File("Windows/System32/drivers/img.sys", "MZ");
  testsupport::ScopedMachine m(image.Load());
  InitSystemFolders();
  EXPECT_EQ(ExpandPathMacros(u"%appdata%\\x"), u"C:\\Users\\Bob\\AppData\\Roaming\\x");
  // Read as stored; the later rows replace %SYSTEMDRIVE% in it.
  EXPECT_EQ(ExpandPathMacros(u"%allusersprofile%"), u"C:\\Users\\All Users");
  EXPECT_EQ(ResolveCmdLineFile(u"system32\\DRIVERS\\img.sys", u".sys"),
            u"C:\\Windows\\System32\\DRIVERS\\img.sys");
  // A bare driver name gets the folder spelled Drivers, while the path above keeps the caller's
  // DRIVERS: neither is corrected to the spelling drivers in the image.
  EXPECT_EQ(ResolveCmdLineFile(u"img", u".sys"), u"C:\\Windows\\System32\\Drivers\\img.sys");
  // The image's own temporary folder, its user's, not the one the program keeps its files in.
  EXPECT_EQ(ExpandPathMacros(u"%Tmp%\\x.exe"), u"C:\\Users\\Bob\\AppData\\Local\\Temp\\x.exe");
  EXPECT_EQ(GetMachineTempDir(), u"C:\\Users\\Bob\\AppData\\Local\\Temp\\");
  EXPECT_NE(GetTempDir(), GetMachineTempDir());
}

// The user's shell folders of an image whose hive has no cache ("Shell Folders"), as Windows 7
// leaves it: the source values expanded with the user's profile folder, and without one the
// profile's standard folder.
TEST(PathMacrosImage, ShellFolderMacrosFromTheirSources) {
  testsupport::TempDir dir;
  testsupport::ImageFixture image(dir / "img");
  const String nt = u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  image.Text(nt, u"CurrentVersion", u"6.1").Text(nt, u"CurrentBuildNumber", u"7601");
  const String usf =
      u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  image.Text(usf, u"AppData", u"%USERPROFILE%\\AppData\\Roaming", true);
  image.Text(usf, u"Personal", u"%USERPROFILE%\\My Files", true);
  testsupport::ScopedMachine m(image.Load());
  InitSystemFolders();
  // In the first two rows %USERPROFILE% inside the stored text becomes C:\Users\Bob, the profile
  // of the image's user and not of whoever runs the test. Personal also shows that a stored source
  // value is used before a standard folder, since My Files can come only from the hive.
  const struct {
    const char16_t *text, *expanded;
  } cases[] = {
      {u"%AppData%\\x.exe", u"C:\\Users\\Bob\\AppData\\Roaming\\x.exe"},
      {u"%Personal%\\y.doc", u"C:\\Users\\Bob\\My Files\\y.doc"},
      // Neither "Local Settings" nor "Local AppData" named: the standard folder.
      {u"%LocalSettings%\\z.dll", u"C:\\Users\\Bob\\AppData\\Local\\z.dll"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandPathMacros(c.text), c.expanded) << UTF8Encode(c.text);
}

}  // namespace
