/*
 * Lists the machine's IPv4 endpoints and packs them into the caller's buffer as a row count
 * followed by rows. IpEndpoints picks the source, and both the /proc reader and the ini reader
 * produce the same IpEndpoint records, with ports in host order. The two GetExtended functions
 * then sort and convert these records, and FillTable settles the buffer size and copies. Nothing
 * is cached, so a sizing call and the reading call after it each gather the endpoints anew and may
 * see different tables.
 */
#include "platform/WinIpHelper.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/SimIni.h"

namespace platform {

namespace {

// Linux TCP states (include/net/tcp_states.h) as the IP helper numbers them.
uint32_t MibState(unsigned linuxState) {
  // The two numberings differ: a listening socket is 10 in Linux and 2 in the IP helper. Numbers
  // without a case, such as 12, become CLOSED.
  switch (linuxState) {
    case 1:
      return win::MIB_TCP_STATE_ESTAB;
    case 2:
      return win::MIB_TCP_STATE_SYN_SENT;
    case 3:
      return win::MIB_TCP_STATE_SYN_RCVD;
    case 4:
      return win::MIB_TCP_STATE_FIN_WAIT1;
    case 5:
      return win::MIB_TCP_STATE_FIN_WAIT2;
    case 6:
      return win::MIB_TCP_STATE_TIME_WAIT;
    case 7:
      return win::MIB_TCP_STATE_CLOSED;
    case 8:
      return win::MIB_TCP_STATE_CLOSE_WAIT;
    case 9:
      return win::MIB_TCP_STATE_LAST_ACK;
    case 10:
      return win::MIB_TCP_STATE_LISTEN;
    case 11:
      return win::MIB_TCP_STATE_CLOSING;
    default:
      return win::MIB_TCP_STATE_CLOSED;
  }
}

// Socket inode -> owning process, from the descriptors the program may read.
std::map<uint64_t, uint32_t> SocketOwners() {
  std::map<uint64_t, uint32_t> owners;
  DIR* proc = opendir("/proc");
  if (!proc) return owners;
  while (dirent* de = readdir(proc)) {
    char* end = nullptr;
    unsigned long pid = strtoul(de->d_name, &end, 10);
    // Keeps the all-digit names, which are processes; entries such as "self" or "net" fail here.
    if (end == de->d_name || *end || pid == 0) continue;
    std::string fdDir = std::string("/proc/") + de->d_name + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds) continue;
    while (dirent* fe = readdir(fds)) {
      if (fe->d_name[0] == '.') continue;
      char target[64];
      ssize_t n = readlink((fdDir + "/" + fe->d_name).c_str(), target, sizeof target - 1);
      // Covers a failed readlink (-1) and targets no longer than "socket:[", which is 8
      // characters. readlink writes no terminator, hence the byte held back for it.
      if (n <= 8) continue;
      target[n] = 0;
      unsigned long long ino = 0;
      // emplace keeps the first process found when several share one socket, as after a fork.
      if (sscanf(target, "socket:[%llu]", &ino) == 1) owners.emplace(ino, uint32_t(pid));
    }
    closedir(fds);
  }
  closedir(proc);
  return owners;
}

void HostTable(bool tcp, std::vector<IpEndpoint>& out) {
  std::ifstream f(tcp ? "/proc/net/tcp" : "/proc/net/udp");
  std::string line;
  std::getline(f, line);  // the heading
  std::map<uint64_t, uint32_t> owners;
  bool ownersRead = false;
  while (std::getline(f, line)) {
    unsigned slot = 0, la = 0, lp = 0, ra = 0, rp = 0, st = 0;
    unsigned long long inode = 0;
    unsigned uid = 0;
    char rest[256];
    if (sscanf(line.c_str(), " %u: %8X:%4X %8X:%4X %2X %255[^\n]", &slot, &la, &lp, &ra, &rp, &st,
               rest) < 7)
      continue;
    // rest: tx:rx tr:when retrnsmt uid timeout inode ...
    char q1[32], q2[32], q3[32];
    // The skipped timeout (%*u) is not counted, so a full match returns 5.
    if (sscanf(rest, "%31s %31s %31s %u %*u %llu", q1, q2, q3, &uid, &inode) < 5) continue;
    // Walking the descriptors of all processes is slow, so it is done once, and not at all when no
    // line parses.
    if (!ownersRead) owners = SocketOwners(), ownersRead = true;
    IpEndpoint e;
    e.tcp = tcp;
    e.state = tcp ? MibState(st) : 0;
    e.localAddr = la;  // the kernel prints the address as it lies in memory
    e.remoteAddr = ra;
    e.localPort = uint16_t(lp);
    e.remotePort = uint16_t(rp);
    auto it = owners.find(inode);
    e.pid = it == owners.end() ? 0 : it->second;
    out.push_back(e);
  }
}

bool ParseEndpoint(const String& text, uint32_t& addr, uint16_t& port) {
  std::string s = UTF8Encode(text);
  size_t colon = s.rfind(':');
  std::string host = colon == std::string::npos ? s : s.substr(0, colon);
  in_addr a{};
  if (host.empty() || host == "*") host = "0.0.0.0";
  if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  std::memcpy(&addr, &a, 4);
  port = 0;
  if (colon != std::string::npos) port = uint16_t(strtoul(s.c_str() + colon + 1, nullptr, 10));
  return true;
}

uint32_t StateFromText(const String& t) {
  static const std::pair<const char16_t*, uint32_t> names[] = {
      {u"CLOSED", 1},      {u"LISTEN", 2},    {u"SYN_SENT", 3},   {u"SYN_RCVD", 4},
      {u"ESTABLISHED", 5}, {u"FIN_WAIT1", 6}, {u"FIN_WAIT2", 7},  {u"CLOSE_WAIT", 8},
      {u"CLOSING", 9},     {u"LAST_ACK", 10}, {u"TIME_WAIT", 11}, {u"DELETE_TCB", 12}};
  // Names are tried first, then a number, taken without a range check; other text means CLOSED.
  for (auto& [n, v] : names)
    if (SameName(t, n)) return v;
  int64_t v = 0;
  return SimIni::ParseNumber(t, v) ? uint32_t(v) : win::MIB_TCP_STATE_CLOSED;
}

void SimTable(const SimIni& ini, bool tcp, std::vector<IpEndpoint>& out) {
  const StringView prefix = tcp ? u"Tcp." : u"Udp.";
  for (const SimIni::Section& s : ini.Sections()) {
    // Something must follow the prefix: "Tcp.1" is taken, a bare "Tcp." is not.
    if (s.name.size() <= prefix.size() ||
        !SameName(StringView(s.name).substr(0, prefix.size()), prefix))
      continue;
    IpEndpoint e;
    e.tcp = tcp;
    String v;
    if (SimIni::Get(s, u"Local", v)) ParseEndpoint(v, e.localAddr, e.localPort);
    if (SimIni::Get(s, u"Remote", v)) ParseEndpoint(v, e.remoteAddr, e.remotePort);
    // A TCP section without a State counts as listening.
    e.state =
        tcp ? (SimIni::Get(s, u"State", v) ? StateFromText(v) : win::MIB_TCP_STATE_LISTEN) : 0;
    e.pid = uint32_t(SimIni::Num(s, u"PID", 0));
    out.push_back(e);
  }
}

}  // namespace

