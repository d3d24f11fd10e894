/*
 * Carries a small set of Windows Sockets calls over to the host's sockets and resolver. WSAStartup
 * raises a process-wide count that must be above zero for gethostbyname and socket, while sendto
 * and closesocket check their handle against the set of descriptors that socket has handed out. A
 * failing call leaves its code in a per-thread error for WSAGetLastError; the two address
 * conversions do not touch it. A name is tried as dotted text first, then against the simulated
 * machine's settings or through the host's resolver, and the answer is laid out in per-thread
 * storage.
 */
#include "platform/WinSock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/StopQuery.h"

namespace win {

namespace {

// Successful WSAStartup calls not yet matched by WSACleanup, shared by all threads, whereas the
// error below belongs to one thread.
std::atomic<int> g_started{0};
thread_local int t_error = 0;

// Owns everything the returned hostent points to. h holds raw pointers into name, aliases and
// list, and list points into addresses, so none of them may change while a caller still uses the
// answer.
struct HostAnswer {
  std::string name;
  std::vector<std::array<char, 4>> addresses;
  std::vector<char*> list;
  char* aliases[1] = {nullptr};
  hostent h{};
};
thread_local HostAnswer t_answer;
thread_local char t_dotted[16];

// Returns the code so that callers can record it and give their own failure value in one comma
// expression.
int Fail(int e) {
  t_error = e;
  return e;
}

// The host resolver's IPv4 addresses of a name, on a thread of its own: a stop ends the wait for
// a resolver that does not answer (the lookup's late answer is then dropped). 0, or the socket
// error: WSAHOST_NOT_FOUND, WSAEINTR (stopped).
int LookUp(const std::string& name, std::vector<uint32_t>& out) {
  struct TLookup {
    std::string Name;
    std::vector<uint32_t> Addresses;
  };
  // Shared with the lookup thread, not borrowed from this stack frame: after a stop this function
  // returns while getaddrinfo may still be running and later write to the job.
  auto job = std::make_shared<TLookup>();
  job->Name = name;
  const bool ended = platform::RunUntilStopped([job] {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(job->Name.c_str(), nullptr, &hints, &res) != 0 || !res) return;
    for (addrinfo* p = res; p; p = p->ai_next)
      if (p->ai_family == AF_INET)
        job->Addresses.push_back(reinterpret_cast<::sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(res);
  });
  // The job must not be read here, as its thread may still be filling it.
  if (!ended) return WSAEINTR;
  out = job->Addresses;
  return out.empty() ? WSAHOST_NOT_FOUND : 0;
}

// The machine's own addresses for a name: 0, or the socket error (WSAHOST_NOT_FOUND when it does
// not resolve, WSAEINTR when a stop ended the lookup).
int Resolve(const std::string& name, std::vector<uint32_t>& out) {
  ::in_addr dotted{};
  if (inet_pton(AF_INET, name.c_str(), &dotted) == 1) {
    out.push_back(dotted.s_addr);
    return 0;
  }
  platform::Machine& m = platform::Current();
  String n = UTF8ToString(name);
  if (m.kind == platform::MachineKind::Simulated) {
    if (platform::SameName(n, u"localhost")) {
      out.push_back(htonl(INADDR_LOOPBACK));
      return 0;
    }
    if (!platform::SameName(n, m.os.computerName)) return WSAHOST_NOT_FOUND;
    String ip = u"127.0.0.1";
    auto it = m.iniSections.find(u"NETWORK");
    if (it != m.iniSections.end())
      for (auto& [k, v] : it->second)
        if (platform::SameName(k, u"IPAddress")) ip = v;
    // Text that is not a dotted address comes back as INADDR_NONE, so a malformed setting makes
    // the machine's own name unresolvable.
    in_addr_t a = inet_addr(UTF8Encode(ip).c_str());
    if (a == INADDR_NONE) return WSAHOST_NOT_FOUND;
    out.push_back(a);
    return 0;
  }
  std::string ask = name;
  if (m.kind == platform::MachineKind::Host && platform::SameName(n, m.os.computerName)) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) ask = host;  // the spelling the resolver knows
  }
  return LookUp(ask, out);
}

}  // namespace

int WSAStartup(WORD version, WSADATA* data) {
  BYTE low = BYTE(version & 0xFF), high = BYTE(version >> 8);
  if (!data) return Fail(10014);    // WSAEFAULT
  if (low < 1) return Fail(10092);  // WSAVERNOTSUPPORTED
  // The low byte is the major version. A request of 2.0 (0x0002) is kept, while 2.3 or 3.0 is
  // lowered to 2.2 (0x0202).
  WORD v = low > 2 || (low == 2 && high > 2) ? MAKEWORD(2, 2) : version;
  *data = WSADATA();
  data->wVersion = v;
  data->wHighVersion = MAKEWORD(2, 2);
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  ++g_started;
  t_error = 0;
  return 0;
}

