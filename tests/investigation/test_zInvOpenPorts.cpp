// The open-ports collector: the extended tables of a simulated machine (owners, their files, the
// known-ports database), the ex-from-stack and basic tables of older systems, tables that are too
// large, a missing IP Helper library, termination of the owner, the XML section and the HTML table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zLookupDB.h"
#include "core/zNativeAPI.h"
#include "core/zRedirectors.h"
#include "core/zSharedFunctions.h"
#include "investigation/IPHelperDef.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvOpenPorts.h"
#include "platform/WinModule.h"
#include "platform/WinProcess.h"
#include "rtl/SysUtils.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Tables the fakes of older systems answer: the count, then the rows.
std::vector<uint8_t> g_tcp, g_udp;
// Counts the calls of FakeTcpBasic, refused ones included. It outlives a test, so a test that
// reads it sets it to 0 first.
int g_tcpCalls = 0;

// The address bytes are stored in the order they are written: {192, 168, 1, 2} must be read back
// as 192.168.1.2.
void PutRowAddr(std::vector<uint8_t>& t, const uint8_t (&a)[4]) { t.insert(t.end(), a, a + 4); }
// A port takes four bytes, its high byte first and the last two zero: 8080 is 0x1F90 and becomes
// 1F 90 00 00. The other numbers of a row are little-endian.
void PutRowPort(std::vector<uint8_t>& t, uint16_t port) {
  const uint8_t b[4] = {uint8_t(port >> 8), uint8_t(port), 0, 0};
  t.insert(t.end(), b, b + 4);
}
// The position is kept as an offset, because resize may move the storage and leave an earlier
// pointer dangling.
void PutRow32(std::vector<uint8_t>& t, uint32_t v) {
  const size_t at = t.size();
  t.resize(at + 4);
  PutLE32(t.data() + at, v);
}
// The count is written as given and not tied to the rows appended later, so a caller has to keep
// the two in step, or can let the header claim more rows than there are.
std::vector<uint8_t> Table(uint32_t count) {
  std::vector<uint8_t> t(4);
  PutLE32(t.data(), count);
  return t;
}

// The caller gets a pointer into g_tcp itself, so the vector must not be changed while a refresh
// reads it.
win::DWORD FakeTcpEx(win::LPVOID* table, win::BOOL, win::HANDLE, win::DWORD, win::DWORD) {
  *table = g_tcp.data();
  return 0;
}
win::DWORD FakeUdpEx(win::LPVOID* table, win::BOOL, win::HANDLE, win::DWORD, win::DWORD) {
  *table = g_udp.data();
  return 0;
}
// Follows the size protocol of the IP Helper tables: a buffer that is too small is left untouched,
// the needed size is stored and the error tells the caller to try again. Only a large enough
// buffer is filled.
win::DWORD FakeBasic(std::vector<uint8_t>& t, win::LPVOID buf, win::DWORD* size) {
  if (*size < t.size()) {
    *size = win::DWORD(t.size());
    return win::ERROR_INSUFFICIENT_BUFFER;
  }
  std::memcpy(buf, t.data(), t.size());
  return 0;
}
win::DWORD FakeTcpBasic(win::LPVOID buf, win::DWORD* size, win::BOOL) {
  ++g_tcpCalls;
  return FakeBasic(g_tcp, buf, size);
}
win::DWORD FakeUdpBasic(win::LPVOID buf, win::DWORD* size, win::BOOL) {
  return FakeBasic(g_udp, buf, size);
}
// Asks for 3 MB (3 * 1048576 bytes) whatever size it is offered, so a caller that simply retried
// until success would never finish.
win::DWORD FakeHugeExtendedTcp(win::LPVOID, win::DWORD* size, win::BOOL, win::ULONG,
                               win::TCP_TABLE_CLASS, win::ULONG) {
  *size = 3u << 20;
  return win::ERROR_INSUFFICIENT_BUFFER;
}

