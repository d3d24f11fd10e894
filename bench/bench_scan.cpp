// Fingerprint and signature check of a generated corpus against signature sets of 10,000,
// 100,000 and 1,000,000 records, beside the time md5sum takes to read the same files.
//
// Figures per run: files per second and MB per second of the scan (fingerprint + CheckFile), the
// md5sum time of the same files measured in the same run, and the ratio scan time / md5sum time.
// QVT_BENCH_FILES sets the corpus size (default 3000 files).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine/zAntivirus.h"
#include "engine/zFileScanner.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/Samples.h"
#include "tools/qvtdb/SignatureDb.h"

namespace fs = std::filesystem;

namespace {

struct Corpus {
  fs::path dir;
  std::vector<std::string> files;
  std::vector<uint32_t> sizes;
  uint64_t bytes = 0;
  double md5Seconds = 0;
  ~Corpus() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

uint32_t FileSize(std::mt19937& rng) {
  uint32_t r = rng() % 100;
  if (r < 60) return 200 + rng() % 16000;
  if (r < 90) return 16384 + rng() % 240000;
  return 262144 + rng() % 800000;
}

Corpus& TheCorpus() {
  static Corpus c = [] {
    Corpus k;
    const char* env = std::getenv("QVT_BENCH_FILES");
    int n = env ? std::atoi(env) : 3000;
    k.dir = fs::temp_directory_path() / ("qvt_bench_" + std::to_string(::getpid()));
    fs::create_directories(k.dir);
    std::mt19937 rng(42);
    for (int i = 0; i < n; ++i) {
      uint32_t size = FileSize(rng);
      bool pe = rng() % 4 == 0;
      TBytes b =
          qvtdb::GeneratedSample(pe ? "pe" : "random", size, uint32_t(i + 1), rng() % 3 == 0);
      std::string name = (k.dir / ("f" + std::to_string(i) + (pe ? ".exe" : ".bin"))).string();
      std::ofstream(name, std::ios::binary)
          .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
      k.files.push_back(name);
      k.sizes.push_back(uint32_t(b.size()));
      k.bytes += b.size();
    }
    // md5sum over the same files (they are in the page cache now, as they are for the scan).
    std::string list = (k.dir / "list.txt").string();
    {
      std::ofstream l(list);
      for (const auto& f : k.files) l << f << '\0';
    }
    auto t0 = std::chrono::steady_clock::now();
    std::string cmd = "xargs -0 md5sum < '" + list + "' > /dev/null";
    int rc = std::system(cmd.c_str());
    k.md5Seconds =
        rc == 0 ? std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() : -1;
    return k;
  }();
  return c;
}

// A signature set of n records: sizes spread like the corpus, words random, one in a thousand a
// signature of a corpus file (so some files are found).
std::unique_ptr<TAntivirus> SignatureSetOf(int n, const Corpus& c) {
  fs::path base = c.dir / ("base" + std::to_string(n));
  fs::create_directories(base);
  qvtdb::SignatureSet set;
  set.date = 46000;
  std::mt19937 rng{uint32_t(n)};
  TFileScanner sc;
  for (int i = 0; i < n; ++i) {
    qvtdb::SigEntry s;
    s.name = "Trojan.Win32.Bench." + std::to_string(i);
    if (i % 1000 == 0) {
      size_t f = rng() % c.files.size();
      sc.CheckFile(UTF8ToString(c.files[f]));
      s.sizeMin = s.sizeMax = uint32_t(sc.PEFileInfo.Size);
      std::copy(sc.PEFileInfo.Sign, sc.PEFileInfo.Sign + 4, s.sign);
    } else {
      s.sizeMin = FileSize(rng);
      s.sizeMax = s.sizeMin + (rng() % 10 == 0 ? rng() % 100000 : 0);
      for (uint32_t& w : s.sign) w = rng() | 1;
    }
    set.sigs.push_back(std::move(s));
  }
  TBytes file;
  std::string error;
  qvtdb::BuildSignatureFile(set, file, error);
  qvtdb::WriteOutput((base / "main.qvt").string(), file, error);
  auto av = std::make_unique<TAntivirus>(UTF8ToString(base.string()));
  av->LoadBinDatabase();
  av->SetEvLevel(1);
  return av;
}

void BM_ScanCorpus(benchmark::State& state) {
  Corpus& c = TheCorpus();
  const int n = int(state.range(0));
  auto av = SignatureSetOf(n, c);
  std::vector<String> names;
  for (const auto& f : c.files) names.push_back(UTF8ToString(f));
  TFileScanner sc;
  int64_t found = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    found = 0;
    for (const String& name : names) {
      if (!sc.CheckFile(name)) continue;
      TVirusDescr d;
      found += av->CheckFile(sc.PEFileInfo, d) != 0;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  double per = seconds / double(state.iterations());
  state.counters["signatures"] = double(av->SignCount());
  state.counters["found"] = double(found);
  state.counters["files_per_s"] = double(names.size()) / per;
  state.counters["MB_per_s"] = double(c.bytes) / 1e6 / per;
  state.counters["md5sum_s"] = c.md5Seconds;
  state.counters["scan_s"] = per;
  state.counters["scan_over_md5sum"] = c.md5Seconds > 0 ? per / c.md5Seconds : 0;
}

// The check alone: CheckFile over the fingerprints of the corpus, taken once beforehand.
void BM_CheckOnly(benchmark::State& state) {
  Corpus& c = TheCorpus();
  auto av = SignatureSetOf(int(state.range(0)), c);
  std::vector<TQVTFileInfo> prints;
  TFileScanner sc;
  for (const auto& f : c.files)
    if (sc.CheckFile(UTF8ToString(f))) prints.push_back(sc.PEFileInfo);
  for (auto _ : state) {
    for (const TQVTFileInfo& fi : prints) {
      TVirusDescr d;
      benchmark::DoNotOptimize(av->CheckFile(fi, d));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(prints.size()));
}

}  // namespace

BENCHMARK(BM_ScanCorpus)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_CheckOnly)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
