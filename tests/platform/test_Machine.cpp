/*
 * Builds machines from folders written into a temporary directory, or from this computer, and
 * checks the system facts, volumes and environment they carry. A simulated machine is described by
 * settings and registry files, an image by its folder tree and its hives. Most facts are read
 * straight from the object a load returns; calls that take no machine, such as GetAnsiCodePage and
 * GetTempPathW, answer for the current one, so a ScopedMachine has to be in place before them.
 * What a load is to see must be on disk before it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/RegistryStore.h"
#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "rtl/CodePages.h"
#include "support/HiveWriter.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using platform::EMachineError;
using platform::MachineKind;

String Env(const platform::Machine& m, const char16_t* name) {
  String v;
  return m.GetEnv(name, v) ? v : u"<none>";
}

TEST(Machine, SimulatedMachineFromItsFolder) {
  testsupport::TempDir dir;
  testsupport::SimMachine sim(dir / "pc");
  sim.Volume('D', "data")
      .Set("Volumes", "D.Label", "DATA")
      .Set("Volumes", "D.Type", "removable")
      .Set("Volumes", "D.Serial", "0x1234ABCD")
      .Set("Machine", "ComputerName", "TESTPC")
      .Set("Machine", "UserName", "Tester")
      .Set("Machine", "UserSid", "S-1-5-21-1-2-3-1001")
      .Set("Machine", "Version", "5.1.2600")
      .Set("Machine", "Win64", "yes")
      .Set("Machine", "AnsiCodePage", "1251")
      .Set("Machine", "OemCodePage", "866")
      .Set("Machine", "LangId", "0x419")
      .Set("Environment", "MyVar", "hello")
      .Set("Environment", "TEMP", "C:\\Temp")
      .RegFile("system.reg",
               "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\r\n\"A\"=\"1\"\r\n");
  auto m = sim.Load();
  EXPECT_EQ(m->kind, MachineKind::Simulated);
  const platform::OsFacts& os = m->os;
  EXPECT_EQ(os.computerName, u"TESTPC");
  EXPECT_EQ(os.userName, u"Tester");
  EXPECT_EQ(os.userSid, u"S-1-5-21-1-2-3-1001");
  // The setting "5.1.2600" is split at its dots into 5, 1 and 2600; the 5 is also what puts the
  // profile below "Documents and Settings" further down.
  EXPECT_EQ(os.major, 5u);
  EXPECT_EQ(os.minor, 1u);
  EXPECT_EQ(os.build, 2600u);
  EXPECT_TRUE(os.is64);
  EXPECT_EQ(os.langId, 0x419);
  EXPECT_EQ(os.windowsDir, u"C:\\Windows");
  EXPECT_EQ(os.systemDir, u"C:\\Windows\\system32");
  EXPECT_EQ(os.userProfileDir, u"C:\\Documents and Settings\\Tester");  // before Vista

  // The volume was added as 'D' and is asked for as 'd': letters are matched without case. The
  // assertion must stop the test here, because the next line dereferences the result.
  ASSERT_NE(m->FindVolume(u'd'), nullptr);
  const platform::Volume& d = *m->FindVolume(u'D');
  EXPECT_EQ(d.hostRoot, sim.HostPath('D'));
  EXPECT_EQ(d.label, u"DATA");
  EXPECT_EQ(d.driveType, win::DRIVE_REMOVABLE);
  EXPECT_EQ(d.serial, 0x1234ABCDu);

  // The run's temporary folder gets a drive of its own, reached below the drive's gate.
  String temp = os.tempDir;
  // The first character is taken as the drive letter, so an empty folder name has to end the test
  // before it is indexed.
  ASSERT_FALSE(temp.empty());
  ASSERT_NE(m->FindVolume(temp[0]), nullptr);
  const platform::Volume& t = *m->FindVolume(temp[0]);
  EXPECT_EQ(t.hostRoot, platform::RunTempDir());
  EXPECT_TRUE(t.own);
  EXPECT_EQ(t.gate.size(), 17u);
  // The path is the letter, ":\" and the gate joined: 3 + 17 = 20 characters, with no backslash at
  // the end.
  EXPECT_EQ(temp, String(1, t.letter) + u":\\" + t.gate);

  // Set as "MyVar" and found as "MYVAR": variable names are compared without case, as on Windows.
  EXPECT_EQ(Env(*m, u"MYVAR"), u"hello");
  EXPECT_EQ(Env(*m, u"temp"), u"C:\\Temp");  // the file wins over the defaults
  EXPECT_EQ(Env(*m, u"SystemRoot"), u"C:\\Windows");
  // Windows gives this variable only to a 32-bit process on a 64-bit system. It and the "(x86)"
  // program folder follow from Win64=yes above.
  EXPECT_EQ(Env(*m, u"PROCESSOR_ARCHITEW6432"), u"AMD64");
  EXPECT_EQ(Env(*m, u"ProgramFiles"), u"C:\\Program Files (x86)");
  ASSERT_EQ(m->registryFiles.size(), 1u);
  EXPECT_EQ(m->registryFiles[0], sim.folder() + "/system.reg");

  // The code page functions take no machine, so the loaded one must become the current one first.
  // Ownership moves with it, and m is not to be used from here on.
  testsupport::ScopedMachine sm(std::move(m));
  EXPECT_EQ(GetAnsiCodePage(), 1251u);
  EXPECT_EQ(GetOemCodePage(), 866u);
}

// Each wrong setting gets a machine folder of its own, so an exception can come only from that one
// setting.
TEST(Machine, BadMachineFoldersAreClearErrors) {
  testsupport::TempDir dir;
  EXPECT_THROW(platform::LoadMachine(dir / "missing"), EMachineError);
  EXPECT_THROW(platform::LoadMachine(dir.path()), EMachineError);  // neither kind

  testsupport::SimMachine sim(dir / "bad");
  sim.Set("Volumes", "E", "no-such-folder");
  EXPECT_THROW(sim.Load(), EMachineError);

  testsupport::SimMachine sim2(dir / "bad2");
  // A code page that is not a number must stop the load instead of falling back to a default.
  sim2.Set("Machine", "AnsiCodePage", "many");
  EXPECT_THROW(sim2.Load(), EMachineError);

  testsupport::SimMachine sim3(dir / "bad3");
  sim3.Set("Registry", "File1", "absent.reg");
  EXPECT_THROW(sim3.Load(), EMachineError);
}

// The folders are spelt "WINDOWS" and "CONFIG" to show that an image is recognised without regard
// to case, while the paths it reports keep the spelling on disk.
TEST(Machine, ImageFolderIsRecognisedBySystemHive) {
  testsupport::TempDir dir;
  std::string root = dir / "img";
  for (const char* p : {"WINDOWS/system32/CONFIG", "WINDOWS/SysWOW64", "Users/Public",
                        "Users/Default", "Users/zed", "Users/Anna"})
    std::filesystem::create_directories(root + "/" + p);
  // The temporary stream creates the file and closes it at the end of the statement, before the
  // image is loaded.
  std::ofstream(root + "/WINDOWS/system32/CONFIG/system") << "";
  // The hive is empty: the registry backend reports it, the machine still loads.
  std::unique_ptr<platform::Machine> m = platform::LoadMachine(root);
  EXPECT_EQ(m->kind, MachineKind::Image);
  ASSERT_NE(m->FindVolume(u'C'), nullptr);
  EXPECT_EQ(m->FindVolume(u'C')->hostRoot, root);
  EXPECT_EQ(m->os.windowsDir, u"C:\\WINDOWS");
  EXPECT_EQ(m->os.systemDir, u"C:\\WINDOWS\\system32");
  // The hive holds no facts, so within this tree the SysWOW64 folder is what tells a 64-bit
  // system.
  EXPECT_TRUE(m->os.is64);
  // Public and Default are passed over as no person's profile, and Anna is chosen although zed was
  // created first.
  EXPECT_EQ(m->os.userName, u"Anna");
  EXPECT_EQ(m->os.userProfileDir, u"C:\\Users\\Anna");
  EXPECT_EQ(platform::HostPathToDrivePath(*m, root + "/Users/zed"), u"C:\\Users\\zed");
  // This computer's "/" is no drive of the image: only the run's temporary folder and the
  // program's folder are, each a drive of its own.
  EXPECT_EQ(platform::HostPathToDrivePath(*m, "/etc"), u"");
  for (const platform::Volume& v : m->volumes)
    EXPECT_TRUE(v.letter == u'C' || v.own || v.userView) << char(v.letter);
  const String temp = platform::HostPathToDrivePath(*m, platform::RunTempDir());
  ASSERT_FALSE(temp.empty());
  EXPECT_TRUE(m->FindVolume(temp[0])->own);
  EXPECT_EQ(m->os.tempDir, temp);  // the drive's gate, the folder below it
  const String program = platform::HostPathToDrivePath(*m, platform::ProgramHostFolder());
  ASSERT_FALSE(program.empty());
  EXPECT_TRUE(m->FindVolume(program[0])->own);
}

// Makes a string value as the registry stores it: UTF-16 with the low byte first and a closing
// zero character. "6.3" becomes the 8 bytes 36 00 2E 00 33 00 00 00.
platform::RegValue Text(const char16_t* name, const String& text) {
  platform::RegValue v;
  v.name = name;
  v.type = 1;  // REG_SZ
  for (char16_t c : text + u'\0') {
    v.data.push_back(uint8_t(c));
    v.data.push_back(uint8_t(c >> 8));
  }
  return v;
}

platform::RegValue Dword(const char16_t* name, uint32_t n) {
  platform::RegValue v;
  v.name = name;
  v.type = 4;  // REG_DWORD
  // PutLE32 writes through a bare pointer, so the four bytes must exist before it is called. The
  // number 10 is stored as 0A 00 00 00.
  v.data.resize(4);
  PutLE32(v.data.data(), n);
  return v;
}

// Works in two loads: the first machine fills the empty hives through its registry and flushes
// them, the second has to find its facts in the files written.
TEST(Machine, ImageFactsComeFromItsHives) {
  testsupport::TempDir dir;
  std::string root = dir / "img";
  std::filesystem::create_directories(root + "/Windows/System32/config");
  std::filesystem::create_directories(root + "/Users/Anna");
  ASSERT_TRUE(testsupport::WriteEmptyHive(root + "/Windows/System32/config/SOFTWARE"));
  ASSERT_TRUE(testsupport::WriteEmptyHive(root + "/Windows/System32/config/SYSTEM"));
  {
    // The block ends this machine's life before the second load, so what is checked later comes
    // from disk and not from a store still in memory.
    auto m = platform::LoadMachine(root);
    ASSERT_TRUE(m->registry);
    platform::RegistryStore& r = *m->registry;
    const platform::RegistryStore::KeyPath nt = {u"HKEY_LOCAL_MACHINE", u"SOFTWARE", u"Microsoft",
                                                 u"Windows NT", u"CurrentVersion"};
    r.Make(nt);
    // Windows 10 keeps "6.3" in this old value; the expected version 10.0 shows that the two
    // numeric values below take precedence.
    r.SetValue(nt, Text(u"CurrentVersion", u"6.3"));
    r.SetValue(nt, Dword(u"CurrentMajorVersionNumber", 10));
    r.SetValue(nt, Dword(u"CurrentMinorVersionNumber", 0));
    r.SetValue(nt, Text(u"CurrentBuildNumber", u"19045"));
    r.SetValue(nt, Text(u"ProductName", u"Windows 10 Pro"));
    r.Make({u"HKEY_LOCAL_MACHINE", u"SYSTEM", u"Select"});
    // Current = 1 selects ControlSet001, the set the following values are written to. With another
    // number the load would look for them elsewhere.
    r.SetValue({u"HKEY_LOCAL_MACHINE", u"SYSTEM", u"Select"}, Dword(u"Current", 1));
    const platform::RegistryStore::KeyPath cs = {u"HKEY_LOCAL_MACHINE", u"SYSTEM", u"ControlSet001",
                                                 u"Control"};
    // Copies the Control path, adds two names, creates that key and returns its path, so SetValue
    // finds the key in place.
    auto at = [&](const char16_t* a, const char16_t* b) {
      auto k = cs;
      k.push_back(a);
      k.push_back(b);
      r.Make(k);
      return k;
    };
    r.SetValue(at(u"ComputerName", u"ComputerName"), Text(u"ComputerName", u"OFFICE-PC"));
    r.SetValue(at(u"Nls", u"CodePage"), Text(u"ACP", u"1251"));
    r.SetValue(at(u"Nls", u"CodePage"), Text(u"OEMCP", u"866"));
    // The language is hexadecimal text without a prefix: "0419" has to be read as 0x419 (1049),
    // not as decimal 419.
    r.SetValue(at(u"Nls", u"Language"), Text(u"Default", u"0419"));
    ASSERT_TRUE(r.FlushAll());
  }
  auto m = platform::LoadMachine(root);
  EXPECT_EQ(m->os.major, 10u);
  EXPECT_EQ(m->os.minor, 0u);
  EXPECT_EQ(m->os.build, 19045u);
  EXPECT_EQ(m->os.productName, u"Windows 10 Pro");
  EXPECT_EQ(m->os.computerName, u"OFFICE-PC");
  EXPECT_EQ(m->os.ansiCodePage, 1251);
  EXPECT_EQ(m->os.oemCodePage, 866);
  EXPECT_EQ(m->os.langId, 0x419);
  EXPECT_EQ(m->os.userName, u"Anna");  // no profile in the hives: the profile folder
  String v;
  ASSERT_TRUE(m->GetEnv(u"COMPUTERNAME", v));
  EXPECT_EQ(v, u"OFFICE-PC");
}

// TEMP and TMP of an examined machine are its own folders, as Windows builds them: the user's
// Environment key, then the system's, else the profile's folder (the Windows folder's without a
// profile). The program's own temporary files still go to the run's folder (GetTempPathW).
TEST(Machine, TheMachinesOwnTemporaryFolders) {
  testsupport::TempDir dir;
  // Backslashes are doubled once for C++ and once for the .reg format, so the value becomes
  // D:\UserTemp. Only TEMP is set here, which leaves TMP to the next source.
  const std::string userEnv = "[HKEY_CURRENT_USER\\Environment]\r\n\"TEMP\"=\"D:\\\\UserTemp\"\r\n";
  const std::string systemEnv =
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment]\r\n"
      "\"TEMP\"=\"C:\\\\Windows\\\\TEMP\"\r\n\"TMP\"=\"C:\\\\Windows\\\\TEMP\"\r\n";
  struct Case {
    const char* what;
    const char* version;
    std::string reg;
    const char* iniTemp;
    // The two variables are settled separately. In the third case TEMP comes from the user's key,
    // but TMP, which that key lacks, from the system's; in the fourth TMP falls through to the
    // profile's folder.
    const char16_t *temp, *tmp;
  } cases[] = {
      {"Windows 7, no Environment keys", "6.1.7601", "", nullptr,
       u"C:\\Users\\Tester\\AppData\\Local\\Temp", u"C:\\Users\\Tester\\AppData\\Local\\Temp"},
      {"Windows XP, no Environment keys", "5.1.2600", "", nullptr,
       u"C:\\Documents and Settings\\Tester\\Local Settings\\Temp",
       u"C:\\Documents and Settings\\Tester\\Local Settings\\Temp"},
      {"the user's key over the system's", "6.1.7601", userEnv + "\r\n" + systemEnv, nullptr,
       u"D:\\UserTemp", u"C:\\Windows\\TEMP"},
      {"machine.ini's [Environment] over the keys", "6.1.7601", userEnv, "C:\\Given", u"C:\\Given",
       u"C:\\Users\\Tester\\AppData\\Local\\Temp"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::SimMachine sim(dir / ("pc" + std::to_string(++n)));
    sim.Set("Machine", "UserName", "Tester")
        .Set("Machine", "UserSid", "S-1-5-21-1-2-3-1001")
        .Set("Machine", "Version", c.version);
    if (!c.reg.empty()) sim.RegFile("env.reg", "REGEDIT4\r\n\r\n" + c.reg);
    if (c.iniTemp) sim.Set("Environment", "TEMP", c.iniTemp);
    testsupport::ScopedMachine m(sim.Load());
    EXPECT_EQ(Env(*m, u"TEMP"), c.temp);
    EXPECT_EQ(Env(*m, u"TMP"), c.tmp);
    char16_t buf[1024];
    const win::DWORD got = win::GetTempPathW(1024, buf);
    // GetTempPathW returns the length without the closing zero and ends the path with a backslash,
    // hence the one added to tempDir.
    EXPECT_EQ(String(buf, got), m->os.tempDir + u"\\");
    EXPECT_EQ(m->FindVolume(m->os.tempDir[0])->hostRoot, platform::RunTempDir());
  }
  // An image without a profile: the Windows folder's.
  const std::string root = dir / "img";
  // No Users folder is made, so there is no profile to build the path from.
  std::filesystem::create_directories(root + "/Windows/System32/config");
  std::ofstream(root + "/Windows/System32/config/SYSTEM") << "";
  std::unique_ptr<platform::Machine> image = platform::LoadMachine(root);
  EXPECT_EQ(Env(*image, u"TEMP"), u"C:\\Windows\\TEMP");
  EXPECT_EQ(Env(*image, u"TMP"), u"C:\\Windows\\TEMP");
  EXPECT_NE(image->os.tempDir, u"C:\\Windows\\TEMP");
}

TEST(Machine, SelectionByArgumentEnvironmentOrHost) {
  testsupport::TempDir dir;
  testsupport::SimMachine sim(dir / "sel");
  sim.Set("Machine", "ComputerName", "CHOSEN");
  // SelectMachine reads the folder itself and sim.Load() is not called here, so the settings have
  // to be written out explicitly.
  sim.WriteIni();
  testsupport::ScopedMachine keep(platform::MakeHostMachine());

  // A variable left over from the caller's environment could choose the machine in place of the
  // argument under test.
  unsetenv("QVT_MACHINE");
  platform::Machine& a =
      platform::SelectMachine({u"RUN=Y", u"machine=\"" + UTF8ToString(sim.folder()) + u"\""});
  EXPECT_EQ(a.kind, MachineKind::Simulated);
  EXPECT_EQ(a.os.computerName, u"CHOSEN");

  setenv("QVT_MACHINE", sim.folder().c_str(), 1);
  EXPECT_EQ(platform::SelectMachine({}).kind, MachineKind::Simulated);
  // Must go before the last selection, which expects the host because neither an argument nor the
  // environment names a machine.
  unsetenv("QVT_MACHINE");

  platform::Machine& h = platform::SelectMachine({u"LANG=EN"});
  EXPECT_EQ(h.kind, MachineKind::Host);
  ASSERT_NE(h.FindVolume(u'C'), nullptr);
  EXPECT_EQ(h.FindVolume(u'C')->hostRoot, "/");
  EXPECT_FALSE(h.os.computerName.empty());
  EXPECT_EQ(h.os.tempDir, platform::HostPathToDrivePath(h, platform::RunTempDir()));
  EXPECT_EQ(h.os.windowsDir, u"C:\\Windows");
}

TEST(Machine, PendingRenamesGoToTheCurrentMachine) {
  testsupport::ScopedMachine sm(platform::MakeHostMachine());
  platform::RecordPendingRename(u"C:\\a.exe", u"");
  // The host machine was made just above and starts with an empty list, so exactly one entry shows
  // that the call reached the current machine.
  ASSERT_EQ(sm->pendingRenames.size(), 1u);
  EXPECT_EQ(sm->pendingRenames[0].from, u"C:\\a.exe");
}

}  // namespace
