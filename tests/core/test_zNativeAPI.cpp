/*
 * Checks how Windows service, native and version functions are bound at run time, on a simulated
 * machine whose module table the tests edit. The bound functions sit in global pointers that
 * outlive a test, so the fixture resets them before and after it. A successful load of the service
 * group holds until the next reset, while the version and affinity calls look their entry up
 * again. A test therefore edits the table, resets where needed, loads, and then compares pointers
 * or answers.
 */
#include <gtest/gtest.h>

#include "core/zNativeAPI.h"
#include "platform/WinModule.h"
#include "platform/WinToken.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using namespace win;

HANDLE FakeOpenSCManager(LPCWSTR, LPCWSTR, DWORD) { return reinterpret_cast<HANDLE>(0x10); }
HANDLE FakeOpenService(HANDLE, LPCWSTR, DWORD) { return nullptr; }
BOOL FakeEnum(HANDLE, DWORD, DWORD, ENUM_SERVICE_STATUSW*, DWORD, DWORD*, DWORD*, DWORD*) {
  return FALSE;
}
BOOL FakeQueryConfig(HANDLE, QUERY_SERVICE_CONFIGW*, DWORD, DWORD*) { return FALSE; }
BOOL FakeClose(HANDLE) { return TRUE; }
BOOL FakeStart(HANDLE, DWORD, LPCWSTR*) { return FALSE; }
HANDLE FakeCreate(HANDLE, LPCWSTR, LPCWSTR, DWORD, DWORD, DWORD, DWORD, LPCWSTR, LPCWSTR, DWORD*,
                  LPCWSTR, LPCWSTR, LPCWSTR) {
  return nullptr;
}
BOOL FakeDelete(HANDLE) { return FALSE; }
BOOL FakeControl(HANDLE, DWORD, SERVICE_STATUS*) { return FALSE; }
BOOL Windows98(OSVERSIONINFOW* v) {
  v->dwMajorVersion = 4;
  v->dwMinorVersion = 10;
  v->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
  return TRUE;
}

// F is deduced as the whole function type, so one helper takes fakes of differing signatures. The
// cast drops that type, and nothing checks that a fake matches the prototype of the name it is
// stored under.
template <class F>
FARPROC P(F* f) {
  return reinterpret_cast<FARPROC>(f);
}

class NativeAPITest : public ::testing::Test {
 protected:
  NativeAPITest() : sim(dir / "m") {
    sim.Set("Token", "Enabled", "SeLoadDriverPrivilege");
    sim.RegFile("s.reg",
                "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\d]\r\n"
                "\"ImagePath\"=\"\\\\??\\\\C:\\\\d.sys\"\r\n");
    // The length is given because the text holds zero bytes, at which a plain literal would end:
    // 32 written characters and the literal's own terminator make 33.
    sim.File('C', "d.sys", std::string("MZ\0QVT-SIMULATED-DRIVER\0D\0\\\\.\\D\0", 33));
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    ResetNativeAPI();
  }
  ~NativeAPITest() override { ResetNativeAPI(); }
  void AddServiceExports(bool withOptional, bool withCreate) {
    platform::ModuleTable& t = platform::Modules();
    const String adv = u"advapi32.dll";
    // All nine names are removed first, so a flag passed as false means an absent export and not
    // the one the machine brings.
    for (const char* n : {"OpenSCManagerW", "OpenServiceW", "EnumServicesStatusW",
                          "QueryServiceConfigW", "CloseServiceHandle", "StartServiceW",
                          "CreateServiceW", "DeleteService", "ControlService"})
      t.RemoveExport(adv, n);
    t.SetExport(adv, "OpenSCManagerW", P(&FakeOpenSCManager));
    t.SetExport(adv, "OpenServiceW", P(&FakeOpenService));
    t.SetExport(adv, "EnumServicesStatusW", P(&FakeEnum));
    t.SetExport(adv, "QueryServiceConfigW", P(&FakeQueryConfig));
    t.SetExport(adv, "CloseServiceHandle", P(&FakeClose));
    t.SetExport(adv, "StartServiceW", P(&FakeStart));
    if (withCreate) t.SetExport(adv, "CreateServiceW", P(&FakeCreate));
    if (withOptional) {
      t.SetExport(adv, "DeleteService", P(&FakeDelete));
      t.SetExport(adv, "ControlService", P(&FakeControl));
    }
  }
  // Declaration order matters: sim writes below dir, and machine is destroyed before both. The
  // destructor body resets the pointers earlier still, while the simulated machine is in place.
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

// The device is shifted left by 16, the access by 14, the function by 2, and the method is added:
// device 0x22 with function 0x80A gives 0x220000 + 0x2028, and access 2 with function 1 adds
// 0x8000 + 4.
TEST(CtlCode, DriverRequestCodes) {
  static_assert(CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS) == 0x222000);
  EXPECT_EQ(CTL_CODE(0x22, 0x80A, 0, 0), 0x222028u);
  EXPECT_EQ(CTL_CODE(9, 28, 3, 0), 0x90073u);
  EXPECT_EQ(CTL_CODE(0x22, 1, 0, 2), 0x228004u);
}

