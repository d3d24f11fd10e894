// The WMI stand-in: WQL over the lists of a simulated machine (processes of machine.ini, services
// and Run keys of its registry, its Startup folders, its drives), the conditions WQL knows, and
// the errors of queries, classes, namespaces and computers WMI does not answer.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/HostInfo.h"
#include "platform/Machine.h"
#include "platform/WinWmi.h"
#include "rtl/SysUtils.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Runs WQL queries through the chain a script would use: locator, services, object set,
// enumerator, object. The registry text and the fixture's settings describe one Windows 7 machine;
// Services connects to it once per test, Query turns each result row into a map of texts, and
// Column picks one property from each row. The tests compare those texts with the seeded
// processes, services, drivers and Run entries, then check error codes. A last test leaves the
// fixture out and asks the host machine instead.
const char kReg[] =
    "REGEDIT4\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip]\r\n"
    "\"Type\"=dword:00000001\r\n\"Start\"=dword:00000001\r\n\"ErrorControl\"=dword:00000001\r\n"
    "\"ImagePath\"=\"System32\\\\drivers\\\\tcpip.sys\"\r\n"
    "\"DisplayName\"=\"TCP/IP Protocol Driver\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Spooler]\r\n"
    "\"Type\"=dword:00000010\r\n\"Start\"=dword:00000002\r\n"
    "\"ImagePath\"=\"%SystemRoot%\\\\System32\\\\spoolsv.exe\"\r\n"
    "\"DisplayName\"=\"Print Spooler\"\r\n\"Description\"=\"Queues print jobs\"\r\n"
    "\"ObjectName\"=\"LocalSystem\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\badsvc]\r\n"
    "\"Type\"=dword:00000010\r\n\"Start\"=dword:00000004\r\n"
    "\"ImagePath\"=\"C:\\\\Temp\\\\bad.exe\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
    "\"Updater\"=\"C:\\\\Temp\\\\bad.exe /q\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\r\n"
    "\"RegisteredOwner\"=\"Tester\"\r\n\"InstallDate\"=dword:5e0be100\r\n\r\n"
    "[HKEY_USERS\\S-1-5-21-1-2-3-1001\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce]\r\n"
    "\"Once\"=\"C:\\\\Users\\\\Tester\\\\once.exe\"\r\n";

class WmiTest : public ::testing::Test {
 protected:
  WmiTest() : sim(dir / "m") {
    sim.Set("Machine", "ComputerName", "WMIPC");
    sim.Set("Machine", "UserName", "Tester");
    sim.Set("Machine", "UserSid", "S-1-5-21-1-2-3-1001");
    sim.Set("Machine", "ProductName", "Windows 7 Professional");
    sim.Set("Machine", "ServicePack", "Service Pack 1");
    // Day comes before month: LastBootUpTime is expected as 20240201102030, the first of February.
    sim.Set("Machine", "BootTime", "01.02.2024 10:20:30");
    sim.Set("Process.4", "PID", "4");
    sim.Set("Process.4", "Image", "C:\\Windows\\System32\\ntoskrnl.exe");
    sim.Set("Process.500", "PID", "500");
    sim.Set("Process.500", "ParentPID", "4");
    sim.Set("Process.500", "Threads", "7");
    sim.Set("Process.500", "Image", "C:\\Windows\\explorer.exe");
    sim.Set("Process.500", "CommandLine", "explorer.exe /n");
    sim.Set("Process.666", "PID", "666");
    sim.Set("Process.666", "ParentPID", "500");
    sim.Set("Process.666", "Image", "C:\\Temp\\bad.exe");
    sim.File('C', "Windows/System32/ntoskrnl.exe", "MZ");
    sim.File('C', "Windows/explorer.exe", "MZ");
    sim.File('C', "Temp/bad.exe", "MZ");
    sim.File('C',
             "Users/Tester/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup/"
             "Notes.lnk",
             "L");
    sim.File('C',
             "Users/Tester/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup/"
             "desktop.ini",
             "");
    sim.RegFile("wmi.reg", kReg);
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
  }

  // Connects on first use and keeps the connection for later calls in the same test; the locator
  // is needed only for connecting and goes out of scope here.
  win::ISWbemServices& Services() {
    if (!services) {
      std::unique_ptr<win::ISWbemLocator> loc;
      EXPECT_EQ(win::CreateWbemLocator(u"WbemScripting.SWbemLocator", loc), win::S_OK);
      EXPECT_EQ(loc->ConnectServer(u"", u"root\\cimv2", u"", u"", services), win::S_OK);
    }
    return *services;
  }

