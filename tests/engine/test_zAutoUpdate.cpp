#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/zHash.h"
#include "core/zLogSystem.h"
#include "engine/zAutoUpdate.h"
#include "engine/zHTTPFileLoader.h"
#include "platform/PathMap.h"
#include "rtl/SysUtils.h"
#include "support/ArcFixture.h"
#include "support/TestHttpServer.h"
#include "support/TestSupport.h"
#include "support/UpdateFixture.h"
#include "tools/qvtdb/DbWriter.h"

namespace {

using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

using testsupport::SignedUpdateZip;
using testsupport::SignIndex;
using testsupport::TestUpdateKeys;
using testsupport::UpdateZip;

std::string SignedZip(const std::string& index) { return SignedUpdateZip(index); }

std::string Md5(const std::string& s) { return UTF8Encode(CalkStrMD5(s)); }

String Win(const std::string& hostPath) { return platform::HostPathToDrivePath(hostPath); }

struct FileEntry {
  std::string Name, Data, Md5 = "", ServerName = "";
};

std::string Index(const std::vector<FileEntry>& files, const std::string& minVer = "5.0") {
  std::string x = "<QVT MinVer=\"" + minVer + "\" CurVer=\"5,80\"><BASE>";
  for (const auto& f : files) {
    x += "<FILE Name=\"" + f.Name + "\" MD5=\"" + (f.Md5.empty() ? Md5(f.Data) : f.Md5) +
         "\" Size=\"" + std::to_string(f.Data.size()) + "\"";
    if (!f.ServerName.empty()) x += " ServerName=\"" + f.ServerName + "\"";
    x += "/>";
  }
  return x + "<OTHER/></BASE></QVT>";
}

class AutoUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.path() + "/prog/Base");
    u.ServerPath = UTF8ToString(srv.Base());
    u.DestPath = Win(dir.path() + "/prog") + u"\\";
    u.TempPath = Win(dir.path() + "/tmp/QVT") + u"\\";
    u.HTTPDownloadMode = hdmDirectConnection;
    u.LocalVer = 5.77;
    u.OnStep = [this](Integer s) { steps.push_back(s); };
    WriteHostFile(dir / "qvtupd.pub", TestUpdateKeys().Public);
    u.PublicKeyFile = Win(dir / "qvtupd.pub");
  }
  // A second updater of the same folders and key.
  void Like(TQVTAutoUpdater& v) {
    v.ServerPath = u.ServerPath, v.DestPath = u.DestPath, v.TempPath = u.TempPath;
    v.HTTPDownloadMode = hdmDirectConnection;
    v.LocalVer = 5.77;
    v.PublicKeyFile = u.PublicKeyFile;
  }
  void Serve(const std::vector<FileEntry>& files, const std::string& minVer = "5.0") {
    srv.Set("/qvtupd.zip", {200, SignedZip(Index(files, minVer)), ""});
    for (const auto& f : files)
      srv.Set("/" + (f.ServerName.empty() ? f.Name : f.ServerName), {200, f.Data, ""});
  }
  std::string Base(const std::string& n) { return dir.path() + "/prog/Base/" + n; }

  testsupport::TempDir dir;
  testsupport::TestHttpServer srv;
  TQVTAutoUpdater u;
  std::vector<Integer> steps;
};

