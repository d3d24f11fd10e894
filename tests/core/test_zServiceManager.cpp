// The service manager: the two listings (service control manager and registry), start and stop,
// the start value, display names and the deletion of services by their binary.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/zLogSystem.h"
#include "core/zNativeAPI.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zServiceManager.h"
#include "core/zSharedFunctions.h"
#include "platform/Machine.h"
#include "platform/WinNative.h"
#include "platform/WinSvc.h"
#include "support/ImageFixture.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

const char kServicesReg[] =
    "REGEDIT4\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip]\r\n"
    "\"Type\"=dword:00000001\r\n\"Start\"=dword:00000001\r\n"
    "\"ImagePath\"=\"System32\\\\drivers\\\\tcpip.sys\"\r\n\"Group\"=\"PNP_TDI\"\r\n"
    "\"DisplayName\"=\"TCP/IP Protocol Driver\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\NoImg]\r\n"
    "\"Type\"=dword:00000001\r\n\"Start\"=dword:00000003\r\n"
    "\"DisplayName\"=\"@nosuch.dll,-101\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Spooler]\r\n"
    "\"Type\"=dword:00000010\r\n\"Start\"=dword:00000002\r\n"
    "\"ImagePath\"=\"C:\\\\Windows\\\\System32\\\\spoolsv.exe\"\r\n"
    "\"DependOnService\"=hex(7):52,50,43,53,53,00,44,43,4f,4d,00,00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\OddKey]\r\n"
    "\"Type\"=\"not a number\"\r\n"
    "\"ImagePath\"=\"C:\\\\odd.sys\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\simdrv]\r\n"
    "\"Type\"=dword:00000001\r\n\"Start\"=dword:00000003\r\n"
    "\"ImagePath\"=\"\\\\??\\\\C:\\\\drv\\\\sim.sys\"\r\n";

class ServiceManagerTest : public ::testing::Test {
 protected:
  // Everything must be described before sim.Load(), and the system folders and the native API are
  // set up again only once the new machine is in place. A plain user differs from the default one
  // just in the Administrator entry: the driver privilege is listed in both cases.
  void Load(bool plainUser = false) {
    testsupport::SimMachine sim(dir / "m");
    sim.Set("Machine", "ComputerName", "SVCPC");
    sim.Set("Token", "Enabled", "SeLoadDriverPrivilege");
    if (plainUser) sim.Set("Token", "Administrator", "0");
    sim.File('C', "drv/sim.sys", testsupport::SimDriverImage("SimDrv", "\\Device\\SimLink"));
    sim.File('C', "Windows/System32/drivers/tcpip.sys", "MZ");
    sim.File('C', "Windows/System32/drivers/NoImg.sys", "MZ");
    sim.File('C', "Windows/System32/spoolsv.exe", "MZ");
    sim.RegFile("services.reg", kServicesReg);
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
    ResetNativeAPI();
    InitThreadLogging();
    // The callback keeps a raw pointer to this fixture, which is why the destructor has to unhook
    // it.
    ThreadLogger()->OnAddToLog = [this](const String& m, Integer) { log.push_back(m); };
  }
  // The body runs before the members are destroyed, so the machine still exists while the callback
  // is cleared and the native API is reset. The logger is checked for null before it is touched.
  ~ServiceManagerTest() override {
    if (ThreadLogger()) ThreadLogger()->OnAddToLog = nullptr;
    ResetNativeAPI();
  }

  // The result points into the array passed in, so it must be looked up again after a refresh. A
  // name that is not listed gives null; the comparison is exact, unlike that of ServiceExists.
  static const TServiceInfo* Find(const TServiceArray& a, const String& name) {
    for (const auto& s : a)
      if (s.Name == name) return &s;
    return nullptr;
  }
  // A set ignores the order of the listing and would hide a name listed twice; the size checks in
  // the tests cover the count.
  static std::set<String> Names(const TServiceArray& a) {
    std::set<String> n;
    for (const auto& s : a) n.insert(s.Name);
    return n;
  }

  // Members are destroyed in reverse order, so the machine goes before the folder that holds its
  // files. Keep the folder declared first.
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::vector<String> log;
};

