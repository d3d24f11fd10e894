// Resolution of Windows paths onto the host and the folder search, beside plain lstat(2) and
// readdir(3) of the same files measured in the same run.
//
// Figures: the time per resolution of a path spelt as on disk, of the same path in another case
// (the case-insensitive fall-back), of a name and of a folder that are not there, each on a
// confined volume and also as a ratio to one lstat of the host path; a
// FindFirstFileW/FindNextFileW walk of a folder against readdir + lstat; names a folder lacks,
// each asked once in a run's scope.
// QVT_BENCH_FILES sets the folder size (default 2000 files).

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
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
    // A folder changed within the last two seconds is listed again at every look (its index is
    // not kept): the figures are those of folders that stand unchanged.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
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

// AHost: the host path the reference lstat asks (empty: the resolved one).
void Resolve(benchmark::State& state, const char16_t* path, const std::string& AHost = "") {
  Tree& t = TheTree();
  platform::ResolvedPath rp;
  const uint32_t err = platform::ResolveHostPath(*t.machine, path, rp);
  if (err != 0 && AHost.empty()) {
    state.SkipWithError("path does not resolve");
    return;
  }
  double ref = LstatSeconds(AHost.empty() ? rp.host : AHost, 20000);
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

// Misses: a name the folder lacks, and a folder that is not there (on the examined machine's
// volumes a miss also looks for entries whose names differ only in case from those taken).
void BM_ResolveMissingFile(benchmark::State& s) {
  Resolve(s, u"C:\\Program Files\\Vendor\\App\\NoSuch.dll");
}
void BM_ResolveMissingFolder(benchmark::State& s) {
  Resolve(
      s, u"C:\\Program Files\\NoVendor\\App\\File1.dll",
      (TheTree().dir / "drive_c" / "Program Files" / "NoVendor" / "App" / "File1.dll").string());
}

// Names the folder lacks, each asked once, in a run's scope (as a system check asks them): the
// scope settles a miss from the folder's listing.
void BM_ResolveMissingInRunScope(benchmark::State& state) {
  Tree& t = TheTree();
  platform::ExchangeCurrent(std::move(t.machine));
  std::vector<String> names;
  for (int i = 0; i < 4096; ++i)
    names.push_back(u"C:\\Program Files\\Vendor\\App\\NoSuch" + UTF8ToString(std::to_string(i)) +
                    u".dll");
  {
    platform::ResolveScope run(platform::ResolveExtent::Run);
    platform::ResolvedPath rp;
    size_t i = 0;
    for (auto _ : state) {
      benchmark::DoNotOptimize(platform::ResolveHostPath(names[i], rp));
      if (++i == names.size()) {
        i = 0;
        platform::NoteFileChange();  // a new round starts with an empty scope
      }
    }
  }
  t.machine = platform::ExchangeCurrent(nullptr);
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
BENCHMARK(BM_ResolveMissingFile);
BENCHMARK(BM_ResolveMissingFolder);
BENCHMARK(BM_ResolveMissingInRunScope);
BENCHMARK(BM_FindWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
