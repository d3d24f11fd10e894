#include "support/ProgramRun.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/TestSupport.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// A watch of what is done to one file or folder, by any process: inotify on the folder that holds
// it, so that the object need not exist when the watch begins.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& APath) {
    if (APath.empty()) return;
    const fs::path p = fs::path(APath).lexically_normal();
    name_ = p.filename().string();
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 &&
        inotify_add_watch(fd_, p.parent_path().c_str(),
                          IN_OPEN | IN_ACCESS | IN_CREATE | IN_MODIFY | IN_MOVED_TO) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  int Fd() const { return fd_; }
  // Whether anything was done to the object since the last call.
  bool Seen() {
    bool seen = false;
    alignas(inotify_event) char buf[16384];
    for (;;) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return seen;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len && name_ == e->name) seen = true;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
  }

 private:
  int fd_ = -1;
  std::string name_;
};

// Whether the signal sent to the process is still pending there (not yet taken by a thread). A
// second signal of the kind sent then would be one with it.
bool SignalPending(pid_t APid, int ASignal) {
  std::ifstream status("/proc/" + std::to_string(APid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("ShdPnd:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (ASignal - 1)) & 1;
  return false;
}

}  // namespace

ProgramResult RunProgram(const fs::path& AExe, const ProgramRun& ARun) {
  ProgramResult r;
  TempDir caught;
  const std::string outPath = caught / "out", errPath = caught / "err";
  // A run as another user makes its temporary folder there too.
  if (ARun.uid >= 0 && chown(caught.path().c_str(), uid_t(ARun.uid), gid_t(ARun.uid)) != 0) {
    r.err = "the run's folder cannot be given to user " + std::to_string(ARun.uid);
    return r;
  }
  // Set before the start: nothing the program does to the file is missed.
  OpenWatch opened(ARun.signalWhenOpened);
  if (!ARun.signalWhenOpened.empty() && opened.Fd() < 0) {
    r.err = "the folder of " + ARun.signalWhenOpened + " cannot be watched";
    return r;
  }
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> owned{AExe.string()};
    owned.insert(owned.end(), ARun.args.begin(), ARun.args.end());
    std::vector<char*> argv;
    for (auto& s : owned) argv.push_back(s.data());
    argv.push_back(nullptr);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("LANG", "C.UTF-8", 1);  // the texts checked are the English ones
    // The program's own temporary folder goes with this run's, also when the run is killed.
    setenv("TMPDIR", caught.path().c_str(), 1);
    unsetenv("QVT_MACHINE");
    for (const auto& [k, v] : ARun.env) setenv(k.c_str(), v.c_str(), 1);
    for (const auto& k : ARun.unsetEnv) unsetenv(k.c_str());
    if (!ARun.cwd.empty() && chdir(ARun.cwd.c_str()) != 0) _exit(126);
    int out = ARun.stdoutFd >= 0 ? ARun.stdoutFd : open(outPath.c_str(), O_WRONLY | O_CREAT, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT, 0600);
    dup2(out, 1);
    dup2(err, 2);
    if (ARun.uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(gid_t(ARun.uid)) != 0 ||
                          setuid(uid_t(ARun.uid)) != 0))
      _exit(126);
    execv(AExe.c_str(), argv.data());
    _exit(127);
  }
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::seconds(ARun.timeoutSec);
  const bool signals = ARun.signalWhen || !ARun.signalWhenOpened.empty() ||
                       !ARun.signalWhenFile.empty() || ARun.signalAfterMs >= 0;
  int signalsLeft = signals ? std::max(ARun.signalCount, 1) : 0;
  auto lastSignal = start;
  bool first = true;
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    const auto now = std::chrono::steady_clock::now();
    if (signalsLeft > 0) {
      const bool due =
          !first ? now - lastSignal >= std::chrono::milliseconds(ARun.signalGapMs) &&
                       !SignalPending(pid, ARun.signal)
          : ARun.signalWhen                ? ARun.signalWhen()
          : !ARun.signalWhenOpened.empty() ? opened.Seen()
          : !ARun.signalWhenFile.empty()
              ? ReadHostFile(ARun.signalWhenFile).find(ARun.signalWhenText) != std::string::npos
              : now - start >= std::chrono::milliseconds(ARun.signalAfterMs);
      if (due) {
        kill(pid, ARun.signal);
        --signalsLeft;
        first = false;
        lastSignal = now;
      }
    }
    if (now > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.timedOut = true;
      break;
    }
    // What the program does to the watched file wakes the loop at once.
    if (first && opened.Fd() >= 0) {
      pollfd p = {opened.Fd(), POLLIN, 0};
      poll(&p, 1, 20);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (!r.timedOut) r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (ARun.stdoutFd < 0) r.out = ReadHostFile(outPath);
  r.err = ReadHostFile(errPath);
  return r;
}

ProgramResult RunWithArgs(const fs::path& AExe, const std::vector<std::string>& AArgs,
                          int ATimeoutSec) {
  ProgramRun run;
  run.args = AArgs;
  run.timeoutSec = ATimeoutSec;
  return RunProgram(AExe, run);
}

PausedChild::PausedChild() : pid_(fork()) {
  if (pid_ == 0) {
    pause();
    _exit(0);
  }
}

PausedChild::~PausedChild() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> out;
  std::stringstream ss(AText);
  std::string line;
  while (std::getline(ss, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

bool HasLine(const std::vector<std::string>& ALines, const std::string& A, const std::string& B) {
  for (const auto& l : ALines)
    if (l.find(A) != std::string::npos && (B.empty() || l.find(B) != std::string::npos))
      return true;
  return false;
}

std::filesystem::path CopyProgram(const std::filesystem::path& AFolder) {
  namespace fs = std::filesystem;
  const fs::path build = BuildDir();
  const fs::path prog = AFolder / "prog";
  fs::create_directories(prog);
  fs::copy_file(build / "qvt", prog / "qvt");
  // Where the build has windows, the program with them, which qvt hands a start with a display.
  if (fs::exists(build / "qvt-windows")) fs::copy_file(build / "qvt-windows", prog / "qvt-windows");
  fs::copy(build / "BASE", prog / "BASE", fs::copy_options::recursive);
  return prog;
}

}  // namespace testsupport
