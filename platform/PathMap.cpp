#include "platform/PathMap.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/FileReadAhead.h"
#include "platform/FolderEntries.h"
#include "platform/Machine.h"
#include "platform/Notices.h"
#include "platform/WinTypes.h"
#include "rtl/CodePages.h"

namespace platform {

namespace {

thread_local bool t_wow64Redirection = true;

// ---- host names ----

constexpr char16_t kEscape = 0xDC00;

bool WindowsRefuses(uint8_t b) {
  return b < 0x20 || b == '<' || b == '>' || b == ':' || b == '"' || b == '|' || b == '?' ||
         b == '*' || b == '\\';
}

// Appends the UTF-16 form of one host name (no "/" in it); as text to show (asName false), only
// the bytes that are not UTF-8 are escaped.
void AppendHostName(std::string_view s, String& out, bool asName = true) {
  if (asName && (s == "." || s == "..")) {  // the folder and its parent, not names
    out.append(s.begin(), s.end());
    return;
  }
  // Windows drops dots and blanks at the end of a name: those bytes are escaped.
  size_t end = s.size();
  while (asName && end > 0 && (s[end - 1] == '.' || s[end - 1] == ' ')) --end;
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t b = uint8_t(s[i]);
    if (i >= end || (asName && b < 0x80 && WindowsRefuses(b))) {
      out += char16_t(kEscape + b);
      ++i;
      continue;
    }
    if (b < 0x80) {
      out += char16_t(b);
      ++i;
      continue;
    }
    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
    int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    uint32_t c = extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra > 0 && i + size_t(extra) < s.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const uint8_t cb = uint8_t(s[i + size_t(k)]);
      if ((cb & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (cb & 0x3F);
    }
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (!ok || c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += char16_t(kEscape + b);
      ++i;
      continue;
    }
    i += size_t(extra) + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += char16_t(0xD800 + (c >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
}

// ---- host facts ----

void FillHostStat(const struct statx& sx, HostStat& h) {
  h.mode = sx.stx_mode;
  h.size = sx.stx_size;
  h.dev = (uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  h.ino = sx.stx_ino;
  h.nlink = sx.stx_nlink;
  h.atime = sx.stx_atime.tv_sec;
  h.atimeNs = sx.stx_atime.tv_nsec;
  h.mtime = sx.stx_mtime.tv_sec;
  h.mtimeNs = sx.stx_mtime.tv_nsec;
  h.ctime = sx.stx_ctime.tv_sec;
  h.ctimeNs = sx.stx_ctime.tv_nsec;
  h.hasBtime = (sx.stx_mask & STATX_BTIME) != 0;
  h.btime = h.hasBtime ? sx.stx_btime.tv_sec : h.mtime;
  h.btimeNs = h.hasBtime ? sx.stx_btime.tv_nsec : h.mtimeNs;
}

bool LStatHost(const std::string& path, HostStat& h, const Volume* vol) {
  struct statx sx;
  if (StatxOnVolume(vol, AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, &sx) != 0) return false;
  FillHostStat(sx, h);
  return true;
}

// Paths below this length are used as they are; longer ones go through an anchor folder.
constexpr size_t kReachLimit = 3000;

// The anchor folders of a long path: each step opens at most kReachLimit bytes of it below the
// previous step. With beneath set, no step may leave the folder it starts from (a volume's root),
// whichever links lie on the way.
std::string Reach(const std::string& path, std::shared_ptr<HostAnchor>& anchor, int rootFd) {
  anchor.reset();
  if (path.size() < kReachLimit) return path;
  int base = rootFd >= 0 ? rootFd : AT_FDCWD;
  size_t pos = 0;
  if (rootFd < 0 && path[0] == '/') {
    pos = 1;
    base = -1;
  }
  int cur = -1;
  auto step = [&](const std::string& chunk) {
    const int from = cur >= 0 ? cur : base >= 0 ? base : AT_FDCWD;
    const std::string rel = cur < 0 && base < 0 ? "/" + chunk : chunk;
    int fd;
    if (rootFd >= 0) {
      struct open_how how = {};
      how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
      fd = int(syscall(SYS_openat2, from, rel.c_str(), &how, sizeof how));
    } else {
      fd = openat(from, rel.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    const int e = errno;
    if (cur >= 0) close(cur);
    cur = fd;
    errno = e;
    return fd >= 0;
  };
  while (path.size() - pos >= kReachLimit) {
    // The longest run of whole components that stays below the limit.
    size_t cut = path.rfind('/', pos + kReachLimit - 1);
    if (cut == std::string::npos || cut <= pos) {
      errno = ENAMETOOLONG;
      if (cur >= 0) close(cur);
      return {};
    }
    if (!step(path.substr(pos, cut - pos))) return {};
    pos = cut + 1;
  }
  anchor = std::make_shared<HostAnchor>();
  anchor->fd = cur;
  return "/proc/self/fd/" + std::to_string(cur) + "/" + path.substr(pos);
}

// ---- resolution scopes ----

std::atomic<uint64_t> g_fileGeneration{1};
// Set by the process's first change of a file (NoteFileChange).
std::atomic<bool> g_filesChanged{false};

// What every scope holds is ended: a change of files, or of the names that reach them.
void EndWhatScopesHold() { g_fileGeneration.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

uint64_t FileChangeGeneration() { return g_fileGeneration.load(std::memory_order_relaxed); }

namespace {

thread_local ResolveScope* t_scope = nullptr;

std::function<void(const String&, bool)> g_resolutionObserver;  // tests only

// A call chain resolves a few names; a run (a system check, a collector's refresh) thousands.
constexpr size_t kChainPaths = 8, kRunPaths = 4096, kScopeFolders = 4096;

// A folder's entries by their folded names, as one listing of it found them, with the folder's
// identity and change times then and the code pages its names were read in.
struct FoldedIndex {
  uint64_t ino = 0;
  int64_t mtime = 0, mnsec = 0, ctime = 0, cnsec = 0;
  Cardinal ansi = 0, oem = 0;
  std::unordered_map<String, std::string> byFold;
  // Names that differ only in case (a tree copied onto a Linux disk, POSIX names on NTFS): every
  // entry of such a folded name, in byte order (the code-page readings after the names' own
  // forms); byFold holds the first of them.
  std::unordered_map<String, std::vector<std::string>> twins;
  // The entries the listing told to be folders (not links, not of unknown type).
  std::unordered_set<std::string> folders;
};

// What a scope learnt of the folders on the way of its paths: the host folder that one spelling
// of a folder path (its drive letter and components as given, after the redirection) leads to,
// or that no such folder is there. Each spelling is walked once; a path below it starts there.
// Once the folder was listed for a name its exact spelling missed, the scope keeps that listing:
// a name it lacks is not in the folder for the scope's time (the process's own changes end it).
// On a volume of the examined machine, where names may differ only in case, what a scope learnt
// of a folder settles a path below it only once the folder is known to be "single": no folder on
// the way to it has two entries of one name, so that no other entry could hold the rest.
struct FolderFacts {
  std::string host;  // the host folder (empty when missing)
  bool missing = false;
  std::shared_ptr<const FoldedIndex> listing;
  bool single = false;
};
// Found by the key's text without a copy of it.
struct FolderKeyHash {
  using is_transparent = void;
  size_t operator()(StringView k) const { return std::hash<StringView>{}(k); }
};
struct FolderKeyEqual {
  using is_transparent = void;
  bool operator()(StringView a, StringView b) const { return a == b; }
};
using FolderMap = std::unordered_map<String, FolderFacts, FolderKeyHash, FolderKeyEqual>;

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

bool StartsWith(StringView s, StringView prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

std::vector<StringView> SplitComponents(StringView s) {
  std::vector<StringView> out;
  out.reserve(16);
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = i;
    while (j < s.size() && !IsSep(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Windows drops trailing dots and blanks of a component ("name. " is "name").
StringView StripTrailingDotsAndBlanks(StringView c) {
  if (c == u"." || c == u"..") return c;
  size_t n = c.size();
  while (n > 0 && (c[n - 1] == u'.' || c[n - 1] == u' ')) --n;
  return c.substr(0, n);
}

bool ValidComponent(StringView c) {
  // "." and ".." are left only in "\\?\" paths, which take every name literally.
  if (c == u"." || c == u"..") return false;
  for (char16_t ch : c) {
    if (ch < 32) return false;
    // The escapes of a NUL and a "/" byte, which no host name holds: from data they would cut
    // the host path or add components to it ("x" U+DC2F ".." climbs out of any folder).
    if (ch == kEscape || ch == kEscape + u'/') return false;
    switch (ch) {
      case u'<':
      case u'>':
      case u':':
      case u'"':
      case u'|':
      case u'?':
      case u'*':
      case u'/':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

uint32_t ErrnoToLookupError(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
      return win::ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
      return win::ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
      return win::ERROR_CANT_RESOLVE_FILENAME;
    default:
      return win::ERROR_PATH_NOT_FOUND;
  }
}

// 1 when the path, links resolved, lies in the root; 0 when outside; -1 when it cannot be resolved.
int WithinRoot(const std::string& realRoot, const std::string& path) {
  std::string r;
  if (!HostRealPath(path, r)) return -1;
  bool in =
      r == realRoot || (r.size() > realRoot.size() &&
                        r.compare(0, realRoot.size(), realRoot) == 0 && r[realRoot.size()] == '/');
  return in ? 1 : 0;
}

// WithinRoot for folders, remembered: a scan resolves many files of one folder.
int FolderWithinRoot(const std::string& realRoot, const std::string& folder) {
  static std::mutex mu;
  static std::unordered_map<std::string, int> known;
  std::string key = realRoot + '\0' + folder;
  {
    std::lock_guard<std::mutex> g(mu);
    auto it = known.find(key);
    if (it != known.end()) return it->second;
  }
  int r = WithinRoot(realRoot, folder);
  if (r >= 0) {
    std::lock_guard<std::mutex> g(mu);
    if (known.size() > 4096) known.clear();
    known[key] = r;
  }
  return r;
}

// A host name that is not UTF-8 (a byte at or above 0x80 that no UTF-8 sequence holds).
bool HasNonUtf8Byte(const String& hostForm) {
  for (char16_t c : hostForm)
    if (c >= kEscape + 0x80 && c <= kEscape + 0xFF) return true;
  return false;
}

// The index of a folder's entries by their folded names. Folders are indexed once and the index
// is kept while the folder stays unchanged (same change times); AStable is false for an index of
// a folder that changed within the last two seconds, which is used once and not kept. Null when
// the folder cannot be listed.
// A name that is not UTF-8 (a tree copied from a Windows disk by a tool that writes its names in
// the machine's ANSI or OEM code page) is also found by the name it has in those pages, so the
// Windows names of the machine's registry and files reach it.
// AKnown: the folder's facts as a look-up of it found them a moment ago (it is not asked again).
// The indexes kept, by host folder (any thread's: a read-ahead helper lists for the run).
std::mutex g_indexMu;
std::unordered_map<std::string, std::shared_ptr<const FoldedIndex>>& IndexCache() {
  static auto* cache = new std::unordered_map<std::string, std::shared_ptr<const FoldedIndex>>;
  return *cache;
}

bool IndexCurrent(const FoldedIndex& x, uint64_t AIno, int64_t AMtime, int64_t AMnsec,
                  int64_t ACtime, int64_t ACnsec) {
  return x.ino == AIno && x.mtime == AMtime && x.mnsec == AMnsec && x.ctime == ACtime &&
         x.cnsec == ACnsec && x.ansi == GetAnsiCodePage() && x.oem == GetOemCodePage();
}
bool IndexCurrent(const FoldedIndex& x, const HostStat& AFacts) {
  return IndexCurrent(x, AFacts.ino, AFacts.mtime, AFacts.mtimeNs, AFacts.ctime, AFacts.ctimeNs);
}

// The index kept of a folder, current or not (IndexCurrent tells); null when none is kept.
std::shared_ptr<const FoldedIndex> KeptFolderIndex(const std::string& dir) {
  std::lock_guard<std::mutex> g(g_indexMu);
  auto& cache = IndexCache();
  auto it = cache.find(dir);
  return it == cache.end() ? nullptr : it->second;
}

std::shared_ptr<const FoldedIndex> FolderIndex(const std::string& dir, bool& AStable,
                                               const HostStat* AKnown = nullptr,
                                               const Volume* AVolume = nullptr) {
  auto& cache = IndexCache();
  AStable = false;
  struct stat ds {};
  if (AKnown) {
    ds.st_ino = ino_t(AKnown->ino);
    ds.st_mtim = {time_t(AKnown->mtime), long(AKnown->mtimeNs)};
    ds.st_ctim = {time_t(AKnown->ctime), long(AKnown->ctimeNs)};
  } else if (AVolume) {
    // On a FUSE volume the facts a look-up brought (StatxOnVolume): no round trip for them.
    struct statx sx;
    if (StatxOnVolume(AVolume, AT_FDCWD, dir.c_str(), 0, &sx) != 0) return nullptr;
    ds.st_ino = ino_t(sx.stx_ino);
    ds.st_mtim = {time_t(sx.stx_mtime.tv_sec), long(sx.stx_mtime.tv_nsec)};
    ds.st_ctim = {time_t(sx.stx_ctime.tv_sec), long(sx.stx_ctime.tv_nsec)};
  } else if (stat(dir.c_str(), &ds) != 0) {
    return nullptr;
  }
  const Cardinal ansi = GetAnsiCodePage(), oem = GetOemCodePage();
  auto same = [&](const FoldedIndex& x) {
    return IndexCurrent(x, uint64_t(ds.st_ino), ds.st_mtim.tv_sec, ds.st_mtim.tv_nsec,
                        ds.st_ctim.tv_sec, ds.st_ctim.tv_nsec);
  };
  {
    std::lock_guard<std::mutex> g(g_indexMu);
    auto it = cache.find(dir);
    if (it != cache.end() && same(*it->second)) {
      AStable = true;
      return it->second;
    }
  }
  auto idx = std::make_shared<FoldedIndex>();
  idx->ino = uint64_t(ds.st_ino);
  idx->mtime = ds.st_mtim.tv_sec;
  idx->mnsec = ds.st_mtim.tv_nsec;
  idx->ctime = ds.st_ctim.tv_sec;
  idx->cnsec = ds.st_ctim.tv_nsec;
  idx->ansi = ansi;
  idx->oem = oem;
  // The entries straight from the kernel: opendir would ask the folder's facts once more (a round
  // trip on a FUSE mount), and they were asked before it was opened, so that a change after that
  // is told by a newer time at the next look.
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (dfd < 0) return nullptr;
  std::vector<std::string> codePageNamed;
  // A second entry of a folded name makes the name's list of twins.
  auto add = [&idx](String fold, const std::string& name, bool ownForm) {
    auto [it, fresh] = idx->byFold.emplace(fold, name);
    if (fresh || it->second == name) return;
    std::vector<std::string>& all = idx->twins[fold];
    if (all.empty()) all.push_back(it->second);
    if (std::find(all.begin(), all.end(), name) != all.end()) return;
    all.push_back(name);
    if (ownForm && name < it->second) it->second = name;
  };
  const bool whole = ForEachFolderEntry(dfd, [&](const char* nm, unsigned char type) {
    const String form = HostNameToString(nm);
    add(FoldName(form), nm, true);
    if (type == DT_DIR) idx->folders.emplace(nm);
    if (HasNonUtf8Byte(form)) codePageNamed.push_back(nm);
  });
  if (!whole) {
    close(dfd);
    return nullptr;
  }
  close(dfd);
  for (auto& t : idx->twins) std::sort(t.second.begin(), t.second.end());
  // The code-page readings come after every name's own form, which they never replace.
  for (Cardinal page : {ansi, oem})
    for (const std::string& n : codePageNamed) add(FoldName(CodePageToString(n, page)), n, false);
  // A folder changed within the last two seconds may change again within the same tick of the
  // file system's clock without a new time: such an index is used once, not kept.
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec - std::max(ds.st_mtim.tv_sec, ds.st_ctim.tv_sec) < 2) return idx;
  AStable = true;
  std::lock_guard<std::mutex> g(g_indexMu);
  if (cache.size() >= 256) cache.clear();
  cache[dir] = idx;
  return idx;
}

// The entry of a folder whose name folds like name; empty when none. AKept gets the folder's
// index when it may be kept.
std::string FindFolded(const std::string& dir, StringView name,
                       std::shared_ptr<const FoldedIndex>* AKept = nullptr,
                       const HostStat* AKnown = nullptr, const Volume* AVolume = nullptr) {
  bool stable = false;
  std::shared_ptr<const FoldedIndex> idx = FolderIndex(dir, stable, AKnown, AVolume);
  if (!idx) return {};
  auto f = idx->byFold.find(FoldName(name));
  std::string result = f == idx->byFold.end() ? std::string() : f->second;
  if (AKept && stable) *AKept = std::move(idx);
  return result;
}

}  // namespace

bool KeptIndexLacks(const std::string& AFolder, const HostStat& AFacts, StringView AName) {
  const std::shared_ptr<const FoldedIndex> idx = KeptFolderIndex(AFolder);
  return idx && IndexCurrent(*idx, AFacts) && !idx->byFold.count(FoldName(AName));
}

void EntriesBeginning(const std::string& AFolder, const HostStat& AFacts, StringView ARest,
                      size_t AMax, std::vector<std::string>& ANames) {
  ANames.clear();
  bool stable = false;
  const std::shared_ptr<const FoldedIndex> idx = FolderIndex(AFolder, stable, &AFacts);
  if (!idx) return;
  // No name is longer than 255 units: the text past that is never asked about.
  const size_t longest = std::min<size_t>(ARest.size(), 255);
  for (size_t end = 1; end <= longest && ANames.size() < AMax; ++end) {
    if (end < ARest.size()) {
      const char16_t c = ARest[end];
      if (c != u' ' && c != u',' && c != u';' && c != u'"') continue;
    }
    const auto f = idx->byFold.find(FoldName(ARest.substr(0, end)));
    if (f != idx->byFold.end() &&
        std::find(ANames.begin(), ANames.end(), f->second) == ANames.end())
      ANames.push_back(f->second);
  }
}

namespace {

std::string ParentOf(const std::string& p) {
  size_t k = p.find_last_of('/');
  if (k == std::string::npos) return ".";
  if (k == 0) return "/";
  return p.substr(0, k);
}

// Paths a 32-bit process on 64-bit Windows reaches under system32 without redirection.
bool ExemptFromRedirection(const std::vector<StringView>& rest) {
  if (rest.empty()) return false;
  static const char16_t* const kExempt[] = {u"catroot", u"catroot2", u"driverstore", u"logfiles",
                                            u"spool"};
  for (const char16_t* e : kExempt)
    if (SameName(rest[0], e)) return true;
  return rest.size() >= 2 && SameName(rest[0], u"drivers") && SameName(rest[1], u"etc");
}

// Applies the Wow64 file-system redirection to a full "X:\..." path.
// The redirected form of full into AOut; false (AOut untouched) when it leads where full does.
bool RedirectInto(const Machine& m, const String& full, String& AOut) {
  if (!m.os.is64 || m.os.systemDir.empty() || m.os.windowsDir.empty()) return false;
  const String& sys = m.os.systemDir;
  const String& win = m.os.windowsDir;
  auto under = [&](StringView dir, size_t& AEnd) {
    AEnd = dir.size();
    return full.size() >= dir.size() && SameName(StringView(full).substr(0, dir.size()), dir) &&
           (full.size() == dir.size() || full[dir.size()] == u'\\');
  };
  // "<windows>\Sysnative": the system folder itself.
  static constexpr StringView kSysnative = u"\\Sysnative";
  size_t end = 0;
  if (full.size() >= win.size() + kSysnative.size() &&
      SameName(StringView(full).substr(0, win.size()), win) &&
      SameName(StringView(full).substr(win.size(), kSysnative.size()), kSysnative) &&
      (full.size() == win.size() + kSysnative.size() ||
       full[win.size() + kSysnative.size()] == u'\\')) {
    AOut = sys + full.substr(win.size() + kSysnative.size());
    return true;
  }
  if (!t_wow64Redirection || !under(sys, end)) return false;
  StringView tail = StringView(full).substr(end);
  if (ExemptFromRedirection(SplitComponents(tail))) return false;
  AOut = win + u"\\SysWOW64" + String(tail);
  return true;
}

String Redirect(const Machine& m, const String& full) {
  String out;
  return RedirectInto(m, full, out) ? out : full;
}

}  // namespace

char16_t FoldChar(char16_t c) {
  if (c < 0x80) return UpperAscii(c);
  if (c < 0x100) {
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
    if (c == 0xFF) return 0x178;
    return c;
  }
  if (c < 0x180) {
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return char16_t(c & ~1u);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
      return (c & 1) ? c : char16_t(c - 1);
    return c;
  }
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return char16_t(c - 32);
  if (c == 0x3C2) return 0x3A3;
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return char16_t(c - 37);
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return char16_t(c - 63);
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 32);
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) return char16_t(c & ~1u);
  return c;
}

bool SameName(StringView a, StringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && FoldChar(a[i]) != FoldChar(b[i])) return false;
  return true;
}

bool StartsWithName(StringView s, StringView prefix) {
  return s.size() >= prefix.size() && SameName(s.substr(0, prefix.size()), prefix);
}

String FoldName(StringView s) {
  String r(s);
  for (auto& c : r) c = FoldChar(c);
  return r;
}

String FullPathName(const Machine& m, StringView in, uint32_t& err) {
  err = 0;
  if (in.empty()) {
    err = win::ERROR_PATH_NOT_FOUND;
    return {};
  }
  // Most paths are full already: a capital drive letter, and components that are neither empty
  // nor "." or "..", with no "/" and nothing to drop at their ends. Such a path is its own form.
  if (in.size() >= 3 && in[0] >= u'A' && in[0] <= u'Z' && in[1] == u':' && in[2] == u'\\') {
    bool plain = true;
    for (size_t i = 3; i < in.size() && plain; ++i) {
      const char16_t c = in[i];
      if (c == u'/') plain = false;
      else if (c == u'\\') plain = in[i - 1] != u'\\';
      else if ((c == u'.' || c == u' ') && (i + 1 == in.size() || IsSep(in[i + 1]))) plain = false;
    }
    if (plain) return String(in);
  }
  String p(in);
  for (auto& c : p)
    if (c == u'/') c = u'\\';
  if (StartsWith(p, u"\\\\?\\") || StartsWith(p, u"\\\\.\\")) return p;

  String prefix;
  String rest;
  if (StartsWith(p, u"\\\\")) {
    // \\server\share\rest: the share is the root.
    size_t s1 = p.find(u'\\', 2);
    if (s1 == String::npos || s1 == 2) {
      err = win::ERROR_INVALID_NAME;
      return {};
    }
    size_t s2 = p.find(u'\\', s1 + 1);
    prefix = p.substr(0, s2 == String::npos ? p.size() : s2) + u"\\";
    rest = s2 == String::npos ? String() : p.substr(s2 + 1);
  } else if (p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == u':') {
    char16_t drive = UpperAscii(p[0]);
    prefix = String(1, drive) + u":\\";
    if (p.size() >= 3 && p[2] == u'\\') {
      rest = p.substr(3);
    } else {
      const String& cd = m.currentDir;
      String base = (cd.size() >= 3 && UpperAscii(cd[0]) == drive) ? cd.substr(3) : String();
      rest = base + u"\\" + p.substr(2);
    }
  } else {
    const String& cd = m.currentDir;
    char16_t drive = cd.size() >= 2 && IsDriveLetter(cd[0]) ? UpperAscii(cd[0]) : u'C';
    prefix = String(1, drive) + u":\\";
    if (p[0] == u'\\')
      rest = p.substr(1);
    else
      rest = (cd.size() > 3 ? cd.substr(3) : String()) + u"\\" + p;
  }

  std::vector<StringView> stack;
  for (StringView c : SplitComponents(rest)) {
    if (c == u".") continue;
    if (c == u"..") {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    StringView t = StripTrailingDotsAndBlanks(c);
    if (t.empty()) continue;
    stack.push_back(t);
  }
  String out = prefix;
  for (size_t i = 0; i < stack.size(); ++i) {
    if (i) out += u'\\';
    out += stack[i];
  }
  if (!stack.empty() && IsSep(in.back())) out += u'\\';
  return out;
}

namespace {

// On a gated drive (Volume::gate), where the part of the full drive path below its gate begins:
// after "X:\<gate>\" (the text's end for "X:\<gate>" itself); npos when the path does not
// begin with the gate.
size_t GateEnd(const Volume& v, StringView full) {
  if (full.size() < 3 || !IsSep(full[2])) return String::npos;
  size_t i = 3;
  while (i < full.size() && IsSep(full[i])) ++i;
  size_t j = i;
  while (j < full.size() && !IsSep(full[j])) ++j;
  if (j == i || !SameName(StripTrailingDotsAndBlanks(full.substr(i, j - i)), v.gate))
    return String::npos;
  while (j < full.size() && IsSep(full[j])) ++j;
  return j;
}

// Whether a folder of a volume that keeps its links inside lies in the volume's folder, its links
// resolved: through the anchor it was reached by (opened beneath the volume's folder), the rest is
// opened beneath the anchor; a short path is resolved (the answer kept for the folder).
bool FolderInsideVolume(const Volume& v, const std::string& AReach, const HostAnchor* AAnchor) {
  if (!AAnchor) return FolderWithinRoot(v.realRoot, AReach) == 1;
  const std::string prefix = "/proc/self/fd/" + std::to_string(AAnchor->fd) + "/";
  if (AReach.compare(0, prefix.size(), prefix) != 0) return WithinRoot(v.realRoot, AReach) == 1;
  struct open_how how = {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const std::string rest = AReach.substr(prefix.size());
  const int fd =
      int(syscall(SYS_openat2, AAnchor->fd, rest.empty() ? "." : rest.c_str(), &how, sizeof how));
  if (fd < 0) return false;
  close(fd);
  return true;
}

// ---- names that differ only in case ----

// How many folders one search for the entries that answer a path lists at most: names that differ
// only in case at every level of a long path would make their combinations endless.
constexpr size_t kTwinFolders = 1024;

// A search through the entries that answer a path where names differ only in case (an image
// copied onto a Linux disk, POSIX names on NTFS): depth first, at each folder the entry spelt as
// given first, its twins after it in byte order, each folder listed. Links are entered only where
// they lead to a folder inside the volume's folder.
struct TwinSearch {
  const Volume& vol;
  const std::vector<String>& comps;
  const std::vector<std::string>& names;
  size_t end;    // comps[0..end) are looked for
  bool folder;   // the entry at end - 1 is to be a folder
  size_t limit;  // the answers wanted
  std::vector<std::string> found;
  size_t twinLevel = SIZE_MAX;  // the first component that more than one entry answered
  size_t listed = 0;
  bool cut = false;         // more folders than kTwinFolders would have been listed
  size_t deepest = 0;       // the deepest component looked for in a listing
  std::string firstFolder;  // the first folder met that holds comps[0..end - 1)
  // The listings the scope keeps of the folders that hold comps[at], by at, with their host
  // folders: used for those folders without asking the disk again (as the walk does).
  std::vector<std::pair<std::string, std::shared_ptr<const FoldedIndex>>> held;

  TwinSearch(const Volume& AVol, const std::vector<String>& AComps,
             const std::vector<std::string>& ANames, size_t AEnd, bool AFolder, size_t ALimit)
      : vol(AVol), comps(AComps), names(ANames), end(AEnd), folder(AFolder), limit(ALimit) {}

  // comps[at] and those after it, below the host folder dir.
  void From(const std::string& dir, size_t at) {
    if (found.size() >= limit || cut) return;
    if (at >= end) {  // the folder itself
      found.push_back(dir);
      return;
    }
    if (at + 1 == end && firstFolder.empty()) firstFolder = dir;
    if (++listed > kTwinFolders) {
      cut = true;
      return;
    }
    std::shared_ptr<const FoldedIndex> idx;
    if (at < held.size() && held[at].second && held[at].first == dir) {
      idx = held[at].second;
    } else {
      bool stable = false;
      idx = FolderIndex(dir, stable, nullptr, &vol);
    }
    if (!idx) return;
    deepest = std::max(deepest, at);
    const String key = FoldName(comps[at]);
    std::vector<std::string> entries;
    if (auto t = idx->twins.find(key); t != idx->twins.end()) {
      entries = t->second;
      // The one spelt as given goes first.
      auto exact = std::find(entries.begin(), entries.end(), names[at]);
      if (exact != entries.end()) std::rotate(entries.begin(), exact, exact + 1);
      twinLevel = std::min(twinLevel, at);
    } else if (auto f = idx->byFold.find(key); f != idx->byFold.end()) {
      entries.push_back(f->second);
    }
    const bool last = at + 1 == end;
    for (const std::string& e : entries) {
      if (found.size() >= limit || cut) return;
      const std::string cand = JoinHost(dir, e);
      if ((!last || folder) && idx->folders.count(e)) {  // a folder as the listing saw it
        if (last)
          found.push_back(cand);
        else
          From(cand, at + 1);
        continue;
      }
      struct stat ls;
      if (lstat(cand.c_str(), &ls) != 0) continue;
      if (last && !folder) {
        found.push_back(cand);
        continue;
      }
      struct stat ds;
      if (S_ISLNK(ls.st_mode) && FolderWithinRoot(vol.realRoot, cand) != 1) continue;
      if (stat(cand.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) continue;
      if (last)
        found.push_back(cand);
      else
        From(cand, at + 1);
    }
  }
};

// The host path of the first n components as spelt (no case matched).
std::string SpeltHost(const Volume& v, const std::vector<std::string>& names, size_t n) {
  std::string h = v.hostRoot;
  for (size_t i = 0; i < n; ++i) h = JoinHost(h, names[i]);
  return h;
}

// The components of a full path below its drive, after the redirection, with their host names.
void ComponentsOf(const Machine& m, const String& full, std::vector<String>& comps,
                  std::vector<std::string>& names) {
  const String target = Redirect(m, full);
  for (StringView c : SplitComponents(StringView(target).substr(3))) {
    comps.emplace_back(c);
    names.push_back(StringToHostName(c));
  }
}

// Whether a volume is one of the examined machine's own (its links kept inside its folder).
bool MachineVolume(const Volume& v) {
  return !v.own && !v.userView && v.realRoot != "/" && !v.realRoot.empty();
}

// The walk of a resolution. folders: what the calling thread's scope knows of the folders on the
// way (null without a scope); the walk starts below the deepest folder it knows, and adds those it
// meets. settled: a miss that the scope's knowledge of a single folder decided.
uint32_t WalkPath(const Machine& m, const String& fullIn, ResolvedPath& out, FolderMap* folders,
                  bool& settled) {
  if (g_resolutionObserver) g_resolutionObserver(fullIn, t_wow64Redirection);
  String full = fullIn;
  if (StartsWith(full, u"\\\\?\\")) {
    full = full.substr(4);
    if (StartsWithName(full, u"UNC\\")) return win::ERROR_BAD_NETPATH;
  } else if (StartsWith(full, u"\\\\.\\")) {
    return win::ERROR_FILE_NOT_FOUND;
  } else if (StartsWith(full, u"\\\\")) {
    return win::ERROR_BAD_NETPATH;
  }
  if (full.size() < 2 || !IsDriveLetter(full[0]) || full[1] != u':') return win::ERROR_INVALID_NAME;
  if (full.size() == 2) full += u'\\';
  if (full[2] != u'\\') return win::ERROR_INVALID_NAME;
  full[0] = UpperAscii(full[0]);
  const Volume* vol = m.FindVolume(full[0]);
  if (!vol) return win::ERROR_PATH_NOT_FOUND;
  // A drive of this computer's folders holds only its gate: its root and every other name of it
  // are not there, and are never looked up.
  if (!vol->gate.empty() && GateEnd(*vol, full) == String::npos) return win::ERROR_PATH_NOT_FOUND;
  // Of this computer the machine reaches only what the user named: anything else is not there,
  // and is never looked up.
  if (vol->userView && UserViewReachOf(m, full) == UserViewReach::None)
    return win::ERROR_PATH_NOT_FOUND;

  String redirected;
  const String& target = RedirectInto(m, full, redirected) ? redirected : full;
  std::vector<StringView> comps = SplitComponents(StringView(target).substr(3));
  if (!vol->gate.empty()) {
    // Below the gate lies the host folder (a redirection never leads onto these drives).
    if (comps.empty() || !SameName(comps.front(), vol->gate)) return win::ERROR_PATH_NOT_FOUND;
    comps.erase(comps.begin());
  }
  for (StringView c : comps)
    if (!ValidComponent(c)) return win::ERROR_INVALID_NAME;

  out.full = full;
  out.volume = vol;
  if (comps.empty()) {
    out.host = out.logical = vol->hostRoot;
    out.exists = true;
    out.isRoot = true;
    return 0;
  }

  std::vector<std::string> names;
  names.reserve(comps.size());
  std::string host = vol->hostRoot;
  host.reserve(host.size() + target.size() + 8);
  for (StringView c : comps) {
    names.push_back(StringToHostName(c));
    if (host != "/") host += '/';
    host += names.back();
  }
  // The examined machine's own volumes keep their links inside; the folders of this computer
  // that the program gives the machine as drives are this computer's, as on the host machine.
  const bool contained =
      !vol->own && !vol->userView && vol->realRoot != "/" && !vol->realRoot.empty();
  // A path longer than the system's limit is reached through anchor folders; on a volume that
  // keeps links inside its folder they are opened beneath the volume's folder.
  int rootFd = -1;
  if (host.size() >= kReachLimit && contained) {
    rootFd = open(vol->realRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return ErrnoToLookupError(errno);
  }
  struct RootCloser {
    int fd;
    ~RootCloser() {
      if (fd >= 0) close(fd);
    }
  } rootCloser{rootFd};
  auto reach = [&](const std::string& p, std::shared_ptr<HostAnchor>& a) {
    if (p.size() < kReachLimit) {
      a.reset();
      return p;
    }
    if (rootFd < 0) return Reach(p, a, -1);
    // Below the volume's folder: the part after its real root.
    const std::string& root = vol->realRoot;
    std::string rel;
    if (p.compare(0, vol->hostRoot.size(), vol->hostRoot) == 0)
      rel = p.substr(std::min(p.size(), vol->hostRoot.size() + 1));
    else if (p.compare(0, root.size(), root) == 0)
      rel = p.substr(std::min(p.size(), root.size() + 1));
    else
      return Reach(p, a, -1);
    if (rel.size() < kReachLimit) return p;  // the whole path is short enough below the root
    return Reach(rel, a, rootFd);
  };

  // The scope's folders serve short paths (a long one is reached through anchor folders). Their
  // keys are the drive letter and the components as given ("C:\\Windows\\system32").
  if (host.size() >= kReachLimit) folders = nullptr;
  // Each folder's key is a beginning of one text: the drive, then the components up to it.
  String keys;
  std::vector<StringView> folderKeys;
  size_t known = 0;  // the leading components whose folder the scope knows
  const FolderFacts* knownFolder = nullptr;
  // The volume's root is known to the scope by the drive alone ("C:"), once it was listed.
  const String rootKey = folders ? String(1, full[0]) + u':' : String();
  if (folders) {
    keys = rootKey;
    size_t size = keys.size();
    for (size_t i = 0; i + 1 < comps.size(); ++i) size += 1 + comps[i].size();
    keys.reserve(size);
    std::vector<size_t> ends;
    ends.reserve(comps.size());
    for (size_t i = 0; i + 1 < comps.size(); ++i) {
      keys += u'\\';
      keys += comps[i];
      ends.push_back(keys.size());
    }
    folderKeys.reserve(ends.size());
    for (size_t e : ends) folderKeys.push_back(StringView(keys).substr(0, e));
    for (size_t i = folderKeys.size(); i-- > 0;) {
      auto it = folders->find(folderKeys[i]);
      if (it == folders->end()) continue;
      if (it->second.missing) {
        settled = it->second.single;
        return win::ERROR_PATH_NOT_FOUND;
      }
      known = i + 1;
      knownFolder = &it->second;
      break;
    }
    if (!knownFolder && comps.size() == 1)
      if (auto it = folders->find(rootKey); it != folders->end()) knownFolder = &it->second;
  }
  auto noteFolder = [&](size_t i, const std::string& hostFolder, bool missing) {
    if (!folders || i >= folderKeys.size()) return;
    if (folders->size() >= kScopeFolders) folders->clear();
    auto it = folders->find(folderKeys[i]);
    if (it == folders->end()) it = folders->emplace(String(folderKeys[i]), FolderFacts()).first;
    it->second = {missing ? std::string() : hostFolder, missing, nullptr};
  };
  // The listing of the folder of component i (the root's for the first), kept by the scope.
  auto noteListing = [&](size_t i, const std::string& hostFolder,
                         std::shared_ptr<const FoldedIndex> listing) {
    if (!folders || !listing || i > folderKeys.size()) return;
    if (folders->size() >= kScopeFolders) folders->clear();
    const StringView key = i == 0 ? StringView(rootKey) : folderKeys[i - 1];
    auto it = folders->find(key);
    if (it == folders->end()) it = folders->emplace(String(key), FolderFacts()).first;
    FolderFacts& f = it->second;
    if (f.missing || (!f.host.empty() && f.host != hostFolder)) return;
    f.host = hostFolder;
    f.listing = std::move(listing);
    if (i == 0) f.single = true;  // nothing lies above the root
  };
  // The last component's folder is known with its listing, which lacks the name: it is not there,
  // and the disk is not asked.
  if (knownFolder && known + 1 == comps.size() && knownFolder->listing &&
      knownFolder->listing->ansi == GetAnsiCodePage() &&
      knownFolder->listing->oem == GetOemCodePage() &&
      !knownFolder->listing->byFold.count(FoldName(comps.back())) &&
      (!contained || host.size() < kReachLimit)) {
    out.host = out.logical = JoinHost(knownFolder->host, names.back());
    out.exists = false;
    settled = knownFolder->single;
    if (contained && FolderWithinRoot(vol->realRoot, ParentOf(out.host)) != 1)
      return win::ERROR_ACCESS_DENIED;
    return 0;
  }

  HostStat hs;
  std::shared_ptr<HostAnchor> anchor;
  std::string reached = reach(host, anchor);
  if (reached.empty()) return ErrnoToLookupError(errno);
  // The exact spelling first, unless its folder is known to be spelt otherwise on the disk.
  const bool otherSpelling =
      knownFolder && known + 1 == comps.size() && knownFolder->host != ParentOf(host);
  // On a FUSE volume each miss is a round trip to the daemon, which does not remember it: an
  // index of the folder kept for the run (a read-ahead helper's listing, or an earlier walk's),
  // current by the folder's facts, tells a missing name without asking.
  bool heldMiss = false;
  if (!otherSpelling && vol->lookupFactsDev && !anchor) {
    const std::string parent = ParentOf(reached);
    HostStat ps;
    // The folder's facts are asked (from the kernel's copy) only for a name the index lacks.
    if (std::shared_ptr<const FoldedIndex> idx = KeptFolderIndex(parent);
        idx && !idx->byFold.count(FoldName(comps.back())) && LStatHost(parent, ps, vol) &&
        S_ISDIR(ps.mode) && IndexCurrent(*idx, ps)) {
      heldMiss = true;
      noteListing(comps.size() - 1, parent, std::move(idx));
    }
  }
  bool fast = false, fastMissed = false;
  if (!otherSpelling && !heldMiss) {
    fast = LStatHost(reached, hs, vol);
    fastMissed = !fast && errno == ENOENT;
  }
  if (heldMiss) {
    out.host = reached;
    out.logical = host;
    out.exists = false;
  } else if (fast) {
    out.host = reached;
    out.logical = host;
    out.anchor = anchor;
    out.exists = true;
    out.haveStat = true;
    out.st = hs;
  } else if (!otherSpelling && errno != ENOENT && errno != ENOTDIR) {
    return ErrnoToLookupError(errno);
  } else {
    // Walk component by component, matching each name without case where the spelling misses;
    // from the deepest folder the scope knows.
    std::string cur = knownFolder ? knownFolder->host : vol->hostRoot;
    // The facts of cur when this walk looked it up (a folder, no link).
    HostStat curStat;
    bool curLooked = false;
    for (size_t i = known; i < names.size(); ++i) {
      bool last = i + 1 == names.size();
      std::string cand = JoinHost(cur, names[i]);
      std::string candReach = reach(cand, anchor);
      if (candReach.empty()) return ErrnoToLookupError(errno);
      // The exact spelling that just missed is not asked again.
      const bool missed = fastMissed && candReach == reached;
      if (missed) errno = ENOENT;
      if (missed || !LStatHost(candReach, hs, vol)) {
        if (errno == ENOTDIR) return win::ERROR_PATH_NOT_FOUND;
        if (errno != ENOENT) return ErrnoToLookupError(errno);
        bool found = false;
        std::shared_ptr<HostAnchor> dirAnchor;
        std::string curReach = reach(cur, dirAnchor);
        // The folder is listed only once it is known to lie in the volume's folder: one reached
        // through a link that leads out of it (to this computer's folders) is never opened.
        if (contained && i > 0 && !FolderInsideVolume(*vol, curReach, dirAnchor.get()))
          return win::ERROR_ACCESS_DENIED;
        // The folder's listing the scope keeps answers without the disk; else it is listed.
        const FoldedIndex* held = nullptr;
        if (folders && !dirAnchor && i <= folderKeys.size()) {
          const auto it = folders->find(i == 0 ? StringView(rootKey) : folderKeys[i - 1]);
          if (it != folders->end() && it->second.listing && it->second.host == cur &&
              it->second.listing->ansi == GetAnsiCodePage() &&
              it->second.listing->oem == GetOemCodePage())
            held = it->second.listing.get();
        }
        std::string real;
        if (held) {
          const auto f = held->byFold.find(FoldName(comps[i]));
          if (f != held->byFold.end()) real = f->second;
        } else {
          std::shared_ptr<const FoldedIndex> listing;
          real = curReach.empty() ? std::string()
                                  : FindFolded(curReach, comps[i], &listing,
                                               curLooked && !dirAnchor ? &curStat : nullptr,
                                               dirAnchor ? nullptr : vol);
          if (!dirAnchor) noteListing(i, cur, std::move(listing));
        }
        if (!real.empty()) {
          cand = JoinHost(cur, real);
          candReach = reach(cand, anchor);
          found = !candReach.empty() && LStatHost(candReach, hs, vol);
        }
        if (!found) {
          if (!last) {
            noteFolder(i, std::string(), true);
            return win::ERROR_PATH_NOT_FOUND;
          }
          out.host = candReach.empty() ? cand : candReach;
          out.logical = cand;
          out.anchor = anchor;
          out.exists = false;
          break;
        }
      }
      if (!last) {
        // The look-up's own facts tell a folder; only a link is asked where it leads.
        struct stat sd;
        sd.st_mode = hs.mode;
        const int r = S_ISLNK(hs.mode) ? stat(candReach.c_str(), &sd) : 0;
        if (r != 0 || !S_ISDIR(sd.st_mode)) {
          // No folder there (a file, or a name that is gone): nothing below it either.
          if (r == 0 || errno == ENOENT || errno == ENOTDIR) noteFolder(i, std::string(), true);
          return win::ERROR_PATH_NOT_FOUND;
        }
        noteFolder(i, cand, false);
      } else {
        out.host = candReach;
        out.logical = cand;
        out.anchor = anchor;
        out.exists = true;
        out.haveStat = true;
        out.st = hs;
      }
      cur = cand;
      curStat = hs;
      curLooked = S_ISDIR(hs.mode);
    }
  }

  if (contained) {
    // Symbolic links may not lead outside the volume's folder: the folder is checked (and the
    // answer kept for the next files of that folder), a last component only when it is a link.
    // A long path was opened beneath the volume's folder, its link last component is opened so
    // too.
    bool lastIsLink = out.exists && S_ISLNK(out.st.mode);
    if (out.anchor && rootFd >= 0) {
      // Below the anchor (opened beneath the volume's folder) the rest is opened beneath it too:
      // its folders, and the last component when it is a link.
      const std::string prefix = "/proc/self/fd/" + std::to_string(out.anchor->fd) + "/";
      const std::string rest = out.host.substr(std::min(out.host.size(), prefix.size()));
      auto beneath = [&](const std::string& rel, bool dirOnly) {
        struct open_how how = {};
        how.flags = O_PATH | O_CLOEXEC | (dirOnly ? O_DIRECTORY : 0);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        int fd = int(syscall(SYS_openat2, out.anchor->fd, rel.c_str(), &how, sizeof how));
        if (fd >= 0) close(fd);
        return fd >= 0 || errno == ENOENT;
      };
      const size_t slash = rest.rfind('/');
      if (slash != std::string::npos && !beneath(rest.substr(0, slash), true))
        return win::ERROR_ACCESS_DENIED;
      if (lastIsLink && !beneath(rest, false)) return win::ERROR_ACCESS_DENIED;
      return 0;
    }
    int r = lastIsLink ? WithinRoot(vol->realRoot, out.host) : -1;
    // A path through an anchor names its folder by a descriptor number: never kept.
    if (r < 0)
      r = out.anchor ? WithinRoot(vol->realRoot, ParentOf(out.host))
                     : FolderWithinRoot(vol->realRoot, ParentOf(out.host));
    if (r != 1) return win::ERROR_ACCESS_DENIED;
  }
  return 0;
}

// Where the walk missed on a volume of the examined machine, another entry of the same name (one
// that differs only in case) may hold the rest of the path: a decoy "Windows" beside the real
// "WINDOWS" does not hide what lies below "WINDOWS". The first entry in the search's order that
// holds the whole path is taken, else (for a name to be made) the first folder that holds the
// path up to its last component; what the scope knows of the folders on the way is kept only up
// to the first name that more than one entry answers.
uint32_t FallThrough(const Machine& m, ResolvedPath& out, uint32_t walked, FolderMap* folders) {
  const Volume& v = *out.volume;
  std::vector<String> comps;
  std::vector<std::string> names;
  ComponentsOf(m, out.full, comps, names);
  if (comps.empty() || SpeltHost(v, names, names.size()).size() >= kReachLimit) return walked;
  std::vector<String> keys;
  if (folders) {
    String key = String(1, out.full[0]) + u':';
    for (size_t i = 0; i + 1 < comps.size(); ++i) {
      key += u'\\';
      key += comps[i];
      keys.push_back(key);
    }
  }
  // Below the deepest folder the scope knows to be single.
  size_t from = 0;
  std::string dir = v.hostRoot;
  for (size_t i = keys.size(); i-- > 0;) {
    auto it = folders->find(keys[i]);
    if (it == folders->end() || !it->second.single || it->second.missing) continue;
    from = i + 1;
    dir = it->second.host;
    break;
  }
  TwinSearch whole(v, comps, names, comps.size(), false, 1);
  if (folders) {
    whole.held.resize(comps.size());
    const String rootKey = String(1, out.full[0]) + u':';
    for (size_t at = from; at < comps.size(); ++at) {
      auto it = folders->find(at == 0 ? rootKey : keys[at - 1]);
      if (it == folders->end() || it->second.missing || !it->second.listing ||
          it->second.listing->ansi != GetAnsiCodePage() ||
          it->second.listing->oem != GetOemCodePage())
        continue;
      whole.held[at] = {it->second.host, it->second.listing};
    }
  }
  whole.From(dir, from);
  const size_t twinLevel = whole.twinLevel, deepest = whole.deepest;
  const bool cut = whole.cut;
  std::string answer;
  bool exists = false;
  if (!whole.found.empty()) {
    answer = whole.found.front();
    exists = true;
  } else if (walked != 0 && !whole.firstFolder.empty()) {
    // Nothing holds the whole path: the name is made in the first folder that holds the rest.
    answer = JoinHost(whole.firstFolder, names.back());
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    auto it = folders->find(keys[i]);
    if (it == folders->end()) continue;
    if (i >= twinLevel)
      folders->erase(it);
    else if (!cut && i <= deepest)
      it->second.single = true;
  }
  if (cut) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
      Notice(u"Not all entries that answer " + out.full +
                 u" were looked at: names that differ only in case at too many of its levels",
             NoticeKind::NotRead);
    else
      CountNotice(NoticeKind::NotRead);
  }
  if (answer.empty()) return walked;
  out.host = out.logical = answer;
  out.anchor.reset();
  out.exists = false;
  out.haveStat = false;
  out.isRoot = false;
  HostStat hs;
  if (exists && LStatHost(answer, hs, &v)) {
    out.exists = true;
    out.haveStat = true;
    out.st = hs;
  }
  // Links may not lead outside the volume's folder.
  int r = out.exists && S_ISLNK(out.st.mode) ? WithinRoot(v.realRoot, answer) : -1;
  if (r < 0) r = FolderWithinRoot(v.realRoot, ParentOf(answer));
  return r == 1 ? 0 : win::ERROR_ACCESS_DENIED;
}

// Resolution proper: the walk, and on a miss on a volume of the examined machine the entries
// that differ only in case from those it took.
uint32_t ResolveUncached(const Machine& m, const String& fullIn, ResolvedPath& out,
                         FolderMap* folders = nullptr) {
  bool settled = false;
  const uint32_t e = WalkPath(m, fullIn, out, folders, settled);
  if (settled || !out.volume || !MachineVolume(*out.volume) || out.isRoot) return e;
  if (e == 0 && out.exists) return e;
  if (e != 0 && e != win::ERROR_PATH_NOT_FOUND) return e;
  if (out.anchor) return e;
  return FallThrough(m, out, e, folders);
}

}  // namespace

struct ResolveScope::Entry {
  String key;  // the redirection switch ('1' on, '0' off, '-' no matter) and the full path
  // The same for the text as it was asked, when that differs (else empty); a text relative to the
  // current folder as 'R' (redirection on) or 'r', the current folder, a zero and the text.
  String alias;
  uint32_t err = 0;
  ResolvedPath result;  // fromScope set
};

namespace {

// A key of a scope's index as pieces, looked up without being joined into a text of its own.
struct ScopeKeyView {
  char16_t mark;
  StringView a, b, c;
};

// The hash of a key, the same whether it is one text or its pieces: the mark mixed with the hash
// of the path, or for a relative text with those of the current folder and of the text (a key
// holds the first zero between them; neither can hold one).
struct ScopeKeyHash {
  using is_transparent = void;
  static size_t Of(StringView s) { return std::hash<StringView>{}(s); }
  static size_t Mix(char16_t mark, size_t h) { return h ^ (size_t(mark) * 0x9E3779B97F4A7C15ull); }
  static size_t Pair(size_t x, size_t y) {
    return x ^ (y + 0x9E3779B97F4A7C15ull + (x << 6) + (x >> 2));
  }
  static bool Relative(char16_t mark) { return mark == u'R' || mark == u'r'; }
  size_t operator()(const String& k) const {
    if (k.empty()) return 0;
    const StringView rest = StringView(k).substr(1);
    if (!Relative(k[0])) return Mix(k[0], Of(rest));
    const size_t zero = rest.find(u'\0');
    return Mix(k[0], Pair(Of(rest.substr(0, zero)),
                          Of(zero == StringView::npos ? StringView() : rest.substr(zero + 1))));
  }
  size_t operator()(const ScopeKeyView& k) const {
    if (!Relative(k.mark)) return Mix(k.mark, Of(k.a));
    return Mix(k.mark, Pair(Of(k.a), Of(k.c)));
  }
};

struct ScopeKeyEqual {
  using is_transparent = void;
  bool operator()(const String& x, const String& y) const { return x == y; }
  bool operator()(const ScopeKeyView& v, const String& k) const {
    const StringView t(k);
    if (t.size() != 1 + v.a.size() + v.b.size() + v.c.size() || t[0] != v.mark) return false;
    return t.substr(1, v.a.size()) == v.a && t.substr(1 + v.a.size(), v.b.size()) == v.b &&
           t.substr(1 + v.a.size() + v.b.size()) == v.c;
  }
  bool operator()(const String& k, const ScopeKeyView& v) const { return (*this)(v, k); }
};

String JoinKey(const ScopeKeyView& v) {
  String k;
  k.reserve(1 + v.a.size() + v.b.size() + v.c.size());
  k += v.mark;
  k += v.a;
  k += v.b;
  k += v.c;
  return k;
}

}  // namespace

// What a scope holds while the machine (Machine::instanceId: a machine loaded anew has gates of
// its own) and the process's file generation stay the same: the last paths resolved, oldest
// going first, and the folders met on the way.
struct ResolveScope::State {
  size_t capacity = 8;
  uint64_t machine = 0, generation = 0;
  std::vector<Entry> ring;
  size_t next = 0;
  // Entry::key and Entry::alias to the entry's place in the ring
  std::unordered_map<String, size_t, ScopeKeyHash, ScopeKeyEqual> index;
  FolderMap folders;
  // The attributes read of files met, by device and inode, with the change time they were read at.
  struct KnownAttributes {
    int64_t ctime, ctimeNs;
    uint32_t attrs;
  };
  std::unordered_map<uint64_t, std::unordered_map<uint64_t, KnownAttributes>> attributes;
  size_t attributesHeld = 0;
  // The files opened for reading (host path: opens) and the copies kept of those opened again.
  std::unordered_map<std::string, uint32_t> reads;
  std::unordered_map<std::string, KeptContent> kept;
  int64_t keptBytes = 0;
  bool keepFirst = false;
  ~State() { DropKept(); }
  void DropKept() {
    for (auto& k : kept) close(k.second.fd);
    kept.clear();
    reads.clear();
    keptBytes = 0;
  }
  void Clear(uint64_t AMachine, uint64_t AGeneration) {
    ring.clear();
    next = 0;
    index.clear();
    folders.clear();
    attributes.clear();
    attributesHeld = 0;
    DropKept();
    machine = AMachine;
    generation = AGeneration;
  }
};

ResolveScope::ResolveScope(ResolveExtent extent) : prev_(t_scope) {
  // Inside a run's scope every call chain shares what the run knows.
  if (t_scope && t_scope->state_->capacity > kChainPaths) return;
  state_ = new State();
  state_->capacity = extent == ResolveExtent::Run ? kRunPaths : kChainPaths;
  t_scope = this;
}

ResolveScope::~ResolveScope() {
  if (!state_) return;
  t_scope = prev_;
  delete state_;
}

void ResolveScope::KeepEveryRead() {
  if (state_) state_->keepFirst = true;
}

void NoteFileChange() {
  g_filesChanged.store(true, std::memory_order_relaxed);
  EndWhatScopesHold();
  DropReadAhead();
}

bool ProcessChangedFiles() { return g_filesChanged.load(std::memory_order_relaxed); }

int StatxOnVolume(const Volume* AVolume, int ADirFd, const char* APath, int AFlags,
                  struct ::statx* ASx) {
  constexpr unsigned kMask = STATX_BASIC_STATS | STATX_BTIME;
  if (!AVolume || !AVolume->lookupFactsDev || g_filesChanged.load(std::memory_order_relaxed))
    return statx(ADirFd, APath, AFlags, kMask, ASx);
  const int r = statx(ADirFd, APath, AFlags | AT_STATX_DONT_SYNC, kMask, ASx);
  if (r != 0 ||
      ((uint64_t(ASx->stx_dev_major) << 32) | ASx->stx_dev_minor) == AVolume->lookupFactsDev)
    return r;
  return statx(ADirFd, APath, AFlags, kMask, ASx);
}

uint64_t LookupFactsDevice(const std::string& AFolder) {
  struct statfs sf;
  struct statx sx;
  if (statfs(AFolder.c_str(), &sf) != 0 || (unsigned long)sf.f_type != 0x65735546UL /* fuse */ ||
      statx(AT_FDCWD, AFolder.c_str(), 0, STATX_BASIC_STATS, &sx) != 0)
    return 0;
  return (uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
}

namespace {

// The calling thread's scope state when it still holds what it learnt (the machine and the
// process's file generation unchanged); null outside a scope.
ResolveScope::State* CurrentScopeState() {
  if (!t_scope) return nullptr;
  ResolveScope::State* st = t_scope->StateHeld();
  const uint64_t gen = g_fileGeneration.load(std::memory_order_relaxed);
  const uint64_t machine = Current().instanceId;
  if (st->machine != machine || st->generation != gen) st->Clear(machine, gen);
  return st;
}

}  // namespace

bool ScopeKnownAttributes(uint64_t ADev, uint64_t AIno, int64_t ACtime, int64_t ACtimeNs,
                          uint32_t& AAttrs) {
  ResolveScope::State* st = CurrentScopeState();
  if (!st) return false;
  const auto dev = st->attributes.find(ADev);
  if (dev == st->attributes.end()) return false;
  const auto it = dev->second.find(AIno);
  if (it == dev->second.end() || it->second.ctime != ACtime || it->second.ctimeNs != ACtimeNs)
    return false;
  AAttrs = it->second.attrs;
  return true;
}

void ScopeKeepAttributes(uint64_t ADev, uint64_t AIno, int64_t ACtime, int64_t ACtimeNs,
                         uint32_t AAttrs) {
  ResolveScope::State* st = CurrentScopeState();
  if (!st) return;
  // As many files as the scope keeps paths; past that it starts again.
  if (st->attributesHeld >= std::max(st->capacity, kChainPaths * 4)) {
    st->attributes.clear();
    st->attributesHeld = 0;
  }
  const auto done = st->attributes[ADev].insert_or_assign(
      AIno, ResolveScope::State::KnownAttributes{ACtime, ACtimeNs, AAttrs});
  if (done.second) ++st->attributesHeld;
}

namespace {

// The state of the calling thread's run scope; null outside one (a call chain's scope keeps no
// copies: it ends with the chain).
ResolveScope::State* RunScopeState() {
  ResolveScope::State* st = CurrentScopeState();
  return st && st->capacity > kChainPaths ? st : nullptr;
}

}  // namespace

bool ScopeKeepsCopies() { return t_scope && t_scope->StateHeld()->capacity > kChainPaths; }

bool ScopeKeptContent(const std::string& AHost, KeptContent& AOut) {
  ResolveScope::State* st = RunScopeState();
  if (!st) return false;
  const auto it = st->kept.find(AHost);
  if (it == st->kept.end()) return false;
  AOut = it->second;
  return true;
}

bool ScopeWouldKeep(const std::string& AHost, int64_t ASize) {
  ResolveScope::State* st = RunScopeState();
  if (!st || ASize < 0 || ASize > kKeptFileBytes || st->keptBytes + ASize > kKeptBytes)
    return false;
  if (st->reads.size() >= kRunPaths * 4) st->reads.clear();
  return ++st->reads[AHost] >= (st->keepFirst ? 1u : 2u);
}

bool ScopeKeepContent(const std::string& AHost, const KeptContent& AContent) {
  ResolveScope::State* st = RunScopeState();
  if (!st || st->keptBytes + AContent.size > kKeptBytes || !st->kept.emplace(AHost, AContent).second) {
    close(AContent.fd);
    return false;
  }
  st->keptBytes += AContent.size;
  return true;
}

void SetResolutionObserver(std::function<void(const String&, bool)> AObserver) {
  g_resolutionObserver = std::move(AObserver);
}

HostAnchor::~HostAnchor() {
  if (fd >= 0) close(fd);
}

std::string ReachableHostPath(const std::string& path, std::shared_ptr<HostAnchor>& anchor) {
  return Reach(path, anchor, -1);
}

bool HostRealPath(const std::string& APath, std::string& AReal) {
  AReal.clear();
  if (APath.empty()) {
    errno = ENOENT;
    return false;
  }
  const int fd = open(APath.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  close(fd);
  // What the kernel names is a path of this process's root; without /proc (or for a name it
  // marks as not reachable, such as a file deleted meanwhile) realpath answers.
  if (n > 0 && n < ssize_t(sizeof buf) && buf[0] == '/' &&
      !(n >= 10 && std::memcmp(buf + n - 10, " (deleted)", 10) == 0)) {
    AReal.assign(buf, size_t(n));
    return true;
  }
  char real[PATH_MAX];
  if (!realpath(APath.c_str(), real)) return false;
  AReal = real;
  return true;
}

String RedirectedPath(const Machine& m, const String& full) { return Redirect(m, full); }

namespace {

// The answer of a resolution on a machine without volumes, which holds no file: the error that
// FullPathName and ResolveUncached give, read from the path's form without building the full path
// (the drive is looked up before the names are checked).
uint32_t ErrorWithoutVolumes(StringView p) {
  // An empty text, a drive path or one relative to the current folder.
  if (p.size() < 2 || !IsSep(p[0]) || !IsSep(p[1])) return win::ERROR_PATH_NOT_FOUND;
  if (p.size() >= 4 && p[2] == u'.' && IsSep(p[3])) return win::ERROR_FILE_NOT_FOUND;
  if (p.size() >= 4 && p[2] == u'?' && IsSep(p[3])) {
    const StringView r = p.substr(4);
    if (r.size() >= 4 && SameName(r.substr(0, 3), u"UNC") && IsSep(r[3]))
      return win::ERROR_BAD_NETPATH;
    if (r.size() < 2 || !IsDriveLetter(r[0]) || r[1] != u':' || (r.size() > 2 && !IsSep(r[2])))
      return win::ERROR_INVALID_NAME;
    return win::ERROR_PATH_NOT_FOUND;
  }
  // "\\server\share": a server name is needed.
  size_t s1 = 2;
  while (s1 < p.size() && !IsSep(p[s1])) ++s1;
  return s1 == p.size() || s1 == 2 ? win::ERROR_INVALID_NAME : win::ERROR_BAD_NETPATH;
}

// A path whose full form does not depend on the current folder: "X:\..." and the "\\?\" and
// "\\.\" forms.
bool AbsoluteForm(StringView p) {
  if (p.size() >= 3 && IsDriveLetter(p[0]) && p[1] == u':' && IsSep(p[2])) return true;
  return p.size() >= 4 && IsSep(p[0]) && IsSep(p[1]) && (p[2] == u'?' || p[2] == u'.') &&
         IsSep(p[3]);
}

}  // namespace

bool RedirectionMayApply(const Machine& m, StringView text) {
  if (!m.os.is64 || m.os.systemDir.empty() || m.os.windowsDir.empty()) return false;
  if (!AbsoluteForm(text)) return true;  // where it leads depends on the current folder
  const size_t cut = m.os.systemDir.find_last_of(u"\\/");
  const StringView own = StringView(m.os.systemDir).substr(cut == String::npos ? 0 : cut + 1);
  if (own.empty()) return true;
  // The name can only begin where its first character does (in either case): for a letter of
  // ASCII its two forms are compared, any other character is folded.
  const char16_t first = FoldChar(own[0]);
  const bool ascii = first >= u'A' && first <= u'Z';
  const char16_t lower = ascii ? char16_t(first + 32) : first;
  const size_t last = text.size() - std::min(text.size(), own.size() - 1);
  if (ascii) {
    // An ASCII letter in either case is the lower one with the bit 0x20 set; four characters
    // are told at a time.
    constexpr uint64_t kOnes = 0x0001000100010001ull, kHigh = 0x8000800080008000ull;
    const uint64_t want = kOnes * lower, bit = kOnes * 0x20;
    const char16_t* d = text.data();
    size_t i = 0;
    for (; i + 4 <= last; i += 4) {
      uint64_t w;
      std::memcpy(&w, d + i, sizeof w);
      const uint64_t x = (w | bit) ^ want;
      if (!((x - kOnes) & ~x & kHigh)) continue;
      for (size_t k = i; k < i + 4; ++k)
        if (char16_t(d[k] | 0x20) == lower && SameName(text.substr(k, own.size()), own))
          return true;
    }
    for (; i < last; ++i)
      if (char16_t(d[i] | 0x20) == lower && SameName(text.substr(i, own.size()), own))
        return true;
    return false;
  }
  for (size_t i = 0; i < last; ++i) {
    const char16_t c = text[i];
    if (c != own[0] && FoldChar(c) != first) continue;
    if (SameName(text.substr(i, own.size()), own)) return true;
  }
  return false;
}

bool RedirectionMayApply(StringView text) { return RedirectionMayApply(Current(), text); }

namespace {

// The resolution through the calling thread's scope: the answer it holds (AHit), or the one made
// anew in AOut and kept.
uint32_t ResolveInScope(const Machine& m, StringView winPath, ResolvedPath& AOut,
                        const ResolvedPath*& AHit) {
  AHit = nullptr;
  uint32_t err = 0;
  ResolveScope::State& st = *t_scope->StateHeld();
  const uint64_t gen = g_fileGeneration.load(std::memory_order_relaxed);
  if (st.machine != m.instanceId || st.generation != gen) st.Clear(m.instanceId, gen);
  // A scope knows a path by its full form, and by its text as asked when that differs (so that
  // the full form is made only the first time); each with the redirection switch where it matters
  // (both views of a 64-bit machine share the paths outside its system folder). A text relative
  // to the current folder is known with that folder.
  const char16_t on = t_wow64Redirection ? u'1' : u'0';
  auto markOf = [&m, on](StringView named) { return !RedirectionMayApply(m, named) ? u'-' : on; };
  ScopeKeyView asked{};
  if (AbsoluteForm(winPath))
    asked = {markOf(winPath), winPath, {}, {}};
  else
    asked = {t_wow64Redirection ? u'R' : u'r', m.currentDir, StringView(u"\0", 1), winPath};
  if (auto it = st.index.find(asked); it != st.index.end()) {
    const ResolveScope::Entry& e = st.ring[it->second];
    AHit = &e.result;
    return e.err;
  }
  const String full = FullPathName(m, winPath, err);
  if (err) return err;
  // A text that is its own full form has the mark it was asked with.
  const bool asFull = asked.b.empty() && asked.a == full;
  const ScopeKeyView fullKey{asFull ? asked.mark : markOf(full), full, {}, {}};
  const bool sameText = asked.mark == fullKey.mark && asFull;
  if (auto it = st.index.find(fullKey); it != st.index.end()) {
    // Another spelling of a path the scope knows: it is known by this one too.
    ResolveScope::Entry& e = st.ring[it->second];
    if (!sameText && e.alias.empty()) {
      e.alias = JoinKey(asked);
      st.index.emplace(e.alias, it->second);
    }
    AHit = &e.result;
    return e.err;
  }
  err = ResolveUncached(m, full, AOut, &st.folders);
  // A path reached through an anchor folder holds a descriptor open: a run's scope does not keep
  // thousands of them.
  if (AOut.anchor && st.capacity > kChainPaths) return err;
  String key = JoinKey(fullKey), alias = sameText ? String() : JoinKey(asked);
  // The oldest goes first.
  size_t slot = st.ring.size();
  if (slot >= st.capacity) {
    slot = st.next;
    st.next = (st.next + 1) % st.capacity;
    st.index.erase(st.ring[slot].key);
    if (!st.ring[slot].alias.empty()) st.index.erase(st.ring[slot].alias);
    st.ring[slot] = {key, alias, err, AOut};
  } else {
    st.ring.push_back({key, alias, err, AOut});
  }
  st.ring[slot].result.fromScope = true;
  st.index.emplace(std::move(key), slot);
  if (!alias.empty()) st.index.emplace(std::move(alias), slot);
  return err;
}

}  // namespace

uint32_t ResolveHostPath(const Machine& m, StringView winPath, ResolvedPath& out) {
  out = ResolvedPath();
  if (m.volumes.empty()) return ErrorWithoutVolumes(winPath);
  if (!t_scope) {
    uint32_t err = 0;
    String full = FullPathName(m, winPath, err);
    return err ? err : ResolveUncached(m, full, out);
  }
  const ResolvedPath* hit = nullptr;
  const uint32_t err = ResolveInScope(m, winPath, out, hit);
  if (hit) out = *hit;
  return err;
}

uint32_t ResolveHostPathRef(const Machine& m, StringView winPath, const ResolvedPath*& AOut,
                            ResolvedPath& AStorage) {
  AStorage = ResolvedPath();
  AOut = &AStorage;
  if (m.volumes.empty()) return ErrorWithoutVolumes(winPath);
  if (!t_scope) {
    uint32_t err = 0;
    String full = FullPathName(m, winPath, err);
    return err ? err : ResolveUncached(m, full, AStorage);
  }
  const ResolvedPath* hit = nullptr;
  const uint32_t err = ResolveInScope(m, winPath, AStorage, hit);
  if (hit) AOut = hit;
  return err;
}

uint32_t ResolveHostPath(StringView winPath, ResolvedPath& out) {
  return ResolveHostPath(Current(), winPath, out);
}

bool CaseTwinsOf(const Machine& m, const ResolvedPath& rp, std::vector<String>& ATwins) {
  ATwins.clear();
  if (!rp.volume || !MachineVolume(*rp.volume) || rp.isRoot || rp.full.size() < 3) return false;
  const Volume& v = *rp.volume;
  std::vector<String> comps;
  std::vector<std::string> names;
  ComponentsOf(m, rp.full, comps, names);
  if (comps.empty() || (!rp.exists && comps.size() < 2)) return false;
  if (SpeltHost(v, names, names.size()).size() >= kReachLimit) return false;
  TwinSearch t(v, comps, names, rp.exists ? comps.size() : comps.size() - 1, !rp.exists, 16);
  t.From(v.hostRoot, 0);
  if (t.found.size() <= 1 && !t.cut) return false;
  // The one spelt exactly comes first where it is there.
  if (!t.found.empty() && t.found.front() == SpeltHost(v, names, t.end)) return false;
  for (const std::string& f : t.found)
    ATwins.push_back(HostPathToDrivePath(m, rp.exists ? f : JoinHost(f, names.back())));
  return true;
}

String HostNameToString(std::string_view name) {
  String out;
  out.reserve(name.size());
  AppendHostName(name, out);
  return out;
}

String HostPathToString(std::string_view path) {
  String out;
  out.reserve(path.size());
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    AppendHostName(path.substr(i, j - i), out);
    if (j < path.size()) out += u'/';
    i = j + 1;
  }
  return out;
}

String HostTextToString(std::string_view text) {
  String out;
  out.reserve(text.size());
  AppendHostName(text, out, false);
  return out;
}

std::string StringToHostName(StringView s) {
  // A name of ASCII alone is its bytes.
  bool ascii = true;
  for (char16_t c : s) ascii = ascii && c < 0x80;
  if (ascii) return std::string(s.begin(), s.end());
  // Runs of text are UTF-8; each escaped byte (a lone U+DC00..U+DCFF) is itself.
  std::string out;
  out.reserve(s.size());
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    const bool paired = i > 0 && s[i - 1] >= 0xD800 && s[i - 1] <= 0xDBFF;
    if (c < kEscape || c > kEscape + 0xFF || paired) continue;
    out += UTF8Encode(s.substr(run, i - run));
    if (c != kEscape) out += char(uint8_t(c - kEscape));
    run = i + 1;
  }
  out += UTF8Encode(s.substr(run));
  return out;
}

namespace {

// A host path in its lexical normal form: absolute (from the process's folder), no "." or "..",
// single separators; empty when the process's folder is not known.
std::string NormalHostPath(const std::string& hostPath) {
  if (hostPath.empty()) return {};
  std::string abs = hostPath;
  if (abs[0] != '/') {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return {};
    abs = std::string(buf) + "/" + abs;
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= abs.size()) {
    size_t j = abs.find('/', i);
    if (j == std::string::npos) j = abs.size();
    std::string c = abs.substr(i, j - i);
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!c.empty() && c != ".") {
      parts.push_back(c);
    }
    i = j + 1;
  }
  std::string norm;
  for (auto& p : parts) norm += "/" + p;
  if (norm.empty()) norm.push_back('/');
  return norm;
}

// The drive path of a host path below the volume's folder (rest: relative to it, "" for the
// folder itself); on a gated drive below its gate.
String DrivePathOn(const Volume& v, const std::string& rest) {
  String r = String(1, v.letter) + u":\\";
  if (!v.gate.empty()) r += v.gate + (rest.empty() ? u"" : u"\\");
  r += HostPathToString(rest);
  for (auto& c : r)
    if (c == u'/') c = u'\\';
  return r;
}

// The folded components of a full drive path below its drive, and on a gated drive below its
// gate; false when the path does not begin with the gate.
bool FoldedComponents(const Volume& v, StringView full, std::vector<String>& out) {
  out.clear();
  if (full.size() < 3) return v.gate.empty();
  size_t from = 3;
  if (!v.gate.empty() && (from = GateEnd(v, full)) == String::npos) return false;
  for (StringView c : SplitComponents(full.substr(from))) out.push_back(FoldName(c));
  return true;
}

}  // namespace

String HostPathToDrivePath(const Machine& m, const std::string& hostPath) {
  const std::string norm = NormalHostPath(hostPath);
  if (norm.empty()) return {};

  const Volume* best = nullptr;
  size_t bestLen = 0;
  auto consider = [&](const Volume& v, const std::string& root) {
    if (root.empty()) return;
    bool match = root == "/" || norm == root ||
                 (norm.size() > root.size() && norm.compare(0, root.size(), root) == 0 &&
                  norm[root.size()] == '/');
    size_t len = root == "/" ? 0 : root.size();
    if (match && (!best || len > bestLen)) {
      best = &v;
      bestLen = len;
    }
  };
  for (const Volume& v : m.volumes) {
    if (v.userView) continue;
    consider(v, v.hostRoot);
    if (v.realRoot != v.hostRoot) consider(v, v.realRoot);
  }
  if (!best) return {};
  std::string rest = norm.substr(bestLen);
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  return DrivePathOn(*best, rest);
}

String UserHostPathToDrivePath(Machine& m, const std::string& hostPath, bool folder) {
  String d = HostPathToDrivePath(m, hostPath);
  if (!d.empty()) return d;
  const Volume* view = m.UserView();
  const std::string norm = NormalHostPath(hostPath);
  // This computer's "/" as a whole is never given to a machine.
  if (!view || norm.empty() || norm == "/") return {};
  UserNamedPath named;
  named.folder = folder;
  const String shown = DrivePathOn(*view, norm.substr(1));
  FoldedComponents(*view, shown, named.folded);
  if (!named.folder && !named.folded.empty()) {
    const String& name = named.folded.back();
    const size_t dot = name.rfind(u'.');
    named.stem = dot == String::npos || dot == 0 ? name : name.substr(0, dot);
  }
  {
    std::lock_guard<std::mutex> g(m.userNamedMu);
    bool known = false;
    for (const UserNamedPath& n : m.userNamed)
      known = known || (n.folded == named.folded && n.folder == named.folder);
    if (!known) m.userNamed.push_back(std::move(named));
  }
  EndWhatScopesHold();  // what was not there before may be now
  return shown;
}

String UserHostPathToDrivePath(const std::string& hostPath, bool folder) {
  return UserHostPathToDrivePath(Current(), hostPath, folder);
}

UserViewReach UserViewReachOf(const Machine& m, StringView fullPath) {
  if (fullPath.size() < 2 || fullPath[1] != u':') return UserViewReach::Whole;
  const Volume* vol = m.FindVolume(fullPath[0]);
  if (!vol || !vol->userView) return UserViewReach::Whole;
  std::vector<String> c;
  if (!FoldedComponents(*vol, fullPath, c)) return UserViewReach::None;
  UserViewReach best = UserViewReach::None;
  std::lock_guard<std::mutex> g(m.userNamedMu);
  for (const UserNamedPath& n : m.userNamed) {
    const std::vector<String>& e = n.folded;
    if (c.size() < e.size()) {
      if (std::equal(c.begin(), c.end(), e.begin())) best = UserViewReach::Way;
      continue;
    }
    if (n.folder) {
      if (std::equal(e.begin(), e.end(), c.begin())) return UserViewReach::Whole;
      continue;
    }
    // A file: itself, and the names beside it that share its name up to the extension.
    if (c.size() != e.size() || e.empty() || !std::equal(e.begin(), e.end() - 1, c.begin()))
      continue;
    const String& name = c.back();
    const String& stem = n.stem;
    if (name == e.back() || (name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 &&
                             name[stem.size()] == u'.'))
      return UserViewReach::Whole;
  }
  return best;
}

String HostPathToDrivePath(const std::string& hostPath) {
  return HostPathToDrivePath(Current(), hostPath);
}

String ShownPath(const Machine& m, StringView path) {
  std::string host;
  return GatedHostPath(m, path, host) ? HostTextToString(host) : String(path);
}

bool GatedHostPath(const Machine& m, StringView path, std::string& host) {
  host.clear();
  if (path.size() < 2 || path[1] != u':') return false;
  const Volume* vol = m.FindVolume(path[0]);
  if (!vol || vol->gate.empty()) return false;
  uint32_t err = 0;
  const String full = FullPathName(m, path, err);
  const size_t from = err ? String::npos : GateEnd(*vol, full);
  if (from == String::npos) return false;
  host = vol->hostRoot;
  for (StringView c : SplitComponents(StringView(full).substr(from)))
    host = JoinHost(host, StringToHostName(c));
  return true;
}

bool Wow64RedirectionEnabled() { return t_wow64Redirection; }
void SetWow64Redirection(bool enabled) { t_wow64Redirection = enabled; }

}  // namespace platform
