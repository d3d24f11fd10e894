#pragma once
// The ICMP echo helper of ICMP.DLL (and IPHLPAPI.DLL): IcmpCreateFile, IcmpSendEcho and
// IcmpCloseHandle. The echo goes out on the network of the computer the program runs on, whatever
// the machine: through a datagram ICMP socket where the system allows one (net.ipv4.
// ping_group_range), else a raw socket (root or CAP_NET_RAW). When the system allows neither,
// IcmpSendEcho answers 0 with ERROR_ACCESS_DENIED and the reply's status IP_GENERAL_FAILURE. The
// wait for the reply asks the stop question (platform/StopQuery.h) every 100 ms: a stop ends it
// with 0, ERROR_OPERATION_ABORTED and the status IP_GENERAL_FAILURE.

#include "platform/WinTypes.h"

namespace win {

using IPAddr = ULONG;  // network byte order

constexpr ULONG IP_SUCCESS = 0;
constexpr ULONG IP_BUF_TOO_SMALL = 11001;
constexpr ULONG IP_DEST_NET_UNREACHABLE = 11002;
constexpr ULONG IP_DEST_HOST_UNREACHABLE = 11003;
constexpr ULONG IP_DEST_PROT_UNREACHABLE = 11004;
constexpr ULONG IP_DEST_PORT_UNREACHABLE = 11005;
constexpr ULONG IP_REQ_TIMED_OUT = 11010;
constexpr ULONG IP_BAD_DESTINATION = 11018;
constexpr ULONG IP_GENERAL_FAILURE = 11050;

struct IP_OPTION_INFORMATION {
  BYTE Ttl = 0;
  BYTE Tos = 0;
  BYTE Flags = 0;
  BYTE OptionsSize = 0;
  BYTE* OptionsData = nullptr;
};

struct ICMP_ECHO_REPLY {
  IPAddr Address = 0;       // the replying address
  ULONG Status = 0;         // IP_SUCCESS or an IP_* status
  ULONG RoundTripTime = 0;  // milliseconds
  WORD DataSize = 0;
  WORD Reserved = 0;
  LPVOID Data = nullptr;  // inside the reply buffer, after the record
  IP_OPTION_INFORMATION Options;
};

HANDLE IcmpCreateFile();
BOOL IcmpCloseHandle(HANDLE IcmpHandle);
// One echo request of RequestSize bytes to the address; waits at most Timeout milliseconds. The
// reply buffer must hold an ICMP_ECHO_REPLY, the request data and 8 bytes more (else 0 with
// IP_BUF_TOO_SMALL). The number of replies (0 or 1); 0 sets the last error to the IP status (or
// ERROR_INVALID_PARAMETER, ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED, ERROR_OPERATION_ABORTED)
// and, when the buffer holds a reply record, its status. Options are accepted and ignored.
DWORD IcmpSendEcho(HANDLE IcmpHandle, IPAddr DestinationAddress, LPVOID RequestData,
                   WORD RequestSize, IP_OPTION_INFORMATION* RequestOptions, LPVOID ReplyBuffer,
                   DWORD ReplySize, DWORD Timeout);

}  // namespace win
