// The scan's open-ports stage on a simulated machine: the counts, the dangerous listening ports
// reported with their owner's file, the detected objects, and the clean end line.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zLookupDB.h"
#include "core/zNativeAPI.h"
#include "core/zSharedFunctions.h"
#include "engine/zVirFileList.h"
#include "investigation/IPHelperDef.h"
#include "investigation/zHTMLTemplate.h"
#include "platform/WinModule.h"
#include "shell/uMain.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// The constructor only describes a machine, so each test first calls Begin, which loads it and
// sets the flags of port 31337. SearchPorts then runs against that machine and the hand-filled
// port list, and the test compares the captured log lines by level and the detected-objects list.
class OpenPortsStage : public ::testing::Test {
 protected:
  OpenPortsStage() : sim(dir.path()) {
    sim.File('C', "Apps/bd.exe", "MZ-backdoor");
    sim.Set("Process.1000", "PID", "1000").Set("Process.1000", "Image", "C:\\Apps\\bd.exe");
    sim.Set("Tcp.1", "Local", "0.0.0.0:31337").Set("Tcp.1", "State", "LISTEN").Set("Tcp.1", "PID", "1000");
    // The same port, but only a connection: never reported.
    sim.Set("Tcp.2", "Local", "10.0.0.5:31337")
        .Set("Tcp.2", "Remote", "1.2.3.4:80")
        .Set("Tcp.2", "State", "ESTABLISHED")
        .Set("Tcp.2", "PID", "1000");
    sim.Set("Udp.1", "Local", "0.0.0.0:53").Set("Udp.1", "PID", "1000");
  }
  void Begin(Byte backdoorFlags) {
    // The simulated machine has to be in place first: the folder setup and the resets below are
    // meant to start over on it.
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
    ResetNativeAPI();
    ResetIPHelper();
    InitThreadLogging();
    InitHTMLTemplate();
    ThreadLogger()->OnAddToLog = [this](const String& t, Integer level) { log.push_back({t, level}); };
    TEngineContext& ctx = EngineContext();
    ctx.IpPortsDB = MakeOwnedNew<TIpPortsDB>(u"C:\\BASE\\");
    TPortDescr bd;
    bd.Port = 31337;
    bd.Flags = backdoorFlags;
    bd.Cmt = u"Back door";
    TPortDescr dns;
    dns.Port = 53;
    // Below 8, like the 0x04 of the harmless case, so the UDP entry on port 53 adds no finding in
    // either test.
    dns.Flags = 0x01;
    dns.Cmt = u"DNS";
    ctx.IpPortsDB->PortDescrList = {bd, dns};
    ctx.VirFileList = MakeOwnedNew<TVirFileList>();
  }
  // The log handler captures this fixture, so it is detached before the members go. The body runs
  // while the simulated machine still exists, since members are destroyed after it.
  ~OpenPortsStage() override {
    if (ThreadLogger()) ThreadLogger()->OnAddToLog = nullptr;
    EngineContext().IpPortsDB.reset();
    EngineContext().VirFileList.reset();
    ResetIPHelper();
    platform::ResetModules();
    ResetNativeAPI();
  }
  // Keeps the order of logging, which lets the tests compare by index and by last line.
  std::vector<String> Lines(Integer level) const {
    std::vector<String> out;
    for (auto& [t, l] : log)
      if (l == level) out.push_back(t);
    return out;
  }

  // Declaration order matters: sim is built from dir's path, and destruction runs in reverse, so
  // the folder outlives the machine and the window.
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::vector<std::pair<String, Integer>> log;
  TMain m;
};

TEST_F(OpenPortsStage, DangerousListeningPortIsReportedWithItsOwner) {
  Begin(0x10);  // a back door
  EXPECT_TRUE(m.SearchPorts());
  const std::vector<String> info = Lines(1);
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[0], u" $QVT0086 2 $QVT0583");
  // Both TCP entries count, the listening and the connected one, plus the single UDP entry.
  EXPECT_EQ(info[1], u" $QVT0447 2 $QVT0031 1 $QVT0032");
  EXPECT_EQ(info[2], u"$QVT0448");
  const std::vector<String> found = Lines(2);
  // One finding for two TCP entries on port 31337: the established connection adds none.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].find(u" >>> $QVT0561 31337 TCP - Back door ("), String::npos);
  EXPECT_NE(found[0].find(u"bd.exe)"), String::npos);
  const auto& list = EngineContext().VirFileList->VirFileList;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].VirType, 3);
}

TEST_F(OpenPortsStage, HarmlessPortsEndWithTheCleanLine) {
  Begin(0x04);  // no classification bit from 8 up
  EXPECT_TRUE(m.SearchPorts());
  EXPECT_TRUE(Lines(2).empty());
  ASSERT_FALSE(Lines(1).empty());
  EXPECT_EQ(Lines(1).back(), u" $QVT0817");
  EXPECT_TRUE(EngineContext().VirFileList->VirFileList.empty());
}

}  // namespace
