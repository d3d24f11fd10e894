#include "platform/RegHive.h"

#include <hivex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unordered_map>
#include <unordered_set>

#include "platform/WinReg.h"

namespace platform {

using win::DWORD;
using win::FILETIME;

namespace {

// A value's type as hivex hands it out: any 32-bit number, which the enum hive_type cannot hold
// without undefined behaviour, so it is read as the integer it is.
struct HiveType {
  win::DWORD raw = 0;
  hive_type* Out() { return reinterpret_cast<hive_type*>(&raw); }
};
static_assert(sizeof(hive_type) == sizeof(win::DWORD), "hive_type is a 32-bit integer");

bool ReadBaseBlock(const std::string& path, uint8_t* block, size_t size) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  size_t got = fread(block, 1, size, f);
  fclose(f);
  return got == size;
}

bool FileExists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

bool CopyFileBytes(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << in.rdbuf();
  out.flush();
  return bool(out) && !in.bad();
}

std::string FreeName(const std::string& base) {
  if (!FileExists(base)) return base;
  for (int i = 1; i < 10000; ++i) {
    std::string p = base + std::to_string(i);
    if (!FileExists(p)) return p;
  }
  return {};
}

struct CStr {
  char* p;
  explicit CStr(char* s) : p(s) {}
  ~CStr() { free(p); }
  CStr(const CStr&) = delete;
  CStr& operator=(const CStr&) = delete;
};

class HivexHive : public RegHive {
 public:
  HivexHive(std::string path, hive_h* h, bool readOnly)
      : path_(std::move(path)), h_(h), readOnly_(readOnly) {}
  ~HivexHive() override {
    Flush();
    if (h_) hivex_close(h_);
  }