// A table that gains a row between the call that sizes it and the first read (a connection opened
// meanwhile): the first read is answered with the larger size, the second gets both rows.
int g_growingCalls = 0;
win::DWORD FakeGrowingExtendedTcp(win::LPVOID buf, win::DWORD* size, win::BOOL, win::ULONG,
                                  win::TCP_TABLE_CLASS, win::ULONG) {
  // Only the first call sees one row. A row is 24 bytes, so that call asks for 4 + 24 = 28 bytes,
  // and each later one for 4 + 48 = 52.
  const uint32_t rows = ++g_growingCalls == 1 ? 1 : 2;
  std::vector<uint8_t> t = Table(rows);
  for (uint32_t i = 0; i < rows; ++i) {
    PutRow32(t, 2);  // listening
    PutRowAddr(t, {0, 0, 0, 0});
    PutRowPort(t, uint16_t(5000 + i));
    PutRowAddr(t, {0, 0, 0, 0});
    PutRowPort(t, 0);
    PutRow32(t, 1000);
  }
  // A null buffer is answered with the size, whatever size the caller passed along with it.
  if (!buf || *size < t.size()) {
    *size = win::DWORD(t.size());
    return win::ERROR_INSUFFICIENT_BUFFER;
  }
  std::memcpy(buf, t.data(), t.size());
  return 0;
}

// The fixture describes a machine with two processes, three TCP and two UDP entries, and resets
// the global state that the collector reads. The constructor only fills the description, so a test
// can still change it until Begin loads it. Exports are replaced or removed between Begin and
// Refresh. Refresh then fills the items, which the tests look up with Find and compare.
class OpenPortsTest : public ::testing::Test {
 protected:
  OpenPortsTest() : sim(dir / "m") {
    sim.File('C', "Windows/system32/svchost.exe", "MZ-svchost");
    sim.File('C', "Apps/udp.exe", "MZ-udp");
    sim.Set("Process.1000", "PID", "1000")
        .Set("Process.1000", "Image", "C:\\Windows\\system32\\svchost.exe");
    // This process exists but cannot be opened, so its file has to come from another source than a
    // process handle.
    sim.Set("Process.2000", "PID", "2000")
        .Set("Process.2000", "Image", "C:\\Apps\\udp.exe")
        .Set("Process.2000", "Access", "none");
    sim.Set("Tcp.1", "Local", "0.0.0.0:135")
        .Set("Tcp.1", "State", "LISTEN")
        .Set("Tcp.1", "PID", "1000");
    sim.Set("Tcp.2", "Local", "10.0.0.5:135")
        .Set("Tcp.2", "Remote", "1.2.3.4:80")
        .Set("Tcp.2", "State", "ESTABLISHED")
        .Set("Tcp.2", "PID", "1000");
    // No process with the id 777 is described, which gives a connection whose owner cannot be
    // found.
    sim.Set("Tcp.3", "Local", "0.0.0.0:4444").Set("Tcp.3", "PID", "777");
    sim.Set("Udp.1", "Local", "0.0.0.0:135").Set("Udp.1", "PID", "2000");
    sim.Set("Udp.2", "Local", "127.0.0.1:53").Set("Udp.2", "PID", "1000");
  }
  // The body runs before the members are destroyed, so the globals are put back while the machine
  // is still in place. HTMLScriptLinks is reset here because a failed ASSERT leaves a test early.
  ~OpenPortsTest() override {
    EngineContext().IpPortsDB.reset();
    ResetIPHelper();
    platform::ResetModules();
    ResetNativeAPI();
    HTMLScriptLinks = false;
  }
  // The machine comes first, since the folders, the native API and the IP Helper are then set up
  // against it and not against that of an earlier test.
  void Begin() {
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
    ResetNativeAPI();
    ResetIPHelper();
    InitThreadLogging();
    InitHTMLTemplate();
    EngineContext().IpPortsDB = MakeOwnedNew<TIpPortsDB>(u"C:\\BASE\\");
    TPortDescr rpc;
    rpc.Port = 135;
    rpc.Flags = 0x0C;
    rpc.Cmt = u"RPC";
    TPortDescr dns;
    dns.Port = 53;
    dns.Flags = 0x01;
    dns.Cmt = u"DNS";
    // The list is replaced as a whole, so the tests know exactly two ports: TCP 135 with two flag
    // texts and UDP 53 with none.
    EngineContext().IpPortsDB->PortDescrList = {rpc, dns};
  }
  // Older systems: the extended functions are missing.
  static void WithoutExtendedTables() {
    // Must run after Begin and before Refresh: the collector then finds these names missing and
    // turns to the older functions.
    platform::Modules().RemoveExport(u"iphlpapi.dll", "GetExtendedTcpTable");
    platform::Modules().RemoveExport(u"iphlpapi.dll", "GetExtendedUdpTable");
  }
  // Gives the first match, or null if there is none. An empty state matches any, but TCP port 135
  // occurs twice and needs the state to tell the two apart. The item belongs to the collector, so
  // the pointer is not to be kept across a Refresh.
  TInvestigateItem* Find(bool tcp, Cardinal port, const String& state = u"") const {
    for (int i = 0; i < c.Items->Count(); ++i) {
      TInvestigateItem* it = c.Items->Items(i);
      if (it->GetAttrAsBool(u"IsTcp") == tcp && it->GetAttrAsDword(u"LocalPort") == port &&
          (state.empty() || it->GetAttrAsString(u"StateTxt") == state))
        return it;
    }
    return nullptr;
  }

