/*
 * Gathers facts about the Linux system from the os-release text, uname, the user database, the
 * mount table and /sys, and tunes the heap and the descriptor table of the process. Text parsing
 * is kept apart from reading: OsReleaseValue and ParseHostMounts work on the text handed in, while
 * ReadHostFacts and HostMounts fetch it. Host() keeps its first reading for the life of the
 * process and EffectiveUserAccount keeps one entry per effective user, but HostMounts reads the
 * table anew at each call. PreferHugeHeapPages and ReserveDescriptorTable stand alone and quietly
 * leave things as they are when a step fails.
 */
#include "platform/HostInfo.h"

#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace platform {

HostAccount EffectiveUserAccount() {
  static std::mutex mu;
  static bool known = false;
  static uid_t knownUid = 0;
  static HostAccount account;
  // The cache holds a single entry, so a change of the effective user id replaces it. The account
  // is returned as a copy made under the lock; a reference could change under the caller.
  const uid_t uid = geteuid();
  std::lock_guard<std::mutex> g(mu);
  if (!known || knownUid != uid) {
    account = {};
    if (passwd* pw = getpwuid(uid)) {
      if (pw->pw_name) account.name = pw->pw_name;
      if (pw->pw_dir) account.home = pw->pw_dir;
    }
    // Set even when the database has no entry, so that an unknown user costs one look-up and not
    // one per call.
    known = true;
    knownUid = uid;
  }
  return account;
}

