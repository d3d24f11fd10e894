/*
 * Answers the share, session, open-file, password-policy and user calls of the network management
 * API for the current machine. The enumerating calls turn ini sections (or, for an image without
 * an ini, registry values) into plain structs, count the characters their texts need, and let Hand
 * pack rows and texts into one block that NetApiBufferFree releases. The ini is not changed:
 * NetSessionDel and NetFileClose record their effect in g_state, per machine instance and under
 * g_mu, and Sessions and Files leave out what is recorded there. The account calls fill a Block
 * themselves from the account database.
 */
#include "platform/WinNetApi.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/LocalAccounts.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/RegistryStore.h"
#include "platform/SimIni.h"
#include "platform/WinReg.h"

namespace platform {

namespace {

struct NetShare {
  String name, remark, path;
  uint32_t users = 0;
};
struct NetSession {
  String client, user;
  uint32_t opens = 0, time = 0, idle = 0;
};
struct NetFile {
  uint32_t id = 0, permissions = 0, locks = 0;
  String path, user;
};

// The changes made by calls to one machine. The ini goes on listing a deleted session or closed
// file, so these sets are what hides it.
struct NetState {
  std::set<std::pair<String, String>> deletedSessions;  // folded client, folded user
  std::set<uint32_t> closedFiles;
};
// Guards g_state and is not recursive. Sessions and Files lock it through StateCopy, so a caller
// must have their result before it locks g_mu itself.
std::mutex g_mu;
std::map<uint64_t, NetState> g_state;  // by Machine::instanceId

// The name must be longer than the prefix: Share.Docs matches Share. but a bare Share. does not.
bool Prefixed(const String& name, StringView prefix) {
  return name.size() > prefix.size() && SameName(StringView(name).substr(0, prefix.size()), prefix);
}

String Get(const SimIni::Section& s, StringView key) {
  String v;
  SimIni::Get(s, key, v);
  return v;
}

// Returns a copy so that the callers can walk the ini without holding the lock. The first call for
// a machine creates its empty state.
NetState StateCopy() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_state[Current().instanceId];
}

std::vector<NetShare> Shares(const SimIni& ini) {
  std::vector<NetShare> out;
  for (const auto& s : ini.Sections())
    if (Prefixed(s.name, u"Share."))
      out.push_back({Get(s, u"Name"), Get(s, u"Remark"), Get(s, u"Path"),
                     uint32_t(SimIni::Num(s, u"Users", 0))});
  return out;
}

// The shares an offline installation keeps in its SYSTEM hive: one multi-string value per share
// under LanmanServer\Shares ("Path=...", "Remark=...", ...). Nothing runs there: no users.
std::vector<NetShare> RegistryShares(Machine& m) {
  std::vector<NetShare> out;
  if (!m.registry) return out;
  win::HKEY key = nullptr;
  if (m.registry->OpenKey(win::HKEY_LOCAL_MACHINE,
                          u"SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares", 0,
                          win::KEY_READ, &key) != 0)
    return out;
  RegValue v;
  // The index runs until EnumValue reports an error, which is also how the end of the list shows.
  for (win::DWORD i = 0; m.registry->EnumValue(key, i, v) == 0; ++i) {
    // The key's unnamed default value and values of other types describe no share.
    if (v.type != win::REG_MULTI_SZ || v.name.empty()) continue;
    NetShare share{v.name, String(), String(), 0};
    String entry;
    auto take = [&share](const String& e) {
      // Only the first equals sign splits, so a path that holds one itself stays whole. An entry
      // without any is ignored, as is the empty one that the closing zero of a multi-string
      // leaves.
      const size_t eq = e.find(u'=');
      if (eq == String::npos) return;
      const String name = e.substr(0, eq);
      if (SameName(name, u"Path")) share.path = e.substr(eq + 1);
      if (SameName(name, u"Remark")) share.remark = e.substr(eq + 1);
    };
    // The data is UTF-16, low byte first: 43 00 gives C. A zero unit ends one entry; an odd last
    // byte is not read.
    for (size_t b = 0; b + 1 < v.data.size(); b += 2) {
      const char16_t c = char16_t(v.data[b] | (v.data[b + 1] << 8));
      if (c) {
        entry.push_back(c);
        continue;
      }
      take(entry);
      entry.clear();
    }
    // Takes a last text that has no terminator in the data; after a terminated one the entry is
    // empty and take does nothing.
    take(entry);
    out.push_back(share);
  }
  m.registry->CloseKey(key);
  return out;
}

std::vector<NetSession> Sessions(const SimIni& ini) {
  NetState st = StateCopy();
  std::vector<NetSession> out;
  for (const auto& s : ini.Sections()) {
    if (!Prefixed(s.name, u"Session.")) continue;
    NetSession e{Get(s, u"Client"), Get(s, u"User"), uint32_t(SimIni::Num(s, u"Opens", 0)),
                 uint32_t(SimIni::Num(s, u"Time", 0)), uint32_t(SimIni::Num(s, u"Idle", 0))};
    // The folded client and user together identify a session, so deleting one hides every section
    // with the same pair, whatever the case of its letters.
    if (!st.deletedSessions.count({FoldName(e.client), FoldName(e.user)})) out.push_back(e);
  }
  return out;
}

std::vector<NetFile> Files(const SimIni& ini) {
  NetState st = StateCopy();
  std::vector<NetFile> out;
  for (const auto& s : ini.Sections()) {
    if (!Prefixed(s.name, u"NetFile.")) continue;
    NetFile f{uint32_t(SimIni::Num(s, u"ID", 0)), uint32_t(SimIni::Num(s, u"Permissions", 1)),
              uint32_t(SimIni::Num(s, u"Locks", 0)), Get(s, u"Path"), Get(s, u"User")};
    // The id alone identifies a file, so sections that share an id disappear together.
    if (!st.closedFiles.count(f.id)) out.push_back(f);
  }
  return out;
}

// Null and empty mean this computer. Otherwise leading backslashes are dropped first, so \\PC1 and
// PC1 both match a computer named PC1.
bool LocalServer(const char16_t* server) {
  if (!server || !*server) return true;
  String s(server);
  while (!s.empty() && s[0] == u'\\') s.erase(0, 1);
  return SameName(s, Current().os.computerName);
}

// One block: the rows, then the texts they point to.
class Block {
 public:
  // The memory is zeroed, so fields that a caller does not fill read as 0 or null. Nothing here
  // frees it: the block passes to the API's caller, and NetApiBufferFree must use free because
  // calloc made it. rowBytes has to be even, or the texts would be misaligned.
  Block(size_t rowBytes, size_t textChars) : size_(rowBytes + textChars * sizeof(char16_t)) {
    mem_ = static_cast<uint8_t*>(std::calloc(1, size_ ? size_ : 1));
    text_ = reinterpret_cast<char16_t*>(mem_ + rowBytes);
  }
  uint8_t* mem() const { return mem_; }
  // Appends the text with its terminator and returns where it starts, so an empty text gives a
  // pointer to a terminator, not null. There is no bounds check: textChars must have counted
  // size() + 1 for each text put.
  char16_t* Put(const String& s) {
    char16_t* p = text_;
    std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
    p[s.size()] = 0;
    text_ += s.size() + 1;
    return p;
  }