std::vector<IpEndpoint> IpEndpoints(bool tcp) {
  std::vector<IpEndpoint> out;
  Machine& m = Current();
  if (m.kind == MachineKind::Image) return out;
  if (auto ini = SimIni::Of(m))
    SimTable(*ini, tcp, out);
  else
    HostTable(tcp, out);
  return out;
}

}  // namespace platform

namespace win {

namespace {

// A null or short buffer gets the needed size in *size and no data. With 24-byte TCP rows, two
// rows need 4 + 48 = 52 bytes; an empty table still asks for 28, though just its zero count is
// written.
template <class Row>
DWORD FillTable(const std::vector<Row>& rows, LPVOID table, DWORD* size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  DWORD need = DWORD(sizeof(DWORD) + rows.size() * sizeof(Row));
  if (rows.empty()) need = DWORD(sizeof(DWORD) + sizeof(Row));  // the record with one row slot
  if (!table || *size < need) {
    *size = need;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  auto* p = static_cast<uint8_t*>(table);
  DWORD n = DWORD(rows.size());
  std::memcpy(p, &n, sizeof n);
  if (!rows.empty()) std::memcpy(p + sizeof(DWORD), rows.data(), rows.size() * sizeof(Row));
  return NO_ERROR;
}

// On a little-endian host port 80 (0x0050) becomes 0x5000.
DWORD Net16(uint16_t port) { return DWORD(htons(port)); }

}  // namespace

DWORD GetExtendedTcpTable(LPVOID table, DWORD* size, BOOL order, ULONG af, TCP_TABLE_CLASS cls,
                          ULONG) {
  if (af != 2 || cls < TCP_TABLE_OWNER_PID_LISTENER || cls > TCP_TABLE_OWNER_PID_ALL)
    return ERROR_NOT_SUPPORTED;
  std::vector<platform::IpEndpoint> all = platform::IpEndpoints(true);
  if (order)
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
      return std::make_tuple(ntohl(a.localAddr), a.localPort, ntohl(a.remoteAddr), a.remotePort) <
             std::make_tuple(ntohl(b.localAddr), b.localPort, ntohl(b.remoteAddr), b.remotePort);
    });
  std::vector<MIB_TCPROW_OWNER_PID> rows;
  for (const auto& e : all) {
    bool listen = e.state == MIB_TCP_STATE_LISTEN;
    // Filtering comes before FillTable, so the size asked for covers just the rows of this class.
    if ((cls == TCP_TABLE_OWNER_PID_LISTENER && !listen) ||
        (cls == TCP_TABLE_OWNER_PID_CONNECTIONS && listen))
      continue;
    MIB_TCPROW_OWNER_PID r;
    r.dwState = e.state;
    r.dwLocalAddr = e.localAddr;
    r.dwLocalPort = Net16(e.localPort);
    r.dwRemoteAddr = e.remoteAddr;
    r.dwRemotePort = listen ? 0 : Net16(e.remotePort);
    r.dwOwningPid = e.pid;
    rows.push_back(r);
  }
  return FillTable(rows, table, size);
}

DWORD GetExtendedUdpTable(LPVOID table, DWORD* size, BOOL order, ULONG af, UDP_TABLE_CLASS cls,
                          ULONG) {
  if (af != 2 || cls != UDP_TABLE_OWNER_PID) return ERROR_NOT_SUPPORTED;
  std::vector<platform::IpEndpoint> all = platform::IpEndpoints(false);
  // UDP rows carry no remote endpoint, so the local one is the whole key; equal keys keep the
  // order of the source.
  if (order)
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
      return std::make_pair(ntohl(a.localAddr), a.localPort) <
             std::make_pair(ntohl(b.localAddr), b.localPort);
    });
  std::vector<MIB_UDPROW_OWNER_PID> rows;
  for (const auto& e : all) {
    MIB_UDPROW_OWNER_PID r;
    r.dwLocalAddr = e.localAddr;
    r.dwLocalPort = Net16(e.localPort);
    r.dwOwningPid = e.pid;
    rows.push_back(r);
  }
  return FillTable(rows, table, size);
}

}  // namespace win
