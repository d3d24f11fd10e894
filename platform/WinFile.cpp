#include "platform/WinFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/Faults.h"
#include "platform/FileMask.h"
#include "platform/FileReadAhead.h"
#include "platform/Handles.h"
#include "platform/Machine.h"
#include "platform/Notices.h"
#include "platform/PathMap.h"
#include "platform/SafeFile.h"
#include "platform/WinVolume.h"
#include "rtl/CodePages.h"
#include "rtl/FileHooks.h"

namespace platform {

namespace {

using namespace win;

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// ---- times ----

FILETIME ToFileTime(int64_t sec, int64_t nsec) {
  int64_t v = int64_t(kUnixEpochAsFileTime) + sec * 10000000 + nsec / 100;
  if (v < 0) v = 0;
  FILETIME ft;
  ft.dwLowDateTime = DWORD(uint64_t(v));
  ft.dwHighDateTime = DWORD(uint64_t(v) >> 32);
  return ft;
}

timespec ToTimespec(const FILETIME& ft) {
  int64_t v = int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) -
              int64_t(kUnixEpochAsFileTime);
  timespec ts;
  ts.tv_sec = v / 10000000;
  ts.tv_nsec = (v % 10000000) * 100;
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000;
    ts.tv_sec -= 1;
  }
  return ts;
}

// "Leave unchanged": a null pointer, a zero time, or the all-ones marker.
bool KeepTime(const FILETIME* ft) {
  return !ft || (ft->dwLowDateTime == 0 && ft->dwHighDateTime == 0) ||
         (ft->dwLowDateTime == 0xFFFFFFFF && ft->dwHighDateTime == 0xFFFFFFFF);
}

// ---- host file facts ----

struct Info {
  bool isDir = false;
  bool isLink = false;
  bool linkToDir = false;
  uint64_t size = 0;
  FILETIME created, accessed, written;
  int64_t ctime = 0, ctimeNs = 0;  // the last change of the file's facts
  uint64_t dev = 0, ino = 0;
  uint32_t nlink = 0;
  uint32_t mode = 0;
};

