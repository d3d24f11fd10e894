// Quarantine requests for files the store holds already, by the whole program (QuarantineFile in a
// script, qvt SCRIPT=): 150 files asked again of a day that holds 1,500 records, beside the same
// 150 asked again of a day that holds them alone, and one file asked again of each, in turn. The
// whole cost of the 150 requests is the CPU of their run less that of an empty script; the cost of
// a request is that of the run of 150 less that of the run of one, over 149 (what a run pays once,
// such as its first look at the day, left out). Goal: a stored file is found by its digest at once,
// so that a request of the day of 1,500 records costs at most 1.3 times one of the day of 150
// (checked); every request says that its file is there already and none makes a record (checked).
// Exits 1 when a goal is missed.
//
// usage: bench_quarantine [--runs N] [--records R] [--qvt PATH] [--keep DIR]
//   --runs     runs of each kind (default 5)
//   --records  records of the larger day (default 1500; a tenth of them is asked again)
//   --qvt      the program to measure (default: the build's qvt; its BASE/ must lie beside it)
//   --keep     make the stores in DIR and leave them there; stores there are used as they are
// The stores are always filled by the build's own qvt (the record layout is the same for the
// program measured), so that another build is measured on the same records.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "BenchProcess.h"

namespace fs = std::filesystem;