TEST_F(NativeAPITest, ServiceGroupOfTheMachine) {
  ASSERT_TRUE(LoadServiceAPI());
  EXPECT_EQ(::OpenSCManagerW, &win::OpenSCManagerW);
  EXPECT_EQ(::ControlService, &win::ControlService);
  HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, 0xF003F);
  ASSERT_TRUE(scm);
  EXPECT_TRUE(::CloseServiceHandle(scm));
}

TEST_F(NativeAPITest, ServiceGroupNeedsTheFirstSevenOnly) {
  AddServiceExports(false, true);
  ASSERT_TRUE(LoadServiceAPI());
  EXPECT_EQ(::OpenSCManagerW, &FakeOpenSCManager);
  EXPECT_EQ(::DeleteService, nullptr);
  EXPECT_EQ(::ControlService, nullptr);
  // Bound once: later changes of the table are not seen.
  platform::Modules().RemoveExport(u"advapi32.dll", "StartServiceW");
  EXPECT_TRUE(LoadServiceAPI());
  EXPECT_EQ(::StartServiceW, &FakeStart);

  ResetNativeAPI();
  platform::ResetModules();
  AddServiceExports(true, false);
  EXPECT_FALSE(LoadServiceAPI());
  // A failed load still leaves the pointers it found, so callers have to go by the answer and not
  // by a single pointer being set.
  EXPECT_EQ(::DeleteService, &FakeDelete);
  platform::Modules().RemoveModule(u"advapi32.dll");
  ResetNativeAPI();
  EXPECT_FALSE(LoadServiceAPI());
}

TEST_F(NativeAPITest, NotNTBindsNothing) {
  AddServiceExports(true, true);
  EXPECT_TRUE(IsWinNT());
  platform::Modules().SetExport(u"kernel32.dll", "GetVersionExW", P(&Windows98));
  // No reset stands between the two answers, so the version is asked again on each call. Once it
  // is not NT, the load is refused and OpenSCManagerW stays null although all nine exports are
  // present.
  EXPECT_FALSE(IsWinNT());
  EXPECT_FALSE(LoadServiceAPI());
  EXPECT_EQ(::OpenSCManagerW, nullptr);
  EXPECT_FALSE(LoadNtdllAPI());
  EXPECT_EQ(::NtQueryInformationFile, nullptr);
  EXPECT_EQ(::ZwLoadDriver, nullptr);
  EXPECT_EQ(CallSetProcessAffinityMask(GetCurrentProcess(), 1), FALSE);
}

TEST_F(NativeAPITest, NativeGroupAndItsFallbacks) {
  ASSERT_TRUE(LoadNtdllAPI());
  EXPECT_TRUE(::NtQuerySystemInformation && ::ZwQueryKey && ::ZwLoadDriver && ::ZwUnloadDriver &&
              ::NtSetInformationFile && ::NtQueryInformationProcess);

  // The UNICODE_STRING only points at these characters, so key has to live as long as u is used.
  String key = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\d";
  UNICODE_STRING u;
  RtlInitUnicodeString(&u, key.c_str());
  EXPECT_EQ(CallZwLoadDriver(&u), 0);
  EXPECT_EQ(CallZwLoadDriver(&u), STATUS_IMAGE_ALREADY_LOADED);
  EXPECT_EQ(CallZwUnloadDriver(&u), 0);

  platform::Modules().RemoveExport(u"ntdll.dll", "ZwLoadDriver");
  platform::Modules().RemoveExport(u"ntdll.dll", "ZwUnloadDriver");
  ResetNativeAPI();
  EXPECT_EQ(CallZwLoadDriver(&u), 1);  // binds again first, still missing
  EXPECT_EQ(CallZwUnloadDriver(&u), 1);
  EXPECT_TRUE(::NtQueryInformationFile);  // the rebind found the others

  platform::Modules().RemoveExport(u"ntdll.dll", "NtQueryInformationFile");
  EXPECT_FALSE(LoadNtdllAPI());
  platform::Modules().RemoveModule(u"ntdll.dll");
  EXPECT_FALSE(LoadNtdllAPI());
  // No reset precedes the load, yet the pointer is null afterwards: unlike the service group, this
  // one is bound afresh and gives up what it held.
  EXPECT_EQ(::ZwQueryKey, nullptr);
}

TEST_F(NativeAPITest, VersionAndAffinityLookedUpOnEachCall) {
  OSVERSIONINFOEXW v;
  ASSERT_EQ(CallRtlGetVersion(reinterpret_cast<OSVERSIONINFOW*>(&v)), 0);
  EXPECT_EQ(v.dwMajorVersion, 6u);
  EXPECT_EQ(v.dwBuildNumber, 7601u);
  EXPECT_EQ(CallSetProcessAffinityMask(GetCurrentProcess(), 1), TRUE);
  platform::Modules().RemoveExport(u"ntdll.dll", "RtlGetVersion");
  platform::Modules().RemoveExport(u"kernel32.dll", "SetProcessAffinityMask");
  // No ResetNativeAPI follows the removal, so the changed answers show that neither entry is
  // remembered. A missing RtlGetVersion gives -1, a missing SetProcessAffinityMask FALSE.
  EXPECT_EQ(CallRtlGetVersion(reinterpret_cast<OSVERSIONINFOW*>(&v)), -1);
  EXPECT_EQ(CallSetProcessAffinityMask(GetCurrentProcess(), 1), FALSE);
}

}  // namespace
