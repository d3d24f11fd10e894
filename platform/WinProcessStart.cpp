/*
 * Starts host programs behind the Windows process and pipe calls. A command line is split into
 * arguments, program and working directory are mapped to host paths, and posix_spawn runs the
 * result with pipe ends as its standard streams. The handles given back stand for objects that own
 * the descriptors and the child's exit status; waits and exit-code queries both go through
 * ChildProcess::Ended, which collects that status. A separate check reads /proc to decide which
 * processes may be terminated.
 */
#include "platform/WinProcessStart.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Handles.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/WinVolume.h"

extern char** environ;

namespace platform {
namespace {

using win::DWORD;

// Owns one descriptor and closes it exactly once; copying is deleted because a second owner would
// close a number that may already belong to another file.
class FdHolder {
 public:
  explicit FdHolder(int fd) : fd_(fd) {}
  ~FdHolder() {
    if (fd_ >= 0) close(fd_);
  }
  FdHolder(const FdHolder&) = delete;
  FdHolder& operator=(const FdHolder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The read end: ReadFile reaches it as a stream without positions.
class PipeReadEnd : public DeviceStream {
 public:
  explicit PipeReadEnd(int fd) : fd_(fd) {}
  // Blocks until at least one byte is there and may return fewer than n. The position is ignored,
  // and a read interrupted by a signal is simply repeated.
  uint32_t ReadAt(uint64_t, uint8_t* buf, uint32_t n, uint32_t& done) override {
    done = 0;
    if (n == 0) return 0;
    for (;;) {
      ssize_t k = read(fd_.fd(), buf, n);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) return win::ERROR_INVALID_HANDLE;
      if (k == 0) return win::ERROR_BROKEN_PIPE;  // every write end is closed
      done = uint32_t(k);
      return 0;
    }
  }
  uint64_t Size() const override { return 0; }
  int fd() const { return fd_.fd(); }

 private:
  FdHolder fd_;
};

// The reader sees the end of the pipe only when this object and every copy in a child are closed,
// so a caller that reads a child's output must close its own write handle first.
class PipeWriteEnd : public KernelObject {
 public:
  explicit PipeWriteEnd(int fd) : fd_(fd) {}
  int fd() const { return fd_.fd(); }

