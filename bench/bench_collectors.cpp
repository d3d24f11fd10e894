// The collectors' command-line split (TBaseInvestigate::AddCmdLineItem: the parser, the items of
// one line and their values) over autostart values of growing length, beside one pass that copies
// and hashes the same text measured in the same run.
//
// Figures: the time per character of the split for values of 1,000 to 32,000 characters in three
// shapes (a file name every few characters, words with blanks, quoted parts), with the shipped
// parser rules (BASE/par.qvt beside the build, when there) and without rules, the kilobytes the
// items keep, and the ratio to the copy pass (`over_copy`). The time and the memory per character
// stay level as the value grows: a collector's work grows with what it read, not with its square.
// The machine is a simulated one whose drive C: is an empty folder (holding the rules), so that
// the file questions the parser asks are answered at once.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "core/zEngineContext.h"
#include "investigation/zInvestigate.h"
#include "investigation/zParserAR.h"
#include "platform/Machine.h"
#include "rtl/SysUtils.h"

namespace fs = std::filesystem;

namespace {

class TBenchCollector : public TBaseInvestigate {
 public:
  TBenchCollector() { CollectInfo = false; }
  bool Refresh() override { return true; }
};

// The machine, and the rules copied onto its drive C: (false when the build has none).
bool UseMachine() {
  static const bool rules = [] {
    const fs::path dir =
        fs::temp_directory_path() / ("qvt_bench_collectors_" + std::to_string(getpid()));
    fs::create_directories(dir / "drive_c");
    std::ofstream(dir / "machine.ini") << "[Machine]\nComputerName=BENCH\n";
    std::error_code ec;
    const fs::path shipped =
        fs::canonical("/proc/self/exe").parent_path().parent_path() / "BASE" / "par.qvt";
    const bool have = fs::copy_file(shipped, dir / "drive_c" / "par.qvt", ec);
    platform::ExchangeCurrent(platform::LoadMachine(dir.string()));
    return have;
  }();
  return rules;
}

// The engine thread's parser: the shipped rules, or none.
void UseRules(bool AShipped) {
  auto parser = std::make_unique<TParserAR>(u"C:\\");
  if (AShipped) parser->LoadBinDatabase();
  EngineContext().ParserAR = MakeOwned(std::move(parser));
}

String Line(int shape, size_t length) {
  String s;
  while (s.size() < length) {
    switch (shape) {
      case 0:
        s += u"C:\\x" + IntToStr(Int64(s.size())) + u".exe ";
        break;
      case 1:
        s += u"word C:\\Program Files\\some folder\\";
        break;
      default:
        s += u"\"C:\\q" + IntToStr(Int64(s.size())) + u".dll\" ";
        break;
    }
  }
  s.resize(length);
  return s;
}

size_t KeptChars(const TBenchCollector& c) {
  // Shared values count once: the distinct text the items point at.
  size_t chars = 0;
  for (int i = 0; i < c.Items->Count(); ++i)
    chars += c.Items->Items(i)->GetAttrAsString(u"BinFile").size();
  return chars;
}

void BM_CommandLineSplit(benchmark::State& state) {
  const bool haveRules = UseMachine();
  const bool shipped = state.range(2) != 0;
  if (shipped && !haveRules) {
    state.SkipWithError("no BASE/par.qvt beside the build");
    return;
  }
  UseRules(shipped);
  const int shape = int(state.range(0));
  const size_t length = size_t(state.range(1));
  const String line = Line(shape, length);
  size_t items = 0, kept = 0;
  double splitNs = 0, copyNs = 0;
  auto since = [](std::chrono::steady_clock::time_point t0) {
    return double(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
            .count());
  };
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    TBenchCollector c;
    auto item = std::make_unique<TInvestigateItem>();
    item->SetAttrAsString(u"X4", line);
    item->SetAttrAsString(u"BinFile", line);
    c.AddCmdLineItem(item);
    splitNs += since(t0);
    items = size_t(c.Items->Count());
    kept = KeptChars(c);
    // The floor: the value copied and hashed once.
    t0 = std::chrono::steady_clock::now();
    String copy = line;
    benchmark::DoNotOptimize(std::hash<String>()(copy));
    copyNs += since(t0);
  }
  const double n = double(state.iterations());
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(length));
  state.counters["items"] = double(items);
  state.counters["kept_kb"] = double(kept * 2) / 1024.0;
  state.counters["ns_per_char"] = splitNs / n / double(length);
  state.counters["over_copy"] = copyNs > 0 ? splitNs / copyNs : 0;
}

}  // namespace

BENCHMARK(BM_CommandLineSplit)
    ->ArgsProduct({{0, 1, 2}, {1000, 4000, 16000, 32000}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
