// The process monitor's client against the simulated device: installation with the service group
// and tag, the link test, every request and its reply, the engine-level operations (list, kill,
// start, stop) and the host machine's failure paths.

#include <algorithm>
#include <filesystem>
#include <string>

#include "DriverFixture.h"
#include "core/zEngineContext.h"
#include "core/zRegFacts.h"
#include "engine/zQVTDriverRK.h"
#include "platform/WinProcess.h"
#include "rtl/CodePages.h"

namespace {

using drivertest::DriverMachine;

// The text lives in a static string, so the returned pointer outlasts the call but is good only
// until the next one, which overwrites it. The list is inserted without quotes, so the caller
// passes a typed value such as "hex(7):...".
const char* GroupOrder(const char* list) {
  static std::string text;
  text = std::string(
             "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\"
             "ServiceGroupOrder]\r\n\"List\"=") +
         list + "\r\n";
  return text.c_str();
}

// Sets up one process in the ordinary table (100), one that only the kernel part knows (666) and
// one driver with a fixed base. A test changes the simulation before Start().
class MonitorDriver : public DriverMachine {
 protected:
  MonitorDriver() {
    sim.File('C', "apps/a.exe", "MZ");
    sim.Set("Process.1", "PID", "100").Set("Process.1", "Image", "C:\\apps\\a.exe");
    sim.Set("KernelProcess.1", "PID", "666")
        .Set("KernelProcess.1", "Name", "hidden.exe")
        .Set("KernelProcess.1", "FullName", "\\Device\\HarddiskVolume1\\x\\hidden.exe");
    sim.Set("Drivers", "Driver1", "ntoskrnl.exe").Set("Drivers", "Driver1.Base", "0x804D7000");
  }
  // The client sits in the global engine context and holds the address of kmbase, so it is dropped
  // here, before the base class is destroyed.
  ~MonitorDriver() override { EngineContext().DriverRK.reset(); }
  // Puts a new client into the engine context, where StartPMDriver, KillProcessByPM and the other
  // free functions find it. A second call replaces the object, which leaves references from the
  // first call dangling.
  TQVTDriverRK& Client() {
    EngineContext().DriverRK = MakeOwnedNew<TQVTDriverRK>();
    TQVTDriverRK& d = *EngineContext().DriverRK;
    d.SetDriverPath(DriverDir());
    d.KMBase = &kmbase;
    return d;
  }
  // Rebuilds the full control code from the function number and looks for it in the device's
  // record. For 0x805 the shift gives 0x2014 and the code is 0x222014.
  bool Sent(uint32_t function) {
    auto& r = Kernel().requests;
    return std::find(r.begin(), r.end(), 0x220000u | (function << 2)) != r.end();
  }
  // A missing key and a missing value give different marker texts, so a test can tell a removed
  // service from one that merely lacks the value.
  static String ServiceValue(const String& svc, const String& name, bool integer = false) {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(u"SYSTEM\\CurrentControlSet\\Services\\" + svc)) return u"<no key>";
    if (!reg.ValueExists(name)) return u"<none>";
    return integer ? IntToStr(reg.ReadInteger(name)) : reg.ReadString(name);
  }
};

TEST_F(MonitorDriver, InstallWritesTheSecondGroupAndTheTag) {
  // In a REGEDIT4 file a hex(7) value holds single-byte text, so one zero byte ends a name and a
  // further one ends the list.
  sim.RegFile("groups.reg", GroupOrder("hex(7):41,00,20,42,20,00,43,00,00"));
  Start();
  TQVTDriverRK& d = Client();
  EXPECT_EQ(d.DriverLinkName, u"\\\\.\\\\QvtRMDeviceLink");
  ASSERT_TRUE(d.InstallDriver());
  // Installing replaces the built-in link name seen above with the one from the database.
  EXPECT_EQ(d.DriverLinkName, u"\\\\.\\QvtMonitorLink");
  const String svc = AnsiToString(GetQVTSvcName(8, 3));
  EXPECT_EQ(d.DriverSvcName, svc);
  EXPECT_EQ(ServiceValue(svc, u"Group"), u"B");
  EXPECT_EQ(ServiceValue(svc, u"Tag", true), u"1");
  EXPECT_EQ(ServiceValue(svc, u"Start", true), u"1");
  EXPECT_EQ(ServiceValue(svc, u"DisplayName"), u"QVT-RK Kernel Driver");
  EXPECT_TRUE(FileExists(DriverDir() + d.DriverName()));
  EXPECT_TRUE(d.UnInstallDriver());
  EXPECT_FALSE(FileExists(DriverDir() + d.DriverName()));
  // Uninstalling takes away the whole service key, not just its values, hence the marker for a
  // missing key.
  EXPECT_EQ(ServiceValue(svc, u"Tag"), u"<no key>");
}