  Node Root() override { return hivex_root(h_); }
  bool Exists(Node n) override { return n != 0; }
  String Name(Node n) override {
    auto it = names_.find(n);
    if (it != names_.end()) return it->second;
    CStr s(hivex_node_name(h_, hive_node_h(n)));
    String name = s.p ? UTF8ToString(s.p) : String();
    names_[n] = name;
    return name;
  }
  std::vector<std::pair<String, Node>> Children(Node n) override { return Kids(n).list; }
  Node FindChild(Node n, StringView name) override {
    auto& k = Kids(n);
    auto it = k.index.find(RegFoldName(name));
    return it == k.index.end() ? 0 : it->second;
  }
  Node AddChild(Node parent, StringView name, DWORD& err) override {
    if ((err = MakeWritable())) return 0;
    hive_node_h c = hivex_node_add_child(h_, hive_node_h(parent), UTF8Encode(name).c_str());
    if (!c) {
      err = win::ERROR_CANTWRITE;
      return 0;
    }
    if (auto it = kids_.find(parent); it != kids_.end()) {
      // Keep the parent's list: the new name at its place.
      Kid& k = it->second;
      String folded = RegFoldName(name);
      auto pos = std::lower_bound(k.list.begin(), k.list.end(), folded,
                                  [](const std::pair<String, Node>& e, const String& f) {
                                    return RegFoldName(e.first) < f;
                                  });
      k.list.insert(pos, {String(name), c});
      k.index.emplace(folded, c);
    }
    names_[c] = String(name);
    parentOf_[c] = parent;
    Changed(parent);
    Changed(c);
    return c;
  }
  DWORD DeleteLeaf(Node n) override {
    if (n == Root()) return win::ERROR_ACCESS_DENIED;
    if (DWORD e = MakeWritable()) return e;
    hive_node_h parent = hivex_node_parent(h_, hive_node_h(n));
    if (hivex_node_delete_child(h_, hive_node_h(n)) != 0) return win::ERROR_CANTWRITE;
    if (auto it = kids_.find(parent); it != kids_.end()) {
      Kid& k = it->second;
      k.list.erase(std::remove_if(k.list.begin(), k.list.end(),
                                  [n](const std::pair<String, Node>& e) { return e.second == n; }),
                   k.list.end());
      for (auto i = k.index.begin(); i != k.index.end(); ++i)
        if (i->second == n) {
          k.index.erase(i);
          break;
        }
    }
    kids_.erase(n);
    names_.erase(n);
    parentOf_.erase(n);
    Changed(parent);
    return 0;
  }
  std::vector<RegValue> Values(Node n) override {
    std::vector<RegValue> out;
    hive_value_h* vals = hivex_node_values(h_, hive_node_h(n));
    if (!vals) return out;
    for (hive_value_h* v = vals; *v; ++v) {
      RegValue rv;
      CStr key(hivex_value_key(h_, *v));
      if (key.p) rv.name = UTF8ToString(key.p);
      size_t len = 0;
      HiveType t;
      CStr data(hivex_value_value(h_, *v, t.Out(), &len));
      if (!data.p && len) continue;  // unreadable value: skipped
      rv.type = t.raw;
      if (data.p && len) rv.data.assign(data.p, data.p + len);
      out.push_back(std::move(rv));
    }
    free(vals);
    return out;
  }
  bool FindValue(Node n, StringView name, RegValue* out) override {
    String folded = RegFoldName(name);
    hive_value_h* vals = hivex_node_values(h_, hive_node_h(n));
    if (!vals) return false;
    bool found = false;
    for (hive_value_h* v = vals; *v && !found; ++v) {
      CStr key(hivex_value_key(h_, *v));
      String vname = key.p ? UTF8ToString(key.p) : String();
      if (RegFoldName(vname) != folded) continue;
      size_t len = 0;
      HiveType t;
      CStr data(hivex_value_value(h_, *v, t.Out(), &len));
      if (!data.p && len) break;  // unreadable
      found = true;
      if (out) {
        out->name = vname;
        out->type = t.raw;
        out->data.assign(data.p, data.p + (data.p ? len : 0));
      }
    }
    free(vals);
    return found;
  }
  DWORD SetValue(Node n, const RegValue& v) override {
    if (DWORD e = MakeWritable()) return e;
    auto values = Values(n);
    String folded = RegFoldName(v.name);
    bool replaced = false;
    for (auto& old : values)
      if (RegFoldName(old.name) == folded) {
        old.type = v.type;
        old.data = v.data;
        replaced = true;
      }
    if (!replaced) values.push_back(v);
    return Store(n, values);
  }
  DWORD DeleteValue(Node n, StringView name) override {
    if (DWORD e = MakeWritable()) return e;
    auto values = Values(n);
    String folded = RegFoldName(name);
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const RegValue& x) { return RegFoldName(x.name) == folded; });
    if (it == values.end()) return win::ERROR_FILE_NOT_FOUND;
    values.erase(it);
    return Store(n, values);
  }
  FILETIME LastWrite(Node n) override {
    auto it = times_.find(n);
    uint64_t t =
        it != times_.end() ? it->second : uint64_t(hivex_node_timestamp(h_, hive_node_h(n)));
    FILETIME ft;
    ft.dwLowDateTime = DWORD(t);
    ft.dwHighDateTime = DWORD(t >> 32);
    return ft;
  }
  DWORD Flush() override {
    if (!changed_) return 0;
    std::string tmp = path_ + ".qvtnew";
    if (hivex_commit(h_, tmp.c_str(), 0) != 0) {
      unlink(tmp.c_str());
      return win::ERROR_CANTWRITE;
    }
    if (rename(tmp.c_str(), path_.c_str()) != 0) {
      unlink(tmp.c_str());
      return win::ERROR_CANTWRITE;
    }
    changed_ = false;
    return 0;
  }
  bool ReadOnly() const override { return readOnly_; }
  std::string FileName() const override { return path_; }

 private:
  struct Kid {
    std::vector<std::pair<String, Node>> list;
    std::unordered_map<String, Node> index;
  };
  Kid& Kids(Node n) {
    auto it = kids_.find(n);
    if (it != kids_.end()) return it->second;
    Kid k;
    hive_node_h* c = hivex_node_children(h_, hive_node_h(n));
    if (c) {
      // A damaged hive may list a key below itself or below two parents: each key is taken once,
      // under the first parent that lists it, so the tree has no loops.
      if (parentOf_.empty()) parentOf_[Root()] = 0;  // the root is nobody's child
      std::unordered_set<Node> here;
      for (hive_node_h* p = c; *p; ++p) {
        auto it = parentOf_.find(*p);
        if ((it != parentOf_.end() && it->second != n) || !here.insert(*p).second) continue;
        parentOf_[*p] = n;
        k.list.emplace_back(Name(*p), *p);
      }
      free(c);
    }
    std::vector<std::pair<String, size_t>> order;  // folded name, position
    order.reserve(k.list.size());
    for (size_t i = 0; i < k.list.size(); ++i) order.emplace_back(RegFoldName(k.list[i].first), i);
    std::sort(order.begin(), order.end());
    std::vector<std::pair<String, Node>> sorted;
    sorted.reserve(order.size());
    for (auto& [folded, i] : order) {
      k.index.emplace(folded, k.list[i].second);
      sorted.push_back(std::move(k.list[i]));
    }
    k.list = std::move(sorted);
    return kids_[n] = std::move(k);
  }
  void Changed(Node n) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    times_[n] = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) * 10 +
                116444736000000000ull;
    changed_ = true;
  }
  DWORD Store(Node n, const std::vector<RegValue>& values) {
    std::vector<std::string> keys;
    keys.reserve(values.size());
    std::vector<hive_set_value> set(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      keys.push_back(UTF8Encode(values[i].name));
      set[i].key = keys.back().data();
      // any number is a type (SAM keeps account numbers there): stored as the integer it is
      std::memcpy(&set[i].t, &values[i].type, sizeof set[i].t);
      set[i].len = values[i].data.size();
      set[i].value = reinterpret_cast<char*>(const_cast<uint8_t*>(values[i].data.data()));
    }
    if (hivex_node_set_values(h_, hive_node_h(n), set.size(), set.data(), 0) != 0)
      return win::ERROR_CANTWRITE;
    Changed(n);
    return 0;
  }
  // The first change: backup of the original, then the hive is reopened for writing.
  DWORD MakeWritable() {
    if (readOnly_) return win::ERROR_ACCESS_DENIED;
    if (writable_) return 0;
    std::string backup = FreeName(path_ + ".qvtbak");
    if (backup.empty() || !CopyFileBytes(path_, backup)) {
      unlink(backup.c_str());
      return win::ERROR_CANTWRITE;
    }
    hive_h* w = hivex_open(path_.c_str(), HIVEX_OPEN_WRITE);
    if (!w) return win::ERROR_CANTWRITE;
    hivex_close(h_);
    h_ = w;
    writable_ = true;
    return 0;
  }

  std::string path_;
  hive_h* h_;
  bool readOnly_;
  bool writable_ = false;
  bool changed_ = false;
  std::unordered_map<Node, Kid> kids_;
  std::unordered_map<Node, String> names_;
  std::unordered_map<Node, uint64_t> times_;
  std::unordered_map<Node, Node> parentOf_;
};

}  // namespace

