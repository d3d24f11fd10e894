/*
 * Answers one HTTP request per connection with a reply prepared for its path, and keeps what was
 * asked for the test to read. Session logs the request and copies its reply under the mutex, then
 * sends without holding it, so a slow reply does not block a test that calls the other methods.
 * The body goes out at once, byte by byte with pauses, or as filler of a given size.
 */
#include "support/TestHttpServer.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <sstream>

namespace testsupport {

TestHttpServer::TestHttpServer() { Start(); }

TestHttpServer::~TestHttpServer() { Stop(); }

void TestHttpServer::Set(const std::string& path, Reply r) {
  std::lock_guard<std::mutex> g(m_);
  replies_[path] = std::move(r);
}

// The header is looked for as plain text anywhere in the request, so case and spacing must match;
// an empty one turns the check off.
void TestHttpServer::RequireHeader(const std::string& header, int status,
                                   const std::string& challenge) {
  std::lock_guard<std::mutex> g(m_);
  requiredHeader_ = header;
  requiredStatus_ = status;
  challenge_ = challenge;
}

std::vector<std::string> TestHttpServer::Requests() {
  std::lock_guard<std::mutex> g(m_);
  return requests_;
}

std::vector<TestHttpServer::DripEnd> TestHttpServer::DripEnds() {
  std::lock_guard<std::mutex> g(m_);
  return dripEnds_;
}

void TestHttpServer::Session(int c) {
  std::string req;
  char buf[4096];
  // A peer that closes early ends the loop too, and what came so far is still logged and answered.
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
      r.Headers = !challenge_.empty()      ? challenge_ + "\r\n"
                  : requiredStatus_ == 407 ? "Proxy-Authenticate: Basic realm=\"p\"\r\n"
                                           : "WWW-Authenticate: Basic realm=\"s\"\r\n";
    } else if (replies_.count(target)) {
      r = replies_[target];
    } else {
      r.Status = 404;
      r.Body = "<html>not found</html>";
    }
  }
  std::ostringstream out;
  out << "HTTP/1.0 " << r.Status << " X\r\n";
  // A stream size takes precedence over dripping. A stream that is not announced has no length
  // header, so the client knows its end by the closed connection.
  const bool drip = r.DripMs > 0 && r.StreamBytes == 0;
  if (r.StreamBytes == 0)
    out << "Content-Length: " << r.Body.size() << "\r\n";
  else if (r.AnnounceStream)
    out << "Content-Length: " << r.StreamBytes << "\r\n";
  out << "Connection: close\r\n" << r.Headers << "\r\n";
  if (r.StreamBytes == 0 && !drip) out << r.Body;
  const std::string head = out.str();
  send(c, head.data(), head.size(), MSG_NOSIGNAL);
  DripEnd end;
  for (size_t i = 0; drip && i < r.Body.size() && !Stopping(); ++i) {
    // The peer that went away is seen as the end of its side (or an error) between two bytes.
    pollfd p = {c, POLLIN, 0};
    // The wait is also the pause: with nothing from the peer it times out after DripMs and the
    // next byte goes out.
    if (poll(&p, 1, r.DripMs) > 0) {
      char ignored;
      if (recv(c, &ignored, 1, MSG_DONTWAIT) <= 0) {
        end.PeerWent = true;
        break;
      }
    }
    if (send(c, &r.Body[i], 1, MSG_NOSIGNAL) != 1) {
      end.PeerWent = true;
      break;
    }
    ++streamed_;
    ++end.Sent;
  }
  if (drip) {
    // Recorded however the drip ended: 4 bytes sent of a body of 10 leave 6.
    end.Left = r.Body.size() - end.Sent;
    std::lock_guard<std::mutex> g(m_);
    dripEnds_.push_back(end);
  }
  const std::string chunk(64 * 1024, 'x');
  for (size_t sent = 0; sent < r.StreamBytes;) {
    // The last piece is cut to size: 100000 bytes go as at most 65536, then the rest. MSG_NOSIGNAL
    // makes a vanished peer an error here instead of a SIGPIPE that would end the test process.
    ssize_t n = send(c, chunk.data(), std::min(chunk.size(), r.StreamBytes - sent), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
    streamed_ += static_cast<size_t>(n);
  }
}

}  // namespace testsupport