TEST_F(MonitorDriver, SingleGroupNameGivesNoGroup) {
  sim.RegFile("groups.reg", GroupOrder("hex(7):41,00,00"));
  Start();
  TQVTDriverRK& d = Client();
  ASSERT_TRUE(d.InstallDriver());
  // Without a second name the Group value is left out altogether instead of being written empty,
  // while the tag is still set.
  EXPECT_EQ(ServiceValue(d.DriverSvcName, u"Group"), u"<none>");
  EXPECT_EQ(ServiceValue(d.DriverSvcName, u"Tag", true), u"1");
  EXPECT_EQ(QVTDriverServiceGroup(), u"");
  d.UnInstallDriver();
}

TEST_F(MonitorDriver, LoadedFollowsTheLink) {
  Start();
  TQVTDriverRK& d = Client();
  EXPECT_FALSE(d.Loaded());
  ASSERT_TRUE(d.InstallDriver());
  // An installed service is not enough: the link answers only after LoadDriver.
  EXPECT_FALSE(d.Loaded());
  ASSERT_TRUE(d.LoadDriver());
  EXPECT_TRUE(d.Loaded());
  // The link is refreshed from the database on every test; without the record it is empty.
  TKMBase empty(u"C:\\BASE\\");
  d.KMBase = &empty;
  EXPECT_FALSE(d.Loaded());
  EXPECT_TRUE(d.DriverLinkName.empty());
  // The driver is still running here, but with an empty link name the request has no device to
  // reach.
  EXPECT_FALSE(d.CallDriver_IOCTL_Z_SETTRUSTEDPID());
  // The local base dies with the test body, while the client lives until the fixture's destructor,
  // so the pointer has to go back to the fixture's own base.
  d.KMBase = &kmbase;
  EXPECT_TRUE(d.UnLoadDriver());
  EXPECT_FALSE(d.Loaded());
  d.UnInstallDriver();
}

TEST_F(MonitorDriver, RequestsAndReplies) {
  Start();
  TQVTDriverRK& d = Client();
  // The start also registers the calling process as trusted, which the two checks below confirm.
  ASSERT_EQ(StartPMDriver(), 0);
  ASSERT_EQ(Kernel().rkTrusted.size(), 1u);
  EXPECT_EQ(Kernel().rkTrusted[0], win::GetCurrentProcessId());

  TPROCESS_LIST list;
  ASSERT_TRUE(d.IOCTL_Z_GET_PROCESSLIST(list));
  EXPECT_EQ(list[0].PID, 100u);
  EXPECT_EQ(list[0].NAME, "a.exe");
  EXPECT_EQ(list[1].PID, 666u);
  EXPECT_EQ(list[1].NAME, "hidden.exe");
  EXPECT_NE(list[1].EPROCESS, 0u);
  // Used slots come first and the rest of the 256 carry the end mark 0xFFFFFFFF, from slot 2 to
  // slot 255 here.
  EXPECT_EQ(list[2].PID, 0xFFFFFFFFu);
  EXPECT_EQ(list[255].PID, 0xFFFFFFFFu);

  // A start value other than 0 or 666 shows that both the successful and the failing call write
  // the result.
  Cardinal pid = 1;
  ASSERT_TRUE(d.IOCTL_Z_GET_EPROCESS_PID(1, pid));
  EXPECT_EQ(pid, 666u);
  EXPECT_FALSE(d.IOCTL_Z_GET_EPROCESS_PID(2, pid));
  EXPECT_EQ(pid, 0u);
  String name = u"x";
  ASSERT_TRUE(d.IOCTL_Z_GET_EPROCESS_NAME(1, name));
  EXPECT_EQ(name, u"hidden.exe");
  ASSERT_TRUE(d.IOCTL_Z_GET_EPROCESS_FULLNAME(0, name));
  EXPECT_EQ(name, u"C:\\apps\\a.exe");
  // Index 300 lies beyond the 256 slots. The failure also clears the name left by the call before.
  EXPECT_FALSE(d.IOCTL_Z_GET_EPROCESS_FULLNAME(300, name));
  EXPECT_TRUE(name.empty());

  TDRIVER_LIST drivers;
  ASSERT_TRUE(d.IOCTL_Z_GET_DRIVERSLIST(drivers));
  EXPECT_EQ(drivers[0].Base, 0x804D7000u);
  EXPECT_NE(drivers[0].Size, 0u);
  // This request is keyed by the base address from the list, not by a slot number, so 0x1234 below
  // matches no driver.
  ASSERT_TRUE(d.IOCTL_Z_GET_DRIVER_FULLNAME(0x804D7000u, name));
  EXPECT_NE(name.find(u"ntoskrnl.exe"), String::npos);
  EXPECT_FALSE(d.IOCTL_Z_GET_DRIVER_FULLNAME(0x1234, name));

  // The hidden process ends through the kernel; the ordinary one as well.
  EXPECT_TRUE(KillProcessByPM(666));
  EXPECT_TRUE(KillProcessByPM(100));
  auto gone = platform::TerminatedProcesses();
  EXPECT_NE(std::find(gone.begin(), gone.end(), 100u), gone.end());
  ASSERT_TRUE(d.IOCTL_Z_GET_PROCESSLIST(list));
  // With both processes ended the list is empty, so the end mark moves up to slot 0.
  EXPECT_EQ(list[0].PID, 0xFFFFFFFFu);

  EXPECT_EQ(StopPMDriver(true), 0);
  EXPECT_TRUE(Kernel().rkUnloadAllowed);
  EXPECT_TRUE(platform::LoadedDrivers().empty());
  // Stopping does not destroy the client, so its service name can still be read.
  EXPECT_FALSE(ServiceKeyExists(d.DriverSvcName));
}

