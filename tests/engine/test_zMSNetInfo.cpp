// Network shares, sessions and open files: sorting, the missing library, and a simulated
// NETAPI32.DLL in the machine's module table.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine/zMSNetInfo.h"
#include "platform/WinModule.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Shared between the tests and the fakes: status goes in and makes FakeShareEnum fail, while the
// other fields record what the fakes received. It has to be global because the fakes are plain
// functions with no context argument.
struct FakeNet {
  uint32_t status = 0;
  int frees = 0;
  std::u16string delClient, delUser;
  uint32_t closed = 0;
};
FakeNet g_net;
char16_t kShareA[] = u"Data", kShareB[] = u"backup", kRemA[] = u"zeta", kRemB[] = u"Alpha";
char16_t kPathA[] = u"D:\\Data", kPathB[] = u"E:\\Bk";
char16_t kClient[] = u"  10.0.0.7 ", kUser[] = u" bob ";
char16_t kFile[] = u"D:\\Data\\a.doc";

// Comes from calloc because FakeBufferFree releases it with std::free; the two must stay a pair.
uint8_t* Alloc(size_t n) { return static_cast<uint8_t*>(std::calloc(1, n)); }

uint32_t FakeShareEnum(char16_t*, uint32_t level, uint8_t** buf, uint32_t, uint32_t* read,
                       uint32_t* total, uint32_t*) {
  EXPECT_EQ(level, 2u);
  // Returns before any output is written, so a failed call hands over no buffer and nothing has to
  // be freed.
  if (g_net.status) return g_net.status;
  auto* rows = reinterpret_cast<win::SHARE_INFO_2*>(Alloc(2 * sizeof(win::SHARE_INFO_2)));
  // Filled by position: 10 is the limit on users and 3 the current number, which the test expects
  // in CurUsers.
  rows[0] = {kShareA, 0, kRemA, 0, 10, 3, kPathA, nullptr};
  rows[1] = {kShareB, 0, kRemB, 0, 10, 1, kPathB, nullptr};
  *buf = reinterpret_cast<uint8_t*>(rows);
  *read = *total = 2;
  return 0;
}
uint32_t FakeSessionEnum(char16_t*, char16_t*, char16_t*, uint32_t level, uint8_t** buf, uint32_t,
                         uint32_t* read, uint32_t* total, uint32_t*) {
  EXPECT_EQ(level, 502u);
  auto* rows = reinterpret_cast<win::SESSION_INFO_502*>(Alloc(sizeof(win::SESSION_INFO_502)));
  // Four open files, 3600 seconds connected, 60 seconds idle, in the order of the level 502
  // structure.
  rows[0] = {kClient, kUser, 4, 3600, 60, 0, nullptr, nullptr};
  *buf = reinterpret_cast<uint8_t*>(rows);
  *read = *total = 1;
  return 0;
}
// Copies both strings into g_net, since the caller's buffers need not outlive the call.
uint32_t FakeSessionDel(char16_t*, char16_t* client, char16_t* user) {
  g_net.delClient = client;
  g_net.delUser = user;
  return 0;
}
uint32_t FakeFileEnum(char16_t*, char16_t*, char16_t*, uint32_t level, uint8_t** buf, uint32_t,
                      uint32_t* read, uint32_t* total, uintptr_t*) {
  EXPECT_EQ(level, 3u);
  auto* rows = reinterpret_cast<win::FILE_INFO_3*>(Alloc(sizeof(win::FILE_INFO_3)));
  // File id 77 with permissions 1 and two locks. FakeFileClose accepts this id only.
  rows[0] = {77, 1, 2, kFile, kUser};
  *buf = reinterpret_cast<uint8_t*>(rows);
  *read = *total = 1;
  return 0;
}
uint32_t FakeFileClose(char16_t*, uint32_t id) {
  g_net.closed = id;
  return id == 77 ? 0 : 2;
}
uint32_t FakeBufferFree(void* p) {
  std::free(p);
  // Counts releases, so a test can compare them with the number of successful enumerations.
  ++g_net.frees;
  return 0;
}

