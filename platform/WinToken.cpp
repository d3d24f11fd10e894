/*
 * Emulates the access token of the current process for the Windows security calls. ProcessToken
 * builds one TokenState for each machine instance on first use, from the ini's token section or
 * from the host user, and keeps it in g_tokens. Token handles hold no token data: TokenFor checks
 * their machine and access rights, after which the calls work on the stored state.
 * AdjustTokenPrivileges edits that state in place, so later queries and PrivilegeEnabled see the
 * change. SIDs are kept as text in the state and turned into their binary form for callers.
 */
#include "platform/WinToken.h"

#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/Handles.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"

namespace win {

namespace {

using platform::Fail;
using platform::Ok;

// Windows' privilege names and their locally unique ids.
const char16_t* const kPrivileges[] = {
    nullptr,
    nullptr,
    u"SeCreateTokenPrivilege",
    u"SeAssignPrimaryTokenPrivilege",
    u"SeLockMemoryPrivilege",
    u"SeIncreaseQuotaPrivilege",
    u"SeMachineAccountPrivilege",
    u"SeTcbPrivilege",
    u"SeSecurityPrivilege",
    u"SeTakeOwnershipPrivilege",
    u"SeLoadDriverPrivilege",
    u"SeSystemProfilePrivilege",
    u"SeSystemtimePrivilege",
    u"SeProfileSingleProcessPrivilege",
    u"SeIncreaseBasePriorityPrivilege",
    u"SeCreatePagefilePrivilege",
    u"SeCreatePermanentPrivilege",
    u"SeBackupPrivilege",
    u"SeRestorePrivilege",
    u"SeShutdownPrivilege",
    u"SeDebugPrivilege",
    u"SeAuditPrivilege",
    u"SeSystemEnvironmentPrivilege",
    u"SeChangeNotifyPrivilege",
    u"SeRemoteShutdownPrivilege",
    u"SeUndockPrivilege",
    u"SeSyncAgentPrivilege",
    u"SeEnableDelegationPrivilege",
    u"SeManageVolumePrivilege",
    u"SeImpersonatePrivilege",
    u"SeCreateGlobalPrivilege",
    u"SeTrustedCredManAccessPrivilege",
    u"SeRelabelPrivilege",
    u"SeIncreaseWorkingSetPrivilege",
    u"SeTimeZonePrivilege",
    u"SeCreateSymbolicLinkPrivilege",
};
// The index in the table is the privilege's id, so the order must not change and the two leading
// nulls must stay. The count includes them, making it one more than the highest id.
constexpr DWORD kPrivilegeCount = sizeof(kPrivileges) / sizeof(kPrivileges[0]);

// Starts at 2 to pass over the null entries. 0 means unknown, which no listed name can have:
// "SeDebugPrivilege" gives 20.
DWORD LuidOf(StringView name) {
  for (DWORD i = 2; i < kPrivilegeCount; ++i)
    if (platform::SameName(name, kPrivileges[i])) return i;
  return 0;
}

// What a token handle refers to: the machine instance it was opened on and the access asked for.
// The state itself is looked up again on each call.
class TokenObject : public platform::KernelObject {
 public:
  TokenObject(uint64_t machine, DWORD access) : machine(machine), access(access) {}
  uint64_t machine;
  DWORD access;
};

// Pseudo-handles, compared by value and not entered in the handle table.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(intptr_t(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(intptr_t(-2));

}  // namespace

HANDLE GetCurrentProcess() { return kCurrentProcess; }
HANDLE GetCurrentThread() { return kCurrentThread; }

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  if (!token) return Fail(ERROR_INVALID_PARAMETER);
  *token = nullptr;
  // Only the current process has a token here, and only its pseudo-handle is accepted.
  if (process != kCurrentProcess) return Fail(ERROR_INVALID_HANDLE);
  platform::ProcessToken();  // made now, so the handle sees the machine's token
  *token =
      platform::InsertHandle(std::make_shared<TokenObject>(platform::Current().instanceId, access));
  return Ok();
}

BOOL OpenThreadToken(HANDLE thread, DWORD, BOOL, HANDLE* token) {
  if (!token) return Fail(ERROR_INVALID_PARAMETER);
  *token = nullptr;
  if (thread != kCurrentThread) return Fail(ERROR_INVALID_HANDLE);
  // Threads never impersonate here, so even a correct call ends with ERROR_NO_TOKEN. Windows
  // programs commonly take that as the sign to open the process token instead.
  return Fail(ERROR_NO_TOKEN);
}

