#include "platform/WinNetApi.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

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

struct NetState {
  std::set<std::pair<String, String>> deletedSessions;  // folded client, folded user
  std::set<uint32_t> closedFiles;
};
std::mutex g_mu;
std::map<uint64_t, NetState> g_state;  // by Machine::instanceId

bool Prefixed(const String& name, StringView prefix) {
  return name.size() > prefix.size() && SameName(StringView(name).substr(0, prefix.size()), prefix);
}

String Get(const SimIni::Section& s, StringView key) {
  String v;
  SimIni::Get(s, key, v);
  return v;
}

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
  for (win::DWORD i = 0; m.registry->EnumValue(key, i, v) == 0; ++i) {
    if (v.type != win::REG_MULTI_SZ || v.name.empty()) continue;
    NetShare share{v.name, String(), String(), 0};
    String entry;
    auto take = [&share](const String& e) {
      const size_t eq = e.find(u'=');
      if (eq == String::npos) return;
      const String name = e.substr(0, eq);
      if (SameName(name, u"Path")) share.path = e.substr(eq + 1);
      if (SameName(name, u"Remark")) share.remark = e.substr(eq + 1);
    };
    for (size_t b = 0; b + 1 < v.data.size(); b += 2) {
      const char16_t c = char16_t(v.data[b] | (v.data[b + 1] << 8));
      if (c) {
        entry.push_back(c);
        continue;
      }
      take(entry);
      entry.clear();
    }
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
    if (!st.closedFiles.count(f.id)) out.push_back(f);
  }
  return out;
}

bool LocalServer(const char16_t* server) {
  if (!server || !*server) return true;
  String s(server);
  while (!s.empty() && s[0] == u'\\') s.erase(0, 1);
  return SameName(s, Current().os.computerName);
}

// One block: the rows, then the texts they point to.
class Block {
 public:
  Block(size_t rowBytes, size_t textChars) : size_(rowBytes + textChars * sizeof(char16_t)) {
    mem_ = static_cast<uint8_t*>(std::calloc(1, size_ ? size_ : 1));
    text_ = reinterpret_cast<char16_t*>(mem_ + rowBytes);
  }
  uint8_t* mem() const { return mem_; }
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
  if ((!ini && !image) || !platform::LocalServer(server)) return ERROR_BAD_NETPATH;
  auto shares = ini ? platform::Shares(*ini) : platform::RegistryShares(m);
  size_t chars = 0;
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

NET_API_STATUS NetSessionDel(WCHAR* server, WCHAR* client, WCHAR* user) {
  auto ini = SimIni::Of(platform::Current());
  if (!ini || !platform::LocalServer(server)) return ERROR_BAD_NETPATH;
  String c = client ? String(client) : String();
  while (!c.empty() && c[0] == u'\\') c.erase(0, 1);
  bool any = false;
  const auto sessions = platform::Sessions(*ini);
  std::lock_guard<std::mutex> g(platform::g_mu);
  auto& st = platform::g_state[platform::Current().instanceId];
  for (const platform::NetSession& s : sessions) {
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
  for (const platform::NetFile& f : platform::Files(*ini))
    if (f.id == id) {
      std::lock_guard<std::mutex> g(platform::g_mu);
      platform::g_state[platform::Current().instanceId].closedFiles.insert(id);
      return NERR_Success;
    }
  return NERR_FileIdNotFound;
}

NET_API_STATUS NetApiBufferFree(LPVOID buffer) {
  std::free(buffer);
  return NERR_Success;
}

}  // namespace win