 private:
  size_t size_;
  uint8_t* mem_;
  char16_t* text_;
};

// Packs all items into one block, so the read and total counts are the same. textChars must cover
// exactly what fill puts for all rows together, terminators included. An empty list succeeds with
// a null buffer; when memory runs out the buffer is null too, though the counts are already set.
template <class Row, class Item, class Fill>
win::NET_API_STATUS Hand(const std::vector<Item>& items, size_t textChars, win::BYTE** bufptr,
                         win::DWORD* read, win::DWORD* total, Fill fill) {
  *read = *total = win::DWORD(items.size());
  *bufptr = nullptr;
  if (items.empty()) return win::NERR_Success;
  Block b(items.size() * sizeof(Row), textChars);
  if (!b.mem()) return win::ERROR_NOT_ENOUGH_MEMORY;
  auto* rows = reinterpret_cast<Row*>(b.mem());
  for (size_t i = 0; i < items.size(); ++i) fill(rows[i], items[i], b);
  *bufptr = b.mem();
  return win::NERR_Success;
}

}  // namespace

}  // namespace platform

namespace win {

using platform::SimIni;

constexpr DWORD kInvalidLevel = 124;  // ERROR_INVALID_LEVEL

NET_API_STATUS NetShareEnum(WCHAR* server, DWORD level, BYTE** bufptr, DWORD, DWORD* read,
                            DWORD* total, DWORD*) {
  if (!bufptr || !read || !total) return ERROR_INVALID_PARAMETER;
  if (level != 2) return kInvalidLevel;
  platform::Machine& m = platform::Current();
  auto ini = SimIni::Of(m);
  const bool image = m.kind == platform::MachineKind::Image;
  // A machine with neither an ini nor an offline image has no server to ask. An image needs no
  // ini, because its shares can come from the registry.
  if ((!ini && !image) || !platform::LocalServer(server)) return ERROR_BAD_NETPATH;
  auto shares = ini ? platform::Shares(*ini) : platform::RegistryShares(m);
  size_t chars = 0;
  // Three texts per share, hence three terminators: name Docs, an empty remark and path C:\Docs
  // need 4 + 0 + 7 + 3 = 14 characters.
  for (auto& s : shares) chars += s.name.size() + s.remark.size() + s.path.size() + 3;
  return platform::Hand<SHARE_INFO_2>(shares, chars, bufptr, read, total,
                                      [](SHARE_INFO_2& r, const platform::NetShare& s, auto& b) {
                                        r.shi2_netname = b.Put(s.name);
                                        r.shi2_remark = b.Put(s.remark);
                                        r.shi2_path = b.Put(s.path);
                                        r.shi2_current_uses = s.users;
                                        r.shi2_max_uses = 0xFFFFFFFF;
                                      });
}

// The row count and text sizes both come from the one list taken here, so a deletion by another
// thread in between cannot make the block too small.
NET_API_STATUS NetSessionEnum(WCHAR* server, WCHAR*, WCHAR*, DWORD level, BYTE** bufptr, DWORD,
                              DWORD* read, DWORD* total, DWORD*) {
  if (!bufptr || !read || !total) return ERROR_INVALID_PARAMETER;
  if (level != 502) return kInvalidLevel;
  auto ini = SimIni::Of(platform::Current());
  if (!ini || !platform::LocalServer(server)) return ERROR_BAD_NETPATH;
  auto sessions = platform::Sessions(*ini);
  size_t chars = 0;
  for (auto& s : sessions) chars += s.client.size() + s.user.size() + 2;
  return platform::Hand<SESSION_INFO_502>(
      sessions, chars, bufptr, read, total,
      [](SESSION_INFO_502& r, const platform::NetSession& s, auto& b) {
        r.sesi502_cname = b.Put(s.client);
        r.sesi502_username = b.Put(s.user);
        r.sesi502_num_opens = s.opens;
        r.sesi502_time = s.time;
        r.sesi502_idle_time = s.idle;
      });
}

// A null client or user matches all, so two nulls delete every session. Deleting the same session
// again finds nothing, since Sessions no longer lists it, and answers NERR_ClientNameNotFound.
NET_API_STATUS NetSessionDel(WCHAR* server, WCHAR* client, WCHAR* user) {
  auto ini = SimIni::Of(platform::Current());
  if (!ini || !platform::LocalServer(server)) return ERROR_BAD_NETPATH;
  // The backslashes are taken off the argument only; it is compared with the Client value as the
  // ini gives it.
  String c = client ? String(client) : String();
  while (!c.empty() && c[0] == u'\\') c.erase(0, 1);
  bool any = false;
  // Must come before the lock below: Sessions locks g_mu too, and a second lock on the same thread
  // would hang.
  const auto sessions = platform::Sessions(*ini);
  std::lock_guard<std::mutex> g(platform::g_mu);
  auto& st = platform::g_state[platform::Current().instanceId];
  for (const platform::NetSession& s : sessions) {
    // Both conditions have to hold for a given client and user; a session that fails either is
    // passed over.
    if ((client && !platform::SameName(s.client, c)) || (user && !platform::SameName(s.user, user)))
      continue;
    st.deletedSessions.insert({platform::FoldName(s.client), platform::FoldName(s.user)});
    any = true;
  }
  return any ? NERR_Success : NERR_ClientNameNotFound;
}

NET_API_STATUS NetFileEnum(WCHAR* server, WCHAR*, WCHAR*, DWORD level, BYTE** bufptr, DWORD,
                           DWORD* read, DWORD* total, ULONG_PTR*) {
  if (!bufptr || !read || !total) return ERROR_INVALID_PARAMETER;
  if (level != 3) return kInvalidLevel;
  auto ini = SimIni::Of(platform::Current());
  if (!ini || !platform::LocalServer(server)) return ERROR_BAD_NETPATH;
  auto files = platform::Files(*ini);
  size_t chars = 0;
  // Two texts per file, path and user, each with a terminator; this must stay in step with the two
  // Put calls below.
  for (auto& f : files) chars += f.path.size() + f.user.size() + 2;
  return platform::Hand<FILE_INFO_3>(files, chars, bufptr, read, total,
                                     [](FILE_INFO_3& r, const platform::NetFile& f, auto& b) {
                                       r.fi3_id = f.id;
                                       r.fi3_permissions = f.permissions;
                                       r.fi3_num_locks = f.locks;
                                       r.fi3_pathname = b.Put(f.path);
                                       r.fi3_username = b.Put(f.user);
                                     });
}

NET_API_STATUS NetFileClose(WCHAR* server, DWORD id) {
  auto ini = SimIni::Of(platform::Current());
  if (!ini || !platform::LocalServer(server)) return ERROR_BAD_NETPATH;
  // Files has released g_mu by the time the loop starts, so locking inside the body is possible.
  // An id that was closed before is no longer in the list and ends in NERR_FileIdNotFound.
  for (const platform::NetFile& f : platform::Files(*ini))
    if (f.id == id) {
      std::lock_guard<std::mutex> g(platform::g_mu);
      platform::g_state[platform::Current().instanceId].closedFiles.insert(id);
      return NERR_Success;
    }
  return NERR_FileIdNotFound;
}

// Each level has its own struct and block. The buffer pointer is cleared before the other checks,
// so a failed call leaves null, which NetApiBufferFree accepts.
NET_API_STATUS NetUserModalsGet(LPCWSTR server, DWORD level, BYTE** bufptr) {
  if (!bufptr) return ERROR_INVALID_PARAMETER;
  *bufptr = nullptr;
  if (!platform::LocalServer(server)) return ERROR_BAD_NETPATH;
  if (level != 0 && level != 2 && level != 3) return ERROR_INVALID_LEVEL;
  platform::AccountPolicy p;
  if (!platform::ReadAccountPolicy(p)) return ERROR_CANT_ACCESS_DOMAIN_INFO;
  if (level == 0) {
    platform::Block b(sizeof(USER_MODALS_INFO_0), 0);
    if (!b.mem()) return ERROR_NOT_ENOUGH_MEMORY;
    auto* r = reinterpret_cast<USER_MODALS_INFO_0*>(b.mem());
    r->usrmod0_min_passwd_len = p.minPasswordLength;
    r->usrmod0_max_passwd_age = p.maxPasswordAge;
    r->usrmod0_min_passwd_age = p.minPasswordAge;
    r->usrmod0_force_logoff = p.forceLogoff;
    r->usrmod0_password_hist_len = p.passwordHistoryLength;
    *bufptr = b.mem();
  } else if (level == 2) {
    const String domain = platform::Current().os.computerName;
    // The only level with a text: the computer's name stands as the domain name, plus one cell for
    // its terminator. The domain id stays null from the zeroed block.
    platform::Block b(sizeof(USER_MODALS_INFO_2), domain.size() + 1);
    if (!b.mem()) return ERROR_NOT_ENOUGH_MEMORY;
    auto* r = reinterpret_cast<USER_MODALS_INFO_2*>(b.mem());
    r->usrmod2_domain_name = b.Put(domain);
    *bufptr = b.mem();
  } else {
    platform::Block b(sizeof(USER_MODALS_INFO_3), 0);
    if (!b.mem()) return ERROR_NOT_ENOUGH_MEMORY;
    auto* r = reinterpret_cast<USER_MODALS_INFO_3*>(b.mem());
    r->usrmod3_lockout_duration = p.lockoutDuration;
    r->usrmod3_lockout_observation_window = p.lockoutObservationWindow;
    r->usrmod3_lockout_threshold = p.lockoutThreshold;
    *bufptr = b.mem();
  }
  return NERR_Success;
}

// Levels 2 and 4 begin with the same fields; P is the field prefix of the level.
#define QVT_FILL_USER_INFO(r, P)                     \
  do {                                               \
    (r)->P##name = b.Put(u.name);                    \
    (r)->P##password_age = u.passwordAge;            \
    (r)->P##priv = u.priv;                           \
    (r)->P##home_dir = b.Put(u.homeDir);             \
    (r)->P##comment = b.Put(u.comment);              \
    (r)->P##flags = u.flags;                         \
    (r)->P##script_path = b.Put(u.scriptPath);       \
    (r)->P##auth_flags = 0;                          \
    (r)->P##full_name = b.Put(u.fullName);           \
    (r)->P##usr_comment = b.Put(u.userComment);      \
    (r)->P##parms = b.Put(u.parms);                  \
    (r)->P##workstations = b.Put(u.workstations);    \
    (r)->P##last_logon = u.lastLogon;                \
    (r)->P##last_logoff = u.lastLogoff;              \
    (r)->P##acct_expires = u.acctExpires;            \
    (r)->P##max_storage = USER_MAXSTORAGE_UNLIMITED; \
    (r)->P##units_per_week = UNITS_PER_WEEK;         \
    (r)->P##logon_hours = hours();                   \
    (r)->P##bad_pw_count = u.badPwCount;             \
    (r)->P##num_logons = u.numLogons;                \
    (r)->P##logon_server = b.Put(server0);           \
    (r)->P##country_code = u.countryCode;            \
    (r)->P##code_page = u.codePage;                  \
  } while (0)

// Looks the account up once, then fills the struct of the level. The order of the checks decides
// the error: a foreign server comes before a bad level, and a bad level before a null name.
NET_API_STATUS NetUserGetInfo(LPCWSTR server, LPCWSTR username, DWORD level, BYTE** bufptr) {
  if (!bufptr) return ERROR_INVALID_PARAMETER;
  *bufptr = nullptr;
  if (!platform::LocalServer(server)) return ERROR_BAD_NETPATH;
  if (level != 0 && level != 1 && level != 2 && level != 4) return ERROR_INVALID_LEVEL;
  if (!username) return ERROR_INVALID_PARAMETER;
  if (!platform::HasAccountDatabase()) return ERROR_CANT_ACCESS_DOMAIN_INFO;
  platform::UserAccount u;
  switch (platform::FindUserAccount(username, u)) {
    case platform::AccountLookup::Found:
      break;
    case platform::AccountLookup::NotFound:
      return NERR_UserNotFound;
    case platform::AccountLookup::Damaged:
      return ERROR_INVALID_DATA;
  }
  // QVT_FILL_USER_INFO uses the names server0, hours, b and u directly, so they must exist under
  // these names where it is expanded.
  const String server0 = u"\\\\*";
  // Sized for level 4, the largest; lower levels leave the rest unused. The 11 counts the
  // terminators of the eleven texts. The last part is for the logon hours: 21 bytes take (21 + 1)
  // / 2 = 11 cells, plus the terminator that Put adds.
  const size_t chars = u.name.size() + u.homeDir.size() + u.comment.size() + u.scriptPath.size() +
                       u.fullName.size() + u.userComment.size() + u.parms.size() +
                       u.workstations.size() + server0.size() + u.profile.size() +
                       u.homeDirDrive.size() + 11 + (u.logonHours.size() + 1) / 2 + 1;
  size_t rowBytes = level == 0   ? sizeof(USER_INFO_0)
                    : level == 1 ? sizeof(USER_INFO_1)
                    : level == 2 ? sizeof(USER_INFO_2)
                                 : sizeof(USER_INFO_4);
  // Rounds the row up to a multiple of 8, for example 20 to 24, so the text area starts on an
  // aligned address.
  rowBytes = (rowBytes + 7) & ~size_t(7);
  platform::Block b(rowBytes, chars);
  if (!b.mem()) return ERROR_NOT_ENOUGH_MEMORY;
  // The logon hours go into the text area (whole text cells).
  auto hours = [&b, &u]() -> BYTE* {
    // An account without stored hours reports null instead of an empty array.
    if (!u.hasLogonHours || u.logonHours.empty()) return nullptr;
    // The cells only carry raw bytes. They start as zero, so an odd byte count leaves a zero byte
    // at the end, and Put copies by length, so zero bytes among the hours do not cut them short.
    String cells((u.logonHours.size() + 1) / 2, u'\0');
    std::memcpy(cells.data(), u.logonHours.data(), u.logonHours.size());
    return reinterpret_cast<BYTE*>(b.Put(cells));
  };
  if (level == 0) {
    reinterpret_cast<USER_INFO_0*>(b.mem())->usri0_name = b.Put(u.name);
  } else if (level == 1) {
    auto* r = reinterpret_cast<USER_INFO_1*>(b.mem());
    r->usri1_name = b.Put(u.name);
    r->usri1_password_age = u.passwordAge;
    r->usri1_priv = u.priv;
    r->usri1_home_dir = b.Put(u.homeDir);
    r->usri1_comment = b.Put(u.comment);
    r->usri1_flags = u.flags;
    r->usri1_script_path = b.Put(u.scriptPath);
  } else if (level == 2) {
    auto* r = reinterpret_cast<USER_INFO_2*>(b.mem());
    QVT_FILL_USER_INFO(r, usri2_);
  } else {
    auto* r = reinterpret_cast<USER_INFO_4*>(b.mem());
    QVT_FILL_USER_INFO(r, usri4_);
    // Level 4 goes on where level 2 ends; the user SID between the two is not set and stays null.
    r->usri4_primary_group_id = u.primaryGroupId;
    r->usri4_profile = b.Put(u.profile);
    r->usri4_home_dir_drive = b.Put(u.homeDirDrive);
    r->usri4_password_expired = u.passwordExpired ? 1 : 0;
  }
  *bufptr = b.mem();
  return NERR_Success;
}

#undef QVT_FILL_USER_INFO

NET_API_STATUS NetApiBufferFree(LPVOID buffer) {
  // One call releases rows and texts alike, since they share a block. Null is accepted and does
  // nothing.
  std::free(buffer);
  return NERR_Success;
}

}  // namespace win