  // The directory has to stay declared before sim, whose constructor argument is built from it.
  // Destruction runs the other way, so the directory goes last.
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  TOpenPortsInvestigate c;
};

TEST_F(OpenPortsTest, ExtendedTablesGiveOwnersFilesAndKnownPorts) {
  Begin();
  EXPECT_TRUE(c.Refresh());
  EXPECT_EQ(c.DefQRComment, u"$QVT0966");
  ASSERT_EQ(c.Items->Count(), 5);
  // Collecting must not leave the redirectors in another mode, which would affect the file access
  // of whatever runs next.
  EXPECT_EQ(GetRedirectorsMode(), 0);

  const TInvestigateItem* rpc = Find(true, 135, u"LISTENING");
  ASSERT_NE(rpc, nullptr);
  EXPECT_EQ(rpc->GetAttrAsString(u"IPProtocol"), u"TCP");
  EXPECT_FALSE(rpc->GetAttrAsBool(u"IsUdp"));
  // The number and the text are separate attributes of one state: 2 goes with LISTENING.
  EXPECT_EQ(rpc->GetAttrAsInt(u"State"), 2);
  EXPECT_EQ(rpc->GetAttrAsString(u"LocalHost"), u"0.0.0.0");
  EXPECT_EQ(rpc->GetAttrAsInt(u"ProcessID"), 1000);
  // (as the disk spells it: the process list gives it in lower case)
  EXPECT_EQ(rpc->GetAttrAsString(u"BinFile"), u"C:\\Windows\\system32\\svchost.exe");
  EXPECT_EQ(rpc->GetAttrAsInt(u"BinFileExists"), 1);
  EXPECT_EQ(rpc->GetAttrAsString(u"Prim"), u"RPC");
  EXPECT_EQ(rpc->GetAttrAsInt(u"Flags"), 0x0C);
  EXPECT_EQ(rpc->GetAttrAsString(u"FlagsTxt"), u"$QVT0999, Trojan");

  // an established connection on a known port is not described
  const TInvestigateItem* est = Find(true, 135, u"ESTABLISHED");
  ASSERT_NE(est, nullptr);
  EXPECT_EQ(est->GetAttrAsString(u"RemoteHost"), u"1.2.3.4");
  EXPECT_EQ(est->GetAttrAsDword(u"RemotePort"), 80u);
  EXPECT_EQ(est->GetAttrAsString(u"LocalHost"), u"10.0.0.5");
  EXPECT_FALSE(est->AttrExists(u"Prim"));

  // the TCP entry of port 135 does not describe the UDP port 135; the UDP entry of 53 does
  const TInvestigateItem* udp135 = Find(false, 135);
  ASSERT_NE(udp135, nullptr);
  EXPECT_FALSE(udp135->AttrExists(u"Prim"));
  // UDP has no connection states, yet its items carry the listening state so that they can be
  // shown and filtered like the TCP ones.
  EXPECT_EQ(udp135->GetAttrAsInt(u"State"), 2);
  EXPECT_EQ(udp135->GetAttrAsString(u"StateTxt"), u"LISTENING");
  // the list window shows the state in the interface's language
  EXPECT_EQ(udp135->GetAttrAsString(u"StateShown"), u"$QVT2832");
  EXPECT_EQ(est->GetAttrAsString(u"StateShown"), u"$QVT2835");
  EXPECT_EQ(udp135->GetAttrAsString(u"IPProtocol"), u"UDP");
  EXPECT_FALSE(udp135->AttrExists(u"RemoteHost"));
  EXPECT_FALSE(udp135->AttrExists(u"RemotePort"));
  // its owner cannot be opened: the native process list names it
  EXPECT_TRUE(EndsText(u"udp.exe", udp135->GetAttrAsString(u"BinFile")))
      << UTF8Encode(udp135->GetAttrAsString(u"BinFile"));
  const TInvestigateItem* dns = Find(false, 53);
  ASSERT_NE(dns, nullptr);
  EXPECT_EQ(dns->GetAttrAsString(u"Prim"), u"DNS");
  // The port is known and has its description, but its flags 0x01 produce no text. An empty
  // FlagsTxt thus does not mean an unknown port.
  EXPECT_EQ(dns->GetAttrAsString(u"FlagsTxt"), u"");

  // an owner in neither list: no file, no check result
  const TInvestigateItem* lost = Find(true, 4444);
  ASSERT_NE(lost, nullptr);
  EXPECT_FALSE(lost->AttrExists(u"BinFile"));
  EXPECT_FALSE(lost->AttrExists(u"CheckResult"));
}