void FillInfo(const struct statx& sx, Info& i) {
  i.isDir = S_ISDIR(sx.stx_mode);
  i.isLink = S_ISLNK(sx.stx_mode);
  i.size = sx.stx_size;
  i.accessed = ToFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  i.written = ToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  i.created = (sx.stx_mask & STATX_BTIME) ? ToFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                          : i.written;
  i.ctime = sx.stx_ctime.tv_sec;
  i.ctimeNs = sx.stx_ctime.tv_nsec;
  i.dev = (uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  i.ino = sx.stx_ino;
  i.nlink = sx.stx_nlink;
  i.mode = sx.stx_mode;
}

bool StatInfo(const std::string& path, Info& i, bool follow, const Volume* v = nullptr);

void InfoFromHostStat(const HostStat& h, Info& i) {
  i = Info();
  i.isDir = S_ISDIR(h.mode);
  i.isLink = S_ISLNK(h.mode);
  i.size = h.size;
  i.accessed = ToFileTime(h.atime, h.atimeNs);
  i.written = ToFileTime(h.mtime, h.mtimeNs);
  i.created = ToFileTime(h.btime, h.btimeNs);
  i.ctime = h.ctime;
  i.ctimeNs = h.ctimeNs;
  i.dev = h.dev;
  i.ino = h.ino;
  i.nlink = h.nlink;
  i.mode = h.mode;
}

bool OpenForWriting(uint64_t dev, uint64_t ino);

// The facts of a resolved path: the resolution's own (links not followed), or asked again when
// they came from a resolution scope, size or times matter and the process holds the file open for
// writing (writes through descriptors do not end a scope; the close of such a handle does).
bool ResolvedInfo(const ResolvedPath& rp, Info& i, bool fresh = false) {
  if (!rp.exists) return false;
  if (!rp.haveStat || (fresh && rp.fromScope && OpenForWriting(rp.st.dev, rp.st.ino)))
    return StatInfo(rp.host, i, false, rp.volume);
  InfoFromHostStat(rp.st, i);
  if (i.isLink) {
    struct stat st;
    i.linkToDir = stat(rp.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    i.size = 0;
  }
  return true;
}

// The same with a link followed.
bool ResolvedInfoFollowed(const ResolvedPath& rp, Info& i) {
  if (!rp.exists) return false;
  if (rp.haveStat && !S_ISLNK(rp.st.mode)) {
    InfoFromHostStat(rp.st, i);
    return true;
  }
  return StatInfo(rp.host, i, true, rp.volume);
}

bool StatInfo(const std::string& path, Info& i, bool follow, const Volume* v) {
  struct statx sx;
  if (StatxOnVolume(v, AT_FDCWD, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, &sx) != 0)
    return false;
  i = Info();
  FillInfo(sx, i);
  if (i.isLink) {
    struct stat st;
    i.linkToDir = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    i.size = 0;
  }
  return true;
}

bool FStatInfo(int fd, Info& i, const Volume* v = nullptr) {
  struct statx sx;
  if (StatxOnVolume(v, fd, "", AT_EMPTY_PATH, &sx) != 0) return false;
  i = Info();
  FillInfo(sx, i);
  return true;
}

DWORD ErrnoToWin(int e) {
  switch (e) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ETXTBSY:
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Which attribute store the file system offers.
enum class FsKind { Plain, Ntfs };

// Where a device keeps the Windows attributes of its files: "user.DOSATTRIB" (as Samba writes it),
// NTFS's own attribute ("system.ntfs_attrib" of ntfs-3g and ntfs3), or nowhere (no extended
// attributes: only read-only, in the mode bits).
enum class AttrStore : uint8_t { DosAttrib, Ntfs, None };

struct DeviceFacts {
  FsKind kind = FsKind::Plain;
  AttrStore store = AttrStore::DosAttrib;
  // A FUSE mount may be ntfs-3g or any other: its first answer tells which store it has.
  bool storeKnown = true;
};

std::mutex g_deviceMu;
std::unordered_map<uint64_t, DeviceFacts> g_devices;

// Decided once per device: from statfs of a path on it, or fstatfs of an open file (fd >= 0).
DeviceFacts FactsOf(uint64_t dev, const std::string& path, int fd = -1) {
  {
    std::lock_guard<std::mutex> g(g_deviceMu);
    auto it = g_devices.find(dev);
    if (it != g_devices.end()) return it->second;
  }
  struct statfs sf;
  DeviceFacts f;
  const int r = fd >= 0 ? fstatfs(fd, &sf) : statfs(path.c_str(), &sf);
  if (r != 0) return f;  // not known: asked again next time
  const unsigned long t = (unsigned long)sf.f_type;
  if (t == 0x65735546UL /* fuse (ntfs-3g) */ || t == 0x7366746eUL /* ntfs3 */) {
    f.kind = FsKind::Ntfs;
    f.store = AttrStore::Ntfs;
    f.storeKnown = t != 0x65735546UL;
  } else if (t == 0x5346544eUL /* the old ntfs driver: no extended attributes */) {
    f.kind = FsKind::Ntfs;
    f.store = AttrStore::None;
  } else if (t == 0x9fa0UL /* proc */ || t == 0x62656572UL /* sysfs */) {
    f.store = AttrStore::None;
  }
  std::lock_guard<std::mutex> g(g_deviceMu);
  return g_devices.emplace(dev, f).first->second;
}

FsKind KindOf(uint64_t dev, const std::string& path, int fd = -1) {
  return FactsOf(dev, path, fd).kind;
}

// What a device's answers taught about its store.
void LearnStore(uint64_t dev, AttrStore store) {
  std::lock_guard<std::mutex> g(g_deviceMu);
  DeviceFacts& f = g_devices[dev];
  f.store = store;
  f.storeKnown = true;
}

// An extended-attribute call that the file system does not offer at all.
bool Unsupported(int e) { return e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS; }

bool ParseDosAttrib(const char* buf, ssize_t n, DWORD& attrs) {
  if (n <= 2 || buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X')) return false;
  DWORD v = 0;
  int digits = 0;
  for (ssize_t k = 2; k < n && digits < 8; ++k, ++digits) {
    const char c = buf[k];
    const int d = (c >= '0' && c <= '9')   ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
    if (d < 0) break;
    v = (v << 4) | DWORD(d);
  }
  if (digits == 0) return false;
  attrs = v;
  return true;
}

// The stored Windows attributes of a file, from the one store its file system offers: NTFS's own
// attribute on an NTFS mount (which never holds "user.DOSATTRIB"), else "user.DOSATTRIB" (Samba
// writes "0x<hex>" and NUL, then a binary record), asked for only when the file's list of extended
// attributes names it, so that a file without any costs one call that succeeds. False when none
// is stored.
bool StoredAttributes(const std::string& path, const Info& i, DWORD& attrs, bool opened = false) {
  if (i.isLink) return false;
  auto get = [&](const char* name, void* value, size_t size) {
    return opened ? getxattr(path.c_str(), name, value, size)
                  : lgetxattr(path.c_str(), name, value, size);
  };
  const DeviceFacts dev = FactsOf(i.dev, path);
  if (dev.store == AttrStore::None) return false;
  if (dev.store == AttrStore::Ntfs) {
    uint8_t b[4];
    ssize_t n = 0;
    int heldErrno = 0;
    if (ReadAheadAttribute(path, i.dev, i.ino, n, heldErrno, b))
      errno = heldErrno;
    else
      n = get("system.ntfs_attrib", b, 4);
    if (n == 4) {
      if (!dev.storeKnown) LearnStore(i.dev, AttrStore::Ntfs);
      attrs = GetLE32(b);
      return true;
    }
    // A FUSE mount that is not ntfs-3g keeps them as other file systems do.
    if (dev.storeKnown || (n < 0 && errno != ENODATA && !Unsupported(errno))) return false;
    LearnStore(i.dev, AttrStore::DosAttrib);
  }
  char names[1024];
  const ssize_t listed = opened ? listxattr(path.c_str(), names, sizeof names)
                                : llistxattr(path.c_str(), names, sizeof names);
  if (listed == 0) return false;
  if (listed < 0) {
    if (Unsupported(errno)) {
      LearnStore(i.dev, AttrStore::None);
      return false;
    }
    if (errno != ERANGE) return false;
    // A list longer than the buffer: the attribute is asked for directly.
  } else {
    static constexpr char kName[] = "user.DOSATTRIB";
    bool named = false;
    for (ssize_t k = 0; k < listed && !named;) {
      const size_t len = strnlen(names + k, size_t(listed - k));
      named = len == sizeof kName - 1 && std::memcmp(names + k, kName, len) == 0;
      k += ssize_t(len) + 1;
    }
    if (!named) return false;
  }
  char buf[256];
  return ParseDosAttrib(buf, get("user.DOSATTRIB", buf, sizeof buf), attrs);
}

DWORD ComputeAttributes(const std::string& path, const Info& i, bool opened = false) {
  if (i.isLink) return FILE_ATTRIBUTE_REPARSE_POINT | (i.linkToDir ? FILE_ATTRIBUTE_DIRECTORY : 0);
  // A run reads a file's attributes once, however many of its steps ask.
  uint32_t known = 0;
  if (ScopeKnownAttributes(i.dev, i.ino, i.ctime, i.ctimeNs, known)) return known;
  DWORD a = 0;
  if (StoredAttributes(path, i, a, opened))
    a &= kSettableAttributes | FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED |
         FILE_ATTRIBUTE_SPARSE_FILE;
  if (!i.isDir && !(i.mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (i.isDir) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  ScopeKeepAttributes(i.dev, i.ino, i.ctime, i.ctimeNs, a);
  return a;
}

// Stores the attributes: read-only also in the mode bits (so host tools honour it), the rest in
// the store of the file system: NTFS's own attribute on an NTFS mount (where "user.DOSATTRIB"
// would become a stream of the file that Windows never reads as its attributes), else
// "user.DOSATTRIB". `path` names the file itself (a link there is left as it is), or, with
// `opened`, is the descriptor name of an open file (FdPath), which reaches that file and nothing
// else whatever happens to its name meanwhile.
DWORD WriteAttributes(const std::string& path, const Info& i, DWORD attrs, bool opened = false) {
  if (i.isLink) return ERROR_SUCCESS;  // a link carries no attributes of its own on the host
  DWORD v = attrs & kSettableAttributes;
  if (i.isDir) v |= FILE_ATTRIBUTE_DIRECTORY;
  auto set = [&](const char* name, const void* value, size_t size) {
    return (opened ? setxattr(path.c_str(), name, value, size, 0)
                   : lsetxattr(path.c_str(), name, value, size, 0)) == 0;
  };
  const DeviceFacts dev = FactsOf(i.dev, path);
  bool stored = false;
  int err = ENOTSUP;
  if (dev.store == AttrStore::Ntfs) {
    uint8_t b[4];
    PutLE32(b, v);  // the file system keeps its own flags (compressed, sparse...) as they are
    stored = set("system.ntfs_attrib", b, 4);
    err = stored ? 0 : errno;
    if (!stored && !dev.storeKnown && (err == ENODATA || Unsupported(err))) {
      LearnStore(i.dev, AttrStore::DosAttrib);
      return WriteAttributes(path, i, attrs, opened);
    }
  } else if (dev.store == AttrStore::DosAttrib) {
    char text[16];
    const int len = snprintf(text, sizeof text, "0x%x", unsigned(v));
    stored = set("user.DOSATTRIB", text, size_t(len) + 1);
    err = stored ? 0 : errno;
  }
  if (!stored) {
    if (err == EACCES || err == EPERM) return ERROR_ACCESS_DENIED;
    if (err == EROFS) return ErrnoToWin(err);  // a read-only disk keeps the attributes it has
    // Without an attribute store only read-only can be kept (in the mode bits).
    if (v &
        ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED))
      return ERROR_NOT_SUPPORTED;
  }
  if (!i.isDir) {
    mode_t m = i.mode & 07777;
    mode_t nm = (v & FILE_ATTRIBUTE_READONLY) ? (m & ~mode_t(0222)) : (m | S_IWUSR);
    if (nm != m && chmod(path.c_str(), nm) != 0) return ErrnoToWin(errno);
  }
  return ERROR_SUCCESS;
}

// The attributes of an open file, written through its descriptor (never through its name).
DWORD WriteAttributesOf(int fd, const std::string& host, const Info& i, DWORD attrs) {
  const std::string named = FdPath(fd);
  return named.empty() ? WriteAttributes(host, i, attrs) : WriteAttributes(named, i, attrs, true);
}

// ---- share modes between the handles of the process ----

struct ShareEntry {
  uint64_t token;
  bool r, w, d;
  DWORD share;
};
using FileKey = std::pair<uint64_t, uint64_t>;

std::mutex g_shareMu;
std::map<FileKey, std::vector<ShareEntry>> g_shares;
std::unordered_map<uint64_t, FileKey> g_tokens;
uint64_t g_nextToken = 1;

DWORD AcquireShare(const FileKey& key, DWORD access, DWORD share, uint64_t& token) {
  token = 0;
  bool r = access & (GENERIC_READ | GENERIC_EXECUTE | FILE_READ_DATA | FILE_EXECUTE);
  bool w = access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA);
  bool d = access & DELETE;
  if (!r && !w && !d) return ERROR_SUCCESS;  // attribute-only opens neither check nor count
  std::lock_guard<std::mutex> g(g_shareMu);
  auto& list = g_shares[key];
  for (const ShareEntry& e : list) {
    if ((r && !(e.share & FILE_SHARE_READ)) || (w && !(e.share & FILE_SHARE_WRITE)) ||
        (d && !(e.share & FILE_SHARE_DELETE)) || (e.r && !(share & FILE_SHARE_READ)) ||
        (e.w && !(share & FILE_SHARE_WRITE)) || (e.d && !(share & FILE_SHARE_DELETE)))
      return ERROR_SHARING_VIOLATION;
  }
  token = g_nextToken++;
  list.push_back({token, r, w, d, share});
  g_tokens[token] = key;
  return ERROR_SUCCESS;
}

// True while a handle of the process may write the file.
bool OpenForWriting(uint64_t dev, uint64_t ino) {
  std::lock_guard<std::mutex> g(g_shareMu);
  auto it = g_shares.find({dev, ino});
  if (it == g_shares.end()) return false;
  for (const ShareEntry& e : it->second)
    if (e.w) return true;
  return false;
}

// True when an open handle of the file (other than the one of ownToken) does not share delete
// (delete and rename then fail).
bool DeleteBlocked(const FileKey& key, uint64_t ownToken = 0) {
  std::lock_guard<std::mutex> g(g_shareMu);
  auto it = g_shares.find(key);
  if (it == g_shares.end()) return false;
  for (const ShareEntry& e : it->second)
    if (!(e.share & FILE_SHARE_DELETE) && (!ownToken || e.token != ownToken)) return true;
  return false;
}

FileKey KeyOf(const Info& i) { return {i.dev, i.ino}; }

// ---- objects behind handles ----

void RemoveName(const std::string& host, const std::string& guardRoot, const std::string& guardPath,
                bool isDir);

// Closes a descriptor of a file only read: on a FUSE volume the run's read-ahead helper closes it
// where one runs.
void CloseRead(int AFd, const Volume* AVolume) {
  if (AVolume && AVolume->lookupFactsDev && CloseByReadAhead(AFd)) return;
  close(AFd);
}

class FileObject : public KernelObject {
 public:
  ~FileObject() override {
    if (deleteOnClose && !host.empty()) RemoveName(host, guardRoot, guardPath, isDir);
    ReleaseShare(shareToken);
    if (fd >= 0 && !canWrite && !deleteOnClose && !isDir)
      CloseRead(fd, volume);
    else if (fd >= 0)
      close(fd);
  }
  int fd = -1;
  uint64_t shareToken = 0;
  std::string host;
  // A file opened on an examined disk or in the program's own folders: the guard's root and the
  // file's host path below it (a removal at close reaches its folder from there again).
  std::string guardRoot, guardPath;
  std::shared_ptr<HostAnchor> anchor;  // keeps a long host path reachable
  String full;
  const Volume* volume = nullptr;
  bool isDir = false;
  bool canRead = false;
  bool canWrite = false;
  bool canDelete = false;
  bool deleteOnClose = false;
  bool noFollow = false;
};

class FindObject : public KernelObject {
 public:
  std::string dir;
  std::shared_ptr<HostAnchor> anchor;
  std::vector<std::string> names;  // entries still to report
  size_t next = 0;
  const Volume* volume = nullptr;  // the volume of the folder listed
  // The facts of the first entry as its resolution found them, when they hold (one name asked).
  bool firstKnown = false;
  Info first;
};

struct OpenResult {
  int fd = -1;
  uint64_t token = 0;
  std::string host;
  std::string guardRoot, guardPath;  // see FileObject
  std::shared_ptr<HostAnchor> anchor;
  String full;
  const Volume* volume = nullptr;
  int64_t size = 0;
  uint64_t dev = 0, ino = 0;
  bool regular = false;
  bool isDir = false;
  bool existed = false;
  bool canRead = false;
  bool canWrite = false;
  bool canDelete = false;
  bool noFollow = false;
};

void CloseResult(OpenResult& r) {
  ReleaseShare(r.token);
  r.token = 0;
  if (r.fd >= 0) close(r.fd);
  r.fd = -1;
}

// The program's own folders (host paths), set by the application.
std::mutex g_ownMu;
std::vector<std::string> g_ownFolders;

// The path lies on a volume of an image's own disk (not on one of this computer's folders that
// the program gives the machine as drives).
bool OnImageVolume(const Machine& m, const ResolvedPath& rp) {
  return m.kind == MachineKind::Image && rp.volume && !rp.volume->own && !rp.volume->userView &&
         rp.volume->hostRoot != "/";
}

// The folder from which a change of the path is guarded (empty: not guarded): an image's volume,
// else the longest of the program's own folders that holds it. Only what lies below it counts.
std::string GuardRootOf(const Machine& m, const ResolvedPath& rp) {
  const std::string& p = rp.logical.empty() ? rp.host : rp.logical;
  std::string rel;
  if (OnImageVolume(m, rp)) return rp.volume->hostRoot;
  std::lock_guard<std::mutex> g(g_ownMu);
  std::string best;
  for (const std::string& f : g_ownFolders)
    if (f.size() > best.size() && PathBelow(f, p, rel) && !rel.empty()) best = f;
  return best;
}

// A change on an examined disk or in the program's own folders that would go through a link or
// into a special file: refused, and said in the log.
DWORD RefuseGuarded(const ResolvedPath& rp, const String& why, const char16_t* done = u"written") {
  const bool image = OnImageVolume(Current(), rp);
  Notice(u"Not " + String(done) + u": " + ShownPath(Current(), rp.full) + u" " + why +
         (image ? u" on the examined disk" : u" in the program's own folders") + u"; nothing was " +
         done);
  return ERROR_ACCESS_DENIED;
}

// A change of a name that more than one entry answers (names that differ only in case, on the
// examined machine's own volumes) where none is spelt exactly: refused, said once for the name
// with the entries that answer it (each later refusal of it counted with the same reason), and
// answered ERROR_ACCESS_DENIED. 0 where the name leads to one entry, or to the one spelt exactly.
DWORD RefuseCaseTwins(const ResolvedPath& rp) {
  std::vector<String> twins;
  if (!CaseTwinsOf(Current(), rp, twins)) return ERROR_SUCCESS;
  String list;
  for (const String& t : twins) list += (list.empty() ? u"" : u", ") + t;
  const String why = u"$QVT7261 " + list;
  static std::mutex mu;
  static std::set<std::pair<uint64_t, String>> said;  // by machine and name
  bool first;
  {
    std::lock_guard<std::mutex> g(mu);
    first = said.insert({Current().instanceId, rp.full}).second;
  }
  if (first)
    NoticeRefusal(u"$QVT7260 " + ShownPath(Current(), rp.full), why);
  else
    CountRefusal(why);
  return ERROR_ACCESS_DENIED;
}

// The folder of a guarded change, reached from the guard's root without following a link, and the
// name in it.
DWORD OpenGuardedFolder(const ResolvedPath& rp, const std::string& root, UniqueFd& dir,
                        std::string& name, const char16_t* done = u"written") {
  std::string folder, rel, link;
  SplitHostPath(rp.logical.empty() ? rp.host : rp.logical, folder, name);
  if (!PathBelow(root, folder, rel))
    return RefuseGuarded(rp, u"lies in a folder that leads out of the volume", done);
  dir = OpenFolderBelow(root, rel, &link);
  if (dir) return ERROR_SUCCESS;
  if (errno == ELOOP) {
    String shown = ShownPath(Current(), HostPathToDrivePath(link));
    return RefuseGuarded(
        rp, u"lies below the folder link " + (shown.empty() ? HostPathToString(link) : shown),
        done);
  }
  return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToWin(errno);
}

// Removes a file or folder by its host path, or, when it was opened guarded, relative to its
// folder reached from the guard's root again (a folder replaced by a link meanwhile keeps what it
// holds).
void RemoveName(const std::string& host, const std::string& guardRoot, const std::string& guardPath,
                bool isDir) {
  if (guardRoot.empty()) {
    if (isDir)
      rmdir(host.c_str());
    else
      unlink(host.c_str());
    return;
  }
  std::string folder, name, rel;
  SplitHostPath(guardPath, folder, name);
  if (!PathBelow(guardRoot, folder, rel)) return;
  UniqueFd dir = OpenFolderBelow(guardRoot, rel);
  if (dir) unlinkat(dir.Get(), name.c_str(), isDir ? AT_REMOVEDIR : 0);
}

// A read of a name that is no regular file or folder: said once per file (a notice that counts
// every refusal), answered ERROR_BAD_FILE_TYPE.
DWORD RefuseSpecialRead(const ResolvedPath& rp, const Info& i) {
  static std::mutex mu;
  static std::set<std::pair<uint64_t, uint64_t>> said;
  bool first;
  {
    std::lock_guard<std::mutex> g(mu);
    first = said.insert({i.dev, i.ino}).second;
  }
  if (!first) {
    CountNotice(NoticeKind::NotRead);
    return ERROR_BAD_FILE_TYPE;
  }
  const char16_t* what = S_ISFIFO(i.mode)   ? u"a FIFO"
                         : S_ISCHR(i.mode)  ? u"a character device"
                         : S_ISBLK(i.mode)  ? u"a block device"
                         : S_ISSOCK(i.mode) ? u"a socket"
                                            : u"no regular file";
  Notice(u"Not read: " + ShownPath(Current(), rp.full) + u" is " + what +
             u", not a regular file; nothing was read from it",
         NoticeKind::NotRead);
  return ERROR_BAD_FILE_TYPE;
}

DWORD OpenCore(const String& path, DWORD access, DWORD share, DWORD disp, DWORD flags,
               OpenResult& out) {
  Machine& m = Current();
  if (disp < CREATE_NEW || disp > TRUNCATE_EXISTING) return ERROR_INVALID_PARAMETER;
  if (access & GENERIC_ALL) access |= GENERIC_READ | GENERIC_WRITE | DELETE;
  bool wantRead = access & (GENERIC_READ | GENERIC_EXECUTE | FILE_READ_DATA | FILE_EXECUTE);
  bool wantWrite = access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA);
  // A handle that may change the file's attributes, times or security, or removes it when closed.
  const bool changesMeta =
      (access & (FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | WRITE_DAC | WRITE_OWNER)) ||
      (flags & FILE_FLAG_DELETE_ON_CLOSE);
  // What a refusal says was not done: an open that changes only the file's attributes or times
  // leaves it "not changed".
  const char16_t* done =
      !wantWrite && disp == OPEN_EXISTING && changesMeta ? u"changed" : u"written";
  ResolvedPath rp;
  if (DWORD e = ResolveHostPath(m, path, rp)) {
    // A link on the way out of an image's volume: a write there is said, as below.
    if (e == ERROR_ACCESS_DENIED && m.kind == MachineKind::Image &&
        (wantWrite || changesMeta || disp != OPEN_EXISTING)) {
      rp.full = String(path);
      return RefuseGuarded(rp, u"leads out of its volume through a link", done);
    }
    return e;
  }
  if (!m.faults->Empty())
    if (DWORD f = m.faults->OpenError(rp.full)) return f;
  bool noFollow = flags & FILE_FLAG_OPEN_REPARSE_POINT;

  Info li;
  bool exists = ResolvedInfo(rp, li);
  Info info = li;
  // On an examined disk (an image's own volumes) a file is created or written only under its own
  // name: never through a link, never into a device or a FIFO, a new name exclusively, in a folder
  // that lies inside the volume. Undo files, quarantine, reports and lists written there, and the
  // copies of CopyFileW, all come through here.
  // The program's own folders (its folder, the quarantine, the temporary folder) keep the same
  // rule: a folder there may have been replaced by a link. A handle that may change the file's
  // attributes or times, or removes it when closed, counts as a change too.
  const bool changes = wantWrite || changesMeta || disp == CREATE_NEW || disp == CREATE_ALWAYS ||
                       disp == TRUNCATE_EXISTING || (disp == OPEN_ALWAYS && !exists);
  if (changes)
    if (DWORD t = RefuseCaseTwins(rp)) return t;
  const std::string guardRoot = changes ? GuardRootOf(m, rp) : std::string();
  const bool guarded = !guardRoot.empty();
  if (guarded && exists && li.isLink) return RefuseGuarded(rp, u"is a symbolic link", done);
  if (guarded && exists && !li.isDir && !S_ISREG(li.mode))
    return RefuseGuarded(rp, u"is not a regular file", done);
  if (exists && li.isLink && !noFollow) {
    if (!StatInfo(rp.host, info, true, rp.volume)) {
      // A dangling link: nothing to open, and nothing is created through it.
      if (disp == OPEN_EXISTING || disp == TRUNCATE_EXISTING) return ERROR_FILE_NOT_FOUND;
      return ERROR_ACCESS_DENIED;
    }
  }
  // Only regular files and folders hold data to read: a FIFO would block a read, a device never
  // end it (and opening one may do something), so such a name answers as a file that cannot be
  // read, said once. A change of one is refused above where the name is guarded.
  if (exists && wantRead && !info.isDir && !info.isLink && !S_ISREG(info.mode))
    return RefuseSpecialRead(rp, info);
  bool truncate = false;
  if (exists) {
    if (disp == CREATE_NEW) return ERROR_FILE_EXISTS;
    if (info.isDir) {
      if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || wantWrite) return ERROR_ACCESS_DENIED;
      if (disp != OPEN_EXISTING && disp != OPEN_ALWAYS) return ERROR_ACCESS_DENIED;
    } else if (!info.isLink) {
      if (disp == TRUNCATE_EXISTING && !wantWrite) return ERROR_INVALID_PARAMETER;
      truncate = disp == CREATE_ALWAYS || disp == TRUNCATE_EXISTING;
      // The stored attributes matter only to a write: a read asks nothing more.
      if (wantWrite || truncate) {
        DWORD attrs = ComputeAttributes(rp.host, info);
        if (attrs & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
        if (disp == CREATE_ALWAYS &&
            (((attrs & FILE_ATTRIBUTE_HIDDEN) && !(flags & FILE_ATTRIBUTE_HIDDEN)) ||
             ((attrs & FILE_ATTRIBUTE_SYSTEM) && !(flags & FILE_ATTRIBUTE_SYSTEM))))
          return ERROR_ACCESS_DENIED;
      }
    }
  } else {
    if (disp == OPEN_EXISTING || disp == TRUNCATE_EXISTING) return ERROR_FILE_NOT_FOUND;
    if (disp == TRUNCATE_EXISTING && !wantWrite) return ERROR_INVALID_PARAMETER;
  }

  // Opened without blocking so that a FIFO without a writer (or a device that waits) cannot hang
  // the open; blocking reads are switched back on below.
  int of = O_CLOEXEC | O_NONBLOCK;
  if (exists && info.isDir)
    of |= O_RDONLY | O_DIRECTORY;
  else if (wantRead && wantWrite)
    of |= O_RDWR;
  else if (wantWrite)
    of |= O_WRONLY;
  else
    of |= O_RDONLY;
  if (noFollow || guarded) of |= O_NOFOLLOW;
  if (!exists) of |= O_CREAT | O_EXCL;  // exclusive creation never follows a link
  if (!exists || truncate || wantWrite) NoteFileChange();
  int fd = -1;
  // Guarded: the folder reached from the guard's root, every name opened relative to it.
  UniqueFd dir;
  std::string name;
  if (guarded) {
    if (DWORD e = OpenGuardedFolder(rp, guardRoot, dir, name, done)) return e;
    fd = openat(dir.Get(), name.c_str(), of, 0666);
    if (fd < 0 && errno == ELOOP) return RefuseGuarded(rp, u"is a symbolic link", done);
  } else if (exists && !wantRead && !wantWrite && !info.isDir && !info.isLink &&
             !S_ISREG(info.mode)) {
    // A handle for the attributes of a FIFO or a device: never opened as one.
    fd = open(rp.host.c_str(), O_PATH | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
  } else {
    // A read-only open of a file that a read-ahead helper of the run opened already takes its
    // descriptor (the same file: its identity as the resolution found it).
    if (of == (O_CLOEXEC | O_NONBLOCK | O_RDONLY) && exists && !li.isLink && S_ISREG(li.mode))
      fd = TakeReadAheadFd(rp.host, li.dev, li.ino);
    if (fd < 0) fd = open(rp.host.c_str(), of, 0666);
  }
  if (fd < 0) {
    int e = errno;
    if (exists &&
        ((e == ELOOP && noFollow && li.isLink) || (e == EACCES && !wantRead && !wantWrite))) {
      const int pathFlags = O_PATH | O_CLOEXEC | (noFollow || guarded ? O_NOFOLLOW : 0);
      fd = guarded ? openat(dir.Get(), name.c_str(), pathFlags) : open(rp.host.c_str(), pathFlags);
    }
    if (fd < 0) {
      if (e == EEXIST) return ERROR_FILE_EXISTS;
      if (e == ENOENT && !exists) return ERROR_PATH_NOT_FOUND;
      return ErrnoToWin(e);
    }
  }
  Info fi;
  if (!FStatInfo(fd, fi, rp.volume)) {
    int e = errno;
    close(fd);
    return ErrnoToWin(e);
  }
  if (wantRead && !fi.isDir && !fi.isLink && !S_ISREG(fi.mode)) {  // replaced since looked at
    close(fd);
    return RefuseSpecialRead(rp, fi);
  }
  // Reads of regular files never block; anything else gets blocking reads back.
  if (!S_ISREG(fi.mode))
    if (int fl = fcntl(fd, F_GETFL); fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if (guarded && !fi.isDir && !S_ISREG(fi.mode)) {  // replaced since it was looked at
    close(fd);
    return RefuseGuarded(rp, u"is not a regular file", done);
  }
  uint64_t token = 0;
  if (DWORD e = AcquireShare(KeyOf(fi), access, share, token)) {
    close(fd);
    return e;
  }
  out.fd = fd;
  out.token = token;
  out.host = rp.host;
  out.anchor = rp.anchor;
  out.full = rp.full;
  out.volume = rp.volume;
  out.size = fi.isDir ? 0 : int64_t(fi.size);
  out.dev = fi.dev;
  out.ino = fi.ino;
  out.regular = S_ISREG(fi.mode);
  out.isDir = fi.isDir;
  out.existed = exists;
  out.canRead = wantRead || fi.isDir;
  out.canWrite = wantWrite;
  out.canDelete = access & DELETE;
  out.noFollow = noFollow;
  if (guarded) {
    out.guardRoot = guardRoot;
    out.guardPath = rp.logical.empty() ? rp.host : rp.logical;
  }

  if (truncate) {
    if (ftruncate(fd, 0) != 0 && (guarded || truncate64(rp.host.c_str(), 0) != 0)) {
      DWORD e = ErrnoToWin(errno);
      CloseResult(out);
      return e;
    }
  }
  DWORD given = flags & kSettableAttributes;
  bool hadStored = false;
  if (exists && disp == CREATE_ALWAYS) {
    DWORD dummy;
    hadStored = StoredAttributes(rp.host, fi, dummy);
  }
  if ((!exists || disp == CREATE_ALWAYS) && !fi.isDir &&
      (hadStored || (given & ~(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)))) {
    if (DWORD e = WriteAttributesOf(fd, rp.host, fi, given | FILE_ATTRIBUTE_ARCHIVE)) {
      CloseResult(out);
      if (!exists) {
        if (guarded)
          unlinkat(dir.Get(), name.c_str(), 0);
        else
          unlink(rp.host.c_str());
      }
      return e;
    }
  }
  return ERROR_SUCCESS;
}

template <class T>
std::shared_ptr<T> Ref(HANDLE h) {
  auto p = ReferenceHandleAs<T>(h);
  if (!p) SetLastError(ERROR_INVALID_HANDLE);
  return p;
}

using platform::CopyOut;
using platform::Fail;
using platform::Ok;

bool FillFind(const std::string& host, const std::string& name, WIN32_FIND_DATAW& d,
              const Info* AKnown, const Volume* AVolume) {
  Info i;
  if (AKnown)
    i = *AKnown;
  else if (!StatInfo(host, i, false, AVolume))
    return false;
  String n = HostNameToString(name);
  if (n.size() >= MAX_PATH) return false;
  d = WIN32_FIND_DATAW();
  d.dwFileAttributes = ComputeAttributes(host, i);
  d.ftCreationTime = i.created;
  d.ftLastAccessTime = i.accessed;
  d.ftLastWriteTime = i.written;
  uint64_t size = i.isDir ? 0 : i.size;
  d.nFileSizeHigh = DWORD(size >> 32);
  d.nFileSizeLow = DWORD(size);
  if (i.isLink) d.dwReserved0 = IO_REPARSE_TAG_SYMLINK;
  std::copy(n.begin(), n.end(), d.cFileName);
  d.cFileName[n.size()] = 0;
  return true;
}

std::string EntryHost(const std::string& dir, const std::string& name) {
  if (name == ".") return dir;
  if (name == "..") {
    size_t k = dir.find_last_of('/');
    return k == 0 || k == std::string::npos ? std::string("/") : dir.substr(0, k);
  }
  return dir == "/" ? "/" + name : dir + "/" + name;
}

bool NextFound(FindObject& f, WIN32_FIND_DATAW& d) {
  while (f.next < f.names.size()) {
    const bool known = f.next == 0 && f.firstKnown;
    const std::string& n = f.names[f.next++];
    if (FillFind(EntryHost(f.dir, n), n, d, known ? &f.first : nullptr, f.volume)) return true;
  }
  return false;
}

std::string ParentHost(const std::string& p) {
  size_t k = p.find_last_of('/');
  if (k == std::string::npos) return ".";
  return k == 0 ? std::string("/") : p.substr(0, k);
}

String LastComponent(const String& full) {
  size_t k = full.find_last_of(u'\\');
  return k == String::npos ? full : full.substr(k + 1);
}

DWORD CopyData(int from, int to) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = read(from, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoToWin(errno);
    }
    if (n == 0) return ERROR_SUCCESS;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, buf.data() + done, size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return ErrnoToWin(errno);
      }
      done += w;
    }
  }
}

// Copies a file with its attributes and last-write time (CopyFileW and cross-volume moves).
DWORD CopyCore(const String& src, const String& dst, bool failIfExists) {
  ResolvedPath rs;
  if (DWORD e = ResolveHostPath(Current(), src, rs)) return e;
  if (!rs.exists) return ERROR_FILE_NOT_FOUND;
  Info si;
  if (!StatInfo(rs.host, si, true, rs.volume)) return ERROR_FILE_NOT_FOUND;
  if (si.isDir) return ERROR_ACCESS_DENIED;
  DWORD attrs = ComputeAttributes(rs.host, si);
  OpenResult in, out;
  if (DWORD e = OpenCore(src, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, in)) return e;
  DWORD keep = attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  if (DWORD e =
          OpenCore(dst, GENERIC_WRITE, 0, failIfExists ? CREATE_NEW : CREATE_ALWAYS, keep, out)) {
    CloseResult(in);
    return e;
  }
  DWORD e = CopyData(in.fd, out.fd);
  if (e == ERROR_SUCCESS) {
    timespec ts[2];
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1] = ToTimespec(si.written);
    futimens(out.fd, ts);
    // The copy's attributes, through its open descriptor.
    Info di;
    const std::string named = FdPath(out.fd);
    if (FStatInfo(out.fd, di)) {
      const DWORD want = (attrs & kSettableAttributes) | FILE_ATTRIBUTE_ARCHIVE;
      const std::string& at = named.empty() ? out.host : named;
      if (ComputeAttributes(at, di, !named.empty()) != want)
        WriteAttributes(at, di, want, !named.empty());
    }
  }
  const std::string dstHost = out.host, guardRoot = out.guardRoot, guardPath = out.guardPath;
  CloseResult(in);
  CloseResult(out);
  if (e != ERROR_SUCCESS) {
    RemoveName(dstHost, guardRoot, guardPath, false);
    return e;
  }
  return ERROR_SUCCESS;
}

}  // namespace

