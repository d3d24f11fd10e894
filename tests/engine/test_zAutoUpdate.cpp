#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/zHash.h"
#include "engine/zAutoUpdate.h"
#include "engine/zHTTPFileLoader.h"
#include "platform/PathMap.h"
#include "rtl/SysUtils.h"
#include "support/TestSupport.h"

namespace {

// A small HTTP/1.0 server on 127.0.0.1: answers each path from a table, records the requests.
// As a proxy it sees absolute URLs in the request line.
class TestHttpServer {
 public:
  struct Reply {
    int Status = 200;
    std::string Body;
    std::string Headers;  // extra header lines, each ending in CRLF
  };

  TestHttpServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 16);
    thread_ = std::thread([this] { Loop(); });
  }
  ~TestHttpServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  void Set(const std::string& path, Reply r) {
    std::lock_guard<std::mutex> g(m_);
    replies_[path] = std::move(r);
  }
  // Answered instead of the table while the request lacks this header value.
  void RequireHeader(const std::string& header, int status) {
    std::lock_guard<std::mutex> g(m_);
    requiredHeader_ = header;
    requiredStatus_ = status;
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> g(m_);
    return requests_;
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void Loop() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof(buf), 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      std::string line = req.substr(0, req.find("\r\n"));
      std::string target = line.substr(line.find(' ') + 1);
      target = target.substr(0, target.find(' '));
      auto pos = target.find("://");
      if (pos != std::string::npos) target = target.substr(target.find('/', pos + 3));
      Reply r;
      {
        std::lock_guard<std::mutex> g(m_);
        requests_.push_back(req);
        if (!requiredHeader_.empty() && req.find(requiredHeader_) == std::string::npos) {
          r.Status = requiredStatus_;
          r.Body = "auth needed";
          r.Headers = requiredStatus_ == 407 ? "Proxy-Authenticate: Basic realm=\"p\"\r\n"
                                             : "WWW-Authenticate: Basic realm=\"s\"\r\n";
        } else if (replies_.count(target)) {
          r = replies_[target];
        } else {
          r.Status = 404;
          r.Body = "<html>not found</html>";
        }
      }
      std::ostringstream out;
      out << "HTTP/1.0 " << r.Status << " X\r\nContent-Length: " << r.Body.size()
          << "\r\nConnection: close\r\n"
          << r.Headers << "\r\n"
          << r.Body;
      std::string s = out.str();
      send(c, s.data(), s.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> requests_;
  std::string requiredHeader_;
  int requiredStatus_ = 0;
};

std::string Zip(const std::string& name, const std::string& data) {
  std::vector<char> buf(1 << 20);
  size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_write_header(a, e);
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

std::string Md5(const std::string& s) { return UTF8Encode(CalkStrMD5(s)); }

std::string ReadFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
void WriteFile(const std::string& p, const std::string& s) {
  std::ofstream(p, std::ios::binary) << s;
}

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
  }
  void Serve(const std::vector<FileEntry>& files, const std::string& minVer = "5.0") {
    srv.Set("/qvtupd.zip", {200, Zip("file.dta", Index(files, minVer)), ""});
    for (const auto& f : files)
      srv.Set("/" + (f.ServerName.empty() ? f.Name : f.ServerName), {200, f.Data, ""});
  }
  std::string Base(const std::string& n) { return dir.path() + "/prog/Base/" + n; }

  testsupport::TempDir dir;
  TestHttpServer srv;
  TQVTAutoUpdater u;
  std::vector<Integer> steps;
};

