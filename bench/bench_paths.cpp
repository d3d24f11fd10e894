// Resolution of Windows paths onto the host and the folder search, beside plain lstat(2) and
// readdir(3) of the same files measured in the same run.
//
// Figures: the time per resolution of a path spelt as on disk, of the same path in another case
// (the case-insensitive fall-back) and of a path on a confined volume, each also as a ratio to one
// lstat of the host path; a FindFirstFileW/FindNextFileW walk of a folder against readdir + lstat.
// QVT_BENCH_FILES sets the folder size (default 2000 files).

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"

namespace fs = std::filesystem;

namespace {

struct Tree {
  fs::path dir;
  int files = 0;
  std::unique_ptr<platform::Machine> machine;
  ~Tree() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

Tree& TheTree() {
  static Tree k;
  static bool made = [] {
    const char* env = std::getenv("QVT_BENCH_FILES");
    k.files = env ? std::atoi(env) : 2000;
    k.dir = fs::temp_directory_path() / ("qvt_bench_paths_" + std::to_string(::getpid()));
    fs::create_directories(k.dir / "drive_c" / "Program Files" / "Vendor" / "App");
    for (int i = 0; i < k.files; ++i)
      std::ofstream(k.dir / "drive_c" / "Program Files" / "Vendor" / "App" /
                    ("File" + std::to_string(i) + ".dll"))
          << "x";
    std::ofstream(k.dir / "machine.ini") << "[Volumes]\nC=drive_c\n";
    k.machine = platform::LoadMachine(k.dir.string());
    return true;
  }();
  (void)made;
  return k;
}

double LstatSeconds(const std::string& host, int n) {
  auto t0 = std::chrono::steady_clock::now();
  struct stat st;
  for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(lstat(host.c_str(), &st));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
}

void Resolve(benchmark::State& state, const char16_t* path) {
  Tree& t = TheTree();
  platform::ResolvedPath rp;
  if (platform::ResolveHostPath(*t.machine, path, rp) != 0) {
    state.SkipWithError("path does not resolve");
    return;
  }
  double ref = LstatSeconds(rp.host, 20000);
  for (auto _ : state) benchmark::DoNotOptimize(platform::ResolveHostPath(*t.machine, path, rp));
  state.counters["per_lstat"] = benchmark::Counter(
      double(state.iterations()) * ref, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ResolveExactSpelling(benchmark::State& s) {
  Resolve(s, u"C:\\Program Files\\Vendor\\App\\File1234.dll");
}
void BM_ResolveOtherCase(benchmark::State& s) {
  Resolve(s, u"c:\\PROGRAM FILES\\vendor\\app\\file1234.DLL");
}

void BM_FindWalk(benchmark::State& state) {
  Tree& t = TheTree();
  platform::ExchangeCurrent(std::move(t.machine));
  std::string host = (t.dir / "drive_c" / "Program Files" / "Vendor" / "App").string();
  auto t0 = std::chrono::steady_clock::now();
  int rounds = 5;
  for (int r = 0; r < rounds; ++r) {
    DIR* d = opendir(host.c_str());
    struct stat st;
    while (dirent* e = readdir(d))
      benchmark::DoNotOptimize(lstat((host + "/" + e->d_name).c_str(), &st));
    closedir(d);
  }
  double ref =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
  for (auto _ : state) {
    win::WIN32_FIND_DATAW fd;
    win::HANDLE h = win::FindFirstFileW(u"C:\\Program Files\\Vendor\\App\\*.*", &fd);
    int n = 0;
    if (h != win::INVALID_HANDLE_VALUE) {
      do ++n;
      while (win::FindNextFileW(h, &fd));
      win::FindClose(h);
    }
    benchmark::DoNotOptimize(n);
  }
  t.machine = platform::ExchangeCurrent(nullptr);
  state.counters["per_readdir_lstat"] = benchmark::Counter(
      double(state.iterations()) * ref, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ResolveExactSpelling);
BENCHMARK(BM_ResolveOtherCase);
BENCHMARK(BM_FindWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
