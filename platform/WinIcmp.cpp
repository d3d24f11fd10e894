/*
 * Sends one ICMP echo request and waits for the answer that belongs to it, reporting through a
 * Windows reply record and the last error. IcmpSendEcho checks the handle, then its arguments,
 * opens a socket for this call, sends the packet and reads until a match, a stop or the deadline.
 * Calls share the g_sequence counter, which tells their replies apart.
 */
#include "platform/WinIcmp.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/Handles.h"
#include "platform/StopQuery.h"

namespace win {

namespace {

constexpr uint8_t kEchoReply = 0, kUnreachable = 3, kEchoRequest = 8, kTimeExceeded = 11;

class IcmpHandleObject : public platform::KernelObject {};

std::atomic<uint16_t> g_sequence{1};

// One's complement sum of big-endian 16-bit words; an odd last byte counts as the high half of a
// word. Carries are folded back in before inverting: an empty request with identifier 0x1234 and
// sequence 1 sums 0x0800 + 0x1234 + 0x0001 = 0x1A35 and gives 0xE5CA.
uint16_t Checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
  if (n & 1) sum += uint32_t(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

// A closing guard for the socket.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Code 1 and codes without a case here, such as 13, count as host unreachable.
ULONG UnreachableStatus(uint8_t code) {
  switch (code) {
    case 0:
      return IP_DEST_NET_UNREACHABLE;
    case 2:
      return IP_DEST_PROT_UNREACHABLE;
    case 3:
      return IP_DEST_PORT_UNREACHABLE;
    default:
      return IP_DEST_HOST_UNREACHABLE;
  }
}

// Takes a null reply, for a buffer too small even for the record. Status and error are separate
// because they can differ, as when no socket can be opened.
DWORD Failed(ICMP_ECHO_REPLY* reply, ULONG status, DWORD error) {
  if (reply) reply->Status = status;
  SetLastError(error);
  return 0;
}

}  // namespace

HANDLE IcmpCreateFile() { return platform::InsertHandle(std::make_shared<IcmpHandleObject>()); }

BOOL IcmpCloseHandle(HANDLE IcmpHandle) {
  // The type is checked before removal, so a handle to another kind of object stays in place.
  if (!platform::ReferenceHandleAs<IcmpHandleObject>(IcmpHandle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  platform::RemoveHandle(IcmpHandle);
  return TRUE;
}

DWORD IcmpSendEcho(HANDLE IcmpHandle, IPAddr DestinationAddress, LPVOID RequestData,
                   WORD RequestSize, IP_OPTION_INFORMATION*, LPVOID ReplyBuffer, DWORD ReplySize,
                   DWORD Timeout) {
  if (!platform::ReferenceHandleAs<IcmpHandleObject>(IcmpHandle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!ReplyBuffer || (RequestSize > 0 && !RequestData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto* reply =
      ReplySize >= sizeof(ICMP_ECHO_REPLY) ? static_cast<ICMP_ECHO_REPLY*>(ReplyBuffer) : nullptr;
  if (ReplySize < sizeof(ICMP_ECHO_REPLY) + RequestSize + 8)
    return Failed(reply, IP_BUF_TOO_SMALL, IP_BUF_TOO_SMALL);
  *reply = ICMP_ECHO_REPLY();
  if (DestinationAddress == 0 || DestinationAddress == 0xFFFFFFFFu)
    return Failed(reply, IP_BAD_DESTINATION, IP_BAD_DESTINATION);

  // A datagram ICMP socket (the kernel keeps the identifier), else a raw one.
  Fd s;
  bool raw = false;
  s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (s.fd < 0) {
    s.fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  if (s.fd < 0) return Failed(reply, IP_GENERAL_FAILURE, ERROR_ACCESS_DENIED);

  // The kernel replaces this identifier on a datagram socket, so replies are compared with it in
  // raw mode alone.
  const uint16_t id = uint16_t(::getpid() ^ 0x5156);
  const uint16_t seq = g_sequence++;
  std::vector<uint8_t> packet(8 + RequestSize);
  packet[0] = kEchoRequest;
  packet[4] = uint8_t(id >> 8);
  packet[5] = uint8_t(id);
  packet[6] = uint8_t(seq >> 8);
  packet[7] = uint8_t(seq);
  if (RequestSize) std::memcpy(packet.data() + 8, RequestData, RequestSize);
  // Bytes 2 and 3 are still zero here: the checksum must be taken with its own field cleared.
  const uint16_t sum = Checksum(packet.data(), packet.size());
  packet[2] = uint8_t(sum >> 8);
  packet[3] = uint8_t(sum);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = DestinationAddress;
  const auto start = std::chrono::steady_clock::now();
  if (::sendto(s.fd, packet.data(), packet.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof to) < 0)
    return Failed(reply, errno == ENETUNREACH ? IP_DEST_NET_UNREACHABLE : IP_GENERAL_FAILURE,
                  errno == ENETUNREACH ? IP_DEST_NET_UNREACHABLE : IP_GENERAL_FAILURE);

  // Counted from the send, so unrelated packets do not extend the wait. A Timeout of 0 ends right
  // after sending.
  const auto deadline = start + std::chrono::milliseconds(Timeout);
  std::vector<uint8_t> in(65536);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Rounded up: with 0.4 ms left the count is 0, and the added 1 keeps the loop from spinning on
    // zero waits.
    const int wait =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
    const platform::WaitEnd end = platform::WaitReadable(s.fd, wait);
    if (end == platform::WaitEnd::Stopped)
      return Failed(reply, IP_GENERAL_FAILURE, ERROR_OPERATION_ABORTED);
    if (end != platform::WaitEnd::Ready) continue;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t n =
        ::recvfrom(s.fd, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) continue;
    const uint8_t* icmp = in.data();
    size_t len = size_t(n);
    BYTE ttl = 0;
    if (raw) {  // the IP header comes first
      const size_t ihl = size_t(in[0] & 0x0F) * 4;
      if (len < ihl + 8) continue;
      ttl = in[8];
      icmp += ihl;
      len -= ihl;
    }
    if (len < 8) continue;
    const uint8_t type = icmp[0];
    if (type == kEchoReply) {
      const uint16_t rid = uint16_t(icmp[4] << 8 | icmp[5]);
      const uint16_t rseq = uint16_t(icmp[6] << 8 | icmp[7]);
      if ((raw && rid != id) || rseq != seq) continue;  // another program's echo
      // A longer echo is cut to RequestSize, the room checked above; a shorter one lowers
      // DataSize.
      const size_t data = std::min<size_t>(len - 8, RequestSize);
      auto* out = reinterpret_cast<uint8_t*>(reply + 1);
      std::memcpy(out, icmp + 8, data);
      reply->Address = from.sin_addr.s_addr;
      reply->Status = IP_SUCCESS;
      reply->RoundTripTime = ULONG(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
      reply->DataSize = WORD(data);
      reply->Data = out;
      reply->Options.Ttl = ttl;
      SetLastError(ERROR_SUCCESS);
      return 1;
    }
    // 36 bytes are the ICMP header, a quoted IP header without options and the first 8 bytes of
    // the quoted request. A quoted header with options needs more, so the length is tested again
    // with its real size: 24 bytes make it 40.
    if (raw && (type == kUnreachable || type == kTimeExceeded) && len >= 8 + 20 + 8) {
      // the quoted request: its IP header, then our ICMP header
      const uint8_t* quoted = icmp + 8;
      const size_t qihl = size_t(quoted[0] & 0x0F) * 4;
      if (len < 8 + qihl + 8) continue;
      const uint8_t* q = quoted + qihl;
      if (q[0] != kEchoRequest || uint16_t(q[4] << 8 | q[5]) != id ||
          uint16_t(q[6] << 8 | q[7]) != seq)
        continue;
      const ULONG status = type == kUnreachable ? UnreachableStatus(icmp[1]) : 11013;  // TTL
      // The sender of the error, which may be a router on the way; Failed leaves it in the record.
      reply->Address = from.sin_addr.s_addr;
      return Failed(reply, status, status);
    }
  }
  return Failed(reply, IP_REQ_TIMED_OUT, IP_REQ_TIMED_OUT);
}

}  // namespace win
