// Script functions of services and drivers, the guard switches, shutdown and restart, and the
// clean-up after deletion, each on a simulated machine; the shipped backdoor cure script.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ScriptHostFixture.h"
#include "core/zEngineContext.h"
#include "core/zNativeAPI.h"
#include "core/zRegistry.h"
#include "engine/zQVTDriverRK.h"
#include "platform/WinNative.h"
#include "support/TestSupport.h"

namespace {

using scripttest::U16;
using scripttest::U8;

// Runs the service, clean-up, guard and shutdown script functions on a simulated machine whose
// Services key is filled from this registry text. ServiceFuncsTest loads it with matching files on
// a simulated C: drive; tests then call functions through Eval or Run and check the registry, host
// files, log and GUI commands directly. The entries are picked apart by the tests: x and xtwin
// name one driver file in two spellings, gone has no file, and the name nosuch is absent.
const char kServicesReg[] =
    "REGEDIT4\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip]\r\n"
    "\"Type\"=dword:00000001\r\n\"Start\"=dword:00000001\r\n"
    "\"ImagePath\"=\"System32\\\\drivers\\\\tcpip.sys\"\r\n"
    "\"DisplayName\"=\"TCP/IP Protocol Driver\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\x]\r\n"
    "\"Type\"=dword:00000001\r\n\"Start\"=dword:00000003\r\n"
    "\"ImagePath\"=\"system32\\\\drivers\\\\x.sys\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\x\\Enum]\r\n"
    "\"Count\"=dword:00000001\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\xtwin]\r\n"
    "\"Type\"=dword:00000001\r\n\"Start\"=dword:00000003\r\n"
    "\"ImagePath\"=\"\\\\SystemRoot\\\\system32\\\\drivers\\\\x.sys\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\gone]\r\n"
    "\"Type\"=dword:00000001\r\n"
    "\"ImagePath\"=\"system32\\\\drivers\\\\gone.sys\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\QvtSampleBackdoor]\r\n"
    "\"Type\"=dword:00000010\r\n\"Start\"=dword:00000002\r\n"
    "\"ImagePath\"=\"C:\\\\Windows\\\\bd.exe\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\simdrv]\r\n"
    "\"Type\"=dword:00000001\r\n\"Start\"=dword:00000003\r\n"
    "\"ImagePath\"=\"\\\\??\\\\C:\\\\drv\\\\sim.sys\"\r\n";

class ServiceFuncsTest : public scripttest::ScriptHostTest {
 protected:
  // The enabled privilege is a parameter so that a derived fixture can run the same set-up with
  // another token. The old machine is released first, because the assignment below would otherwise
  // build the new one while the old one still exists. All sim settings must precede sim.Load(),
  // and the folder and native API set-up must follow it to see the new machine.
  explicit ServiceFuncsTest(const char* enabled = "SeLoadDriverPrivilege") {
    machine.reset();
    sim.Set("Token", "Enabled", enabled);
    sim.File('C', "drv/sim.sys", testsupport::SimDriverImage("SimDrv", "\\Device\\SimLink"));
    sim.File('C', "Windows/System32/drivers/tcpip.sys", "MZ");
    sim.File('C', "Windows/System32/drivers/x.sys", "MZ");
    sim.RegFile("services.reg", kServicesReg);
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
    ResetNativeAPI();
  }
  // The body runs before the base fixture is destroyed, so the native API is reset while the
  // machine still exists.
  ~ServiceFuncsTest() override { ResetNativeAPI(); }