TEST_F(MonitorDriver, KillOfAnUnknownProcessSendsNoKill) {
  Start();
  Client();
  ASSERT_EQ(StartPMDriver(), 0);
  EXPECT_FALSE(KillProcessByPM(12345));
  EXPECT_TRUE(Sent(0x801));
  // The process has to be found before a kill request goes out, so 0x805 must be missing from the
  // record.
  EXPECT_FALSE(Sent(0x805));
  std::vector<TPMProcess> procs;
  CreateProcessListByPM(procs);
  ASSERT_EQ(procs.size(), 2u);
  EXPECT_EQ(procs[0].PID, 100u);
  EXPECT_EQ(procs[0].Name, u"C:\\apps\\a.exe");  // the longer full name replaces the short one
  EXPECT_EQ(procs[1].Name, u"\\Device\\HarddiskVolume1\\x\\hidden.exe");
  // With false the driver is not unloaded, and the result is 7 instead of the 0 of a full stop.
  EXPECT_EQ(StopPMDriver(false), 7);
  EXPECT_FALSE(ServiceKeyExists(EngineContext().DriverRK->DriverSvcName));
  EXPECT_EQ(platform::LoadedDrivers().size(), 1u);  // only uninstalled, still loaded
}

TEST_F(MonitorDriver, SlotTwoHundredFiftyFiveIsNeverUsed) {
  // Adds 299 processes with ids 1002 to 1300. Together with the fixture's two that makes 301, more
  // than the device's 256 slots can take.
  for (int i = 2; i <= 300; ++i) {
    std::string sec = "KernelProcess." + std::to_string(i);
    sim.Set(sec, "PID", std::to_string(1000 + i)).Set(sec, "Name", "p.exe");
  }
  Start();
  Client();
  ASSERT_EQ(StartPMDriver(), 0);
  std::vector<TPMProcess> procs;
  CreateProcessListByPM(procs);
  EXPECT_EQ(procs.size(), 255u);  // the device fills 256 slots
  // Slot 255 holds process 1000 + 255 (slot 0 is process 100, slot 1 process 666).
  EXPECT_FALSE(KillProcessByPM(1255));
  EXPECT_FALSE(Sent(0x805));
  // Process 1254 is in slot 254, the last one that is searched.
  EXPECT_TRUE(KillProcessByPM(1254));
  StopPMDriver(true);
}

TEST_F(MonitorDriver, WithoutAnInstanceOrOnTheHost) {
  Start();
  EngineContext().DriverRK.reset();
  EXPECT_FALSE(KillProcessByPM(100));
  // The vector starts with an entry so that the check below proves it is emptied even without a
  // client.
  std::vector<TPMProcess> procs{{u"x", 1}};
  CreateProcessListByPM(procs);
  EXPECT_TRUE(procs.empty());
  // A missing client has its own result, 10, distinct from the 1 of the failed stop on the host
  // below.
  EXPECT_EQ(StopPMDriver(true), 10);

  StartHost();
  testsupport::TempDir folder;
  TQVTDriverRK& d = Client();
  d.SetDriverPath(platform::HostPathToDrivePath(folder.path()) + u"\\");
  // No driver can load on this computer: none is written into its folders, not even into the
  // folder the client was given.
  EXPECT_EQ(StartPMDriver(), 1);
  EXPECT_EQ(d.LastStatus, win::ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  EXPECT_FALSE(d.Loaded());
  TPROCESS_LIST list;
  EXPECT_FALSE(d.IOCTL_Z_GET_PROCESSLIST(list));
  EXPECT_FALSE(KillProcessByPM(1));
  EXPECT_EQ(StopPMDriver(true), 1);
  d.UnInstallDriver();
}

}  // namespace