// The states 1 and 11 have names, while the values just outside, 0 and 12, give a question mark.
// For the flags, 0x0C has two bits set and gives two texts; 0x7F has seven and gives six, since
// 0x01 adds none.
TEST(OpenPortsTexts, StatesAndFlags) {
  EXPECT_EQ(PortStateText(1), u"CLOSED");
  EXPECT_EQ(PortStateText(11), u"TIME_WAIT");
  EXPECT_EQ(PortStateText(12), u"?");
  EXPECT_EQ(PortStateText(0), u"?");
  EXPECT_EQ(PortFlagsText(0x0C), u"$QVT0999, Trojan");
  EXPECT_EQ(PortFlagsText(0x7F), u"$QVT0955, $QVT0999, Trojan, Worm, Backdoor, Riskware");
  EXPECT_EQ(PortFlagsText(0x01), u"");
}

TEST_F(OpenPortsTest, WithoutTheLibraryRefreshFails) {
  sim.Set("Tcp.1", "Local", "0.0.0.0:135");
  Begin();
  // Removed only after Begin, which loads the machine, and before the first Refresh. The result
  // must be false, so that a caller can tell this from a machine without open ports.
  platform::Modules().RemoveModule(u"iphlpapi.dll");
  EXPECT_FALSE(c.Refresh());
  EXPECT_EQ(c.Items->Count(), 0);
}

TEST_F(OpenPortsTest, ExFromStackTablesOfOlderSystems) {
  Begin();
  WithoutExtendedTables();
  platform::Modules().SetExport(u"iphlpapi.dll", "AllocateAndGetTcpExTableFromStack",
                                reinterpret_cast<win::FARPROC>(&FakeTcpEx));
  platform::Modules().SetExport(u"iphlpapi.dll", "AllocateAndGetUdpExTableFromStack",
                                reinterpret_cast<win::FARPROC>(&FakeUdpEx));
  // The tables are shared by all tests, so each one assigns a new table before it appends rows.
  g_tcp = Table(1);
  PutRow32(g_tcp, 2);
  PutRowAddr(g_tcp, {192, 168, 1, 2});
  PutRowPort(g_tcp, 8080);
  PutRowAddr(g_tcp, {0, 0, 0, 0});
  PutRowPort(g_tcp, 0);
  PutRow32(g_tcp, 1000);
  // A UDP row is shorter than a TCP one: address, port and owner, with no state and no remote end.
  g_udp = Table(1);
  PutRowAddr(g_udp, {0, 0, 0, 0});
  PutRowPort(g_udp, 53);
  PutRow32(g_udp, 1000);
  EXPECT_TRUE(c.Refresh());
  ASSERT_EQ(c.Items->Count(), 2);
  const TInvestigateItem* tcp = Find(true, 8080);
  ASSERT_NE(tcp, nullptr);
  EXPECT_EQ(tcp->GetAttrAsString(u"LocalHost"), u"192.168.1.2");
  EXPECT_EQ(tcp->GetAttrAsInt(u"ProcessID"), 1000);
  EXPECT_TRUE(EndsText(u"svchost.exe", tcp->GetAttrAsString(u"BinFile")));
  const TInvestigateItem* udp = Find(false, 53);
  ASSERT_NE(udp, nullptr);
  EXPECT_EQ(udp->GetAttrAsString(u"Prim"), u"DNS");
}

