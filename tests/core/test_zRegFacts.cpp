// Registry and service facts: the REGEDIT4 export, native key names, driver service keys, the
// per-machine driver names, the install date and the HOSTS file.

#include <gtest/gtest.h>

#include <set>

#include "core/zNativeAPI.h"
#include "core/zRedirectors.h"
#include "core/zRegFacts.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "platform/RegText.h"
#include "platform/WinModule.h"
#include "platform/WinNative.h"
#include "platform/WinReg.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"
#include "support/RegMachine.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Every machine in these tests gets this SID as its user. CurrentUserRegPrefix must contain it,
// and that is how a key under HKEY_USERS is recognised as HKCU.
const String kSid = u"S-1-5-21-100-200-300-1001";

// Ends each line with CR LF, the last one too, so the result compares directly with kExpected and
// can be loaded back as the text of a .reg file.
String Joined(const TStrings& lines) {
  String s;
  for (int i = 0; i < lines.Count(); ++i) s += lines[i] + u"\r\n";
  return s;
}

// Stores the bytes as given, going round TRegistry, so a test decides on the terminator, the
// length and the type. KEY_WOW64_64KEY makes the path count from the 64-bit view; to fill the
// 32-bit view on a 64-bit machine the caller has to spell out Wow6432Node. A failed ASSERT leaves
// just this helper, and the calling test goes on.
void SetRaw(const String& key, const String& name, win::DWORD type, const TBytes& data) {
  win::HKEY h = nullptr;
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                                 win::KEY_ALL_ACCESS | win::KEY_WOW64_64KEY, nullptr, &h, nullptr),
            0);
  ASSERT_EQ(win::RegSetValueExW(h, name.c_str(), 0, type, data.data(), win::DWORD(data.size())), 0);
  win::RegCloseKey(h);
}

// Gives the UTF-16LE bytes of a registry text. With the terminator two zero bytes follow: u"ab"
// becomes 61 00 62 00 00 00.
TBytes Text(const String& s, bool terminator = true) {
  TBytes b = StringToUTF16LE(s);
  if (terminator) b.insert(b.end(), {0, 0});
  return b;
}

// A key with one value of every type and a subkey.
void FillExportKey() {
  const String k = u"SOFTWARE\\Export";
  SetRaw(k, u"", win::REG_SZ, Text(u"Default"));
  SetRaw(k, u"Str", win::REG_SZ, Text(u"it's a \"q\" and \\ back"));
  SetRaw(k, u"Exp", win::REG_EXPAND_SZ, Text(u"%SystemRoot%\\a"));
  // Little-endian bytes: 1A FF 00 00 is the number 0x0000FF1A, which the export prints as
  // dword:0000FF1A.
  SetRaw(k, u"Num", win::REG_DWORD, {0x1a, 0xff, 0, 0});
  // The explicit length 5 keeps the embedded nulls, which a plain literal would lose at the first
  // one. Text adds one more null, so the list ends with two: ab, 0, c, 0, 0.
  SetRaw(k, u"Multi", win::REG_MULTI_SZ, Text(String(u"ab\0c\0", 5)));
  // Forty bytes are enough to make the export break the line twice. The values wrap at 256:
  // element 37 is 259 - 256 = 0x03, right after 0xFC.
  TBytes bin(40);
  for (size_t i = 0; i < bin.size(); ++i) bin[i] = uint8_t(i * 7);
  SetRaw(k, u"Bin", win::REG_BINARY, bin);
  SetRaw(k, u"Q", win::REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x80});
  SetRaw(k, u"None", win::REG_NONE, {});
  // Exported as the raw bytes of hex(5), not as dword:, although the value is also a four-byte
  // number.
  SetRaw(k, u"Big", win::REG_DWORD_BIG_ENDIAN, {0, 0, 0, 5});
  SetRaw(k, u"Na\"me\\", win::REG_DWORD, {1, 0, 0, 0});
  // U+0416 has no place in code page 1252, which the tests select. This value therefore exercises
  // the raw UTF-16 form, while Exp above goes out with one byte per character.
  SetRaw(k, u"Cyr", win::REG_EXPAND_SZ, Text(u"\u0416%x%"));
  SetRaw(k + u"\\Sub", u"X", win::REG_DWORD, {2, 0, 0, 0});
}

