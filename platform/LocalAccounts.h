#pragma once
// The local account database of the current machine as the network management user functions
// answer it (WinNetApi: NetUserModalsGet, NetUserGetInfo): the password and lockout policy and
// the user accounts.
//
// Simulated machines: machine.ini [AccountPolicy] and [User.<n>] sections (README.md); the
// accounts Administrator (disabled), Guest (disabled) and the machine's own user are there unless
// the file lists them. Images: their SAM hive (Domains\Account: the policy in "F", the accounts
// under Users with their "F" and "V" records, names under Users\Names, the Administrators and
// Guests memberships under Builtin\Aliases\Members); a SAM hive without these keys is no account
// database. The host has none.

#include <cstdint>
#include <vector>

#include "rtl/RtlTypes.h"

namespace platform {

constexpr uint32_t kTimeqForever = 0xFFFFFFFF;  // TIMEQ_FOREVER: no limit

struct AccountPolicy {
  uint32_t minPasswordLength = 0;
  uint32_t maxPasswordAge = 42 * 86400;  // seconds
  uint32_t minPasswordAge = 0;
  uint32_t forceLogoff = kTimeqForever;
  uint32_t passwordHistoryLength = 0;
  uint32_t lockoutDuration = 1800;
  uint32_t lockoutObservationWindow = 1800;
  uint32_t lockoutThreshold = 0;
};

struct UserAccount {
  String name, fullName, comment, userComment, parms, workstations;
  String homeDir, homeDirDrive, scriptPath, profile;
  uint32_t rid = 0;
  uint32_t priv = 1;         // USER_PRIV_GUEST 0, USER_PRIV_USER 1, USER_PRIV_ADMIN 2
  uint32_t flags = 0x201;    // UF_* (UF_SCRIPT and UF_NORMAL_ACCOUNT at least)
  uint32_t passwordAge = 0;  // seconds since the password was set
  uint32_t lastLogon = 0;    // seconds since 1 January 1970 (0: never)
  uint32_t lastLogoff = 0;
  uint32_t acctExpires = kTimeqForever;
  uint32_t badPwCount = 0, numLogons = 0, countryCode = 0, codePage = 0;
  uint32_t primaryGroupId = 513;
  bool passwordExpired = false;
  bool hasLogonHours = true;
  std::vector<uint8_t> logonHours = std::vector<uint8_t>(21, 0xFF);  // one bit an hour of a week
};

// False when the machine has no account database.
bool ReadAccountPolicy(AccountPolicy& out);
// The account of that name (any case); Damaged when the image names it but its records cannot be
// read.
enum class AccountLookup { Found, NotFound, Damaged };
AccountLookup FindUserAccount(const String& name, UserAccount& out);
// Whether the machine has an account database at all.
bool HasAccountDatabase();

// The SAM records of an image, for the reader and its tests: the policy of a domain "F" record
// and an account's "F" and "V" records; false when a record is too short or its pieces leave it.
bool ParseDomainFixed(const TBytes& f, AccountPolicy& out);
bool ParseUserRecords(const TBytes& f, const TBytes& v, uint64_t nowFileTime, UserAccount& out);

}  // namespace platform
