#pragma once
// A folder's entries straight from the kernel into a buffer of the caller's stack: no directory
// stream (whose heap block and look at the folder's facts a listing does not need).

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

// Calls AEach(name, type) for each entry of the folder open at ADirFd but "." and "..", the type
// a DT_ value (DT_UNKNOWN where the file system does not tell); false when the folder could not be
// read to its end.
template <class F>
bool ForEachFolderEntry(int ADirFd, F&& AEach) {
  struct Entry64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
  };
  alignas(8) char buf[32768];
  for (;;) {
    const long n = syscall(SYS_getdents64, ADirFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const Entry64*>(buf + at);
      at += e->reclen;
      const char* nm = e->name;
      if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
      AEach(nm, e->type);
    }
  }
}

}  // namespace platform