  // The rows of a query, each as name -> text ("<null>" for a property without a value).
  std::vector<std::map<std::string, std::string>> Query(const std::string& wql,
                                                        win::HRESULT* hr = nullptr) {
    std::vector<std::map<std::string, std::string>> out;
    std::unique_ptr<win::ISWbemObjectSet> set;
    const win::HRESULT r = Services().ExecQuery(UTF8ToString(wql), u"WQL", 48, set);
    // The code is handed out before the failure check, so a caller can tell a refused query from
    // one with no matching rows; both return an empty list.
    if (hr) *hr = r;
    if (win::FAILED(r)) return out;
    std::unique_ptr<win::ISWbemObjectEnum> e;
    EXPECT_EQ(set->NewEnum(e), win::S_OK);
    std::unique_ptr<win::ISWbemObject> o;
    while (e->Next(o) == win::S_OK) {
      std::map<std::string, std::string> row;
      for (const String& p : o->PropertyNames()) {
        Variant v;
        EXPECT_EQ(o->GetProperty(p, v), win::S_OK);
        row[UTF8Encode(p)] = v.IsNull() ? "<null>" : UTF8Encode(VarToStr(v));
      }
      out.push_back(row);
    }
    return out;
  }
  // Collects one property over all rows, in the order the query returns them. Indexing the map
  // adds an empty text when a row lacks the property, so a misspelt name shows up as empty strings
  // instead of an error.
  std::vector<std::string> Column(const std::string& wql, const std::string& prop) {
    std::vector<std::string> out;
    for (auto& r : Query(wql)) out.push_back(r[prop]);
    return out;
  }

  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  // Declared after machine, so the connection is released before the machine it was made on.
  std::unique_ptr<win::ISWbemServices> services;
};

using Names = std::vector<std::string>;

TEST_F(WmiTest, ProcessesOfTheMachine) {
  auto rows = Query(
      "SELECT Name, ProcessId, ParentProcessId, CommandLine FROM Win32_Process "
      "WHERE ProcessId = 500");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["Name"], "explorer.exe");
  EXPECT_EQ(rows[0]["ParentProcessId"], "4");
  EXPECT_EQ(rows[0]["CommandLine"], "explorer.exe /n");
  EXPECT_EQ(rows[0]["Handle"], "500");          // the key comes along
  EXPECT_EQ(rows[0].count("ThreadCount"), 0u);  // not selected
  EXPECT_EQ(
      Column("select * from win32_process where ExecutablePath like '%\\\\temp\\\\%'", "ProcessId"),
      Names{"666"});
}

TEST_F(WmiTest, ConditionsOfWQL) {
  const std::string from = "SELECT Name FROM Win32_Process WHERE ";
  // Each condition is checked against the same three processes: ntoskrnl.exe with PID 4,
  // explorer.exe with 500 and bad.exe with 666. Expected names stand in row order, so ProcessId >=
  // 500 must give explorer.exe before bad.exe. In the patterns, _ takes one character, % any run,
  // and [^a-m] one outside the range, which leaves only the n of ntoskrnl.exe. The hexadecimal
  // 0x1F4 is 500, the parent of bad.exe.
  const std::vector<std::pair<std::string, Names>> cases = {
      {"Name = 'EXPLORER.EXE'", {"explorer.exe"}},  // texts compare without case
      {"ProcessId > 4 AND ProcessId < 666", {"explorer.exe"}},
      {"ProcessId >= 500", {"explorer.exe", "bad.exe"}},
      {"500 < ProcessId", {"bad.exe"}},  // the literal on the left
      {"NOT (Name = 'bad.exe' OR ProcessId = 4)", {"explorer.exe"}},
      {"Name <> 'bad.exe' and Name != 'ntoskrnl.exe'", {"explorer.exe"}},
      {"Name LIKE '_xplorer.%'", {"explorer.exe"}},
      {"Name LIKE '[a-c]%'", {"bad.exe"}},
      {"Name LIKE '[^a-m]%'", {"ntoskrnl.exe"}},
      {"Name NOT LIKE '%.exe'", {}},
      {"CommandLine LIKE '%/N'", {"explorer.exe"}},
      {"ParentProcessId = 0x1F4", {"bad.exe"}},
      {"Name = \"bad.exe\"", {"bad.exe"}},
  };
  for (const auto& [cond, names] : cases) EXPECT_EQ(Column(from + cond, "Name"), names) << cond;
  // a property without a value: only IS NULL finds it, nothing equals it
  const std::string svc = "SELECT Name FROM Win32_Service WHERE ";
  // badsvc has no ObjectName in the registry text, so its StartName is null. Tcpip has none
  // either, but its Type of 1 puts it under Win32_SystemDriver. The condition may test StartName
  // although only Name is selected.
  EXPECT_EQ(Column(svc + "StartName IS NULL", "Name"), Names{"badsvc"});
  EXPECT_EQ(Column(svc + "StartName IS NOT NULL", "Name"), Names{"Spooler"});
  EXPECT_EQ(Column(svc + "StartName = NULL", "Name"), Names{});
  // badsvc is not returned although its account is not LocalSystem: a comparison with null does
  // not hold, even for <>.
  EXPECT_EQ(Column(svc + "StartName <> 'LocalSystem'", "Name"), Names{});
}

