/*
 * Opens host files through a replaceable opener, turns errno values into Windows error codes, and
 * can end the process after a set number of written bytes. For that limit a writer calls
 * WriteAllowance before a write and NoteWritten with the actual count after it; both use one
 * process-wide counter.
 */
#include "rtl/FileHooks.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace rtl {

namespace {

class HostFileOpener : public FileOpener {
 public:
  int Open(const String& path, uint32_t mode, uint32_t& err) override {
    std::string host = UTF8Encode(path);
    int flags = O_CLOEXEC;
    if ((mode & 0xFF00) == fmCreate) {
      flags |= O_RDWR | O_CREAT | O_TRUNC;
    } else {
      // Only the low two bits choose the access; a value of 3 falls to read-only.
      switch (mode & 3) {
        case fmOpenWrite: flags |= O_WRONLY; break;
        case fmOpenReadWrite: flags |= O_RDWR; break;
        default: flags |= O_RDONLY; break;
      }
    }
    if (host.empty()) {
      err = 3;  // ERROR_PATH_NOT_FOUND
      return -1;
    }
    int fd;
    // A signal can interrupt open before it finishes, so EINTR means try again, not failure.
    do {
      fd = ::open(host.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      err = ErrnoToWinError(errno);
      return -1;
    }
    err = 0;
    return fd;
  }
  void Close(int fd) override {
    if (fd >= 0) ::close(fd);
  }
};

std::atomic<FileOpener*> gOpener{nullptr};

}  // namespace

FileOpener& DefaultFileOpener() {
  static HostFileOpener opener;
  return opener;
}

// The pointer is stored, not owned: the opener must outlive its use, and null brings back the
// default.
void SetFileOpener(FileOpener* opener) { gOpener.store(opener); }

FileOpener& GetFileOpener() {
  // Loaded once, so the null test and the dereference see the same pointer.
  FileOpener* o = gOpener.load();
  return o ? *o : DefaultFileOpener();
}

uint32_t ErrnoToWinError(int e) {
  switch (e) {
    case 0: return 0;
    case ENOENT: return 2;    // ERROR_FILE_NOT_FOUND
    case ENOTDIR:
    case ENAMETOOLONG: return 3;  // ERROR_PATH_NOT_FOUND
    case EMFILE:
    case ENFILE: return 4;    // ERROR_TOO_MANY_OPEN_FILES
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return 5;     // ERROR_ACCESS_DENIED
    case ENOMEM: return 8;    // ERROR_NOT_ENOUGH_MEMORY
    case EBUSY:
    case ETXTBSY: return 32;  // ERROR_SHARING_VIOLATION
    case EEXIST: return 80;   // ERROR_FILE_EXISTS
    case EINVAL: return 87;   // ERROR_INVALID_PARAMETER
    case ENOSPC: return 112;  // ERROR_DISK_FULL
    case ELOOP: return 1921;  // ERROR_CANT_RESOLVE_FILENAME
    default: return 31;       // ERROR_GEN_FAILURE
  }
}

namespace {

// The byte count after which the process ends itself; 0 without the test hook.
uint64_t KillAfter() {
  // Read once, at the first call; text that is not a number gives 0, hence no limit.
  static const uint64_t limit = [] {
    const char* v = std::getenv("QVT_TEST_KILL_AFTER_BYTES");
    return v ? std::strtoull(v, nullptr, 10) : 0ull;
  }();
  return limit;
}

std::atomic<uint64_t> g_written{0};

[[noreturn]] void EndNow() {
  ::kill(::getpid(), SIGKILL);
  std::_Exit(137);
}

}  // namespace

// With a limit of 100 and 90 bytes written, a request for 30 gets 10; NoteWritten(10) then reaches
// 100 and ends the process.
size_t WriteAllowance(size_t count) {
  const uint64_t limit = KillAfter();
  if (!limit) return count;
  const uint64_t done = g_written.load();
  if (done >= limit) EndNow();
  return size_t(std::min<uint64_t>(count, limit - done));
}

void NoteWritten(size_t n) {
  const uint64_t limit = KillAfter();
  if (!limit) return;
  if (g_written.fetch_add(n) + n >= limit) EndNow();
}

}  // namespace rtl