int WSACleanup() {
  if (g_started.load() <= 0) return Fail(WSANOTINITIALISED), -1;
  --g_started;
  return 0;
}

int WSAGetLastError() { return t_error; }

hostent* gethostbyname(const char* name) {
  if (g_started.load() <= 0) return Fail(WSANOTINITIALISED), nullptr;
  std::vector<uint32_t> addrs;
  if (!name) return Fail(WSAHOST_NOT_FOUND), nullptr;
  if (const int e = Resolve(name, addrs)) return Fail(e), nullptr;
  HostAnswer& a = t_answer;
  a.name = name;
  a.addresses.clear();
  // The addresses are complete before list takes pointers to them: a later push_back could move
  // the elements and leave those pointers dangling.
  for (uint32_t x : addrs) {
    std::array<char, 4> b;
    std::memcpy(b.data(), &x, 4);
    a.addresses.push_back(b);
  }
  a.list.clear();
  for (auto& b : a.addresses) a.list.push_back(b.data());
  a.list.push_back(nullptr);
  a.h.h_name = a.name.data();
  a.h.h_aliases = a.aliases;
  a.h.h_addrtype = AF_INET;
  a.h.h_length = 4;
  a.h.h_addr_list = a.list.data();
  t_error = 0;
  return &a.h;
}

char* inet_ntoa(in_addr in) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&in.S_addr);
  snprintf(t_dotted, sizeof t_dotted, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return t_dotted;
}

uint32_t inet_addr(const char* cp) {
  ::in_addr a{};
  if (!cp || inet_pton(AF_INET, cp, &a) != 1) return 0xFFFFFFFFu;
  return a.s_addr;
}

namespace {

// The sockets handed out, by their number (the host's descriptor).
std::mutex g_socketsMu;
std::set<int>& Sockets() {
  static std::set<int> sockets;
  return sockets;
}

bool Known(SOCKET s) {
  std::lock_guard<std::mutex> g(g_socketsMu);
  // The range test comes before the narrowing cast; otherwise a large handle could be cut down to
  // the number of a real descriptor.
  return s <= SOCKET(INT32_MAX) && Sockets().count(int(s)) != 0;
}

}  // namespace

SOCKET socket(int af, int type, int protocol) {
  if (g_started.load() <= 0) return Fail(WSANOTINITIALISED), INVALID_SOCKET;
  if (af != AF_INET || type != SOCK_DGRAM || (protocol != 0 && protocol != IPPROTO_UDP))
    return Fail(WSAEAFNOSUPPORT), INVALID_SOCKET;
  int fd = ::socket(PF_INET, ::SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(10055), INVALID_SOCKET;  // WSAENOBUFS
  std::lock_guard<std::mutex> g(g_socketsMu);
  Sockets().insert(fd);
  t_error = 0;
  return SOCKET(fd);
}

int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen) {
  if (!Known(s)) return Fail(WSAENOTSOCK), SOCKET_ERROR;
  if (!to || tolen < int(sizeof(sockaddr_in)) || len < 0 || (len > 0 && !buf) || flags != 0)
    return Fail(WSAEINVAL), SOCKET_ERROR;
  const auto* in = reinterpret_cast<const sockaddr_in*>(to);
  if (in->sin_family != AF_INET) return Fail(WSAEAFNOSUPPORT), SOCKET_ERROR;
  ::sockaddr_in dst{};
  // Rebuilt field by field for the host's own structure. Port and address are already in network
  // byte order, so nothing is swapped.
  dst.sin_family = PF_INET;
  dst.sin_port = in->sin_port;
  dst.sin_addr.s_addr = in->sin_addr.S_addr;
  ssize_t n = ::sendto(int(s), buf, size_t(len), MSG_NOSIGNAL, reinterpret_cast<::sockaddr*>(&dst),
                       sizeof dst);
  if (n < 0)
    return Fail(errno == EMSGSIZE ? 10040 : 10065), SOCKET_ERROR;  // WSAEMSGSIZE, WSAEHOSTUNREACH
  t_error = 0;
  return int(n);
}

int closesocket(SOCKET s) {
  {
    // The number leaves the set before the descriptor is closed. Closed first, it could be reused
    // by another thread's socket call, and this erase would then drop that new socket.
    std::lock_guard<std::mutex> g(g_socketsMu);
    if (s > SOCKET(INT32_MAX) || !Sockets().erase(int(s))) return Fail(WSAENOTSOCK), SOCKET_ERROR;
  }
  ::close(int(s));
  t_error = 0;
  return 0;
}

}  // namespace win
