// The registry of an image, measured two ways:
//  1. the whole program exporting the control set of a generated SYSTEM hive of about 15 MB (qvt
//     MACHINE=<image> SCRIPT=<a script calling ExpRegKey>) beside hivexregedit --export of the
//     same key of the same hive, in turn
//     (A B A B ...): CPU seconds, wall seconds and peak memory of each whole process, and the
//     ratios (goal: at most 1.0 in time and in memory);
//  2. the lookups of every value of one key by name (RegQueryValueExW) for keys of 5,000 and of
//     20,000 values: the time per lookup, which stays the same when the key grows (goal: the
//     ratio of the two near 1, lookups linear in the values of a key).
//
// usage: bench_registry [--runs N] [--keys K] [--qvt PATH] [--keep DIR]
//   --runs  runs of each program (default 3); the median is printed with the spread
//   --keys  service keys of the generated hive (default 4500: about 15 MB, 45,000 keys)
//   --qvt   the program to measure (default: the build's qvt with its BASE/ beside it)
//   --keep  make the image in DIR and leave it there
// hivexregedit comes with Debian's libwin-hivex-perl (scripts/setup installs it).

#include <fcntl.h>
#include <hivex.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "platform/Machine.h"
#include "platform/WinReg.h"
#include "rtl/SysUtils.h"
#include "support/ImageFixture.h"

namespace fs = std::filesystem;

