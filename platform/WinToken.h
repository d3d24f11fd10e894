#pragma once
// The access token of the program's process: its user, groups, privileges and elevation, with the
// Windows calls that open, query and adjust it, and binary SIDs.
//
// The token follows the machine: a simulated machine describes it in machine.ini's [Token] section
// (README.md); on the host and on images (nothing runs on an image: the token is that of the
// program on the host) the effective user decides: root is an elevated member of Administrators
// with the privileges an elevated administrator holds, any other user is a plain user.

#include <vector>

#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

namespace win {

using PSID = void*;

constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x0001;
constexpr DWORD TOKEN_DUPLICATE = 0x0002;
constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_QUERY_SOURCE = 0x0010;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD TOKEN_ADJUST_GROUPS = 0x0040;
constexpr DWORD TOKEN_ADJUST_DEFAULT = 0x0080;
constexpr DWORD TOKEN_ALL_ACCESS = 0x000F01FF;

constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x1;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x2;
constexpr DWORD SE_PRIVILEGE_REMOVED = 0x4;

constexpr DWORD SE_GROUP_MANDATORY = 0x1;
constexpr DWORD SE_GROUP_ENABLED_BY_DEFAULT = 0x2;
constexpr DWORD SE_GROUP_ENABLED = 0x4;
constexpr DWORD SE_GROUP_OWNER = 0x8;
constexpr DWORD SE_GROUP_USE_FOR_DENY_ONLY = 0x10;

constexpr DWORD ERROR_NO_TOKEN = 1008;
constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
constexpr DWORD ERROR_INVALID_SID = 1337;

constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;
constexpr DWORD DOMAIN_ALIAS_RID_USERS = 545;

enum TOKEN_INFORMATION_CLASS {
  TokenUser = 1,
  TokenGroups = 2,
  TokenPrivileges = 3,
  TokenElevationType = 18,
  TokenElevation = 20,
};
enum TOKEN_ELEVATION_TYPE {
  TokenElevationTypeDefault = 1,
  TokenElevationTypeFull = 2,
  TokenElevationTypeLimited = 3
};

struct LUID {
  DWORD LowPart = 0;
  LONG HighPart = 0;
};
struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes = 0;
};
// Variable-length records as Windows lays them out: a count and that many entries.
struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount = 0;
  LUID_AND_ATTRIBUTES Privileges[1];
};
struct SID_AND_ATTRIBUTES {
  PSID Sid = nullptr;  // points into the same buffer
  DWORD Attributes = 0;
};
struct TOKEN_GROUPS {
  DWORD GroupCount = 0;
  SID_AND_ATTRIBUTES Groups[1];
};
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};
struct TOKEN_ELEVATION {
  DWORD TokenIsElevated = 0;
};
struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6] = {};
};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};

// Pseudo handles, as Windows gives them.
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();

// Only the own process (GetCurrentProcess) has a token here; other handles: ERROR_INVALID_HANDLE.
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, HANDLE* TokenHandle);
// The program never impersonates: ERROR_NO_TOKEN.
BOOL OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL OpenAsSelf,
                     HANDLE* TokenHandle);
// Classes TokenUser, TokenGroups, TokenPrivileges, TokenElevationType, TokenElevation. A buffer
// too small: ERROR_INSUFFICIENT_BUFFER with the size needed in ReturnLength.
BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                         LPVOID TokenInformation, DWORD TokenInformationLength,
                         DWORD* ReturnLength);
// The local system only (lpSystemName null or empty); an unknown name: ERROR_NO_SUCH_PRIVILEGE.
BOOL LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, LUID* lpLuid);
// Windows' rules: needs TOKEN_ADJUST_PRIVILEGES; privileges the token does not hold are passed
// over and the call still succeeds with ERROR_NOT_ALL_ASSIGNED as the last error; a removed
// privilege is gone for the rest of the process.
BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges,
                           const TOKEN_PRIVILEGES* NewState, DWORD BufferLength,
                           TOKEN_PRIVILEGES* PreviousState, DWORD* ReturnLength);
// TokenHandle null: the process token. A group counts when it is enabled and not deny-only.
BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, BOOL* IsMember);

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* pIdentifierAuthority,
                              BYTE nSubAuthorityCount, DWORD nSubAuthority0, DWORD nSubAuthority1,
                              DWORD nSubAuthority2, DWORD nSubAuthority3, DWORD nSubAuthority4,
                              DWORD nSubAuthority5, DWORD nSubAuthority6, DWORD nSubAuthority7,
                              PSID* pSid);
PSID FreeSid(PSID pSid);
BOOL IsValidSid(PSID pSid);
DWORD GetLengthSid(PSID pSid);
BOOL EqualSid(PSID pSid1, PSID pSid2);

}  // namespace win

namespace platform {

// A SID in text form ("S-1-5-32-544") as its binary form; empty for a text that is not a SID.
std::vector<uint8_t> SidFromText(StringView text);
// The text form of a binary SID; empty when it is not valid.
String SidText(const void* sid);

// The token of the current machine, as the stand-in holds it (tests read and change it).
struct TokenPrivilege {
  String name;
  win::DWORD attributes = 0;  // SE_PRIVILEGE_*
};
struct TokenGroup {
  String sid;
  win::DWORD attributes = 0;  // SE_GROUP_*
};
struct TokenState {
  String userSid;
  std::vector<TokenGroup> groups;
  std::vector<TokenPrivilege> privileges;
  win::DWORD elevationType = 1;  // TOKEN_ELEVATION_TYPE
  bool elevated = false;
};
TokenState& ProcessToken();
// The privilege is held and enabled.
bool PrivilegeEnabled(StringView name);

}  // namespace platform