  // Reads the registry through a fresh TRegistry, so a check does not depend on the script
  // functions under test.
  static bool KeyExists(const String& name) {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    return reg.KeyExists(u"SYSTEM\\CurrentControlSet\\Services\\" + name);
  }
  // GUI commands that refresh the interface (the run itself sends others around it)
  int Refreshes() const {
    // Only an entry equal to the whole command counts. The sum covers everything held in gui, so a
    // test clears it before the call it measures.
    int n = 0;
    for (const auto& g : gui) n += g == u"1:MAIN-REFRESHINTERFACE=" ? 1 : 0;
    return n;
  }
  // Looks at the host file behind the simulated C: drive; a file that can be opened for reading
  // counts as existing.
  bool HostFileExists(const std::string& rel) const {
    return std::ifstream(sim.HostPath('C', rel)).good();
  }
};

TEST_F(ServiceFuncsTest, QueriesTrimTheName) {
  EXPECT_EQ(Eval("ServiceExists(' Tcpip ')"), "True");
  EXPECT_EQ(Eval("ServiceExists('nosuch')"), "False");
  // The registry holds the relative path system32\drivers\x.sys, and the function returns it
  // completed with the Windows folder. LowerCase keeps the check independent of letter case.
  EXPECT_EQ(Eval("LowerCase(GetServiceFile(' x'))"), "c:\\windows\\system32\\drivers\\x.sys");
  EXPECT_EQ(Eval("ServiceAndFileExists('x')"), "True");
  EXPECT_EQ(Eval("ServiceAndFileExists('gone')"), "False");  // its file is missing
  EXPECT_EQ(Eval("ServiceAndFileExists('nosuch')"), "False");
  EXPECT_EQ(Eval("GetServiceFile('nosuch')"), "");
  EXPECT_EQ(Eval("GetServiceName(' Tcpip')"), "TCP/IP Protocol Driver");
  EXPECT_EQ(Eval("GetServiceStart('Tcpip ')"), "1");
  EXPECT_EQ(Eval("GetServiceStart('nosuch')"), "-1");
  EXPECT_EQ(Eval("SetServiceStart('Tcpip', 4)"), "True");
  EXPECT_EQ(Eval("GetServiceStart('Tcpip')"), "4");
  EXPECT_EQ(Eval("SetServiceStart('nosuch', 4)"), "False");
  // The refused SetServiceStart must not leave a new key behind as a side effect.
  EXPECT_FALSE(KeyExists(u"nosuch"));
}

TEST_F(ServiceFuncsTest, StartStopAndStatus) {
  EXPECT_EQ(Eval("GetServiceStatus('nosuch')"), "-2");
  // The numbers are the Windows service states: 1 is stopped and 4 is running. A service that does
  // not exist gives -2, outside that range.
  EXPECT_EQ(Eval("GetServiceStatus(' simdrv ')"), "1");
  EXPECT_EQ(Eval("StartService(' simdrv')"), "True");
  EXPECT_EQ(Eval("GetServiceStatus('simdrv')"), "4");
  EXPECT_EQ(Eval("StartService('QvtSampleBackdoor')"), "False");  // Win32 services do not run here
  EXPECT_EQ(Eval("StopService('simdrv ')"), "True");
  EXPECT_EQ(Eval("GetServiceStatus('simdrv')"), "1");
}

TEST_F(ServiceFuncsTest, DeleteServiceWithItsFileThenSysClean) {
  EXPECT_EQ(Eval("DeleteService(' x', true)"), "True");
  EXPECT_FALSE(KeyExists(u"x"));
  EXPECT_FALSE(HostFileExists("Windows/System32/drivers/x.sys"));
  // There are two blanks because the log line carries the name as passed, ' x', after its own
  // blank; only the lookup trims it.
  EXPECT_TRUE(Logged("$QVT1079:  x"));
  EXPECT_TRUE(Logged("$QVT1081:"));
  EXPECT_TRUE(Logged("$QVT0417 "));
  // Deleting the service's file also records it in the host's list of deleted files, which the
  // system clean-up works from.
  ASSERT_EQ(host->DeletedFilesList().Count(), 1);
  EXPECT_EQ(U8(LowerCase(host->DeletedFilesList()[0])), "c:\\windows\\system32\\drivers\\x.sys");

  // the twin service names the same driver file: the clean-up removes it
  EXPECT_TRUE(KeyExists(u"xtwin"));
  ASSERT_TRUE(Run(
      "begin SysCleanAddFile('%SystemRoot%\\System32\\drivers\\x.sys'); ExecuteSysClean; end."));
  // The path was added with %SystemRoot% while xtwin stores it with \SystemRoot\, so the match
  // depends on both being resolved to the same file. Tcpip names another file and has to survive.
  EXPECT_FALSE(KeyExists(u"xtwin"));
  EXPECT_EQ(host->DeletedFilesList().Count(), 0);
  EXPECT_TRUE(KeyExists(u"Tcpip"));
}

TEST_F(ServiceFuncsTest, SysCleanRemovesTheAutorunOfADeletedFile) {
  sim.File('C', "data/trojan.exe", "MZ").File('C', "data/tool.exe", "MZ");
  {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", true));
    // The quoted path followed by an argument means the clean-up has to pick the file name out of
    // the command line before comparing it. Tool points to a file that was not deleted and must
    // stay.
    reg.WriteString(u"Updater", u"\"C:\\data\\trojan.exe\" /silent");
    reg.WriteString(u"Tool", u"C:\\data\\tool.exe");
  }
  // The clean-up is reached only when DeleteFile returns true, and DeleteFile itself puts the file
  // on the list; the script never calls SysCleanAddFile.
  ASSERT_TRUE(Run("begin if DeleteFile('C:\\data\\trojan.exe') then ExecuteSysClean; end."))
      << U8(host->LastError());
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"));
  EXPECT_FALSE(reg.ValueExists(u"Updater"));
  EXPECT_TRUE(reg.ValueExists(u"Tool"));
  EXPECT_TRUE(Logged("$QVT0041"));
  EXPECT_EQ(host->DeletedFilesList().Count(), 0);
}

TEST_F(ServiceFuncsTest, DeleteServiceMissingOrWithoutFile) {
  EXPECT_EQ(Eval("DeleteService('nosuch', true)"), "False");
  // The attempt is logged even though the service is missing, whereas $QVT1081 appears only after
  // a deletion that worked.
  EXPECT_TRUE(Logged("$QVT1079: nosuch"));
  EXPECT_FALSE(Logged("$QVT1081:"));
  EXPECT_EQ(Eval("DeleteService('  ')"), "False");  // never the whole Services key
  EXPECT_TRUE(KeyExists(u"Tcpip"));
  EXPECT_EQ(Eval("DeleteService('x')"), "True");  // the file stays
  EXPECT_TRUE(HostFileExists("Windows/System32/drivers/x.sys"));
  EXPECT_EQ(host->DeletedFilesList().Count(), 0);
}

TEST_F(ServiceFuncsTest, SysCleanFileLists) {
  ASSERT_TRUE(
      Run("var a, b : TStringList; s : string;\n"
          "begin\n"
          " a := TStringList.Create; b := TStringList.Create;\n"
          " a.Add('c:\\one.sys'); a.Add('c:\\two.dll');\n"
          " SysCleanSetFilesList(a);\n"
          " SysCleanAddFile('%SystemRoot%\\three.exe');\n"
          " b.Add('old');\n"
          " SysCleanGetFilesList(b);\n"
          " s := b.Text;\n"
          " SysCleanGetFilesList(nil);\n"
          " SysCleanDelFilesList;\n"
          " SysCleanGetFilesList(a);\n"
          " OutRes := s + '|' + IntToStr(a.Count);\n"
          " a.Free; b.Free;\n"
          "end."))
      << U8(host->LastError());
  // Adding a file expands %SystemRoot% at once. SysCleanGetFilesList replaces the target's lines,
  // so 'old' is gone from b and the two lines of a drop to 0 once the list is emptied; a nil list
  // is accepted.
  EXPECT_EQ(U8(host->OutRes), "c:\\one.sys\r\nc:\\two.dll\r\nC:\\Windows\\three.exe\r\n|0");
}

TEST_F(ServiceFuncsTest, GuardAndProcessMonitorSwitches) {
  EXPECT_EQ(Eval("GetQVTGuardStatus"), "False");
  gui.clear();
  // already in the wanted state: true, and the interface is refreshed
  EXPECT_EQ(Eval("SetQVTGuardStatus(false)"), "True");
  EXPECT_EQ(Refreshes(), 1);
  // no process-monitor driver in the context: no value, nothing sent
  EXPECT_EQ(Eval("GetQVTPMStatus"), "False");
  gui.clear();
  // Called as a statement, the function must let the script continue without a driver, which the
  // assignment after it proves.
  EXPECT_TRUE(Run("begin SetQVTPMStatus(true); OutRes := 'on'; end."));
  EXPECT_EQ(U8(host->OutRes), "on");
  EXPECT_EQ(Refreshes(), 0);
}

TEST_F(ServiceFuncsTest, ProcessMonitorInTheContext) {
  EngineContext().DriverRK = MakeOwnedNew<TQVTDriverRK>();
  EXPECT_EQ(Eval("GetQVTPMStatus"), "False");  // installed nowhere
  gui.clear();
  EXPECT_EQ(Eval("SetQVTPMStatus(false)"), "True");  // already off
  EXPECT_EQ(Refreshes(), 1);
  // The driver is taken out again because GuardAndProcessMonitorSwitches expects a context without
  // one.
  EngineContext().DriverRK.reset();
}

TEST_F(ServiceFuncsTest, ShutdownWithoutThePrivilegeFailsAndTheScriptGoesOn) {
  // The fixture enables only SeLoadDriverPrivilege. The failure shows in GetLastError alone, as
  // the run itself must still succeed.
  ASSERT_TRUE(Run("begin ShutdownWindows(true); OutRes := IntToStr(GetLastError); end."));
  EXPECT_NE(U8(host->OutRes), "0");
  ASSERT_TRUE(Run("begin RebootWindows(false); OutRes := IntToStr(GetLastError); end."));
  EXPECT_NE(U8(host->OutRes), "0");
}

class ServiceFuncsPrivilegedTest : public ServiceFuncsTest {
 protected:
  ServiceFuncsPrivilegedTest() : ServiceFuncsTest("SeShutdownPrivilege") {}
};

TEST_F(ServiceFuncsPrivilegedTest, ShutdownIsNotSupportedOnTheStandIn) {
  ASSERT_TRUE(Run("begin RebootWindows(true); OutRes := IntToStr(GetLastError); end."));
  // With the privilege enabled the call gets further and ends with Windows error 50,
  // ERROR_NOT_SUPPORTED.
  EXPECT_EQ(U8(host->OutRes), "50");
}

TEST_F(ServiceFuncsTest, StopRequestEndsServiceFunctions) {
  // STOP makes the run return false, and the DeleteService after it must have no effect.
  EXPECT_FALSE(Run("begin STOP; DeleteService('x'); end."));
  EXPECT_TRUE(KeyExists(u"x"));
}

TEST_F(ServiceFuncsTest, ShippedBackdoorCureRemovesTheService) {
  // Binary mode hands the script over with its line ends unchanged.
  std::ifstream in(testsupport::SourceDir() + "/data/base/cure_backdoor_qvtsample.pas",
                   std::ios::binary);
  ASSERT_TRUE(in.good());
  std::stringstream text;
  text << in.rdbuf();
  // Without this precondition the absence check after the run would pass even if the service had
  // never been set up.
  ASSERT_TRUE(KeyExists(u"QvtSampleBackdoor"));
  ASSERT_TRUE(Run(text.str())) << U8(host->LastError());
  EXPECT_FALSE(KeyExists(u"QvtSampleBackdoor"));
  EXPECT_TRUE(Logged("$QVT1079: QvtSampleBackdoor"));
  EXPECT_TRUE(KeyExists(u"Tcpip"));
}

}  // namespace