namespace {

constexpr double kGoal = 1.3;
const char* const kAlready = "Already in the quarantine, not stored again (";

// The host path as the program's own drive C: names it.
std::string Drive(const fs::path& APath) {
  std::string s = "C:" + APath.string();
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// A script that asks QuarantineFile of the files fN.exe for N = AStep, 2 AStep, ... ACount AStep.
std::string QuarantineScript(const fs::path& AFiles, int ACount, int AStep) {
  return "var i: integer;\nbegin\n  for i := 1 to " + std::to_string(ACount) +
         " do\n    if not QuarantineFile('" + Drive(AFiles) + "\\f' + IntToStr(i * " +
         std::to_string(AStep) + ") + '.exe', 'bench') then AddToLog('NOT STORED');\nend.\n";
}

size_t CountRecords(const fs::path& AStore) {
  size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(AStore, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ".ini") ++n;
  return n;
}

size_t CountLines(const fs::path& ALog, const std::string& AText) {
  std::ifstream in(ALog);
  size_t n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(AText) != std::string::npos) ++n;
  return n;
}

struct Run {
  double cpu = 0;
  int status = 0;
};

Run RunScript(const fs::path& AQvt, const fs::path& AScript, const fs::path& AStore,
              const fs::path& ALog) {
  std::error_code ec;
  fs::remove(ALog, ec);
  const bench::Usage u = bench::RunProcess(
      {AQvt.string(), "SCRIPT=" + AScript.string(), "QuarantineBaseFolder=" + AStore.string(),
       "SpoolLog=" + ALog.string()});
  return {u.cpu, u.status};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5, records = 1500;
  fs::path qvt, keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--records" && i + 1 < argc)
      records = std::max(10, std::atoi(argv[++i]) / 10 * 10);
    else if (a == "--qvt" && i + 1 < argc)
      qvt = argv[++i];
    else if (a == "--keep" && i + 1 < argc)
      keep = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: bench_quarantine [--runs N] [--records R] [--qvt PATH] [--keep DIR]\n");
      return 2;
    }
  }
  const fs::path own = bench::BuildDir() / "qvt";
  if (qvt.empty()) qvt = own;
  for (const fs::path& p : {own, qvt})
    if (!fs::exists(p) || !fs::exists(p.parent_path() / "BASE" / "main.qvt")) {
      std::fprintf(stderr, "bench_quarantine: needs %s with BASE/ beside it\n", p.c_str());
      return 2;
    }
  const fs::path work = bench::WorkFolder(keep, "quarantine");
  if (work.empty()) return 2;
  const int asked = records / 10;
  const fs::path files = work / "files", large = work / "store-large", small = work / "store-small",
                 log = work / "run.log";
  fs::create_directories(files);
  for (int i = 1; i <= records; ++i) {
    const fs::path f = files / ("f" + std::to_string(i) + ".exe");
    if (fs::exists(f)) continue;
    std::string bytes = "MZ" + std::string(4094, '\0');
    bytes += "the bytes of file " + std::to_string(i);
    std::ofstream(f, std::ios::binary) << bytes;
  }
  const fs::path fill = work / "fill.pas", again = work / "again.pas", once = work / "once.pas",
                 empty = work / "empty.pas";
  std::ofstream(fill) << QuarantineScript(files, records, 1);
  std::ofstream(again) << QuarantineScript(files, asked, 10);
  std::ofstream(once) << QuarantineScript(files, 1, 10);
  std::ofstream(empty) << "begin end.\n";
  // The stores, filled once (a day folder: the program's own, so the two stores' runs must fall
  // on the day they were filled in; a store filled another day is filled again).
  for (const auto& [store, script, count] :
       {std::tuple{large, fill, records}, std::tuple{small, again, asked}}) {
    if (CountRecords(store) == size_t(count)) continue;
    std::error_code ec;
    fs::remove_all(store, ec);
    const Run r = RunScript(own, script, store, log);
    if (r.status != 0 || CountRecords(store) != size_t(count)) {
      std::fprintf(stderr, "bench_quarantine: the store %s was not filled (%zu records)\n",
                   store.c_str(), CountRecords(store));
      return 2;
    }
  }
  // A day folder changed within the last two seconds is listed again at every request (its times
  // cannot yet tell a later change from the last one): the requests are measured on days that
  // have settled, as a run finds a day of records it did not just fill.
  {
    fs::file_time_type latest = fs::file_time_type::min();
    for (const fs::path& store : {large, small}) {
      std::error_code ec;
      for (fs::recursive_directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory()) latest = std::max(latest, fs::last_write_time(it->path(), ec));
    }
    const auto settled = latest + std::chrono::milliseconds(2500);
    while (fs::file_time_type::clock::now() < settled)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::vector<double> wholeLarge, wholeSmall, perLarge, perSmall, ratio;
  size_t saidLarge = 0, saidSmall = 0, recLarge = 0, recSmall = 0;
  int status = 0;
  for (int k = 0; k < runs; ++k) {
    const Run a = RunScript(qvt, again, large, log);
    saidLarge = CountLines(log, kAlready);
    recLarge = CountRecords(large);
    const Run a1 = RunScript(qvt, once, large, log);
    const Run b = RunScript(qvt, again, small, log);
    saidSmall = CountLines(log, kAlready);
    recSmall = CountRecords(small);
    const Run b1 = RunScript(qvt, once, small, log);
    const Run e = RunScript(qvt, empty, small, log);
    status |= a.status | a1.status | b.status | b1.status | e.status;
    wholeLarge.push_back(a.cpu - e.cpu);
    wholeSmall.push_back(b.cpu - e.cpu);
    perLarge.push_back((a.cpu - a1.cpu) / (asked - 1) * 1e3);
    perSmall.push_back((b.cpu - b1.cpu) / (asked - 1) * 1e3);
    ratio.push_back(perSmall.back() > 0 ? perLarge.back() / perSmall.back() : 0);
  }
  const bench::Spread wl = bench::Of(wholeLarge), ws = bench::Of(wholeSmall),
                      l = bench::Of(perLarge), s = bench::Of(perSmall), r = bench::Of(ratio);
  std::printf(
      "%s: %d requests for stored files, whole processes in turn (%d runs each), CPU seconds; "
      "exit codes %d\n",
      qvt.c_str(), asked, runs, status);
  std::printf(
      "  day of %5d records   %7.3f s for the %d (%.3f..%.3f), %7.3f ms a request (%.3f..%.3f)\n",
      records, wl.median, asked, wl.min, wl.max, l.median, l.min, l.max);
  std::printf(
      "  day of %5d records   %7.3f s for the %d (%.3f..%.3f), %7.3f ms a request (%.3f..%.3f)\n",
      asked, ws.median, asked, ws.min, ws.max, s.median, s.min, s.max);
  const bool ratioMet = r.median <= kGoal;
  std::printf("  %d records over %d: %.2f (%.2f..%.2f)   goal: at most %.1f%s\n", records, asked,
              r.median, r.min, r.max, kGoal, ratioMet ? "" : "   MISSED");
  const bool saidMet = saidLarge == size_t(asked) && saidSmall == size_t(asked) &&
                       recLarge == size_t(records) && recSmall == size_t(asked);
  std::printf(
      "  said to be stored already: %zu and %zu of %d; records after: %zu and %zu (goal: every "
      "request said so, no record made)%s\n",
      saidLarge, saidSmall, asked, recLarge, recSmall, saidMet ? "" : "   MISSED");
  if (keep.empty()) {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  return ratioMet && saidMet && status == 0 ? 0 : 1;
}