// The order is that of the writes in FillExportKey, then the subkey after an empty line.
// Expandable and multiple strings are shown in the ANSI code page: Exp has 15 characters with its
// null and gives 15 bytes, not 30. The value marked ;QvtRaw keeps its UTF-16 bytes, so U+0416
// appears as 16,04. Binary data breaks after 19 bytes on the first line and 20 on the second,
// leaving one for the third.
const char16_t kExpected[] =
    u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Export]\r\n"
    u"@=\"Default\"\r\n"
    u"\"Str\"=\"it's a \\\"q\\\" and \\\\ back\"\r\n"
    u"\"Exp\"=hex(2):25,53,79,73,74,65,6D,52,6F,6F,74,25,5C,61,00\r\n"
    u"\"Num\"=dword:0000FF1A\r\n"
    u"\"Multi\"=hex(7):61,62,00,63,00,00\r\n"
    u"\"Bin\"=hex:00,07,0E,15,1C,23,2A,31,38,3F,46,4D,54,5B,62,69,70,77,7E,\\\r\n"
    u" 85,8C,93,9A,A1,A8,AF,B6,BD,C4,CB,D2,D9,E0,E7,EE,F5,FC,03,0A,\\\r\n"
    u" 11\r\n"
    u"\"Q\"=hex(b):01,02,03,04,05,06,07,80\r\n"
    u"\"None\"=hex(0):\r\n"
    u"\"Big\"=hex(5):00,00,00,05\r\n"
    u"\"Na\\\"me\\\\\"=dword:00000001\r\n"
    u";QvtRaw\r\n"
    u"\"Cyr\"=hex(2):16,04,25,00,78,00,25,00,00,00\r\n"
    u"\r\n"
    u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Export\\Sub]\r\n"
    u"\"X\"=dword:00000002\r\n";

TEST(ExportRegKey, EveryValueTypeByteExact) {
  testsupport::ScopedRegistryMachine m(false, "", kSid);
  SetAnsiCodePage(1252);
  FillExportKey();
  TStringList lines;
  // The blanks around the key name must be dropped before the key is opened, and they must not
  // show up in the exported header.
  EXPECT_EQ(ExportRegKey(win::HKEY_LOCAL_MACHINE, u"  SOFTWARE\\Export ", lines), 0);
  EXPECT_EQ(Joined(lines), String(kExpected));
}

