#pragma once
// The few Windows Sockets calls the system makes: start-up and clean-up, gethostbyname, inet_addr
// and inet_ntoa, and the UDP datagram a script sends (socket, sendto, closesocket). Names are
// resolved by the host's resolver for host and image machines; a simulated machine answers its own
// name (and "localhost") with the address of machine.ini's [Network] IPAddress (default 127.0.0.1)
// and knows no other name. A dotted IPv4 address stands for itself on every machine. Sockets are
// the host's: the network a program reaches is the one of the computer it runs on. A lookup of the
// host's resolver ends at a stop (platform/StopQuery.h, asked every 100 ms while it waits) with
// WSAEINTR.

#include "platform/WinTypes.h"

namespace win {

constexpr int WSAEINTR = 10004;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAENOTSOCK = 10038;
constexpr short AF_INET = 2;
constexpr int SOCK_DGRAM = 2;
constexpr int IPPROTO_UDP = 17;

using SOCKET = uintptr_t;
constexpr SOCKET INVALID_SOCKET = ~SOCKET(0);
constexpr int SOCKET_ERROR = -1;

constexpr WORD MAKEWORD(BYTE low, BYTE high) { return WORD(low | (WORD(high) << 8)); }

struct WSADATA {
  WORD wVersion = 0;
  WORD wHighVersion = 0;
  char szDescription[257] = {};
  char szSystemStatus[129] = {};
  unsigned short iMaxSockets = 0;
  unsigned short iMaxUdpDg = 0;
  char* lpVendorInfo = nullptr;
};

struct in_addr {
  uint32_t S_addr = 0;  // network byte order
};

struct sockaddr {
  unsigned short sa_family = 0;
  char sa_data[14] = {};
};

struct sockaddr_in {
  short sin_family = 0;
  unsigned short sin_port = 0;  // network byte order
  in_addr sin_addr;
  char sin_zero[8] = {};
};

struct hostent {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
};

// Versions 1.0 to 2.2; each successful call needs a WSACleanup.
int WSAStartup(WORD wVersionRequested, WSADATA* lpWSAData);
int WSACleanup();
int WSAGetLastError();
// IPv4 addresses only. The answer lives until the thread's next call. Errors: WSAHOST_NOT_FOUND,
// WSAEINTR (a stop ended the lookup), WSANOTINITIALISED.
hostent* gethostbyname(const char* name);
// Dotted form, in a buffer of the thread.
char* inet_ntoa(in_addr in);
// The address of a dotted IPv4 text in network byte order; 0xFFFFFFFF (INADDR_NONE) otherwise.
uint32_t inet_addr(const char* cp);

// IPv4 datagram sockets (AF_INET, SOCK_DGRAM, 0 or IPPROTO_UDP); other kinds answer
// WSAEAFNOSUPPORT. Each needs WSAStartup first.
SOCKET socket(int af, int type, int protocol);
// One datagram to the address; the bytes sent, or SOCKET_ERROR.
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);
int closesocket(SOCKET s);

}  // namespace win
