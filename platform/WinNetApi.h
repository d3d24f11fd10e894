#pragma once
// The network management functions of NETAPI32.DLL for the server side of the local computer:
// shares, sessions and files opened over the network. Only simulated machines offer them (their
// machine.ini describes the server, README.md); the module table lists NETAPI32.DLL for those
// machines alone, so the host and images answer as a Windows without the library.

#include <cstdint>
#include <vector>

#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

namespace win {

using NET_API_STATUS = DWORD;
constexpr DWORD NERR_Success = 0;
constexpr DWORD NERR_BufTooSmall = 2123;
constexpr DWORD NERR_ClientNameNotFound = 2312;
constexpr DWORD NERR_FileIdNotFound = 2314;
constexpr DWORD MAX_PREFERRED_LENGTH = 0xFFFFFFFF;

struct SHARE_INFO_2 {
  WCHAR* shi2_netname;
  DWORD shi2_type;
  WCHAR* shi2_remark;
  DWORD shi2_permissions;
  DWORD shi2_max_uses;
  DWORD shi2_current_uses;
  WCHAR* shi2_path;
  WCHAR* shi2_passwd;
};
struct SESSION_INFO_502 {
  WCHAR* sesi502_cname;
  WCHAR* sesi502_username;
  DWORD sesi502_num_opens;
  DWORD sesi502_time;
  DWORD sesi502_idle_time;
  DWORD sesi502_user_flags;
  WCHAR* sesi502_cltype_name;
  WCHAR* sesi502_transport;
};
struct FILE_INFO_3 {
  DWORD fi3_id;
  DWORD fi3_permissions;
  DWORD fi3_num_locks;
  WCHAR* fi3_pathname;
  WCHAR* fi3_username;
};

// The local server only (servername null or empty); levels 2, 502 and 3. The buffer is one block
// that NetApiBufferFree releases. No entries: NERR_Success with *bufptr null.
NET_API_STATUS NetShareEnum(WCHAR* servername, DWORD level, BYTE** bufptr, DWORD prefmaxlen,
                            DWORD* entriesread, DWORD* totalentries, DWORD* resume_handle);
NET_API_STATUS NetSessionEnum(WCHAR* servername, WCHAR* UncClientName, WCHAR* username, DWORD level,
                              BYTE** bufptr, DWORD prefmaxlen, DWORD* entriesread,
                              DWORD* totalentries, DWORD* resume_handle);
// Client "\\<name>" (or null for every client) and user (or null for every user).
NET_API_STATUS NetSessionDel(WCHAR* servername, WCHAR* UncClientName, WCHAR* username);
NET_API_STATUS NetFileEnum(WCHAR* servername, WCHAR* basepath, WCHAR* username, DWORD level,
                           BYTE** bufptr, DWORD prefmaxlen, DWORD* entriesread, DWORD* totalentries,
                           ULONG_PTR* resume_handle);
NET_API_STATUS NetFileClose(WCHAR* servername, DWORD fileid);
NET_API_STATUS NetApiBufferFree(LPVOID Buffer);

}  // namespace win