// Exports, converts the text to the bytes of a file and loads them into a second, empty store,
// then compares both stores. Names, types and data are compared position by position, so the order
// of the values has to survive as well.
TEST(ExportRegKey, ReadsBackToTheSameValues) {
  testsupport::ScopedRegistryMachine m(false, "", kSid);
  SetAnsiCodePage(1252);
  FillExportKey();
  TStringList lines;
  // ExportRegKey writes no signature line of its own; the caller puts it first, and the loader is
  // given a complete file.
  lines.Add(u"REGEDIT4");
  ExportRegKey(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Export", lines);
  // A second export into a non-empty list starts with an empty line.
  EXPECT_EQ(lines[1], u"");

  platform::RegistryStore& src = m.store();
  platform::RegistryStore copy;
  String error;
  // The same code page as the export used for its hex bytes, since the loader works on bytes and
  // not on a String.
  const AnsiString text = StringToCodePage(Joined(lines), 1252);
  ASSERT_TRUE(platform::LoadRegText(copy, reinterpret_cast<const uint8_t*>(text.data()),
                                    text.size(), error))
      << UTF8Encode(error);
  for (const String& key : {String(u"SOFTWARE\\Export"), String(u"SOFTWARE\\Export\\Sub")}) {
    const auto path = platform::RegistryStore::SplitPath(u"HKEY_LOCAL_MACHINE\\" + key);
    auto a = src.Find(path), b = copy.Find(path);
    ASSERT_TRUE(a && b) << UTF8Encode(key);
    auto va = a.hive->Values(a.node), vb = b.hive->Values(b.node);
    // The loop below indexes both lists with one counter, so a difference in length has to stop
    // the test here.
    ASSERT_EQ(va.size(), vb.size());
    for (size_t i = 0; i < va.size(); ++i) {
      EXPECT_EQ(va[i].name, vb[i].name);
      EXPECT_EQ(va[i].type, vb[i].type) << UTF8Encode(va[i].name);
      EXPECT_EQ(va[i].data, vb[i].data) << UTF8Encode(va[i].name);
    }
  }
}

TEST(ExportRegKey, MissingKeyAddsNothingAndViewsFollowTheMode) {
  testsupport::ScopedRegistryMachine m(true, "", kSid);
  TStringList lines;
  EXPECT_EQ(ExportRegKey(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nothing", lines), 0);
  EXPECT_EQ(lines.Count(), 0);
  // On a 64-bit machine the 32-bit view of SOFTWARE is Wow6432Node; mode 2 reaches the 64-bit key.
  SetRaw(u"SOFTWARE\\Wow6432Node\\V", u"W", win::REG_DWORD, {3, 0, 0, 0});
  ExportRegKey(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\V", lines);
  // The header of the key and its one value. The list was empty, so no separating line comes
  // first.
  ASSERT_EQ(lines.Count(), 2);
  EXPECT_EQ(lines[1], u"\"W\"=dword:00000003");
  lines.Clear();
  ASSERT_TRUE(SetRedirectorsMode(2));
  // The key was created under Wow6432Node alone, so the 64-bit view has no SOFTWARE\V and the list
  // stays empty.
  ExportRegKey(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\V/", lines);
  SetRedirectorsMode(0);
  EXPECT_EQ(lines.Count(), 0);
}

// The root is recognised regardless of case and surrounding blanks, but a backslash has to follow
// it: "HKLM\" is translated and "HKLM" comes back unchanged. HKCR gets no native root; its prefix
// is cut off and the rest is returned, so HKCR\CLSID becomes CLSID.
TEST(RegPathToNative, Roots) {
  const std::pair<String, String> cases[] = {
      {u"HKCU\\Software", u"\\Registry\\User\\Software"},
      {u" hkey_local_machine \\SYSTEM\\x", u"\\Registry\\Machine\\SYSTEM\\x"},
      {u"HKLM\\", u"\\Registry\\Machine\\"},
      {u"HKCR\\CLSID", u"CLSID"},
      {u"HKLM", u"HKLM"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RegPathToNative(in), out) << UTF8Encode(in);
}

// Asks for the native name of an open handle and expects the shortest root that fits.
// HKLM\SOFTWARE\Classes has to be tried before plain HKLM, otherwise .txt would come back as
// HKLM\SOFTWARE\Classes\.txt.
TEST(GetRegKeyNameByHandle, ShortRootNames) {
  testsupport::ScopedRegistryMachine m(false, "", kSid);
  SetRaw(u"SOFTWARE\\Classes\\.txt", u"", win::REG_SZ, Text(u"txtfile"));
  SetRaw(u"SYSTEM\\Setup", u"", win::REG_SZ, Text(u"x"));
  EXPECT_EQ(CurrentUserRegPrefix(), u"\\REGISTRY\\USER\\" + kSid + u"\\");
  // Creates the key if needed, asks for its name and closes it again. The marker text makes a
  // failed creation show up as a wrong name in the comparison.
  auto name = [](win::HKEY root, const String& sub) {
    win::HKEY h = nullptr;
    if (win::RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &h,
                             nullptr) != 0)
      return String(u"<no key>");
    String n = GetRegKeyNameByHandle(h);
    win::RegCloseKey(h);
    return n;
  };
  EXPECT_EQ(name(win::HKEY_CURRENT_USER, u"Software\\Run"), u"HKCU\\Software\\Run");
  EXPECT_EQ(name(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.txt"), u"HKCR\\.txt");
  EXPECT_EQ(name(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\Setup"), u"HKLM\\SYSTEM\\Setup");
  // .DEFAULT is not the SID of the current user, so the name keeps its native form and is not
  // shortened to HKCU.
  EXPECT_EQ(name(win::HKEY_USERS, u".DEFAULT\\Software"), u"\\REGISTRY\\USER\\.DEFAULT\\Software");
  // A handle that was not obtained from the registry gives an empty name, not an exception.
  EXPECT_EQ(GetRegKeyNameByHandle(reinterpret_cast<win::HKEY>(uintptr_t(0x4321))), u"");
}

TEST(DriverService, RegisterAndUnregister) {
  testsupport::ScopedRegistryMachine m(false, "", kSid);
  EXPECT_EQ(RegisterDriverService(u"C:\\QVT\\abc.sys", u"abcdrv", u"ABC driver", 3), 0);
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly(u"SYSTEM\\CurrentControlSet\\Services\\abcdrv"));
  EXPECT_EQ(reg.ReadString(u"DisplayName"), u"ABC driver");
  EXPECT_EQ(reg.ReadString(u"ImagePath"), u"\\??\\C:\\QVT\\abc.sys");
  EXPECT_EQ(reg.ReadInteger(u"Start"), 3);
  EXPECT_EQ(reg.ReadInteger(u"Type"), 1);
  EXPECT_EQ(reg.ReadInteger(u"ErrorControl"), 0);
  // Needed before the next calls: with a key still open, a path without a leading backslash would
  // be taken relative to that key.
  reg.CloseKey();
  // A subkey makes the removal harder, because RegDeleteKey refuses a key that still has children.
  // UnregisterDriverService has to take the whole tree.
  reg.CreateKey(u"SYSTEM\\CurrentControlSet\\Services\\abcdrv\\Enum");
  EXPECT_EQ(UnregisterDriverService(u"abcdrv"), 0);
  EXPECT_FALSE(reg.KeyExists(u"SYSTEM\\CurrentControlSet\\Services\\abcdrv"));
  // Removing a service that is already gone counts as success, so the call can be repeated.
  EXPECT_EQ(UnregisterDriverService(u"abcdrv"), 0);
}

TEST(DriverService, RefusedKeyAnswersOne) {
  testsupport::ScopedRegistryMachine m(false, "", kSid);
  // Creating x also creates its parent Services, whose rights are then cut to KEY_READ. A new
  // subkey can no longer be made there, and the registration reports this as 1.
  SetRaw(u"SYSTEM\\CurrentControlSet\\Services\\x", u"", win::REG_SZ, Text(u""));
  m.store().SetGranted(platform::RegistryStore::SplitPath(
                           u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services"),
                       win::KEY_READ);
  EXPECT_EQ(RegisterDriverService(u"C:\\a.sys", u"newdrv", u"New", 1), 1);
}

TEST(GetRegKeyNameByHandle, EmptyWithoutTheNativeQuery) {
  testsupport::ScopedRegistryMachine m(false, "", kSid);
  win::HKEY h = nullptr;
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\Setup", 0, nullptr, 0,
                                 win::KEY_ALL_ACCESS, nullptr, &h, nullptr),
            0);
  // The export is taken away first and the native entry points are reset after it; in the other
  // order ZwQueryKey might still be found.
  platform::Modules().RemoveExport(u"ntdll.dll", "ZwQueryKey");
  ResetNativeAPI();
  EXPECT_EQ(GetRegKeyNameByHandle(h), u"");
  platform::ResetModules();
  // The same handle gets its name as soon as the module is whole again, without a further
  // ResetNativeAPI.
  EXPECT_EQ(GetRegKeyNameByHandle(h), u"HKLM\\SYSTEM\\Setup");
  win::RegCloseKey(h);
  ResetNativeAPI();
}

class DriverLoadTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
};

// Takes a driver from registration to unloading. RegisterDriverService writes just the service
// key, and LoadDriverNative is then given the service name, not the file. The simulated token
// holds SeLoadDriverPrivilege, which Windows demands for loading a driver.
TEST_F(DriverLoadTest, RegisteredDriverLoadsAndUnloads) {
  testsupport::SimMachine sim(dir / "m");
  sim.Set("Token", "Enabled", "SeLoadDriverPrivilege");
  sim.File('C', "QVT/qdrv.sys", testsupport::SimDriverImage("QDrv", "\\.\\QDrvLink"));
  sim.File('C', "QVT/plain.sys", "MZ plain");
  testsupport::ScopedMachine m(sim.Load());
  ResetNativeAPI();
  ASSERT_EQ(RegisterDriverService(u"C:\\QVT\\qdrv.sys", u"qdrv", u"Q driver", 3), 0);
  EXPECT_EQ(LoadDriverNative(u"qdrv"), 0);
  ASSERT_EQ(platform::LoadedDrivers().size(), 1u);
  EXPECT_EQ(platform::LoadedDrivers()[0].name, "QDrv");
  // A second load of the same driver passes on the native status, and the list still holds the one
  // entry that the next call unloads.
  EXPECT_EQ(LoadDriverNative(u"qdrv"), win::STATUS_IMAGE_ALREADY_LOADED);
  EXPECT_EQ(UnloadDriverNative(u"qdrv"), 0);
  EXPECT_TRUE(platform::LoadedDrivers().empty());
  // An image that is not a driver, a service that is not registered, and no entry point.
  ASSERT_EQ(RegisterDriverService(u"C:\\QVT\\plain.sys", u"plain", u"Plain", 3), 0);
  EXPECT_NE(LoadDriverNative(u"plain"), 0);
  EXPECT_NE(LoadDriverNative(u"nosuch"), 0);
  platform::Modules().RemoveExport(u"ntdll.dll", "ZwLoadDriver");
  ResetNativeAPI();
  // The service is still registered here, so the 1 comes from the missing ZwLoadDriver and differs
  // from the native status codes above.
  EXPECT_EQ(LoadDriverNative(u"qdrv"), 1);
  platform::ResetModules();
  ResetNativeAPI();
}

class SvcNameTest : public ::testing::Test {
 protected:
  // Builds a machine whose computer name is also the name of its folder below dir. The caller has
  // to keep the returned object for as long as it calls functions that read the machine.
  std::unique_ptr<testsupport::ScopedMachine> Load(const std::string& name) {
    testsupport::SimMachine sim(dir / name);
    sim.Set("Machine", "ComputerName", name);
    sim.Folder('C', "Windows/system32");
    return std::make_unique<testsupport::ScopedMachine>(sim.Load());
  }
  testsupport::TempDir dir;
};

// For drivers 1 to 4 the name has the requested length, is in lower case and is the same when
// asked again. A shorter request gives the start of the longer name: three characters are the
// first three of eight. Index 0 lies outside the range and throws.
TEST_F(SvcNameTest, StablePerMachineAndDistinctPerDriver) {
  std::set<AnsiString> names;
  {
    auto m = Load("ALPHA");
    for (int i = 1; i <= 4; ++i) {
      const AnsiString n = GetQVTSvcName(8, i);
      EXPECT_EQ(n.size(), 8u);
      EXPECT_EQ(n, LowerCase(n));
      EXPECT_EQ(n, GetQVTSvcName(8, i));
      names.insert(n);
    }
    EXPECT_EQ(GetQVTSvcName(3, 1), GetQVTSvcName(8, 1).substr(0, 3));
    EXPECT_THROW(GetQVTSvcName(8, 0), EQVTSvcName);
  }
  // A set drops duplicates, so four entries prove that the four names differ.
  EXPECT_EQ(names.size(), 4u);
}

TEST(GetWindowsInstallDate, FromTheSixtyFourBitView) {
  testsupport::ScopedRegistryMachine m(true, "", kSid);
  EXPECT_EQ(GetWindowsInstallDate(), 0);
  // Only the 64-bit key holds it; the 32-bit view (Wow6432Node) stays empty.
  SetRaw(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"InstallDate", win::REG_DWORD,
         {0x80, 0x1F, 0x9A, 0x65});  // 0x659A1F80 = 1704599424: 07.01.2024 03:50:24 UTC
  // The flag for the 64-bit view is off, so GetWindowsInstallDate has to choose that view itself
  // to find the value.
  ASSERT_TRUE(RegDefaultExtAccesFlags == 0);
  const TDateTime d = GetWindowsInstallDate();
  // Takes the smaller of the January and July offsets of the current year, which leaves out a
  // summer-time hour. The two minus signs cancel: offsets of 60 and 120 give -60 / -60 = 1 hour.
  // The integer division drops the part of an hour, so 330 minutes give 5.
  const int hours = -std::min(LocalTimeOffsetMinutes(EncodeDate(YearOf(Now()), 1, 15)),
                              LocalTimeOffsetMinutes(EncodeDate(YearOf(Now()), 7, 15))) /
                    -60;
  EXPECT_EQ(DateTimeToUnix(d), 1704599424 + hours * 3600);
  // A stored zero is answered like a missing value, with 0 and not with a date in 1970.
  SetRaw(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"InstallDate", win::REG_DWORD,
         {0, 0, 0, 0});
  EXPECT_EQ(GetWindowsInstallDate(), 0);
}

class HostsTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
};

// DataBasePath first names a folder that does not exist, so the answer falls back to Drivers\Etc
// below the system folder. Once the value leads to the existing C:\Net, the file name is built
// from it.
TEST_F(HostsTest, SystemFolderOrDataBasePath) {
  testsupport::SimMachine sim(dir / "m");
  sim.Folder('C', "Windows/system32/drivers/etc");
  sim.Folder('C', "Net");
  sim.RegFile("sys.reg",
              "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\"
              "Parameters]\r\n\"DataBasePath\"=\"C:\\\\Missing\"\r\n");
  testsupport::ScopedMachine m(sim.Load());
  // Has to come after the machine is loaded, because GetSystemDir below must answer for that
  // machine.
  InitSystemFolders();
  EXPECT_TRUE(SameText(GetHostsFileName(), GetSystemDir() + u"Drivers\\Etc\\hosts"));
  win::HKEY h = nullptr;
  ASSERT_EQ(win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE,
                               u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", 0,
                               win::KEY_ALL_ACCESS, &h),
            0);
  // Stored as REG_EXPAND_SZ, so %SystemDrive% has to be expanded to C: before the folder can be
  // found.
  const TBytes v = Text(u"%SystemDrive%\\Net");
  win::RegSetValueExW(h, u"DataBasePath", 0, win::REG_EXPAND_SZ, v.data(), win::DWORD(v.size()));
  win::RegCloseKey(h);
  EXPECT_EQ(GetHostsFileName(), u"C:\\Net\\hosts");
}

// A folder read from the registry gets a closing backslash. A value that is not there stays an
// empty string and does not turn into a lone backslash.
TEST(ProgramFilesDir, NormalFormOfTheRegistryValue) {
  testsupport::ScopedRegistryMachine m(false, "", kSid);
  SetRaw(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", u"ProgramFilesDir", win::REG_SZ,
         Text(u"C:\\Program Files"));
  EXPECT_EQ(GetProgramFilesDir(), u"C:\\Program Files\\");
  EXPECT_EQ(GetCommonFilesDir(), u"");
}

}  // namespace
