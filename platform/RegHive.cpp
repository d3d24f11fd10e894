#include "platform/RegHive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/LibHivex.h"
#include "platform/Notices.h"
#include "platform/PathMap.h"
#include "platform/RegHiveLog.h"
#include "platform/SafeFile.h"
#include "platform/WinReg.h"

namespace platform {

using win::DWORD;
using win::FILETIME;

namespace {

// The library hands a value's type out through its enumeration type; the stored number may be any
// 32-bit value, so it is always read and written as a plain number of the same size.
static_assert(sizeof(hive_type) == sizeof(uint32_t), "hive_type must be a 32-bit number");

// What this writer can put into a hive so that it reads back, in the hive library and in Windows.
constexpr size_t kMaxValueNameLen = 16383;
// From format version 1.4 on, data above this size must be stored as big-data records, which the
// hive library does not write (Windows would misread a plain cell that large).
constexpr size_t kMaxDataBigDataFormat = 16344;
// The hive library's largest cell (1,000,000 bytes) less the cell's size field.
constexpr size_t kMaxCellData = 999996;
constexpr size_t kMaxValuesPerKey = kMaxCellData / 4;         // the value list is one cell
constexpr size_t kMaxSubkeysPerKey = (kMaxCellData - 4) / 8;  // so is the subkey list

String Num(uint64_t v) { return UTF8ToString(std::to_string(v)); }
String Errno(int e) { return UTF8ToString(strerror(e)); }

uint64_t NowFileTime() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) * 10 +
         116444736000000000ull;
}

struct CStr {
  char* p;
  explicit CStr(char* s) : p(s) {}
  ~CStr() { free(p); }
  CStr(const CStr&) = delete;
  CStr& operator=(const CStr&) = delete;
};

// The names of keys and values read whole, by their length: a name may hold a NUL character
// (Windows' native calls count their names), which must not cut it short.
std::string NodeNameBytes(hive_h* h, hive_node_h n) {
  CStr s(qhivex::hivex_node_name(h, n));
  return s.p ? std::string(s.p, qhivex::hivex_node_name_len(h, n)) : std::string();
}
String NodeName(hive_h* h, hive_node_h n) { return UTF8ToString(NodeNameBytes(h, n)); }
String ValueNameOfCell(int AFd, hive_value_h AValue);
// A value's name; one the library does not decode is taken from its cell in the hive's file or
// image (AFd; without one it is empty).
String ValueKey(hive_h* h, hive_value_h v, int AFd = -1) {
  CStr s(qhivex::hivex_value_key(h, v));
  if (!s.p) return AFd >= 0 ? ValueNameOfCell(AFd, v) : String();
  return UTF8ToString(std::string_view(s.p, qhivex::hivex_value_key_len(h, v)));
}

// Upper bound of the bytes the hive library adds to the hive for one cell of a given content: the
// cell rounded to 8 bytes, and a fresh bin when it does not fit the current one.
uint64_t CellCost(uint64_t content) {
  uint64_t cell = (content + 4 + 7) & ~uint64_t(7);
  return cell + (cell >= 2048 ? 4096 : 32);
}

uint64_t ValuesCost(const std::vector<RegValue>& values) {
  uint64_t cost = CellCost(4 * values.size());
  for (const RegValue& v : values)
    cost += CellCost(20 + 2 * v.name.size()) + (v.data.size() > 4 ? CellCost(v.data.size()) : 0);
  return cost;
}

// Type and bytes of one value whose name is known; false when the library cannot read them.
bool ReadValueData(hive_h* h, hive_value_h v, RegValue& out) {
  uint32_t type = 0;
  size_t len = 0;
  CStr data(qhivex::hivex_value_value(h, v, reinterpret_cast<hive_type*>(&type), &len));
  if (!data.p && len) return false;
  out.type = type;
  out.data.clear();
  if (data.p && len) out.data.assign(data.p, data.p + len);
  return true;
}

// Name, type and bytes of one value; false when the library cannot read it.
bool ReadValue(hive_h* h, hive_value_h v, RegValue& out, int AFd) {
  if (!ReadValueData(h, v, out)) return false;
  out.name = ValueKey(h, v, AFd);
  return true;
}

std::vector<RegValue> ReadValues(hive_h* h, hive_node_h n, int AFd = -1) {
  std::vector<RegValue> out;
  hive_value_h* vals = qhivex::hivex_node_values(h, n);
  if (!vals) return out;
  for (hive_value_h* v = vals; *v; ++v) {
    RegValue rv;
    if (ReadValue(h, *v, rv, AFd)) out.push_back(std::move(rv));  // an unreadable value is left out
  }
  free(vals);
  return out;
}

bool SameValues(const std::vector<RegValue>& a, const std::vector<RegValue>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].data != b[i].data) return false;
  return true;
}

std::vector<hive_node_h> ChildIds(hive_h* h, hive_node_h n) {
  std::vector<hive_node_h> out;
  if (hive_node_h* c = qhivex::hivex_node_children(h, n)) {
    for (hive_node_h* p = c; *p; ++p) out.push_back(*p);
    free(c);
  }
  return out;
}

// The whole tree reads without an error (the library's strict reading).
bool ReadsWhole(hive_h* h) {
  hivex_visitor none{};
  return qhivex::hivex_visit(h, &none, sizeof none, nullptr, 0) == 0;
}

