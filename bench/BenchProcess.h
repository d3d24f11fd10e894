#pragma once
// What the whole-program benchmarks share: the build folder of the running benchmark, a whole
// process run and measured (wall and CPU seconds, peak resident memory, exit status; started by
// a small process of the benchmark's own), and the spread of repeated measures.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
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

namespace detail {

inline bool WriteAll(int AFd, const void* AData, size_t ASize) {
  const char* p = static_cast<const char*>(AData);
  while (ASize > 0) {
    const ssize_t n = write(AFd, p, ASize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    ASize -= size_t(n);
  }
  return true;
}

inline bool ReadAll(int AFd, void* AData, size_t ASize) {
  char* p = static_cast<char*>(AData);
  while (ASize > 0) {
    const ssize_t n = read(AFd, p, ASize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    ASize -= size_t(n);
  }
  return true;
}

inline bool WriteText(int AFd, const std::string& AText) {
  const uint64_t n = AText.size();
  return WriteAll(AFd, &n, sizeof n) && WriteAll(AFd, AText.data(), AText.size());
}

inline bool ReadText(int AFd, std::string& AText) {
  uint64_t n = 0;
  if (!ReadAll(AFd, &n, sizeof n) || n > (uint64_t(1) << 32)) return false;
  AText.resize(size_t(n));
  return ReadAll(AFd, AText.data(), AText.size());
}

inline bool WriteTexts(int AFd, const std::vector<std::string>& ATexts) {
  const uint64_t n = ATexts.size();
  if (!WriteAll(AFd, &n, sizeof n)) return false;
  for (const std::string& t : ATexts)
    if (!WriteText(AFd, t)) return false;
  return true;
}

inline bool ReadTexts(int AFd, std::vector<std::string>& ATexts) {
  uint64_t n = 0;
  if (!ReadAll(AFd, &n, sizeof n) || n > 65536) return false;
  ATexts.resize(size_t(n));
  for (std::string& t : ATexts)
    if (!ReadText(AFd, t)) return false;
  return true;
}

// This process's environment now.
inline std::vector<std::string> Environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

// A whole process run from this one: forked, in the folder AFolder (this one's when empty) with
// the environment AEnv on Qt's offscreen platform, and waited for.
inline Usage RunHere(const std::vector<std::string>& argv, Output AOutput, const std::string& AFile,
                     const std::string& AFolder, const std::vector<std::string>& AEnv) {
  Usage u;
  int fds[2] = {-1, -1};
  if (AOutput == Output::Capture && pipe(fds) != 0) return u;
  std::vector<char*> args, env;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  static const std::string kOffscreen = "QT_QPA_PLATFORM=offscreen";
  for (const std::string& e : AEnv)
    if (e.rfind("QT_QPA_PLATFORM=", 0) != 0) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(const_cast<char*>(kOffscreen.c_str()));
  env.push_back(nullptr);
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
    if (!AFolder.empty() && chdir(AFolder.c_str()) != 0) _exit(127);
    execvpe(args[0], args.data(), env.data());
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

// The processes a benchmark measures are started by a small process of its own, made before
// main: the peak memory the kernel tells of a process (ru_maxrss) counts what its parent held
// when it forked, and a benchmark holds tens of megabytes once it has made its trees, so that a
// process forked from it would read at least that much. The starter asks for each run the
// benchmark's folder and environment of that moment.
class Starter {
 public:
  Starter() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    const pid_t pid = fork();
    if (pid < 0) {
      close(sv[0]);
      close(sv[1]);
      return;
    }
    if (pid == 0) {
      close(sv[0]);
      Serve(sv[1]);
      _exit(0);
    }
    close(sv[1]);
    fd_ = sv[0];
    pid_ = pid;
  }
  ~Starter() {
    if (fd_ < 0) return;
    close(fd_);  // the starter ends at the end of its requests
    int st = 0;
    waitpid(pid_, &st, 0);
  }
  Starter(const Starter&) = delete;
  Starter& operator=(const Starter&) = delete;

  // False when there is no starter (the run is then made from this process).
  bool Run(const std::vector<std::string>& argv, Output AOutput, const std::string& AFile,
           Usage& AUsage) {
    if (fd_ < 0) return false;
    const std::vector<std::string> env = Environment();
    std::string folder;
    if (char* cwd = getcwd(nullptr, 0)) {
      folder = cwd;
      free(cwd);
    }
    const uint32_t mode = uint32_t(AOutput);
    if (!WriteAll(fd_, &mode, sizeof mode) || !WriteText(fd_, AFile) || !WriteText(fd_, folder) ||
        !WriteTexts(fd_, argv) || !WriteTexts(fd_, env) ||
        !ReadAll(fd_, &AUsage.wall, sizeof AUsage.wall) ||
        !ReadAll(fd_, &AUsage.cpu, sizeof AUsage.cpu) ||
        !ReadAll(fd_, &AUsage.peakMiB, sizeof AUsage.peakMiB) ||
        !ReadAll(fd_, &AUsage.status, sizeof AUsage.status) || !ReadText(fd_, AUsage.out)) {
      close(fd_);
      fd_ = -1;
      AUsage = Usage();
      return false;
    }
    return true;
  }

 private:
  static void Serve(int AFd) {
    for (;;) {
      uint32_t mode = 0;
      std::string file, folder;
      std::vector<std::string> argv, env;
      if (!ReadAll(AFd, &mode, sizeof mode) || !ReadText(AFd, file) || !ReadText(AFd, folder) ||
          !ReadTexts(AFd, argv) || !ReadTexts(AFd, env) || argv.empty())
        return;
      const Usage u = RunHere(argv, Output(mode), file, folder, env);
      if (!WriteAll(AFd, &u.wall, sizeof u.wall) || !WriteAll(AFd, &u.cpu, sizeof u.cpu) ||
          !WriteAll(AFd, &u.peakMiB, sizeof u.peakMiB) ||
          !WriteAll(AFd, &u.status, sizeof u.status) || !WriteText(AFd, u.out))
        return;
    }
  }

  int fd_ = -1;
  pid_t pid_ = -1;
};

inline Starter g_starter;

}  // namespace detail

// Runs a program (no shell) on Qt's offscreen platform. Its standard output is thrown away, left
// to this process's, captured into Usage::out, or written to AFile; its error output is thrown
// away unless the output is kept.
inline Usage RunProcess(const std::vector<std::string>& argv, Output AOutput = Output::Discard,
                        const std::string& AFile = "") {
  std::fflush(stdout);  // what is printed so far comes before the child's
  std::fflush(stderr);
  Usage u;
  if (argv.empty()) return u;
  if (detail::g_starter.Run(argv, AOutput, AFile, u)) return u;
  return detail::RunHere(argv, AOutput, AFile, std::string(), detail::Environment());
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
