// The registry search window's search over a large generated image hive, beside a plain hivex walk
// of the same hive (every key, every value read with its data) measured in the same run.
//
// The image's SOFTWARE hive holds QVT_BENCH_KEYS keys (default 30000) of 10 string values each and
// one key with 20000 values (the size of the largest keys of real hives); the search looks for a
// text in key paths, value names and data of HKEY_LOCAL_MACHINE. Figures: keys and values per
// second of the search, and hivex_over_search: the hivex walk's time divided by the search's.

#include <benchmark/benchmark.h>
#include <hivex.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/Machine.h"
#include "rtl/SysUtils.h"
#include "shell/uRegSearchDLG.h"
#include "support/ImageFixture.h"

namespace fs = std::filesystem;

namespace {

struct Image {
  fs::path dir;
  int keys = 0;
  long values = 0;
  std::unique_ptr<platform::Machine> machine;
  ~Image() {
    machine.reset();
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// A value of the hive as hivex sets it (UTF-16 text with its terminator).
struct HiveValue {
  std::string key;
  std::string data;
};
hive_set_value Text(HiveValue& AStore, const std::string& AName, const String& AText) {
  AStore.key = AName;
  AStore.data.clear();
  for (char16_t c : AText + u'\0') AStore.data += {char(c & 0xFF), char(c >> 8)};
  return {AStore.key.data(), hive_t_REG_SZ, AStore.data.size(), AStore.data.data()};
}

// One key with its values, written at once (hivex rewrites a key's whole value list per call).
void AddKey(hive_h* AHive, hive_node_h AParent, const std::string& AName,
            const std::vector<std::pair<std::string, String>>& AValues) {
  hive_node_h node = hivex_node_add_child(AHive, AParent, AName.c_str());
  std::vector<HiveValue> store(AValues.size());
  std::vector<hive_set_value> values;
  for (size_t i = 0; i < AValues.size(); ++i)
    values.push_back(Text(store[i], AValues[i].first, AValues[i].second));
  if (node) hivex_node_set_values(AHive, node, values.size(), values.data(), 0);
}

Image& TheImage() {
  static Image k;
  static bool made = [] {
    const char* env = std::getenv("QVT_BENCH_KEYS");
    k.keys = env ? std::atoi(env) : 30000;
    k.dir = fs::temp_directory_path() / ("qvt_bench_regsearch_" + std::to_string(::getpid()));
    { testsupport::ImageFixture(k.dir.string()).Load(); }  // the image's hives and profile
    const std::string software = (k.dir / "Windows/System32/config/SOFTWARE").string();
    hive_h* h = hivex_open(software.c_str(), HIVEX_OPEN_WRITE);
    if (!h) return false;
    const hive_node_h root = hivex_root(h);
    std::vector<hive_node_h> vendors;
    for (int v = 0; v < 50; ++v)
      vendors.push_back(hivex_node_add_child(h, root, ("Vendor" + std::to_string(v)).c_str()));
    std::vector<std::pair<std::string, String>> values;
    for (int v = 0; v < 10; ++v)
      values.push_back(
          {"Value" + std::to_string(v), u"C:\\Program Files\\Vendor\\file" + IntToStr(v)});
    for (int i = 0; i < k.keys; ++i)
      AddKey(h, vendors[size_t(i % 50)], "Product" + std::to_string(i), values);
    k.values = 10L * k.keys;
    std::vector<std::pair<std::string, String>> folders;
    for (int v = 0; v < 20000; ++v)
      folders.push_back({"C:\\Folder" + std::to_string(v) + "\\", u""});
    AddKey(h, root, "InstallerFolders", folders);
    k.values += 20000;
    const bool ok = hivex_commit(h, nullptr, 0) == 0;
    hivex_close(h);
    if (!ok) return false;
    k.machine = platform::LoadMachine(k.dir.string());
    return true;
  }();
  if (!made) std::abort();
  return k;
}

long HivexWalk(hive_h* h, hive_node_h node) {
  long n = 1;
  if (hive_value_h* vals = hivex_node_values(h, node)) {
    for (hive_value_h* v = vals; *v; ++v) {
      hive_type t;
      size_t len = 0;
      free(hivex_value_key(h, *v));
      free(hivex_value_value(h, *v, &t, &len));
    }
    free(vals);
  }
  if (hive_node_h* kids = hivex_node_children(h, node)) {
    for (hive_node_h* c = kids; *c; ++c) n += HivexWalk(h, *c);
    free(kids);
  }
  return n;
}

double HivexSeconds() {
  const std::string hive = (TheImage().dir / "Windows/System32/config/SOFTWARE").string();
  auto t0 = std::chrono::steady_clock::now();
  hive_h* h = hivex_open(hive.c_str(), 0);
  if (!h) return 0;
  benchmark::DoNotOptimize(HivexWalk(h, hivex_root(h)));
  hivex_close(h);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_RegistrySearch(benchmark::State& state) {
  Image& image = TheImage();
  auto swapped = platform::ExchangeCurrent(std::move(image.machine));
  double search = 0, hivex = 0;
  Integer keys = 0;
  for (auto _ : state) {
    TRegSearchDLG dlg;
    for (TCheckBoxState* c : {&dlg.cbSearchInHKCU, &dlg.cbSearchInHKCR}) c->Checked = false;
    dlg.edSearchTest.Text = u"file7";
    auto t0 = std::chrono::steady_clock::now();
    dlg.mbStartClick();
    search += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    keys = dlg.GlobalKeyCounter;
    benchmark::DoNotOptimize(dlg.lvFoundKeys.size());
    hivex += HivexSeconds();
  }
  image.machine = platform::ExchangeCurrent(std::move(swapped));
  const double n = double(state.iterations());
  state.counters["keys_per_s"] = search > 0 ? keys * n / search : 0;
  state.counters["values_per_s"] = search > 0 ? double(image.values) * n / search : 0;
  state.counters["hivex_over_search"] = search > 0 ? hivex / search : 0;
}
BENCHMARK(BM_RegistrySearch)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
