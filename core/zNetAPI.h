#pragma once
// The network management functions (NETAPI32.DLL on NT, SVRAPI.DLL on Windows 9x), the ICMP echo
// of ICMP.DLL and the URL cache of WININET.DLL, none of them imported: each library is bound by
// name on first use (again after the machine changed), so that a Windows without one still starts
// and the callers get a plain answer. A network wrapper whose library or entry point is missing
// answers 50 (ERROR_NOT_SUPPORTED) without calling anything.

#include <cstdint>

#include "rtl/RtlTypes.h"

// ---- NETAPI32.DLL (arguments and records of the Windows functions, platform/WinNetApi.h) ----

uint32_t NetShareEnumNT(char16_t* servername, uint32_t level, uint8_t** bufptr, uint32_t prefmaxlen,
                        uint32_t* entriesread, uint32_t* totalentries, uint32_t* resume_handle);
uint32_t NetSessionEnumNT(char16_t* servername, char16_t* UncClientName, char16_t* username,
                          uint32_t level, uint8_t** bufptr, uint32_t prefmaxlen,
                          uint32_t* entriesread, uint32_t* totalentries, uint32_t* resume_handle);
uint32_t NetSessionDelNT(char16_t* servername, char16_t* UncClientName, char16_t* username);
uint32_t NetFileEnumNT(char16_t* servername, char16_t* basepath, char16_t* username, uint32_t level,
                       uint8_t** bufptr, uint32_t prefmaxlen, uint32_t* entriesread,
                       uint32_t* totalentries, uintptr_t* resume_handle);
uint32_t NetFileCloseNT(char16_t* servername, uint32_t fileid);
uint32_t NetUserModalsGetNT(const char16_t* servername, uint32_t level, uint8_t** bufptr);
uint32_t NetUserGetInfoNT(const char16_t* servername, const char16_t* username, uint32_t level,
                          uint8_t** bufptr);
uint32_t NetApiBufferFreeNT(void* Buffer);

// ---- SVRAPI.DLL (Windows 9x: ANSI texts, the caller's fixed buffer) ----

uint32_t NetShareEnum9x(const char* server, short level, char* buf, unsigned short size,
                        unsigned short* read, unsigned short* total);
uint32_t NetSessionEnum9x(const char* server, short level, char* buf, unsigned short size,
                          unsigned short* read, unsigned short* total);
uint32_t NetSessionDel9x(const char* server, const char* client, short reserved);
uint32_t NetFileEnum9x(const char* server, const char* basePath, short level, char* buf,
                       unsigned short size, unsigned short* read, unsigned short* total);
uint32_t NetFileClose9x(const char* server, unsigned long fileId);

// Forgets both bound libraries (the next call binds again; tests).
void UnloadNetAPI();

// ---- ICMP echo ----

// What an echo left: the replying address (network byte order), the status (-1 before the echo;
// 0 a reply; an IP_* status otherwise), the round trip in milliseconds and the data that came back.
struct TIcmpEchoReply {
  uint32_t Address = 0;
  int32_t Status = -1;
  uint32_t RoundTripTime = 0;
  TBytes Data;
  uint32_t Error = 0;  // the system's error when no reply came (ERROR_ACCESS_DENIED: not allowed;
                       // ERROR_OPERATION_ABORTED: a stop signal ended the wait)
};

// One echo of 64 bytes of test data to a dotted IPv4 address (no name resolution), waiting at
// most ATimeout milliseconds; true when exactly one reply with status 0 came back. False, with
// the status -1, when ICMP.DLL or one of its three entry points is missing. A stop signal ends the
// wait within a tenth of a second, whatever the time-out.
bool PingHost(const AnsiString& AIPAddress, Cardinal ATimeout, TIcmpEchoReply& AReply);

// ---- the URL cache ----

// The number of entries of the URL cache; 0 when it is empty or WININET.DLL is missing.
Integer GetIECacheItemsCount();
// Deletes every entry of the URL cache. True unless an entry could not be deleted: the number of
// such entries is logged ("$QVT2072 " + count) and the answer is false. Without WININET.DLL: true.
bool ClearIECache();