bool HiveIsDirty(const std::string& hostPath) {
  uint8_t block[512];
  if (!ReadBaseBlock(hostPath, block, sizeof block)) return false;
  return std::memcmp(block, "regf", 4) == 0 && GetLE32(block + 4) != GetLE32(block + 8);
}

std::unique_ptr<RegHive> OpenHiveFile(const std::string& hostPath, String& message) {
  message.clear();
  String name = UTF8ToString(hostPath);
  uint8_t block[512];
  if (!ReadBaseBlock(hostPath, block, sizeof block) || std::memcmp(block, "regf", 4) != 0) {
    message = u"Registry hive " + name + u" is missing or not a hive file; skipped";
    return nullptr;
  }
  bool dirty = GetLE32(block + 4) != GetLE32(block + 8);
  hive_h* h = hivex_open(hostPath.c_str(), 0);
  if (!h) {
    message =
        u"Registry hive " + name + u" is damaged (" + UTF8ToString(strerror(errno)) + u"); skipped";
    return nullptr;
  }
  bool readOnly = dirty;
  if (dirty) {
    message = u"Registry hive " + name +
              u" has changes in its log files (.LOG, .LOG1, .LOG2) that were never written to "
              u"it; opened read-only";
  } else if (access(hostPath.c_str(), W_OK) != 0) {
    readOnly = true;
    message = u"Registry hive " + name + u" cannot be written; opened read-only";
  }
  return std::make_unique<HivexHive>(hostPath, h, readOnly);
}

}  // namespace platform
