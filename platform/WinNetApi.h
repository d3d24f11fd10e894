#pragma once
// The network management functions of NETAPI32.DLL for the local computer: the server side
// (shares, sessions and files opened over the network) and the account database (the password and
// lockout policy, the user accounts). Simulated machines offer both (their machine.ini describes
// them, README.md); images offer the account functions over their SAM hive (platform/
// LocalAccounts) and no server; the host has no NETAPI32.DLL, so it answers as a Windows without
// the library.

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
constexpr DWORD NERR_UserNotFound = 2221;
constexpr DWORD ERROR_INVALID_LEVEL = 124;
constexpr DWORD ERROR_CANT_ACCESS_DOMAIN_INFO = 1351;
constexpr DWORD TIMEQ_FOREVER = 0xFFFFFFFF;
constexpr DWORD USER_MAXSTORAGE_UNLIMITED = 0xFFFFFFFF;
constexpr DWORD UNITS_PER_WEEK = 168;
constexpr DWORD USER_PRIV_GUEST = 0;
constexpr DWORD USER_PRIV_USER = 1;
constexpr DWORD USER_PRIV_ADMIN = 2;
constexpr DWORD UF_SCRIPT = 0x0001;
constexpr DWORD UF_ACCOUNTDISABLE = 0x0002;
constexpr DWORD UF_LOCKOUT = 0x0010;
constexpr DWORD UF_PASSWD_NOTREQD = 0x0020;
constexpr DWORD UF_NORMAL_ACCOUNT = 0x0200;
constexpr DWORD UF_DONT_EXPIRE_PASSWD = 0x10000;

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

struct USER_MODALS_INFO_0 {
  DWORD usrmod0_min_passwd_len;
  DWORD usrmod0_max_passwd_age;
  DWORD usrmod0_min_passwd_age;
  DWORD usrmod0_force_logoff;
  DWORD usrmod0_password_hist_len;
};
struct USER_MODALS_INFO_2 {
  WCHAR* usrmod2_domain_name;
  void* usrmod2_domain_id;  // not given (null)
};
struct USER_MODALS_INFO_3 {
  DWORD usrmod3_lockout_duration;
  DWORD usrmod3_lockout_observation_window;
  DWORD usrmod3_lockout_threshold;
};
struct USER_INFO_0 {
  WCHAR* usri0_name;
};
struct USER_INFO_1 {
  WCHAR* usri1_name;
  WCHAR* usri1_password;  // always null
  DWORD usri1_password_age;
  DWORD usri1_priv;
  WCHAR* usri1_home_dir;
  WCHAR* usri1_comment;
  DWORD usri1_flags;
  WCHAR* usri1_script_path;
};
struct USER_INFO_2 {
  WCHAR* usri2_name;
  WCHAR* usri2_password;  // always null
  DWORD usri2_password_age;
  DWORD usri2_priv;
  WCHAR* usri2_home_dir;
  WCHAR* usri2_comment;
  DWORD usri2_flags;
  WCHAR* usri2_script_path;
  DWORD usri2_auth_flags;
  WCHAR* usri2_full_name;
  WCHAR* usri2_usr_comment;
  WCHAR* usri2_parms;
  WCHAR* usri2_workstations;
  DWORD usri2_last_logon;
  DWORD usri2_last_logoff;
  DWORD usri2_acct_expires;
  DWORD usri2_max_storage;
  DWORD usri2_units_per_week;
  BYTE* usri2_logon_hours;  // 21 bytes, or null
  DWORD usri2_bad_pw_count;
  DWORD usri2_num_logons;
  WCHAR* usri2_logon_server;
  DWORD usri2_country_code;
  DWORD usri2_code_page;
};
struct USER_INFO_4 {
  WCHAR* usri4_name;
  WCHAR* usri4_password;  // always null
  DWORD usri4_password_age;
  DWORD usri4_priv;
  WCHAR* usri4_home_dir;
  WCHAR* usri4_comment;
  DWORD usri4_flags;
  WCHAR* usri4_script_path;
  DWORD usri4_auth_flags;
  WCHAR* usri4_full_name;
  WCHAR* usri4_usr_comment;
  WCHAR* usri4_parms;
  WCHAR* usri4_workstations;
  DWORD usri4_last_logon;
  DWORD usri4_last_logoff;
  DWORD usri4_acct_expires;
  DWORD usri4_max_storage;
  DWORD usri4_units_per_week;
  BYTE* usri4_logon_hours;
  DWORD usri4_bad_pw_count;
  DWORD usri4_num_logons;
  WCHAR* usri4_logon_server;
  DWORD usri4_country_code;
  DWORD usri4_code_page;
  void* usri4_user_sid;  // not given (null)
  DWORD usri4_primary_group_id;
  WCHAR* usri4_profile;
  WCHAR* usri4_home_dir_drive;
  DWORD usri4_password_expired;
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
// The local computer's account database (servername null, empty or the computer's own name;
// another name: ERROR_BAD_NETPATH). Policy levels 0, 2 and 3; user levels 0, 1, 2 and 4. No account
// database: ERROR_CANT_ACCESS_DOMAIN_INFO; an unknown user: NERR_UserNotFound; an account whose
// records are damaged: ERROR_INVALID_DATA. One block each.
NET_API_STATUS NetUserModalsGet(LPCWSTR servername, DWORD level, BYTE** bufptr);
NET_API_STATUS NetUserGetInfo(LPCWSTR servername, LPCWSTR username, DWORD level, BYTE** bufptr);
NET_API_STATUS NetApiBufferFree(LPVOID Buffer);

}  // namespace win
