// The run-time bound network management, ICMP and URL-cache interfaces: answers without a library,
// binding again after the machine changed, the echo of a host name, and the URL cache counted and
// emptied (an entry that cannot be deleted is said and answers false).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/zLogSystem.h"
#include "core/zNetAPI.h"
#include "platform/Faults.h"
#include "platform/WinModule.h"
#include "platform/WinNetApi.h"
#include "rtl/SysUtils.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

class NetAPITest : public ::testing::Test {
 protected:
  NetAPITest() : sim(dir / "m") {
    sim.Set("Machine", "UserName", "Tester");
    const std::string cache =
        "Users/Tester/AppData/Local/Microsoft/Windows/Temporary Internet Files/Content.IE5/";
    sim.File('C', cache + "index.dat", "i");
    sim.File('C', cache + "A1B2C3D4/one[1].htm", "1");
    sim.File('C', cache + "A1B2C3D4/two[1].css", "2");
    sim.File('C', cache + "E5F6G7H8/three[1].js", "3");
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    UnloadNetAPI();
    InitThreadLogging();
    ThreadLogger()->OnAddToLog = [this](const String& m, Integer l) { log.emplace_back(m, l); };
  }
  ~NetAPITest() override {
    ThreadLogger()->OnAddToLog = nullptr;
    UnloadNetAPI();
    platform::ResetModules();
  }
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::vector<std::pair<String, Integer>> log;
};

TEST_F(NetAPITest, WrappersAnswerNotSupportedWithoutTheirLibrary) {
  uint8_t* buf = nullptr;
  ASSERT_EQ(NetUserGetInfoNT(nullptr, u"Tester", 1, &buf), 0u);
  EXPECT_EQ(String(reinterpret_cast<win::USER_INFO_1*>(buf)->usri1_name), u"Tester");
  EXPECT_EQ(NetApiBufferFreeNT(buf), 0u);
  // no machine offers SVRAPI.DLL
  unsigned short read = 0, total = 0;
  char block[64];
  EXPECT_EQ(NetShareEnum9x(nullptr, 50, block, sizeof block, &read, &total), 50u);
  EXPECT_EQ(NetFileClose9x(nullptr, 1), 50u);
  {
    // the host has no NETAPI32.DLL: the binding of the simulated machine is not used there
    testsupport::ScopedMachine host(platform::MakeHostMachine());
    EXPECT_EQ(NetUserModalsGetNT(nullptr, 0, &buf), 50u);
    EXPECT_EQ(NetShareEnumNT(nullptr, 2, &buf, 0xFFFFFFFF, nullptr, nullptr, nullptr), 50u);
  }
  // a library without the entry point
  UnloadNetAPI();
  platform::Modules().RemoveExport(u"netapi32.dll", "NetUserGetInfo");
  EXPECT_EQ(NetUserGetInfoNT(nullptr, u"Tester", 1, &buf), 50u);
  EXPECT_EQ(NetUserModalsGetNT(nullptr, 0, &buf), 0u);
  NetApiBufferFreeNT(buf);
}

TEST_F(NetAPITest, PingWithoutAnAddressOrWithoutTheLibrary) {
  TIcmpEchoReply reply;
  EXPECT_FALSE(PingHost("localhost", 100, reply));  // no name resolution
  EXPECT_EQ(reply.Status, 11018);                   // IP_BAD_DESTINATION
  platform::Modules().RemoveModule(u"icmp.dll");
  EXPECT_FALSE(PingHost("127.0.0.1", 100, reply));
  EXPECT_EQ(reply.Status, -1);
  EXPECT_EQ(reply.RoundTripTime, 0u);
}

TEST_F(NetAPITest, UrlCacheCountedAndEmptied) {
  EXPECT_EQ(GetIECacheItemsCount(), 3);
  const String locked =
      u"C:\\Users\\Tester\\AppData\\Local\\Microsoft\\Windows\\Temporary "
      u"Internet Files\\Content.IE5\\A1B2C3D4\\two[1].css";
  (*machine)->faults->LockAgainstDelete(locked);
  EXPECT_FALSE(ClearIECache());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(UTF8Encode(log.back().first), "$QVT2072 1");
  EXPECT_EQ(GetIECacheItemsCount(), 1);
  (*machine)->faults->Clear();
  log.clear();
  EXPECT_TRUE(ClearIECache());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(GetIECacheItemsCount(), 0);
  EXPECT_TRUE(ClearIECache());  // an empty cache
  // without WININET.DLL: nothing to count, nothing to clear
  platform::Modules().RemoveModule(u"wininet.dll");
  EXPECT_EQ(GetIECacheItemsCount(), 0);
  EXPECT_TRUE(ClearIECache());
}

}  // namespace