String OsReleaseValue(const std::string& AText, const std::string& AKey) {
  std::istringstream in(AText);
  std::string line;
  while (std::getline(in, line)) {
    // The '=' is part of the comparison and the match starts at the line's first character: the
    // key "VERSION" passes over "VERSION_ID=12", and "NAME" passes over "PRETTY_NAME=". The first
    // matching line wins.
    if (line.compare(0, AKey.size() + 1, AKey + "=") != 0) continue;
    std::string v = line.substr(AKey.size() + 1);
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
    std::string out;
    const char quote = !v.empty() && (v[0] == '"' || v[0] == '\'') ? v[0] : 0;
    for (size_t i = quote ? 1 : 0; i < v.size(); ++i) {
      if (quote && v[i] == quote) break;
      // Only double quotes know escapes: the backslash is skipped and the next character taken as
      // it is, so "a\"b" gives a"b instead of ending at the inner quote.
      if (quote == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return UTF8ToString(out);
  }
  return String();
}

namespace {

std::string ReadText(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened yields an empty string, which ReadHostFacts takes as the sign to
  // try the second path. Text after 65,536 bytes is dropped.
  ss << f.rdbuf();
  return ss.str().substr(0, 65536);
}

HostFacts ReadHostFacts() {
  HostFacts h;
  std::string release = ReadText("/etc/os-release");
  if (release.empty()) release = ReadText("/usr/lib/os-release");
  h.osName = OsReleaseValue(release, "PRETTY_NAME");
  if (h.osName.empty()) {
    h.osName = OsReleaseValue(release, "NAME");
    const String version = OsReleaseValue(release, "VERSION");
    if (!h.osName.empty() && !version.empty()) h.osName += u" " + version;
  }
  utsname u{};
  if (uname(&u) == 0) {
    h.kernel = UTF8ToString(std::string(u.sysname) + " " + u.release);
    h.architecture = UTF8ToString(u.machine);
    h.hostName = UTF8ToString(u.nodename);
  }
  const uid_t uid = geteuid();
  h.superUser = uid == 0;
  h.userName = UTF8ToString(EffectiveUserAccount().name);
  return h;
}

}  // namespace

const HostFacts& Host() {
  // Initialised once, even with several threads calling; a host name or user changed later does
  // not show.
  static const HostFacts facts = ReadHostFacts();
  return facts;
}

namespace {

// A field of a mount table: octal escapes ("\040" for a blank) undone.
std::string MountField(const std::string& AField) {
  std::string out;
  for (size_t i = 0; i < AField.size(); ++i) {
    // The first digit is at most 3, so the value fits a byte (\377 is 255). "\040" becomes 0*64 +
    // 4*8 + 0 = 32, a blank; a backslash without three such digits stays as it is.
    if (AField[i] == '\\' && i + 3 < AField.size() && AField[i + 1] >= '0' &&
        AField[i + 1] <= '3' && AField[i + 2] >= '0' && AField[i + 2] <= '7' &&
        AField[i + 3] >= '0' && AField[i + 3] <= '7') {
      out += char((AField[i + 1] - '0') * 64 + (AField[i + 2] - '0') * 8 + (AField[i + 3] - '0'));
      i += 3;
    } else {
      out += AField[i];
    }
  }
  return out;
}

bool Below(const std::string& APath, const char* ARoot) {
  const std::string root(ARoot);
  // The slash keeps neighbours apart: "/dev/shm" is below "/dev", "/devices" is not.
  return APath == root || APath.compare(0, root.size() + 1, root + "/") == 0;
}

}  // namespace

std::vector<HostMount> ParseHostMounts(const std::string& AText,
                                       const std::function<bool(const std::string&)>& ARemovable) {
  static const std::set<std::string> kNetwork = {"nfs", "nfs4",     "cifs",       "smb3", "smbfs",
                                                 "9p",  "virtiofs", "fuse.sshfs", "afs",  "ceph"};
  static const std::set<std::string> kNoFiles = {"squashfs", "swap"};
  std::vector<HostMount> out;
  std::set<std::string> seen;
  std::istringstream in(AText);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string source, point, type;
    if (!(fields >> source >> point >> type)) continue;
    // Unescape only after the line is split at blanks; a blank restored earlier would cut the path
    // in two.
    source = MountField(source);
    point = MountField(point);
    while (point.size() > 1 && point.back() == '/') point.pop_back();
    if (point.empty() || point[0] != '/' || point == "/") continue;
    if (Below(point, "/proc") || Below(point, "/sys") || Below(point, "/dev")) continue;
    const bool network = kNetwork.count(type) > 0;
    // A share has a source such as "server:/export", so only the other types must come from
    // "/dev/".
    if (!network && (source.compare(0, 5, "/dev/") != 0 || kNoFiles.count(type))) continue;
    // Tested after the filters, so a line left out above does not use up the mount point for a
    // real one that follows.
    if (!seen.insert(point).second) continue;
    HostMount m;
    m.mountPoint = point;
    m.source = source;
    m.fsType = type;
    m.driveType = network                              ? 4  // DRIVE_REMOTE
                  : type == "iso9660" || type == "udf" ? 5  // DRIVE_CDROM
                  : ARemovable && ARemovable(point)    ? 2  // DRIVE_REMOVABLE
                                                       : 3;    // DRIVE_FIXED
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<HostMount> HostMounts() {
  // The device of a mount point is removable when /sys says so of it or of the disk it is part of.
  auto removable = [](const std::string& APoint) {
    struct stat st;
    if (stat(APoint.c_str(), &st) != 0) return false;
    const std::string dev = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                            std::to_string(minor(st.st_dev));
    // A partition has no "removable" file of its own. Its /sys entry is a link into the disk's
    // folder, so ".." leads to the disk; the first file that can be read decides.
    for (const char* rel : {"/removable", "/../removable"}) {
      std::ifstream f(dev + rel);
      char c = 0;
      if (f.get(c)) return c == '1';
    }
    return false;
  };
  std::vector<HostMount> all = ParseHostMounts(ReadText("/proc/self/mounts"), removable);
  std::vector<HostMount> out;
  for (HostMount& m : all) {
    struct stat st;
    if (stat(m.mountPoint.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        access(m.mountPoint.c_str(), X_OK) == 0)
      out.push_back(std::move(m));
  }
  return out;
}

}  // namespace platform

namespace platform {

void PreferHugeHeapPages() {
  std::string mode;
  {
    // The kernel lists the modes with the active one in brackets, as in "always [madvise] never".
    std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
    if (!f || !std::getline(f, mode)) return;
  }
  // "always" gives them without asking, "never" not at all.
  if (mode.find("[madvise]") == std::string::npos) return;
  size_t huge = 2u << 20;
  {
    std::ifstream f("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
    size_t n = 0;
    // Only a power of two is accepted, because the rounding below uses huge - 1 as a bit mask.
    if (f >> n && n >= 4096 && (n & (n - 1)) == 0) huge = n;
  }
  // The heap grows in long steps (the padding is address space until it is touched) and is not
  // given back while the program runs, so that what is asked for here stays one region; blocks of
  // up to 32 MiB come from it rather than from a mapping of their own.
  constexpr size_t kPad = size_t(64) << 20;
  // The mapping threshold must be raised before the trial block is allocated: a 16 MiB block would
  // otherwise get its own mapping and leave the heap's end where it was.
  if (!mallopt(M_TOP_PAD, int(kPad)) || !mallopt(M_TRIM_THRESHOLD, int(kPad * 2)) ||
      !mallopt(M_MMAP_THRESHOLD, 32 << 20))
    return;
  // The heap's end is taken before and after the trial block to find the new region. The volatile
  // pointer keeps the compiler from dropping the malloc and free pair.
  char* const before = static_cast<char*>(sbrk(0));
  if (before == reinterpret_cast<char*>(-1)) return;
  // A block larger than what is left at the heap's top makes it grow by the padding.
  void* volatile block = malloc(16 << 20);
  char* const after = static_cast<char*>(sbrk(0));
  free(block);
  if (after == reinterpret_cast<char*>(-1) || after <= before) return;
  // Rounded inwards to whole huge pages: with 2 MiB pages a start of 0x1234000 moves up to
  // 0x1400000 and an end of 0x6235000 down to 0x6200000.
  const uintptr_t from = (reinterpret_cast<uintptr_t>(before) + huge - 1) & ~(huge - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(after) & ~(huge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void ReserveDescriptorTable() {
  constexpr rlim_t kWanted = 1024;
  struct rlimit lim {};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur < 64) return;
  // Descriptors count from 0: a limit of 4,096 gives 1,023 and a limit of 256 gives 255.
  const int top = int(std::min<rlim_t>(lim.rlim_cur, kWanted)) - 1;
  const int fd = eventfd(0, EFD_CLOEXEC);
  if (fd < 0) return;
  // A descriptor at the top makes the table that size; closed, the table stays.
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, top);
  if (high >= 0) close(high);
  close(fd);
}

}  // namespace platform
