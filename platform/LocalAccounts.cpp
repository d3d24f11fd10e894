/*
 * Answers account and password policy questions for the current machine, from the ini sections of
 * a simulated machine or from the SAM keys of an image; any other kind has no accounts. Both ways
 * fill the same AccountPolicy and UserAccount structures. For a simulated machine FindUserAccount
 * builds the whole list with SimUsers and searches it; for an image ImageUser goes from the name
 * to the account's number, from there to its two records, and then to the group memberships that
 * decide the privilege. ParseDomainFixed and ParseUserRecords see only the bytes they are given,
 * so they work without a registry. No result is kept here between calls.
 */
#include "platform/LocalAccounts.h"

#include <memory>

#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/SimIni.h"
#include "platform/WinReg.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"

namespace platform {

namespace {

// ---- simulated machines ----

constexpr uint32_t UF_SCRIPT = 0x1, UF_ACCOUNTDISABLE = 0x2, UF_PASSWD_NOTREQD = 0x20,
                   UF_NORMAL_ACCOUNT = 0x200, UF_DONT_EXPIRE_PASSWD = 0x10000;

// The name must be longer than the prefix: a section called just "User." does not count.
bool Prefixed(const String& name, StringView prefix) {
  return name.size() > prefix.size() && SameName(StringView(name).substr(0, prefix.size()), prefix);
}

// A number, or "never"/"forever" for no limit.
uint32_t Seconds(const SimIni::Section& s, StringView key, uint32_t def) {
  String v;
  if (!SimIni::Get(s, key, v)) return def;
  v = Trim(v);
  if (SameName(v, u"never") || SameName(v, u"forever")) return kTimeqForever;
  int64_t n = 0;
  // Text that is no number counts like a missing key, so the caller's default stands.
  // ReadAccountPolicy also uses this for plain counts such as the password length.
  if (!SimIni::ParseNumber(v, n)) return def;
  return uint32_t(n);
}

uint32_t Priv(const String& text, uint32_t def) {
  const String t = Trim(text);
  if (SameName(t, u"admin") || SameName(t, u"administrator")) return 2;
  if (SameName(t, u"user")) return 1;
  if (SameName(t, u"guest")) return 0;
  int64_t n = 0;
  // Numbers outside 0 to 2 fall back to the default like unknown words do: "2" gives 2, "7" gives
  // def.
  return SimIni::ParseNumber(t, n) && n >= 0 && n <= 2 ? uint32_t(n) : def;
}

// Reads pairs of hex digits; blanks and commas may stand anywhere, even inside a pair. False for
// any other character or an odd number of digits, and out may then hold the bytes read so far.
bool HexBytes(const String& text, std::vector<uint8_t>& out) {
  out.clear();
  // The high half of a byte waiting for its partner, -1 when none waits. "A5" stores 10 first,
  // then pushes 10 << 4 | 5 = 165.
  int digit = -1;
  for (char16_t c : text) {
    // Setting bit 0x20 turns capital letters into small ones, so 'F' and 'f' both give 15.
    int d = c >= u'0' && c <= u'9'                     ? c - u'0'
            : (c | 0x20) >= u'a' && (c | 0x20) <= u'f' ? (c | 0x20) - u'a' + 10
                                                       : -1;
    if (d < 0) {
      if (c != u' ' && c != u',') return false;
      continue;
    }
    if (digit < 0) {
      digit = d;
    } else {
      out.push_back(uint8_t(digit << 4 | d));
      digit = -1;
    }
  }
  return digit < 0;
}

UserAccount SimUser(const SimIni::Section& s, uint32_t defaultRid) {
  UserAccount u;
  auto str = [&s](StringView key) {
    String v;
    SimIni::Get(s, key, v);
    return v;
  };
  u.name = Trim(str(u"Name"));
  u.fullName = str(u"FullName");
  u.comment = str(u"Comment");
  u.userComment = str(u"UserComment");
  u.parms = str(u"Parms");
  u.workstations = str(u"Workstations");
  u.homeDir = str(u"HomeDir");
  u.homeDirDrive = str(u"HomeDirDrive");
  u.scriptPath = str(u"ScriptPath");
  u.profile = str(u"Profile");
  u.rid = uint32_t(SimIni::Num(s, u"RID", defaultRid));
  u.priv = Priv(str(u"Priv"), 1);
  // UF_SCRIPT is set whatever Flags says. Disabled can only add its bit: Disabled=0 does not clear
  // one that came with Flags.
  u.flags = uint32_t(SimIni::Num(s, u"Flags", UF_SCRIPT | UF_NORMAL_ACCOUNT)) | UF_SCRIPT;
  if (SimIni::Num(s, u"Disabled", 0) != 0) u.flags |= UF_ACCOUNTDISABLE;
  u.passwordAge = Seconds(s, u"PasswordAge", 0);
  u.lastLogon = Seconds(s, u"LastLogon", 0);
  u.lastLogoff = Seconds(s, u"LastLogoff", 0);
  u.acctExpires = Seconds(s, u"AccountExpires", kTimeqForever);
  u.badPwCount = uint32_t(SimIni::Num(s, u"BadPasswordCount", 0));
  u.numLogons = uint32_t(SimIni::Num(s, u"LogonCount", 0));
  u.countryCode = uint32_t(SimIni::Num(s, u"CountryCode", 0));
  u.codePage = uint32_t(SimIni::Num(s, u"CodePage", 0));
  u.passwordExpired = SimIni::Num(s, u"PasswordExpired", 0) != 0;
  String hours;
  // Three outcomes: "none" leaves the account without logon hours, valid hex replaces them, and a
  // missing key or unreadable text keeps the default of every hour allowed.
  if (SimIni::Get(s, u"LogonHours", hours)) {
    std::vector<uint8_t> b;
    if (SameName(Trim(hours), u"none")) {
      u.hasLogonHours = false;
      u.logonHours.clear();
    } else if (HexBytes(hours, b) && !b.empty()) {
      // A week has 7 * 24 = 168 hours, one bit each, hence 21 bytes. Shorter input is filled up
      // with zero bits, longer input is cut.
      b.resize(21, 0);
      u.logonHours = b;
    }
  }
  return u;
}

// The order matters: accounts from the file come first, and the built-in ones and the machine's
// own user are added only when no listed account has their name.
std::vector<UserAccount> SimUsers(const SimIni& ini, const Machine& m) {
  std::vector<UserAccount> out;
  uint32_t next = 1000;
  for (const auto& s : ini.Sections())
    if (Prefixed(s.name, u"User.")) {
      // The counter moves on for each section, even one that sets its own RID or is dropped for
      // lack of a name. The default thus follows the position: the third section gets 1002.
      UserAccount u = SimUser(s, next++);
      if (!u.name.empty()) out.push_back(u);
    }
  auto listed = [&out](const String& name) {
    for (const UserAccount& u : out)
      if (SameName(u.name, name)) return true;
    return false;
  };
  auto builtIn = [&](const char16_t* name, const char16_t* comment, uint32_t rid, uint32_t priv,
                     uint32_t flags) {
    if (listed(name)) return;
    UserAccount u;
    u.name = name;
    u.comment = comment;
    u.rid = rid;
    u.priv = priv;
    u.flags = flags;
    out.push_back(u);
  };
  builtIn(u"Administrator", u"Built-in account for administering the computer/domain", 500, 2,
          UF_SCRIPT | UF_ACCOUNTDISABLE | UF_NORMAL_ACCOUNT | UF_DONT_EXPIRE_PASSWD);
  builtIn(u"Guest", u"Built-in account for guest access to the computer/domain", 501, 0,
          UF_SCRIPT | UF_ACCOUNTDISABLE | UF_PASSWD_NOTREQD | UF_NORMAL_ACCOUNT |
              UF_DONT_EXPIRE_PASSWD);
  if (!m.os.userName.empty() && !listed(m.os.userName)) {
    UserAccount u;
    u.name = m.os.userName;
    // The number after those handed out to the sections: 1003 when the file has three of them.
    u.rid = next;
    // The machine's own user is an administrator unless the TOKEN section sets Administrator to 0;
    // text that is no number also counts as 1.
    String admin = u"1";
    auto it = m.iniSections.find(u"TOKEN");
    if (it != m.iniSections.end())
      for (const auto& [k, v] : it->second)
        if (SameName(k, u"Administrator")) admin = v;
    u.priv = StrToIntDef(Trim(admin), 1) != 0 ? 2 : 1;
    out.push_back(u);
  }
  return out;
}

// ---- images: the SAM hive ----

const char16_t kAccount[] = u"SAM\\SAM\\Domains\\Account";

// Closes the key on every way out of a function; k stays null when the open call failed, and then
// nothing is closed.
struct KeyCloser {
  win::HKEY k = nullptr;
  ~KeyCloser() {
    if (k) win::RegCloseKey(k);
  }
};

// Reads a value of any type as raw bytes; an empty name means the key's default value. The type
// goes to the caller on request, which ImageUser needs for more than the type.
bool ReadValue(const String& key, const String& name, TBytes& data, win::DWORD* type = nullptr) {
  KeyCloser k;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, win::KEY_READ, &k.k) != 0)
    return false;
  win::DWORD t = 0, size = 0;
  // The first query only asks for the size, the second fills the buffer. The final resize follows
  // the size the second one reports.
  if (win::RegQueryValueExW(k.k, name.c_str(), nullptr, &t, nullptr, &size) != 0) return false;
  data.assign(size, 0);
  if (win::RegQueryValueExW(k.k, name.c_str(), nullptr, &t, data.data(), &size) != 0) return false;
  data.resize(size);
  if (type) *type = t;
  return true;
}

