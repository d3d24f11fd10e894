// The service control manager of the stand-in over the machine's Services keys, and the event logs
// of simulated machines.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/Machine.h"
#include "platform/WinEventLog.h"
#include "platform/WinFile.h"
#include "platform/WinNative.h"
#include "platform/WinReg.h"
#include "platform/WinSvc.h"
#include "rtl/SysUtils.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Five service keys, each for a different case. Tcpip is a driver whose image file is never
// created, Spooler a Win32 service without a DisplayName, and NoType lacks the Type value that
// makes a key a service. The drivers simdrv and offdrv name the same image, but offdrv has start
// type 4 (disabled).
const char kServicesReg[] =
    "REGEDIT4\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip]\r\n"
    "\"Type\"=dword:00000001\r\n\"Start\"=dword:00000001\r\n\"ErrorControl\"=dword:00000001\r\n"
    "\"ImagePath\"=\"System32\\\\drivers\\\\tcpip.sys\"\r\n\"Group\"=\"PNP_TDI\"\r\n"
    "\"DisplayName\"=\"TCP/IP Protocol Driver\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Spooler]\r\n"
    "\"Type\"=dword:00000010\r\n\"Start\"=dword:00000002\r\n"
    "\"ImagePath\"=\"C:\\\\Windows\\\\System32\\\\spoolsv.exe\"\r\n"
    "\"DependOnService\"=hex(7):52,50,43,53,53,00,00\r\n"
    "\"DependOnGroup\"=hex(7):00\r\n"
    "\"ObjectName\"=\"LocalSystem\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\NoType]\r\n"
    "\"Start\"=dword:00000003\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\simdrv]\r\n"
    "\"Type\"=dword:00000001\r\n\"Start\"=dword:00000003\r\n"
    "\"ImagePath\"=\"\\\\??\\\\C:\\\\drv\\\\sim.sys\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\offdrv]\r\n"
    "\"Type\"=dword:00000001\r\n\"Start\"=dword:00000004\r\n"
    "\"ImagePath\"=\"\\\\??\\\\C:\\\\drv\\\\sim.sys\"\r\n";

// Gives each test a freshly loaded machine with the services above and, for an administrator, an
// open manager handle in scm. Tests call Load themselves instead of relying on SetUp, so that they
// can set plainUser first.
class ServiceTest : public ::testing::Test {
 protected:
  void Load() {
    testsupport::SimMachine sim(dir / "m");
    sim.Set("Machine", "ComputerName", "SVCPC");
    // Windows lets only a token with this privilege enabled load drivers, which starting simdrv
    // comes down to.
    sim.Set("Token", "Enabled", "SeLoadDriverPrivilege");
    if (plainUser) sim.Set("Token", "Administrator", "0");
    // The first item is the number of records, which the event log test reads back as 3.
    sim.Set("EventLog", "System", "3,01.02.2023 10:00:00,15.06.2024 08:30:00");
    sim.Set("EventLog", "Empty", "0");
    // The one driver image that exists on the machine. The services simdrv and offdrv point at it,
    // and CreateAndDelete registers it once more under another name.
    sim.File('C', "drv/sim.sys", testsupport::SimDriverImage("SimDrv", "\\Device\\SimLink"));
    sim.Folder('C', "Windows/System32");
    sim.RegFile("services.reg", kServicesReg);
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    // A plain user would be refused SC_MANAGER_ALL_ACCESS, so scm stays null and the test opens
    // its own handle with fewer rights.
    if (plainUser) return;
    scm = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
  }
  // The body of a destructor runs before the members are destroyed, so the handle is closed while
  // its machine is still the current one.
  ~ServiceTest() override {
    if (scm) win::CloseServiceHandle(scm);
  }