TEST_F(ServiceManagerTest, RegistryListingTakesKeysWithImagePathByTypeFilter) {
  Load();
  TServiceManager sm;
  EXPECT_EQ(sm.GetLastErrorRes, 0xFFFFFFFFu);
  // The first argument picks the kind: 1 lists drivers, 0 lists Win32 services and 2 lists both.
  sm.RefreshServicesByReg(1, 0);
  // no ImagePath: missing; Type unreadable: kept whatever the filter
  EXPECT_EQ(Names(sm.ServiceArray), (std::set<String>{u"Tcpip", u"OddKey", u"simdrv"}));
  const TServiceInfo* t = Find(sm.ServiceArray, u"Tcpip");
  ASSERT_NE(t, nullptr);
  // A registry key does not tell whether its service runs, so the state is shown as a question
  // mark.
  EXPECT_EQ(t->Status, u"?");
  EXPECT_EQ(t->BinFile, u"System32\\drivers\\tcpip.sys");  // as stored
  EXPECT_EQ(t->Group, u"PNP_TDI");
  EXPECT_EQ(t->Descr, u"TCP/IP Protocol Driver");
  // All bits set marks a Type that could not be read as a number.
  EXPECT_EQ(Find(sm.ServiceArray, u"OddKey")->dwServiceType, 0xFFFFFFFFu);

  sm.RefreshServicesByReg(0, 0);
  EXPECT_EQ(Names(sm.ServiceArray), (std::set<String>{u"Spooler", u"OddKey"}));
  // Five keys less NoImg, which has no ImagePath, leave four.
  sm.RefreshServicesByReg(2, 0);
  EXPECT_EQ(sm.ServiceArray.size(), 4u);
}

TEST_F(ServiceManagerTest, ControlManagerListingResolvesBinaries) {
  Load();
  TServiceManager sm;
  // The second argument filters by state: 2 lists stopped services too, 0 only running ones.
  // OddKey, listed from the registry under each filter, does not appear here.
  sm.RefreshServicesByAPI(1, 2);
  EXPECT_EQ(Names(sm.ServiceArray), (std::set<String>{u"Tcpip", u"NoImg", u"simdrv"}));
  const TServiceInfo* n = Find(sm.ServiceArray, u"NoImg");
  ASSERT_NE(n, nullptr);
  // without an image path: its name + ".sys", found in the drivers folder
  EXPECT_TRUE(SameText(n->BinFile, u"C:\\Windows\\System32\\drivers\\NoImg.sys"))
      << UTF8Encode(n->BinFile);
  EXPECT_EQ(n->CheckResult, -1);
  EXPECT_EQ(n->dwCurrentState, win::SERVICE_STOPPED);
  // Status holds a message key, not readable text; a running service gets a different key, as the
  // end of this test shows.
  EXPECT_EQ(n->Status, u"$QVT0475");
  EXPECT_TRUE(SameText(Find(sm.ServiceArray, u"Tcpip")->BinFile,
                       u"C:\\Windows\\System32\\drivers\\tcpip.sys"));
  EXPECT_EQ(Find(sm.ServiceArray, u"Tcpip")->Group, u"PNP_TDI");

  sm.RefreshServicesByAPI(0, 2);
  ASSERT_EQ(sm.ServiceArray.size(), 1u);
  EXPECT_EQ(sm.ServiceArray[0].Dependencies, u"RPCSS");  // the first one only
  // The lookup ignores case and sees just the array it is given: Tcpip exists on the machine, but
  // the last refresh asked for Win32 services.
  EXPECT_TRUE(TServiceManager::ServiceExists(u"sPOOLER", sm.ServiceArray));
  EXPECT_FALSE(TServiceManager::ServiceExists(u"Tcpip", sm.ServiceArray));

  // state filter: nothing is running yet
  sm.RefreshServicesByAPI(2, 0);
  EXPECT_TRUE(sm.ServiceArray.empty());
  ASSERT_TRUE(sm.StartService(u"simdrv"));
  sm.RefreshServicesByAPI(2, 0);
  ASSERT_EQ(sm.ServiceArray.size(), 1u);
  EXPECT_EQ(sm.ServiceArray[0].Status, u"$QVT0884");
}