bool KeyExists(const String& key) {
  KeyCloser k;
  return win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, win::KEY_READ, &k.k) == 0;
}

std::vector<String> SubKeys(const String& key) {
  std::vector<String> out;
  KeyCloser k;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, win::KEY_READ, &k.k) != 0)
    return out;
  for (win::DWORD i = 0; i < 100000; ++i) {
    char16_t name[256];
    // Must be set again in each round, since the call replaces the buffer size with the length of
    // the name found. Key names have at most 255 characters, so 256 leave room for the closing
    // zero.
    win::DWORD n = 256;
    if (win::RegEnumKeyExW(k.k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != 0) break;
    out.emplace_back(name, n);
  }
  return out;
}

// A negative time span of 100-nanosecond units as seconds; the "never" value as no limit.
uint32_t SpanSeconds(int64_t v) {
  // Tested before the negation below, which would overflow for this value.
  if (v == INT64_MIN) return kTimeqForever;
  if (v > 0) return 0;
  // A span of 42 days is stored as -36288000000000 and gives 3628800 seconds. Spans too long for
  // 32 bits count as no limit.
  const uint64_t s = uint64_t(-v) / 10000000u;
  return s >= kTimeqForever ? kTimeqForever : uint32_t(s);
}

// File times start at 1 January 1601; this is 1 January 1970 on that scale, 11,644,473,600 seconds
// later.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;