namespace {

using bench::BuildDir;

// ---- the generated hive ----

struct Val {
  std::string key, data;
  hive_type type;
};

std::string Utf16z(const std::string& s) {
  std::string out;
  for (char c : s) out += {c, '\0'};
  out += std::string(2, '\0');
  return out;
}
std::string Multi(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += Utf16z(i);
  out += std::string(2, '\0');
  return out;
}
std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Binary(uint32_t seed, size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = char((seed * 2654435761u + i * 40503u) >> 13);
  return out;
}

hive_node_h Add(hive_h* h, hive_node_h parent, const std::string& name,
                const std::vector<Val>& values) {
  hive_node_h node = hivex_node_add_child(h, parent, name.c_str());
  if (!node) return 0;
  std::vector<hive_set_value> set;
  for (const Val& v : values)
    set.push_back({const_cast<char*>(v.key.c_str()), v.type, v.data.size(),
                   const_cast<char*>(v.data.data())});
  if (!set.empty()) hivex_node_set_values(h, node, set.size(), set.data(), 0);
  return node;
}

hive_node_h Child(hive_h* h, hive_node_h parent, const char* name) {
  hive_node_h c = hivex_node_get_child(h, parent, name);
  return c ? c : hivex_node_add_child(h, parent, name);
}

// Services and device keys shaped like those of a real SYSTEM hive, and two keys of 5,000 and
// 20,000 values for the lookups.
bool FillSystemHive(const std::string& path, int services) {
  hive_h* h = hivex_open(path.c_str(), HIVEX_OPEN_WRITE);
  if (!h) return false;
  const hive_node_h root = hivex_root(h);
  const hive_node_h set = Child(h, root, "ControlSet001");
  const hive_node_h svcs = Child(h, set, "Services");
  const hive_node_h control = Child(h, set, "Control");
  const hive_node_h enumKey = Child(h, set, "Enum");
  // The library writes a key's subkey list anew for every key added below it: the keys are
  // spread over groups of 100, so that the hive holds no more than a real one of its size.
  std::vector<hive_node_h> svcGroups, devGroups;
  for (int g = 0; g * 100 < services; ++g) {
    svcGroups.push_back(hivex_node_add_child(h, svcs, ("Group" + std::to_string(g)).c_str()));
    devGroups.push_back(hivex_node_add_child(h, enumKey, ("PCI" + std::to_string(g)).c_str()));
  }
  for (int i = 0; i < services; ++i) {
    const std::string n = std::to_string(i);
    const hive_node_h svcGroup = svcGroups[size_t(i / 100)], devGroup = devGroups[size_t(i / 100)];
    std::vector<Val> v = {
        {"Type", Dword(i % 3 ? 16 : 1), hive_t_REG_DWORD},
        {"Start", Dword(uint32_t(i % 5)), hive_t_REG_DWORD},
        {"ErrorControl", Dword(1), hive_t_REG_DWORD},
        {"ImagePath", Utf16z("%SystemRoot%\\System32\\drivers\\svc" + n + ".sys"),
         hive_t_REG_EXPAND_SZ},
        {"DisplayName", Utf16z("@%SystemRoot%\\system32\\svc" + n + ".dll,-100"), hive_t_REG_SZ},
    };
    if (i % 4 == 0) {
      v.push_back({"DependOnService", Multi({"RpcSs", "svc" + std::to_string(i / 2)}),
                   hive_t_REG_MULTI_SZ});
      v.push_back({"FailureActions", Binary(uint32_t(i), 20 + size_t(i % 40)), hive_t_REG_BINARY});
    }
    const hive_node_h s = Add(h, svcGroup, "svc" + n, v);
    Add(h, s, "Parameters",
        {{"ServiceDll", Utf16z("%SystemRoot%\\System32\\svc" + n + ".dll"), hive_t_REG_EXPAND_SZ}});
    Add(h, s, "Security", {{"Security", Binary(uint32_t(i) * 7, 40), hive_t_REG_BINARY}});
    const hive_node_h dev =
        Add(h, devGroup, "DEV_" + n,
            {{"DeviceDesc", Utf16z("@oem" + n + ".inf,%device%;Device " + n), hive_t_REG_SZ},
             {"ConfigFlags", Dword(0), hive_t_REG_DWORD}});
    const hive_node_h inst =
        Add(h, dev, "4&" + n + "&0&00E0",
            {{"HardwareID", Multi({"PCI\\VEN_8086&DEV_" + n}), hive_t_REG_MULTI_SZ},
             {"Driver", Utf16z("{4d36e972-e325-11ce-bfc1-08002be10318}\\" + n), hive_t_REG_SZ}});
    Add(h, inst, "Device Parameters", {{"InstanceIndex", Dword(uint32_t(i)), hive_t_REG_DWORD}});
    const hive_node_h props = Add(h, inst, "Properties", {});
    const hive_node_h guid = Add(h, props, "{83da6326-97a6-4088-9453-a1923f573b29}", {});
    Add(h, guid, "0003", {{"", Binary(uint32_t(i), 16), hive_type(0xFFFF0012)}});
    Add(h, guid, "0064", {{"", Binary(uint32_t(i) + 1, 8), hive_type(0xFFFF0010)}});
  }
  // The large binary values a real SYSTEM hive holds (the application compatibility cache, the
  // product policy).
  const hive_node_h session = Child(h, control, "Session Manager");
  Add(h, session, "AppCompatCache",
      {{"AppCompatCache", Binary(17, 256 * 1024), hive_t_REG_BINARY}});
  Add(h, control, "ProductOptions",
      {{"ProductPolicy", Binary(23, 40 * 1024), hive_t_REG_BINARY},
       {"ProductType", Utf16z("WinNT"), hive_t_REG_SZ}});
  for (int count : {5000, 20000}) {
    std::vector<Val> v;
    for (int i = 0; i < count; ++i)
      v.push_back({"Value" + std::to_string(i), Dword(uint32_t(i)), hive_t_REG_DWORD});
    Add(h, control, "Values" + std::to_string(count), v);
  }
  const bool ok = hivex_commit(h, nullptr, 0) == 0;
  hivex_close(h);
  return ok;
}

// ---- whole-process runs ----

using bench::Usage;

Usage Run(const std::vector<std::string>& argv, const std::string& out) {
  return bench::RunProcess(argv, out.empty() ? bench::Output::Discard : bench::Output::ToFile, out);
}

using bench::Of;
using bench::Spread;
void Row(const char* what, const std::vector<double>& a, const std::vector<double>& b,
         const char* unit, const char* goal) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(b[i] > 0 ? a[i] / b[i] : 0);
  const Spread sa = Of(a), sb = Of(b), sr = Of(r);
  std::printf("%-22s qvt %8.3f %-4s hivexregedit %8.3f %-4s ratio %5.2f (%.2f..%.2f)  %s\n", what,
              sa.median, unit, sb.median, unit, sr.median, sr.min, sr.max, goal);
}

// ---- lookups in process ----

