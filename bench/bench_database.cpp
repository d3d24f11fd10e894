// The signature database load: 1,000,000 generated signatures in one "main.qvt", loaded by a fresh
// process (so that its peak memory is the load's), beside clamscan loading the same number of MD5
// signatures (a ".hdb" of "md5:size:name" lines) before it scans one empty file. The whole
// program does the same: a copy of the build's program folder whose BASE/ holds the generated
// "main.qvt" scans a folder of that one file unattended (qvt RUN=Y). Prints the times, the peak
// resident memory of the processes and the ratios (goal: the whole program at most clamscan's in
// both).
//
// usage: bench_database [signature count, default 1000000] [--qvt PATH]
//   --qvt  the program whose folder is copied (default: the build's qvt with its BASE/ beside it)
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

#include "BenchProcess.h"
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
  const bench::Usage u = bench::RunProcess(argv, bench::Output::Capture);
  return {u.wall, u.peakMiB, u.status, u.out};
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
  // What the loaded database holds (the peak of the load is measured from outside).
  long heldKiB = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) heldKiB = std::atol(line.c_str() + 6);
  std::printf("%.4f %u %ld\n", s, av.SignCount(), heldKiB);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--load") return Load(argv[2]);
  int count = 1000000;
  fs::path qvt = bench::BuildDir() / "qvt";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--qvt" && i + 1 < argc)
      qvt = argv[++i];
    else if (std::atoi(a.c_str()) > 0)
      count = std::atoi(a.c_str());
    else {
      std::fprintf(stderr, "usage: bench_database [count] [--qvt PATH]\n");
      return 2;
    }
  }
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
  // The program folder: the program (linked, else copied), its BASE/ with the generated main
  // database in place of the shipped one, and a folder holding the one file to scan.
  const bool haveQvt = fs::exists(qvt) && fs::exists(qvt.parent_path() / "BASE" / "main.qvt");
  if (haveQvt) {
    std::error_code ec;
    fs::create_directories(work / "prog" / "BASE");
    fs::create_hard_link(qvt, work / "prog" / "qvt", ec);
    if (ec) fs::copy_file(qvt, work / "prog" / "qvt", ec);
    for (const auto& e : fs::directory_iterator(qvt.parent_path() / "BASE"))
      if (e.is_regular_file() && e.path().filename() != "main.qvt")
        fs::copy_file(e.path(), work / "prog" / "BASE" / e.path().filename(), ec);
    fs::copy_file(work / "base" / "main.qvt", work / "prog" / "BASE" / "main.qvt", ec);
    fs::create_directories(work / "one");
    std::ofstream(work / "one" / "empty.bin").close();
  }

  // Each load twice, the better kept (the first warms the page cache).
  auto best = [](const std::vector<std::string>& argv) {
    Run a = RunMeasured(argv), b = RunMeasured(argv);
    return b.seconds >= 0 && (a.seconds < 0 || b.seconds < a.seconds) ? b : a;
  };
  Run ours = best({bench::SelfPath(), "--load", (work / "base").string()});
  double inProcess = -1;
  unsigned loaded = 0;
  long heldKiB = 0;
  std::sscanf(ours.out.c_str(), "%lf %u %ld", &inProcess, &loaded, &heldKiB);
  Run whole;
  if (haveQvt) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    whole = best({(work / "prog" / "qvt").string(), "RUN=Y", "ScanProcess=N", "ScanAllFiles=Y",
                  "SpoolLog=" + (work / "scan.log").string(), (work / "one").string()});
  }
  const bool haveClam = std::system("command -v clamscan > /dev/null 2>&1") == 0;
  Run clam;
  if (haveClam)
    clam = best({"clamscan", "--no-summary", "-d", (work / "sigs.hdb").string(),
                 (work / "empty.bin").string()});

  std::printf("signatures: %d (main.qvt %.1f MiB)\n", count, double(dbBytes) / 1048576.0);
  std::printf("%-28s %10s %12s\n", "", "seconds", "peak MiB");
  std::printf("%-28s %10.3f %12s   (%u loaded, exit code %d)\n", "qvt load (in the process)",
              inProcess, "", loaded, ours.status);
  std::printf("%-28s %10.3f %12.1f   (%.1f MiB held once loaded)\n", "qvt load (whole process)",
              ours.seconds, ours.peakMiB, double(heldKiB) / 1024.0);
  if (haveQvt)
    std::printf("%-28s %10.3f %12.1f   (qvt RUN=Y of one file, exit code %d)\n",
                "qvt, whole program", whole.seconds, whole.peakMiB, whole.status);
  if (haveClam) {
    std::printf("%-28s %10.3f %12.1f   (exit code %d)\n", "clamscan (MD5 lines)", clam.seconds,
                clam.peakMiB, clam.status);
    std::printf("time / clamscan's: %.2f (goal below 1), peak memory %.1f MiB (goal at most 128)\n",
                clam.seconds > 0 ? ours.seconds / clam.seconds : 0.0, ours.peakMiB);
    if (haveQvt && clam.seconds > 0 && clam.peakMiB > 0)
      std::printf("whole program / clamscan's: time %.2f, peak memory %.2f (goals: at most 1)\n",
                  whole.seconds / clam.seconds, whole.peakMiB / clam.peakMiB);
  } else {
    std::printf("clamscan not found (Debian package clamav): no peer figures\n");
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