// Reads a whole file of at most `limit` bytes.
bool ReadAll(int fd, uint64_t limit, TBytes& out) {
  struct stat st;
  if (fstat(fd, &st) != 0 || uint64_t(st.st_size) > limit) return false;
  out.resize(size_t(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = pread(fd, out.data() + got, out.size() - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

// The library frees a changed or deleted key's cells (its security cell and its neighbours in
// the security list, its class name, its values' data) without checking that they are cells of
// the hive, and ends the process when one is not. Before the first change every key of the tree
// is checked for that: cell offsets the hive's pages really hold, in use, large enough to read.
class HiveCells {
 public:
  explicit HiveCells(int fd) {
    if (!ReadAll(fd, kMaxHiveFileSize, bytes_)) bytes_.clear();  // no cells: nothing is changed
    // Pages from 0x1000 on, up to the first that is not a page (older systems leave garbage after
    // the last one); the cells of each page follow its 32-byte header.
    for (size_t page = 0x1000; page + 0x20 <= bytes_.size();) {
      const uint8_t* p = bytes_.data() + page;
      if (memcmp(p, "hbin", 4) != 0) break;
      const uint32_t pageSize = GetLE32(p + 8);
      if (pageSize < 0x1000 || (pageSize & 0xfff) || page + pageSize > bytes_.size()) break;
      for (size_t cell = page + 0x20; cell + 4 <= page + pageSize;) {
        const int32_t raw = int32_t(GetLE32(bytes_.data() + cell));
        const uint32_t len = raw < 0 ? uint32_t(-int64_t(raw)) : uint32_t(raw);
        if (len <= 4 || (len & 3) || cell + len > page + pageSize) break;
        if (raw < 0) used_.emplace(cell, len);
        cell += len;
      }
      page += pageSize;
    }
  }
  // The cell at the hive offset (relative to the first page, as the records store them) is a
  // used cell of at least `need` bytes (its size field included).
  bool Used(uint32_t rel, uint32_t need) const { return UsedAt(uint64_t(rel) + 0x1000, need); }
  bool UsedAt(uint64_t abs, uint32_t need) const {
    auto it = used_.find(abs);
    return it != used_.end() && it->second >= need;
  }
  uint32_t Le32(uint64_t abs) const {
    return abs + 4 <= bytes_.size() ? GetLE32(bytes_.data() + abs) : 0;
  }

 private:
  TBytes bytes_;
  std::unordered_map<uint64_t, uint32_t> used_;
};

// Every key below the root holds only cells that a change may free (see HiveCells).
bool CellsHoldChanges(int fd, hive_h* h) {
  const HiveCells cells(fd);
  std::unordered_set<hive_node_h> seen;
  std::vector<std::pair<hive_node_h, int>> todo{{qhivex::hivex_root(h), 0}};
  while (!todo.empty()) {
    auto [n, depth] = todo.back();
    todo.pop_back();
    if (!seen.insert(n).second) return false;  // a key reached twice: a loop or a shared cell
    if (depth > 512 || !cells.UsedAt(n, 0x50)) return false;
    const uint32_t sk = cells.Le32(n + 48);
    if (!cells.Used(sk, 24)) return false;
    const uint64_t skAbs = uint64_t(sk) + 0x1000;
    if (!cells.Used(cells.Le32(skAbs + 8), 24) || !cells.Used(cells.Le32(skAbs + 12), 24))
      return false;
    const uint32_t classname = cells.Le32(n + 52);
    if (classname != 0xffffffff && !cells.Used(classname, 4)) return false;
    if (hive_value_h* vals = qhivex::hivex_node_values(h, n)) {
      bool ok = true;
      for (hive_value_h* v = vals; *v && ok; ++v) {
        if (!cells.UsedAt(*v, 24)) {
          ok = false;
          break;
        }
        const uint32_t len = cells.Le32(*v + 8);
        if (!(len & 0x80000000) && len > 0 && !cells.Used(cells.Le32(*v + 12), 4)) ok = false;
      }
      free(vals);
      if (!ok) return false;
    } else {
      return false;
    }
    for (hive_node_h c : ChildIds(h, n)) todo.emplace_back(c, depth + 1);
  }
  return true;
}

// ---- key names and the shape of the key tree, from the hive's bytes ----

// Offsets in a key cell (from the cell's size field; node handles are the cells' file offsets).
constexpr size_t kNkFlags = 6, kNkParent = 20, kNkNameLength = 76, kNkName = 80;
constexpr uint16_t kNkCompressedName = 0x20;
constexpr uint64_t kFirstBin = 0x1000;

String HexByteText(uint8_t b) {
  static const char16_t d[] = u"0123456789ABCDEF";
  return String{u'%', d[b >> 4], d[b & 15]};
}

// A name stored in a cell (ALength bytes at AName, AHave of them within the cell and the file): a
// compressed name byte by byte, else UTF-16. What does not decode (half of a surrogate pair, a
// last byte without its pair) is written as its bytes ("%3D%D8"), a name its cell cuts short ends
// in "%...", and no name at all is "%": a name that is never empty and never another's. AClean:
// the name decoded whole.
String NameOfCellBytes(const uint8_t* p, size_t have, size_t length, bool compressed,
                       bool& AClean) {
  String out;
  bool clean = have == length && length > 0;
  if (compressed) {
    for (size_t i = 0; i < have; ++i) out.push_back(char16_t(p[i]));
  } else {
    for (size_t i = 0; i + 1 < have; i += 2) {
      const char16_t c = char16_t(GetLE16(p + i));
      const bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
      const char16_t next = i + 3 < have ? char16_t(GetLE16(p + i + 2)) : 0;
      if (high && next >= 0xDC00 && next <= 0xDFFF) {
        out.push_back(c);
        out.push_back(next);
        i += 2;
      } else if (high || low) {
        out += HexByteText(p[i]) + HexByteText(p[i + 1]);
        clean = false;
      } else {
        out.push_back(c);
      }
    }
    if (have % 2) {
      out += HexByteText(p[have - 1]);
      clean = false;
    }
  }
  if (have < length) {
    while (!out.empty() && out.back() == 0) out.pop_back();  // the cell's padding
    out += u"%...";
  }
  if (out.empty()) out = u"%";
  AClean = clean;
  return out;
}

// The bytes of a cell (ASize: its size field and what follows, as far as the cell and the file
// reach) that its name may take from AAt on.
size_t CellRoom(const uint8_t* ACell, size_t ASize, size_t AAt) {
  const int32_t raw = int32_t(GetLE32(ACell));
  const uint64_t cell = raw < 0 ? uint64_t(-int64_t(raw)) : uint64_t(raw);
  const size_t avail = size_t(std::min<uint64_t>(std::min<uint64_t>(cell, ASize), 0xFFFFFFFFu));
  return avail > AAt ? avail - AAt : 0;
}

// A key's name from the bytes of its cell (ACell: the cell's size field and what follows, as far
// as the cell and the file reach), as NameOfCellBytes makes it.
String KeyNameOfCell(const uint8_t* ACell, size_t ASize, bool& AClean) {
  AClean = false;
  if (ASize < kNkName) return u"%";
  const size_t length = GetLE16(ACell + kNkNameLength);
  return NameOfCellBytes(ACell + kNkName, std::min(length, CellRoom(ACell, ASize, kNkName)), length,
                         (GetLE16(ACell + kNkFlags) & kNkCompressedName) != 0, AClean);
}

// A value's name from the bytes of its cell ("vk": the name's length at +6, the flags at +20,
// bit 0 a compressed name, the name at +24), read from the hive's file or image: for a name the
// hive library does not decode, which would otherwise read as the key's default value.
String ValueNameOfCell(int AFd, hive_value_h AValue) {
  constexpr size_t kVkNameLength = 6, kVkFlags = 20, kVkName = 24;
  std::vector<uint8_t> cell(kVkName + 0xFFFF);
  const ssize_t got = pread(AFd, cell.data(), cell.size(), off_t(AValue));
  if (got < ssize_t(kVkName) || cell[4] != 'v' || cell[5] != 'k') return u"%";
  const size_t length = GetLE16(&cell[kVkNameLength]);
  bool clean = false;
  return NameOfCellBytes(&cell[kVkName],
                         std::min(length, CellRoom(cell.data(), size_t(got), kVkName)), length,
                         (GetLE16(&cell[kVkFlags]) & 1) != 0, clean);
}

// The parent a key's cell names (a node handle; 0 when it names none).
uint64_t ParentOfCell(const uint8_t* ACell, size_t ASize) {
  if (ASize < kNkParent + 4) return 0;
  const uint32_t rel = GetLE32(ACell + kNkParent);
  return rel == 0xFFFFFFFFu ? 0 : uint64_t(rel) + kFirstBin;
}

// A key's name as its cell holds it (as far as the cell goes), for comparing names: a compressed
// name byte by byte, else UTF-16 units.
struct CellName {
  const uint8_t* p = nullptr;
  size_t units = 0;
  bool compressed = false;
  CellName(const uint8_t* ACell, size_t ASize) {
    const size_t length = GetLE16(ACell + kNkNameLength);
    const int32_t raw = int32_t(GetLE32(ACell));
    const uint64_t cell = raw < 0 ? uint64_t(-int64_t(raw)) : uint64_t(raw);
    const size_t avail = size_t(std::min<uint64_t>(cell, ASize));
    const size_t have = avail > kNkName ? std::min(length, avail - kNkName) : 0;
    p = ACell + kNkName;
    compressed = GetLE16(ACell + kNkFlags) & kNkCompressedName;
    units = compressed ? have : have / 2;
  }
  char16_t operator[](size_t i) const { return compressed ? char16_t(p[i]) : GetLE16(p + 2 * i); }
};

// The order Windows keeps a subkey list in (by upper-cased name), where it can be told for
// certain: up to the first character the names differ in, both plain ASCII (the upper case of
// other characters is not the same everywhere). Negative: a before b; 0: the same name; positive:
// b before a; kUntold: not certain.
constexpr int kUntold = 2;
int ListOrder(const CellName& a, const CellName& b) {
  const size_t n = std::min(a.units, b.units);
  bool ascii = true;
  for (size_t i = 0; i < n; ++i) {
    const char16_t ca = a[i], cb = b[i];
    ascii = ascii && ca < 0x80 && cb < 0x80;
    const char16_t x = FoldChar(ca), y = FoldChar(cb);
    if (x == y) continue;
    if (!ascii) return kUntold;
    return x < y ? -1 : 1;
  }
  if (a.units == b.units) return 0;
  return !ascii ? kUntold : a.units < b.units ? -1 : 1;
}

// What the walk of the whole key tree found: the damage of its subkey lists, and where each key
// that is listed more than once, or listed by a parent it does not name, is placed (under the
// parent it names when that one lists it and no loop comes of it, else under the first that lists
// it in the walk).
struct TreeShape {
  std::vector<String> damage;
  std::unordered_map<uint64_t, uint64_t> placed;
};

TreeShape WalkTreeShape(hive_h* h, const uint8_t* AImage, size_t ASize) {
  TreeShape out;
  auto cellAt = [&](uint64_t n, size_t& size) -> const uint8_t* {
    if (n >= ASize) return nullptr;
    size = ASize - size_t(n);
    return AImage + n;
  };
  bool twice = false, twoParents = false, otherParent = false, order = false, sameName = false,
       noName = false;
  std::vector<uint64_t> seen((ASize >> 3) / 64 + 1, 0);
  auto mark = [&](uint64_t n) {
    const uint64_t bit = n >> 3;
    if (bit / 64 >= seen.size()) return false;
    const bool was = seen[bit / 64] >> (bit % 64) & 1;
    seen[bit / 64] |= uint64_t(1) << (bit % 64);
    return !was;
  };
  const uint64_t root = qhivex::hivex_root(h);
  mark(root);
  // The listers of each key listed more than once or by a parent it does not name, first first.
  std::unordered_map<uint64_t, std::vector<uint64_t>> listers;
  std::vector<uint64_t> todo{root};
  for (size_t next = 0; next < todo.size(); ++next) {
    const uint64_t n = todo[next];
    hive_node_h* kids = qhivex::hivex_node_children(h, hive_node_h(n));
    if (!kids) continue;
    // The list is in order (by name) and holds each name once when every name is after the one
    // before it: two of one name then stand next to each other.
    const uint8_t* previous = nullptr;
    size_t previousSize = 0;
    for (hive_node_h* k = kids; *k; ++k) {
      const uint64_t c = *k;
      size_t size = 0;
      const uint8_t* cell = cellAt(c, size);
      if (!cell || size < kNkName) continue;  // no key cell (the library lists only those)
      if (GetLE16(cell + kNkNameLength) == 0) noName = true;
      const uint64_t own = ParentOfCell(cell, size);
      const bool fresh = c != root && mark(c);
      if (!fresh && c != root) {
        auto it = listers.find(c);
        // Met first under the parent it names (a key whose lister is another is listed already).
        const uint64_t last = it == listers.end() ? own : it->second.back();
        if (last == n) {  // this very list named it before
          twice = true;
          continue;
        }
      }
      if (previous) {
        const int o = ListOrder(CellName(previous, previousSize), CellName(cell, size));
        if (o == 0) sameName = true;
        if (o == 1) order = true;
      }
      previous = cell;
      previousSize = size;
      if (!fresh) {  // listed by another parent before (or the root itself)
        twoParents = true;
        if (c == root) continue;
        auto& by = listers[c];
        if (by.empty()) by.push_back(own);
        by.push_back(n);
        continue;
      }
      const bool named = own == n;
      if (!named) {
        otherParent = true;
        listers[c].push_back(n);
      }
      todo.push_back(c);
    }
    free(kids);
  }
  // The parent of a key as the tree will hold it: a placed key's place, any other key's own.
  auto parentOf = [&](uint64_t n) -> uint64_t {
    if (auto it = out.placed.find(n); it != out.placed.end()) return it->second;
    size_t size = 0;
    const uint8_t* cell = cellAt(n, size);
    return cell ? ParentOfCell(cell, size) : 0;
  };
  auto makesLoop = [&](uint64_t c) {
    uint64_t p = out.placed.at(c);
    for (int depth = 0; p && p != root && depth < 1024; ++depth) {
      if (p == c) return true;
      p = parentOf(p);
    }
    return p != root;
  };
  for (const auto& [c, by] : listers) {
    size_t size = 0;
    const uint8_t* cell = cellAt(c, size);
    const uint64_t named = cell ? ParentOfCell(cell, size) : 0;
    const bool namedLists = std::find(by.begin(), by.end(), named) != by.end();
    out.placed[c] = namedLists ? named : by.front();
  }
  // A key under the parent it names may close a loop with another one moved so: each goes back
  // under its first lister (where the walk reached it first, which makes no loop) until none is.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto& [c, p] : out.placed)
      if (p != listers.at(c).front() && makesLoop(c)) {
        p = listers.at(c).front();
        changed = true;
      }
  }
  if (twice) out.damage.push_back(u"a subkey list names a key twice");
  if (twoParents) out.damage.push_back(u"a key is listed by two parents");
  if (otherParent) out.damage.push_back(u"a subkey list names a key whose parent is another");
  if (sameName) out.damage.push_back(u"two subkeys of one key have the same name");
  if (order) out.damage.push_back(u"a subkey list is out of order");
  if (noName) out.damage.push_back(u"a key has no name");
  return out;
}

// The walk of the key tree over the bytes of the file a hive is read from.
TreeShape HiveTreeShape(hive_h* h, int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) return {};
  const size_t size = size_t(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return {};
  TreeShape shape = WalkTreeShape(h, static_cast<const uint8_t*>(map), size);
  munmap(map, size);
  return shape;
}

// The files behind an open hive.
struct HiveFiles {
  UniqueFd dir;      // the hive's folder
  UniqueFd file;     // the hive, opened without following a link
  UniqueFd image;    // the recovered image of a dirty hive, in memory
  std::string name;  // the hive's name in its folder
};

class HivexHive : public RegHive {
 public:
  HivexHive(std::string path, HiveFiles files, hive_h* h, String readOnlyWhy, uint32_t minor,
            uint64_t size, std::unordered_map<uint64_t, uint64_t> placed)
      : path_(std::move(path)),
        files_(std::move(files)),
        h_(h),
        readOnlyWhy_(std::move(readOnlyWhy)),
        minor_(minor),
        committedSize_(size),
        placed_(std::move(placed)) {}
  ~HivexHive() override {
    Flush();
    if (h_) qhivex::hivex_close(h_);
  }

  Node Root() override { return qhivex::hivex_root(h_); }
  bool Exists(Node n) override { return n != 0; }
  String Name(Node n) override { return n == Root() ? NodeName(h_, hive_node_h(n)) : ChildName(n); }
  std::vector<std::pair<String, Node>> Children(Node n) override { return Kids(n).list; }
  Node FindChild(Node n, StringView name) override {
    const auto& list = Kids(n).list;
    auto it = std::lower_bound(list.begin(), list.end(), name,
                               [](const std::pair<String, Node>& e, StringView f) {
                                 return RegCompareFolded(e.first, f) < 0;
                               });
    return it != list.end() && RegCompareFolded(it->first, name) == 0 ? it->second : 0;
  }
  Node AddChild(Node parent, StringView name, DWORD& err) override {
    if ((err = MakeWritable())) return 0;
    Kid& kids = Kids(parent);
    if (kids.list.size() >= kMaxSubkeysPerKey) {
      err = Refuse(win::ERROR_NO_SYSTEM_RESOURCES,
                   u"a key cannot get more than " + Num(kMaxSubkeysPerKey) + u" subkeys");
      return 0;
    }
    // The hive library takes names as C texts: a name holding a NUL would be stored cut short.
    if (name.find(u'\0') != StringView::npos) {
      err = Refuse(win::ERROR_NOT_SUPPORTED,
                   u"a key name holding a NUL character cannot be written to this hive here");
      return 0;
    }
    uint64_t cost = CellCost(76 + 2 * name.size()) + CellCost(4 + 8 * (kids.list.size() + 1));
    if ((err = CheckRoom(cost))) return 0;
    hive_node_h c = qhivex::hivex_node_add_child(h_, hive_node_h(parent), UTF8Encode(name).c_str());
    if (!c) {
      err = win::ERROR_CANTWRITE;
      return 0;
    }
    growth_ += cost;
    // Keep the parent's list: the new name at its place (after a key of the same name).
    auto pos = std::upper_bound(kids.list.begin(), kids.list.end(), name,
                                [](StringView f, const std::pair<String, Node>& e) {
                                  return RegCompareFolded(f, e.first) < 0;
                                });
    kids.list.insert(pos, {String(name), c});
    kids_[c];  // a new key has no children
    names_[c] = String(name);
    parentOf_[c] = parent;
    Changed(parent);
    Changed(c);
    return c;
  }
  DWORD DeleteLeaf(Node n) override {
    if (n == Root()) return win::ERROR_ACCESS_DENIED;
    if (DWORD e = MakeWritable()) return e;
    auto known = parentOf_.find(n);
    hive_node_h parent = known != parentOf_.end() ? hive_node_h(known->second)
                                                  : qhivex::hivex_node_parent(h_, hive_node_h(n));
    if (!parent) return win::ERROR_CANTWRITE;
    uint64_t cost = CellCost(4 + 8 * Kids(parent).list.size());
    if (DWORD e = CheckRoom(cost)) return e;
    ForgetIndex();  // the cells of the key and its values are freed
    if (qhivex::hivex_node_delete_child(h_, hive_node_h(n)) != 0) return win::ERROR_CANTWRITE;
    growth_ += cost;
    if (auto it = kids_.find(parent); it != kids_.end()) {
      Kid& k = it->second;
      k.list.erase(std::remove_if(k.list.begin(), k.list.end(),
                                  [n](const std::pair<String, Node>& e) { return e.second == n; }),
                   k.list.end());
    }
    kids_.erase(n);
    names_.erase(n);
    parentOf_.erase(n);
    times_.erase(n);
    touched_.erase(n);
    if (auto it = pending_.find(n); it != pending_.end()) {
      pendingBytes_ -= it->second.cost;
      pending_.erase(it);
    }
    Changed(parent);
    return 0;
  }
  std::vector<RegValue> Values(Node n) override {
    if (auto it = pending_.find(n); it != pending_.end()) return it->second.values;
    return ReadValues(h_, hive_node_h(n), CellsFd());
  }
  bool FindValue(Node n, StringView name, RegValue* out) override {
    String folded = RegFoldName(name);
    if (auto it = pending_.find(n); it != pending_.end()) {
      for (const RegValue& v : it->second.values)
        if (RegFoldName(v.name) == folded) {
          if (out) *out = v;
          return true;
        }
      return false;
    }
    // The values of a key are looked up through an index of their names made once (a caller
    // reads a key's values one by one: a search of the list each time would be quadratic).
    const ValueIndex::Entry* e = Index(n).Find(folded);
    if (!e) return false;
    RegValue rv;
    if (!ReadValueData(h_, e->value, rv)) return false;  // unreadable
    if (!out) return true;
    rv.name = e->name;
    *out = std::move(rv);
    return true;
  }
  DWORD SetValue(Node n, const RegValue& v) override {
    if (DWORD e = MakeWritable()) return e;
    if (v.name.size() > kMaxValueNameLen)
      return Refuse(win::ERROR_INVALID_PARAMETER, u"a value name may not be longer than " +
                                                      Num(kMaxValueNameLen) + u" characters");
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
    return Stage(n, std::move(values));
  }
  DWORD DeleteValue(Node n, StringView name) override {
    if (DWORD e = MakeWritable()) return e;
    auto values = Values(n);
    String folded = RegFoldName(name);
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const RegValue& x) { return RegFoldName(x.name) == folded; });
    if (it == values.end()) return win::ERROR_FILE_NOT_FOUND;
    values.erase(it);
    return Stage(n, std::move(values));
  }
  FILETIME LastWrite(Node n) override {
    auto it = times_.find(n);
    uint64_t t = it != times_.end() ? it->second
                                    : uint64_t(qhivex::hivex_node_timestamp(h_, hive_node_h(n)));
    FILETIME ft;
    ft.dwLowDateTime = DWORD(t);
    ft.dwHighDateTime = DWORD(t >> 32);
    return ft;
  }
  DWORD Flush() override {
    if (!changed_) return 0;
    failure_.clear();
    if (!writable_) return Fail(win::ERROR_ACCESS_DENIED, u"the hive is not open for writing");
    // Each changed key's values, once; read back from the library before anything is written.
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (DWORD e = Store(it->first, it->second.values)) return e;
      growth_ += it->second.cost;
      pendingBytes_ -= it->second.cost;
      it = pending_.erase(it);
    }
    const int dir = files_.dir.Get();
    const std::string tmp = files_.name + ".qvtnew";
    switch (EntryKindAt(dir, tmp)) {
      case EntryKind::Missing:
        break;
      case EntryKind::Regular:
        unlinkat(dir, tmp.c_str(), 0);  // the copy of a write that was interrupted
        break;
      default:
        return Fail(win::ERROR_ACCESS_DENIED,
                    u"the name " + UTF8ToString(tmp) +
                        u" beside it is taken by a link or a special file; nothing was written");
    }
    UniqueFd out = CreateExclusiveAt(dir, tmp, O_RDWR, 0600);
    if (!out)
      return Fail(win::ERROR_CANTWRITE,
                  u"the copy " + UTF8ToString(tmp) + u" cannot be created (" + Errno(errno) + u")");
    DWORD e = WriteCopy(out.Get());
    if (!e && renameat(dir, tmp.c_str(), dir, files_.name.c_str()) != 0)
      e = Fail(win::ERROR_CANTWRITE, u"the copy cannot replace the hive (" + Errno(errno) + u")");
    if (e) {
      unlinkat(dir, tmp.c_str(), 0);
      return e;
    }
    if (!SyncFd(dir))
      return Fail(win::ERROR_CANTWRITE, u"its folder cannot be synced (" + Errno(errno) + u")");
    growth_ = 0;
    touched_.clear();
    changed_ = false;
    return 0;
  }
  bool ReadOnly() const override { return !readOnlyWhy_.empty(); }
  String ReadOnlyWhy() const override { return readOnlyWhy_; }
  std::string FileName() const override { return path_; }
  String FlushFailure() const override { return failure_; }

 private:
  // A key's subkeys in the order of their folded names (looked up by a binary search).
  struct Kid {
    std::vector<std::pair<String, Node>> list;
  };
  struct Pending {
    std::vector<RegValue> values;  // the key's whole list, as it will be written
    uint64_t cost = 0;             // what writing it adds to the hive, at most
  };
  // The values of one key by folded name (the first of a name, as a search of the list finds):
  // their names in one array and an open table of their places, so that a lookup touches a slot
  // and the entry it names and reads the value's name from neither the hive nor a conversion.
  struct ValueIndex {
    struct Entry {
      String name;  // as the hive holds it
      hive_value_h value = 0;
      size_t hash = 0;  // of the folded name
    };
    Node node = 0;
    std::vector<Entry> entries;
    std::vector<uint32_t> slots;  // 1 + the entry's place; 0 for a free slot

    static size_t Hash(StringView folded) { return std::hash<StringView>()(folded); }
    const Entry* Find(StringView folded) const {
      if (slots.empty()) return nullptr;
      const size_t mask = slots.size() - 1, hash = Hash(folded);
      for (size_t s = hash & mask;; s = (s + 1) & mask) {
        const uint32_t at = slots[s];
        if (!at) return nullptr;
        const Entry& e = entries[at - 1];
        if (e.hash == hash && RegCompareFolded(e.name, folded) == 0) return &e;
      }
    }
    void Make(hive_h* h, Node n, int fd) {
      node = n;
      entries.clear();
      slots.clear();
      hive_value_h* vals = qhivex::hivex_node_values(h, hive_node_h(n));
      if (!vals) return;
      size_t count = 0;
      while (vals[count]) ++count;
      size_t size = 8;
      while (size < 2 * count) size *= 2;
      slots.assign(size, 0);
      entries.reserve(count);
      for (size_t i = 0; i < count; ++i) {
        String name = ValueKey(h, vals[i], fd);
        const String folded = RegFoldName(name);
        if (Find(folded)) continue;  // a second value of the same name is never found
        const size_t hash = Hash(folded);
        size_t s = hash & (size - 1);
        while (slots[s]) s = (s + 1) & (size - 1);
        entries.push_back({std::move(name), vals[i], hash});
        slots[s] = uint32_t(entries.size());
      }
      free(vals);
    }
  };

  // The indexes of the keys whose values were looked up last (a lookup of a key's value may look
  // at another key in between: the current control set's number, say), the oldest made anew.
  // Where the cells of names the library does not decode are read: the recovered image of a
  // dirty hive, else the hive file.
  int CellsFd() const { return files_.image ? files_.image.Get() : files_.file.Get(); }
  const ValueIndex& Index(Node n) {
    for (ValueIndex& i : valueIndex_)
      if (i.node == n && n != 0) return i;
    ValueIndex& i = valueIndex_[nextIndex_];
    nextIndex_ = (nextIndex_ + 1) % valueIndex_.size();
    i.Make(h_, n, CellsFd());
    return i;
  }
  void ForgetIndex() {
    for (ValueIndex& i : valueIndex_) {
      i.node = 0;
      i.entries.clear();
      i.slots.clear();
    }
  }

  Kid& Kids(Node n) {
    auto it = kids_.find(n);
    if (it != kids_.end()) return it->second;
    Kid k;
    hive_node_h* c = qhivex::hivex_node_children(h_, hive_node_h(n));
    if (c) {
      // A damaged hive may list a key below itself, twice, or below two parents: each key is
      // taken once, under the parent the walk of the tree placed it (the one it names itself,
      // as Windows reads it), so the tree has no loops.
      if (parentOf_.empty()) parentOf_[Root()] = 0;  // the root is nobody's child
      std::unordered_set<Node> here;
      for (hive_node_h* p = c; *p; ++p) {
        if (Node(*p) == Root() || !here.insert(*p).second) continue;
        if (auto pl = placed_.find(*p); pl != placed_.end() && pl->second != n) continue;
        auto known = parentOf_.find(*p);
        if (known != parentOf_.end() && known->second != n) continue;
        parentOf_[*p] = n;
        // The name is kept here only: the parent's list is where a subkey's name is looked for.
        k.list.emplace_back(ChildName(*p), *p);
      }
      free(c);
    }
    // Equal folded names keep the order of the list (the first one is found).
    auto byName = [](const std::pair<String, Node>& a, const std::pair<String, Node>& b) {
      return RegCompareFolded(a.first, b.first) < 0;
    };
    std::stable_sort(k.list.begin(), k.list.end(), byName);
    // Two subkeys of one name (a damaged list, or names that did not decode alike): the later
    // ones get a mark that keeps each one's name its own, so that a walk by name reaches each
    // key once and never the same key twice.
    bool renamed = false;
    std::unordered_set<String> taken;  // the folded names of the list, once one is met twice
    for (size_t i = 1; i < k.list.size(); ++i) {
      if (RegCompareFolded(k.list[i - 1].first, k.list[i].first) != 0) continue;
      if (taken.empty())
        for (const auto& e : k.list) taken.insert(RegFoldName(e.first));
      for (size_t j = i;
           j < k.list.size() && RegCompareFolded(k.list[i - 1].first, k.list[j].first) == 0; ++j) {
        String name;
        for (int mark = 2;; ++mark) {
          name = k.list[j].first + u"%" + Num(uint64_t(mark));
          if (taken.insert(RegFoldName(name)).second) break;
        }
        k.list[j].first = name;
        names_[k.list[j].second] = name;
        renamed = true;
      }
    }
    if (renamed) std::stable_sort(k.list.begin(), k.list.end(), byName);
    k.list.shrink_to_fit();
    return kids_[n] = std::move(k);
  }
  // A subkey's name: as the hive library decodes it, else (a name that does not decode, or none)
  // from the bytes of its cell, never empty.
  String ChildName(Node n) {
    if (auto it = names_.find(n); it != names_.end()) return it->second;
    CStr s(qhivex::hivex_node_name(h_, hive_node_h(n)));
    String name;
    if (s.p && qhivex::hivex_node_name_len(h_, hive_node_h(n)) > 0) {
      name = UTF8ToString(std::string_view(s.p, qhivex::hivex_node_name_len(h_, hive_node_h(n))));
    } else {
      const int fd = CellsFd();
      std::vector<uint8_t> cell(kNkName + 0xFFFF);
      const ssize_t got = pread(fd, cell.data(), cell.size(), off_t(n));
      bool clean = false;
      name = KeyNameOfCell(cell.data(), got > 0 ? size_t(got) : 0, clean);
    }
    names_[n] = name;
    return name;
  }
  void Changed(Node n) {
    times_[n] = NowFileTime();
    touched_.insert(n);
    changed_ = true;
  }
  DWORD Refuse(DWORD err, const String& why) {
    Notice(u"Registry hive " + UTF8ToString(path_) + u": change refused: " + why);
    return err;
  }
  DWORD Fail(DWORD err, const String& why) {
    failure_ = why;
    return err;
  }
  // The change fits when the hive, with everything not yet committed, stays within the format.
  DWORD CheckRoom(uint64_t more, uint64_t less = 0) {
    if (committedSize_ + growth_ + pendingBytes_ + more - less <= kMaxHiveFileSize) return 0;
    return Refuse(win::ERROR_NO_SYSTEM_RESOURCES, u"the hive would pass the format's limit of " +
                                                      Num(kMaxHiveFileSize >> 20) + u" MiB");
  }
  // A key's new value list, kept until the commit.
  DWORD Stage(Node n, std::vector<RegValue> values) {
    if (values.size() > kMaxValuesPerKey)
      return Refuse(win::ERROR_NO_SYSTEM_RESOURCES,
                    u"a key cannot hold more than " + Num(kMaxValuesPerKey) + u" values");
    const size_t maxData = minor_ >= 4 ? kMaxDataBigDataFormat : kMaxCellData;
    // The key's values are written anew as a whole, by names the hive library takes as C texts: a
    // value whose name holds a NUL would lose the rest of its name, so the key is not rewritten.
    for (const RegValue& v : values)
      if (v.name.find(u'\0') != String::npos)
        return Refuse(win::ERROR_NOT_SUPPORTED,
                      u"the key " + Name(n) +
                          u" holds a value whose name has a NUL character; its values cannot be "
                          u"written to this hive here");
    for (const RegValue& v : values)
      if (v.data.size() > maxData)
        return Refuse(win::ERROR_NOT_SUPPORTED, u"the value \"" + v.name + u"\" of key " + Name(n) +
                                                    u" holds " + Num(v.data.size()) +
                                                    u" bytes, and values above " + Num(maxData) +
                                                    u" bytes cannot be written to this hive here");
    uint64_t cost = ValuesCost(values);
    auto it = pending_.find(n);
    uint64_t old = it == pending_.end() ? 0 : it->second.cost;
    if (DWORD e = CheckRoom(cost, old)) return e;
    pendingBytes_ += cost - old;
    pending_[n] = Pending{std::move(values), cost};
    Changed(n);
    return 0;
  }
  DWORD Store(Node n, const std::vector<RegValue>& values) {
    ForgetIndex();  // the key's value cells change
    std::vector<std::string> keys;
    keys.reserve(values.size());
    std::vector<hive_set_value> set(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      keys.push_back(UTF8Encode(values[i].name));
      set[i].key = keys.back().data();
      uint32_t type = values[i].type;
      std::memcpy(&set[i].t, &type, sizeof type);
      set[i].len = values[i].data.size();
      set[i].value = reinterpret_cast<char*>(const_cast<uint8_t*>(values[i].data.data()));
    }
    if (qhivex::hivex_node_set_values(h_, hive_node_h(n), set.size(), set.data(), 0) != 0)
      return Fail(win::ERROR_CANTWRITE,
                  u"the values of key " + Name(n) + u" cannot be stored (" + Errno(errno) + u")");
    if (!SameValues(ReadValues(h_, hive_node_h(n)), values))
      return Fail(win::ERROR_CANTWRITE, u"the values of key " + Name(n) + u" do not read back");
    return 0;
  }
  // Writes the hive into the new copy and makes it ready to replace the hive.
  DWORD WriteCopy(int fd) {
    std::string name = FdPath(fd);
    if (qhivex::hivex_commit(h_, name.c_str(), 0) != 0)
      return Fail(win::ERROR_CANTWRITE, u"the copy cannot be written (" + Errno(errno) + u")");
    struct stat st;
    if (fstat(fd, &st) != 0)
      return Fail(win::ERROR_CANTWRITE, u"the copy cannot be read (" + Errno(errno) + u")");
    if (uint64_t(st.st_size) > kMaxHiveFileSize)
      return Fail(win::ERROR_NO_SYSTEM_RESOURCES, u"the copy passes the format's size limit");
    if (!StampTimes(fd, uint64_t(st.st_size)))
      return Fail(win::ERROR_CANTWRITE, u"the key times cannot be written (" + Errno(errno) + u")");
    if (!ReadsBack(name))
      return Fail(win::ERROR_CANTWRITE, u"the written copy does not read back with the changes");
    if (!KeepOwnerModeAttributes(files_.file.Get(), fd))
      return Fail(win::ERROR_CANTWRITE,
                  u"the copy cannot take the hive's owner and mode (" + Errno(errno) + u")");
    if (!SyncFd(fd) || !SyncFd(files_.dir.Get()))
      return Fail(win::ERROR_CANTWRITE, u"the copy cannot be synced (" + Errno(errno) + u")");
    committedSize_ = uint64_t(st.st_size);
    return 0;
  }
  // The library keeps the time stamps a key had (or its parent's, for a new key): the keys changed
  // get theirs in the copy, the base block the time of the write. Node handles are the offsets of
  // the key cells in the file.
  bool StampTimes(int fd, uint64_t size) {
    uint8_t buf[16];
    for (auto& [node, time] : times_) {
      if (node + 16 > size) continue;
      if (pread(fd, buf, 16, off_t(node)) != 16) return false;
      if (int32_t(GetLE32(buf)) >= 0 || buf[4] != 'n' || buf[5] != 'k') continue;
      PutLE64(buf + 8, time);
      if (pwrite(fd, buf + 8, 8, off_t(node + 8)) != 8) return false;
    }
    uint8_t block[512];
    if (pread(fd, block, sizeof block, 0) != ssize_t(sizeof block)) return false;
    PutLE64(block + kRegfTimeStamp, NowFileTime());
    SetHiveBaseBlockChecksum(block);
    return pwrite(fd, block, sizeof block, 0) == ssize_t(sizeof block);
  }
  // The copy opens and reads whole, and every key changed since the last commit reads the same as
  // in memory: name, values, subkeys and time stamp.
  bool ReadsBack(const std::string& name) {
    hive_h* g = qhivex::hivex_open(name.c_str(), 0);
    if (!g) return false;
    bool ok = ReadsWhole(g);
    for (auto it = touched_.begin(); ok && it != touched_.end(); ++it) {
      hive_node_h n = hive_node_h(*it);
      CStr a(qhivex::hivex_node_name(g, n)), b(qhivex::hivex_node_name(h_, n));
      ok = a.p && b.p && NodeNameBytes(g, n) == NodeNameBytes(h_, n) &&
           SameValues(ReadValues(g, n), ReadValues(h_, n)) && ChildIds(g, n) == ChildIds(h_, n);
      if (ok)
        if (auto t = times_.find(*it); t != times_.end())
          ok = uint64_t(qhivex::hivex_node_timestamp(g, n)) == t->second;
    }
    qhivex::hivex_close(g);
    return ok;
  }
  // The first change: the backup of the original, then the hive is opened for writing.
  DWORD MakeWritable() {
    if (!readOnlyWhy_.empty()) return win::ERROR_ACCESS_DENIED;
    if (writable_) return 0;
    if (!CellsHoldChanges(files_.file.Get(), h_)) {
      readOnlyWhy_ = u"it is damaged";
      return Refuse(win::ERROR_ACCESS_DENIED,
                    u"it is damaged (a key names cells the hive does not hold) and is never "
                    u"written");
    }
    if (DWORD e = MakeBackup()) return e;
    hive_h* w = qhivex::hivex_open(FdPath(files_.file.Get()).c_str(), HIVEX_OPEN_WRITE);
    if (!w)
      return Refuse(win::ERROR_CANTWRITE,
                    u"it cannot be opened for writing (" + Errno(errno) + u")");
    qhivex::hivex_close(h_);
    h_ = w;
    ForgetIndex();
    writable_ = true;
    return 0;
  }
  // Two backups at most: "<hive>.qvtbak", the hive as it was before the program first changed it
  // (kept from then on), and "<hive>.qvtbak1", the hive before the latest run of changes
  // (replaced by each run). Each is written whole under "<hive>.qvtbaknew" first and renamed into
  // place, so that a run killed meanwhile leaves no part of a backup under a backup's name.
  DWORD MakeBackup() {
    const int dir = files_.dir.Get();
    const std::string first = files_.name + ".qvtbak", latest = first + "1", tmp = first + "new";
    auto takenByOther = [&](const std::string& name) {
      const EntryKind k = EntryKindAt(dir, name);
      return k != EntryKind::Missing && k != EntryKind::Regular;
    };
    for (const std::string* name : {&first, &latest, &tmp})
      if (takenByOther(*name))
        return Refuse(win::ERROR_ACCESS_DENIED,
                      u"the name " + UTF8ToString(*name) +
                          u" of its backup is taken by a link or a special file");
    if (EntryKindAt(dir, tmp) == EntryKind::Regular)
      unlinkat(dir, tmp.c_str(), 0);  // the part of a backup of a run that was killed
    UniqueFd out = CreateExclusiveAt(dir, tmp, O_WRONLY, 0600);
    if (!out)
      return Refuse(win::ERROR_CANTWRITE, u"its backup " + UTF8ToString(tmp) +
                                              u" cannot be created (" + Errno(errno) + u")");
    if (!CopyFdContent(files_.file.Get(), out.Get()) ||
        !KeepOwnerModeAttributes(files_.file.Get(), out.Get()) || !SyncFd(out.Get())) {
      int e = errno;
      unlinkat(dir, tmp.c_str(), 0);
      return Refuse(win::ERROR_CANTWRITE,
                    u"its backup " + UTF8ToString(tmp) + u" cannot be written (" + Errno(e) + u")");
    }
    out.Reset();
    // The first backup is never replaced; the latest one is.
    const bool isFirst = EntryKindAt(dir, first) == EntryKind::Missing;
    const std::string& name = isFirst ? first : latest;
    int r = isFirst ? renameat2(dir, tmp.c_str(), dir, name.c_str(), RENAME_NOREPLACE)
                    : renameat(dir, tmp.c_str(), dir, name.c_str());
    if (r != 0 && isFirst && errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: the name was free when it was looked at.
      r = EntryKindAt(dir, name) == EntryKind::Missing
              ? renameat(dir, tmp.c_str(), dir, name.c_str())
              : (errno = EEXIST, -1);
    }
    if (r != 0 || !SyncFd(dir)) {
      int e = errno;
      unlinkat(dir, tmp.c_str(), 0);
      return Refuse(win::ERROR_CANTWRITE, u"its backup " + UTF8ToString(name) +
                                              u" cannot be written (" + Errno(e) + u")");
    }
    return 0;
  }

  std::string path_;
  HiveFiles files_;
  hive_h* h_;
  String readOnlyWhy_;
  uint32_t minor_;
  bool writable_ = false;
  bool changed_ = false;
  String failure_;
  uint64_t committedSize_;  // the hive file as last written (or opened)
  uint64_t growth_ = 0;     // what the library added to it since, at most
  uint64_t pendingBytes_ = 0;
  std::unordered_map<Node, Pending> pending_;
  std::unordered_set<Node> touched_;  // keys changed since the last commit
  std::unordered_map<Node, Kid> kids_;
  std::unordered_map<Node, String> names_;
  std::unordered_map<Node, uint64_t> times_;
  std::unordered_map<Node, Node> parentOf_;
  // Keys listed by more than one parent, or by one they do not name: the parent each goes under.
  std::unordered_map<uint64_t, uint64_t> placed_;
  std::array<ValueIndex, 4> valueIndex_;
  size_t nextIndex_ = 0;
};

