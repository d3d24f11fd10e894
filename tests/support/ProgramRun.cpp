#include "support/ProgramRun.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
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

ProgramResult RunProgram(const fs::path& AExe, const ProgramRun& ARun) {
  ProgramResult r;
  TempDir caught;
  const std::string outPath = caught / "out", errPath = caught / "err";
  // A run as another user makes its temporary folder there too.
  if (ARun.uid >= 0 && chown(caught.path().c_str(), uid_t(ARun.uid), gid_t(ARun.uid)) != 0) {
    r.err = "the run's folder cannot be given to user " + std::to_string(ARun.uid);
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
  int signalsLeft = ARun.signalAfterMs < 0 && ARun.signalWhenFile.empty() && !ARun.signalWhen
                        ? 0
                        : std::max(ARun.signalCount, 1);
  auto lastSignal = start;
  bool first = true;
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    const auto now = std::chrono::steady_clock::now();
    if (signalsLeft > 0) {
      const bool due =
          !first            ? now - lastSignal >= std::chrono::milliseconds(ARun.signalGapMs)
          : ARun.signalWhen ? ARun.signalWhen()
          : ARun.signalWhenFile.empty()
              ? now - start >= std::chrono::milliseconds(ARun.signalAfterMs)
              : ReadHostFile(ARun.signalWhenFile).find(ARun.signalWhenText) != std::string::npos;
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
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
