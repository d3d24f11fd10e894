#pragma once
// A small file system of the test's own (tmpfs) at a folder of its temporary tree, for runs of the
// program on a full or a read-only disk. Header only.
//
// Only root may mount. Where the test process can have a mount namespace of its own (one thread
// of it yet), the mount is made there: only the test and the programs it starts see it, and it
// goes with the process whatever becomes of the test. Else it is made in the computer's own
// namespace and taken away when the object goes. Where the test may not mount at all (it does not
// run as root, or the system refuses), Mounted() is false and Why() says why: such a test says it
// cannot run here instead of passing. ReadOnlyBind shows a folder of the test read-only.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace testsupport {

// Once per process: a mount namespace of its own, whose mounts are private to it (where the
// process may have one).
inline void OwnMountNamespace() {
  static const bool own = [] {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  (void)own;
}

class SmallDisk {
 public:
  SmallDisk(const std::string& AFolder, size_t AKilobytes) : folder_(AFolder) {
    std::filesystem::create_directories(AFolder);
    if (geteuid() != 0) {
      why_ = "mounting a small disk needs root";
      return;
    }
    OwnMountNamespace();
    const std::string options = "size=" + std::to_string(AKilobytes) + "k,mode=0755";
    if (mount("tmpfs", AFolder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_ = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const std::string& Folder() const { return folder_; }

  // Read-only from now on, or writable again.
  bool SetReadOnly(bool AReadOnly) {
    return mount(nullptr, folder_.c_str(), nullptr,
                 MS_REMOUNT | MS_NOSUID | MS_NODEV | (AReadOnly ? MS_RDONLY : 0), nullptr) == 0;
  }

  // Fills the disk with a file of its own ("fill") until exactly AFreeBytes (whole pages of 4 KB)
  // are left; an earlier fill is replaced. Folders take no room on this file system.
  bool Fill(size_t AFreeBytes) {
    const std::string name = folder_ + "/fill";
    unlink(name.c_str());
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string page(4096, 'f');
    size_t written = 0;
    for (;;) {
      const ssize_t n = write(fd, page.data(), page.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += size_t(n);
    }
    const bool ok = written >= AFreeBytes && ftruncate(fd, off_t(written - AFreeBytes)) == 0;
    close(fd);
    return ok;
  }

 private:
  std::string folder_, why_;
  bool mounted_ = false;
};

// A folder of the test's tree shown read-only at its own place (a bind mount of itself, remounted
// read-only), as a disk mounted with "-o ro" is: every write below it fails with EROFS. The same
// rules as SmallDisk: root only, in the process's own mount namespace where it can be; Mounted()
// false with Why() where it cannot.
class ReadOnlyBind {
 public:
  explicit ReadOnlyBind(const std::string& AFolder) : folder_(AFolder) {
    if (geteuid() != 0) {
      why_ = "a read-only bind mount needs root";
      return;
    }
    OwnMountNamespace();
    if (mount(AFolder.c_str(), AFolder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why_ = std::string("a bind mount cannot be made here: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    if (mount(nullptr, AFolder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      why_ = std::string("a bind mount cannot be made read-only here: ") + std::strerror(errno);
      umount2(AFolder.c_str(), MNT_DETACH);
      mounted_ = false;
    }
  }
  ~ReadOnlyBind() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  ReadOnlyBind(const ReadOnlyBind&) = delete;
  ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }

 private:
  std::string folder_, why_;
  bool mounted_ = false;
};

}  // namespace testsupport
