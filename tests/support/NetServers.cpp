/*
 * Runs the test peers on plain blocking sockets. A TCP server's thread accepts one client, runs
 * Session until it ends, closes the socket and only then takes the next. A session reads commands
 * through LineReader, answers with Send and records what it got under mu_; the getters take the
 * same mutex and return copies, so a test may call them while a session runs. Because the thread
 * calls the virtual Session and uses the derived class's members, it must start after they are
 * built and be joined before they are destroyed.
 */
#include "support/NetServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace testsupport {

namespace {

// Gathers six bits per character and emits a byte whenever eight are there. Characters outside the
// alphabet, the "=" padding included, are skipped, and leftover bits are dropped. For "YQ==" the
// values 24 and 16 make 1552 in 12 bits; shifted right by 4 that is 97, "a".
std::string Decode64(const std::string& in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0, acc = 0;
  for (char c : in) {
    const int v = val(c);
    if (v < 0) continue;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// Lines of one connection (CRLF or LF), with a time limit for each.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // Looks in the buffer before waiting, so lines that arrived together are handed out one by one
  // and the remainder stays for the next call. The limit applies to each wait for bytes, so a line
  // that comes in pieces may take longer in all. On a timeout, a closed connection or an error it
  // returns false and leaves out as it was.
  bool Line(std::string& out, int ms = 5000) {
    for (;;) {
      const size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        out = buf_.substr(0, nl);
        if (!out.empty() && out.back() == '\r') out.pop_back();
        buf_.erase(0, nl + 1);
        return true;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return false;
      char tmp[4096];
      const ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf_.append(tmp, size_t(n));
    }
  }

 private:
  int fd_;
  std::string buf_;
};

// Repeats because send may take only part of the bytes. MSG_NOSIGNAL keeps a client that has gone
// from killing the test process with SIGPIPE; a failed send just ends the reply.
void Send(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += size_t(n);
  }
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

// Without a space, find gives npos and substr takes the whole line, so bare commands such as QUIT
// work too.
std::string Verb(const std::string& line) { return Upper(line.substr(0, line.find(' '))); }
std::string Rest(const std::string& line) {
  const size_t sp = line.find(' ');
  return sp == std::string::npos ? std::string() : line.substr(sp + 1);
}

// The peer's close marks the end of the data. A silence longer than ms or an error ends it as
// well, and what came until then is returned.
std::string ReadAll(int fd, int ms = 10000) {
  std::string out;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) break;
    char tmp[65536];
    const ssize_t n = recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) break;
    out.append(tmp, size_t(n));
  }
  return out;
}

}  // namespace

int ListenLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zeroed address leaves the port at 0, which makes the system pick a free one; getsockname
  // then reads it back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// The caller owns the returned socket and must close it. A failed poll or accept gives -1 just
// like a timeout.
int AcceptWithin(int listener, int ms) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// ---- UDP ----

UdpReceiver::UdpReceiver() {
  // When a step fails, port_ stays 0, which is how a test can tell.
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
}

UdpReceiver::~UdpReceiver() {
  if (fd_ >= 0) close(fd_);
}

bool UdpReceiver::Receive(std::string& out, int ms) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  // Large enough for any UDP datagram, so none is cut. An empty datagram has n == 0 and still
  // counts as received.
  char buf[65536];
  const ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n < 0) return false;
  out.assign(buf, size_t(n));
  return true;
}

// ---- TCP servers ----

void LoopbackServer::Start() {
  // The listener is made before the thread starts, so Port() is valid once the constructor
  // returns, and a client that connects early waits in the backlog.
  listener_ = ListenLoopback(port_);
  thread_ = std::thread([this] {
    while (!stop_ && listener_ >= 0) {
      // The short wait lets the loop see stop_ within about 100 ms when no client comes.
      const int fd = AcceptWithin(listener_, 100);
      if (fd < 0) continue;
      Session(fd);
      close(fd);
    }
  });
}

