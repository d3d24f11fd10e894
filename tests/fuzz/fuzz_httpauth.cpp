// fuzz-libs: engine
// HTTP answers of any bytes to the loader, with the login handling of every connection mode: a
// server on the loopback address answers each request (the first, and those sent again with a
// login) with the input after byte 0 and closes; byte 0 picks the mode (its value mod 5) and
// whether the URL holds a login of the server's own (bit 3). The loader answers true or false,
// writes no more than its bound, and the proxy's login ("user:secret") never goes to the server
// in an Authorization header: that would end the run.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "FuzzSupport.h"
#include "engine/zHTTPFileLoader.h"
#include "rtl/SysUtils.h"

namespace {

// The answer of the current input, served to every connection.
class AnswerServer {
 public:
  AnswerServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      abort();
    port_ = ntohs(a.sin_port);
    std::thread([this] { Serve(); }).detach();
  }
  int Port() const { return port_; }
  void Set(std::string AAnswer) {
    std::lock_guard<std::mutex> g(m_);
    answer_ = std::move(AAnswer);
  }

 private:
  void Serve() {
    for (;;) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
        pollfd p = {c, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, size_t(n));
      }
      // The proxy's login in a header meant for the server.
      for (size_t at = req.find("\r\nAuthorization:"); at != std::string::npos;
           at = req.find("\r\nAuthorization:", at + 2))
        if (req.compare(at, req.find("\r\n", at + 2) - at,
                        "\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=") == 0)
          abort();
      std::string answer;
      {
        std::lock_guard<std::mutex> g(m_);
        answer = answer_;
      }
      send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      shutdown(c, SHUT_WR);
      close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::mutex m_;
  std::string answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static AnswerServer server;
  if (size < 1) return 0;
  server.Set(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  THTTPFileLoader l;
  l.SetDownloadMode(THTTPDownloadMode(data[0] % 5));
  l.SetProxyServer(UTF8ToString("127.0.0.1:" + std::to_string(server.Port())));
  l.SetProxyServerLogin(u"user");
  l.SetProxyServerPasswd(u"secret");
  l.MaxSize = 4096;
  l.ProgressIntervalSec = 2;
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  const std::string url = (data[0] & 8) ? "http://web:pw@" + host + "/f" : "http://" + host + "/f";
  const String save = fuzzsupport::WriteScratch("httpauth.out", nullptr, 0);
  try {
    if (l.LoadFile(UTF8ToString(url), save, 0)) {
      FILE* f = std::fopen(fuzzsupport::ScratchHostPath("httpauth.out").c_str(), "rb");
      if (f) {
        std::fseek(f, 0, SEEK_END);
        const long written = std::ftell(f);
        std::fclose(f);
        // The file's bound, or the bound of a page that is not the file.
        if (written > 1024 * 1024) abort();
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