namespace {

// Callers use the result as a yes or no: null means refused, with the reason in err.
std::shared_ptr<TokenObject> TokenFor(HANDLE h, DWORD need, DWORD& err) {
  auto t = platform::ReferenceHandleAs<TokenObject>(h);
  // A handle opened while another machine was current counts as invalid, so it can't act on this
  // machine's token.
  if (!t || t->machine != platform::Current().instanceId) {
    err = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  // All the needed bits must be present: a handle opened with TOKEN_QUERY alone can't adjust
  // privileges.
  if ((t->access & need) != need) {
    err = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  err = 0;
  return t;
}

BOOL Answer(const std::vector<uint8_t>& bytes, LPVOID buf, DWORD size, DWORD* ret) {
  // The length is given even when the copy fails, which serves the usual pair of calls: ask for
  // the size, then fetch. A null buffer counts as too small.
  if (ret) *ret = DWORD(bytes.size());
  if (!buf || size < bytes.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buf, bytes.data(), bytes.size());
  return Ok();
}

// SID_AND_ATTRIBUTES entries after the header, the SIDs after them, pointers into the caller's
// buffer. A buffer too small for the record (or none: a query of the size) gets no pointers,
// since they would point outside it; the caller then answers with the size alone.
std::vector<uint8_t> GroupRecord(const std::vector<std::pair<String, DWORD>>& groups,
                                 size_t headerSize, uint8_t* base, size_t baseSize) {
  size_t entries = headerSize + groups.size() * sizeof(SID_AND_ATTRIBUTES);
  std::vector<std::vector<uint8_t>> sids;
  // total starts at the end of the entry array and grows by each SID. S-1-1-0 takes 12 bytes and
  // S-1-5-32-544 takes 16, so the second SID starts 12 bytes after the array.
  size_t total = entries;
  for (auto& g : groups) {
    sids.push_back(platform::SidFromText(g.first));
    total += sids.back().size();
  }
  std::vector<uint8_t> out(total, 0);
  const bool fits = base != nullptr && total <= baseSize;
  size_t sidAt = entries;
  for (size_t i = 0; i < groups.size(); ++i) {
    SID_AND_ATTRIBUTES e;
    // Computed from base and not from out, because out is a temporary that Answer copies to base.
    e.Sid = fits ? base + sidAt : nullptr;
    e.Attributes = groups[i].second;
    // Copied bytewise because out is a plain byte vector, built without regard to the struct's
    // alignment.
    std::memcpy(out.data() + headerSize + i * sizeof(SID_AND_ATTRIBUTES), &e, sizeof e);
    std::memcpy(out.data() + sidAt, sids[i].data(), sids[i].size());
    sidAt += sids[i].size();
  }
  return out;
}

}  // namespace

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS cls, LPVOID buf, DWORD size,
                         DWORD* ret) {
  DWORD err;
  // The object is not needed afterwards; the call only proves that the handle may query.
  if (!TokenFor(token, TOKEN_QUERY, err)) return Fail(err);
  const platform::TokenState& t = platform::ProcessToken();
  uint8_t* base = static_cast<uint8_t*>(buf);
  std::vector<uint8_t> out;
  switch (cls) {
    case TokenUser:
      // This record has no count in front, so the header size is 0. A null buffer is passed on
      // with size 0, which leaves the pointer out.
      out = GroupRecord({{t.userSid, 0}}, 0, base, buf ? size : 0);
      break;
    case TokenGroups: {
      std::vector<std::pair<String, DWORD>> g;
      for (auto& x : t.groups) g.push_back({x.sid, x.attributes});
      // offsetof includes the padding between the count and the array, which sizeof(DWORD) would
      // miss.
      out = GroupRecord(g, offsetof(TOKEN_GROUPS, Groups), base, buf ? size : 0);
      // GroupRecord leaves the header bytes zero, so the count is filled in here.
      DWORD n = DWORD(g.size());
      std::memcpy(out.data(), &n, sizeof n);
      break;
    }
    case TokenPrivileges: {
      size_t head = offsetof(TOKEN_PRIVILEGES, Privileges);
      out.assign(head + t.privileges.size() * sizeof(LUID_AND_ATTRIBUTES), 0);
      DWORD n = DWORD(t.privileges.size());
      std::memcpy(out.data(), &n, sizeof n);
      for (size_t i = 0; i < t.privileges.size(); ++i) {
        LUID_AND_ATTRIBUTES e;
        e.Luid.LowPart = LuidOf(t.privileges[i].name);
        e.Attributes = t.privileges[i].attributes;
        std::memcpy(out.data() + head + i * sizeof e, &e, sizeof e);
      }
      break;
    }
    case TokenElevationType:
    case TokenElevation: {
      // Both classes answer with one 4-byte value: a 0 or 1 flag for the elevation, or the
      // elevation type.
      DWORD v = cls == TokenElevation ? (t.elevated ? 1 : 0) : t.elevationType;
      out.assign(4, 0);
      std::memcpy(out.data(), &v, 4);
      break;
    }
    default:
      // No record exists for other classes, so the length is reported as 0 and not left unset.
      if (ret) *ret = 0;
      return Fail(ERROR_INVALID_PARAMETER);
  }
  return Answer(out, buf, size, ret);
}

BOOL LookupPrivilegeValueW(LPCWSTR system, LPCWSTR name, LUID* luid) {
  if (!name || !luid) return Fail(ERROR_INVALID_PARAMETER);
  // Names are looked up in the local table only; a null or empty system name means this machine.
  if (system && *system) return Fail(ERROR_BAD_NETPATH);
  DWORD id = LuidOf(name);
  if (!id) return Fail(ERROR_NO_SUCH_PRIVILEGE);
  luid->LowPart = id;
  luid->HighPart = 0;
  return Ok();
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, const TOKEN_PRIVILEGES* state,
                           DWORD bufLen, TOKEN_PRIVILEGES* previous, DWORD* retLen) {
  DWORD err;
  if (!TokenFor(token, TOKEN_ADJUST_PRIVILEGES, err)) return Fail(err);
  // With disableAll the list is not read, so state may be null in that case.
  if (!disableAll && !state) return Fail(ERROR_INVALID_PARAMETER);
  if (previous || retLen) {
    // The previous state is not kept by any caller of the system.
    (void)bufLen;
    if (retLen) *retLen = 0;
  }
  platform::TokenState& t = platform::ProcessToken();
  if (disableAll) {
    // The privileges stay in the token and can be enabled again later; just the enabled bit is
    // cleared.
    for (auto& p : t.privileges) p.attributes &= ~SE_PRIVILEGE_ENABLED;
    return Ok();
  }
  bool all = true;
  for (DWORD i = 0; i < state->PrivilegeCount; ++i) {
    const LUID_AND_ATTRIBUTES& e = state->Privileges[i];
    // Must come before the table is indexed: ids 0 and 1 are null entries, and larger ones lie
    // past its end.
    if (e.Luid.HighPart || e.Luid.LowPart < 2 || e.Luid.LowPart >= kPrivilegeCount)
      return Fail(ERROR_NO_SUCH_PRIVILEGE);
    String name = kPrivileges[e.Luid.LowPart];
    auto it = t.privileges.begin();
    while (it != t.privileges.end() && !platform::SameName(it->name, name)) ++it;
    if (it == t.privileges.end()) {
      // A privilege the token lacks is not a failure. The rest are still applied, and the miss is
      // reported at the end.
      all = false;
      continue;
    }
    // Removal is tested first, so it wins when both bits are set. A removed privilege is gone from
    // the stored state, and enabling it later counts as not assigned.
    if (e.Attributes & SE_PRIVILEGE_REMOVED)
      t.privileges.erase(it);
    else if (e.Attributes & SE_PRIVILEGE_ENABLED)
      it->attributes |= SE_PRIVILEGE_ENABLED;
    else
      it->attributes &= ~SE_PRIVILEGE_ENABLED;
  }
  // The call returns TRUE either way, so callers must read the last error to learn whether the
  // whole list was applied.
  SetLastError(all ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* member) {
  if (!member || !IsValidSid(sid)) return Fail(ERROR_INVALID_PARAMETER);
  *member = FALSE;
  // A null token means the process's own token, used without an access check.
  if (token) {
    DWORD err;
    if (!TokenFor(token, TOKEN_QUERY, err)) return Fail(err);
  }
  String want = platform::SidText(sid);
  // A group must be enabled and not marked for denying only. An administrator who is not elevated
  // is therefore no member of S-1-5-32-544, although the group is listed.
  for (auto& g : platform::ProcessToken().groups)
    if (platform::SameName(g.sid, want) && (g.attributes & SE_GROUP_ENABLED) &&
        !(g.attributes & SE_GROUP_USE_FOR_DENY_ONLY))
      *member = TRUE;
  return Ok();
}

namespace {
// SIDs handed out by AllocateAndInitializeSid, released by FreeSid.
std::mutex g_sidMu;
// Owns the memory, keyed by the address the caller holds, so FreeSid can find it from the pointer
// alone.
std::map<const void*, std::unique_ptr<uint8_t[]>> g_sids;
}  // namespace

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* auth, BYTE n, DWORD s0, DWORD s1,
                              DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7,
                              PSID* out) {
  if (!auth || !out || n == 0 || n > 8) return Fail(ERROR_INVALID_PARAMETER);
  DWORD sub[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  // Layout: revision, count, 6 authority bytes, then the 32-bit subauthorities. Authority 5 with
  // 32 and 544 gives n = 2 and 16 bytes.
  auto p = std::make_unique<uint8_t[]>(8 + 4 * n);
  p[0] = 1;
  p[1] = n;
  std::memcpy(&p[2], auth->Value, 6);
  for (BYTE i = 0; i < n; ++i) PutLE32(&p[8 + 4 * i], sub[i]);
  *out = p.get();
  std::lock_guard g(g_sidMu);
  // std::move is only a cast, so p.get() still gives the address here. The array itself does not
  // move, and *out stays valid.
  g_sids[p.get()] = std::move(p);
  return Ok();
}

PSID FreeSid(PSID sid) {
  std::lock_guard g(g_sidMu);
  // A pointer that is not in the map, such as null, is ignored.
  g_sids.erase(sid);
  return nullptr;
}

BOOL IsValidSid(PSID sid) {
  auto* p = static_cast<const uint8_t*>(sid);
  // Checks just the revision and the count. It can't tell how much memory lies behind the pointer,
  // so the caller must supply the full length the count implies.
  return p && p[0] == 1 && p[1] <= 15 ? TRUE : FALSE;
}

DWORD GetLengthSid(PSID sid) {
  // An invalid SID gives 0; a valid one has at least 8 bytes, so the two can't be confused.
  return IsValidSid(sid) ? 8 + 4 * DWORD(static_cast<const uint8_t*>(sid)[1]) : 0;
}

BOOL EqualSid(PSID a, PSID b) {
  if (!IsValidSid(a) || !IsValidSid(b)) return Fail(ERROR_INVALID_SID);
  DWORD la = GetLengthSid(a);
  // FALSE has two meanings, so the last error is cleared to tell "different" from "invalid SID".
  SetLastError(ERROR_SUCCESS);
  // Lengths are compared first, so memcmp reads no further than either SID extends.
  return la == GetLengthSid(b) && std::memcmp(a, b, la) == 0;
}

}  // namespace win

namespace platform {

std::vector<uint8_t> SidFromText(StringView text) {
  // Malformed text yields an empty vector. "S-1-5-32-544" splits into 1, 5, 32 and 544: revision,
  // authority and two subauthorities.
  std::string t = UTF8Encode(text);
  if (t.size() < 4 || (t[0] != 'S' && t[0] != 's') || t[1] != '-') return {};
  std::vector<uint64_t> parts;
  size_t i = 2;
  // The <= lets a trailing '-' produce one last empty part, which is then refused. After a normal
  // last part, i is size + 1 and the loop ends.
  while (i <= t.size()) {
    size_t j = t.find('-', i);
    if (j == std::string::npos) j = t.size();
    if (j == i || j - i > 20) return {};
    uint64_t v = 0;
    for (size_t k = i; k < j; ++k) {
      if (t[k] < '0' || t[k] > '9') return {};
      v = v * 10 + uint64_t(t[k] - '0');
    }
    parts.push_back(v);
    i = j + 1;
  }
  // 17 parts are the revision, the authority and the 15 subauthorities that IsValidSid allows. The
  // authority must fit in 6 bytes.
  if (parts.size() < 2 || parts.size() > 17 || parts[0] != 1 || parts[1] >= (1ull << 48)) return {};
  size_t n = parts.size() - 2;
  std::vector<uint8_t> sid(8 + 4 * n, 0);
  sid[0] = 1;
  sid[1] = uint8_t(n);
  // The authority is stored with its highest byte first, so 5 becomes 0 0 0 0 0 5, while the
  // subauthorities are little-endian.
  for (int b = 0; b < 6; ++b) sid[2 + b] = uint8_t(parts[1] >> (8 * (5 - b)));
  for (size_t k = 0; k < n; ++k) {
    if (parts[2 + k] > 0xFFFFFFFFu) return {};
    PutLE32(&sid[8 + 4 * k], uint32_t(parts[2 + k]));
  }
  return sid;
}

// The reverse of SidFromText; an invalid SID gives empty text. CheckTokenMembership uses it to
// compare a binary SID with the groups, which are kept as text.
String SidText(const void* sid) {
  if (!win::IsValidSid(const_cast<void*>(sid))) return {};
  auto* p = static_cast<const uint8_t*>(sid);
  uint64_t auth = 0;
  for (int b = 0; b < 6; ++b) auth = (auth << 8) | p[2 + b];
  std::string s = "S-1-" + std::to_string(auth);
  for (int k = 0; k < p[1]; ++k) s += "-" + std::to_string(GetLE32(p + 8 + 4 * k));
  return UTF8ToString(s);
}

namespace {

// What an elevated administrator holds (enabled ones marked), and a plain user.
const std::vector<TokenPrivilege>& AdminPrivileges() {
  // Built once, on first use. MakeToken copies the list, so changes to a token never reach it.
  static const std::vector<TokenPrivilege> p = [] {
    std::vector<TokenPrivilege> v;
    for (const char16_t* n : {u"SeIncreaseQuotaPrivilege",
                              u"SeSecurityPrivilege",
                              u"SeTakeOwnershipPrivilege",
                              u"SeLoadDriverPrivilege",
                              u"SeSystemProfilePrivilege",
                              u"SeSystemtimePrivilege",
                              u"SeProfileSingleProcessPrivilege",
                              u"SeIncreaseBasePriorityPrivilege",
                              u"SeCreatePagefilePrivilege",
                              u"SeBackupPrivilege",
                              u"SeRestorePrivilege",
                              u"SeShutdownPrivilege",
                              u"SeDebugPrivilege",
                              u"SeSystemEnvironmentPrivilege",
                              u"SeRemoteShutdownPrivilege",
                              u"SeUndockPrivilege",
                              u"SeManageVolumePrivilege",
                              u"SeIncreaseWorkingSetPrivilege",
                              u"SeTimeZonePrivilege",
                              u"SeCreateSymbolicLinkPrivilege"})
      v.push_back({n, 0});
    // These three start enabled; the ones above are held but must be enabled before
    // PrivilegeEnabled reports them.
    for (const char16_t* n :
         {u"SeChangeNotifyPrivilege", u"SeImpersonatePrivilege", u"SeCreateGlobalPrivilege"})
      v.push_back({n, win::SE_PRIVILEGE_ENABLED | win::SE_PRIVILEGE_ENABLED_BY_DEFAULT});
    return v;
  }();
  return p;
}

const std::vector<TokenPrivilege>& UserPrivileges() {
  static const std::vector<TokenPrivilege> p = {
      {u"SeShutdownPrivilege", 0},
      {u"SeChangeNotifyPrivilege",
       win::SE_PRIVILEGE_ENABLED | win::SE_PRIVILEGE_ENABLED_BY_DEFAULT},
      {u"SeUndockPrivilege", 0},
      {u"SeIncreaseWorkingSetPrivilege", 0},
      {u"SeTimeZonePrivilege", 0},
  };
  return p;
}

constexpr win::DWORD kGroupOn =
    win::SE_GROUP_MANDATORY | win::SE_GROUP_ENABLED_BY_DEFAULT | win::SE_GROUP_ENABLED;

// Three kinds of token result: elevated administrator, administrator without elevation, and plain
// user. elevated has no effect unless admin is set.
TokenState MakeToken(bool admin, bool elevated, const String& userSid) {
  TokenState t;
  t.userSid = userSid;
  t.groups.push_back({u"S-1-1-0", kGroupOn});  // Everyone
  // The Administrators group: fully on when elevated, and good only for denying access when not.
  t.groups.push_back({u"S-1-5-32-544", admin && elevated ? kGroupOn | win::SE_GROUP_OWNER
                                       : admin           ? win::SE_GROUP_USE_FOR_DENY_ONLY
                                                         : 0});
  // Takes the group just added out again for a plain user, so it must run before the next group is
  // pushed.
  if (!admin) t.groups.pop_back();
  t.groups.push_back({u"S-1-5-32-545", kGroupOn});  // Users
  t.groups.push_back({u"S-1-5-4", kGroupOn});       // Interactive
  t.groups.push_back({u"S-1-5-11", kGroupOn});      // Authenticated Users
  // An administrator who is not elevated gets the plain user's privileges.
  t.privileges = admin && elevated ? AdminPrivileges() : UserPrivileges();
  t.elevated = admin && elevated;
  t.elevationType = admin
                        ? (elevated ? win::TokenElevationTypeFull : win::TokenElevationTypeLimited)
                        : win::TokenElevationTypeDefault;
  return t;
}

std::vector<String> SplitList(const String& s) {
  // "a, b;;c" gives a, b and c: blanks around an item are trimmed and empty items dropped.
  std::vector<String> out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find_first_of(u",;|", i);
    if (j == String::npos) j = s.size();
    String item = s.substr(i, j - i);
    while (!item.empty() && item.front() <= u' ') item.erase(item.begin());
    while (!item.empty() && item.back() <= u' ') item.pop_back();
    if (!item.empty()) out.push_back(item);
    i = j + 1;
  }
  return out;
}

bool IniBool(const String& v, bool def) {
  if (v.empty()) return def;
  String f = FoldName(v);
  // Other words count as false and not as def, which applies to an empty value alone.
  return f == u"1" || f == u"Y" || f == u"YES" || f == u"TRUE" || f == u"ON";
}

TokenState TokenOf(const Machine& m) {
  if (m.kind != MachineKind::Simulated) {
    // On machines that are not simulated the effective user decides: root becomes an elevated
    // administrator, others a plain user.
    bool root = geteuid() == 0;
    return MakeToken(root, root, m.os.userSid);
  }
  std::map<String, String> ini;
  auto it = m.iniSections.find(u"TOKEN");
  // Keys are folded here and again in get, so their spelling in the ini need not match in case.
  if (it != m.iniSections.end())
    for (auto& [k, v] : it->second) ini[FoldName(k)] = v;
  auto get = [&](const char16_t* k) {
    auto f = ini.find(FoldName(k));
    return f == ini.end() ? String() : f->second;
  };
  // Both settings default to true, so a machine without a token section runs as an elevated
  // administrator.
  TokenState t = MakeToken(IniBool(get(u"Administrator"), true), IniBool(get(u"Elevated"), true),
                           m.os.userSid);
  // The key's presence decides, not its content: an empty Privileges entry leaves the token with
  // none, while a missing one keeps the default list.
  if (ini.count(FoldName(u"Privileges"))) {
    t.privileges.clear();
    for (const String& n : SplitList(get(u"Privileges"))) t.privileges.push_back({n, 0});
  }
  // Runs after Privileges so that it can enable what was listed there. A privilege not yet held is
  // added, already enabled.
  for (const String& n : SplitList(get(u"Enabled"))) {
    bool found = false;
    for (auto& p : t.privileges)
      if (SameName(p.name, n)) p.attributes |= win::SE_PRIVILEGE_ENABLED, found = true;
    if (!found) t.privileges.push_back({n, win::SE_PRIVILEGE_ENABLED});
  }
  for (const String& g : SplitList(get(u"Groups"))) t.groups.push_back({g, kGroupOn});
  // Comes after Groups, so it also reaches the groups just added. It replaces all attributes of a
  // match, and SIDs the token lacks are passed over.
  for (const String& g : SplitList(get(u"DenyOnly")))
    for (auto& x : t.groups)
      if (SameName(x.sid, g)) x.attributes = win::SE_GROUP_USE_FOR_DENY_ONLY;
  return t;
}

std::mutex g_tokenMu;
// Entries are created by ProcessToken under g_tokenMu and stay for the life of the process.
std::map<uint64_t, TokenState> g_tokens;  // by machine instance

}  // namespace

TokenState& ProcessToken() {
  Machine& m = Current();
  std::lock_guard g(g_tokenMu);
  auto it = g_tokens.find(m.instanceId);
  // The ini is read just once per instance, so later ini changes don't alter the token. References
  // into a std::map stay valid when other entries are added, which lets callers keep the result.
  if (it == g_tokens.end()) it = g_tokens.emplace(m.instanceId, TokenOf(m)).first;
  return it->second;
}

bool PrivilegeEnabled(StringView name) {
  // The first entry with the name decides. Holding a privilege is not enough, and one that is
  // absent gives false.
  for (auto& p : ProcessToken().privileges)
    if (SameName(p.name, name)) return (p.attributes & win::SE_PRIVILEGE_ENABLED) != 0;
  return false;
}

}  // namespace platform
