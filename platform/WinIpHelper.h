#pragma once
// The TCP and UDP endpoint tables of the machine with their owning processes (the IP helper's
// extended tables, IPv4). Host: /proc/net/tcp and /proc/net/udp, owners found through the
// processes' socket descriptors (only where the program may read them; 0 otherwise). Simulated
// machines: machine.ini [Tcp.<n>] and [Udp.<n>] sections (README.md). Images: empty tables.

#include <cstdint>
#include <vector>

#include "platform/WinTypes.h"

namespace win {

// Address families are the numbers Windows uses (2: IPv4); AF_INET is a macro of the C library.

enum TCP_TABLE_CLASS {
  TCP_TABLE_BASIC_LISTENER,
  TCP_TABLE_BASIC_CONNECTIONS,
  TCP_TABLE_BASIC_ALL,
  TCP_TABLE_OWNER_PID_LISTENER,
  TCP_TABLE_OWNER_PID_CONNECTIONS,
  TCP_TABLE_OWNER_PID_ALL,
};
enum UDP_TABLE_CLASS { UDP_TABLE_BASIC, UDP_TABLE_OWNER_PID };

constexpr DWORD MIB_TCP_STATE_CLOSED = 1;
constexpr DWORD MIB_TCP_STATE_LISTEN = 2;
constexpr DWORD MIB_TCP_STATE_SYN_SENT = 3;
constexpr DWORD MIB_TCP_STATE_SYN_RCVD = 4;
constexpr DWORD MIB_TCP_STATE_ESTAB = 5;
constexpr DWORD MIB_TCP_STATE_FIN_WAIT1 = 6;
constexpr DWORD MIB_TCP_STATE_FIN_WAIT2 = 7;
constexpr DWORD MIB_TCP_STATE_CLOSE_WAIT = 8;
constexpr DWORD MIB_TCP_STATE_CLOSING = 9;
constexpr DWORD MIB_TCP_STATE_LAST_ACK = 10;
constexpr DWORD MIB_TCP_STATE_TIME_WAIT = 11;
constexpr DWORD MIB_TCP_STATE_DELETE_TCB = 12;

// Addresses in network byte order as a DWORD; ports in network byte order in the low 16 bits.
struct MIB_TCPROW_OWNER_PID {
  DWORD dwState = 0;
  DWORD dwLocalAddr = 0;
  DWORD dwLocalPort = 0;
  DWORD dwRemoteAddr = 0;
  DWORD dwRemotePort = 0;
  DWORD dwOwningPid = 0;
};
struct MIB_TCPTABLE_OWNER_PID {
  DWORD dwNumEntries = 0;
  MIB_TCPROW_OWNER_PID table[1];
};
struct MIB_UDPROW_OWNER_PID {
  DWORD dwLocalAddr = 0;
  DWORD dwLocalPort = 0;
  DWORD dwOwningPid = 0;
};
struct MIB_UDPTABLE_OWNER_PID {
  DWORD dwNumEntries = 0;
  MIB_UDPROW_OWNER_PID table[1];
};

// IPv4 (address family 2) with the owner classes (TCP_TABLE_OWNER_PID_*, UDP_TABLE_OWNER_PID);
// other families and classes: ERROR_NOT_SUPPORTED. A buffer smaller than *pdwSize needs:
// ERROR_INSUFFICIENT_BUFFER with the size in *pdwSize. bOrder sorts by local then remote endpoint.
DWORD GetExtendedTcpTable(LPVOID pTcpTable, DWORD* pdwSize, BOOL bOrder, ULONG ulAf,
                          TCP_TABLE_CLASS TableClass, ULONG Reserved);
DWORD GetExtendedUdpTable(LPVOID pUdpTable, DWORD* pdwSize, BOOL bOrder, ULONG ulAf,
                          UDP_TABLE_CLASS TableClass, ULONG Reserved);

}  // namespace win

namespace platform {

// One endpoint with host-order ports and addresses as Windows keeps them (network order).
struct IpEndpoint {
  bool tcp = true;
  uint32_t state = 0;  // MIB_TCP_STATE_*; 0 for UDP
  uint32_t localAddr = 0, remoteAddr = 0;
  uint16_t localPort = 0, remotePort = 0;
  uint32_t pid = 0;
};
std::vector<IpEndpoint> IpEndpoints(bool tcp);

// An extended table read whole into ATable by AGet(buffer, &size) (GetExtendedTcpTable or
// GetExtendedUdpTable with the caller's arguments bound). The table can grow between the call
// that sizes it and the call that reads it (a connection opened meanwhile): the read is made
// again with the size the last call answered, a few times at most. False when a call fails, the
// size asked reaches AMaxSize or the table came back without its row count.
template <class TGet>
bool ReadSizedTable(TGet AGet, win::DWORD AMaxSize, std::vector<uint8_t>& ATable) {
  win::DWORD size = 0;
  win::DWORD rc = AGet(nullptr, &size);
  for (int attempt = 0; attempt < 8 && rc == win::ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    if (size >= AMaxSize) return false;
    ATable.assign(size, 0);
    rc = AGet(ATable.data(), &size);
  }
  return rc == win::NO_ERROR && ATable.size() >= 4;
}

}  // namespace platform