TEST_F(AutoUpdateTest, InstallsChangedFilesAndSkipsCurrentOnes) {
  WriteHostFile(Base("same.txt"), "same");
  WriteHostFile(Base("old.txt"), "old contents");
  Serve({{"same.txt", "same", UTF8Encode(LowerCase(CalkStrMD5("same")))},
         {"old.txt", "new contents"},
         {"fresh.txt", "fresh", "", "sub/fresh.bin"}});
  Integer total = -1;
  u.OnAnalizComplete = [&](Integer s) { total = s; };
  ASSERT_TRUE(u.Execute()) << UTF8Encode(u.LastError);
  EXPECT_EQ(u.ResStatus, 2);
  EXPECT_EQ(total, 12 + 5);
  EXPECT_EQ(ReadHostFile(Base("old.txt")), "new contents");
  EXPECT_EQ(ReadHostFile(Base("fresh.txt")), "fresh");
  EXPECT_DOUBLE_EQ(u.CurrentVer, 5.80);
  EXPECT_EQ(steps, (std::vector<Integer>{1, 2, 3, 4}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/tmp/QVT"));  // emptied and removed

  // A second run finds everything current.
  TQVTAutoUpdater again;
  Like(again);
  bool analized = false;
  again.OnAnalizComplete = [&](Integer) { analized = true; };
  ASSERT_TRUE(again.Execute());
  EXPECT_EQ(again.ResStatus, 1);
  EXPECT_FALSE(analized);
}

// A forged index is refused before any of it is read: the main database stays, nothing is
// downloaded past the archive, the reason is in the log, a server keeps no copy of it.
TEST_F(AutoUpdateTest, ForgedIndexIsRefused) {
  WriteHostFile(Base("main.qvt"), "the real database");
  // A database that passes the container's own check: only the signature tells it apart.
  const TBytes packed = qvtdb::PackDatabase(TBytes{1, 2, 3}, qvtdb::DbOptions());
  const std::string forged(packed.begin(), packed.end());
  const std::string index = Index({{"main.qvt", forged}});
  const std::string tampered = Index({{"main.qvt", "forged too"}});
  WriteHostFile(dir / "garbage.pub",
                "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
  struct Case {
    const char* What;
    std::string Archive;
    std::string KeyFile;  // empty: the test key
    std::string Error;
  } cases[] = {
      {"unsigned", testsupport::ArchiveBytes("zip", {{"file.dta", index}}), "", "$QVT2460"},
      {"signed by another key", UpdateZip(index, SignIndex(index, TestUpdateKeys().OtherPrivate)),
       "", "$QVT2461"},
      {"changed after signing", UpdateZip(tampered, SignIndex(index)), "", "$QVT2461"},
      {"empty signature", UpdateZip(index, std::string(1, '\0')), "", "$QVT2461"},
      {"no public key", SignedZip(index), "missing.pub", "$QVT2462 "},
      {"not a public key", SignedZip(index), "garbage.pub", "$QVT2462 "},
  };
  InitThreadLogging();
  std::vector<String> log;
  ThreadLogger()->OnAddToLog = [&](const String& m, Integer level) {
    if (level == ltError) log.push_back(m);
  };
  for (const auto& c : cases) {
    TQVTAutoUpdater v;
    Like(v);
    v.ServerMode = true;
    if (!c.KeyFile.empty()) v.PublicKeyFile = Win(dir / c.KeyFile);
    srv.Set("/qvtupd.zip", {200, c.Archive, ""});
    srv.Set("/main.qvt", {200, forged, ""});
    const size_t before = srv.Requests().size();
    log.clear();
    EXPECT_FALSE(v.Execute()) << c.What;
    std::string expected = c.Error;
    if (!c.KeyFile.empty()) expected += UTF8Encode(v.PublicKeyFile);
    EXPECT_EQ(UTF8Encode(v.LastError), expected) << c.What;
    ASSERT_EQ(log.size(), 1u) << c.What;
    EXPECT_EQ(UTF8Encode(log[0]), "$QVT0644 " + expected) << c.What;
    EXPECT_EQ(srv.Requests().size(), before + 1) << c.What;  // the archive only
    EXPECT_EQ(ReadHostFile(Base("main.qvt")), "the real database") << c.What;
    EXPECT_FALSE(std::filesystem::exists(Base("qvtupd.zip"))) << c.What;
  }
  ThreadLogger()->OnAddToLog = nullptr;

  // The same index, signed with the program's key, is installed; a digest the index gives as
  // SHA-256 must match as well.
  srv.Set("/qvtupd.zip", {200, SignedZip(index), ""});
  ASSERT_TRUE(u.Execute()) << UTF8Encode(u.LastError);
  EXPECT_EQ(ReadHostFile(Base("main.qvt")), forged);
  TQVTAutoUpdater v;
  Like(v);
  const TBytes packedNext = qvtdb::PackDatabase(TBytes{4, 5, 6}, qvtdb::DbOptions());
  const std::string next(packedNext.begin(), packedNext.end());
  std::string withSha = Index({{"main.qvt", next}});
  withSha.replace(withSha.find(" Size="), 0,
                  " SHA256=\"" + std::string(64, 'A') + "\"");  // not the file's
  srv.Set("/qvtupd.zip", {200, SignedZip(withSha), ""});
  srv.Set("/main.qvt", {200, next, ""});
  EXPECT_FALSE(v.Execute());
  EXPECT_EQ(UTF8Encode(v.LastError), "$QVT0252 - main.qvt");
  EXPECT_EQ(ReadHostFile(Base("main.qvt")), forged);
}

// A body longer than the index says is cut at that size: neither a body announced too large nor
// one that streams on past it is read to its end.
TEST_F(AutoUpdateTest, DownloadStopsAtTheAnnouncedSize) {
  const size_t huge = 256u << 20;
  for (bool announced : {false, true}) {
    TQVTAutoUpdater v;
    Like(v);
    Serve({{"big.txt", std::string(171, 'b')}});
    testsupport::TestHttpServer::Reply r;
    r.StreamBytes = huge;
    r.AnnounceStream = announced;
    srv.Set("/big.txt", r);
    Integer most = 0;
    v.OnFileOperation = [&](const String& AName, Integer ATek, Integer) {
      if (AName == u"big.txt") most = std::max(most, ATek);
    };
    EXPECT_FALSE(v.Execute()) << announced;
    EXPECT_EQ(UTF8Encode(v.LastError), "$QVT2463 big.txt") << announced;
    EXPECT_LE(most, 171) << announced;
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/tmp/QVT/big.txt")) << announced;
    EXPECT_FALSE(std::filesystem::exists(Base("big.txt"))) << announced;
  }
  EXPECT_LT(srv.Streamed(), huge / 4);  // the transfer ended, it was not read and dropped
}

TEST_F(AutoUpdateTest, DamagedDownloadKeepsTheOldDatabase) {
  WriteHostFile(Base("a.txt"), "old a");
  WriteHostFile(Base("b.qvt"), "old b");
  // a.txt arrives with the wrong digest.
  Serve({{"a.txt", "new a", Md5("something else")}});
  EXPECT_FALSE(u.Execute());
  EXPECT_EQ(UTF8Encode(u.LastError), "$QVT0252 - a.txt");
  EXPECT_EQ(ReadHostFile(Base("a.txt")), "old a");
  // A container whose digest matches the index but which fails its own check.
  TQVTAutoUpdater v;
  Like(v);
  Serve({{"b.qvt", std::string(64, 'Z')}});
  EXPECT_FALSE(v.Execute());
  EXPECT_EQ(UTF8Encode(v.LastError), "$QVT0252 - b.qvt");
  EXPECT_EQ(ReadHostFile(Base("b.qvt")), "old b");
}

TEST_F(AutoUpdateTest, NamesLeavingTheFolderAreRejected) {
  for (const std::string name : {"../evil.txt", "..", "sub\\x.txt", "/etc/x", "C:x"}) {
    TQVTAutoUpdater v;
    Like(v);
    srv.Set("/qvtupd.zip", {200, SignedZip(Index({{name, "x"}})), ""});
    EXPECT_FALSE(v.Execute()) << name;
    EXPECT_EQ(UTF8Encode(v.LastError), "$QVT0250 - " + name);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/prog/evil.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/tmp/evil.txt"));
}

TEST_F(AutoUpdateTest, IndexErrors) {
  // The server answers 404: the error page is saved and fails at extraction, with the status.
  EXPECT_FALSE(u.Execute());
  EXPECT_EQ(UTF8Encode(u.LastError), "$QVT0658 (HTTP 404)");
  EXPECT_EQ(steps, (std::vector<Integer>{1, 2}));

  TQVTAutoUpdater v;
  Like(v);
  Serve({{"a.txt", "a"}}, "6.10");
  EXPECT_FALSE(v.Execute());
  EXPECT_EQ(UTF8Encode(v.LastError), "$QVT1166 $QVT1107 6.10, $QVT0543");
  EXPECT_EQ(srv.Requests().size(), 2u);  // nothing downloaded past the index

  // A database file the server does not have: the error says where the load stopped.
  TQVTAutoUpdater x;
  Like(x);
  srv.Set("/qvtupd.zip", {200, SignedZip(Index({{"gone.txt", "g"}})), ""});
  srv.Set("/gone.txt", {404, "", ""});
  EXPECT_FALSE(x.Execute());
  EXPECT_EQ(UTF8Encode(x.LastError), "$QVT0252 - gone.txt (HTTP 404)");
  // An error page longer than the file is not the file: its status is said, not a size.
  srv.Set("/gone.txt", {404, "<html>a page longer than the file</html>", ""});
  TQVTAutoUpdater y;
  Like(y);
  EXPECT_FALSE(y.Execute());
  EXPECT_EQ(UTF8Encode(y.LastError), "$QVT0252 - gone.txt (HTTP 404)");

  TQVTAutoUpdater w;
  Like(w);
  w.ServerPath = u"http://127.0.0.1:1/";
  EXPECT_FALSE(w.Execute());
  // (the loader's step and code are for the debug log: the words say why)
  EXPECT_EQ(UTF8Encode(w.LastError), "$QVT0659 http://127.0.0.1:1/ - $QVT2850");
}

TEST_F(AutoUpdateTest, ServerModeKeepsTheIndexCopy) {
  u.ServerMode = true;
  Serve({});
  srv.Set("/qvtupd.zip", {200, SignedZip("<QVT><NOBASE/></QVT>"), ""});
  EXPECT_FALSE(u.Execute());
  EXPECT_EQ(UTF8Encode(u.LastError), "$QVT0250");
  EXPECT_TRUE(std::filesystem::exists(Base("qvtupd.zip")));
}

// An index older than the one the databases came from (by its signed date, or its version) is
// refused before anything is fetched: the newer databases stay. The record of the installed
// index only counts when its signature holds.
TEST_F(AutoUpdateTest, OlderSignedIndexIsRefused) {
  auto dated = [&](const std::string& date, const std::string& curVer, const std::string& data) {
    std::string x = Index({{"a.txt", data}});
    x.replace(x.find(" CurVer=\"5,80\""), 14,
              " CurVer=\"" + curVer + "\"" + (date.empty() ? "" : " Date=\"" + date + "\""));
    return x;
  };
  auto serve = [&](const std::string& index, const std::string& data) {
    srv.Set("/qvtupd.zip", {200, SignedZip(index), ""});
    srv.Set("/a.txt", {200, data, ""});
  };
  serve(dated("2024-06-01 12:00:00", "5.80", "june"), "june");
  ASSERT_TRUE(u.Execute()) << UTF8Encode(u.LastError);
  EXPECT_EQ(ReadHostFile(Base("a.txt")), "june");
  EXPECT_TRUE(std::filesystem::exists(Base("qvtupd.cur")));

  struct Case {
    const char* What;
    std::string Date, CurVer;
    std::string Error;  // empty: accepted
  } cases[] = {
      {"a day older", "2024-05-31 12:00:00", "5.80",
       "$QVT2464 2024-05-31 12:00:00 (5.80), $QVT2465 2024-06-01 12:00:00 (5.80)"},
      {"no date", "", "5.80", "$QVT2464 (5.80), $QVT2465 2024-06-01 12:00:00 (5.80)"},
      {"not a date", "June", "5.80", "$QVT2464 (5.80), $QVT2465 2024-06-01 12:00:00 (5.80)"},
      {"newer date, older version", "2024-07-01 00:00:00", "5.70",
       "$QVT2464 2024-07-01 00:00:00 (5.70), $QVT2465 2024-06-01 12:00:00 (5.80)"},
      {"the same index again", "2024-06-01 12:00:00", "5.80", ""},
      {"newer", "2024-06-02 08:00:00", "5.80", ""},
  };
  for (const auto& c : cases) {
    TQVTAutoUpdater v;
    Like(v);
    v.ServerMode = true;
    std::filesystem::remove(Base("qvtupd.zip"));
    const std::string data = c.Error.empty() ? std::string(c.What) : "old";
    serve(dated(c.Date, c.CurVer, data), data);
    const size_t before = srv.Requests().size();
    if (c.Error.empty()) {
      ASSERT_TRUE(v.Execute()) << c.What << ": " << UTF8Encode(v.LastError);
      EXPECT_EQ(ReadHostFile(Base("a.txt")), data) << c.What;
      continue;
    }
    EXPECT_FALSE(v.Execute()) << c.What;
    EXPECT_EQ(UTF8Encode(v.LastError), c.Error) << c.What;
    EXPECT_EQ(srv.Requests().size(), before + 1) << c.What;  // the archive only
    EXPECT_NE(ReadHostFile(Base("a.txt")), "old") << c.What;
    EXPECT_FALSE(std::filesystem::exists(Base("qvtupd.zip"))) << c.What;  // no copy for clients
  }

  // A record the key does not sign (the program moved to another key) is said and not compared.
  const std::string record = ReadHostFile(Base("qvtupd.cur"));
  WriteHostFile(Base("qvtupd.cur"), UpdateZip(dated("2030-01-01 00:00:00", "9.00", "x"),
                                              SignIndex(dated("2030-01-01 00:00:00", "9.00", "x"),
                                                        TestUpdateKeys().OtherPrivate)));
  InitThreadLogging();
  std::vector<String> log;
  ThreadLogger()->OnAddToLog = [&](const String& m, Integer) { log.push_back(m); };
  TQVTAutoUpdater w;
  Like(w);
  serve(dated("2024-06-03 00:00:00", "5.80", "third"), "third");
  EXPECT_TRUE(w.Execute()) << UTF8Encode(w.LastError);
  ThreadLogger()->OnAddToLog = nullptr;
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], u"$QVT2466 " + UTF8ToString(Base("qvtupd.cur")));
  EXPECT_EQ(ReadHostFile(Base("a.txt")), "third");
  EXPECT_NE(ReadHostFile(Base("qvtupd.cur")), record);  // the new record is kept
}

// Without the record of an installed index (a fresh install) the installed databases are the
// floor: an index made before the newest of them (by its header date) would put older databases
// back and is refused; an index without a date is older than any database. A newer one installs.
TEST_F(AutoUpdateTest, InstalledDatabasesAreAFloorFromTheFirstStart) {
  qvtdb::DbOptions o;
  o.date = EncodeDate(2027, 3, 1);
  const TBytes main = qvtdb::PackDatabase(TBytes{1, 2, 3}, o);
  WriteHostFile(Base("main.qvt"), std::string(main.begin(), main.end()));
  o.date = EncodeDate(2026, 1, 1);
  const TBytes older = qvtdb::PackDatabase(TBytes{4}, o);
  WriteHostFile(Base("daily.qvt"), std::string(older.begin(), older.end()));
  WriteHostFile(Base("notes.qvt"), "not a database: no date");
  auto dated = [&](const std::string& date) {
    std::string x = Index({{"a.txt", "new"}});
    if (!date.empty()) x.replace(x.find(" CurVer="), 0, " Date=\"" + date + "\"");
    return x;
  };
  struct Case {
    std::string Date, Error;  // Error empty: installed
  } cases[] = {
      {"2027-02-28 23:59:59",
       "$QVT2464 2027-02-28 23:59:59 (5.80), $QVT2497 2027-03-01 00:00:00 (main.qvt)"},
      {"", "$QVT2464 (5.80), $QVT2497 2027-03-01 00:00:00 (main.qvt)"},
      {"2027-03-01 00:00:00", ""},
  };
  for (const auto& c : cases) {
    TQVTAutoUpdater v;
    Like(v);
    std::filesystem::remove(Base("qvtupd.cur"));
    std::filesystem::remove(Base("a.txt"));
    srv.Set("/qvtupd.zip", {200, SignedZip(dated(c.Date)), ""});
    srv.Set("/a.txt", {200, "new", ""});
    if (c.Error.empty()) {
      EXPECT_TRUE(v.Execute()) << c.Date << ": " << UTF8Encode(v.LastError);
      EXPECT_EQ(ReadHostFile(Base("a.txt")), "new");
      continue;
    }
    EXPECT_FALSE(v.Execute()) << c.Date;
    EXPECT_EQ(UTF8Encode(v.LastError), c.Error);
    EXPECT_FALSE(std::filesystem::exists(Base("a.txt"))) << c.Date;
  }
}

TEST(UpdateIndex, DatesAndOrder) {
  EXPECT_EQ(UpdateIndexDate(u"2024-06-01 12:34:56"), 20240601123456);
  EXPECT_EQ(UpdateIndexDate(u" 2024-06-01T12:34:56 "), 20240601123456);
  EXPECT_EQ(UpdateIndexDate(u"2024-06-01"), 20240601000000);
  for (const char16_t* bad : {u"", u"2024-6-1", u"2024-13-01", u"2024-06-01 25:00:00",
                              u"2024-06-01 12:00", u"x024-06-01", u"2024-06-01 12:00:00Z"})
    EXPECT_EQ(UpdateIndexDate(bad), 0) << UTF8Encode(bad);
  TUpdateIndex installed, next;
  installed.Date = 20240601000000;
  installed.CurVer = 5.77;
  next = installed;
  EXPECT_FALSE(IsOlderUpdateIndex(next, installed));
  next.Date = 0;
  EXPECT_TRUE(IsOlderUpdateIndex(next, installed));
  installed.Date = 0;  // an installed index without a date: the version alone
  EXPECT_FALSE(IsOlderUpdateIndex(next, installed));
  next.CurVer = 5.70;
  EXPECT_TRUE(IsOlderUpdateIndex(next, installed));
}

// ---- The loader --------------------------------------------------------------------------------

// Through a proxy that asks for its login the bound of the file holds for the file, not for the
// proxy's page: the request is answered with the login and the 3-byte file arrives. A proxy that
// is not given the login (mode 2, or mode 4 asked for Basic) leaves its page as the answer, with
// its status.
TEST(HTTPFileLoader, ProxyLoginPageIsNotHeldToTheFileBound) {
  testsupport::TestHttpServer proxy;
  testsupport::TempDir dir;
  proxy.Set("/extra.txt", {200, "abc", ""});
  proxy.RequireHeader("Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=", 407);
  for (auto mode : {hdmProxy, hdmProxyAuth, hdmProxyAuthNTLM}) {
    THTTPFileLoader l;
    l.SetDownloadMode(mode);
    l.SetProxyServer(UTF8ToString(proxy.HostPort()));
    l.SetProxyServerLogin(u"user");
    l.SetProxyServerPasswd(u"secret");
    l.MaxSize = 3;
    ASSERT_TRUE(l.LoadFile(u"http://files.example.invalid/extra.txt", Win(dir / "out"), 3))
        << int(mode) << " " << l.GetLastErrorCode;
    // Mode 4 answers by NTLM alone: a proxy that asks for Basic is not answered.
    EXPECT_EQ(ReadHostFile(dir / "out"), mode == hdmProxyAuth ? "abc" : "auth needed") << int(mode);
    EXPECT_EQ(l.HTTPStatus, mode == hdmProxyAuth ? 200 : 407) << int(mode);
  }
  // The file itself still may not pass the bound.
  THTTPFileLoader l;
  l.SetDownloadMode(hdmProxyAuth);
  l.SetProxyServer(UTF8ToString(proxy.HostPort()));
  l.SetProxyServerLogin(u"user");
  l.SetProxyServerPasswd(u"secret");
  l.MaxSize = 2;
  EXPECT_FALSE(l.LoadFile(u"http://files.example.invalid/extra.txt", Win(dir / "out"), 2));
  EXPECT_EQ(l.GetLastErrorCode, ERROR_FILE_TOO_LARGE);
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// The updater through such a proxy: the index and a 3-byte file arrive and are installed.
TEST_F(AutoUpdateTest, InstallsThroughAProxyThatAsksForItsLogin) {
  Serve({{"extra.txt", "abc"}});
  srv.RequireHeader("Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=", 407);
  u.HTTPDownloadMode = hdmProxyAuth;
  u.ProxyServer = UTF8ToString(srv.HostPort());
  u.ProxyUser = u"user";
  u.ProxyPass = u"secret";
  u.ServerPath = u"http://updates.example.invalid/";
  ASSERT_TRUE(u.Execute()) << UTF8Encode(u.LastError);
  EXPECT_EQ(ReadHostFile(Base("extra.txt")), "abc");
}

TEST(HTTPFileLoader, RedirectEmptyBodyAndProgress) {
  testsupport::TestHttpServer srv;
  testsupport::TempDir dir;
  srv.Set("/empty", {200, "", ""});
  srv.Set("/moved", {302, "", "Location: /target\r\n"});
  srv.Set("/target", {200, std::string(5000, 'q'), ""});
  THTTPFileLoader l;
  l.SetDownloadMode(hdmDirectConnection);
  std::vector<std::pair<Integer, Integer>> progress;
  l.OnFileCopyProgress = [&](TCustomFileLoader*, Integer a, Integer b) {
    progress.emplace_back(a, b);
  };
  WriteHostFile(dir / "out", "stale");
  ASSERT_TRUE(l.LoadFile(UTF8ToString(srv.Base() + "empty"), Win(dir / "out"), 7));
  EXPECT_EQ(ReadHostFile(dir / "out"), "");
  EXPECT_EQ(progress, (std::vector<std::pair<Integer, Integer>>{{0, 7}, {0, 7}}));
  EXPECT_EQ(l.LoadStep, 4);

  ASSERT_TRUE(l.LoadFile(UTF8ToString(srv.Base() + "moved"), Win(dir / "out"), 5000));
  EXPECT_EQ(ReadHostFile(dir / "out"), std::string(5000, 'q'));
  EXPECT_EQ(progress.back(), (std::pair<Integer, Integer>{5000, 5000}));

  // A refused connection: both attempts fail, no old copy is left.
  EXPECT_FALSE(l.LoadFile(u"http://127.0.0.1:1/x", Win(dir / "out"), 1));
  EXPECT_EQ(l.LoadStep, 21);
  EXPECT_EQ(l.GetLastErrorCode, ERROR_INTERNET_CANNOT_CONNECT);
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(HTTPFileLoader, ProxyModesAndCredentials) {
  testsupport::TestHttpServer proxy;
  testsupport::TempDir dir;
  proxy.Set("/f", {200, "via proxy", ""});
  const String url = u"http://files.example.invalid/f";
  // "user:secret" in Basic form.
  const std::string auth = "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=";
  proxy.RequireHeader(auth, 407);

  struct Case {
    THTTPDownloadMode Mode;
    bool Answered;
  } cases[] = {{hdmProxy, false}, {hdmProxyAuth, true}};  // mode 4: ProxyLoginGoesToTheProxyOnly
  for (const auto& c : cases) {
    THTTPFileLoader l;
    l.SetDownloadMode(c.Mode);
    l.SetProxyServer(UTF8ToString(proxy.HostPort()));
    l.SetProxyServerLogin(u"user");
    l.SetProxyServerPasswd(u"secret");
    ASSERT_TRUE(l.LoadFile(url, Win(dir / "out"), 0)) << int(c.Mode);
    EXPECT_EQ(ReadHostFile(dir / "out"), c.Answered ? "via proxy" : "auth needed") << int(c.Mode);
    EXPECT_EQ(proxy.Requests().back().rfind("GET http://files.example.invalid/f", 0), 0u);
  }
  // Mode 3 with an empty login sends nothing.
  THTTPFileLoader l;
  l.SetDownloadMode(hdmProxyAuth);
  l.SetProxyServer(UTF8ToString(proxy.HostPort()));
  ASSERT_TRUE(l.LoadFile(url, Win(dir / "out"), 0));
  EXPECT_EQ(ReadHostFile(dir / "out"), "auth needed");
  for (const auto& r : proxy.Requests()) {
    if (r.find("Proxy-Authorization") != std::string::npos) {
      EXPECT_NE(r.find(auth), std::string::npos);
    }
  }
}

// The proxy's login is the proxy's: a server that answers 401 gets no credentials in any mode, and
// the server's page stands. In mode 4 (integrated login) a login goes by NTLM only, to the proxy
// and to a server whose login the URL holds: never as Basic, in the clear.
TEST(HTTPFileLoader, ProxyLoginGoesToTheProxyOnly) {
  testsupport::TempDir dir;
  auto headerLines = [](const std::vector<std::string>& requests, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& r : requests)
      for (size_t at = r.find("\r\n" + name); at != std::string::npos;
           at = r.find("\r\n" + name, at + 2))
        out.push_back(r.substr(at + 2, r.find("\r\n", at + 2) - at - 2));
    return out;
  };
  struct Case {
    const char* What;
    THTTPDownloadMode Mode;
    const char* Url;        // the path on the test server, or a whole URL with a login
    int Status;             // the status that asks for a login
    const char* Challenge;  // the scheme it offers
    const char* Expected;   // the header line a login is sent in (empty: none at all)
    bool Loads;             // the page that asks for the login is the load's answer
  } cases[] = {
      {"a server's Basic 401, mode 3", hdmProxyAuth, "", 401, "WWW-Authenticate: Basic realm=\"s\"",
       "", true},
      {"a server's Basic 401, mode 4", hdmProxyAuthNTLM, "", 401,
       "WWW-Authenticate: Basic realm=\"s\"", "", true},
      {"a server's NTLM 401, mode 4", hdmProxyAuthNTLM, "", 401, "WWW-Authenticate: NTLM", "",
       true},
      // A peer that answers every NTLM message with its first challenge ends the handshake as a
      // failed load.
      {"the URL's login, mode 4", hdmProxyAuthNTLM, "http://web:pw@files.example.invalid/f", 401,
       "WWW-Authenticate: NTLM", "Authorization: NTLM TlRMTVNT", false},
      // A server that offers Basic alone is not given the URL's login in the clear: its 401
      // stands.
      {"the URL's login meets a Basic 401, mode 4", hdmProxyAuthNTLM,
       "http://web:pw@files.example.invalid/f", 401, "WWW-Authenticate: Basic realm=\"s\"",
       "Authorization: NTLM TlRMTVNT", true},
      {"a proxy's NTLM 407, mode 4", hdmProxyAuthNTLM, "", 407, "Proxy-Authenticate: NTLM",
       "Proxy-Authorization: NTLM TlRMTVNT", false},
      {"a proxy's Basic 407, mode 4", hdmProxyAuthNTLM, "", 407,
       "Proxy-Authenticate: Basic realm=\"p\"", "Proxy-Authorization: NTLM TlRMTVNT", true},
  };
  for (const auto& c : cases) {
    testsupport::TestHttpServer srv;  // its own proxy: it answers absolute URLs as well
    srv.Set("/f", {200, "secret page", ""});
    srv.RequireHeader("X-Never-Sent: 1", c.Status, c.Challenge);  // every request is asked
    THTTPFileLoader l;
    l.SetDownloadMode(c.Mode);
    l.SetProxyServer(UTF8ToString(srv.HostPort()));
    l.SetProxyServerLogin(u"user");
    l.SetProxyServerPasswd(u"secret");
    const std::string url = *c.Url ? c.Url : "http://files.example.invalid/f";
    const bool loaded = l.LoadFile(UTF8ToString(url), Win(dir / "out"), 0);
    EXPECT_EQ(loaded, c.Loads) << c.What;
    if (loaded) {
      EXPECT_EQ(ReadHostFile(dir / "out"), "auth needed") << c.What;
    }
    if (loaded) {
      EXPECT_EQ(l.HTTPStatus, c.Status) << c.What;
    }
    const std::vector<std::string> requests = srv.Requests();
    std::vector<std::string> sent = headerLines(requests, "Authorization:");
    for (const auto& p : headerLines(requests, "Proxy-Authorization:")) sent.push_back(p);
    for (const auto& line : sent) {
      EXPECT_EQ(line.find("Basic"), std::string::npos) << c.What << ": " << line;
      EXPECT_EQ(line.find("dXNlcjpzZWNyZXQ"), std::string::npos) << c.What << ": " << line;
    }
    // Nor is the URL's login ("web:pw") sent in the clear, in any header.
    for (const auto& r : requests)
      EXPECT_EQ(r.find("d2ViOnB3"), std::string::npos) << c.What << ": " << r;
    if (*c.Expected) {
      bool found = false;
      for (const auto& line : sent) found = found || line.rfind(c.Expected, 0) == 0;
      EXPECT_TRUE(found) << c.What;
    } else {
      EXPECT_TRUE(sent.empty()) << c.What << ": " << sent.front();
    }
  }
}

// A server that drips its answer (a byte every 100 ms) makes no real progress: the transfer ends
// when an interval brings less than the floor, as failed, and the partial file goes. One that
// keeps above the floor is loaded whole. A stop request ends a transfer at its next check.
TEST(HTTPFileLoader, DripAndStopEndTheTransfer) {
  testsupport::TestHttpServer srv;
  testsupport::TempDir dir;
  testsupport::TestHttpServer::Reply drip{200, std::string(40, 'd'), ""};
  drip.DripMs = 100;  // 4 s for the whole body
  srv.Set("/drip", drip);
  testsupport::TestHttpServer::Reply steady{200, std::string(40, 's'), ""};
  steady.DripMs = 5;
  srv.Set("/steady", steady);
  const String out = Win(dir / "out");

  THTTPFileLoader l;
  l.SetDownloadMode(hdmDirectConnection);
  l.MinProgressBytes = 20;
  l.ProgressIntervalSec = 1;
  EXPECT_FALSE(l.LoadFile(UTF8ToString(srv.Base() + "drip"), out, 40));
  EXPECT_TRUE(l.Stalled);
  EXPECT_EQ(l.LoadStep, 4);
  EXPECT_EQ(l.GetLastErrorCode, ERROR_INTERNET_TIMEOUT);
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  EXPECT_EQ(UTF8Encode(LoadFailureNote(l)), " - $QVT2490 20 $QVT2491 1 s");

  ASSERT_TRUE(l.LoadFile(UTF8ToString(srv.Base() + "steady"), out, 40));
  EXPECT_FALSE(l.Stalled);
  EXPECT_EQ(ReadHostFile(dir / "out"), std::string(40, 's'));

  // Asked to stop once the transfer is under way (the server has its request): it ends at the
  // next check.
  THTTPFileLoader s;
  s.SetDownloadMode(hdmDirectConnection);
  const size_t asked = srv.Requests().size();
  s.StopRequested = [&] { return srv.Requests().size() > asked; };
  EXPECT_FALSE(s.LoadFile(UTF8ToString(srv.Base() + "drip"), out, 40));
  EXPECT_TRUE(s.Stopped);
  EXPECT_EQ(s.GetLastErrorCode, ERROR_INTERNET_OPERATION_CANCELLED);
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  EXPECT_EQ(UTF8Encode(LoadFailureNote(s)), " - $QVT2492");
}

// ---- Settings and texts ------------------------------------------------------------------------

TEST(UpdateSettings, PasswordEncodingAndModes) {
  String enc = EncodeProxyPassword(u"p@ss");
  EXPECT_EQ(enc.size(), 128u);
  EXPECT_EQ(enc, UpperCase(enc));
  EXPECT_EQ(DecodeProxyPassword(enc), u"p@ss");
  EXPECT_EQ(DecodeProxyPassword(u"  typed by hand "), u"typed by hand");
  EXPECT_EQ(DecodeProxyPassword(EncodeProxyPassword(String(70, u'x'))), String(64, u'x'));

  testsupport::TempDir dir;
  const String ini = Win(dir / "qvt.ini");
  WriteHostFile(dir / "qvt.ini", "[Update]\nMode=7\nProxy=h:8080\nProxyPass=plain\n");
  TUpdateSettings s = LoadUpdateSettings(ini);
  EXPECT_EQ(s.Mode, 0);
  EXPECT_EQ(s.ProxyPass, u"plain");
  s.Mode = 3;
  s.ProxyPass = u"hidden";
  SaveUpdateSettings(ini, s);
  EXPECT_EQ(ReadHostFile(dir / "qvt.ini").find("hidden"), std::string::npos);
  TUpdateSettings back = LoadUpdateSettings(ini);
  EXPECT_EQ(back.Mode, 3);
  EXPECT_EQ(back.Proxy, u"h:8080");
  EXPECT_EQ(back.ProxyPass, u"hidden");
}

TEST(UpdateSettings, ConnectionText) {
  EXPECT_EQ(FormatConnectionModeText(0, u"p", u"u"), u"$QVT0319");
  EXPECT_EQ(FormatConnectionModeText(1, u"p", u"u"), u"$QVT0880");
  // Mode 0 takes the system's settings, mode 1 connects directly: their texts say so.
  const std::string en = ReadHostFile(testsupport::SourceDir() + "/data/lang/lang_EN.txt");
  EXPECT_NE(en.find("\n0319=Use the system settings\n"), std::string::npos);
  EXPECT_NE(en.find("\n0880=Direct connection\n"), std::string::npos);
  EXPECT_EQ(FormatConnectionModeText(2, u"p:1", u"u"), u"$QVT1140 \"p:1\"");
  EXPECT_EQ(FormatConnectionModeText(4, u"p:1", u"u"), u"$QVT1141 \"p:1\", $QVT0781=\"u\"");
  EXPECT_EQ(FormatConnectionModeText(9, u"", u""), u"$QVT0512");
  EXPECT_FALSE(RunAVUpdate(u"", 9, u"", u"", u""));
}

}  // namespace
