/*
 * Opens, creates, copies and syncs files relative to folder descriptors, so that a link put into a
 * path below the root cannot redirect the work. OpenFolderBelow walks to a folder one part at a
 * time, and the descriptor it returns serves as dirFd for the functions that look at, create or
 * open a single name. The opening functions report failure as an empty UniqueFd with the cause in
 * errno. PathBelow and SplitHostPath work on the text alone and do not touch the disk.
 */
#include "platform/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace platform {

// The old descriptor is closed before the new one is stored, so fd must not be the number already
// held.
void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

EntryKind EntryKindAt(int dirFd, const std::string& name) {
  struct stat st;
  // Missing stands for every fstatat failure, a folder that may not be searched included, so it
  // does not prove that the name is free.
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Missing;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  if (S_ISREG(st.st_mode)) return EntryKind::Regular;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

UniqueFd OpenFolder(const std::string& hostFolder) {
  // Opened for reading (not O_PATH) so that the folder itself can be synced.
  return UniqueFd(
      open(hostFolder.empty() ? "." : hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd OpenFolderBelow(const std::string& root, const std::string& rel, std::string* linkAt) {
  UniqueFd cur = OpenFolder(root);
  if (!cur) return cur;
  std::string reached = root;
  for (size_t at = 0; at < rel.size();) {
    size_t end = rel.find('/', at);
    if (end == std::string::npos) end = rel.size();
    const std::string part = rel.substr(at, end - at);
    // "a//b" gives the parts "a", "" and "b"; after the last one at lies past rel.size(), which
    // ends the loop.
    at = end + 1;
    if (part.empty()) continue;
    reached += "/" + part;
    // O_NOFOLLOW does not stop "..", since it is no link, yet it would climb out of root.
    if (part == "." || part == "..") {
      errno = ENOTDIR;
      return UniqueFd();
    }
    // This look only picks a precise errno; the O_NOFOLLOW on the open below is what enforces the
    // rule if the entry changes in between.
    switch (EntryKindAt(cur.Get(), part)) {
      case EntryKind::Folder:
        break;
      case EntryKind::Link:
        if (linkAt) *linkAt = reached;
        errno = ELOOP;
        return UniqueFd();
      case EntryKind::Missing:
        errno = ENOENT;
        return UniqueFd();
      default:
        errno = ENOTDIR;
        return UniqueFd();
    }
    UniqueFd next(openat(cur.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // An O_PATH descriptor still works as the base of the next openat, but it can be neither
    // listed nor synced.
    if (!next && errno == EACCES)  // a folder that may be passed but not listed
      next =
          UniqueFd(openat(cur.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      if (errno == ELOOP || EntryKindAt(cur.Get(), part) == EntryKind::Link) {
        if (linkAt) *linkAt = reached;  // replaced by a link since it was looked at
        errno = ELOOP;
      }
      return next;
    }
    cur = std::move(next);
  }
  return cur;
}

bool PathBelow(const std::string& root, const std::string& path, std::string& rel) {
  if (root.empty()) return false;
  if (path == root) {
    rel.clear();
    return true;
  }
  // The added slash keeps root "/a/b" from accepting "/a/bc". The root with only a slash after it
  // gives false, and rel is left unchanged on false.
  const std::string prefix = root.back() == '/' ? root : root + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  rel = path.substr(prefix.size());
  return true;
}

UniqueFd CreateExclusiveAt(int dirFd, const std::string& name, int flags, mode_t mode) {
  return UniqueFd(
      openat(dirFd, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

UniqueFd OpenRegularAt(int dirFd, const std::string& name, int flags) {
  // The entry is looked at through a path descriptor first, so that a device or a FIFO planted
  // under the name is never opened for real.
  UniqueFd probe(openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!probe) return probe;
  struct stat st;
  if (fstat(probe.Get(), &st) != 0) return UniqueFd();
  if (S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return UniqueFd();
  }
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  // Without O_CREAT a name that vanished after the look gives an error instead of a new file.
  UniqueFd fd(openat(dirFd, name.c_str(), (flags & ~O_CREAT) | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fd;
  struct stat now;
  // The probe is still open here, so its inode number cannot have been given to another file and
  // equal numbers mean the same file.
  if (fstat(fd.Get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    errno = EAGAIN;  // replaced between the look and the open
    return UniqueFd();
  }
  return fd;
}

std::string FdPath(int fd) {
  // Tested once per process; the name returned is good only while fd stays open.
  static const bool haveProc = access("/proc/self/fd", X_OK) == 0;
  if (!haveProc || fd < 0) return {};
  return "/proc/self/fd/" + std::to_string(fd);
}

std::string FdRealPath(int fd) {
  std::string p = FdPath(fd);
  if (p.empty()) return {};
  char buf[PATH_MAX + 1];
  ssize_t n = readlink(p.c_str(), buf, PATH_MAX);
  // Pipes and sockets have targets such as "pipe:[123]", which are no paths. readlink adds no
  // terminator, hence the counted string below.
  if (n <= 0 || buf[0] != '/') return {};
  return std::string(buf, size_t(n));
}

bool KeepOwnerModeAttributes(int from, int to) {
  struct stat st;
  if (fstat(from, &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  bool stripped = false;
  struct stat cur;
  if (fstat(to, &cur) != 0) return false;
  if (cur.st_uid != st.st_uid || cur.st_gid != st.st_gid) {
    if (fchown(to, st.st_uid, st.st_gid) != 0) {
      fchown(to, uid_t(-1), st.st_gid);  // a group we belong to may still be kept
      if (fstat(to, &cur) != 0) return false;
      if (cur.st_uid != st.st_uid || cur.st_gid != st.st_gid) {
        // Mode 0664 becomes 0600 here, because the group bits would otherwise apply to a different
        // group.
        mode &= ~mode_t(077);
        stripped = true;
      }
    }
  }
  // The mode is set after the owner, as fchown may clear the set-user-ID and set-group-ID bits.
  if (fchmod(to, mode) != 0) return false;
  ssize_t len = flistxattr(from, nullptr, 0);
  if (len <= 0) return true;
  std::vector<char> names(static_cast<size_t>(len));
  len = flistxattr(from, names.data(), names.size());
  std::vector<char> value;
  for (ssize_t k = 0; len > 0 && k < len;) {
    const char* name = names.data() + k;
    // The names lie one after another, each ended by a NUL; strnlen keeps the scan inside the
    // buffer.
    k += ssize_t(strnlen(name, size_t(len - k))) + 1;
    // An access list would give the group back what the mode took away.
    if (stripped && std::strncmp(name, "system.posix_acl", 16) == 0) continue;
    ssize_t vlen = fgetxattr(from, name, nullptr, 0);
    if (vlen < 0) continue;
    value.resize(size_t(vlen));
    // An attribute that grew since its size was asked for fails here and is skipped.
    vlen = fgetxattr(from, name, value.data(), value.size());
    if (vlen < 0) continue;
    fsetxattr(to, name, value.data(), size_t(vlen), 0);  // refused namespaces are skipped
  }
  return true;
}

// Explicit offsets leave both file positions alone. The target is not truncated, so it has to
// start out no longer than the source for an exact copy.
bool CopyFdContent(int from, int to) {
  std::vector<char> buf(1 << 20);
  for (off_t at = 0;;) {
    ssize_t n = pread(from, buf.data(), buf.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    // pwrite may take fewer bytes than asked, so the rest is written from where it stopped.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = pwrite(to, buf.data() + done, size_t(n - done), at + done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
    at += n;
  }
}

bool SyncFd(int fd) {
  while (fsync(fd) != 0)
    if (errno != EINTR) return false;
  return true;
}

void SplitHostPath(const std::string& path, std::string& folder, std::string& name) {
  size_t k = path.rfind('/');
  if (k == std::string::npos) {
    folder = ".";
    name = path;
  } else {
    // "/x" gives "/" and "x"; without the special case the folder would be empty.
    folder = k == 0 ? std::string("/") : path.substr(0, k);
    name = path.substr(k + 1);
  }
}

}  // namespace platform
