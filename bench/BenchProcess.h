#pragma once
// What the whole-program benchmarks share: the build folder of the running benchmark, a whole
// process run and measured (wall and CPU seconds, peak resident memory, exit status), and the
// spread of repeated measures.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// The running benchmark's own file.
inline std::string SelfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The build folder: the benchmark binaries live in its bench/ folder.
inline std::filesystem::path BuildDir() {
  const std::string self = SelfPath();
  if (self.empty()) return {};
  return std::filesystem::path(self).parent_path().parent_path();
}

struct Usage {
  double wall = 0, cpu = 0, peakMiB = 0;
  int status = -1;  // the exit code, -1 when it did not end by itself
  std::string out;  // its standard output, when asked for
};

enum class Output { Discard, Keep, Capture, ToFile };

// Runs a program (no shell) on Qt's offscreen platform. Its standard output is thrown away, left
// to this process's, captured into Usage::out, or written to AFile; its error output is thrown
// away unless the output is kept.
inline Usage RunProcess(const std::vector<std::string>& argv, Output AOutput = Output::Discard,
                        const std::string& AFile = "") {
  Usage u;
  int fds[2] = {-1, -1};
  if (AOutput == Output::Capture && pipe(fds) != 0) return u;
  std::fflush(stdout);  // what is printed so far is not the child's to print again
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (AOutput == Output::Capture) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
    } else if (AOutput == Output::ToFile) {
      dup2(open(AFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    } else if (AOutput == Output::Discard) {
      dup2(null, 1);
    }
    if (AOutput != Output::Keep) dup2(null, 2);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (AOutput == Output::Capture) {
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) u.out.append(buf, size_t(n));
    close(fds[0]);
  }
  int st = 0;
  struct rusage ru {};
  wait4(pid, &st, 0, &ru);
  u.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  u.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  u.peakMiB = double(ru.ru_maxrss) / 1024.0;
  u.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return u;
}

// The folder a benchmark works in: AKeep when given (left there afterwards), else a new
// temporary folder /tmp/qvt-bench-<AName>-XXXXXX; empty when none could be made.
inline std::filesystem::path WorkFolder(const std::filesystem::path& AKeep, const char* AName) {
  if (!AKeep.empty()) return AKeep;
  std::string tmpl = std::string("/tmp/qvt-bench-") + AName + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl;
}

struct Spread {
  double min = 0, median = 0, max = 0;
};
inline Spread Of(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace bench