uint32_t UnixSeconds(uint64_t ft) {
  // Zero and any time up to 1970 become 0, which UserAccount reads as "never".
  if (ft <= kUnixEpochFileTime) return 0;
  const uint64_t s = (ft - kUnixEpochFileTime) / 10000000u;
  // Stops one short of 0xFFFFFFFF, because that value is kTimeqForever and would turn a far expiry
  // date into none.
  return s >= 0xFFFFFFFFu ? 0xFFFFFFFEu : uint32_t(s);
}

// Translates the account control bits of a SAM record into UF_* flags, which have other positions.
// For example 0x0211 (disabled, normal account, password never expires) becomes 0x2 | 0x200 |
// 0x10000, with UF_SCRIPT 0x10203. Bits without an entry in the table are dropped.
uint32_t FlagsFromAcb(uint32_t acb) {
  static const uint32_t kMap[][2] = {{0x0001, 0x000002}, {0x0002, 0x000008},  {0x0004, 0x000020},
                                     {0x0008, 0x000100}, {0x0010, 0x000200},  {0x0020, 0x020000},
                                     {0x0040, 0x000800}, {0x0080, 0x001000},  {0x0100, 0x002000},
                                     {0x0200, 0x010000}, {0x0400, 0x000010},  {0x0800, 0x000080},
                                     {0x1000, 0x040000}, {0x2000, 0x080000},  {0x4000, 0x100000},
                                     {0x8000, 0x200000}, {0x10000, 0x400000}, {0x20000, 0x800000}};
  uint32_t uf = UF_SCRIPT;
  for (const auto& m : kMap)
    if (acb & m[0]) uf |= m[1];
  return uf;
}

// Account keys are named by the number as eight hex digits: 500 is "000001F4".
String RidKey(uint32_t rid) { return IntToHex(int64_t(rid), 8); }

// Administrators (0x220) or Guests (0x222) membership of the account; -1 when the hive does not
// say.
int PrivFromAliases(uint32_t rid) {
  const String members = u"SAM\\SAM\\Domains\\Builtin\\Aliases\\Members";
  bool found = false;
  int priv = 1;
  for (const String& domain : SubKeys(members)) {
    TBytes list;
    if (!ReadValue(members + u"\\" + domain + u"\\" + RidKey(rid), u"", list)) continue;
    // From here on the hive has said something: an account with neither of the two groups is an
    // ordinary user (1), not unknown (-1).
    found = true;
    // The value is a row of 32-bit group numbers. Administrators ends the search at once; Guests
    // does not, because an administrator entry may still follow and outranks it.
    for (size_t i = 0; i + 4 <= list.size(); i += 4) {
      const uint32_t alias = GetLE32(list.data() + i);
      if (alias == 0x220) return 2;
      if (alias == 0x222) priv = 0;
    }
  }
  return found ? priv : -1;
}

