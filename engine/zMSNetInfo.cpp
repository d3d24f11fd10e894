/*
 * Lists the local computer's shares, sessions and files opened over the network, and can end a
 * session or close a file. CreateMSNetInfo picks the implementation: the NT one reads rows from a
 * buffer the library allocates, the 9x one from a fixed buffer it provides itself. Each listing
 * empties the caller's array, makes one enumeration call and copies the rows into Strings before
 * the buffer goes away. SessionName and ID from those rows are what DelSession and CloseRes need
 * later.
 */
#include "engine/zMSNetInfo.h"

#include <algorithm>
#include <vector>

#include "core/zNetAPI.h"
#include "engine/zSysProcessInfo.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

constexpr uint32_t kMaxPreferredLength = 0xFFFFFFFF;  // MAX_PREFERRED_LENGTH
// Accepted beside 0 as a usable status: the rows that did arrive are listed, so a list can be
// partial and still return true.
constexpr uint32_t kMoreData = 234;
constexpr size_t kMaxNameChars = 128;  // client and user names passed to NetSessionDel

// A null text pointer in a row becomes an empty string, because a String must not be built from a
// null pointer.
String Text(const char16_t* p) { return p ? String(p) : String(); }

// The buffer the enumeration handed out, freed by the library that made it.
class TNetBuffer {
 public:
  // Runs on every way out of a listing, including the early return when EnumOk refuses a buffer
  // that was handed out. Pointers into the rows are dead afterwards, so the texts have to be
  // copied before that.
  ~TNetBuffer() {
    if (buf) NetApiBufferFreeNT(buf);
  }
  uint8_t* buf = nullptr;
};

// Zero rows count as failure: a computer with no sessions gives false and an empty list, just as a
// failed call does.
bool EnumOk(uint32_t status, uint32_t read, const TNetBuffer& b) {
  return (status == 0 || status == kMoreData) && read > 0 && b.buf;
}

// ---- SVRAPI.DLL (Windows 9x: ANSI texts, fixed buffers, level 50) ----

struct share_info_50 {
  // Holds up to 13 characters and may have no terminating zero when full, so it is never passed to
  // Ansi directly.
  char shi50_netname[13];
  unsigned char shi50_type;
  unsigned short shi50_flags;
  char* shi50_remark;
  char* shi50_path;
  char shi50_rw_password[9];
  char shi50_ro_password[9];
};
// The enumeration fills raw bytes that are read through this struct; changing the type or order of
// a field shifts those behind it.
struct session_info_50 {
  char* sesi50_cname;
  char* sesi50_username;
  unsigned long sesi50_key;
  unsigned short sesi50_num_conns;
  unsigned short sesi50_num_opens;
  unsigned long sesi50_time;
  unsigned long sesi50_idle_time;
  unsigned char sesi50_protocol;
  unsigned char pad1;
};
struct file_info_50 {
  unsigned long fi50_id;
  unsigned short fi50_permissions;
  unsigned short fi50_num_locks;
  char* fi50_pathname;
  char* fi50_username;
  char* fi50_sharename;
};
// 32768 bytes, within the 65535 an unsigned short can hold. It is both the allocation and the size
// told to the library, so the two cannot drift apart.
constexpr unsigned short kBuffer9x = 0x8000;

String Ansi(const char* p) { return p ? AnsiToString(p) : String(); }

}  // namespace