// The logs beside a hive ("<name>.LOG", ".LOG1", ".LOG2", found without case), in that order.
std::vector<HiveLog> ReadLogs(int dir, const std::string& hiveName, std::vector<String>& notes) {
  std::vector<HiveLog> logs;
  UniqueFd listFd(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* d = listFd ? fdopendir(listFd.Release()) : nullptr;
  if (!d) return logs;
  std::vector<std::string> found[3];
  const String base = RegFoldName(UTF8ToString(hiveName));
  const char16_t* const ends[3] = {u".LOG", u".LOG1", u".LOG2"};
  while (dirent* e = readdir(d)) {
    String f = RegFoldName(UTF8ToString(e->d_name));
    for (int i = 0; i < 3; ++i)
      if (f == base + ends[i]) found[i].push_back(e->d_name);
  }
  closedir(d);
  for (auto& names : found)
    for (auto& name : names) {
      HiveLog log;
      log.name = name;
      UniqueFd fd = OpenRegularAt(dir, name, O_RDONLY);
      if (!fd || !ReadAll(fd.Get(), kMaxHiveLogSize, log.bytes)) {
        notes.push_back(UTF8ToString(name) + u": cannot be read or is larger than " +
                        Num(kMaxHiveLogSize >> 20) + u" MiB; not used");
        continue;
      }
      logs.push_back(std::move(log));
    }
  return logs;
}

String JoinNotes(const std::vector<String>& notes) {
  String s;
  for (auto& n : notes) s += (s.empty() ? u"" : u"; ") + n;
  return s;
}

}  // namespace