uint64_t NowFileTime() {
  win::FILETIME ft;
  win::GetSystemTimeAsFileTime(&ft);
  return uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

AccountLookup ImageUser(const String& name, UserAccount& out) {
  const String names = String(kAccount) + u"\\Users\\Names\\" + name;
  TBytes ignored;
  win::DWORD rid = 0;
  // The account's number is kept in the type field of the name key's default value, not in its
  // data; that is why the type is read and the data ignored.
  if (!ReadValue(names, u"", ignored, &rid)) return AccountLookup::NotFound;
  const String user = String(kAccount) + u"\\Users\\" + RidKey(rid);
  TBytes f, v;
  // The name exists by now, so a failure is Damaged and not NotFound. In that case out may be
  // partly filled and must not be used.
  if (!ReadValue(user, u"F", f) || !ReadValue(user, u"V", v) ||
      !ParseUserRecords(f, v, NowFileTime(), out))
    return AccountLookup::Damaged;
  if (out.name.empty()) out.name = name;
  const int priv = PrivFromAliases(out.rid);
  // Without membership data the well-known numbers decide: 500 is the administrator, 501 the
  // guest, all others are users.
  out.priv = priv >= 0 ? uint32_t(priv) : out.rid == 500 ? 2 : out.rid == 501 ? 0 : 1;
  return AccountLookup::Found;
}

}  // namespace

bool ParseDomainFixed(const TBytes& f, AccountPolicy& out) {
  // The last field read starts at 0x54 and has two bytes, so 0x56 is the least that will do. A
  // shorter record leaves out untouched.
  if (f.size() < 0x56) return false;
  const uint8_t* p = f.data();
  out.maxPasswordAge = SpanSeconds(int64_t(GetLE64(p + 0x18)));
  out.minPasswordAge = SpanSeconds(int64_t(GetLE64(p + 0x20)));
  out.forceLogoff = SpanSeconds(int64_t(GetLE64(p + 0x28)));
  out.lockoutDuration = SpanSeconds(int64_t(GetLE64(p + 0x30)));
  out.lockoutObservationWindow = SpanSeconds(int64_t(GetLE64(p + 0x38)));
  out.minPasswordLength = GetLE16(p + 0x50);
  out.passwordHistoryLength = GetLE16(p + 0x52);
  out.lockoutThreshold = GetLE16(p + 0x54);
  return true;
}