// Seconds per lookup of each value of the key by name (the best of three passes).
double SecondsPerLookup(int count) {
  win::HKEY key = nullptr;
  const String path = u"SYSTEM\\ControlSet001\\Control\\Values" + IntToStr(count);
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, win::KEY_READ, &key) != 0)
    return 0;
  std::vector<String> names;
  for (int i = 0; i < count; ++i) names.push_back(u"value" + IntToStr(i));  // any case
  double best = 1e9;
  for (int pass = 0; pass < 3; ++pass) {
    auto t0 = std::chrono::steady_clock::now();
    long found = 0;
    for (const String& n : names) {
      win::DWORD type = 0, data = 0, size = sizeof data;
      if (win::RegQueryValueExW(key, n.c_str(), nullptr, &type, reinterpret_cast<uint8_t*>(&data),
                                &size) == 0)
        ++found;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (found == count) best = std::min(best, s / count);
  }
  win::RegCloseKey(key);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3, services = 4500;
  fs::path qvt, keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--keys" && i + 1 < argc)
      services = std::max(1, std::atoi(argv[++i]));
    else if (a == "--qvt" && i + 1 < argc)
      qvt = argv[++i];
    else if (a == "--keep" && i + 1 < argc)
      keep = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: bench_registry [--runs N] [--keys K] [--qvt PATH] [--keep DIR]\n");
      return 2;
    }
  }
  if (qvt.empty()) qvt = BuildDir() / "qvt";
  if (!fs::exists(qvt) || !fs::exists(qvt.parent_path() / "BASE" / "main.qvt")) {
    std::fprintf(stderr, "bench_registry: needs %s with BASE/ beside it\n", qvt.c_str());
    return 2;
  }
  fs::path work = keep;
  if (work.empty()) {
    char tmpl[] = "/tmp/qvt-bench-reg-XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    work = tmpl;
  }
  const fs::path image = work / "image";
  const std::string hive = (image / "Windows/System32/config/SYSTEM").string();
  if (!fs::exists(work / "ready")) {
    { testsupport::ImageFixture(image.string()).Load(); }
    if (!FillSystemHive(hive, services)) {
      std::fprintf(stderr, "bench_registry: the hive cannot be made\n");
      return 1;
    }
    std::ofstream(work / "ready") << services << '\n';
  }
  const fs::path script = work / "export.pas", out = work / "qvt.reg";
  // The script names the file by its path on this computer, as a user names a file of their own
  // while a machine is examined. The control set, key for key what hivexregedit exports of it
  // (the whole key HKLM\SYSTEM would hold it twice: CurrentControlSet is the same keys again).
  std::ofstream(script) << "begin\n  ExpRegKey('HKLM', 'SYSTEM\\ControlSet001', '" << out.string()
                        << "');\nend.\n";
  const bool havePeer = std::system("command -v hivexregedit > /dev/null 2>&1") == 0;

  std::vector<double> cpu[2], wall[2], peak[2];
  int status[2] = {0, 0};
  for (int k = 0; k < runs; ++k) {
    std::error_code ec;
    fs::remove(out, ec);
    Usage a = Run({qvt.string(), "MACHINE=" + image.string(), "SCRIPT=" + script.string()}, "");
    cpu[0].push_back(a.cpu), wall[0].push_back(a.wall), peak[0].push_back(a.peakMiB);
    status[0] = a.status;
    if (!havePeer) continue;
    Usage b =
        Run({"hivexregedit", "--export", hive, "\\ControlSet001"}, (work / "peer.reg").string());
    cpu[1].push_back(b.cpu), wall[1].push_back(b.wall), peak[1].push_back(b.peakMiB);
    status[1] = b.status;
  }
  std::printf("hive: %s, %.1f MiB (%d service keys); export: %.1f MiB (exit %d)\n", hive.c_str(),
              double(fs::file_size(hive)) / 1048576.0, services,
              fs::exists(out) ? double(fs::file_size(out)) / 1048576.0 : 0.0, status[0]);
  // An export that failed did not do the work measured.
  const bool exported = status[0] == 0 && fs::exists(out) && fs::file_size(out) > 0;
  if (!exported) std::printf("the export failed: its figures below measure no export\n");
  if (havePeer) {
    std::printf("hivexregedit export: %.1f MiB (exit %d); %d runs each, in turn\n",
                double(fs::file_size(work / "peer.reg")) / 1048576.0, status[1], runs);
    Row("export, CPU", cpu[0], cpu[1], "s", "goal: at most 1.0");
    Row("export, wall", wall[0], wall[1], "s", "goal: at most 1.0");
    Row("export, peak memory", peak[0], peak[1], "MiB", "goal: at most 1.0");
  } else {
    std::printf("export: qvt %.3f s CPU, %.1f MiB (hivexregedit not found: libwin-hivex-perl)\n",
                Of(cpu[0]).median, Of(peak[0]).median);
  }

  // The lookups, in this process, on the same image.
  auto machine = platform::LoadMachine(image.string());
  auto swapped = platform::ExchangeCurrent(std::move(machine));
  const double small = SecondsPerLookup(5000), large = SecondsPerLookup(20000);
  platform::ExchangeCurrent(std::move(swapped));
  std::printf(
      "value lookups by name: %.2f us each in a key of 5,000 values, %.2f us in one of "
      "20,000; ratio %.2f (goal: near 1, linear in the values)\n",
      small * 1e6, large * 1e6, small > 0 ? large / small : 0);
  if (keep.empty()) {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  return exported ? 0 : 1;
}