bool HiveIsDirty(const std::string& hostPath) {
  std::string folder, name;
  SplitHostPath(hostPath, folder, name);
  UniqueFd dir = OpenFolder(folder);
  UniqueFd fd = dir ? OpenRegularAt(dir.Get(), name, O_RDONLY) : UniqueFd();
  uint8_t block[512];
  if (!fd || pread(fd.Get(), block, sizeof block, 0) != ssize_t(sizeof block)) return false;
  return std::memcmp(block, "regf", 4) == 0 &&
         GetLE32(block + kRegfPrimarySeq) != GetLE32(block + kRegfSecondarySeq);
}

std::unique_ptr<RegHive> OpenHiveFile(const std::string& hostPath, String& message,
                                      const std::string& root, bool* AInformational,
                                      bool* AReadInPart) {
  message.clear();
  if (AInformational) *AInformational = false;
  // Until the hive is open: skipped, so not read.
  if (AReadInPart) *AReadInPart = true;
  const String who = u"Registry hive " + UTF8ToString(hostPath);
  HiveFiles f;
  std::string folder, rel, link;
  SplitHostPath(hostPath, folder, f.name);
  String throughLink;  // the folder link on the way from the image's folder, when there is one
  if (!root.empty()) {
    if (!PathBelow(root, folder, rel)) {
      message = who + u" lies outside the image's folder; skipped";
      return nullptr;
    }
    f.dir = OpenFolderBelow(root, rel, &link);
    if (!f.dir && errno == ELOOP) {
      f.dir = OpenFolder(folder);
      const std::string real = f.dir ? FdRealPath(f.dir.Get()) : std::string();
      throughLink =
          UTF8ToString(link) + (real.empty() ? String() : u" (to " + UTF8ToString(real) + u")");
    }
  } else {
    f.dir = OpenFolder(folder);
  }
  if (f.dir) f.file = OpenRegularAt(f.dir.Get(), f.name, O_RDONLY);
  if (!f.file) {
    message = who + (errno == ELOOP    ? u" is a symbolic link; skipped"
                     : errno == EINVAL ? u" is not a regular file; skipped"
                                       : u" is missing or not a hive file; skipped");
    return nullptr;
  }
  uint8_t block[512];
  if (pread(f.file.Get(), block, sizeof block, 0) != ssize_t(sizeof block) ||
      std::memcmp(block, "regf", 4) != 0) {
    message = who + u" is missing or not a hive file; skipped";
    return nullptr;
  }
  // Hives are read through libhivex, loaded now: without it no hive can be read.
  if (!qhivex::Available()) {
    message = who + u" cannot be read (the library is not loaded: " +
              UTF8ToString(qhivex::LoadError()) + u"); skipped";
    return nullptr;
  }
  std::vector<String> said;  // what the log is told, in order
  String readOnly;           // why nothing may be written, when so
  if (!throughLink.empty()) {
    readOnly = u"its folder is reached through a link";
    said.push_back(u"is read through the folder link " + throughLink +
                   u", which may lead out of the image: it and its backups are never written; "
                   u"opened read-only");
  }
  std::string source = FdPath(f.file.Get());
  if (source.empty()) {
    source = hostPath;
    readOnly = u"no file descriptor names on this system";
    said.push_back(u"cannot be written here (no /proc); opened read-only");
  }
  const std::string base = source;  // the hive file as it stands
  const bool dirty = GetLE32(block + kRegfPrimarySeq) != GetLE32(block + kRegfSecondarySeq);
  bool withLogs = false;  // the logs' changes are in what is read
  String logsUnused;      // why a dirty hive is read without its logs
  String names;           // the logs found
  HiveLogResult r;
  if (dirty) {
    readOnly = u"its logs hold changes never written to it";
    std::vector<String> notes;
    std::vector<HiveLog> logs = ReadLogs(f.dir.Get(), f.name, notes);
    TBytes image;
    if (logs.empty()) {
      notes.push_back(u"no log files (.LOG, .LOG1, .LOG2) beside it");
    } else if (!ReadAll(f.file.Get(), kMaxHiveFileSize, image)) {
      notes.push_back(u"the hive cannot be read whole");
    } else {
      r = ApplyHiveLogs(image, logs);
      notes.insert(notes.end(), r.notes.begin(), r.notes.end());
    }
    if (r.applied && !source.empty() && source != hostPath) {
      UniqueFd mem(memfd_create("qvt-hive", MFD_CLOEXEC));
      // One write moves at most 2 GiB less a page: the image goes in as many as it takes.
      bool stored = bool(mem);
      for (size_t done = 0; stored && done < image.size();) {
        const ssize_t n = write(mem.Get(), image.data() + done, image.size() - done);
        stored = n > 0;
        if (stored) done += size_t(n);
      }
      if (stored) {
        f.image = std::move(mem);
        source = FdPath(f.image.Get());
      } else {
        r.applied = false;
        notes.push_back(u"no memory for the recovered hive");
      }
    }
    for (auto& l : logs) names += (names.empty() ? u"" : u", ") + UTF8ToString(l.name);
    withLogs = r.applied;
    if (!withLogs) logsUnused = JoinNotes(notes);
    if (withLogs && !notes.empty()) said.push_back(u"left out of the logs: " + JoinNotes(notes));
  }
  hive_h* h = qhivex::hivex_open(source.c_str(), 0);
  if (h && !ReadsWhole(h)) {
    qhivex::hivex_close(h);
    h = nullptr;
  }
  if (!h && withLogs) {
    // The hive the logs give does not read: whatever the logs did, the hive is read without them.
    const int e = errno;
    withLogs = false;
    logsUnused = u"the hive they give cannot be read (" + Errno(e) + u")";
    f.image = UniqueFd();
    source = base;
    h = qhivex::hivex_open(source.c_str(), 0);
    if (h && !ReadsWhole(h)) {
      qhivex::hivex_close(h);
      h = nullptr;
    }
  }
  if (dirty) {
    if (withLogs)
      said.push_back(
          u"holds changes in its transaction logs that were never written to it: the "
          u"logs (" +
          names + u") were applied in memory, as Windows does when it loads the hive (" +
          Num(r.entries) + u" entries, now at sequence " + Num(r.sequence) +
          u"); opened read-only");
    else
      said.push_back(
          u"has changes in its log files (.LOG, .LOG1, .LOG2) that were never written "
          u"to it, and they could not be applied (" +
          logsUnused + u"): it is read without them and may show an older state; opened read-only");
  }
  bool damaged = false;  // read in part
  if (!h) {
    int e = errno;
    h = qhivex::hivex_open(source.c_str(), HIVEX_OPEN_UNSAFE);
    if (!h) {
      message = who + u" is damaged (" + Errno(e) + u") and cannot be read; skipped";
      for (auto& s : said) message += u"; " + s;
      return nullptr;
    }
    readOnly = u"it is damaged";
    damaged = true;
    said.push_back(
        u"is damaged: it is read in part (what cannot be read is left out) and never "
        u"written");
  }
  // The shape of the key tree: subkey lists that name a key twice, keys listed by two parents or
  // by one they do not name, lists out of order or with two keys of one name, keys without a name.
  // Windows would not find some of those keys, or find them twice: the hive is damaged.
  TreeShape shape = HiveTreeShape(h, f.image ? f.image.Get() : f.file.Get());
  if (!shape.damage.empty()) {
    String what;
    for (const String& d : shape.damage) what += (what.empty() ? u"" : u"; ") + d;
    readOnly = u"it is damaged";
    if (!damaged)
      said.push_back(u"is damaged (" + what +
                     u"): it is read in part, each key once, and never written");
    else
      said.push_back(u"its key tree is damaged too (" + what + u")");
    damaged = true;
  }
  if (readOnly.empty() && faccessat(f.dir.Get(), f.name.c_str(), W_OK, 0) != 0) {
    readOnly = u"it cannot be written";
    said.push_back(u"cannot be written; opened read-only");
  }
  for (auto& s : said) message += (message.empty() ? who + u" " : u"; ") + s;
  const bool inPart = damaged || (dirty && !withLogs);
  if (AReadInPart) *AReadInPart = inPart;
  if (AInformational) *AInformational = !message.empty() && !inPart;
  struct stat st;
  uint64_t size = fstat(f.file.Get(), &st) == 0 ? uint64_t(st.st_size) : 0;
  return std::make_unique<HivexHive>(hostPath, std::move(f), h, readOnly,
                                     GetLE32(block + kRegfMinorVersion), size,
                                     std::move(shape.placed));
}

}  // namespace platform