TEST_F(WmiTest, ServicesDriversSystemAndStartupCommands) {
  auto spooler = Query("SELECT * FROM Win32_Service WHERE Name = 'spooler'");
  ASSERT_EQ(spooler.size(), 1u);
  EXPECT_EQ(spooler[0]["DisplayName"], "Print Spooler");
  // Start 2 in the registry becomes Auto, while 1 becomes System for Tcpip and 4 becomes Disabled
  // for badsvc; Type 0x10 becomes Own Process.
  EXPECT_EQ(spooler[0]["StartMode"], "Auto");
  EXPECT_EQ(spooler[0]["State"], "Stopped");
  EXPECT_EQ(spooler[0]["Started"], "False");
  EXPECT_EQ(spooler[0]["ServiceType"], "Own Process");
  // %SystemRoot% is expanded here, while the driver's relative path below gets the Windows folder
  // put in front.
  EXPECT_EQ(spooler[0]["PathName"], "C:\\Windows\\System32\\spoolsv.exe");
  EXPECT_EQ(spooler[0]["Description"], "Queues print jobs");
  EXPECT_EQ(Column("SELECT Name FROM Win32_Service WHERE StartMode = 'Disabled'", "Name"),
            Names{"badsvc"});
  auto tcpip = Query("SELECT Name, PathName, StartMode FROM Win32_SystemDriver");
  ASSERT_EQ(tcpip.size(), 1u);
  EXPECT_EQ(tcpip[0]["Name"], "Tcpip");
  EXPECT_EQ(tcpip[0]["StartMode"], "System");
  EXPECT_EQ(tcpip[0]["PathName"], "C:\\Windows\\System32\\drivers\\tcpip.sys");

  auto os = Query("SELECT * FROM Win32_OperatingSystem");
  ASSERT_EQ(os.size(), 1u);
  EXPECT_EQ(os[0]["Caption"], "Microsoft Windows 7 Professional");
  EXPECT_EQ(os[0]["Version"], "6.1.7601");
  EXPECT_EQ(os[0]["CSDVersion"], "Service Pack 1");
  EXPECT_EQ(os[0]["ServicePackMajorVersion"], "1");
  EXPECT_EQ(os[0]["OSArchitecture"], "32-bit");
  EXPECT_EQ(os[0]["CSName"], "WMIPC");
  EXPECT_EQ(os[0]["RegisteredUser"], "Tester");
  // The registry holds seconds since 1970: 0x5e0be100 is 1577836800, midnight at the start of 1
  // January 2020 in UTC.
  EXPECT_EQ(os[0]["InstallDate"], "20200101000000.000000+000");
  EXPECT_EQ(os[0]["LastBootUpTime"], "20240201102030.000000+000");
  EXPECT_EQ(os[0]["NumberOfProcesses"], "3");
  auto cs = Query("SELECT Name, UserName, SystemType, Domain FROM Win32_ComputerSystem");
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(cs[0]["UserName"], "WMIPC\\Tester");
  EXPECT_EQ(cs[0]["SystemType"], "X86-based PC");
  EXPECT_EQ(cs[0]["Domain"], "WORKGROUP");

  auto startup = Query("SELECT * FROM Win32_StartupCommand");
  // Looked up by name, so the checks do not depend on the order in which registry keys and folders
  // are read.
  std::map<std::string, std::map<std::string, std::string>> byName;
  for (auto& r : startup) byName[r["Name"]] = r;
  ASSERT_EQ(byName.size(), 3u) << testing::PrintToString(startup);
  EXPECT_EQ(byName["Updater"]["Command"], "C:\\Temp\\bad.exe /q");
  EXPECT_EQ(byName["Updater"]["Location"],
            "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
  EXPECT_EQ(byName["Updater"]["User"], "Public");
  EXPECT_EQ(byName["Once"]["Location"],
            "HKU\\S-1-5-21-1-2-3-1001\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce");
  // The SID in the key equals the machine's UserSid, which yields the computer and user name; the
  // entry under HKLM belongs to no single user and is shown as Public.
  EXPECT_EQ(byName["Once"]["User"], "WMIPC\\Tester");
  EXPECT_EQ(byName["Notes"]["Command"], "Notes.lnk");
  EXPECT_EQ(byName["Notes"]["Location"], "Startup");

  auto disks = Query("SELECT DeviceID, DriveType FROM Win32_LogicalDisk WHERE DeviceID = 'C:'");
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0]["DriveType"], "3");
}