// Rows of the basic tables end without a process id, so everything derived from the owner must be
// absent and not guessed.
TEST_F(OpenPortsTest, BasicTablesHaveNoOwners) {
  Begin();
  WithoutExtendedTables();
  platform::Modules().SetExport(u"iphlpapi.dll", "GetTcpTable",
                                reinterpret_cast<win::FARPROC>(&FakeTcpBasic));
  platform::Modules().SetExport(u"iphlpapi.dll", "GetUdpTable",
                                reinterpret_cast<win::FARPROC>(&FakeUdpBasic));
  // 600 rows need more than the first 10000 bytes
  g_tcp = Table(600);
  // Each row takes 20 bytes: 4 + 600 * 20 = 12004. The ports run from 1000 to 1599, so each row
  // can be found by its own port.
  for (int i = 0; i < 600; ++i) {
    PutRow32(g_tcp, 2);
    PutRowAddr(g_tcp, {0, 0, 0, 0});
    PutRowPort(g_tcp, uint16_t(1000 + i));
    PutRowAddr(g_tcp, {0, 0, 0, 0});
    PutRowPort(g_tcp, 0);
  }
  g_udp = Table(1);
  PutRowAddr(g_udp, {0, 0, 0, 0});
  PutRowPort(g_udp, 53);
  g_tcpCalls = 0;
  EXPECT_TRUE(c.Refresh());
  EXPECT_EQ(c.Items->Count(), 601);
  // The first call is refused for its size and a further one fills the buffer. A single call would
  // mean that the table was never read whole.
  EXPECT_GE(g_tcpCalls, 2);
  const TInvestigateItem* tcp = Find(true, 1135);
  ASSERT_NE(tcp, nullptr);
  EXPECT_EQ(tcp->GetAttrAsInt(u"ProcessID"), 0);
  EXPECT_FALSE(tcp->AttrExists(u"BinFile"));
  EXPECT_FALSE(tcp->AttrExists(u"Prim"));  // basic TCP rows skip the known-port lookup
  const TInvestigateItem* udp = Find(false, 53);
  ASSERT_NE(udp, nullptr);
  EXPECT_EQ(udp->GetAttrAsString(u"Prim"), u"DNS");
  EXPECT_FALSE(udp->AttrExists(u"BinFile"));
  // the owner of a basic row is never ended
  EXPECT_EQ(c.DeleteItem(tcp->UID), INV_OP_FAILED);
}

TEST_F(OpenPortsTest, ATableThatGrowsBetweenTheSizingAndTheReadIsReadWhole) {
  Begin();
  platform::Modules().SetExport(u"iphlpapi.dll", "GetExtendedTcpTable",
                                reinterpret_cast<win::FARPROC>(&FakeGrowingExtendedTcp));
  g_growingCalls = 0;
  EXPECT_TRUE(c.Refresh());
  // One call to learn the size of 28 bytes, one read refused because 52 are needed by now, and one
  // that succeeds. Giving up after the refusal would lose the whole TCP table.
  EXPECT_EQ(g_growingCalls, 3);
  EXPECT_NE(Find(true, 5000), nullptr);
  EXPECT_NE(Find(true, 5001), nullptr);
}