  // Every service the enumeration lists (names), reading in small steps.
  std::vector<String> Enumerate(win::DWORD type, win::DWORD state, win::DWORD bufSize) {
    std::vector<String> names;
    // Elements of 64 bits align the buffer for records that hold pointers. The size is rounded up:
    // 150 bytes give 19 elements or 152 bytes, while the call is still told 150.
    std::vector<uint64_t> buf(bufSize / 8 + 1);
    // The position in the list. It must live outside the loop, because each call continues where
    // the one before it stopped.
    win::DWORD resume = 0;
    // The limit keeps a call that makes no progress from looping forever.
    for (int round = 0; round < 50; ++round) {
      win::DWORD needed = 0, count = 0;
      auto* recs = reinterpret_cast<win::ENUM_SERVICE_STATUSW*>(buf.data());
      win::BOOL ok =
          win::EnumServicesStatusW(scm, type, state, recs, bufSize, &needed, &count, &resume);
      // The names lie in the buffer that the next round overwrites, so they are copied out first.
      // A round that ends with ERROR_MORE_DATA may still have delivered records, so this comes
      // before the check of ok.
      for (win::DWORD i = 0; i < count; ++i) names.emplace_back(recs[i].lpServiceName);
      if (ok) break;
      EXPECT_EQ(win::GetLastError(), win::ERROR_MORE_DATA);
      EXPECT_GT(needed, 0u);
    }
    return names;
  }

  // Opens a handle of its own, so the result does not depend on the rights of the caller's handle.
  // It returns 0 when the query fails, which is no valid state; SERVICE_STOPPED is 1.
  win::DWORD State(const char16_t* name) {
    win::SC_HANDLE s = win::OpenServiceW(scm, name, win::SERVICE_QUERY_STATUS);
    win::SERVICE_STATUS st;
    win::BOOL ok = win::QueryServiceStatus(s, &st);
    win::CloseServiceHandle(s);
    return ok ? st.dwCurrentState : 0;
  }

  // Declared before machine and therefore destroyed after it, so the folder outlives the machine
  // loaded from it.
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  win::SC_HANDLE scm = nullptr;
  // Read by Load, so it has to be set before that call.
  bool plainUser = false;  // the machine's token is a plain user's
};