TEST_F(WmiTest, WhatWMIDoesNotAnswer) {
  // An unknown class has its own code, while unknown properties, an open quote, missing parts,
  // trailing words and a comparison of two properties all count as an invalid query. The nested
  // case is balanced and otherwise well formed, so only its depth of 200 can cause the refusal.
  const std::vector<std::pair<std::string, win::HRESULT>> cases = {
      {"SELECT * FROM Win32_NoSuchClass", win::WBEM_E_INVALID_CLASS},
      {"SELECT NoSuchProperty FROM Win32_Process", win::WBEM_E_INVALID_QUERY},
      {"SELECT * FROM Win32_Process WHERE NoSuch = 1", win::WBEM_E_INVALID_QUERY},
      {"SELECT * FROM Win32_Process WHERE Name = 'x", win::WBEM_E_INVALID_QUERY},
      {"SELECT * FROM Win32_Process WHERE", win::WBEM_E_INVALID_QUERY},
      {"SELECT * FROM Win32_Process WHERE (Name = 'x'", win::WBEM_E_INVALID_QUERY},
      {"SELECT * FROM Win32_Process WHERE Name = Caption", win::WBEM_E_INVALID_QUERY},
      {"SELECT FROM Win32_Process", win::WBEM_E_INVALID_QUERY},
      {"DELETE FROM Win32_Process", win::WBEM_E_INVALID_QUERY},
      {"SELECT * FROM Win32_Process extra", win::WBEM_E_INVALID_QUERY},
      {"SELECT * FROM Win32_Process WHERE " + std::string(200, '(') + "Name = 'x'" +
           std::string(200, ')'),
       win::WBEM_E_INVALID_QUERY},  // nesting has a limit
  };
  for (const auto& [q, want] : cases) {
    win::HRESULT hr = 0;
    EXPECT_TRUE(Query(q, &hr).empty());
    EXPECT_EQ(hr, want) << q;
  }
  // The language name is checked apart from the query text: SQL is refused even with a valid
  // query, and lower-case wql below is accepted.
  std::unique_ptr<win::ISWbemObjectSet> set;
  EXPECT_EQ(Services().ExecQuery(u"SELECT * FROM Win32_Process", u"SQL", 0, set),
            win::WBEM_E_INVALID_QUERY_TYPE);
  // a property the query did not select
  std::unique_ptr<win::ISWbemObjectEnum> e;
  ASSERT_EQ(Services().ExecQuery(u"SELECT Name FROM Win32_Process", u"wql", 0, set), win::S_OK);
  set->NewEnum(e);
  std::unique_ptr<win::ISWbemObject> o;
  ASSERT_EQ(e->Next(o), win::S_OK);
  Variant v;
  EXPECT_EQ(o->GetProperty(u"ThreadCount", v), win::WBEM_E_NOT_FOUND);
  EXPECT_EQ(win::WbemErrorMessage(win::WBEM_E_NOT_FOUND), u"Not found");
  // namespaces, computers, classes of COM
  std::unique_ptr<win::ISWbemLocator> loc;
  EXPECT_EQ(win::CreateWbemLocator(u"WbemScripting.Nothing", loc), win::REGDB_E_CLASSNOTREG);
  ASSERT_EQ(win::CreateWbemLocator(u"wbemscripting.swbemlocator", loc), win::S_OK);
  std::unique_ptr<win::ISWbemServices> s;
  EXPECT_EQ(loc->ConnectServer(u"OTHERPC", u"", u"", u"", s),
            win::HRESULT_RPC_S_SERVER_UNAVAILABLE);
  EXPECT_EQ(loc->ConnectServer(u".", u"root\\default", u"", u"", s), win::WBEM_E_INVALID_NAMESPACE);
  EXPECT_EQ(win::WbemErrorMessage(win::WBEM_E_INVALID_NAMESPACE), u"Invalid namespace");
  // Each spelling names this machine: empty, a dot, localhost, or its own ComputerName in either
  // case and with leading backslashes. The namespace may also use forward slashes, a leading host
  // part and capitals.
  for (const char16_t* host : {u"", u".", u"localhost", u"wmipc", u"\\\\WMIPC"})
    EXPECT_EQ(loc->ConnectServer(host, u"//./ROOT/CIMV2", u"", u"", s), win::S_OK);
}