void LoopbackServer::Stop() {
  // The order matters: the thread must have ended before the listener is closed, or it could poll
  // a descriptor number already reused elsewhere. A session in progress is waited for, not cut
  // off. A second call does nothing, as the thread is no longer joinable and listener_ is -1.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

// ---- SMTP ----

SmtpServer::SmtpServer(Options o) : o_(o) { Start(); }
SmtpServer::~SmtpServer() { Stop(); }

// Serves one client until QUIT, a closed connection or a read that times out.
void SmtpServer::Session(int fd) {
  LineReader r(fd);
  Send(fd, "220 qvt-test ESMTP\r\n");
  std::string line;
  while (r.Line(line)) {
    {
      // The lock has a scope of its own because branches below lock mu_ again, and a std::mutex
      // must not be locked twice by one thread. The list is not cleared, so a later connection
      // adds to it.
      std::lock_guard<std::mutex> g(mu_);
      commands_.push_back(line);
    }
    const std::string verb = Verb(line);
    if (verb == "EHLO" || verb == "HELO") {
      // A hyphen after the code announces further reply lines; the last line has a space there, so
      // it must stay last.
      std::string reply = "250-localhost\r\n";
      if (o_.offerStartTls) reply += "250-STARTTLS\r\n";
      if (o_.offerAuth) reply += "250-AUTH PLAIN LOGIN\r\n";
      Send(fd, reply + "250 8BITMIME\r\n");
    } else if (verb == "STARTTLS") {
      Send(fd, "454 4.7.0 TLS not available\r\n");
    } else if (verb == "AUTH") {
      std::string rest = Rest(line);
      const std::string mech = Upper(rest.substr(0, rest.find(' ')));
      std::string arg = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
      std::string user, password;
      if (mech == "PLAIN") {
        // The client may send its response with the command or wait for the empty 334 challenge;
        // both ways end in arg.
        if (arg.empty()) {
          Send(fd, "334 \r\n");
          r.Line(arg);
        }
        const std::string plain = Decode64(arg);
        // The text is an identity, a NUL, the user, a NUL and the password. For "\0user\0pw" a is
        // 0 and b is 5, so the user is the 4 characters from 1 and the password starts at 6.
        // Without a NUL, a + 1 wraps to 0 and the second search finds nothing either.
        const size_t a = plain.find('\0'), b = plain.find('\0', a + 1);
        if (a != std::string::npos && b != std::string::npos) {
          user = plain.substr(a + 1, b - a - 1);
          password = plain.substr(b + 1);
        }
      } else if (mech == "LOGIN") {
        std::string u, pw;
        // The user name may come with the command, but the password is asked for in any case.
        if (arg.empty()) {
          Send(fd, "334 VXNlcm5hbWU6\r\n");
          r.Line(u);
        } else {
          u = arg;
        }
        Send(fd, "334 UGFzc3dvcmQ6\r\n");
        r.Line(pw);
        user = Decode64(u);
        password = Decode64(pw);
      }
      {
        // Credentials are recorded, not checked: the reply is a success whatever they are, and the
        // test compares them afterwards.
        std::lock_guard<std::mutex> g(mu_);
        user_ = user;
        password_ = password;
      }
      Send(fd, "235 2.7.0 Authentication successful\r\n");
    } else if (verb == "MAIL") {
      // Takes what lies between the angle brackets and ignores parameters after them: in "MAIL
      // FROM:<abc>" lt is 10 and gt is 14, which gives the 3 characters from 11.
      const size_t lt = line.find('<'), gt = line.rfind('>');
      std::lock_guard<std::mutex> g(mu_);
      from_ = lt != std::string::npos && gt > lt ? line.substr(lt + 1, gt - lt - 1) : "";
      // A new sender starts a new message, so the recipients of the one before go.
      rcpt_.clear();
      Send(fd, "250 OK\r\n");
    } else if (verb == "RCPT") {
      const size_t lt = line.find('<'), gt = line.rfind('>');
      std::lock_guard<std::mutex> g(mu_);
      rcpt_.push_back(lt != std::string::npos && gt > lt ? line.substr(lt + 1, gt - lt - 1) : "");
      Send(fd, "250 OK\r\n");
    } else if (verb == "DATA") {
      Send(fd, "354 End data with <CR><LF>.<CR><LF>\r\n");
      std::string data, l;
      // A lone dot ends the message. Clients double a leading dot, so one is removed here: ".." is
      // stored as ".". Line strips the line ends, hence the CRLF put back. A lost connection ends
      // the loop too, and what came is stored.
      while (r.Line(l) && l != ".") {
        if (!l.empty() && l[0] == '.') l.erase(0, 1);
        data += l + "\r\n";
      }
      {
        // Stored before the reply goes out, so a client that has read the 250 finds the data in
        // place.
        std::lock_guard<std::mutex> g(mu_);
        data_ = data;
      }
      Send(fd, "250 OK queued\r\n");
    } else if (verb == "QUIT") {
      Send(fd, "221 Bye\r\n");
      return;
    } else if (verb == "RSET" || verb == "NOOP") {
      Send(fd, "250 OK\r\n");
    } else {
      Send(fd, "500 Unknown command\r\n");
    }
  }
}

std::vector<std::string> SmtpServer::Commands() {
  std::lock_guard<std::mutex> g(mu_);
  return commands_;
}
std::string SmtpServer::From() {
  std::lock_guard<std::mutex> g(mu_);
  return from_;
}
std::vector<std::string> SmtpServer::Recipients() {
  std::lock_guard<std::mutex> g(mu_);
  return rcpt_;
}
std::string SmtpServer::Data() {
  std::lock_guard<std::mutex> g(mu_);
  return data_;
}
std::string SmtpServer::AuthUser() {
  std::lock_guard<std::mutex> g(mu_);
  return user_;
}
std::string SmtpServer::AuthPassword() {
  std::lock_guard<std::mutex> g(mu_);
  return password_;
}

// ---- FTP ----

FtpServer::FtpServer() { Start(); }
FtpServer::~FtpServer() { Stop(); }

// The data connection is agreed first and used by the next STOR: either dataListener is open
// (passive) or haveActive is set (active). Each kind of request cancels the other, so the latest
// one counts.
void FtpServer::Session(int fd) {
  LineReader r(fd);
  Send(fd, "220 qvt-test FTP\r\n");
  int dataListener = -1;
  sockaddr_in active{};
  bool haveActive = false;
  std::string line;
  auto closeListener = [&] {
    if (dataListener >= 0) close(dataListener);
    dataListener = -1;
  };
  while (r.Line(line)) {
    const std::string verb = Verb(line), arg = Rest(line);
    {
      std::lock_guard<std::mutex> g(mu_);
      // The log hides the password; Password() still returns it from password_.
      commands_.push_back(verb == "PASS" ? "PASS ****" : line);
    }
    if (verb == "USER") {
      std::lock_guard<std::mutex> g(mu_);
      user_ = arg;
      Send(fd, "331 Password required\r\n");
    } else if (verb == "PASS") {
      std::lock_guard<std::mutex> g(mu_);
      password_ = arg;
      Send(fd, "230 Logged in\r\n");
    } else if (verb == "PWD") {
      Send(fd, "257 \"/\" is the current folder\r\n");
    } else if (verb == "CWD") {
      std::lock_guard<std::mutex> g(mu_);
      folder_ = arg;
      Send(fd, "250 OK\r\n");
    } else if (verb == "TYPE") {
      Send(fd, "200 Type set\r\n");
    } else if (verb == "EPSV" || verb == "PASV") {
      // Closes the listener of an earlier request that no STOR used; otherwise its descriptor
      // would leak.
      closeListener();
      int port = 0;
      dataListener = ListenLoopback(port);
      haveActive = false;
      char reply[128];
      // The older reply gives the port as two bytes, high one first: 50000 becomes 195,80.
      if (verb == "EPSV")
        std::snprintf(reply, sizeof reply, "229 Entering Extended Passive Mode (|||%d|)\r\n", port);
      else
        std::snprintf(reply, sizeof reply, "227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n",
                      port >> 8, port & 0xFF);
      Send(fd, reply);
    } else if (verb == "EPRT" || verb == "PORT") {
      closeListener();
      active = sockaddr_in();
      active.sin_family = AF_INET;
      bool ok = false;
      if (verb == "EPRT") {  // |1|127.0.0.1|port|
        char addr[64] = {};
        int proto = 0, port = 0;
        // The width 63 leaves room for the terminator in addr. All three fields must parse, and
        // only protocol 1 (IPv4) is taken.
        if (std::sscanf(arg.c_str(), "|%d|%63[^|]|%d|", &proto, addr, &port) == 3 && proto == 1) {
          ok = inet_pton(AF_INET, addr, &active.sin_addr) == 1;
          active.sin_port = htons(uint16_t(port));
        }
      } else {
        int h[4], p[2];
        if (std::sscanf(arg.c_str(), "%d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3], &p[0],
                        &p[1]) == 6) {
          active.sin_addr.s_addr = htonl(uint32_t(h[0] << 24 | h[1] << 16 | h[2] << 8 | h[3]));
          // Puts the port together again from its two bytes: 195 and 80 give 50000.
          active.sin_port = htons(uint16_t(p[0] << 8 | p[1]));
          ok = true;
        }
      }
      haveActive = ok;
      Send(fd, ok ? "200 OK\r\n" : "501 Bad address\r\n");
    } else if (verb == "STOR") {
      // Sent before waiting for the data connection, so a client that reads this reply before it
      // connects does not stall.
      Send(fd, "150 Opening data connection\r\n");
      int data = -1;
      bool passive = false;
      if (dataListener >= 0) {
        data = AcceptWithin(dataListener, 10000);
        passive = true;
      } else if (haveActive) {
        data = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(data, reinterpret_cast<sockaddr*>(&active), sizeof active) != 0) {
          close(data);
          data = -1;
        }
      }
      // An agreed data connection serves one STOR only, whether it came about or not; the next
      // needs a new request.
      closeListener();
      haveActive = false;
      if (data < 0) {
        Send(fd, "425 No data connection\r\n");
        continue;
      }
      const std::string body = ReadAll(data);
      close(data);
      {
        // Name, bytes and mode change together under one lock, and before the 226, so a client
        // that has read the reply finds them stored.
        std::lock_guard<std::mutex> g(mu_);
        name_ = arg;
        data_ = body;
        passive_ = passive;
      }
      Send(fd, "226 Transfer complete\r\n");
    } else if (verb == "QUIT") {
      Send(fd, "221 Bye\r\n");
      // Leaves the loop instead of returning, so that the listener is closed below on this way out
      // too.
      break;
    } else {
      Send(fd, "502 Not implemented\r\n");
    }
  }
  closeListener();
}

std::vector<std::string> FtpServer::Commands() {
  std::lock_guard<std::mutex> g(mu_);
  return commands_;
}
std::string FtpServer::Folder() {
  std::lock_guard<std::mutex> g(mu_);
  return folder_;
}
std::string FtpServer::StoredName() {
  std::lock_guard<std::mutex> g(mu_);
  return name_;
}
std::string FtpServer::StoredData() {
  std::lock_guard<std::mutex> g(mu_);
  return data_;
}
// Also false before the first completed STOR.
bool FtpServer::PassiveData() {
  std::lock_guard<std::mutex> g(mu_);
  return passive_;
}
std::string FtpServer::User() {
  std::lock_guard<std::mutex> g(mu_);
  return user_;
}
std::string FtpServer::Password() {
  std::lock_guard<std::mutex> g(mu_);
  return password_;
}

}  // namespace testsupport
