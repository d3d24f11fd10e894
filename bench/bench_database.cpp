// The signature database load: 1,000,000 generated signatures in one "main.qvt", loaded by a fresh
// process (so that its peak memory is the load's), beside clamscan loading the same number of MD5
// signatures (a ".hdb" of "md5:size:name" lines) before it scans one empty file. Prints the times,
// the peak resident memory of both processes and the ratios.
//
// usage: bench_database [signature count, default 1000000]
// clamscan comes from Debian's clamav; without it only our figures are printed.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/zAntivirus.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/SignatureDb.h"

namespace fs = std::filesystem;

namespace {

struct Run {
  double seconds = -1;
  double peakMiB = 0;
  int status = -1;
  std::string out;
};

// Runs a program with its output captured; the wall time and the peak resident memory.
Run RunMeasured(const std::vector<std::string>& argv) {
  Run r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  struct rusage ru;
  wait4(pid, &status, 0, &ru);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peakMiB = double(ru.ru_maxrss) / 1024.0;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

uint32_t SizeOf(std::mt19937& rng) {
  const uint32_t r = rng() % 100;
  if (r < 60) return 200 + rng() % 16000;
  if (r < 90) return 16384 + rng() % 240000;
  return 262144 + rng() % 800000;
}

// The child: loads the folder's databases, says how long the load took and how many it holds.
int Load(const std::string& folder) {
  TAntivirus av(UTF8ToString(folder));
  auto t0 = std::chrono::steady_clock::now();
  const bool ok = av.LoadBinDatabase();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.4f %u\n", s, av.SignCount());
  return ok ? 0 : 1;
}

std::string SelfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--load") return Load(argv[2]);
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
  char tmpl[] = "/tmp/qvt-benchdb-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const fs::path work = tmpl;
  fs::create_directories(work / "base");

  // The same records for both: a name, a size range and four random words (the MD5 of clamscan's
  // lines random too).
  {
    qvtdb::SignatureSet set;
    set.date = 46000;
    std::mt19937 rng(1);
    std::ofstream hdb(work / "sigs.hdb");
    char md5[33];
    for (int i = 0; i < count; ++i) {
      qvtdb::SigEntry s;
      s.name = "Trojan.Win32.Bench." + std::to_string(i);
      s.sizeMin = SizeOf(rng);
      s.sizeMax = s.sizeMin + (rng() % 10 == 0 ? rng() % 100000 : 0);
      for (uint32_t& w : s.sign) w = rng() | 1;
      std::snprintf(md5, sizeof md5, "%08x%08x%08x%08x", unsigned(rng()), unsigned(rng()),
                    unsigned(rng()), unsigned(rng()));
      hdb << md5 << ':' << s.sizeMin << ':' << s.name << '\n';
      set.sigs.push_back(std::move(s));
    }
    TBytes file;
    std::string error;
    if (!qvtdb::BuildSignatureFile(set, file, error) ||
        !qvtdb::WriteOutput((work / "base" / "main.qvt").string(), file, error)) {
      std::fprintf(stderr, "bench_database: %s\n", error.c_str());
      return 2;
    }
  }
  std::ofstream(work / "empty.bin").close();
  const uintmax_t dbBytes = fs::file_size(work / "base" / "main.qvt");

  // Each load twice, the better kept (the first warms the page cache).
  auto best = [](const std::vector<std::string>& argv) {
    Run a = RunMeasured(argv), b = RunMeasured(argv);
    return b.seconds >= 0 && (a.seconds < 0 || b.seconds < a.seconds) ? b : a;
  };
  Run ours = best({SelfPath(), "--load", (work / "base").string()});
  double inProcess = -1;
  unsigned loaded = 0;
  std::sscanf(ours.out.c_str(), "%lf %u", &inProcess, &loaded);
  const bool haveClam = std::system("command -v clamscan > /dev/null 2>&1") == 0;
  Run clam;
  if (haveClam)
    clam = best({"clamscan", "--no-summary", "-d", (work / "sigs.hdb").string(),
                 (work / "empty.bin").string()});

  std::printf("signatures: %d (main.qvt %.1f MiB)\n", count, double(dbBytes) / 1048576.0);
  std::printf("%-28s %10s %12s\n", "", "seconds", "peak MiB");
  std::printf("%-28s %10.3f %12s   (%u loaded, exit code %d)\n", "qvt load (in the process)",
              inProcess, "", loaded, ours.status);
  std::printf("%-28s %10.3f %12.1f\n", "qvt load (whole process)", ours.seconds, ours.peakMiB);
  if (haveClam) {
    std::printf("%-28s %10.3f %12.1f   (exit code %d)\n", "clamscan (MD5 lines)", clam.seconds,
                clam.peakMiB, clam.status);
    std::printf("time / clamscan's: %.2f (goal below 1), peak memory %.1f MiB (goal at most 128)\n",
                clam.seconds > 0 ? ours.seconds / clam.seconds : 0.0, ours.peakMiB);
  } else {
    std::printf("clamscan not found (Debian package clamav): no peer figures\n");
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
