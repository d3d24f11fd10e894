// The program's quickest answer, its version: `qvt --version` and `qvt-windows --version` beside
// `clamscan --version`, whole processes run in turn (A B A B ...): CPU and wall seconds of each,
// medians of the series, and the ratios of the CPU medians to clamscan's (goal for qvt: at most
// 1.2, checked; the windowed program loads Qt's graphical libraries on top, no goal).
//
// usage: bench_version [--runs N] [--qvt PATH]
//   --runs  runs of each program (default 40)
//   --qvt   the program to measure (default: the build's qvt; qvt-windows beside it)
// Exits 1 when the goal is missed, 2 when it cannot measure (clamscan comes with Debian's clamav).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchProcess.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  int runs = 40;
  fs::path qvt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc)
      runs = std::max(3, std::atoi(argv[++i]));
    else if (a == "--qvt" && i + 1 < argc)
      qvt = argv[++i];
    else {
      std::fprintf(stderr, "usage: bench_version [--runs N] [--qvt PATH]\n");
      return 2;
    }
  }
  if (qvt.empty()) qvt = bench::BuildDir() / "qvt";
  if (!fs::exists(qvt) || std::system("command -v clamscan > /dev/null 2>&1") != 0) {
    std::fprintf(stderr, "bench_version: needs %s and clamscan (Debian's clamav)\n", qvt.c_str());
    return 2;
  }
  const fs::path windowed = qvt.parent_path() / "qvt-windows";
  const bool haveWindowed = fs::exists(windowed);
  std::vector<std::vector<std::string>> programs = {{qvt.string(), "--version"},
                                                    {"clamscan", "--version"}};
  if (haveWindowed) programs.push_back({windowed.string(), "--version"});
  std::vector<double> cpu[3], wall[3];
  int status[3] = {0, 0, 0};
  std::string line;
  for (int k = 0; k < runs + 1; ++k)
    for (size_t p = 0; p < programs.size(); ++p) {
      bench::Usage u = bench::RunProcess(programs[p], bench::Output::Capture);
      if (k == 0) {  // the first round warms the page cache and is not counted
        if (p == 0) line = u.out.substr(0, u.out.find('\n'));
        continue;
      }
      cpu[p].push_back(u.cpu);
      wall[p].push_back(u.wall);
      status[p] = std::max(status[p], u.status);
    }
  const double clamCpu = bench::Of(cpu[1]).median;
  std::printf("qvt --version: \"%s\" (exit %d); %d runs each, in turn\n", line.c_str(), status[0],
              runs);
  std::printf("%-26s %8s %8s %8s\n", "", "CPU ms", "wall ms", "ratio");
  const char* names[3] = {"qvt --version", "clamscan --version", "qvt-windows --version"};
  for (size_t p = 0; p < programs.size(); ++p)
    std::printf("%-26s %8.1f %8.1f %8.2f\n", names[p], bench::Of(cpu[p]).median * 1e3,
                bench::Of(wall[p]).median * 1e3,
                clamCpu > 0 ? bench::Of(cpu[p]).median / clamCpu : 0);
  const double ratio = clamCpu > 0 ? bench::Of(cpu[0]).median / clamCpu : 0;
  const bool ok = status[0] == 0 && ratio > 0 && ratio <= 1.2;
  std::printf("qvt --version over clamscan --version (CPU): %.2f   goal: at most 1.2  %s\n", ratio,
              ok ? "ok" : "MISSED");
  return ok ? 0 : 1;
}