 private:
  FdHolder fd_;
};

// A started host program. A handle closed while it still runs leaves it running; it is reaped
// when it ends, so that it leaves no zombie behind.
class ChildProcess : public Waitable {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ~ChildProcess() override {
    if (!Ended()) {
      pid_t p = pid_;
      // The thread gets a copy of the pid because this object is gone by the time waitpid returns.
      std::thread([p] {
        int st = 0;
        while (waitpid(p, &st, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }
  // Polls without blocking. The system hands out an exit status only once, so the result is kept
  // in ended_ and code_ under the lock, and later calls never ask again.
  bool Ended() override {
    std::lock_guard<std::mutex> g(mu_);
    if (ended_) return true;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      ended_ = true;
      // An exit with 3 gives 3, an end by SIGTERM (15) gives 128 + 15 = 143, and an end by SIGKILL
      // gives 0.
      if (WIFEXITED(st))
        code_ = DWORD(WEXITSTATUS(st));
      else if (WIFSIGNALED(st))
        code_ = WTERMSIG(st) == SIGKILL ? 0 : DWORD(128 + WTERMSIG(st));
    } else if (r < 0 && errno == ECHILD) {
      ended_ = true;  // reaped elsewhere: the code is unknown
    }
    return ended_;
  }
  // Means something only after Ended() has returned true; before that it is 0.
  DWORD Code() {
    std::lock_guard<std::mutex> g(mu_);
    return code_;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
  std::mutex mu_;
  bool ended_ = false;
  DWORD code_ = 0;
};

class ThreadObject : public KernelObject {};

// Takes the error number that posix_spawn returns; whatever is not listed becomes
// ERROR_ACCESS_DENIED.
DWORD ErrnoToError(int e) {
  switch (e) {
    case ENOENT:
      return win::ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return 3;  // ERROR_PATH_NOT_FOUND
    case ENOEXEC:
      return win::ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
      return 8;  // ERROR_NOT_ENOUGH_MEMORY
    default:
      return win::ERROR_ACCESS_DENIED;
  }
}

// The descriptor still belongs to the handle's object, so the caller must neither close it nor use
// it after the handle is closed. -1 stands for a null handle or one that is no pipe end.
int StdFd(win::HANDLE h) {
  if (!h) return -1;
  if (auto r = ReferenceHandleAs<PipeReadEnd>(h)) return r->fd();
  if (auto w = ReferenceHandleAs<PipeWriteEnd>(h)) return w->fd();
  return -1;
}

bool HasPathPart(const String& s) { return s.find_first_of(u"\\/:") != String::npos; }

// /proc/<pid>/stat, empty when the process is gone. Read through the stream's own extraction,
// which turns a read error into a failed stream: a process that ends between the open and the read
// fails the read itself (ESRCH), and the file buffer's iterator would throw it.
std::string ProcStat(uint32_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::ostringstream text;
  if (f) text << f.rdbuf();
  return text.str();
}

// Parent process id from /proc/<pid>/stat; 0 when unreadable.
uint32_t ParentOf(uint32_t pid) {
  const std::string text = ProcStat(pid);
  // The process name stands in parentheses and may itself hold blanks and parentheses, so fields
  // are counted from the last one: "12 (a) b) S 7" leaves "S 7" and the parent 7.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  uint32_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

}  // namespace

// A kernel thread: a task whose flags (field 9 of /proc/<pid>/stat) carry PF_KTHREAD. (Process
// numbers say nothing here: in a container pid 2 may be anybody's.)
bool IsKernelThread(uint32_t pid) {
  const std::string text = ProcStat(pid);
  size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  unsigned long long flags = 0;
  // The first field after the name is number 3, the state, hence the start at 3. A text that ends
  // early leaves flags at 0, which counts as no kernel thread.
  for (int i = 3; i <= 9 && rest >> field; ++i)
    if (i == 9) flags = strtoull(field.c_str(), nullptr, 10);
  return (flags & 0x00200000ULL) != 0;
}

bool MayTerminateProcess(uint32_t pid) {
  if (Current().kind != MachineKind::Host) return true;
  if (pid <= 1 || IsKernelThread(pid)) return false;
  uint32_t self = uint32_t(getpid());
  // Walks from this program up through its parents, so neither it nor a process it descends from
  // can be ended. The guard bounds the walk, since the table can change between two reads.
  for (uint32_t p = self, guard = 0; p > 1 && guard < 4096; p = ParentOf(p), ++guard)
    if (p == pid) return false;
  // Only processes of the same user qualify, judged by the owner of the /proc directory; a process
  // that is already gone fails the stat and is refused.
  struct stat st {};
  if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return false;
  return st.st_uid == getuid();
}

// The first word follows simpler rules than the rest: backslashes in it are plain characters, as
// it is a path. An empty or blank line gives no arguments at all.
std::vector<String> CommandLineToArgs(StringView cl) {
  std::vector<String> args;
  size_t i = 0, n = cl.size();
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  // The program: up to the next blank, or within double quotes without escapes.
  while (i < n && blank(cl[i])) ++i;
  if (i >= n) return args;
  String first;
  if (cl[i] == u'"') {
    ++i;
    while (i < n && cl[i] != u'"') first += cl[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !blank(cl[i])) first += cl[i++];
  }
  args.push_back(first);
  for (;;) {
    while (i < n && blank(cl[i])) ++i;
    if (i >= n) break;
    String a;
    bool quoted = false;
    // Blanks end an argument only outside quotes. A lone pair of quotes still passes through here
    // and yields an empty argument.
    while (i < n && (quoted || !blank(cl[i]))) {
      if (cl[i] == u'\\') {
        size_t k = 0;
        while (i < n && cl[i] == u'\\') ++k, ++i;
        // Backslashes are special only before a quote, where each pair gives one. Three and a
        // quote give one backslash and a literal quote; two and a quote give one backslash, and
        // the quote is left for the next turn to open or close quoting.
        if (i < n && cl[i] == u'"') {
          a.append(k / 2, u'\\');
          if (k % 2) {
            a += u'"';
            ++i;
          }
        } else {
          a.append(k, u'\\');
        }
      } else if (cl[i] == u'"') {
        // A doubled quote inside quotes is one literal quote and quoting goes on: "a""b" becomes
        // a"b.
        if (quoted && i + 1 < n && cl[i + 1] == u'"') {
          a += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        a += cl[i++];
      }
    }
    args.push_back(a);
  }
  return args;
}

}  // namespace platform

namespace win {

// The security attributes, creation flags and environment block are ignored; the child gets this
// program's environment. All checks come before the spawn, so a failure up to there leaves nothing
// running and *pi cleared.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, SECURITY_ATTRIBUTES*,
                    SECURITY_ATTRIBUTES*, BOOL bInheritHandles, DWORD, LPVOID,
                    LPCWSTR lpCurrentDirectory, STARTUPINFOW* si, PROCESS_INFORMATION* pi) {
  using namespace platform;
  if (!pi) return Fail(ERROR_INVALID_PARAMETER);
  *pi = PROCESS_INFORMATION{};
  std::vector<String> args = CommandLineToArgs(lpCommandLine ? StringView(lpCommandLine) : u"");
  String program = lpApplicationName ? String(lpApplicationName) : String();
  if (program.empty() && !args.empty()) program = args[0];
  if (args.empty()) args.push_back(program);
  if (program.empty()) return Fail(ERROR_FILE_NOT_FOUND);

  Machine& m = Current();
  std::string hostProgram;
  // A name with a path part must resolve to an existing file; a bare name such as "ls" is left to
  // the PATH search of posix_spawnp below.
  if (HasPathPart(program)) {
    ResolvedPath rp;
    uint32_t e = ResolveHostPath(m, program, rp);
    if (e) return Fail(e);
    if (!rp.exists) return Fail(ERROR_FILE_NOT_FOUND);
    hostProgram = rp.host;
  } else {
    hostProgram = UTF8Encode(program);
  }
  // Tested after the lookup, so a path that does not exist reports ERROR_FILE_NOT_FOUND on
  // simulated and image machines too.
  if (m.kind != MachineKind::Host) return Fail(ERROR_NOT_SUPPORTED);  // nothing runs there

  std::string hostDir;
  if (lpCurrentDirectory && *lpCurrentDirectory) {
    ResolvedPath rd;
    uint32_t e = ResolveHostPath(m, lpCurrentDirectory, rd);
    if (e) return Fail(e);
    if (!rd.exists) return Fail(3);  // ERROR_PATH_NOT_FOUND
    hostDir = rd.host;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Frees the file actions on each way out, including the return after a failed spawn.
  struct Cleanup {
    posix_spawn_file_actions_t* fa;
    ~Cleanup() { posix_spawn_file_actions_destroy(fa); }
  } cleanup{&fa};
  bool useStd = si && (si->dwFlags & STARTF_USESTDHANDLES) && bInheritHandles;
  HANDLE stdHandles[3] = {useStd ? si->hStdInput : nullptr, useStd ? si->hStdOutput : nullptr,
                          useStd ? si->hStdError : nullptr};
  // The duplicates made by dup2 stay open across exec although the pipe ends themselves are
  // close-on-exec. Without handles from the caller only input is redirected, to /dev/null, and
  // both outputs are inherited; with them, a slot that holds no pipe end gets /dev/null.
  for (int k = 0; k < 3; ++k) {
    int fd = StdFd(stdHandles[k]);
    if (fd >= 0)
      posix_spawn_file_actions_adddup2(&fa, fd, k);
    else if (k == 0 || useStd)
      posix_spawn_file_actions_addopen(&fa, k, "/dev/null", k == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Runs in the child, so this program's own working directory stays as it is.
  if (!hostDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, hostDir.c_str());

  std::vector<std::string> argv8;
  argv8.push_back(hostProgram);
  for (size_t k = 1; k < args.size(); ++k) argv8.push_back(UTF8Encode(args[k]));
  std::vector<char*> argv;
  // The pointers refer to the strings in argv8, which must be complete by now: growing it would
  // move them.
  for (auto& a : argv8) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = HasPathPart(program)
               ? posix_spawn(&pid, hostProgram.c_str(), &fa, nullptr, argv.data(), environ)
               : posix_spawnp(&pid, hostProgram.c_str(), &fa, nullptr, argv.data(), environ);
  if (rc != 0) return Fail(ErrnoToError(rc));

  // From here the ChildProcess object is responsible for reaping the child.
  pi->hProcess = InsertHandle(std::make_shared<ChildProcess>(pid));
  pi->hThread = InsertHandle(std::make_shared<ThreadObject>());
  pi->dwProcessId = DWORD(pid);
  pi->dwThreadId = DWORD(pid);
  SetLastError(0);
  return TRUE;
}

BOOL CreatePipe(HANDLE* hReadPipe, HANDLE* hWritePipe, SECURITY_ATTRIBUTES*, DWORD) {
  if (!hReadPipe || !hWritePipe) return platform::Fail(ERROR_INVALID_PARAMETER);
  int fds[2];
  // Close-on-exec keeps both ends out of children that were not given them; a stray write end in a
  // child would hold back the end of the pipe.
  if (pipe2(fds, O_CLOEXEC) != 0) return platform::Fail(8);
  *hReadPipe = platform::InsertHandle(std::make_shared<platform::PipeReadEnd>(fds[0]));
  *hWritePipe = platform::InsertHandle(std::make_shared<platform::PipeWriteEnd>(fds[1]));
  SetLastError(0);
  return TRUE;
}

// Only counts the waiting bytes; nothing is copied to the buffer or taken from the pipe. The
// counts are cleared first, so they read 0 on failure.
BOOL PeekNamedPipe(HANDLE h, LPVOID, DWORD, DWORD* lpBytesRead, DWORD* lpTotalBytesAvail,
                   DWORD* lpBytesLeftThisMessage) {
  if (lpBytesRead) *lpBytesRead = 0;
  if (lpBytesLeftThisMessage) *lpBytesLeftThisMessage = 0;
  if (lpTotalBytesAvail) *lpTotalBytesAvail = 0;
  auto r = platform::ReferenceHandleAs<platform::PipeReadEnd>(h);
  if (!r) return platform::Fail(ERROR_INVALID_HANDLE);
  int avail = 0;
  if (ioctl(r->fd(), FIONREAD, &avail) != 0) return platform::Fail(ERROR_BROKEN_PIPE);
  if (lpTotalBytesAvail) *lpTotalBytesAvail = DWORD(avail > 0 ? avail : 0);
  SetLastError(0);
  return TRUE;
}

// Polls in steps of at most 5 ms: a limit of 12 sleeps 5, 5 and 2. A limit of 0 checks once. Time
// is counted by the sleeps asked for, so the real wait can be longer.
DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
  auto c = platform::ReferenceHandleAs<platform::Waitable>(h);
  if (!c) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  DWORD waited = 0;
  for (;;) {
    if (c->Ended()) return WAIT_OBJECT_0;
    // An object that can never end returns at once, even for an infinite wait, which would
    // otherwise loop forever.
    if (!c->CanEnd()) return WAIT_TIMEOUT;
    if (ms != INFINITE_WAIT && waited >= ms) return WAIT_TIMEOUT;
    DWORD step = ms == INFINITE_WAIT ? 5 : std::min<DWORD>(5, ms - waited);
    usleep(step * 1000);
    waited += step;
  }
}

// Ended() has to run before Code() because it fetches the status. Codes of ended children stay
// below 256, so none can be mistaken for STILL_ACTIVE (259).
BOOL GetExitCodeProcess(HANDLE h, DWORD* code) {
  auto c = platform::ReferenceHandleAs<platform::ChildProcess>(h);
  if (!c || !code) return platform::Fail(ERROR_INVALID_HANDLE);
  *code = c->Ended() ? c->Code() : STILL_ACTIVE;
  SetLastError(0);
  return TRUE;
}

}  // namespace win
