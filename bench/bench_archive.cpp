// The archive kernel on a generated set of archives (ZIP, TAR, TAR.GZ, and RAR when the RAR
// entry points are bound), beside bsdtar extracting the same archives in the same run.
//
// Figures per run: members per second and MB per second (unpacked bytes) through the kernel
// (recognition, extraction of every member to its temporary file, the callback), the bsdtar time
// for the same archives and the ratio kernel time / bsdtar time. QVT_BENCH_ARCHIVES sets the
// number of archives of each kind (default 40, each of 50 members of 1 to 64 KiB).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine/zFileScanner.h"
#include "engine/zQVTDecompress.h"
#include "support/ArcFixture.h"

namespace fs = std::filesystem;

namespace {

struct ArchiveSet {
  fs::path dir;
  std::vector<std::string> files;
  int64_t members = 0;
  int64_t bytes = 0;  // unpacked
  double bsdtarSeconds = -1;
  ~ArchiveSet() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Text-like member bytes (compressible, as real members mostly are).
std::string Member(std::mt19937& rng, size_t n) {
  static const char* words[] = {"alpha ", "beta ",    "gamma ", "delta\r\n",
                                "MZ",     "\x90\x90", "0123 "};
  std::string s;
  s.reserve(n);
  while (s.size() < n) s += words[rng() % 7];
  s.resize(n);
  return s;
}

void Write(const std::string& path, const std::string& format, std::mt19937& rng, ArchiveSet& set) {
  testsupport::ArcMembers members;
  for (int i = 0; i < 50; ++i) {
    members.emplace_back("dir/m" + std::to_string(i) + ".bin",
                         Member(rng, 1024 + rng() % (63 * 1024)));
    ++set.members;
    set.bytes += int64_t(members.back().second.size());
  }
  std::ofstream(path, std::ios::binary) << testsupport::ArchiveBytes(format, members);
  set.files.push_back(path);
}

ArchiveSet& TheSet() {
  static ArchiveSet s = [] {
    ArchiveSet k;
    const char* env = std::getenv("QVT_BENCH_ARCHIVES");
    const int n = env ? std::max(1, std::atoi(env)) : 40;
    k.dir = fs::temp_directory_path() / ("qvt_bench_arc_" + std::to_string(::getpid()));
    fs::create_directories(k.dir / "tmp");
    std::mt19937 rng(7);
    for (int i = 0; i < n; ++i)
      for (const char* f : {"zip", "tar", "tgz"})
        Write((k.dir / ("a" + std::to_string(i) + "." + f)).string(), f, rng, k);
    if (std::system("bsdtar --version > /dev/null 2>&1") == 0) {
      // One shell runs bsdtar on every archive, each into a fresh folder.
      const fs::path out = k.dir / "bsdtar_out", script = k.dir / "bsdtar.sh";
      {
        std::ofstream sh(script);
        sh << "set -e\n";
        for (const auto& f : k.files)
          sh << "mkdir '" << out.string() << "'; bsdtar -xf '" << f << "' -C '" << out.string()
             << "'; rm -rf '" << out.string() << "'\n";
      }
      auto t0 = std::chrono::steady_clock::now();
      const bool ok = std::system(("sh '" + script.string() + "'").c_str()) == 0;
      if (ok)
        k.bsdtarSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    return k;
  }();
  return s;
}

void BM_KernelUnpack(benchmark::State& state) {
  ArchiveSet& set = TheSet();
  TQVTDecompress d(u"");
  d.SetTempPath(UTF8ToString((set.dir / "tmp").string() + "/"));
  int64_t members = 0, bytes = 0;
  TFileScanner sc;
  std::function<bool(const TQVTArcInfoArray&)> onMember;
  // Members are fingerprinted and scanned again, as the scan run does (a TAR inside a GZIP).
  onMember = [&](const TQVTArcInfoArray& c) {
    ++members;
    TFileScanner inner;
    if (CheckMember(inner, c.back())) {
      bytes += int64_t(inner.PEFileInfo.Size);
      d.ScanFile(c.back().TmpFileName, inner, c);
    }
    return true;
  };
  d.SetOnQVTFileExtracted(onMember);
  std::vector<String> names;
  for (const auto& f : set.files) names.push_back(UTF8ToString(f));
  double seconds = 0;
  for (auto _ : state) {
    members = bytes = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (const String& n : names)
      if (sc.CheckFile(n)) d.ScanFile(n, sc, {});
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double per = seconds / double(state.iterations());
  state.counters["archives"] = double(names.size());
  state.counters["members"] = double(members);  // every level: a TAR.GZ gives its TAR too
  state.counters["innermost_members"] = double(set.members);
  state.counters["members_per_s"] = double(members) / per;
  state.counters["MB_per_s"] = double(set.bytes) / 1e6 / per;
  state.counters["kernel_s"] = per;
  state.counters["bsdtar_s"] = set.bsdtarSeconds;
  state.counters["kernel_over_bsdtar"] = set.bsdtarSeconds > 0 ? per / set.bsdtarSeconds : 0;
}

}  // namespace

BENCHMARK(BM_KernelUnpack)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