// On this computer the system classes answer what Linux says of itself; what only a Windows
// system has is said to be unavailable, never invented.
TEST(WmiHost, SystemClassesAnswerThisComputersOwnFacts) {
  testsupport::ScopedMachine machine(platform::MakeHostMachine());
  std::unique_ptr<win::ISWbemLocator> loc;
  ASSERT_EQ(win::CreateWbemLocator(u"WbemScripting.SWbemLocator", loc), win::S_OK);
  std::unique_ptr<win::ISWbemServices> services;
  ASSERT_EQ(loc->ConnectServer(u"", u"root\\cimv2", u"", u"", services), win::S_OK);
  // Returns the first row of a query, or null when there is none. The checks before each step
  // matter because EXPECT does not stop the lambda, and an object set or enumerator that was not
  // filled in must not be used.
  auto first = [&](const char16_t* wql) {
    std::unique_ptr<win::ISWbemObjectSet> set;
    std::unique_ptr<win::ISWbemObjectEnum> e;
    std::unique_ptr<win::ISWbemObject> o;
    EXPECT_EQ(services->ExecQuery(wql, u"WQL", 48, set), win::S_OK);
    if (set) set->NewEnum(e);
    if (e) e->Next(o);
    return o;
  };
  const platform::HostFacts& h = platform::Host();
  auto os = first(u"SELECT * FROM Win32_OperatingSystem");
  ASSERT_TRUE(os);
  Variant v;
  ASSERT_EQ(os->GetProperty(u"Caption", v), win::S_OK);
  EXPECT_EQ(VarToStr(v), h.osName.empty() ? h.kernel : h.osName);
  EXPECT_EQ(VarToStr(v).find(u"Windows"), String::npos);
  ASSERT_EQ(os->GetProperty(u"Version", v), win::S_OK);
  EXPECT_NE(h.kernel.find(VarToStr(v)), String::npos);
  ASSERT_EQ(os->GetProperty(u"OSType", v), win::S_OK);
  // 36 is the OSType value CIM assigns to Linux.
  EXPECT_EQ(VarToStr(v), u"36");
  for (const char16_t* p : {u"CSDVersion", u"ServicePackMajorVersion", u"BuildNumber",
                            u"ProductType", u"WindowsDirectory", u"Manufacturer"}) {
    EXPECT_EQ(os->GetProperty(p, v), win::WBEM_E_NOT_AVAILABLE_HERE) << UTF8Encode(p);
    // On the first pass v still holds the 36 from above, so the failing call must clear it itself.
    EXPECT_TRUE(v.IsNull());
  }
  // A condition on such a property finds no value to compare.
  EXPECT_FALSE(first(u"SELECT * FROM Win32_OperatingSystem WHERE CSDVersion = 'Service Pack 1'"));
  auto cs = first(u"SELECT * FROM Win32_ComputerSystem");
  ASSERT_TRUE(cs);
  EXPECT_EQ(cs->GetProperty(u"Domain", v), win::WBEM_E_NOT_AVAILABLE_HERE);
  ASSERT_EQ(cs->GetProperty(u"TotalPhysicalMemory", v), win::S_OK);
  EXPECT_FALSE(v.IsNull());
  EXPECT_EQ(win::WbemErrorMessage(win::WBEM_E_NOT_AVAILABLE_HERE),
            u"Not available on this computer");
}

}  // namespace