class MSNetInfoTest : public ::testing::Test {
 protected:
  // The library is unloaded before the module table is reset, and the recorded state starts
  // afresh, so no test sees functions or values left by the one before it.
  void SetUp() override {
    UnloadNetAPI();
    platform::ResetModules();
    g_net = FakeNet();
  }
  void TearDown() override {
    UnloadNetAPI();
    platform::ResetModules();
  }
  // Puts the fakes in the module table under the export names of the real library. The cast to
  // FARPROC drops each signature, so the compiler will not notice a fake whose parameters differ
  // from what the engine calls.
  void Install() {
    auto& t = platform::Modules();
    auto set = [&](const char* n, auto f) {
      t.SetExport(u"netapi32.dll", n, reinterpret_cast<win::FARPROC>(f));
    };
    set("NetShareEnum", &FakeShareEnum);
    set("NetSessionEnum", &FakeSessionEnum);
    set("NetSessionDel", &FakeSessionDel);
    set("NetFileEnum", &FakeFileEnum);
    set("NetFileClose", &FakeFileClose);
    set("NetApiBufferFree", &FakeBufferFree);
  }
  TNTMSNetInfo net;
};

// Every expected order differs from the one before it, so a call that left the array alone would
// fail, except for key 7, which must change nothing.
TEST(MSNetInfoOrder, SortKeys) {
  TNetShareInfoArray shares = {
      {u"b", u"Zed", u"C:\\x", 5}, {u"A", u"alpha", u"D:\\y", 1}, {u"c", u"Mid", u"B:\\z", 3}};
  auto names = [&] {
    String s;
    for (auto& x : shares) s += x.NetName;
    return s;
  };
  TCustomMSNetInfo::OrderList(shares, 7);
  EXPECT_EQ(names(), u"bAc");
  // Key 3 sorts by users, ascending: 1, 3, 5 gives A, c, b.
  TCustomMSNetInfo::OrderList(shares, 3);
  EXPECT_EQ(names(), u"Acb");
  TCustomMSNetInfo::OrderList(shares, 0);
  EXPECT_EQ(names(), u"Abc");
  // Key 1 sorts by remark without regard to case: alpha, Mid, Zed. Comparing by character code
  // would put alpha last.
  TCustomMSNetInfo::OrderList(shares, 1);
  EXPECT_EQ(names(), u"Acb");
  // Key 2 sorts by path: B:, C:, D: gives c, b, A.
  TCustomMSNetInfo::OrderList(shares, 2);
  EXPECT_EQ(names(), u"cbA");
  TNetShareInfoArray one = {{u"x", u"", u"", 0}};
  EXPECT_TRUE(TCustomMSNetInfo::OrderList(one, 0));
}

TEST_F(MSNetInfoTest, WithoutTheLibraryEverythingIsEmpty) {
  // Starts with a stale row, so the empty list below proves that a failed call clears its output.
  TNetShareInfoArray shares = {{u"old", u"", u"", 0}};
  TNetSessionInfoArray sessions;
  TNetFileInfoArray files;
  EXPECT_FALSE(net.CreateShareList(shares));
  EXPECT_TRUE(shares.empty());
  EXPECT_FALSE(net.CreateSessionsList(sessions));
  EXPECT_FALSE(net.CreateOpenResList(files));
  EXPECT_FALSE(net.DelSession({u"pc", u"bob", 0, 0, 0}));
  EXPECT_FALSE(net.CloseRes({}));
  T9xMSNetInfo old;
  EXPECT_FALSE(old.CreateShareList(shares));
  EXPECT_TRUE(shares.empty());
}

