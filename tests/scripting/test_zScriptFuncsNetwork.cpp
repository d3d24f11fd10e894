// Network and ZIP script functions on a simulated machine (which knows only its own name).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ScriptHostFixture.h"
#include "core/zShellSettings.h"
#include "engine/zHTTPFileLoader.h"
#include "engine/zLibArchive.h"
#include "platform/Faults.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/WinIcmp.h"
#include "scripting/zScriptFuncsNetwork.h"
#include "support/ArcFixture.h"
#include "support/NetServers.h"
#include "support/TestHttpServer.h"

namespace {

using NetworkFuncsTest = scripttest::ScriptHostTest;

TEST_F(NetworkFuncsTest, HostNameLookup) {
  EXPECT_EQ(Eval("GetHostByName('localhost')"), "127.0.0.1");
  EXPECT_EQ(Eval("GetHostByName('no.such.host')"), "");
  EXPECT_EQ(Eval("GetHostByName('10.20.30.40')"), "10.20.30.40");  // an address stands for itself
}

TEST_F(NetworkFuncsTest, DownloadFromAClosedPortAnswersFalse) {
  // port 1 of the loopback address: refused at once; mode 7 keeps the Internet settings
  EXPECT_EQ(Eval("DownloadFile('http://127.0.0.1:1/x', 'C:\\data\\x', 7)"), "False");
  EXPECT_EQ(Eval("DownloadFile('http://127.0.0.1:1/x', 'C:\\data\\x', 1)"), "False");
}

// DownloadFile's load on a loader with a short floor of progress (20 bytes a second): a server
// that drips below it ends the load with the line that names the URL (without the login it holds)
// and the floor; a stop ends it with the line that says so; a load that ends as asked says nothing.
// The partial file goes each time.
TEST(DownloadToFile, AStallAndAStopAreSaid) {
  testsupport::ScopedMachine machine(platform::MakeHostMachine());
  testsupport::TestHttpServer srv;
  testsupport::TempDir dir;
  testsupport::TestHttpServer::Reply drip{200, std::string(100, 'd'), ""};
  drip.DripMs = 100;  // 10 bytes a second
  srv.Set("/drip", drip);
  srv.Set("/whole", {200, "whole", ""});
  const std::string hostPort = srv.HostPort();
  const String save = platform::HostPathToDrivePath(dir / "out");
  struct Case {
    const char* What;
    std::string Url;
    bool Stop;
    bool Loads;
    String Line;  // empty: none
  } cases[] = {
      {"a stall", "http://web:pw@" + hostPort + "/drip", false, false,
       u"$QVT2493 http://" + UTF8ToString(hostPort) + u"/drip - $QVT2490 20 $QVT2491 1 s"},
      {"a stop", "http://" + hostPort + "/drip", true, false,
       u"$QVT2493 http://" + UTF8ToString(hostPort) + u"/drip - $QVT2492"},
      {"a whole file", "http://" + hostPort + "/whole", false, true, u""},
  };
  for (const auto& c : cases) {
    THTTPFileLoader l;
    l.SetDownloadMode(hdmDirectConnection);
    l.MinProgressBytes = 20;
    l.ProgressIntervalSec = 1;
    std::vector<String> lines;
    TDownloadHooks hooks;
    hooks.Log = [&](const String& AText) { lines.push_back(AText); };
    // The stop comes once the body has begun to arrive.
    if (c.Stop) hooks.Stop = [&] { return std::filesystem::exists(dir / "out"); };
    EXPECT_EQ(DownloadToFile(l, UTF8ToString(c.Url), save, hooks), c.Loads) << c.What;
    EXPECT_EQ(l.Stopped, c.Stop) << c.What;
    EXPECT_EQ(lines, c.Line.empty() ? std::vector<String>{} : std::vector<String>{c.Line})
        << c.What;
    EXPECT_EQ(std::filesystem::exists(dir / "out"), c.Loads) << c.What;
  }
}

class FtpFuncsTest : public scripttest::ScriptHostTest {
 protected:
  FtpFuncsTest() { sim.File('C', "data/report.log", std::string("log\0bytes\r\n", 12)); }
  std::string Server() const { return "127.0.0.1:" + std::to_string(ftp.Port()); }
  testsupport::FtpServer ftp;
};

TEST_F(FtpFuncsTest, PassiveUploadLogsInAnonymouslyAndKeepsTheName) {
  EXPECT_EQ(Eval("FTPSendFile('C:\\data\\report.log', ' " + Server() + " ', 'incoming', '', True)"),
            "True");
  EXPECT_EQ(ftp.User(), "anonymous");
  EXPECT_NE(ftp.Password().find('@'), std::string::npos);
  EXPECT_EQ(ftp.Folder(), "incoming");
  EXPECT_EQ(ftp.StoredName(), "report.log");
  EXPECT_EQ(ftp.StoredData(), std::string("log\0bytes\r\n", 12));  // binary, byte for byte
  EXPECT_TRUE(ftp.PassiveData());
}

TEST_F(FtpFuncsTest, AnonymousPasswordComesFromItsSetting) {
  const String keep = ShellSettings().FTPAnonPWD;
  ShellSettings().FTPAnonPWD = u"ops@example.org";
  EXPECT_EQ(Eval("FTPSendFile('C:\\data\\report.log', '" + Server() + "', '', '', True)"), "True");
  ShellSettings().FTPAnonPWD = keep;
  EXPECT_EQ(ftp.User(), "anonymous");
  EXPECT_EQ(ftp.Password(), "ops@example.org");
}

TEST_F(FtpFuncsTest, ActiveUploadWithALoginUnderAnotherName) {
  EXPECT_EQ(Eval("FTPSendFile('C:\\data\\report.log', '" + Server() +
                 "', '', 'pc1 report.txt', False, 'collector', 'pw')"),
            "True");
  EXPECT_EQ(ftp.User(), "collector");
  EXPECT_EQ(ftp.Password(), "pw");
  EXPECT_EQ(ftp.StoredName(), "pc1 report.txt");
  EXPECT_EQ(ftp.Folder(), "");  // no folder asked for: none changed to
  EXPECT_FALSE(ftp.PassiveData());
  EXPECT_EQ(ftp.StoredData().size(), 12u);
}

TEST_F(FtpFuncsTest, FailuresAnswerFalse) {
  // no such file: nothing is contacted
  EXPECT_EQ(Eval("FTPSendFile('C:\\data\\none.log', '" + Server() + "', '', '')"), "False");
  EXPECT_TRUE(ftp.Commands().empty());
  // the path macros are not expanded for the file
  EXPECT_EQ(Eval("FTPSendFile('%SystemRoot%\\win.ini', '" + Server() + "', '', '')"), "False");
  // a closed port, a server text that is not one, a folder with a line break in it
  int port = 0;
  const int closed = testsupport::ListenLoopback(port);
  ASSERT_GE(closed, 0);
  close(closed);
  EXPECT_EQ(Eval("FTPSendFile('C:\\data\\report.log', '127.0.0.1:" + std::to_string(port) +
                 "', '', '', True)"),
            "False");
  EXPECT_EQ(Eval("FTPSendFile('C:\\data\\report.log', 'u:p@" + Server() + "', '', '', True)"),
            "False");
  EXPECT_EQ(Eval("FTPSendFile('C:\\data\\report.log', '" + Server() +
                 "', 'in' + #13#10 + 'DELE x', '', True)"),
            "False");
  for (const std::string& c : ftp.Commands()) EXPECT_EQ(c.find("DELE"), std::string::npos);
}

// Whether this system lets the program send an ICMP echo at all.
bool IcmpAllowed() {
  win::HANDLE h = win::IcmpCreateFile();
  uint8_t buf[256];
  char data[8] = {};
  const bool ok = win::IcmpSendEcho(h, 0x0100007F, data, 8, nullptr, buf, sizeof buf, 2000) == 1;
  const bool denied = !ok && win::GetLastError() == win::ERROR_ACCESS_DENIED;
  win::IcmpCloseHandle(h);
  return !denied;
}

TEST_F(NetworkFuncsTest, PingTheLoopbackAddress) {
  EXPECT_EQ(Eval("Ping('localhost', 200, OutRes)"), "False");  // names are not resolved
  EXPECT_EQ(Eval("'' + BoolToStr(Ping('no.such.host', 200, OutRes), True)"), "False");
  std::string reply;
  ASSERT_TRUE(Run("var r : string; begin if not Ping('localhost', 200, r) then OutRes := r; end."));
  EXPECT_EQ(scripttest::U8(host->OutRes).substr(0, 6), "11018,");  // no address to send to
  if (!IcmpAllowed()) {
    log.clear();
    EXPECT_TRUE(Run("var r : string; begin Ping('127.0.0.1', 500, r); OutRes := r; end."));
    EXPECT_TRUE(Logged("$QVT2071"));
    GTEST_SKIP() << "this system allows no ICMP echo (neither datagram nor raw sockets)";
  }
  ASSERT_TRUE(Run("var r : string; begin if Ping('127.0.0.1', 2000, r) then OutRes := r; end."));
  const std::string r = scripttest::U8(host->OutRes);
  EXPECT_EQ(r.substr(0, 2), "0,") << r;
  EXPECT_EQ(r.substr(r.rfind(',') + 1), "127.0.0.1");
}

// A ZIP archive file of the members (name, body), optionally encrypted with the password.
void WriteZip(const std::string& path, const testsupport::ArcMembers& m,
              const char* password = nullptr) {
  std::ofstream(path, std::ios::binary) << testsupport::ArchiveBytes("zip", m, password);
}

class ZipFuncsTest : public scripttest::ScriptHostTest {
 protected:
  bool Exists(const std::string& rel) const { return std::ifstream(Host(rel)).good(); }
};

TEST_F(ZipFuncsTest, ExtractKeepsMembersInsideTheFolder) {
  WriteZip(Host("a.zip"), {{"a.txt", "A"},
                           {"sub/b.dat", "B"},
                           {"../evil.txt", "E"},
                           {"/abs.txt", "E"},
                           {"sub/../../up.txt", "E"}});
  // The members that would leave the folder are said and not written: not all were extracted.
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\a.zip', 'C:\\data\\out\\new', '*')"), "4");
  EXPECT_TRUE(Logged("$QVT2480 ../evil.txt"));
  EXPECT_TRUE(Logged("$QVT2480 /abs.txt"));
  EXPECT_TRUE(Logged("$QVT2480 sub/../../up.txt"));
  EXPECT_TRUE(Exists("out/new/a.txt"));
  EXPECT_TRUE(Exists("out/new/sub/b.dat"));
  EXPECT_FALSE(Exists("out/evil.txt"));
  EXPECT_FALSE(Exists("out/up.txt"));
  EXPECT_FALSE(Exists("evil.txt"));
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\a.zip', 'C:\\data\\m', '*.dat')"), "4");
  EXPECT_TRUE(Exists("m/sub/b.dat"));
  EXPECT_FALSE(Exists("m/a.txt"));
  WriteZip(Host("safe.zip"), {{"a.txt", "A"}, {"sub/b.dat", "B"}});
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\safe.zip', 'C:\\data\\s', '*')"), "0");
  EXPECT_TRUE(Exists("s/sub/b.dat"));
}

TEST_F(ZipFuncsTest, ExtractResultCodes) {
  sim.File('C', "data/not.zip", "this is no archive");
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\none.zip', 'C:\\data\\out', '*')"), "1");
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\not.zip', 'C:\\data\\out', '*')"), "4");
  WriteZip(Host("p.zip"), {{"s.txt", "secret"}}, "right");
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\p.zip', 'C:\\data\\pw', '*', 'wrong')"), "5");
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\p.zip', 'C:\\data\\pw', '*', 'right')"), "0");
  EXPECT_TRUE(Exists("pw/s.txt"));
}

TEST_F(ZipFuncsTest, CreateThenExtract) {
  sim.File('C', "data/x.txt", "X");
  sim.File('C', "data/y.txt", "Y");
  sim.File('C', "data/z/old.zip", "stale");
  ASSERT_TRUE(
      Run("var L, R : TStringList; begin L := TStringList.Create; R := TStringList.Create;\n"
          "L.Add('C:\\data\\x.txt'); L.Add('C:\\data\\nosuch.txt'); L.Add(' C:\\data\\y.txt ; "
          "in\\y2.txt');\n"
          "if ZIP_CreateArchive('C:\\data\\z\\old.zip', L, R) then OutRes := R.Text; end."));
  EXPECT_EQ(scripttest::U8(host->OutRes), "0\r\n1\r\n0\r\n");
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\z\\old.zip', 'C:\\data\\back', '*')"), "0");
  EXPECT_TRUE(Exists("back/x.txt"));
  EXPECT_TRUE(Exists("back/in/y2.txt"));
}

// Without libarchive (loaded at the first archive) neither function writes anything: each says
// why and answers its failure.
TEST_F(ZipFuncsTest, WithoutLibarchiveNothingIsWrittenAndTheLineSaysWhy) {
  WriteZip(Host("a.zip"), {{"a.txt", "A"}});
  sim.File('C', "data/x.txt", "X");
  qarchive::LoadForTest("libqvt-missing.so.13");
  const std::string why =
      "$QVT0479 libqvt-missing.so.13: cannot open shared object file: No such file or directory";
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\a.zip', 'C:\\data\\out', '*')"), "4");
  EXPECT_TRUE(Logged(why));
  EXPECT_FALSE(Exists("out/a.txt"));
  ASSERT_TRUE(
      Run("var L, R : TStringList; begin L := TStringList.Create; R := TStringList.Create;\n"
          "L.Add('C:\\data\\x.txt');\n"
          "if ZIP_CreateArchive('C:\\data\\n.zip', L, R) then OutRes := 'made' else OutRes := "
          "'no'; end."));
  qarchive::LoadForTest("");
  EXPECT_EQ(scripttest::U8(host->OutRes), "no");
  EXPECT_FALSE(Exists("n.zip"));
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\a.zip', 'C:\\data\\out', '*')"), "0");
  EXPECT_TRUE(Exists("out/a.txt"));
}

TEST_F(ZipFuncsTest, CreateWithOnlyMissingFilesWritesAnEmptyArchive) {
  ASSERT_TRUE(
      Run("var L, R : TStringList; begin L := TStringList.Create; R := TStringList.Create;\n"
          "L.Add('C:\\data\\none1'); L.Add('C:\\data\\none2');\n"
          "if ZIP_CreateArchive('C:\\data\\e.zip', L, R) then OutRes := R.Text; end."));
  EXPECT_EQ(scripttest::U8(host->OutRes), "1\r\n1\r\n");
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\e.zip', 'C:\\data\\eo', '*')"), "0");
}

TEST_F(ZipFuncsTest, CreateStreamsSourcesOfAnySize) {
  // 20 MB that do not compress: more than the archive's size was ever allowed to grow in memory
  std::string big(20u << 20, '\0');
  std::mt19937 rng(7);
  for (char& ch : big) ch = char(rng());
  sim.File('C', "data/big.bin", big);
  sim.File('C', "data/locked.txt", "L");
  (*machine)->faults->RefuseOpen(u"C:\\data\\locked.txt", 32);
  ASSERT_TRUE(
      Run("var L, R : TStringList; begin L := TStringList.Create; R := TStringList.Create;\n"
          "L.Add('C:\\data\\big.bin'); L.Add('C:\\data\\locked.txt');\n"
          "if ZIP_CreateArchive('C:\\data\\big.zip', L, R, 'pw') then OutRes := R.Text; end."));
  EXPECT_EQ(scripttest::U8(host->OutRes), "0\r\n2\r\n");
  (*machine)->faults->Clear();
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\big.zip', 'C:\\data\\bigout', '*', 'pw')"), "0");
  std::ifstream f(Host("bigout/big.bin"), std::ios::binary);
  std::string back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(back == big) << back.size();
}

// On this computer (the host machine) a folder link standing in the target folder may lead
// anywhere: nothing is written through it, and a link at a member's name is left as it is. Each
// such member is refused with a line, and the members after it are still extracted.
TEST(ZipOnThisComputer, LinksInTheTargetFolderAreNeverWrittenThrough) {
  testsupport::ScopedMachine machine(platform::MakeHostMachine());
  testsupport::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path elsewhere = dir / "elsewhere", dest = dir / "dest";
  fs::create_directories(elsewhere);
  fs::create_directories(dest);
  std::ofstream(elsewhere / "victim.txt") << "victim";
  fs::create_directory_symlink(elsewhere, dest / "sub");
  fs::create_symlink(elsewhere / "victim.txt", dest / "name.txt");
  const std::string zip = dir / "a.zip";
  WriteZip(zip, {{"name.txt", "overwritten"},
                 {"sub/evil.txt", "through the link"},
                 {"sub/deeper/evil.txt", "through the link"},
                 {"ok.txt", "O"},
                 {"deep/ok2.txt", "K"}});
  InitThreadLogging();
  std::vector<String> lines;
  ThreadLogger()->OnAddToLog = [&](const String& m, Integer) { lines.push_back(m); };
  const String to = platform::HostPathToDrivePath(dest.string());
  TQvtUserScript host;
  ASSERT_TRUE(host.ExecuteScript(u"",
                                 u"begin OutRes := IntToStr(ZIP_ExtractArchive('" +
                                     platform::HostPathToDrivePath(zip) + u"', '" + to +
                                     u"', '*')); end.",
                                 u"", false));
  ThreadLogger()->OnAddToLog = nullptr;
  EXPECT_EQ(host.OutRes, u"4");
  EXPECT_EQ(testsupport::ReadHostFile(elsewhere / "victim.txt"), "victim");
  EXPECT_TRUE(fs::is_symlink(dest / "name.txt"));
  EXPECT_FALSE(fs::exists(elsewhere / "evil.txt"));
  EXPECT_FALSE(fs::exists(elsewhere / "deeper"));
  EXPECT_EQ(testsupport::ReadHostFile(dest / "ok.txt"), "O");
  EXPECT_EQ(testsupport::ReadHostFile(dest / "deep" / "ok2.txt"), "K");
  const std::vector<String> expected = {
      u"$QVT2495 " + to + u"\\name.txt",
      u"$QVT2494 sub/evil.txt (" + to + u"\\sub)",
      u"$QVT2494 sub/deeper/evil.txt (" + to + u"\\sub)",
  };
  EXPECT_EQ(lines, expected);
}

// A stop asked for while a member is written ends the extraction at the next block: the part
// written is removed, the answer is 4 and the line says so. Without a stop the member is whole.
TEST(ZipOnThisComputer, StopEndsTheExtractionAtTheNextBlock) {
  testsupport::ScopedMachine machine(platform::MakeHostMachine());
  testsupport::TempDir dir;
  std::string big(3u << 20, '\0');
  std::mt19937 rng(3);
  for (char& ch : big) ch = char(rng());
  const std::string zip = dir / "big.zip";
  WriteZip(zip, {{"big.bin", big}});
  int asked = 0;
  std::vector<String> lines;
  TZipExtractHooks hooks;
  hooks.Log = [&](const String& l) { lines.push_back(l); };
  hooks.Stop = [&] { return ++asked > 4; };  // the first member's header and three blocks
  const String to = platform::HostPathToDrivePath(dir / "out");
  EXPECT_EQ(ZipExtractArchive(platform::HostPathToDrivePath(zip), to, u"*", "", hooks), 4);
  EXPECT_EQ(asked, 5);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir / "out") / "big.bin"));
  EXPECT_EQ(lines, std::vector<String>{u"$QVT2496 " + to + u"\\big.bin"});
  hooks.Stop = nullptr;
  EXPECT_EQ(ZipExtractArchive(platform::HostPathToDrivePath(zip), to, u"*", "", hooks), 0);
  EXPECT_TRUE(testsupport::ReadHostFile(dir / "out/big.bin") == big);
}

}  // namespace