bool ParseUserRecords(const TBytes& f, const TBytes& v, uint64_t now, UserAccount& out) {
  constexpr size_t kFixed = 0x48, kHeader = 0xCC;
  // kHeader is the table of 17 entries of 12 bytes (204 = 0xCC); the reads from it below rely on
  // this check.
  if (f.size() < kFixed || v.size() < kHeader) return false;
  const uint8_t* p = f.data();
  const uint64_t lastLogon = GetLE64(p + 0x08), lastLogoff = GetLE64(p + 0x10);
  const uint64_t pwSet = GetLE64(p + 0x18), expires = GetLE64(p + 0x20);
  out = UserAccount();
  out.lastLogon = UnixSeconds(lastLogon);
  out.lastLogoff = UnixSeconds(lastLogoff);
  // A password never set, or set later than "now" by a clock that differs, has age 0. The cap
  // keeps a huge age from reading as kTimeqForever.
  out.passwordAge = pwSet && now > pwSet
                        ? uint32_t(std::min<uint64_t>((now - pwSet) / 10000000u, 0xFFFFFFFEu))
                        : 0;
  // Both 0 and the largest signed value stand for an account that does not expire.
  out.acctExpires =
      expires == 0 || expires >= 0x7FFFFFFFFFFFFFFFull ? kTimeqForever : UnixSeconds(expires);
  out.rid = GetLE32(p + 0x30);
  out.primaryGroupId = GetLE32(p + 0x34);
  const uint32_t acb = GetLE32(p + 0x38);
  out.flags = FlagsFromAcb(acb);
  out.passwordExpired = (acb & 0x20000) != 0;
  out.countryCode = GetLE16(p + 0x3C);
  out.codePage = GetLE16(p + 0x3E);
  out.badPwCount = GetLE16(p + 0x40);
  out.numLogons = GetLE16(p + 0x42);
  // The variable record: 17 entries of offset, length and a third word, the data after them.
  auto piece = [&v](int i, TBytes& bytes) {
    const uint32_t off = GetLE32(v.data() + 12 * i), len = GetLE32(v.data() + 12 * i + 4);
    if (len == 0) return true;
    // Offsets count from the end of the table: offset 0xBC starts at byte 0x188 of the record. The
    // sum is made in 64 bits, so large values from a broken record cannot wrap round and pass the
    // test.
    if (uint64_t(off) + kHeader + len > v.size()) return false;
    bytes.assign(v.begin() + kHeader + off, v.begin() + kHeader + off + len);
    return true;
  };
  auto text = [&piece](int i, String& s) {
    TBytes b;
    if (!piece(i, b)) return false;
    s.clear();
    // UTF-16 units of two bytes each; an odd last byte is ignored.
    for (size_t k = 0; k + 1 < b.size(); k += 2) s.push_back(char16_t(GetLE16(b.data() + k)));
    while (!s.empty() && s.back() == 0) s.pop_back();
    return true;
  };
  // One piece that reaches outside the record rejects the whole account, although out already
  // holds the earlier fields. An entry of length 0 is fine and gives an empty text.
  if (!text(1, out.name) || !text(2, out.fullName) || !text(3, out.comment) ||
      !text(4, out.userComment) || !text(6, out.homeDir) || !text(7, out.homeDirDrive) ||
      !text(8, out.scriptPath) || !text(9, out.profile) || !text(10, out.workstations))
    return false;
  TBytes hours;
  if (!piece(11, hours)) return false;
  // An account without stored hours keeps the default, which allows every hour.
  if (!hours.empty()) {
    hours.resize(21, 0);
    out.logonHours = hours;
  }
  return true;
}

bool HasAccountDatabase() {
  const Machine& m = Current();
  if (m.kind == MachineKind::Simulated) return true;
  if (m.kind == MachineKind::Image) return KeyExists(kAccount);
  return false;
}

bool ReadAccountPolicy(AccountPolicy& out) {
  // Start from the defaults: each key missing from the ini keeps its value, such as 42 days for
  // the maximum password age, and a missing section is still an answer.
  out = AccountPolicy();
  const Machine& m = Current();
  if (m.kind == MachineKind::Simulated) {
    auto ini = SimIni::Of(m);
    if (!ini) return false;
    if (const SimIni::Section* s = ini->Find(u"AccountPolicy")) {
      out.minPasswordLength = Seconds(*s, u"MinPasswordLength", out.minPasswordLength);
      out.maxPasswordAge = Seconds(*s, u"MaxPasswordAge", out.maxPasswordAge);
      out.minPasswordAge = Seconds(*s, u"MinPasswordAge", out.minPasswordAge);
      out.forceLogoff = Seconds(*s, u"ForceLogoff", out.forceLogoff);
      out.passwordHistoryLength = Seconds(*s, u"PasswordHistory", out.passwordHistoryLength);
      out.lockoutDuration = Seconds(*s, u"LockoutDuration", out.lockoutDuration);
      out.lockoutObservationWindow = Seconds(*s, u"LockoutWindow", out.lockoutObservationWindow);
      out.lockoutThreshold = Seconds(*s, u"LockoutThreshold", out.lockoutThreshold);
    }
    return true;
  }
  if (m.kind != MachineKind::Image) return false;
  TBytes f;
  return ReadValue(kAccount, u"F", f) && ParseDomainFixed(f, out);
}

AccountLookup FindUserAccount(const String& name, UserAccount& out) {
  const String n = Trim(name);
  // On an image the name becomes part of a key path, where a backslash would lead to a different
  // key.
  if (n.empty() || n.find_first_of(u"\\/") != String::npos) return AccountLookup::NotFound;
  const Machine& m = Current();
  if (m.kind == MachineKind::Simulated) {
    auto ini = SimIni::Of(m);
    if (!ini) return AccountLookup::NotFound;
    // Searching the finished list lets the accounts added by SimUsers be found just like those
    // from the file.
    for (const UserAccount& u : SimUsers(*ini, m))
      if (SameName(u.name, n)) {
        out = u;
        return AccountLookup::Found;
      }
    return AccountLookup::NotFound;
  }
  if (m.kind == MachineKind::Image) return ImageUser(n, out);
  return AccountLookup::NotFound;
}

}  // namespace platform