void SetOwnFolders(std::vector<std::string> hostFolders) {
  for (std::string& f : hostFolders)
    while (f.size() > 1 && f.back() == '/') f.pop_back();
  std::lock_guard<std::mutex> g(g_ownMu);
  g_ownFolders = std::move(hostFolders);
}

std::vector<std::string> OwnFolders() {
  std::lock_guard<std::mutex> g(g_ownMu);
  return g_ownFolders;
}

namespace {

// A descriptor of its own (its own position) on a copy a run's scope keeps; -1 without /proc.
int OpenKeptCopy(int AFd) {
  return open(("/proc/self/fd/" + std::to_string(AFd)).c_str(), O_RDONLY | O_CLOEXEC);
}

// A copy in memory of the file open at AFd (ASize bytes, read from the start), for the scope;
// -1 when it cannot be made.
int CopyToMemory(int AFd, int64_t ASize) {
  UniqueFd copy(memfd_create("qvt-kept", MFD_CLOEXEC));
  if (copy.Get() < 0) return -1;
  std::vector<char> buf(size_t(std::min<int64_t>(std::max<int64_t>(ASize, 1), 1 << 20)));
  int64_t done = 0;
  while (done < ASize) {
    const ssize_t n =
        pread(AFd, buf.data(), size_t(std::min<int64_t>(ASize - done, buf.size())), done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;  // shorter than it was: read from the disk as it is
    for (ssize_t w = 0; w < n;) {
      const ssize_t k = write(copy.Get(), buf.data() + w, size_t(n - w));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return -1;
      w += k;
    }
    done += n;
  }
  return copy.Release();
}

}  // namespace

uint32_t OpenHostFile(const String& path, uint32_t access, uint32_t share, uint32_t disposition,
                      uint32_t flags, HostFile& out) {
  // A plain read of a file a run's scope keeps a copy of is served from the copy (the share rules
  // still apply); a file read again is copied once it is open.
  const bool plainRead = access == GENERIC_READ && disposition == OPEN_EXISTING &&
                         !(flags & (FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS |
                                    FILE_FLAG_DELETE_ON_CLOSE)) &&
                         ScopeKeepsCopies() && Current().faults->Empty();
  if (plainRead) {
    const ResolvedPath* rp = nullptr;
    ResolvedPath storage;
    KeptContent kept;
    if (ResolveHostPathRef(Current(), path, rp, storage) == 0 && rp->exists &&
        ScopeKeptContent(rp->host, kept)) {
      uint64_t token = 0;
      if (DWORD e = AcquireShare({kept.dev, kept.ino}, access, share, token)) return e;
      const int fd = OpenKeptCopy(kept.fd);
      if (fd >= 0) {
        out.fd = fd;
        out.shareToken = token;
        out.size = kept.size;
        out.dev = kept.dev;
        out.regular = true;
        return 0;
      }
      ReleaseShare(token);
    }
  }
  OpenResult r;
  DWORD e = OpenCore(path, access, share, disposition, flags, r);
  if (e) return e;
  if (plainRead && r.regular && ScopeWouldKeep(r.host, r.size)) {
    KeptContent kept{CopyToMemory(r.fd, r.size), r.dev, r.ino, r.size};
    if (kept.fd >= 0 && ScopeKeepContent(r.host, kept)) {
      const int fd = OpenKeptCopy(kept.fd);
      if (fd >= 0) {
        CloseRead(r.fd, r.volume);
        r.fd = fd;
      }
    }
  }
  out.fd = r.fd;
  out.shareToken = r.token;
  out.size = r.size;
  out.dev = r.dev;
  out.regular = r.regular;
  return 0;
}

void ReleaseShare(uint64_t token) {
  if (!token) return;
  std::lock_guard<std::mutex> g(g_shareMu);
  auto it = g_tokens.find(token);
  if (it == g_tokens.end()) return;
  auto s = g_shares.find(it->second);
  if (s != g_shares.end()) {
    auto& list = s->second;
    const auto gone = std::remove_if(list.begin(), list.end(),
                                     [&](const ShareEntry& e) { return e.token == token; });
    // What a run learnt of the file while it could be written through the handle is asked again.
    if (std::any_of(gone, list.end(), [](const ShareEntry& e) { return e.w; })) NoteFileChange();
    list.erase(gone, list.end());
    if (list.empty()) g_shares.erase(s);
  }
  g_tokens.erase(it);
}

uint32_t FileStreams(win::HANDLE file, std::vector<StreamInfo>& out) {
  out.clear();
  auto f = ReferenceHandleAs<FileObject>(file);
  if (!f) return ERROR_INVALID_HANDLE;
  Info i;
  if (!FStatInfo(f->fd, i, f->volume)) return ErrnoToWin(errno);
  if (i.isDir) return ERROR_SUCCESS;
  out.push_back({u"::$DATA", i.size});
  if (KindOf(i.dev, f->host) != FsKind::Ntfs) return ERROR_SUCCESS;
  std::vector<char> names(65536);
  ssize_t n = llistxattr(f->host.c_str(), names.data(), names.size());
  for (ssize_t k = 0; n > 0 && k < n;) {
    std::string attr(names.data() + k);
    k += ssize_t(attr.size()) + 1;
    if (attr.compare(0, 5, "user.") != 0 || attr.size() == 5) continue;
    ssize_t size = lgetxattr(f->host.c_str(), attr.c_str(), nullptr, 0);
    out.push_back({u":" + UTF8ToString(attr.substr(5)) + u":$DATA", size > 0 ? uint64_t(size) : 0});
  }
  return ERROR_SUCCESS;
}

void CloseHostFile(HostFile& f) {
  ReleaseShare(f.shareToken);
  f.shareToken = 0;
  if (f.fd >= 0) close(f.fd);
  f.fd = -1;
}

bool DeviceMayHoldStreams(uint64_t dev, const std::string& hostPath) {
  return KindOf(dev, hostPath) == FsKind::Ntfs;
}

bool FileMayHoldStreams(const HostFile& f) {
  return KindOf(f.dev, std::string(), f.fd) == FsKind::Ntfs;
}

bool PathMayHoldStreams(const String& path) {
  ResolvedPath rp;
  Info i;
  if (ResolveHostPath(Current(), path, rp) != 0 || !ResolvedInfo(rp, i)) return false;
  return DeviceMayHoldStreams(i.dev, rp.host);
}

// ---- walks ----

namespace {

// The folder's entries as getdents gives them, without "." and "..".
uint32_t ReadEntries(int fd, std::vector<WalkFolder::Entry>& out) {
  out.clear();
  if (lseek(fd, 0, SEEK_SET) < 0) return ErrnoToWin(errno);
  alignas(8) char buf[32768];
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoToWin(errno);
    }
    if (n == 0) break;
    for (long at = 0; at < n;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name
      unsigned short reclen;
      std::memcpy(&reclen, buf + at + 16, sizeof reclen);
      const unsigned char type = static_cast<unsigned char>(buf[at + 18]);
      const char* name = buf + at + 19;
      at += reclen;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      WalkFolder::Entry e;
      e.hostName = name;
      std::memcpy(&e.ino, buf + at - reclen, sizeof e.ino);
      unsigned char t = type;
      if (t == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        t = S_ISDIR(st.st_mode)   ? DT_DIR
            : S_ISREG(st.st_mode) ? DT_REG
            : S_ISLNK(st.st_mode) ? DT_LNK
                                  : DT_FIFO;
      }
      e.kind = t == DT_REG   ? WalkFolder::Kind::File
               : t == DT_DIR ? WalkFolder::Kind::Folder
               : t == DT_LNK ? WalkFolder::Kind::Link
                             : WalkFolder::Kind::Other;
      e.name = HostNameToString(e.hostName);
      out.push_back(std::move(e));
    }
  }
  // The order of the folder search: folded names.
  std::vector<std::pair<String, size_t>> keys;
  keys.reserve(out.size());
  for (size_t k = 0; k < out.size(); ++k) keys.push_back({FoldName(out[k].name), k});
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : out[a.second].hostName < out[b.second].hostName;
  });
  std::vector<WalkFolder::Entry> sorted;
  sorted.reserve(out.size());
  for (auto& [key, k] : keys) sorted.push_back(std::move(out[k]));
  out = std::move(sorted);
  return ERROR_SUCCESS;
}

