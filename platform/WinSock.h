#pragma once
// The few Windows Sockets calls the system makes to find the computer's address: start-up and
// clean-up, gethostbyname and inet_ntoa. Names are resolved by the host's resolver for host and
// image machines; a simulated machine answers its own name (and "localhost") with the address of
// machine.ini's [Network] IPAddress (default 127.0.0.1) and knows no other name.

#include "platform/WinTypes.h"

namespace win {

constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr short AF_INET = 2;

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
// IPv4 addresses only. The answer lives until the thread's next call.
hostent* gethostbyname(const char* name);
// Dotted form, in a buffer of the thread.
char* inet_ntoa(in_addr in);

}  // namespace win
