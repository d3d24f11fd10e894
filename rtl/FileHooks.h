#pragma once
// How rtl reaches files. The system names files by Windows paths; the platform layer installs the
// opener of the examined machine at start. Without one a path is taken as a host path (UTF-8).

#include <cstddef>
#include <cstdint>

#include "rtl/RtlTypes.h"

// TFileStream modes: one access value or fmCreate, or'ed with one share value.
constexpr uint32_t fmCreate = 0xFF00;
constexpr uint32_t fmOpenRead = 0x0000;
constexpr uint32_t fmOpenWrite = 0x0001;
constexpr uint32_t fmOpenReadWrite = 0x0002;
constexpr uint32_t fmShareCompat = 0x0000;
constexpr uint32_t fmShareExclusive = 0x0010;
constexpr uint32_t fmShareDenyWrite = 0x0020;
constexpr uint32_t fmShareDenyRead = 0x0030;
constexpr uint32_t fmShareDenyNone = 0x0040;

namespace rtl {

struct FileOpener {
  virtual ~FileOpener() = default;
  // mode: the TFileStream mode bits (fmCreate or fmOpenRead/Write/ReadWrite | fmShare*).
  // Returns an open POSIX file descriptor, or -1 with a Windows error code in err
  // (2 not found, 3 path not found, 5 access denied, 32 sharing violation...).
  virtual int Open(const String& path, uint32_t mode, uint32_t& err) = 0;
  virtual void Close(int fd) = 0;  // TFileStream closes through this
};

void SetFileOpener(FileOpener* opener);  // nullptr restores the default
FileOpener& GetFileOpener();

// The default opener: the path as a host path (UTF-8), open(2) with O_CLOEXEC; fmCreate creates
// or truncates with mode 0644. Errors map errno onto the Windows codes above.
FileOpener& DefaultFileOpener();

// Maps an errno value onto the nearest Windows error code (ENOENT -> 2, EACCES -> 5...).
uint32_t ErrnoToWinError(int e);

// The test hook of the tests that end the program in the middle of its writes: with the
// environment variable QVT_TEST_KILL_AFTER_BYTES=N the process ends itself by SIGKILL once N bytes
// were written to files (through TFileStream and the stand-in's WriteFile), with exactly N bytes
// written. Without the variable both calls do nothing.
// The part of a write of `count` bytes that may go out (it ends the process when nothing may).
size_t WriteAllowance(size_t count);
// After a write of `n` bytes (it ends the process when the count is reached).
void NoteWritten(size_t n);

}  // namespace rtl
