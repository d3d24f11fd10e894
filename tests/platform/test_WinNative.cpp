/*
 * Checks the native and Win32 calls for modules, drivers, tokens, registry keys, files and system
 * information against three kinds of machine: a simulated one, an offline image and the host
 * itself. The simulated tests share a fixture that prepares services and driver files; a test adds
 * its own settings and then calls Start, which loads the machine and puts it in place. The image
 * and host tests install their machine themselves. Load and EnablePrivilege wrap the longer call
 * sequences, and the order of calls matters where they meet, because a driver load depends on what
 * was enabled in the process token before.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/Machine.h"
#include "platform/MachineEnv.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "platform/WinMapping.h"
#include "platform/WinModule.h"
#include "platform/WinNative.h"
#include "platform/WinReg.h"
#include "platform/WinToken.h"
#include "support/ImageFixture.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using namespace win;

using testsupport::SimDriverImage;

const char* kServices =
    "REGEDIT4\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\qvtdrv]\r\n"
    "\"ImagePath\"=\"\\\\??\\\\C:\\\\Windows\\\\system32\\\\drivers\\\\qvtdrv.sys\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\plain]\r\n"
    "\"ImagePath\"=\"system32\\\\drivers\\\\plain.sys\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\gone]\r\n"
    "\"ImagePath\"=\"\\\\SystemRoot\\\\system32\\\\drivers\\\\gone.sys\"\r\n";

// The driver calls take the registry path of the service key, not the path of the image. The
// UNICODE_STRING only points at the characters of path, so path must stay alive and unchanged
// until the call returns.
NTSTATUS Load(const char16_t* service, bool unload = false) {
  String path = String(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\") + service;
  UNICODE_STRING u;
  RtlInitUnicodeString(&u, path.c_str());
  return unload ? ZwUnloadDriver(&u) : ZwLoadDriver(&u);
}

// AdjustTokenPrivileges also returns TRUE when the token does not hold the privilege and tells
// this only through the last error. Success therefore needs both a true result and ERROR_SUCCESS.
bool EnablePrivilege(const char16_t* name, DWORD attributes = SE_PRIVILEGE_ENABLED) {
  HANDLE t = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &t))
    return false;
  TOKEN_PRIVILEGES tp;
  tp.PrivilegeCount = 1;
  LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid);
  tp.Privileges[0].Attributes = attributes;
  BOOL ok = AdjustTokenPrivileges(t, FALSE, &tp, sizeof tp, nullptr, nullptr);
  // Read before CloseHandle, which could overwrite the last error.
  DWORD e = GetLastError();
  CloseHandle(t);
  return ok && e == ERROR_SUCCESS;
}

// The order of the members matters: dir is built before sim, which places its files in it, and
// machine is destroyed first, before the folder it was loaded from goes away.
class SimNative : public ::testing::Test {
 protected:
  SimNative() : sim(dir / "m") {
    // The date is written day first: the time of day test reads it back as month 3, day 2.
    sim.Set("Machine", "Win64", "1").Set("Machine", "BootTime", "02.03.2024 04:05:06");
    sim.RegFile("services.reg", kServices);
    sim.File('C', "Windows/system32/drivers/qvtdrv.sys",
             SimDriverImage("QVTDRV", "\\\\.\\QvtLink"));
    sim.File('C', "Windows/system32/drivers/plain.sys", "MZ not a simulated driver");
  }
  // Kept out of the constructor so that a test can still change sim; settings made after this call
  // are not part of the load.
  void Start() { machine = std::make_unique<testsupport::ScopedMachine>(sim.Load()); }
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

// Module names are matched without regard to case, with or without the extension, and LoadLibraryW
// also takes a full path. Each form must lead to the same handle.
TEST_F(SimNative, ModuleTableBindsByNameAndLosesRemovedEntries) {
  Start();
  HMODULE nt = GetModuleHandleW(u"NTDLL.DLL");
  ASSERT_TRUE(nt);
  EXPECT_EQ(nt, GetModuleHandleW(u"ntdll"));
  EXPECT_TRUE(GetProcAddress(nt, "ZwLoadDriver"));
  EXPECT_FALSE(GetProcAddress(nt, "NoSuchExport"));
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // advapi32 is not resident: found only after LoadLibraryW.
  EXPECT_FALSE(GetModuleHandleW(u"advapi32.dll"));
  HMODULE adv = LoadLibraryW(u"C:\\Windows\\system32\\ADVAPI32.DLL");
  ASSERT_TRUE(adv);
  EXPECT_EQ(adv, GetModuleHandleW(u"advapi32.dll"));
  EXPECT_TRUE(FreeLibrary(adv));
  EXPECT_FALSE(LoadLibraryW(u"nosuch.dll"));
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  // The removal acts on the live table: the handle nt, obtained earlier, no longer finds the
  // export either.
  platform::Modules().RemoveExport(u"ntdll.dll", "ZwLoadDriver");
  EXPECT_FALSE(GetProcAddress(nt, "ZwLoadDriver"));
  platform::Modules().RemoveModule(u"kernel32.dll");
  EXPECT_FALSE(GetModuleHandleW(u"kernel32.dll"));
  platform::ResetModules();
  EXPECT_TRUE(GetProcAddress(GetModuleHandleW(u"ntdll.dll"), "ZwLoadDriver"));
}

// Version 5.1 comes before both GetProductInfo and GetFinalPathNameByHandleW, so their lookups
// must fail while the older SetProcessAffinityMask is still found.
TEST_F(SimNative, OlderWindowsLacksTheNewerExports) {
  sim.Set("Machine", "Version", "5.1.2600");
  Start();
  HMODULE k32 = GetModuleHandleW(u"kernel32.dll");
  EXPECT_FALSE(GetProcAddress(k32, "GetProductInfo"));
  EXPECT_FALSE(GetProcAddress(k32, "GetFinalPathNameByHandleW"));
  EXPECT_TRUE(GetProcAddress(k32, "SetProcessAffinityMask"));
}

TEST_F(SimNative, DriversLoadWithThePrivilegeAndTheMarker) {
  Start();
  // Held but not enabled: the kernel refuses.
  EXPECT_EQ(Load(u"qvtdrv"), STATUS_PRIVILEGE_NOT_HELD);
  ASSERT_TRUE(EnablePrivilege(u"SeLoadDriverPrivilege"));
  std::vector<std::string> seen;
  // The hook records each change as a sign, the driver name and its link name. The list compared
  // at the end has just two entries, which shows that the refused loads and the refused unload do
  // not call it.
  platform::SetDriverLoadHook([&](const platform::LoadedDriver& d, bool loaded) {
    seen.push_back((loaded ? "+" : "-") + d.name + " " + d.linkName);
  });
  EXPECT_EQ(Load(u"qvtdrv"), STATUS_SUCCESS);
  // The same service in other letters counts as the same driver.
  EXPECT_EQ(Load(u"QVTDRV"), STATUS_IMAGE_ALREADY_LOADED);
  ASSERT_EQ(platform::LoadedDrivers().size(), 1u);
  EXPECT_EQ(platform::LoadedDrivers()[0].imagePath, u"C:\\Windows\\system32\\drivers\\qvtdrv.sys");
  EXPECT_EQ(Load(u"plain"), STATUS_INVALID_IMAGE_FORMAT);
  EXPECT_EQ(Load(u"gone"), STATUS_OBJECT_NAME_NOT_FOUND);         // image missing
  EXPECT_EQ(Load(u"nokey"), STATUS_OBJECT_NAME_NOT_FOUND);        // no service key
  EXPECT_EQ(Load(u"plain", true), STATUS_OBJECT_NAME_NOT_FOUND);  // not loaded
  EXPECT_EQ(Load(u"qvtdrv", true), STATUS_SUCCESS);
  EXPECT_TRUE(platform::LoadedDrivers().empty());
  // The hook holds a reference to seen, a local of this test, so it has to be removed before the
  // test ends.
  platform::SetDriverLoadHook(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"+QVTDRV \\\\.\\QvtLink", "-QVTDRV \\\\.\\QvtLink"}));

  // A path outside the services key is an invalid name, which is a different answer from a
  // well-formed service path that has no key.
  UNICODE_STRING bad;
  RtlInitUnicodeString(&bad, u"\\Registry\\User\\x");
  EXPECT_EQ(ZwLoadDriver(&bad), STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(ZwLoadDriver(nullptr), STATUS_INVALID_PARAMETER);
}

// An administrator who is not elevated: the Administrators group is in the token but marked for
// denial only, so it shows up in the group list and yet does not count as membership.
TEST_F(SimNative, TokenFromMachineIni) {
  sim.Set("Token", "Administrator", "1").Set("Token", "Elevated", "0");
  sim.Set("Token", "Privileges", "SeShutdownPrivilege").Set("Token", "Groups", "S-1-5-32-551");
  Start();
  HANDLE t = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t));
  DWORD need = 0;
  EXPECT_FALSE(GetTokenInformation(t, TokenGroups, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<uint8_t> buf(need);
  ASSERT_TRUE(GetTokenInformation(t, TokenGroups, buf.data(), need, &need));
  auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buf.data());
  bool adminDenyOnly = false, backup = false;
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    String sid = platform::SidText(groups->Groups[i].Sid);
    if (sid == u"S-1-5-32-544")
      adminDenyOnly = groups->Groups[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY;
    if (sid == u"S-1-5-32-551") backup = true;
  }
  EXPECT_TRUE(adminDenyOnly);  // a filtered administrator
  EXPECT_TRUE(backup);
  PSID admins = nullptr;
  // Two sub-authorities are given, 32 and 544, and the six zeros fill unused places; the text form
  // is therefore S-1-5-32-544.
  ASSERT_TRUE(AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                       DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins));
  EXPECT_EQ(platform::SidText(admins), u"S-1-5-32-544");
  // Starts as TRUE so that the FALSE expected below must have been written by the call; elevated
  // starts at 1 for the same reason.
  BOOL member = TRUE;
  ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
  EXPECT_FALSE(member);
  FreeSid(admins);
  DWORD elevated = 1;
  ASSERT_TRUE(GetTokenInformation(t, TokenElevation, &elevated, 4, &need));
  EXPECT_EQ(elevated, 0u);

  // Adjusting needs the access right; a privilege not held is passed over.
  TOKEN_PRIVILEGES tp;
  tp.PrivilegeCount = 1;
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeDebugPrivilege", &tp.Privileges[0].Luid));
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // The handle t was opened with TOKEN_QUERY alone, so the call is refused before it matters
  // whether the privilege is held.
  EXPECT_FALSE(AdjustTokenPrivileges(t, FALSE, &tp, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(t);
  EXPECT_FALSE(EnablePrivilege(u"SeDebugPrivilege"));  // NOT_ALL_ASSIGNED
  EXPECT_TRUE(EnablePrivilege(u"SeShutdownPrivilege"));
  EXPECT_TRUE(platform::PrivilegeEnabled(u"SeShutdownPrivilege"));
  EXPECT_TRUE(EnablePrivilege(u"SeShutdownPrivilege", SE_PRIVILEGE_REMOVED));
  EXPECT_FALSE(EnablePrivilege(u"SeShutdownPrivilege"));  // removed for good
  LUID l;
  EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeNoSuchPrivilege", &l));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
}

TEST(Sid, TextAndBinaryForms) {
  // Each text must survive the way to binary and back. The temporary SID bytes live until the end
  // of the full expression, long enough for SidText to read them.
  for (const char16_t* s :
       {u"S-1-5-32-544", u"S-1-5-21-1004336348-1177238915-682003330-1001", u"S-1-1-0"})
    EXPECT_EQ(platform::SidText(platform::SidFromText(s).data()), s);
  // Malformed texts give an empty result: no authority, a revision other than 1, a part that is
  // not a number, and a part above 4294967295, the largest 32-bit value.
  for (const char16_t* s : {u"", u"S-1", u"S-2-5", u"S-1-5-x", u"S-1-5-99999999999"})
    EXPECT_TRUE(platform::SidFromText(s).empty()) << UTF8Encode(s);
}

TEST_F(SimNative, TimeOfDayVersionAndKeyNames) {
  Start();
  uint8_t rec[48] = {};
  ULONG got = 0;
  ASSERT_EQ(NtQuerySystemInformation(SystemTimeOfDayInformation, rec, 28, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, 28u);
  FILETIME ft;
  // The record begins with the boot time as a 64-bit FILETIME, low half first.
  ft.dwLowDateTime = GetLE32(rec);
  ft.dwHighDateTime = GetLE32(rec + 4);
  SYSTEMTIME st;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wMonth, 3);
  EXPECT_EQ(st.wDay, 2);
  EXPECT_EQ(st.wHour, 4);
  // Shorter requests such as 28 are filled in part, but 49 is one byte more than the 48-byte
  // record and must be refused.
  EXPECT_EQ(NtQuerySystemInformation(SystemTimeOfDayInformation, rec, 49, &got),
            STATUS_INFO_LENGTH_MISMATCH);
  EXPECT_EQ(NtQuerySystemInformation(99, rec, 28, &got), STATUS_INVALID_INFO_CLASS);

  OSVERSIONINFOEXW v;
  ASSERT_EQ(RtlGetVersion(reinterpret_cast<OSVERSIONINFOW*>(&v)), STATUS_SUCCESS);
  EXPECT_EQ(v.dwMajorVersion, 6u);
  EXPECT_EQ(v.wServicePackMajor, 1);

  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\qvtdrv", 0,
                          KEY_READ, &k),
            0);
  uint8_t name[512];
  ULONG len = 0;
  ASSERT_EQ(ZwQueryKey(k, KeyNameInformation, name, sizeof name, &len), STATUS_SUCCESS);
  String n;
  // The record is a 32-bit length in bytes followed by UTF-16 characters with no terminator, hence
  // the division by two and the start at offset 4.
  for (uint32_t i = 0; i < GetLE32(name) / 2; ++i) n += char16_t(GetLE16(name + 4 + 2 * i));
  // CurrentControlSet is a link to a numbered control set, so the name may come back through
  // either path.
  EXPECT_TRUE(
      platform::SameName(n, u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\qvtdrv") ||
      platform::SameName(n, u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\qvtdrv"))
      << UTF8Encode(n);
  // Ten bytes hold the length and three characters, so the answer is cut short and len gives the
  // full need. Two bytes cannot even hold the length, which is a different status.
  EXPECT_EQ(ZwQueryKey(k, KeyNameInformation, name, 10, &len), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(len, 4 + n.size() * 2);
  EXPECT_EQ(ZwQueryKey(k, KeyNameInformation, name, 2, &len), STATUS_BUFFER_TOO_SMALL);
  RegCloseKey(k);
  EXPECT_EQ(ZwQueryKey(HKEY_LOCAL_MACHINE, KeyNameInformation, name, sizeof name, &len),
            STATUS_INVALID_HANDLE);
}

TEST_F(SimNative, FileNameStreamsAndMappings) {
  sim.File('C', "data/report.txt", "hello").File('C', "data/empty.txt", "");
  Start();
  HANDLE f = CreateFileW(u"C:\\data\\REPORT.TXT", GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  uint8_t buf[512];
  IO_STATUS_BLOCK io;
  ASSERT_EQ(NtQueryInformationFile(f, &io, buf, sizeof buf, FileNameInformation), STATUS_SUCCESS);
  String n;
  for (uint32_t i = 0; i < GetLE32(buf) / 2; ++i) n += char16_t(GetLE16(buf + 4 + 2 * i));
  // The name has no drive and carries the letters as stored on disk, not as typed in CreateFileW.
  EXPECT_EQ(n, u"\\data\\report.txt");
  EXPECT_EQ(NtQueryInformationFile(f, &io, buf, 10, FileNameInformation), STATUS_BUFFER_OVERFLOW);
  ASSERT_EQ(NtQueryInformationFile(f, &io, buf, sizeof buf, FileStreamInformation), STATUS_SUCCESS);
  EXPECT_EQ(GetLE32(buf), 0u);  // one entry
  EXPECT_EQ(GetLE64(buf + 8), 5u);
  String s;
  for (uint32_t i = 0; i < GetLE32(buf + 4) / 2; ++i) s += char16_t(GetLE16(buf + 24 + 2 * i));
  EXPECT_EQ(s, u"::$DATA");
  // A stream entry has a 24-byte head, and the seven characters of ::$DATA take 14 more, so 38
  // bytes are needed and 30 are too few.
  EXPECT_EQ(NtQueryInformationFile(f, &io, buf, 30, FileStreamInformation), STATUS_BUFFER_OVERFLOW);

  HANDLE map = CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 1, nullptr);
  ASSERT_TRUE(map);
  void* view = MapViewOfFile(map, FILE_MAP_READ, 0, 0, 1);
  ASSERT_TRUE(view);
  EXPECT_EQ(*static_cast<uint8_t*>(view), 'h');
  char16_t name[260];
  ASSERT_GT(GetMappedFileNameW(GetCurrentProcess(), view, name, 260), 0u);
  EXPECT_EQ(UTF8Encode(name), "\\Device\\HarddiskVolume1\\data\\report.txt");
  EXPECT_TRUE(UnmapViewOfFile(view));
  // The first call ended the view, so the same address must now be refused.
  EXPECT_FALSE(UnmapViewOfFile(view));
  CloseHandle(map);
  CloseHandle(f);
  EXPECT_EQ(NtQueryInformationFile(f, &io, buf, sizeof buf, FileNameInformation),
            STATUS_INVALID_HANDLE);

  HANDLE e = CreateFileW(u"C:\\data\\empty.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(e, INVALID_HANDLE_VALUE);
  // An empty file has nothing to map, so the request fails even though it names a maximum size of
  // one byte.
  EXPECT_FALSE(CreateFileMappingW(e, nullptr, PAGE_READONLY, 0, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
  CloseHandle(e);
}

TEST_F(SimNative, ProductTypeAndAffinity) {
  sim.Set("Machine", "ProductType", "0x4").Set("Environment", "NUMBER_OF_PROCESSORS", "4");
  Start();
  DWORD type = 0;
  ASSERT_TRUE(GetProductInfo(6, 1, 1, 0, &type));
  EXPECT_EQ(type, 4u);
  // With four processors the valid mask bits are 0 to 3: 0x8 is the fourth processor, 0x10 would
  // be a fifth, and an empty mask selects none.
  EXPECT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), 0x8));
  EXPECT_FALSE(SetProcessAffinityMask(GetCurrentProcess(), 0x10));
  EXPECT_FALSE(SetProcessAffinityMask(GetCurrentProcess(), 0));
}

TEST(ImageNative, NoDriverLoadsAndTheBootTimeIsUnknown) {
  testsupport::TempDir dir;
  testsupport::ImageFixture image(dir / "img");
  image.Text(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\qvtdrv", u"ImagePath",
             u"\\??\\C:\\Windows\\System32\\drivers\\qvtdrv.sys");
  image.Text(u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"EditionID", u"Ultimate");
  image.File("Windows/System32/drivers/qvtdrv.sys", SimDriverImage("QVTDRV", "\\\\.\\QvtLink"));
  testsupport::ScopedMachine m(image.Load());
  // Whoever runs the test: the token holds the privilege, enabled.
  if (!EnablePrivilege(u"SeLoadDriverPrivilege"))
    platform::ProcessToken().privileges.push_back({u"SeLoadDriverPrivilege", SE_PRIVILEGE_ENABLED});
  // Key, image file and privilege are all in place, so the refusal comes from the machine being an
  // image. A service without a key still answers as not found.
  EXPECT_EQ(Load(u"qvtdrv"), STATUS_DRIVER_UNABLE_TO_LOAD);
  EXPECT_EQ(Load(u"other"), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_TRUE(platform::LoadedDrivers().empty());
  uint8_t rec[48];
  EXPECT_EQ(NtQuerySystemInformation(SystemTimeOfDayInformation, rec, 28, nullptr),
            STATUS_NOT_IMPLEMENTED);
  DWORD type = 0;
  ASSERT_TRUE(GetProductInfo(6, 1, 0, 0, &type));
  // The type is derived from the EditionID text written above: Ultimate gives 1.
  EXPECT_EQ(type, 1u);
}

TEST(ImageNative, EnvironmentOfTheHives) {
  testsupport::TempDir dir;
  testsupport::ImageFixture image(dir / "img");
  const String env = u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
  image.Text(env, u"Path", u"%SystemRoot%\\system32;%SystemRoot%", true);
  image.Text(env, u"TEMP", u"%SystemRoot%\\TEMP", true);
  image.Text(env, u"TMP", u"%SystemRoot%\\TEMP", true);
  image.Text(env, u"ComSpec", u"%SystemRoot%\\system32\\cmd.exe", true);
  image.Text(env, u"CompanyTool", u"C:\\Tools");
  // Path is the variable that is joined, the machine's part first and the user's after it. For
  // other names, such as TEMP, the user's value replaces the machine's, and TMP keeps the
  // machine's value because the user has none.
  image.Text(u"HKCU\\Environment", u"Path", u"C:\\Users\\Bob\\bin");
  // Refers to a variable of the machine's environment, so it can only expand to C:\Tools\ed.exe if
  // the machine's values are known to the user's.
  image.Text(u"HKCU\\Environment", u"Editor", u"%CompanyTool%\\ed.exe", true);
  image.Text(u"HKCU\\Environment", u"TEMP", u"%USERPROFILE%\\AppData\\Local\\Temp", true);
  testsupport::ScopedMachine m(image.Load());
  String v;
  ASSERT_TRUE(m->GetEnv(u"PATH", v));
  EXPECT_EQ(v, u"C:\\Windows\\system32;C:\\Windows;C:\\Users\\Bob\\bin");
  ASSERT_TRUE(m->GetEnv(u"editor", v));
  EXPECT_EQ(v, u"C:\\Tools\\ed.exe");
  // The image's own temporary folders, the user's winning; the program's own temporary files
  // still go to the run's folder.
  ASSERT_TRUE(m->GetEnv(u"TEMP", v));
  EXPECT_EQ(v, u"C:\\Users\\Bob\\AppData\\Local\\Temp");
  ASSERT_TRUE(m->GetEnv(u"TMP", v));
  EXPECT_EQ(v, u"C:\\Windows\\TEMP");
  EXPECT_EQ(platform::ExpandEnvironment(*m, u"%TEMP%\\x.exe"),
            u"C:\\Users\\Bob\\AppData\\Local\\Temp\\x.exe");
  char16_t temp[300];
  const DWORD n = GetTempPathW(300, temp);
  EXPECT_EQ(String(temp, n), m->os.tempDir + u"\\");
}

TEST(HostNative, EnvironmentAndToken) {
  testsupport::ScopedMachine m(platform::MakeHostMachine());
  String v;
  ASSERT_TRUE(m->GetEnv(u"Path", v));
  const char* p = getenv("PATH");
  // The check runs only if the host's own PATH names /usr/bin, since a test environment may lack
  // it.
  if (p && std::string(p).find("/usr/bin") != std::string::npos) {
    EXPECT_NE(v.find(u"C:\\usr\\bin"), String::npos) << UTF8Encode(v);
  }
  EXPECT_EQ(v.find(u'/'), String::npos);
  bool root = geteuid() == 0;
  EXPECT_EQ(platform::ProcessToken().elevated, root);
  EXPECT_EQ(platform::PrivilegeEnabled(u"SeChangeNotifyPrivilege"), true);
  HANDLE t = nullptr;
  // The thread impersonates nobody, so it has no token of its own and the call must fail.
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &t));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
  uint8_t rec[48];
  // Sixteen bytes cover just the boot time and the current time, the two 64-bit values compared
  // next.
  EXPECT_EQ(NtQuerySystemInformation(SystemTimeOfDayInformation, rec, 16, nullptr), STATUS_SUCCESS);
  EXPECT_LT(GetLE64(rec), GetLE64(rec + 8));  // booted before now
}

}  // namespace