std::string JoinHostPath(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

WalkFolder::~WalkFolder() {
  if (fd_ >= 0) close(fd_);
}

uint32_t WalkFolder::Open(const String& winPath, std::unique_ptr<WalkFolder>& out) {
  out.reset();
  Machine& m = Current();
  ResolvedPath rp;
  if (DWORD e = ResolveHostPath(m, winPath, rp)) return e;
  if (!rp.exists) return ERROR_PATH_NOT_FOUND;
  // Of this computer a walk enters only a folder the user named as a whole.
  if (rp.volume && rp.volume->userView && UserViewReachOf(m, rp.full) != UserViewReach::Whole)
    return ERROR_PATH_NOT_FOUND;
  if (!m.faults->Empty())
    if (DWORD f = m.faults->OpenError(rp.full)) return f;
  const int fd = open(rp.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOTDIR ? ERROR_DIRECTORY : ErrnoToWin(errno);
  // The folder's own host path, links resolved (a long one stays as it was reached).
  std::string real;
  const std::string host = !rp.anchor && HostRealPath(rp.host, real) ? real : rp.host;
  String path = rp.full;
  if (path.back() != u'\\') path += u'\\';
  return Adopt(fd, std::move(path), host, out);
}

uint32_t WalkFolder::Adopt(int fd, String path, std::string host,
                           std::unique_ptr<WalkFolder>& out) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const DWORD e = ErrnoToWin(errno);
    close(fd);
    return e;
  }
  std::unique_ptr<WalkFolder> w(new WalkFolder());
  w->fd_ = fd;
  w->path_ = std::move(path);
  w->host_ = std::move(host);
  w->dev_ = uint64_t(st.st_dev);
  w->ino_ = uint64_t(st.st_ino);
  out = std::move(w);
  return ERROR_SUCCESS;
}

