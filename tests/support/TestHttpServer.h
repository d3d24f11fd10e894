#pragma once
// A small HTTP/1.0 server on 127.0.0.1 for the updater and loader tests: answers each path from a
// table, records the requests, and can stream a long body to see where a client stops reading, or
// drip one a byte at a time. As a proxy it sees absolute URLs in the request line and answers them
// by their path.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/NetServers.h"

namespace testsupport {

class TestHttpServer : public LoopbackServer {
 public:
  struct Reply {
    int Status = 200;
    std::string Body;
    std::string Headers;  // extra header lines, each ending in CRLF
    // A body of this many bytes streamed after the headers (Body is not sent); announced as
    // Content-Length only when AnnounceStream.
    size_t StreamBytes = 0;
    bool AnnounceStream = false;
    // Body sent one byte every DripMs milliseconds (announced in full), until the peer goes.
    int DripMs = 0;
  };

  TestHttpServer();
  ~TestHttpServer() override;
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  void Set(const std::string& path, Reply r);
  // Answered instead of the table while the request lacks this header value, with the challenge
  // header line given (empty: Basic, as the status asks: Proxy-Authenticate for 407, else
  // WWW-Authenticate).
  void RequireHeader(const std::string& header, int status, const std::string& challenge = "");
  std::vector<std::string> Requests();
  // Bytes of streamed bodies the peer took before it closed the connection.
  size_t Streamed() const { return streamed_; }
  // How each dripped body ended, in the order of the requests: the bytes sent, those left, and
  // whether the peer went away (rather than the body ending or the server stopping).
  struct DripEnd {
    size_t Sent = 0, Left = 0;
    bool PeerWent = false;
  };
  std::vector<DripEnd> DripEnds();
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(Port()) + "/"; }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(Port()); }

 private:
  void Session(int fd) override;

  std::atomic<size_t> streamed_{0};
  std::mutex m_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> requests_;
  std::vector<DripEnd> dripEnds_;
  std::string requiredHeader_, challenge_;
  int requiredStatus_ = 0;
};

}  // namespace testsupport
