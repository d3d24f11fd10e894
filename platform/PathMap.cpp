#include "platform/PathMap.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/Machine.h"
#include "platform/WinTypes.h"

namespace platform {

namespace {

thread_local bool t_wow64Redirection = true;

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

bool StartsWith(StringView s, StringView prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool StartsWithName(StringView s, StringView prefix) {
  return s.size() >= prefix.size() && SameName(s.substr(0, prefix.size()), prefix);
}

std::vector<StringView> SplitComponents(StringView s) {
  std::vector<StringView> out;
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
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return -1;
  std::string r(buf);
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

// The entry of a folder whose name folds like name; empty when none. Folders are indexed by their
// folded names once and the index is kept while the folder stays unchanged (same change times).
std::string FindFolded(const std::string& dir, StringView name) {
  struct Index {
    uint64_t ino = 0;
    int64_t mtime = 0, mnsec = 0, ctime = 0, cnsec = 0;
    std::unordered_map<String, std::string> byFold;
  };
  static std::mutex mu;
  static std::unordered_map<std::string, Index> cache;
  struct stat ds;
  if (stat(dir.c_str(), &ds) != 0) return {};
  auto same = [&](const Index& x) {
    return x.ino == uint64_t(ds.st_ino) && x.mtime == ds.st_mtim.tv_sec &&
           x.mnsec == ds.st_mtim.tv_nsec && x.ctime == ds.st_ctim.tv_sec &&
           x.cnsec == ds.st_ctim.tv_nsec;
  };
  String key = FoldName(name);
  {
    std::lock_guard<std::mutex> g(mu);
    auto it = cache.find(dir);
    if (it != cache.end() && same(it->second)) {
      auto f = it->second.byFold.find(key);
      return f == it->second.byFold.end() ? std::string() : f->second;
    }
  }
  Index idx;
  idx.ino = uint64_t(ds.st_ino);
  idx.mtime = ds.st_mtim.tv_sec;
  idx.mnsec = ds.st_mtim.tv_nsec;
  idx.ctime = ds.st_ctim.tv_sec;
  idx.cnsec = ds.st_ctim.tv_nsec;
  DIR* d = opendir(dir.c_str());
  if (!d) return {};
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
      continue;
    idx.byFold.emplace(FoldName(UTF8ToString(e->d_name)), e->d_name);
  }
  closedir(d);
  auto f = idx.byFold.find(key);
  std::string result = f == idx.byFold.end() ? std::string() : f->second;
  // A folder changed within the last two seconds may change again within the same tick of the
  // file system's clock without a new time: such an index is used once, not kept.
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec - std::max(ds.st_mtim.tv_sec, ds.st_ctim.tv_sec) < 2) return result;
  std::lock_guard<std::mutex> g(mu);
  if (cache.size() >= 256) cache.clear();
  cache[dir] = std::move(idx);
  return result;
}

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
String Redirect(const Machine& m, const String& full) {
  if (!m.os.is64 || m.os.systemDir.empty() || m.os.windowsDir.empty()) return full;
  const String& sys = m.os.systemDir;
  const String& win = m.os.windowsDir;
  auto under = [&](const String& dir) {
    return full.size() >= dir.size() && SameName(StringView(full).substr(0, dir.size()), dir) &&
           (full.size() == dir.size() || full[dir.size()] == u'\\');
  };
  String sysnative = win + u"\\Sysnative";
  if (under(sysnative)) return sys + full.substr(sysnative.size());
  if (!t_wow64Redirection || !under(sys)) return full;
  StringView tail = StringView(full).substr(sys.size());
  if (ExemptFromRedirection(SplitComponents(tail))) return full;
  return win + u"\\SysWOW64" + String(tail);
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

uint32_t ResolveHostPath(const Machine& m, StringView winPath, ResolvedPath& out) {
  out = ResolvedPath();
  uint32_t err = 0;
  String full = FullPathName(m, winPath, err);
  if (err) return err;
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

  String target = Redirect(m, full);
  std::vector<StringView> comps = SplitComponents(StringView(target).substr(3));
  for (StringView c : comps)
    if (!ValidComponent(c)) return win::ERROR_INVALID_NAME;

  out.full = full;
  out.volume = vol;
  if (comps.empty()) {
    out.host = vol->hostRoot;
    out.exists = true;
    out.isRoot = true;
    return 0;
  }

  std::vector<std::string> names;
  names.reserve(comps.size());
  std::string host = vol->hostRoot;
  for (StringView c : comps) {
    names.push_back(UTF8Encode(c));
    host = JoinHost(host, names.back());
  }

  struct stat st;
  bool fast = lstat(host.c_str(), &st) == 0;
  if (fast) {
    out.host = host;
    out.exists = true;
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return ErrnoToLookupError(errno);
  } else {
    // Walk component by component, matching each name without case where the spelling misses.
    std::string cur = vol->hostRoot;
    for (size_t i = 0; i < names.size(); ++i) {
      bool last = i + 1 == names.size();
      std::string cand = JoinHost(cur, names[i]);
      if (lstat(cand.c_str(), &st) != 0) {
        if (errno == ENOTDIR) return win::ERROR_PATH_NOT_FOUND;
        if (errno != ENOENT) return ErrnoToLookupError(errno);
        bool found = false;
        std::string real = FindFolded(cur, comps[i]);
        if (!real.empty()) {
          cand = JoinHost(cur, real);
          found = lstat(cand.c_str(), &st) == 0;
        }
        if (!found) {
          if (!last) return win::ERROR_PATH_NOT_FOUND;
          out.host = cand;
          out.exists = false;
          break;
        }
      }
      if (!last) {
        struct stat sd;
        if (stat(cand.c_str(), &sd) != 0 || !S_ISDIR(sd.st_mode)) return win::ERROR_PATH_NOT_FOUND;
      } else {
        out.host = cand;
        out.exists = true;
      }
      cur = cand;
    }
  }

  if (vol->realRoot != "/" && !vol->realRoot.empty()) {
    // Symbolic links may not lead outside the volume's folder: the folder is checked (and the
    // answer kept for the next files of that folder), a last component only when it is a link.
    bool lastIsLink = out.exists && S_ISLNK(st.st_mode);
    int r = lastIsLink ? WithinRoot(vol->realRoot, out.host) : -1;
    if (r < 0) r = FolderWithinRoot(vol->realRoot, ParentOf(out.host));
    if (r != 1) return win::ERROR_ACCESS_DENIED;
  }
  return 0;
}

uint32_t ResolveHostPath(StringView winPath, ResolvedPath& out) {
  return ResolveHostPath(Current(), winPath, out);
}

String HostPathToDrivePath(const Machine& m, const std::string& hostPath) {
  if (hostPath.empty()) return {};
  std::string abs = hostPath;
  if (abs[0] != '/') {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return {};
    abs = std::string(buf) + "/" + abs;
  }
  // Lexical normal form: no "." or "..", single separators.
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
    consider(v, v.hostRoot);
    if (v.realRoot != v.hostRoot) consider(v, v.realRoot);
  }
  if (!best) return {};
  std::string rest = norm.substr(bestLen);
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  String r = String(1, best->letter) + u":\\" + UTF8ToString(rest);
  for (auto& c : r)
    if (c == u'/') c = u'\\';
  return r;
}

String HostPathToDrivePath(const std::string& hostPath) {
  return HostPathToDrivePath(Current(), hostPath);
}

bool Wow64RedirectionEnabled() { return t_wow64Redirection; }
void SetWow64Redirection(bool enabled) { t_wow64Redirection = enabled; }

}  // namespace platform