uint32_t WalkFolder::OpenFolder(const Entry& e, std::unique_ptr<WalkFolder>& out) const {
  out.reset();
  Machine& m = Current();
  const String full = path_ + e.name;
  // A folder the Wow64 redirection moves is opened where the redirection leads.
  if (m.os.is64 && RedirectedPath(m, full) != full) return Open(full, out);
  if (!m.faults->Empty())
    if (DWORD f = m.faults->OpenError(full)) return f;
  const int fd = openat(fd_, e.hostName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? ERROR_ACCESS_DENIED : ErrnoToWin(errno);
  return Adopt(fd, full + u"\\", JoinHostPath(host_, e.hostName), out);
}

uint32_t WalkFolder::List(std::vector<Entry>& out) const { return ReadEntries(fd_, out); }

bool WalkFolder::MayHoldStreams() const { return KindOf(dev_, host_, fd_) == FsKind::Ntfs; }

uint32_t WalkFolder::OpenFile(const Entry& e, HostFile& out) const {
  out = HostFile();
  if (e.kind != Kind::File) return ERROR_BAD_FILE_TYPE;
  Machine& m = Current();
  if (!m.faults->Empty())
    if (DWORD f = m.faults->OpenError(path_ + e.name)) return f;
  // Without blocking and without following a link: a name swapped for a FIFO or a link since
  // the listing cannot hang the walk or lead it elsewhere.
  const int fd =
      openat(fd_, e.hostName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? ERROR_BAD_FILE_TYPE : ErrnoToWin(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const DWORD err = S_ISREG(st.st_mode) ? ErrnoToWin(errno) : ERROR_BAD_FILE_TYPE;
    close(fd);
    return err;
  }
  uint64_t token = 0;
  if (DWORD err = AcquireShare({uint64_t(st.st_dev), uint64_t(st.st_ino)}, GENERIC_READ,
                               FILE_SHARE_READ, token)) {
    close(fd);
    return err;
  }
  out.fd = fd;
  out.shareToken = token;
  out.size = int64_t(st.st_size);
  out.dev = uint64_t(st.st_dev);
  out.regular = true;
  return ERROR_SUCCESS;
}

OwnFolder::~OwnFolder() {
  if (fd_ >= 0) close(fd_);
}

uint32_t OwnFolder::Open(const String& winPath, std::unique_ptr<OwnFolder>& out) {
  out.reset();
  ResolvedPath rp;
  if (DWORD e = ResolveHostPath(Current(), winPath, rp)) return e;
  if (!rp.exists) return ERROR_PATH_NOT_FOUND;
  int fd = -1;
  if (const std::string root = GuardRootOf(Current(), rp); !root.empty()) {
    // Below an image's volume or another of the program's folders: reached without a link.
    std::string rel, link;
    if (!PathBelow(root, rp.logical.empty() ? rp.host : rp.logical, rel))
      return ERROR_ACCESS_DENIED;
    UniqueFd dir = OpenFolderBelow(root, rel, &link);
    if (!dir) {
      if (errno != ELOOP) return ErrnoToWin(errno);
      Notice(u"Not used: " + ShownPath(Current(), rp.full) + u" lies below the folder link " +
             HostPathToString(link) + u"; nothing is written there");
      return ERROR_ACCESS_DENIED;
    }
    fd = dir.Release();
  } else {
    fd = open(rp.host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return ErrnoToWin(errno);
  std::unique_ptr<OwnFolder> f(new OwnFolder());
  f->fd_ = fd;
  f->path_ = rp.full;
  if (f->path_.back() != u'\\') f->path_ += u'\\';
  out = std::move(f);
  return ERROR_SUCCESS;
}

uint32_t OwnFolder::CreateFile(const String& name, HostFile& out) const {
  out = HostFile();
  NoteFileChange();
  const int fd = openat(fd_, StringToHostName(name).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? ERROR_FILE_EXISTS : ErrnoToWin(errno);
  out.fd = fd;
  out.regular = true;
  return ERROR_SUCCESS;
}

bool OwnFolder::Remove(const String& name) const {
  NoteFileChange();
  return unlinkat(fd_, StringToHostName(name).c_str(), 0) == 0 || errno == ENOENT;
}

uint32_t OwnFolder::Folder(const String& name, bool create, std::unique_ptr<OwnFolder>& out) const {
  out.reset();
  const std::string host = StringToHostName(name);
  if (create) {
    NoteFileChange();
    if (mkdirat(fd_, host.c_str(), 0700) != 0 && errno != EEXIST) return ErrnoToWin(errno);
  }
  const int fd = openat(fd_, host.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOTDIR && errno != ELOOP) return ErrnoToWin(errno);
    return EntryKindAt(fd_, host) == EntryKind::Link ? ERROR_ACCESS_DENIED : ERROR_DIRECTORY;
  }
  std::unique_ptr<OwnFolder> f(new OwnFolder());
  f->fd_ = fd;
  f->path_ = path_ + name + u"\\";
  out = std::move(f);
  return ERROR_SUCCESS;
}

EntryKind OwnFolder::Kind(const String& name) const {
  return EntryKindAt(fd_, StringToHostName(name));
}

uint32_t NameKindAttributes(const char16_t* name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  ResolvedPath storage;
  const ResolvedPath* rp = nullptr;
  DWORD e = ResolveHostPathRef(Current(), name, rp, storage);
  Info i;
  if (!e && !ResolvedInfo(*rp, i)) e = ERROR_FILE_NOT_FOUND;
  if (e) {
    SetLastError(e);
    return INVALID_FILE_ATTRIBUTES;
  }
  SetLastError(ERROR_SUCCESS);
  if (i.isLink) return FILE_ATTRIBUTE_REPARSE_POINT | (i.linkToDir ? FILE_ATTRIBUTE_DIRECTORY : 0);
  return i.isDir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

uint32_t HostFileAttributes(const std::string& hostPath) {
  Info i;
  if (!StatInfo(hostPath, i, false)) return INVALID_FILE_ATTRIBUTES;
  return ComputeAttributes(hostPath, i);
}

}  // namespace platform

namespace platform {

// The rename of MoveFileExW (no delayed form). ownToken: the share entry of a handle that renames
// its own file, which does not block the rename; newHost: where the file is afterwards.
DWORD MoveCore(LPCWSTR from, LPCWSTR to, DWORD flags, uint64_t ownToken, std::string* newHost) {
  Machine& m = Current();
  ResolvedPath rf, rt;
  DWORD e = ResolveHostPath(m, from, rf);
  if (e) return e;
  Info fi;
  if (!ResolvedInfo(rf, fi)) return ERROR_FILE_NOT_FOUND;
  if (rf.isRoot) return ERROR_ACCESS_DENIED;
  NoteFileChange();
  // The target's name is resolved below, before the rename: what a scope learns of it then is
  // ended again once the rename is done (or refused).
  struct NoteWhenDone {
    ~NoteWhenDone() { NoteFileChange(); }
  } noteWhenDone;
  if (!m.faults->Empty())
    if (DWORD f = m.faults->RenameError(rf.full)) return f;
  if (DWORD t = RefuseCaseTwins(rf)) return t;
  if (!fi.isDir && DeleteBlocked(KeyOf(fi), ownToken)) return ERROR_SHARING_VIOLATION;
  e = ResolveHostPath(m, to, rt);
  if (e) return e;
  if (rt.isRoot) return ERROR_ACCESS_DENIED;
  if (DWORD t = RefuseCaseTwins(rt)) return t;
  std::string target = rt.host;
  auto done = [&] {
    if (newHost) *newHost = target;
    return DWORD(ERROR_SUCCESS);
  };
  // Below an image's volume or the program's own folders both folders are reached without a link
  // and the names renamed relative to them.
  UniqueFd fromDir, toDir;
  std::string fromName = rf.host, toName = rt.host;
  int fromAt = AT_FDCWD, toAt = AT_FDCWD;
  if (const std::string root = GuardRootOf(m, rf); !root.empty()) {
    if (DWORD g = OpenGuardedFolder(rf, root, fromDir, fromName, u"moved")) return g;
    fromAt = fromDir.Get();
  }
  if (const std::string root = GuardRootOf(m, rt); !root.empty()) {
    if (DWORD g = OpenGuardedFolder(rt, root, toDir, toName, u"moved")) return g;
    toAt = toDir.Get();
  }
  bool replace = false;
  if (rt.exists) {
    Info ti;
    ResolvedInfo(rt, ti);
    if (ti.dev == fi.dev && ti.ino == fi.ino) {
      // The same file under another spelling: a change of case (or nothing to do).
      const std::string spelt = StringToHostName(LastComponent(rt.full));
      target = ParentHost(rt.host) + "/" + spelt;
      if (target == rf.host) return done();
      if (toAt != AT_FDCWD) toName = spelt;
      if (renameat(fromAt, fromName.c_str(), toAt,
                   toAt == AT_FDCWD ? target.c_str() : toName.c_str()) != 0)
        return ErrnoToWin(errno);
      return done();
    }
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return ERROR_ALREADY_EXISTS;
    if (ti.isDir || fi.isDir) return ERROR_ACCESS_DENIED;
    if (ComputeAttributes(rt.host, ti) & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
    if (DeleteBlocked(KeyOf(ti))) return ERROR_SHARING_VIOLATION;
    if (!m.faults->Empty())
      if (DWORD f = m.faults->DeleteError(rt.full)) return f;
    replace = true;
  }
  const char* fromArg = fromName.c_str();
  const char* toArg = toAt == AT_FDCWD ? target.c_str() : toName.c_str();
  int r = replace ? renameat(fromAt, fromArg, toAt, toArg)
                  : renameat2(fromAt, fromArg, toAt, toArg, RENAME_NOREPLACE);
  if (r != 0 && !replace && errno == EINVAL) {
    // File systems without RENAME_NOREPLACE: the target was checked above.
    struct stat st;
    if (fstatat(toAt, toArg, &st, AT_SYMLINK_NOFOLLOW) == 0) return ERROR_ALREADY_EXISTS;
    r = renameat(fromAt, fromArg, toAt, toArg);
  }
  if (r == 0) {
    if (flags & MOVEFILE_WRITE_THROUGH) {  // the new name on the disk too
      UniqueFd parent = toAt == AT_FDCWD ? OpenFolder(ParentHost(target)) : UniqueFd();
      SyncFd(toAt == AT_FDCWD ? parent.Get() : toAt);
    }
    return done();
  }
  int err = errno;
  if (err == EXDEV) {
    if (!(flags & MOVEFILE_COPY_ALLOWED) || fi.isDir) return ERROR_NOT_SAME_DEVICE;
    if (DWORD c = CopyCore(rf.full, rt.full, !replace)) return c;
    if (unlinkat(fromAt, fromArg, 0) != 0) return ErrnoToWin(errno);
    return done();
  }
  if (err == EEXIST) return ERROR_ALREADY_EXISTS;
  if (err == ENOENT) return ERROR_PATH_NOT_FOUND;
  return ErrnoToWin(err);
}

}  // namespace platform

namespace win {

using platform::Current;
using platform::FileObject;
using platform::FindObject;
using platform::Info;
using platform::OpenResult;
using platform::ResolvedPath;

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES*, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  String path(lpFileName);
  String norm = path;
  for (auto& c : norm)
    if (c == u'/') c = u'\\';
  if (norm.size() > 4 && norm.compare(0, 4, u"\\\\.\\") == 0) {
    String dev = norm.substr(4);
    platform::Machine& m = Current();
    if (m.openDevice) {
      uint32_t e = 0;
      HANDLE h = m.openDevice(dev, dwDesiredAccess, e);
      if (h && h != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_SUCCESS);
        return h;
      }
      if (e != ERROR_FILE_NOT_FOUND || !(dev.size() == 2 && dev[1] == u':')) {
        SetLastError(e ? e : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
    }
    if (dev.size() == 2 && dev[1] == u':') {  // a raw volume (platform/WinVolume)
      uint32_t e = 0;
      HANDLE h = platform::OpenRawVolume(dev[0], dwDesiredAccess, e);
      SetLastError(h == INVALID_HANDLE_VALUE ? e : ERROR_SUCCESS);
      return h;
    }
    // Raw disks are not offered by this machine; other devices do not exist.
    bool volume = (dev.size() == 2 && dev[1] == u':') ||
                  platform::SameName(dev.substr(0, 13), u"PhysicalDrive");
    SetLastError(volume ? ERROR_NOT_SUPPORTED : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  OpenResult r;
  DWORD e = platform::OpenCore(path, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                               dwFlagsAndAttributes, r);
  if (e) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  auto obj = std::make_shared<FileObject>();
  obj->fd = r.fd;
  obj->shareToken = r.token;
  obj->host = r.host;
  obj->guardRoot = r.guardRoot;
  obj->guardPath = r.guardPath;
  obj->anchor = r.anchor;
  obj->full = r.full;
  obj->volume = r.volume;
  obj->isDir = r.isDir;
  obj->canRead = r.canRead;
  obj->canWrite = r.canWrite;
  obj->canDelete = r.canDelete;
  obj->noFollow = r.noFollow;
  obj->deleteOnClose = dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE;
  HANDLE h = platform::InsertHandle(obj);
  bool existedKept =
      r.existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
  SetLastError(existedKept ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE CreateFileA(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* sa, DWORD disp,
                   DWORD flags, HANDLE tmpl) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  String w = AnsiToString(name);
  return CreateFileW(w.c_str(), access, share, sa, disp, flags, tmpl);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD n, DWORD* lpRead, OVERLAPPED*) {
  if (lpRead) *lpRead = 0;
  if (auto d = platform::ReferenceHandleAs<platform::DeviceStream>(hFile))
    return platform::DeviceReadFile(*d, lpBuffer, n, lpRead);
  auto f = platform::Ref<FileObject>(hFile);
  if (!f) return FALSE;
  if (f->isDir) return platform::Fail(ERROR_INVALID_FUNCTION);
  if (!f->canRead) return platform::Fail(ERROR_ACCESS_DENIED);
  if (n && !lpBuffer) return platform::Fail(ERROR_NOACCESS);
  DWORD done = 0;
  char* p = static_cast<char*>(lpBuffer);
  while (done < n) {
    ssize_t k = read(f->fd, p + done, n - done);
    if (k < 0) {
      if (errno == EINTR) continue;
      if (lpRead) *lpRead = done;
      return platform::Fail(platform::ErrnoToWin(errno));
    }
    if (k == 0) break;
    done += DWORD(k);
  }
  if (lpRead) *lpRead = done;
  return platform::Ok();
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD n, DWORD* lpWritten, OVERLAPPED*) {
  if (lpWritten) *lpWritten = 0;
  auto f = platform::Ref<FileObject>(hFile);
  if (!f) return FALSE;
  if (f->isDir || !f->canWrite) return platform::Fail(ERROR_ACCESS_DENIED);
  if (n && !lpBuffer) return platform::Fail(ERROR_NOACCESS);
  platform::NoteFileChange();
  DWORD done = 0;
  const char* p = static_cast<const char*>(lpBuffer);
  while (done < n) {
    ssize_t k = write(f->fd, p + done, rtl::WriteAllowance(n - done));
    if (k < 0) {
      if (errno == EINTR) continue;
      if (lpWritten) *lpWritten = done;
      return platform::Fail(platform::ErrnoToWin(errno));
    }
    rtl::NoteWritten(size_t(k));
    done += DWORD(k);
  }
  if (lpWritten) *lpWritten = done;
  return platform::Ok();
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER dist, LARGE_INTEGER* newPos, DWORD method) {
  if (auto d = platform::ReferenceHandleAs<platform::DeviceStream>(hFile))
    return platform::DeviceSeek(*d, dist.QuadPart, method, newPos ? &newPos->QuadPart : nullptr);
  auto f = platform::Ref<FileObject>(hFile);
  if (!f) return FALSE;
  int whence = method == FILE_BEGIN     ? SEEK_SET
               : method == FILE_CURRENT ? SEEK_CUR
               : method == FILE_END     ? SEEK_END
                                        : -1;
  if (whence < 0) return platform::Fail(ERROR_INVALID_PARAMETER);
  off_t base = 0;
  if (whence == SEEK_CUR) base = lseek(f->fd, 0, SEEK_CUR);
  if (whence == SEEK_END) {
    struct stat st;
    if (fstat(f->fd, &st) != 0) return platform::Fail(platform::ErrnoToWin(errno));
    base = st.st_size;
  }
  if (base < 0) return platform::Fail(platform::ErrnoToWin(errno));
  int64_t target = int64_t(base) + dist.QuadPart;
  if (target < 0) return platform::Fail(ERROR_NEGATIVE_SEEK);
  off_t r = lseek(f->fd, off_t(target), SEEK_SET);
  if (r < 0) return platform::Fail(platform::ErrnoToWin(errno));
  if (newPos) newPos->QuadPart = r;
  return platform::Ok();
}

DWORD SetFilePointer(HANDLE hFile, LONG lo, LONG* hi, DWORD method) {
  LARGE_INTEGER d, r;
  d.QuadPart = hi ? int64_t((uint64_t(uint32_t(*hi)) << 32) | uint32_t(lo)) : int64_t(lo);
  if (!SetFilePointerEx(hFile, d, &r, method)) return INVALID_SET_FILE_POINTER;
  if (hi) *hi = LONG(uint64_t(r.QuadPart) >> 32);
  return DWORD(uint64_t(r.QuadPart));
}

BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* size) {
  auto f = platform::Ref<FileObject>(hFile);
  if (!f) return FALSE;
  struct stat st;
  if (fstat(f->fd, &st) != 0) return platform::Fail(platform::ErrnoToWin(errno));
  if (size) size->QuadPart = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  return platform::Ok();
}

DWORD GetFileSize(HANDLE hFile, DWORD* hi) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(hFile, &s)) return INVALID_FILE_SIZE;
  if (hi) *hi = DWORD(uint64_t(s.QuadPart) >> 32);
  return DWORD(uint64_t(s.QuadPart));
}

BOOL SetEndOfFile(HANDLE hFile) {
  auto f = platform::Ref<FileObject>(hFile);
  if (!f) return FALSE;
  if (!f->canWrite) return platform::Fail(ERROR_ACCESS_DENIED);
  platform::NoteFileChange();
  off_t pos = lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ftruncate(f->fd, pos) != 0) return platform::Fail(platform::ErrnoToWin(errno));
  return platform::Ok();
}

BOOL FlushFileBuffers(HANDLE hFile) {
  auto f = platform::Ref<FileObject>(hFile);
  if (!f) return FALSE;
  if (!f->canWrite) return platform::Fail(ERROR_ACCESS_DENIED);
  if (fsync(f->fd) != 0 && errno != EINVAL) return platform::Fail(platform::ErrnoToWin(errno));
  return platform::Ok();
}

BOOL GetFileTime(HANDLE hFile, FILETIME* c, FILETIME* a, FILETIME* w) {
  auto f = platform::Ref<FileObject>(hFile);
  if (!f) return FALSE;
  Info i;
  if (!platform::FStatInfo(f->fd, i, f->volume)) return platform::Fail(platform::ErrnoToWin(errno));
  if (c) *c = i.created;
  if (a) *a = i.accessed;
  if (w) *w = i.written;
  return platform::Ok();
}

BOOL SetFileTime(HANDLE hFile, const FILETIME*, const FILETIME* a, const FILETIME* w) {
  auto f = platform::Ref<FileObject>(hFile);
  if (!f) return FALSE;
  platform::Machine& m = Current();
  if (!m.faults->Empty())
    if (DWORD e = m.faults->ChangeError(f->full)) return platform::Fail(e);
  // The creation time cannot be set on the host; it is left as it is.
  platform::NoteFileChange();
  timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = 0;
  ts[0].tv_nsec = ts[1].tv_nsec = UTIME_OMIT;
  if (!platform::KeepTime(a)) ts[0] = platform::ToTimespec(*a);
  if (!platform::KeepTime(w)) ts[1] = platform::ToTimespec(*w);
  // Through the descriptor only (a handle opened for its attributes alone holds a path
  // descriptor, which futimens does not take): never through the file's name, which may lead
  // elsewhere by now.
  if (futimens(f->fd, ts) == 0) return platform::Ok();
  if (errno == EBADF && utimensat(f->fd, "", ts, AT_EMPTY_PATH) == 0) return platform::Ok();
  if (errno == EINVAL && !f->noFollow) {  // a kernel without AT_EMPTY_PATH here
    const std::string named = platform::FdPath(f->fd);
    if (!named.empty() && utimensat(AT_FDCWD, named.c_str(), ts, 0) == 0) return platform::Ok();
  }
  return platform::Fail(platform::ErrnoToWin(errno));
}

BOOL GetFileInformationByHandle(HANDLE hFile, BY_HANDLE_FILE_INFORMATION* info) {
  auto f = platform::Ref<FileObject>(hFile);
  if (!f) return FALSE;
  if (!info) return platform::Fail(ERROR_INVALID_PARAMETER);
  Info i;
  if (!platform::FStatInfo(f->fd, i, f->volume)) return platform::Fail(platform::ErrnoToWin(errno));
  *info = BY_HANDLE_FILE_INFORMATION();
  info->dwFileAttributes = platform::ComputeAttributes(f->host, i);
  info->ftCreationTime = i.created;
  info->ftLastAccessTime = i.accessed;
  info->ftLastWriteTime = i.written;
  if (f->volume) info->dwVolumeSerialNumber = f->volume->serial;
  uint64_t size = i.isDir ? 0 : i.size;
  info->nFileSizeHigh = DWORD(size >> 32);
  info->nFileSizeLow = DWORD(size);
  info->nNumberOfLinks = i.nlink;
  info->nFileIndexHigh = DWORD(i.ino >> 32);
  info->nFileIndexLow = DWORD(i.ino);
  return platform::Ok();
}

DWORD GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR buf, DWORD size, DWORD) {
  auto f = platform::Ref<FileObject>(hFile);
  if (!f) return 0;
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", f->fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  // A path beyond the system's limit has no text of its own here: the name it was opened by.
  String drive = n > 0 ? platform::HostPathToDrivePath(std::string(target, size_t(n))) : f->full;
  if (drive.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return platform::CopyOut(u"\\\\?\\" + drive, buf, size);
}

BOOL CloseHandle(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE || !platform::RemoveHandle(h))
    return platform::Fail(ERROR_INVALID_HANDLE);
  return platform::Ok();
}

}  // namespace win

namespace platform {

uint32_t ListSubfolders(const String& AFolder, std::vector<String>& AFolders, bool& AHasFiles) {
  AFolders.clear();
  AHasFiles = false;
  Machine& m = Current();
  String dir = AFolder;
  for (auto& c : dir)
    if (c == u'/') c = u'\\';
  if (dir.size() == 2 && dir[1] == u':') dir += u'\\';
  ResolvedPath rd;
  DWORD e = ResolveHostPath(m, dir, rd);
  if (!e && !rd.exists) e = ERROR_PATH_NOT_FOUND;
  Info di;
  if (!e && (!ResolvedInfoFollowed(rd, di) || !di.isDir)) e = ERROR_PATH_NOT_FOUND;
  if (e) return e;
  const int fd = open(rd.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrnoToWin(errno);
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return ErrnoToWin(errno);
  }
  // In the machine's view of this computer only what the user named is listed.
  String below;
  if (rd.volume && rd.volume->userView && UserViewReachOf(m, rd.full) != UserViewReach::Whole)
    below = rd.full.back() == u'\\' ? rd.full : rd.full + u'\\';
  while (dirent* de = readdir(d)) {
    const char* n = de->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    String w = HostNameToString(n);
    if (w.size() >= MAX_PATH) continue;  // a name a folder search does not give
    if (!below.empty() && UserViewReachOf(m, below + w) == UserViewReach::None) continue;
    bool folder = de->d_type == DT_DIR;
    if (de->d_type == DT_LNK || de->d_type == DT_UNKNOWN) {
      struct stat st;
      folder = fstatat(fd, n, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (folder)
      AFolders.push_back(std::move(w));
    else
      AHasFiles = true;
  }
  closedir(d);
  return ERROR_SUCCESS;
}

}  // namespace platform

namespace win {

HANDLE FindFirstFileW(LPCWSTR lpFileName, WIN32_FIND_DATAW* data) {
  if (!lpFileName || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  String p(lpFileName);
  for (auto& c : p)
    if (c == u'/') c = u'\\';
  size_t k = p.find_last_of(u"\\:");
  String dir = k == String::npos ? String() : p.substr(0, k + 1);
  String mask = k == String::npos ? p : p.substr(k + 1);
  if (dir.size() == 2 && dir[1] == u':') dir += u'\\';  // "C:*.txt" searches the drive's root
  platform::Machine& m = Current();
  if (dir.empty()) dir = m.currentDir;
  if (mask.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto f = std::make_shared<FindObject>();
  // The one entry a name without wildcards answers (mask in the folder AFolder): false, with the
  // error set, where there is none.
  auto findOne = [&](const String& AFolder, ResolvedPath& rp) {
    String full = AFolder;
    if (full.back() != u'\\') full += u'\\';
    full += mask;
    const DWORD e = platform::ResolveHostPath(m, full, rp);
    if (e || !rp.exists) {
      SetLastError(e ? e : ERROR_FILE_NOT_FOUND);
      return false;
    }
    f->dir = platform::ParentHost(rp.host);
    f->anchor = rp.anchor;
    f->volume = rp.volume;
    f->names.push_back(rp.host.substr(rp.host.find_last_of('/') + 1));
    return true;
  };
  // One name (not "." or ".."): looked up without case like any path, with its folder on the way
  // (a folder that is missing or no folder answers as a folder of the path would), and reported
  // with the facts its resolution found.
  if (!platform::HasWildcards(mask) && mask != u"." && mask != u"..") {
    ResolvedPath rp;
    if (!findOne(dir, rp)) return INVALID_HANDLE_VALUE;
    f->firstKnown = platform::ResolvedInfo(rp, f->first, true);
    if (!platform::NextFound(*f, *data)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return platform::InsertHandle(f);
  }
  ResolvedPath rd;
  DWORD e = platform::ResolveHostPath(m, dir, rd);
  if (!e && !rd.exists) e = ERROR_PATH_NOT_FOUND;
  Info di;
  if (!e && (!platform::ResolvedInfoFollowed(rd, di) || !di.isDir)) e = ERROR_PATH_NOT_FOUND;
  if (e) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  f->dir = rd.host;
  f->anchor = rd.anchor;
  f->volume = rd.volume;
  if (!platform::HasWildcards(mask)) {
    // "." or "..": the folder itself or the one above it.
    ResolvedPath rp;
    if (!findOne(rd.full, rp)) return INVALID_HANDLE_VALUE;
  } else {
    DIR* d = opendir(rd.host.c_str());
    if (!d) {
      SetLastError(platform::ErrnoToWin(errno));
      return INVALID_HANDLE_VALUE;
    }
    platform::FileMask fm(mask);
    // In the machine's view of this computer only what the user named is listed.
    String below;
    if (rd.volume && rd.volume->userView &&
        platform::UserViewReachOf(m, rd.full) != platform::UserViewReach::Whole)
      below = rd.full.back() == u'\\' ? rd.full : rd.full + u'\\';
    std::vector<std::pair<String, std::string>> found;
    while (dirent* de = readdir(d)) {
      const char* n = de->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      String w = platform::HostNameToString(n);
      if (!below.empty() &&
          platform::UserViewReachOf(m, below + w) == platform::UserViewReach::None)
        continue;
      if (fm.Matches(w)) found.push_back({platform::FoldName(w), n});
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    if (!rd.isRoot) {
      if (fm.Matches(u".")) f->names.push_back(".");
      if (fm.Matches(u"..")) f->names.push_back("..");
    }
    for (auto& [key, name] : found) f->names.push_back(std::move(name));
  }
  if (!platform::NextFound(*f, *data)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return platform::InsertHandle(f);
}

BOOL FindNextFileW(HANDLE h, WIN32_FIND_DATAW* data) {
  auto f = platform::Ref<FindObject>(h);
  if (!f) return FALSE;
  if (!data) return platform::Fail(ERROR_INVALID_PARAMETER);
  if (!platform::NextFound(*f, *data)) return platform::Fail(ERROR_NO_MORE_FILES);
  return platform::Ok();
}

BOOL FindClose(HANDLE h) {
  if (!platform::ReferenceHandleAs<FindObject>(h)) return platform::Fail(ERROR_INVALID_HANDLE);
  platform::RemoveHandle(h);
  return platform::Ok();
}

DWORD GetFileAttributesW(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  ResolvedPath storage;
  const ResolvedPath* rp = nullptr;
  DWORD e = platform::ResolveHostPathRef(Current(), name, rp, storage);
  Info i;
  if (!e && !platform::ResolvedInfo(*rp, i)) e = ERROR_FILE_NOT_FOUND;
  if (e) {
    SetLastError(e);
    return INVALID_FILE_ATTRIBUTES;
  }
  SetLastError(ERROR_SUCCESS);
  return platform::ComputeAttributes(rp->host, i);
}

BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID out) {
  if (!name || !out || level != GetFileExInfoStandard)
    return platform::Fail(ERROR_INVALID_PARAMETER);
  ResolvedPath storage;
  const ResolvedPath* rp = nullptr;
  DWORD e = platform::ResolveHostPathRef(Current(), name, rp, storage);
  Info i;
  if (!e && !platform::ResolvedInfo(*rp, i, true)) e = ERROR_FILE_NOT_FOUND;
  if (e) return platform::Fail(e);
  auto* d = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(out);
  *d = WIN32_FILE_ATTRIBUTE_DATA();
  d->dwFileAttributes = platform::ComputeAttributes(rp->host, i);
  d->ftCreationTime = i.created;
  d->ftLastAccessTime = i.accessed;
  d->ftLastWriteTime = i.written;
  uint64_t size = i.isDir ? 0 : i.size;
  d->nFileSizeHigh = DWORD(size >> 32);
  d->nFileSizeLow = DWORD(size);
  return platform::Ok();
}

BOOL SetFileAttributesW(LPCWSTR name, DWORD attrs) {
  if (!name) return platform::Fail(ERROR_INVALID_PARAMETER);
  platform::Machine& m = Current();
  ResolvedPath rp;
  DWORD e = platform::ResolveHostPath(name, rp);
  if (e == ERROR_ACCESS_DENIED && m.kind == platform::MachineKind::Image) {
    rp.full = String(name);
    return platform::Fail(
        platform::RefuseGuarded(rp, u"leads out of its volume through a link", u"changed"));
  }
  Info i;
  if (!e && !platform::ResolvedInfo(rp, i)) e = ERROR_FILE_NOT_FOUND;
  if (e) return platform::Fail(e);
  if (!m.faults->Empty())
    if (DWORD f = m.faults->ChangeError(rp.full)) return platform::Fail(f);
  if (DWORD t = platform::RefuseCaseTwins(rp)) return platform::Fail(t);
  platform::NoteFileChange();
  // The file is opened (as a path descriptor, never following a link) and its attributes and mode
  // written through that: on an examined disk and in the program's own folders its folder is
  // reached from the root without following a link, and a link or special file is refused.
  platform::UniqueFd fd;
  const std::string root = platform::GuardRootOf(m, rp);
  if (!root.empty()) {
    platform::UniqueFd dir;
    std::string leaf;
    if (DWORD g = platform::OpenGuardedFolder(rp, root, dir, leaf, u"changed"))
      return platform::Fail(g);
    fd = platform::UniqueFd(openat(dir.Get(), leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return platform::Fail(platform::ErrnoToWin(errno));
    struct stat st;
    if (fstat(fd.Get(), &st) != 0) return platform::Fail(platform::ErrnoToWin(errno));
    if (S_ISLNK(st.st_mode))
      return platform::Fail(platform::RefuseGuarded(rp, u"is a symbolic link", u"changed"));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      return platform::Fail(platform::RefuseGuarded(rp, u"is not a regular file", u"changed"));
  } else {
    fd = platform::UniqueFd(open(rp.host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  }
  Info fi;
  const std::string named = fd ? platform::FdPath(fd.Get()) : std::string();
  if (named.empty() || !platform::FStatInfo(fd.Get(), fi)) {
    if (!root.empty()) return platform::Fail(fd ? ERROR_NOT_SUPPORTED : ERROR_FILE_NOT_FOUND);
    // No descriptor names on this system: the name itself, a link left as it is.
    if (DWORD w = platform::WriteAttributes(rp.host, i, attrs)) return platform::Fail(w);
    return platform::Ok();
  }
  if (fi.isLink) return platform::Ok();  // a link carries no attributes of its own on the host
  if (DWORD w = platform::WriteAttributes(named, fi, attrs, true)) return platform::Fail(w);
  return platform::Ok();
}

BOOL DeleteFileW(LPCWSTR name) {
  if (!name) return platform::Fail(ERROR_INVALID_PARAMETER);
  ResolvedPath rp;
  DWORD e = platform::ResolveHostPath(name, rp);
  if (e) return platform::Fail(e);
  Info i;
  if (!platform::ResolvedInfo(rp, i)) return platform::Fail(ERROR_FILE_NOT_FOUND);
  if (i.isDir || (i.isLink && i.linkToDir) || rp.isRoot) return platform::Fail(ERROR_ACCESS_DENIED);
  platform::Machine& m = Current();
  if (!m.faults->Empty())
    if (DWORD f = m.faults->DeleteError(rp.full)) return platform::Fail(f);
  if (DWORD t = platform::RefuseCaseTwins(rp)) return platform::Fail(t);
  if (platform::ComputeAttributes(rp.host, i) & FILE_ATTRIBUTE_READONLY)
    return platform::Fail(ERROR_ACCESS_DENIED);
  if (platform::DeleteBlocked(platform::KeyOf(i))) return platform::Fail(ERROR_SHARING_VIOLATION);
  platform::NoteFileChange();
  if (const std::string root = platform::GuardRootOf(m, rp); !root.empty()) {
    platform::UniqueFd dir;
    std::string leaf;
    if (DWORD g = platform::OpenGuardedFolder(rp, root, dir, leaf, u"removed"))
      return platform::Fail(g);
    if (unlinkat(dir.Get(), leaf.c_str(), 0) != 0)
      return platform::Fail(platform::ErrnoToWin(errno));
    return platform::Ok();
  }
  if (unlink(rp.host.c_str()) != 0) return platform::Fail(platform::ErrnoToWin(errno));
  return platform::Ok();
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (!from) return platform::Fail(ERROR_INVALID_PARAMETER);
  platform::Machine& m = Current();
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    if (flags & MOVEFILE_COPY_ALLOWED) return platform::Fail(ERROR_INVALID_PARAMETER);
    // This computer has no deletion or rename at its next start: nothing would ever carry out a
    // pair recorded here. Images keep theirs in their registry, simulated machines in theirs.
    if (m.kind == platform::MachineKind::Host) return platform::Fail(ERROR_NOT_SUPPORTED);
    uint32_t err = 0;
    String f = platform::FullPathName(m, from, err);
    if (err) return platform::Fail(err);
    String t;
    if (to && *to) {
      t = platform::FullPathName(m, to, err);
      if (err) return platform::Fail(err);
    }
    // The names are Windows' to find at its next start: one that more than one entry answers,
    // none spelt exactly, is not recorded.
    for (const String& named : {f, t}) {
      ResolvedPath rp;
      if (!named.empty() && platform::ResolveHostPath(m, named, rp) == 0)
        if (DWORD tw = platform::RefuseCaseTwins(rp)) return platform::Fail(tw);
    }
    // Taken only when the machine's registry took it (an image's read-only SYSTEM hive does not).
    if (const uint32_t e = platform::RecordPendingRename(f, t)) return platform::Fail(e);
    return platform::Ok();
  }
  if (!to || !*to) return platform::Fail(ERROR_INVALID_PARAMETER);
  if (DWORD e = platform::MoveCore(from, to, flags, 0, nullptr)) return platform::Fail(e);
  return platform::Ok();
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) { return MoveFileExW(from, to, MOVEFILE_COPY_ALLOWED); }

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  if (!from || !to) return platform::Fail(ERROR_INVALID_PARAMETER);
  if (DWORD e = platform::CopyCore(from, to, failIfExists)) return platform::Fail(e);
  return platform::Ok();
}

BOOL CreateDirectoryW(LPCWSTR name, SECURITY_ATTRIBUTES*) {
  if (!name) return platform::Fail(ERROR_INVALID_PARAMETER);
  ResolvedPath rp;
  DWORD e = platform::ResolveHostPath(name, rp);
  if (e) return platform::Fail(e);
  if (rp.exists) return platform::Fail(ERROR_ALREADY_EXISTS);
  if (DWORD t = platform::RefuseCaseTwins(rp)) return platform::Fail(t);
  platform::NoteFileChange();
  platform::UniqueFd dir;
  std::string leaf;
  if (const std::string root = platform::GuardRootOf(Current(), rp); !root.empty())
    if (DWORD g = platform::OpenGuardedFolder(rp, root, dir, leaf, u"made"))
      return platform::Fail(g);
  if ((dir ? mkdirat(dir.Get(), leaf.c_str(), 0777) : mkdir(rp.host.c_str(), 0777)) != 0) {
    int err = errno;
    return platform::Fail(err == ENOENT   ? ERROR_PATH_NOT_FOUND
                          : err == EEXIST ? ERROR_ALREADY_EXISTS
                                          : platform::ErrnoToWin(err));
  }
  return platform::Ok();
}

BOOL RemoveDirectoryW(LPCWSTR name) {
  if (!name) return platform::Fail(ERROR_INVALID_PARAMETER);
  ResolvedPath rp;
  DWORD e = platform::ResolveHostPath(name, rp);
  if (e) return platform::Fail(e);
  Info i;
  if (!platform::ResolvedInfo(rp, i)) return platform::Fail(ERROR_FILE_NOT_FOUND);
  if (rp.isRoot) return platform::Fail(ERROR_ACCESS_DENIED);
  platform::Machine& m = Current();
  if (!m.faults->Empty())
    if (DWORD f = m.faults->DeleteError(rp.full)) return platform::Fail(f);
  if (DWORD t = platform::RefuseCaseTwins(rp)) return platform::Fail(t);
  platform::NoteFileChange();
  platform::UniqueFd dir;
  std::string leaf;
  if (const std::string root = platform::GuardRootOf(m, rp); !root.empty())
    if (DWORD g = platform::OpenGuardedFolder(rp, root, dir, leaf, u"removed"))
      return platform::Fail(g);
  if (i.isLink) {
    // A link to a folder is removed as the link itself.
    if (!i.linkToDir) return platform::Fail(ERROR_DIRECTORY);
    if ((dir ? unlinkat(dir.Get(), leaf.c_str(), 0) : unlink(rp.host.c_str())) != 0)
      return platform::Fail(platform::ErrnoToWin(errno));
    return platform::Ok();
  }
  if (!i.isDir) return platform::Fail(ERROR_DIRECTORY);
  if ((dir ? unlinkat(dir.Get(), leaf.c_str(), AT_REMOVEDIR) : rmdir(rp.host.c_str())) != 0) {
    int err = errno;
    return platform::Fail(err == ENOTEMPTY || err == EEXIST ? ERROR_DIR_NOT_EMPTY
                                                            : platform::ErrnoToWin(err));
  }
  return platform::Ok();
}

DWORD GetTempPathW(DWORD n, LPWSTR buf) {
  String t = Current().os.tempDir;
  if (t.empty() || t.back() != u'\\') t += u'\\';
  return platform::CopyOut(t, buf, n);
}

UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR out) {
  if (!path || !out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  String dir(path);
  if (dir.empty() || (dir.back() != u'\\' && dir.back() != u'/')) dir += u'\\';
  String pre = prefix ? String(prefix).substr(0, 3) : String();
  auto nameFor = [&](UINT u) {
    char hex[8];
    snprintf(hex, sizeof hex, "%X", u & 0xFFFFu);
    return dir + pre + UTF8ToString(hex) + u".tmp";
  };
  auto give = [&](const String& n) -> bool {
    if (n.size() + 1 > MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return false;
    }
    std::copy(n.begin(), n.end(), out);
    out[n.size()] = 0;
    return true;
  };
  if (unique) {
    if (!give(nameFor(unique))) return 0;
    SetLastError(ERROR_SUCCESS);
    return unique & 0xFFFFu;
  }
  UINT start = UINT((getpid() ^ time(nullptr) ^ reinterpret_cast<uintptr_t>(&dir)) & 0xFFFF);
  for (UINT k = 0; k < 0x10000; ++k) {
    UINT u = (start + k) & 0xFFFF;
    if (!u) continue;
    String n = nameFor(u);
    OpenResult r;
    DWORD e = platform::OpenCore(n, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, r);
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) continue;
    if (e) {
      SetLastError(e == ERROR_PATH_NOT_FOUND || e == ERROR_FILE_NOT_FOUND ? ERROR_DIRECTORY : e);
      return 0;
    }
    platform::CloseResult(r);
    if (!give(n)) return 0;
    SetLastError(ERROR_SUCCESS);
    return u;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

DWORD GetFullPathNameW(LPCWSTR name, DWORD n, LPWSTR buf, LPWSTR* filePart) {
  if (filePart) *filePart = nullptr;
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  uint32_t err = 0;
  String full = platform::FullPathName(Current(), name, err);
  if (err) {
    SetLastError(err);
    return 0;
  }
  DWORD r = platform::CopyOut(full, buf, n);
  if (r == full.size() && filePart && !full.empty() && full.back() != u'\\') {
    size_t k = full.find_last_of(u'\\');
    *filePart = buf + (k == String::npos ? 0 : k + 1);
  }
  return r;
}

namespace {
DWORD SameExistingPath(LPCWSTR in, LPWSTR out, DWORD n) {
  if (!in) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ResolvedPath rp;
  DWORD e = platform::ResolveHostPath(in, rp);
  if (!e && !rp.exists) e = ERROR_FILE_NOT_FOUND;
  if (e) {
    SetLastError(e);
    return 0;
  }
  return platform::CopyOut(String(in), out, n);
}
}  // namespace

DWORD GetLongPathNameW(LPCWSTR s, LPWSTR l, DWORD n) { return SameExistingPath(s, l, n); }
DWORD GetShortPathNameW(LPCWSTR l, LPWSTR s, DWORD n) { return SameExistingPath(l, s, n); }

namespace {

// The program's folder as a drive path of the machine, found once for each machine loaded.
String ProgramDrivePath(const platform::Machine& m) {
  thread_local uint64_t machine = 0;
  thread_local size_t volumes = 0;
  thread_local String program;
  if (machine != m.instanceId || volumes != m.volumes.size() || machine == 0) {
    program = platform::HostPathToDrivePath(m, platform::ProgramHostFolder());
    machine = m.instanceId;
    volumes = m.volumes.size();
  }
  return program;
}

}  // namespace

DWORD SearchPathW(LPCWSTR lpPath, LPCWSTR lpFileName, LPCWSTR lpExtension, DWORD n, LPWSTR buf,
                  LPWSTR* filePart) {
  if (filePart) *filePart = nullptr;
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  platform::Machine& m = Current();
  // No volume, no file: nothing to search.
  if (m.volumes.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  String name(lpFileName);
  size_t lastSep = name.find_last_of(u"\\/");
  String base = lastSep == String::npos ? name : name.substr(lastSep + 1);
  if (lpExtension && *lpExtension && base.find(u'.') == String::npos) name += lpExtension;
  auto isFile = [&](const String& p, String& full) {
    ResolvedPath storage;
    const ResolvedPath* rp = nullptr;
    Info i;
    if (platform::ResolveHostPathRef(m, p, rp, storage) || !rp->exists ||
        !platform::ResolvedInfoFollowed(*rp, i) || i.isDir)
      return false;
    full = rp->full;
    return true;
  };
  String found;
  bool hasPath = name.find_first_of(u"\\/:") != String::npos;
  if (hasPath) {
    isFile(name, found);
  } else {
    std::vector<String> dirs;
    if (lpPath) {
      String list(lpPath);
      size_t i = 0;
      while (i <= list.size()) {
        size_t j = list.find(u';', i);
        if (j == String::npos) j = list.size();
        if (j > i) dirs.push_back(list.substr(i, j - i));
        i = j + 1;
      }
    } else {
      const String program = ProgramDrivePath(m);
      if (!program.empty()) dirs.push_back(program);
      dirs.push_back(m.currentDir);
      dirs.push_back(m.os.systemDir);
      dirs.push_back(m.os.windowsDir);
      String path;
      if (m.GetEnv(u"Path", path)) {
        size_t i = 0;
        while (i <= path.size()) {
          size_t j = path.find(u';', i);
          if (j == String::npos) j = path.size();
          if (j > i) dirs.push_back(path.substr(i, j - i));
          i = j + 1;
        }
      }
    }
    for (String d : dirs) {
      if (d.empty()) continue;
      if (d.back() != u'\\' && d.back() != u'/') d += u'\\';
      if (isFile(d + name, found)) break;
    }
  }
  if (found.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  DWORD r = platform::CopyOut(found, buf, n);
  if (r == found.size() && filePart) {
    size_t k = found.find_last_of(u'\\');
    *filePart = buf + (k == String::npos ? 0 : k + 1);
  }
  return r;
}

DWORD GetCurrentDirectoryW(DWORD n, LPWSTR buf) {
  String cd = Current().currentDir;
  if (cd.size() > 3 && cd.back() == u'\\') cd.pop_back();
  return platform::CopyOut(cd, buf, n);
}

BOOL SetCurrentDirectoryW(LPCWSTR name) {
  if (!name) return platform::Fail(ERROR_INVALID_PARAMETER);
  platform::Machine& m = Current();
  ResolvedPath rp;
  DWORD e = platform::ResolveHostPath(m, name, rp);
  if (e) return platform::Fail(e);
  Info i;
  if (!rp.exists || !platform::StatInfo(rp.host, i, true, rp.volume))
    return platform::Fail(ERROR_FILE_NOT_FOUND);
  if (!i.isDir) return platform::Fail(ERROR_DIRECTORY);
  String cd = rp.full;
  if (cd.back() != u'\\') cd += u'\\';
  m.currentDir = cd;
  return platform::Ok();
}

BOOL Wow64DisableWow64FsRedirection(LPVOID* old) {
  if (!Current().os.is64) return platform::Fail(ERROR_INVALID_FUNCTION);
  if (old) *old = platform::Wow64RedirectionEnabled() ? nullptr : reinterpret_cast<LPVOID>(1);
  platform::SetWow64Redirection(false);
  return platform::Ok();
}

BOOL Wow64RevertWow64FsRedirection(LPVOID old) {
  if (!Current().os.is64) return platform::Fail(ERROR_INVALID_FUNCTION);
  platform::SetWow64Redirection(old == nullptr);
  return platform::Ok();
}

}  // namespace win

namespace platform {

uint32_t RenameOpenFile(win::HANDLE file, const String& target, bool replace) {
  auto f = Ref<FileObject>(file);
  if (!f) return ERROR_INVALID_HANDLE;
  if (!f->canDelete) return ERROR_ACCESS_DENIED;
  std::vector<char16_t> buf(32768);
  DWORD n = win::GetFinalPathNameByHandleW(file, buf.data(), DWORD(buf.size()), 0);
  if (!n || n >= buf.size()) return ERROR_INVALID_HANDLE;
  String from(buf.data(), n);
  if (from.compare(0, 4, u"\\\\?\\") == 0) from.erase(0, 4);
  std::string newHost;
  if (DWORD e = MoveCore(from.c_str(), target.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0,
                         f->shareToken, &newHost))
    return e;
  // The handle follows its file (a delete on close removes it under its new name).
  f->host = newHost;
  String full = HostPathToDrivePath(newHost);
  f->full = full.empty() ? target : full;
  return ERROR_SUCCESS;
}

}  // namespace platform

namespace platform {

String FindDataName(const win::WIN32_FIND_DATAW& AData) {
  size_t n = 0;
  while (n < win::MAX_PATH && AData.cFileName[n]) ++n;
  return String(AData.cFileName, n);
}

}  // namespace platform