TEST_F(ServiceManagerTest, StartStopAndStatus) {
  Load();
  TServiceManager sm;
  // -2 stands for a service that does not exist. Other results are the Win32 state numbers: 1 is
  // stopped, 4 is running.
  EXPECT_EQ(sm.GetServiceStatus(u"missing"), -2);
  EXPECT_EQ(sm.GetServiceStatus(u"simdrv"), 1);
  EXPECT_FALSE(sm.StartService(u"missing"));
  EXPECT_FALSE(sm.StartService(u"Spooler"));  // Win32 services do not run here
  EXPECT_TRUE(sm.StartService(u"simdrv"));
  EXPECT_EQ(sm.GetServiceStatus(u"simdrv"), 4);
  EXPECT_FALSE(sm.StartService(u"simdrv"));
  EXPECT_EQ(sm.GetLastErrorRes, win::ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_TRUE(sm.StopService(u"simdrv"));
  EXPECT_EQ(sm.GetServiceStatus(u"simdrv"), 1);
  // the stop control's own outcome is only in the error code
  EXPECT_TRUE(sm.StopService(u"simdrv"));
  EXPECT_EQ(sm.GetLastErrorRes, win::ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(ServiceManagerTest, PlainUserMayOnlyQuery) {
  Load(true);
  TServiceManager sm;
  EXPECT_EQ(sm.GetServiceStatus(u"simdrv"), 1);
  EXPECT_FALSE(sm.StartService(u"simdrv"));
  EXPECT_EQ(sm.GetLastErrorRes, win::ERROR_ACCESS_DENIED);
  // The refused start must leave the driver stopped.
  EXPECT_EQ(sm.GetServiceStatus(u"simdrv"), 1);
  sm.RefreshServicesByAPI(2, 2);
  EXPECT_EQ(sm.ServiceArray.size(), 4u);
}

TEST_F(ServiceManagerTest, StartValueAndDisplayName) {
  Load();
  TServiceManager sm;
  EXPECT_EQ(sm.GetServiceStart(u"Spooler"), 2);
  // A key without a Start value and a missing key both give -1, so the caller cannot tell them
  // apart.
  EXPECT_EQ(sm.GetServiceStart(u"OddKey"), -1);
  EXPECT_EQ(sm.GetServiceStart(u"missing"), -1);
  // 4 is the Win32 start value for a disabled service; reading it back proves that it reached the
  // registry.
  EXPECT_TRUE(sm.SetServiceStart(u"Spooler", 4));
  EXPECT_EQ(sm.GetServiceStart(u"Spooler"), 4);
  EXPECT_FALSE(sm.SetServiceStart(u"missing", 4));
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.KeyExists(u"SYSTEM\\CurrentControlSet\\Services\\missing"));  // not created

  EXPECT_EQ(sm.GetServiceName(u"Tcpip"), u"TCP/IP Protocol Driver");
  // a resource reference whose module has no such text stays as stored
  EXPECT_EQ(sm.GetServiceName(u"NoImg"), u"@nosuch.dll,-101");
  // No DisplayName and no such service both give an empty text; the key name is not used instead.
  EXPECT_EQ(sm.GetServiceName(u"OddKey"), u"");
  EXPECT_EQ(sm.GetServiceName(u"missing"), u"");
}

TEST_F(ServiceManagerTest, DeleteServiceByFileRemovesMatchingKeys) {
  Load();
  TServiceManager sm;
  sm.RefreshServicesByAPI(2, 2);
  // The case differs from the real path and the registry holds only a relative one, so the match
  // has to be made on the resolved path, ignoring case.
  sm.DeleteServiceByFile(u"c:\\windows\\system32\\DRIVERS\\tcpip.sys");
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.KeyExists(u"SYSTEM\\CurrentControlSet\\Services\\Tcpip"));
  EXPECT_TRUE(reg.KeyExists(u"SYSTEM\\CurrentControlSet\\Services\\NoImg"));
  EXPECT_TRUE(reg.KeyExists(u"SYSTEM\\CurrentControlSet\\Services\\Spooler"));
  // One matching service gives exactly one log line, received through the callback set in Load.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], u"$QVT0424 Tcpip");
}

// Runs on an image fixture instead of a simulated machine, without the shared class above, so it
// repeats the set-up order: machine first, then system folders and native API.
TEST(ServiceManagerImage, ListsTheServicesOfAnImage) {
  testsupport::TempDir dir;
  testsupport::ImageFixture img(dir / "img");
  img.Dword(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\Disk", u"Type", 1);
  img.Dword(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\Disk", u"Start", 0);
  img.Text(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\Disk", u"ImagePath",
           u"System32\\drivers\\disk.sys", true);
  img.File("Windows/System32/drivers/disk.sys", "MZ");
  testsupport::ScopedMachine machine(img.Load());
  InitSystemFolders();
  ResetNativeAPI();
  TServiceManager sm;
  sm.RefreshServicesByReg(1, 0);
  EXPECT_TRUE(TServiceManager::ServiceExists(u"disk", sm.ServiceArray));
  sm.RefreshServicesByAPI(1, 2);
  // Without this flag the loop would pass silently if Disk were not listed at all.
  bool found = false;
  for (const auto& s : sm.ServiceArray)
    if (s.Name == u"Disk") {
      found = true;
      EXPECT_EQ(s.Status, u"$QVT0475");
    }
  EXPECT_TRUE(found);
  // 0 is a real start value here and must not be confused with the -1 for failure.
  EXPECT_EQ(sm.GetServiceStart(u"Disk"), 0);
  EXPECT_EQ(sm.GetServiceStatus(u"Disk"), 1);
  ResetNativeAPI();
}

}  // namespace