TEST_F(OpenPortsTest, OversizedTablesGiveNoItemsOfThatProtocol) {
  Begin();
  // an extended TCP table that would need 3 MB: no TCP items, UDP still read
  platform::Modules().SetExport(u"iphlpapi.dll", "GetExtendedTcpTable",
                                reinterpret_cast<win::FARPROC>(&FakeHugeExtendedTcp));
  EXPECT_TRUE(c.Refresh());
  // The two that remain are the UDP entries of the simulated machine: a refused TCP table must not
  // stop the UDP one from being read.
  EXPECT_EQ(c.Items->Count(), 2);
  for (int i = 0; i < c.Items->Count(); ++i)
    EXPECT_TRUE(c.Items->Items(i)->GetAttrAsBool(u"IsUdp"));

  // a basic table that claims 65536 rows or more is refused
  platform::ResetModules();
  // Function addresses found by the first Refresh must be dropped as well, or the second one would
  // go on with the replaced export.
  ResetIPHelper();
  WithoutExtendedTables();
  platform::Modules().SetExport(u"iphlpapi.dll", "GetTcpTable",
                                reinterpret_cast<win::FARPROC>(&FakeTcpBasic));
  // The header claims 70000 rows while only ten of 20 bytes follow, 204 bytes in all. The count
  // has to be checked before the rows are walked, or the reading would run past the data.
  g_tcp = Table(70000);
  g_tcp.resize(4 + 20 * 10, 0);
  // A refused table means no items, not a failed refresh, so the result stays true.
  EXPECT_TRUE(c.Refresh());
  EXPECT_EQ(c.Items->Count(), 0);  // and no basic UDP function at all
}

TEST_F(OpenPortsTest, DeleteItemEndsTheOwner) {
  Begin();
  std::vector<std::pair<String, Integer>> log;
  // The hook holds a reference to the local log, so it has to be taken out again before the test
  // ends.
  ThreadLogger()->OnAddToLog = [&log](const String& s, Integer level) {
    log.emplace_back(s, level);
  };
  c.Refresh();
  const TInvestigateItem* rpc = Find(true, 135, u"LISTENING");
  ASSERT_NE(rpc, nullptr);
  // The question and both log messages name the owner with the same text: file, process id, then
  // protocol and port.
  const String owner = u"C:\\Windows\\system32\\svchost.exe (PID 1000), $QVT2651 TCP 135";
  EXPECT_EQ(c.DeleteItemQuestion(rpc->UID), u"$QVT2650 " + owner + u"$QVT2652");
  // Drops what the refresh may have logged, so that the count below covers the deletion alone.
  log.clear();
  EXPECT_EQ(c.DeleteItem(rpc->UID), INV_OP_DONE);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], std::make_pair(u"$QVT2653 " + owner, Integer(ltInfo)));
  const std::vector<uint32_t> ended = platform::TerminatedProcesses();
  EXPECT_NE(std::find(ended.begin(), ended.end(), 1000u), ended.end());
  // ended already: said so
  log.clear();
  EXPECT_EQ(c.DeleteItem(rpc->UID), INV_OP_FAILED);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], std::make_pair(u"$QVT2654 " + owner, Integer(ltError)));
  // An unknown UID fails like a process that cannot be ended, while the operations below have a
  // result of their own.
  EXPECT_EQ(c.DeleteItem(u"unknown"), INV_OP_FAILED);
  EXPECT_EQ(c.EnableItem(rpc->UID), INV_OP_NOT_OFFERED);
  EXPECT_EQ(c.DisableItem(rpc->UID), INV_OP_NOT_OFFERED);
  // the system's own ids are never ended
  TInvestigateItem* sys = c.Items->Items(0);
  // The id is changed on an item that is already collected, which shows that DeleteItem goes by
  // the item's ProcessID when it is called. On Windows, 4 is the id of the System process.
  sys->SetAttrAsDword(u"ProcessID", 4);
  EXPECT_EQ(c.DeleteItem(sys->UID), INV_OP_FAILED);
  ThreadLogger()->OnAddToLog = nullptr;
}