TEST_F(AutoUpdateTest, InstallsChangedFilesAndSkipsCurrentOnes) {
  WriteFile(Base("same.txt"), "same");
  WriteFile(Base("old.txt"), "old contents");
  Serve({{"same.txt", "same", UTF8Encode(LowerCase(CalkStrMD5("same")))},
         {"old.txt", "new contents"},
         {"fresh.txt", "fresh", "", "sub/fresh.bin"}});
  Integer total = -1;
  u.OnAnalizComplete = [&](Integer s) { total = s; };
  ASSERT_TRUE(u.Execute()) << UTF8Encode(u.LastError);
  EXPECT_EQ(u.ResStatus, 2);
  EXPECT_EQ(total, 12 + 5);
  EXPECT_EQ(ReadFile(Base("old.txt")), "new contents");
  EXPECT_EQ(ReadFile(Base("fresh.txt")), "fresh");
  EXPECT_DOUBLE_EQ(u.CurrentVer, 5.80);
  EXPECT_EQ(steps, (std::vector<Integer>{1, 2, 3, 4}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/tmp/QVT"));  // emptied and removed

  // A second run finds everything current.
  TQVTAutoUpdater again;
  again.ServerPath = u.ServerPath;
  again.DestPath = u.DestPath;
  again.TempPath = u.TempPath;
  again.HTTPDownloadMode = hdmDirectConnection;
  bool analized = false;
  again.OnAnalizComplete = [&](Integer) { analized = true; };
  ASSERT_TRUE(again.Execute());
  EXPECT_EQ(again.ResStatus, 1);
  EXPECT_FALSE(analized);
}

TEST_F(AutoUpdateTest, DamagedDownloadKeepsTheOldDatabase) {
  WriteFile(Base("a.txt"), "old a");
  WriteFile(Base("b.qvt"), "old b");
  // a.txt arrives with the wrong digest.
  Serve({{"a.txt", "new a", Md5("something else")}});
  EXPECT_FALSE(u.Execute());
  EXPECT_EQ(UTF8Encode(u.LastError), "$QVT0252 - a.txt");
  EXPECT_EQ(ReadFile(Base("a.txt")), "old a");
  // A container whose digest matches the index but which fails its own check.
  TQVTAutoUpdater v;
  v.ServerPath = u.ServerPath, v.DestPath = u.DestPath, v.TempPath = u.TempPath;
  v.HTTPDownloadMode = hdmDirectConnection;
  Serve({{"b.qvt", std::string(64, 'Z')}});
  EXPECT_FALSE(v.Execute());
  EXPECT_EQ(UTF8Encode(v.LastError), "$QVT0252 - b.qvt");
  EXPECT_EQ(ReadFile(Base("b.qvt")), "old b");
}

TEST_F(AutoUpdateTest, NamesLeavingTheFolderAreRejected) {
  for (const std::string name : {"../evil.txt", "..", "sub\\x.txt", "/etc/x", "C:x"}) {
    TQVTAutoUpdater v;
    v.ServerPath = u.ServerPath, v.DestPath = u.DestPath, v.TempPath = u.TempPath;
    v.HTTPDownloadMode = hdmDirectConnection;
    srv.Set("/qvtupd.zip", {200, Zip("file.dta", Index({{name, "x"}})), ""});
    EXPECT_FALSE(v.Execute()) << name;
    EXPECT_EQ(UTF8Encode(v.LastError), "$QVT0250 - " + name);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/prog/evil.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/tmp/evil.txt"));
}

TEST_F(AutoUpdateTest, IndexErrors) {
  // The server answers 404: the error page is saved and fails at extraction.
  EXPECT_FALSE(u.Execute());
  EXPECT_EQ(UTF8Encode(u.LastError), "$QVT0658");
  EXPECT_EQ(steps, (std::vector<Integer>{1, 2}));

  TQVTAutoUpdater v;
  v.ServerPath = u.ServerPath, v.DestPath = u.DestPath, v.TempPath = u.TempPath;
  v.HTTPDownloadMode = hdmDirectConnection;
  v.LocalVer = 5.77;
  Serve({{"a.txt", "a"}}, "6.10");
  EXPECT_FALSE(v.Execute());
  EXPECT_EQ(UTF8Encode(v.LastError), "$QVT1166 $QVT1107 6.10, $QVT0543");
  EXPECT_EQ(srv.Requests().size(), 2u);  // nothing downloaded past the index

  TQVTAutoUpdater w;
  w.ServerPath = u"http://127.0.0.1:1/", w.DestPath = u.DestPath, w.TempPath = u.TempPath;
  w.HTTPDownloadMode = hdmDirectConnection;
  EXPECT_FALSE(w.Execute());
  EXPECT_EQ(UTF8Encode(w.LastError), "$QVT0659 http://127.0.0.1:1/ [21, 00002EFD]");
}

TEST_F(AutoUpdateTest, ServerModeKeepsTheIndexCopy) {
  u.ServerMode = true;
  Serve({});
  srv.Set("/qvtupd.zip", {200, Zip("file.dta", "<QVT><NOBASE/></QVT>"), ""});
  EXPECT_FALSE(u.Execute());
  EXPECT_EQ(UTF8Encode(u.LastError), "$QVT0250");
  EXPECT_TRUE(std::filesystem::exists(Base("qvtupd.zip")));
}

// ---- The loader --------------------------------------------------------------------------------

TEST(HTTPFileLoader, RedirectEmptyBodyAndProgress) {
  TestHttpServer srv;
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
  WriteFile(dir / "out", "stale");
  ASSERT_TRUE(l.LoadFile(UTF8ToString(srv.Base() + "empty"), Win(dir / "out"), 7));
  EXPECT_EQ(ReadFile(dir / "out"), "");
  EXPECT_EQ(progress, (std::vector<std::pair<Integer, Integer>>{{0, 7}, {0, 7}}));
  EXPECT_EQ(l.LoadStep, 4);

  ASSERT_TRUE(l.LoadFile(UTF8ToString(srv.Base() + "moved"), Win(dir / "out"), 5000));
  EXPECT_EQ(ReadFile(dir / "out"), std::string(5000, 'q'));
  EXPECT_EQ(progress.back(), (std::pair<Integer, Integer>{5000, 5000}));

  // A refused connection: both attempts fail, no old copy is left.
  EXPECT_FALSE(l.LoadFile(u"http://127.0.0.1:1/x", Win(dir / "out"), 1));
  EXPECT_EQ(l.LoadStep, 21);
  EXPECT_EQ(l.GetLastErrorCode, ERROR_INTERNET_CANNOT_CONNECT);
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(HTTPFileLoader, ProxyModesAndCredentials) {
  TestHttpServer proxy;
  testsupport::TempDir dir;
  proxy.Set("/f", {200, "via proxy", ""});
  const String url = u"http://files.example.invalid/f";
  // "user:secret" in Basic form.
  const std::string auth = "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=";
  proxy.RequireHeader(auth, 407);

  struct Case {
    THTTPDownloadMode Mode;
    bool Answered;
  } cases[] = {{hdmProxy, false}, {hdmProxyAuth, true}, {hdmProxyAuthNTLM, true}};
  for (const auto& c : cases) {
    THTTPFileLoader l;
    l.SetDownloadMode(c.Mode);
    l.SetProxyServer(UTF8ToString(proxy.HostPort()));
    l.SetProxyServerLogin(u"user");
    l.SetProxyServerPasswd(u"secret");
    ASSERT_TRUE(l.LoadFile(url, Win(dir / "out"), 0)) << int(c.Mode);
    EXPECT_EQ(ReadFile(dir / "out"), c.Answered ? "via proxy" : "auth needed") << int(c.Mode);
    EXPECT_EQ(proxy.Requests().back().rfind("GET http://files.example.invalid/f", 0), 0u);
  }
  // Mode 3 with an empty login sends nothing.
  THTTPFileLoader l;
  l.SetDownloadMode(hdmProxyAuth);
  l.SetProxyServer(UTF8ToString(proxy.HostPort()));
  ASSERT_TRUE(l.LoadFile(url, Win(dir / "out"), 0));
  EXPECT_EQ(ReadFile(dir / "out"), "auth needed");
  for (const auto& r : proxy.Requests()) {
    if (r.find("Proxy-Authorization") != std::string::npos) {
      EXPECT_NE(r.find(auth), std::string::npos);
    }
  }
}

TEST(HTTPFileLoader, ServerLoginOnlyInNtlmMode) {
  TestHttpServer srv;
  testsupport::TempDir dir;
  srv.Set("/f", {200, "secret page", ""});
  srv.RequireHeader("Authorization: Basic dXNlcjpzZWNyZXQ=", 401);
  for (auto mode : {hdmProxyAuth, hdmProxyAuthNTLM}) {
    THTTPFileLoader l;
    l.SetDownloadMode(mode);
    // The test server is its own proxy: it answers absolute URLs as well.
    l.SetProxyServer(UTF8ToString(srv.HostPort()));
    l.SetProxyServerLogin(u"user");
    l.SetProxyServerPasswd(u"secret");
    ASSERT_TRUE(l.LoadFile(UTF8ToString(srv.Base() + "f"), Win(dir / "out"), 0));
    EXPECT_EQ(ReadFile(dir / "out"), mode == hdmProxyAuthNTLM ? "secret page" : "auth needed");
  }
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
  WriteFile(dir / "qvt.ini", "[Update]\nMode=7\nProxy=h:8080\nProxyPass=plain\n");
  TUpdateSettings s = LoadUpdateSettings(ini);
  EXPECT_EQ(s.Mode, 0);
  EXPECT_EQ(s.ProxyPass, u"plain");
  s.Mode = 3;
  s.ProxyPass = u"hidden";
  SaveUpdateSettings(ini, s);
  EXPECT_EQ(ReadFile(dir / "qvt.ini").find("hidden"), std::string::npos);
  TUpdateSettings back = LoadUpdateSettings(ini);
  EXPECT_EQ(back.Mode, 3);
  EXPECT_EQ(back.Proxy, u"h:8080");
  EXPECT_EQ(back.ProxyPass, u"hidden");
}

TEST(UpdateSettings, ConnectionText) {
  EXPECT_EQ(FormatConnectionModeText(0, u"p", u"u"), u"$QVT0319");
  EXPECT_EQ(FormatConnectionModeText(2, u"p:1", u"u"), u"$QVT1140 \"p:1\"");
  EXPECT_EQ(FormatConnectionModeText(4, u"p:1", u"u"), u"$QVT1141 \"p:1\", $QVT0781=\"u\"");
  EXPECT_EQ(FormatConnectionModeText(9, u"", u""), u"$QVT0512");
  EXPECT_FALSE(RunAVUpdate(u"", 9, u"", u"", u""));
}

}  // namespace