// Exchange sort, ascending: each position is swapped with any later, smaller element. CurUsers 3,
// 1, 2 becomes 1, 3, 2 and then 1, 2, 3. Equal keys can change places: 2a, 2b, 1 ends as 1, 2b,
// 2a. The text keys are lower-cased anew at each comparison, which suits short lists.
bool TCustomMSNetInfo::OrderList(TNetShareInfoArray& AList, Integer AKey) {
  auto greater = [AKey](const TNetShareInfo& a, const TNetShareInfo& b) {
    switch (AKey) {
      case 0:
        return AnsiLowerCase(a.NetName) > AnsiLowerCase(b.NetName);
      case 1:
        return AnsiLowerCase(a.Remark) > AnsiLowerCase(b.Remark);
      case 2:
        return AnsiLowerCase(a.Path) > AnsiLowerCase(b.Path);
      case 3:
        return a.CurUsers > b.CurUsers;
      default:
        return false;
    }
  };
  const size_t n = AList.size();
  if (n < 2) return true;
  for (size_t i = 0; i + 1 < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (greater(AList[i], AList[j])) std::swap(AList[i], AList[j]);
  return true;
}

// ---- NT ----

bool TNTMSNetInfo::CreateShareList(TNetShareInfoArray& AList) {
  AList.clear();
  TNetBuffer b;
  uint32_t read = 0, total = 0, resume = 0;
  // Level 2 must match the SHARE_INFO_2 cast below. The unlimited length asks for all rows at
  // once, so resume starts at 0 and no second call follows.
  uint32_t st = NetShareEnumNT(nullptr, 2, &b.buf, kMaxPreferredLength, &read, &total, &resume);
  if (!EnumOk(st, read, b)) return false;
  const auto* rows = reinterpret_cast<const win::SHARE_INFO_2*>(b.buf);
  for (uint32_t i = 0; i < read; ++i)
    AList.push_back({Text(rows[i].shi2_netname), Text(rows[i].shi2_remark), Text(rows[i].shi2_path),
                     Integer(rows[i].shi2_current_uses)});
  return true;
}

bool TNTMSNetInfo::CreateSessionsList(TNetSessionInfoArray& AList) {
  AList.clear();
  TNetBuffer b;
  uint32_t read = 0, total = 0, resume = 0;
  // The three null arguments leave server, client and user open, so the sessions of all clients on
  // this computer are asked for. Level 502 goes with the SESSION_INFO_502 cast.
  uint32_t st = NetSessionEnumNT(nullptr, nullptr, nullptr, 502, &b.buf, kMaxPreferredLength, &read,
                                 &total, &resume);
  if (!EnumOk(st, read, b)) return false;
  const auto* rows = reinterpret_cast<const win::SESSION_INFO_502*>(b.buf);
  for (uint32_t i = 0; i < read; ++i)
    AList.push_back({Trim(Text(rows[i].sesi502_cname)), Trim(Text(rows[i].sesi502_username)),
                     Integer(rows[i].sesi502_num_opens), rows[i].sesi502_time,
                     rows[i].sesi502_idle_time});
  return true;
}

bool TNTMSNetInfo::DelSession(const TNetSessionInfo& NetSessionInfo) {
  // The call wants the client with two leading backslashes, which the listing need not contain:
  // PC1 becomes \\PC1. The cut comes after the prefix is added, so at most 126 characters of the
  // name itself remain.
  String client = (u"\\\\" + NetSessionInfo.SessionName).substr(0, kMaxNameChars);
  String user = NetSessionInfo.UserName.substr(0, kMaxNameChars);
  return NetSessionDelNT(nullptr, client.data(), user.data()) == 0;
}

bool TNTMSNetInfo::CreateOpenResList(TNetFileInfoArray& AList) {
  AList.clear();
  TNetBuffer b;
  uint32_t read = 0, total = 0;
  // This enumeration takes a pointer-sized resume handle, unlike the 32-bit one of the share and
  // session calls.
  uintptr_t resume = 0;
  uint32_t st = NetFileEnumNT(nullptr, nullptr, nullptr, 3, &b.buf, kMaxPreferredLength, &read,
                              &total, &resume);
  if (!EnumOk(st, read, b)) return false;
  const auto* rows = reinterpret_cast<const win::FILE_INFO_3*>(b.buf);
  // Level 3 rows carry no share name, so ShareName stays empty here; the 9x listing fills it.
  for (uint32_t i = 0; i < read; ++i)
    AList.push_back({rows[i].fi3_id, rows[i].fi3_permissions, rows[i].fi3_num_locks,
                     Text(rows[i].fi3_pathname), Text(rows[i].fi3_username), String()});
  return true;
}

bool TNTMSNetInfo::CloseRes(const TNetFileInfo& NetFileInfo) {
  // The ID is the one CreateOpenResList stored; the other fields of the record are not used.
  return NetFileCloseNT(nullptr, NetFileInfo.ID) == 0;
}

// ---- Windows 9x ----

bool T9xMSNetInfo::CreateShareList(TNetShareInfoArray& AList) {
  AList.clear();
  std::vector<char> buf(kBuffer9x);
  unsigned short read = 0, total = 0;
  uint32_t st = NetShareEnum9x(nullptr, 50, buf.data(), kBuffer9x, &read, &total);
  if ((st != 0 && st != kMoreData) || read == 0) return false;
  // Limits the reported count to the rows the buffer can physically hold, so the loop cannot read
  // past its end whatever the library answers.
  read = std::min<unsigned short>(read, kBuffer9x / sizeof(share_info_50));
  const auto* rows = reinterpret_cast<const share_info_50*>(buf.data());
  for (unsigned i = 0; i < read; ++i) {
    // One byte longer than the field and zeroed, so that a name using all 13 bytes still ends in a
    // zero.
    char name[14] = {};
    std::copy(rows[i].shi50_netname, rows[i].shi50_netname + 13, name);
    // Level 50 has no count of current users, so -1 marks it as unknown; sorting by key 3 then
    // leaves the order as it is.
    AList.push_back({Ansi(name), Ansi(rows[i].shi50_remark), Ansi(rows[i].shi50_path), -1});
  }
  return true;
}

bool T9xMSNetInfo::CreateSessionsList(TNetSessionInfoArray& AList) {
  AList.clear();
  std::vector<char> buf(kBuffer9x);
  unsigned short read = 0, total = 0;
  uint32_t st = NetSessionEnum9x(nullptr, 50, buf.data(), kBuffer9x, &read, &total);
  if ((st != 0 && st != kMoreData) || read == 0) return false;
  // Same limit as for the shares, but with this row's own size; the divisor must follow the struct
  // used in the cast.
  read = std::min<unsigned short>(read, kBuffer9x / sizeof(session_info_50));
  const auto* rows = reinterpret_cast<const session_info_50*>(buf.data());
  for (unsigned i = 0; i < read; ++i)
    AList.push_back({Trim(Ansi(rows[i].sesi50_cname)), Trim(Ansi(rows[i].sesi50_username)),
                     Integer(rows[i].sesi50_num_opens), uint32_t(rows[i].sesi50_time),
                     uint32_t(rows[i].sesi50_idle_time)});
  return true;
}

bool T9xMSNetInfo::DelSession(const TNetSessionInfo& NetSessionInfo) {
  // Only the client name selects the session here; UserName plays no part, unlike in the NT
  // version. The cut is made on the String, before the conversion to ANSI.
  AnsiString client = StringToAnsi((u"\\\\" + NetSessionInfo.SessionName).substr(0, kMaxNameChars));
  return NetSessionDel9x(nullptr, client.c_str(), 0) == 0;
}

bool T9xMSNetInfo::CreateOpenResList(TNetFileInfoArray& AList) {
  AList.clear();
  std::vector<char> buf(kBuffer9x);
  unsigned short read = 0, total = 0;
  uint32_t st = NetFileEnum9x(nullptr, nullptr, 50, buf.data(), kBuffer9x, &read, &total);
  if ((st != 0 && st != kMoreData) || read == 0) return false;
  read = std::min<unsigned short>(read, kBuffer9x / sizeof(file_info_50));
  const auto* rows = reinterpret_cast<const file_info_50*>(buf.data());
  // The texts are copied out of buf, which is released when the method returns.
  for (unsigned i = 0; i < read; ++i)
    AList.push_back({uint32_t(rows[i].fi50_id), rows[i].fi50_permissions, rows[i].fi50_num_locks,
                     Ansi(rows[i].fi50_pathname), Ansi(rows[i].fi50_username),
                     Ansi(rows[i].fi50_sharename)});
  return true;
}

bool T9xMSNetInfo::CloseRes(const TNetFileInfo& NetFileInfo) {
  return NetFileClose9x(nullptr, NetFileInfo.ID) == 0;
}

// The platform is asked at each call and the caller owns the result.
std::unique_ptr<TCustomMSNetInfo> CreateMSNetInfo() {
  if (IsNTPlatform()) return std::make_unique<TNTMSNetInfo>();
  return std::make_unique<T9xMSNetInfo>();
}