TEST_F(OpenPortsTest, XmlSectionAndHtmlTable) {
  Begin();
  c.Refresh();
  // Marks just this item with the result 0, which the hide flag leaves out and the total row of
  // the HTML table counts separately.
  Find(false, 53)->SetAttrAsInt(u"CheckResult", 0);
  TStringList xml;
  c.CreateXMLReport(xml, false);
  // One line for each of the five items, between the opening and the closing tag.
  ASSERT_EQ(xml.Count(), 7);
  EXPECT_EQ(xml[0], u" <PORTS>");
  EXPECT_EQ(xml[6], u" </PORTS>");
  String rpc, udp;
  // The rows are found by their attributes, so the test does not depend on their order. If none
  // matches, the string stays empty and the checks below fail.
  for (int i = 1; i < 6; ++i) {
    if (xml[i].find(u"LocalPort=\"135\"") != String::npos &&
        xml[i].find(u"PortType=\"1\"") != String::npos && xml[i].find(u"LISTENING") != String::npos)
      rpc = xml[i];
    if (xml[i].find(u"PortType=\"2\"") != String::npos &&
        xml[i].find(u"LocalPort=\"135\"") != String::npos)
      udp = xml[i];
  }
  EXPECT_TRUE(StartsStr(u"  <ITEM File=\"", rpc)) << UTF8Encode(rpc);
  EXPECT_TRUE(
      EndsStr(u" State=\"LISTENING\" PID=\"1000\" PortType=\"1\" LocalPort=\"135\" "
              u"RemotePort=\"0\" RemoteHost=\"0.0.0.0\" />",
              rpc))
      << UTF8Encode(rpc);
  // Unlike the TCP row, a UDP row ends after the local port, with no remote attributes.
  EXPECT_TRUE(
      EndsStr(u" State=\"LISTENING\" PID=\"2000\" PortType=\"2\" LocalPort=\"135\" />", udp))
      << UTF8Encode(udp);
  TStringList hidden;
  c.CreateXMLReport(hidden, true);
  // Only the item marked above is gone. The others have no check result of 0 and stay even with
  // the hide flag.
  EXPECT_EQ(hidden.Count(), 6);

  HTMLScriptLinks = true;
  TStringList html;
  c.CreateHTMLReport(html, false);
  // Two opening lines, nine header cells, the TCP heading and its three rows, the UDP heading and
  // its two rows, then the total and the closing tag: 20 lines. The fixed indexes below follow
  // from this sum.
  ASSERT_EQ(html.Count(), 2 + 9 + 1 + 3 + 1 + 2 + 2);
  EXPECT_EQ(html[11], u"<TR bgColor=" + HTMLPlainRowColor + u"><TD colspan=9><b>$QVT0784</b>");
  EXPECT_EQ(html[15], u"<TR bgColor=" + HTMLPlainRowColor + u"><TD colspan=9><b>$QVT0786</b>");
  // Five items in all, one of them with the check result 0.
  EXPECT_EQ(html[18],
            u"<TR bgColor=" + HTMLTotalRowColor + u"><TD colspan=9> $QVT0541 - 5, $QVT0586 - 1");
  EXPECT_EQ(html[19], u"</TABLE>");
  // One matching row in each group is enough, since the order inside a group is not part of the
  // check. The index ranges keep a TCP row from passing as a UDP one.
  bool tcpRow = false, udpRow = false;
  for (int i = 12; i < 15; ++i)
    if (html[i].find(u"<TD>135<TD>LISTENING<TD>0.0.0.0<TD>0<TD>") != String::npos &&
        html[i].find(u" [1000] ") != String::npos && html[i].find(u"add_scr_t") != String::npos)
      tcpRow = true;
  // A UDP row fills the two remote columns with dashes, so that the later cells stay under their
  // headings.
  for (int i = 16; i < 18; ++i)
    if (html[i].find(u"<TD>--<TD>--<TD>") != String::npos &&
        html[i].find(u"add_scr_t") != String::npos)
      udpRow = true;
  EXPECT_TRUE(tcpRow);
  EXPECT_TRUE(udpRow);
}

}  // namespace
