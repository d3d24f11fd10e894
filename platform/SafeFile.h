#pragma once
// Files created or replaced on an examined disk, which may have been prepared by an attacker: names
// are opened relative to a folder descriptor, never through a symbolic link, new names are created
// exclusively, and a replacement keeps the owner, mode and extended attributes of the file it
// replaces. Libraries that take a file name reach an open descriptor through FdPath.

#include <sys/types.h>

#include <string>

namespace platform {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// What a name in a folder is, without following it.
enum class EntryKind { Missing, Regular, Folder, Link, Other };
EntryKind EntryKindAt(int dirFd, const std::string& name);

// A host folder opened as the base of the names below (and to be synced): -1 and errno when it is
// not a folder.
UniqueFd OpenFolder(const std::string& hostFolder);

// The folder rel below root, reached without following a link: root is opened as it is named (the
// image's folder, the program's own folder), then each folder of rel ("a/b/c", "" for root itself)
// relative to the one before, never through a symbolic link. A link on the way gives ELOOP with
// its path (root + "/" + the part of rel up to it) in linkAt; a missing folder ENOENT; a file or a
// "." or ".." part ENOTDIR.
UniqueFd OpenFolderBelow(const std::string& root, const std::string& rel,
                         std::string* linkAt = nullptr);
// The part of path below root ("" for root itself); false when path does not lie in root.
bool PathBelow(const std::string& root, const std::string& path, std::string& rel);

// Creates name in the folder exclusively (O_CREAT | O_EXCL | O_NOFOLLOW): any entry of that name,
// a dangling link included, gives EEXIST.
UniqueFd CreateExclusiveAt(int dirFd, const std::string& name, int flags, mode_t mode);
// Opens an existing regular file of the folder without following a link: a link gives ELOOP,
// anything else that is not a regular file EINVAL, and nothing but the check touches it.
UniqueFd OpenRegularAt(int dirFd, const std::string& name, int flags);

// The name that reopens an open descriptor ("/proc/self/fd/<n>"), for libraries that take names;
// empty when this system has no such names.
std::string FdPath(int fd);
// The real path of an open folder or file; empty when the system cannot tell.
std::string FdRealPath(int fd);

// Gives `to` the owner, group, mode and extended attributes of `from` (both open). Where the owner
// or group cannot be kept the copy keeps no access for the group or others. False (errno set)
// when the mode could not be set; attributes the file system refuses are skipped.
bool KeepOwnerModeAttributes(int from, int to);

// Copies the whole content of one descriptor to another (from offset 0); false with errno.
bool CopyFdContent(int from, int to);

// fsync, retried on EINTR.
bool SyncFd(int fd);

// The folder and last component of a host path ("a/b/c" -> "a/b", "c"; "c" -> ".", "c").
void SplitHostPath(const std::string& path, std::string& folder, std::string& name);

}  // namespace platform
