#include "support/ProgramRun.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace testsupport {

bool ProgramBuilt() {
  const fs::path b = BuildDir();
  return fs::exists(b / "qvt") && fs::exists(b / "BASE" / "main.qvt");
}

void CopyProgram(const fs::path& AFolder) {
  const fs::path b = BuildDir();
  fs::create_directories(AFolder);
  fs::copy_file(b / "qvt", AFolder / "qvt");
  fs::copy(b / "BASE", AFolder / "BASE", fs::copy_options::recursive);
  if (fs::exists(b / "qvtupd.pub")) fs::copy_file(b / "qvtupd.pub", AFolder / "qvtupd.pub");
}

ProgramRun::ProgramRun(const fs::path& exe, const std::vector<std::string>& args) {
  pid_ = fork();
  if (pid_ == 0) {
    std::vector<std::string> owned{exe.string()};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : owned) argv.push_back(s.data());
    argv.push_back(nullptr);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("QVT_MACHINE");
    // The run's own output is not part of the checks; the spool log is.
    FILE* devnull = freopen("/dev/null", "w", stdout);
    (void)devnull;
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
}

ProgramRun::~ProgramRun() {
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

void ProgramRun::Signal(int sig) {
  if (pid_ > 0 && !ended_) kill(pid_, sig);
}

ProgramResult ProgramRun::Wait(int timeoutSec) {
  if (ended_ || pid_ <= 0) return result_;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid_, &status, WNOHANG);
    if (w == pid_) break;
    if (std::chrono::steady_clock::now() > until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      result_.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ended_ = true;
  if (!result_.timedOut) {
    if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  }
  return result_;
}

bool ProgramRun::WaitForText(const fs::path& file, const std::string& text, int timeoutSec) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
  while (std::chrono::steady_clock::now() < until) {
    if (ReadHostFile(file.string()).find(text) != std::string::npos) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
      return ReadHostFile(file.string()).find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

ProgramResult RunProgram(const fs::path& exe, const std::vector<std::string>& args,
                         int timeoutSec) {
  ProgramRun run(exe, args);
  return run.Wait(timeoutSec);
}

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& a, const std::string& b) {
  for (const auto& l : lines)
    if (l.find(a) != std::string::npos && (b.empty() || l.find(b) != std::string::npos))
      return true;
  return false;
}

}  // namespace testsupport