TEST_F(ServiceTest, ManagerAndServiceHandles) {
  Load();
  EXPECT_EQ(win::OpenSCManagerW(u"\\\\OTHER", nullptr, win::SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(win::GetLastError(), win::RPC_S_SERVER_UNAVAILABLE);
  // The machine's own name is accepted as a server name, whatever its case.
  win::SC_HANDLE own =
      win::OpenSCManagerW(u"\\\\svcpc", u"ServicesActive", win::SC_MANAGER_CONNECT);
  ASSERT_NE(own, nullptr);
  // Without SC_MANAGER_ENUMERATE_SERVICE the list is refused.
  win::DWORD needed = 0, count = 0;
  // The missing right is reported even though the buffer is too small as well, so access is
  // checked first.
  EXPECT_FALSE(win::EnumServicesStatusW(own, win::SERVICE_DRIVER, win::SERVICE_STATE_ALL, nullptr,
                                        0, &needed, &count, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(win::CloseServiceHandle(own));
  // A closed handle is no longer valid, and closing it again must fail.
  EXPECT_FALSE(win::CloseServiceHandle(own));

  EXPECT_EQ(win::OpenServiceW(scm, u"NoType", win::SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_DOES_NOT_EXIST);
  win::SC_HANDLE s = win::OpenServiceW(scm, u"tcpip", win::SERVICE_QUERY_STATUS);
  ASSERT_NE(s, nullptr);
  win::DWORD need = 0;
  // The right to query the status does not cover the configuration. Were the size checked first,
  // the error would be ERROR_INSUFFICIENT_BUFFER, as in ConfigFromTheServiceKey.
  EXPECT_FALSE(win::QueryServiceConfigW(s, nullptr, 0, &need));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  win::CloseServiceHandle(s);
}

TEST_F(ServiceTest, PlainUsersMayOnlyQuery) {
  plainUser = true;
  Load();
  EXPECT_EQ(win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  win::SC_HANDLE m = win::OpenSCManagerW(
      nullptr, nullptr, win::SC_MANAGER_CONNECT | win::SC_MANAGER_ENUMERATE_SERVICE);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(win::OpenServiceW(m, u"simdrv", win::SERVICE_START), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  // This asks for whatever rights the token may have, so the open succeeds. The refusal then comes
  // from the call that needs the missing right, while the status query works.
  win::SC_HANDLE s = win::OpenServiceW(m, u"simdrv", 0x02000000);  // MAXIMUM_ALLOWED
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(win::StartServiceW(s, 0, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  win::SERVICE_STATUS st;
  EXPECT_TRUE(win::QueryServiceStatus(s, &st));
  win::CloseServiceHandle(s);
  win::CloseServiceHandle(m);
}

TEST_F(ServiceTest, ConfigFromTheServiceKey) {
  Load();
  win::SC_HANDLE s = win::OpenServiceW(scm, u"SPOOLER", win::SERVICE_QUERY_CONFIG);
  ASSERT_NE(s, nullptr);
  win::DWORD need = 0;
  EXPECT_FALSE(win::QueryServiceConfigW(s, nullptr, 0, &need));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  // The strings are stored behind the structure in the same buffer, so the size needed is larger
  // than the structure.
  ASSERT_GT(need, sizeof(win::QUERY_SERVICE_CONFIGW));
  std::vector<uint64_t> buf(need / 8 + 1);
  auto* c = reinterpret_cast<win::QUERY_SERVICE_CONFIGW*>(buf.data());
  // One byte too few is refused. The call must also leave the full size in need, because the next
  // call passes it as the buffer size.
  EXPECT_FALSE(win::QueryServiceConfigW(s, c, need - 1, &need));
  ASSERT_TRUE(win::QueryServiceConfigW(s, c, need, &need));
  EXPECT_EQ(c->dwServiceType, win::SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(c->dwStartType, win::SERVICE_AUTO_START);
  EXPECT_EQ(String(c->lpBinaryPathName), u"C:\\Windows\\System32\\spoolsv.exe");
  EXPECT_EQ(String(c->lpDependencies), u"RPCSS");
  // RPCSS takes the indexes 0 to 4 and its own zero index 5; the zero at index 6 closes the list.
  EXPECT_EQ(c->lpDependencies[6], u'\0');
  EXPECT_EQ(String(c->lpServiceStartName), u"LocalSystem");
  EXPECT_EQ(String(c->lpDisplayName), u"Spooler");  // no DisplayName: the key's name
  // A missing Group gives an empty string, not a null pointer.
  EXPECT_EQ(String(c->lpLoadOrderGroup), u"");
  win::CloseServiceHandle(s);
}

TEST_F(ServiceTest, EnumerationByTypeStateAndInSmallSteps) {
  Load();
  // Sorted without regard to case; by character codes Tcpip would come first. A disabled driver is
  // listed too, and NoType is not.
  const std::vector<String> drivers = {u"offdrv", u"simdrv", u"Tcpip"};
  EXPECT_EQ(Enumerate(win::SERVICE_DRIVER, win::SERVICE_STATE_ALL, 4096), drivers);
  // The three records and their names do not fit into 150 bytes, so this goes through several
  // rounds and must neither lose nor repeat a service.
  EXPECT_EQ(Enumerate(win::SERVICE_DRIVER, win::SERVICE_STATE_ALL, 150), drivers);
  EXPECT_EQ(Enumerate(win::SERVICE_WIN32, win::SERVICE_STATE_ALL, 4096),
            std::vector<String>{u"Spooler"});
  EXPECT_TRUE(Enumerate(win::SERVICE_DRIVER, win::SERVICE_ACTIVE, 4096).empty());
  // A buffer too small for even one record.
  win::DWORD needed = 0, count = 0, resume = 0;
  EXPECT_FALSE(win::EnumServicesStatusW(scm, win::SERVICE_DRIVER, win::SERVICE_STATE_ALL, nullptr,
                                        0, &needed, &count, &resume));
  EXPECT_EQ(win::GetLastError(), win::ERROR_MORE_DATA);
  EXPECT_EQ(count, 0u);
  // The size covers all the services still to come, records and strings, not just the next one.
  EXPECT_GT(needed, 3 * sizeof(win::ENUM_SERVICE_STATUSW));
}

TEST_F(ServiceTest, DriversStartAndStopThroughTheKernel) {
  Load();
  win::SC_HANDLE s = win::OpenServiceW(scm, u"simdrv", win::SERVICE_ALL_ACCESS);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(State(u"simdrv"), win::SERVICE_STOPPED);
  win::SERVICE_STATUS st;
  // Nothing has started the driver yet, so there is nothing to stop.
  EXPECT_FALSE(win::ControlService(s, win::SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_NOT_ACTIVE);
  ASSERT_TRUE(win::StartServiceW(s, 0, nullptr)) << win::GetLastError();
  EXPECT_EQ(State(u"simdrv"), win::SERVICE_RUNNING);
  EXPECT_EQ(Enumerate(win::SERVICE_DRIVER, win::SERVICE_ACTIVE, 4096),
            std::vector<String>{u"simdrv"});
  EXPECT_FALSE(win::StartServiceW(s, 0, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_TRUE(win::ControlService(s, win::SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(st.dwCurrentState, win::SERVICE_STOPPED);
  EXPECT_EQ(State(u"simdrv"), win::SERVICE_STOPPED);
  win::CloseServiceHandle(s);

  // The image is the one simdrv has just run from, so only the start type can be the reason for
  // the refusal.
  s = win::OpenServiceW(scm, u"offdrv", win::SERVICE_START);
  EXPECT_FALSE(win::StartServiceW(s, 0, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_DISABLED);
  win::CloseServiceHandle(s);
  s = win::OpenServiceW(scm, u"Tcpip", win::SERVICE_START);
  EXPECT_FALSE(win::StartServiceW(s, 0, nullptr));  // its image is not on the machine
  win::CloseServiceHandle(s);
  // A Win32 service can be listed and queried, but its program is not run here.
  s = win::OpenServiceW(scm, u"Spooler", win::SERVICE_START);
  EXPECT_FALSE(win::StartServiceW(s, 0, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_SUPPORTED);
  win::CloseServiceHandle(s);
}

TEST_F(ServiceTest, CreateAndDelete) {
  Load();
  win::SC_HANDLE s = win::CreateServiceW(scm, u"newdrv", u"New driver", win::SERVICE_ALL_ACCESS,
                                         win::SERVICE_KERNEL_DRIVER, win::SERVICE_DEMAND_START,
                                         win::SERVICE_ERROR_IGNORE, u"\\??\\C:\\drv\\sim.sys",
                                         nullptr, nullptr, u"dep1\0dep2\0", nullptr, u"secret");
  ASSERT_NE(s, nullptr) << win::GetLastError();
  // Service names are compared without case, so NEWDRV is already taken.
  EXPECT_EQ(win::CreateServiceW(scm, u"NEWDRV", nullptr, 0, 1, 3, 0, u"x.sys", nullptr, nullptr,
                                nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_EXISTS);
  // The key holds what was asked, and no password anywhere.
  win::HKEY k = nullptr;
  ASSERT_EQ(
      win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\newdrv", 0,
                         win::KEY_READ, &k),
      0);
  win::DWORD type = 0, size = 0, values = 0;
  // With a null data pointer the call returns only the type and the size.
  EXPECT_EQ(win::RegQueryValueExW(k, u"ImagePath", nullptr, &type, nullptr, &size), 0);
  EXPECT_EQ(type, win::REG_EXPAND_SZ);
  EXPECT_EQ(win::RegQueryValueExW(k, u"DependOnService", nullptr, &type, nullptr, &size), 0);
  // The two names of four letters, a zero after each and the zero that closes the list make 11
  // characters of 2 bytes.
  EXPECT_EQ(size, 22u);
  win::RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                        nullptr, nullptr, nullptr);
  EXPECT_EQ(values, 6u);  // Type, Start, ErrorControl, ImagePath, DisplayName, DependOnService
  win::RegCloseKey(k);
  EXPECT_EQ(Enumerate(win::SERVICE_DRIVER, win::SERVICE_STATE_ALL, 4096).size(), 4u);

  EXPECT_TRUE(win::DeleteService(s));
  // The handle is still open, so the service is only marked. Once the handle is closed below, the
  // service can no longer be opened.
  EXPECT_FALSE(win::DeleteService(s));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_MARKED_FOR_DELETE);
  win::CloseServiceHandle(s);
  EXPECT_EQ(win::OpenServiceW(scm, u"newdrv", win::SERVICE_ALL_ACCESS), nullptr);
  // Win32 services cannot start at boot.
  EXPECT_EQ(win::CreateServiceW(scm, u"badsvc", nullptr, 0, win::SERVICE_WIN32_OWN_PROCESS,
                                win::SERVICE_BOOT_START, 0, u"C:\\a.exe", nullptr, nullptr, nullptr,
                                nullptr, nullptr),
            nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
}

TEST_F(ServiceTest, EventLogRecords) {
  Load();
  // The settings in Load name no log called Security, and a log that is not there cannot be
  // opened.
  EXPECT_EQ(win::OpenEventLogW(nullptr, u"Security"), nullptr);
  EXPECT_EQ(win::OpenEventLogW(u"\\\\other", u"System"), nullptr);
  win::HANDLE h = win::OpenEventLogW(nullptr, u"system");
  ASSERT_NE(h, nullptr);
  win::DWORD n = 0;
  EXPECT_TRUE(win::GetNumberOfEventLogRecords(h, &n));
  EXPECT_EQ(n, 3u);
  std::vector<uint8_t> buf(4096);
  win::DWORD read = 0, needed = 0;
  const win::DWORD back = win::EVENTLOG_SEQUENTIAL_READ | win::EVENTLOG_BACKWARDS_READ;
  // A refused read must not move the position: the loop below still gets record 3 first.
  EXPECT_FALSE(win::ReadEventLogW(h, back, 0, buf.data(), 0, &read, &needed));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  // The fixed part of an event record is 56 bytes, and its strings follow.
  ASSERT_GT(needed, 56u);
  // Kept apart because later calls write to needed again.
  const win::DWORD one = needed;
  // One record at a time, newest first: 3, 2, 1, then the end.
  for (uint32_t want : {3u, 2u, 1u}) {
    ASSERT_TRUE(win::ReadEventLogW(h, back, 0, buf.data(), one, &read, &needed));
    // The record number is at offset 8 and the length at offset 0. A length equal to the bytes
    // read proves that exactly one record came back. The length is repeated in the last four
    // bytes.
    EXPECT_EQ(GetLE32(&buf[8]), want);
    EXPECT_EQ(GetLE32(&buf[0]), read);
    EXPECT_EQ(GetLE32(&buf[read - 4]), read);
  }
  EXPECT_FALSE(win::ReadEventLogW(h, back, 0, buf.data(), 4096, &read, &needed));
  EXPECT_EQ(win::GetLastError(), win::ERROR_HANDLE_EOF);
  // A seek read takes the record number from the offset argument, so it works although the
  // sequential read has reached the end.
  ASSERT_TRUE(win::ReadEventLogW(h, win::EVENTLOG_SEEK_READ | win::EVENTLOG_FORWARDS_READ, 2,
                                 buf.data(), 4096, &read, &needed));
  EXPECT_EQ(GetLE32(&buf[8]), 2u);
  // Both records have the same length, so the total is twice the first.
  EXPECT_EQ(read, 2 * GetLE32(&buf[0]));  // records 2 and 3
  EXPECT_TRUE(win::CloseEventLog(h));
}

}  // namespace