TEST_F(MSNetInfoTest, ListsFromTheLibrary) {
  Install();
  TNetShareInfoArray shares;
  ASSERT_TRUE(net.CreateShareList(shares));
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(shares[0].NetName, u"Data");
  EXPECT_EQ(shares[0].Path, u"D:\\Data");
  EXPECT_EQ(shares[0].CurUsers, 3);
  // Swaps the two rows: Alpha sorts before zeta, although zeta was delivered first.
  TCustomMSNetInfo::OrderList(shares, 1);  // as the network-shares collector sorts them
  EXPECT_EQ(shares[0].Remark, u"Alpha");

  TNetSessionInfoArray sessions;
  ASSERT_TRUE(net.CreateSessionsList(sessions));
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].SessionName, u"10.0.0.7");
  EXPECT_EQ(sessions[0].UserName, u"bob");
  EXPECT_EQ(sessions[0].NumOpens, 4);
  EXPECT_EQ(sessions[0].Time, 3600u);
  EXPECT_EQ(sessions[0].IdleTime, 60u);
  EXPECT_TRUE(net.DelSession(sessions[0]));
  // The two leading backslashes are added by DelSession; the listed name does not have them.
  EXPECT_EQ(g_net.delClient, u"\\\\10.0.0.7");
  EXPECT_EQ(g_net.delUser, u"bob");
  // Overlong names are cut: of 300 characters in each field, 128 reach the API, counting any
  // prefix in the client string.
  net.DelSession({String(300, u'p'), String(300, u'u'), 0, 0, 0});
  EXPECT_EQ(g_net.delClient.size(), 128u);
  EXPECT_EQ(g_net.delUser.size(), 128u);

  TNetFileInfoArray files;
  ASSERT_TRUE(net.CreateOpenResList(files));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].ID, 77u);
  EXPECT_EQ(files[0].Num_locks, 2u);
  EXPECT_EQ(files[0].PathName, u"D:\\Data\\a.doc");
  // The level 3 row carries no share name, so the field stays empty.
  EXPECT_EQ(files[0].ShareName, u"");
  EXPECT_TRUE(net.CloseRes(files[0]));
  EXPECT_FALSE(net.CloseRes({}));
  EXPECT_EQ(g_net.frees, 3);  // every buffer handed back
}

TEST_F(MSNetInfoTest, AFailedEnumerationGivesAnEmptyList) {
  Install();
  // The status makes only the share enumeration fail; the stale row must still disappear.
  g_net.status = 5;
  TNetShareInfoArray shares = {{u"old", u"", u"", 0}};
  EXPECT_FALSE(net.CreateShareList(shares));
  EXPECT_TRUE(shares.empty());
}

// A simulated machine's server, described in machine.ini.
TEST_F(MSNetInfoTest, SimulatedServerFromMachineIni) {
  testsupport::TempDir dir;
  testsupport::SimMachine sim(dir / "m");
  sim.Set("Share.1", "Name", "Public")
      .Set("Share.1", "Path", "C:\\Public")
      .Set("Share.1", "Users", "2");
  sim.Set("Share.2", "Name", "ADMIN$").Set("Share.2", "Remark", "Remote Admin");
  sim.Set("Session.1", "Client", "10.0.0.9")
      .Set("Session.1", "User", "eve")
      .Set("Session.1", "Opens", "1");
  sim.Set("NetFile.1", "ID", "12")
      .Set("NetFile.1", "Path", "C:\\Public\\x.txt")
      .Set("NetFile.1", "User", "eve");
  testsupport::ScopedMachine m(sim.Load());
  // Unloads after the machine is in place, so that the next call looks the library up again in the
  // simulated machine.
  UnloadNetAPI();
  TNetShareInfoArray shares;
  ASSERT_TRUE(net.CreateShareList(shares));
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(shares[0].NetName, u"Public");
  EXPECT_EQ(shares[0].CurUsers, 2);
  EXPECT_EQ(shares[1].Remark, u"Remote Admin");
  TNetSessionInfoArray sessions;
  ASSERT_TRUE(net.CreateSessionsList(sessions));
  ASSERT_EQ(sessions.size(), 1u);
  // Deletion changes the simulated server, so the same session cannot be deleted twice.
  EXPECT_TRUE(net.DelSession(sessions[0]));
  EXPECT_FALSE(net.DelSession(sessions[0]));  // gone
  // An enumeration that finds no rows also returns false, so false does not by itself mean an
  // error.
  EXPECT_FALSE(net.CreateSessionsList(sessions));
  EXPECT_TRUE(sessions.empty());
  TNetFileInfoArray files;
  ASSERT_TRUE(net.CreateOpenResList(files));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].ID, 12u);
  EXPECT_EQ(files[0].UserName, u"eve");
  EXPECT_TRUE(net.CloseRes(files[0]));
  EXPECT_FALSE(net.CreateOpenResList(files));
  // Runs while the machine still exists; the locals m and sim are destroyed before TearDown gets
  // its turn.
  UnloadNetAPI();
}

}  // namespace
