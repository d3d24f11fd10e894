// Scripts run by the whole program (qvt SCRIPT=<file>, the script host with its stop test, memory
// budget and library) beside the same programs in Lua 5.4 (the lua5.4 interpreter), in turn
// (A B A B ...): fib(32) and a quicksort of 300,000 integers. Each figure is the CPU time of the
// whole process less that of an empty program run the same way (the program's start-up, Lua's),
// the median of the runs with their spread; goal: the ratio at most 1.0.
//
// usage: bench_scriptrun [--runs N] [--qvt PATH]
//   --runs  runs of each program (default 5)
//   --qvt   the program to measure (default: the build's qvt with its BASE/ beside it)
// lua5.4 comes with Debian's lua5.4 (scripts/setup installs it).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchProcess.h"

namespace fs = std::filesystem;

namespace {

const char* const kFibPascal = R"(function Fib(n: integer): integer;
begin
  if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2);
end;
begin
  OutRes := IntToStr(Fib(32));
end.
)";

const char* const kFibLua =
    R"(local function fib(n) if n < 2 then return n else return fib(n - 1) + fib(n - 2) end end
assert(fib(32) == 2178309)
)";

const char* const kSortPascal = R"(var
  A: array of integer;
  i, seed: integer;
  ok: boolean;

procedure Sort(lo, hi: integer);
var i, j, p, t: integer;
begin
  i := lo; j := hi; p := A[(lo + hi) div 2];
  while i <= j do
  begin
    while A[i] < p do i := i + 1;
    while A[j] > p do j := j - 1;
    if i <= j then
    begin
      t := A[i]; A[i] := A[j]; A[j] := t;
      i := i + 1; j := j - 1;
    end;
  end;
  if lo < j then Sort(lo, j);
  if i < hi then Sort(i, hi);
end;

begin
  SetLength(A, 300000);
  seed := 42;
  for i := 0 to 299999 do
  begin
    seed := (seed * 1103515245 + 12345) mod 2147483648;
    A[i] := seed;
  end;
  Sort(0, 299999);
  ok := true;
  for i := 1 to 299999 do
    if A[i - 1] > A[i] then ok := false;
  if not ok then AddToLog('not sorted');
end.
)";

const char* const kSortLua = R"(local A = {}
local seed = 42
for i = 0, 299999 do
  seed = (seed * 1103515245 + 12345) % 2147483648
  A[i] = seed
end
local function sort(lo, hi)
  local i, j = lo, hi
  local p = A[(lo + hi) // 2]
  while i <= j do
    while A[i] < p do i = i + 1 end
    while A[j] > p do j = j - 1 end
    if i <= j then
      A[i], A[j] = A[j], A[i]
      i = i + 1; j = j - 1
    end
  end
  if lo < j then sort(lo, j) end
  if i < hi then sort(i, hi) end
end
sort(0, 299999)
for i = 1, 299999 do assert(A[i - 1] <= A[i]) end
)";

using bench::BuildDir;

// CPU seconds (user + system) of a whole process; its exit status in status.
double CpuSeconds(const std::vector<std::string>& argv, int& status) {
  const bench::Usage u = bench::RunProcess(argv);
  status = u.status;
  return u.cpu;
}

using bench::Of;
using bench::Spread;

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  fs::path qvt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--qvt" && i + 1 < argc)
      qvt = argv[++i];
    else {
      std::fprintf(stderr, "usage: bench_scriptrun [--runs N] [--qvt PATH]\n");
      return 2;
    }
  }
  if (qvt.empty()) qvt = BuildDir() / "qvt";
  if (!fs::exists(qvt) || !fs::exists(qvt.parent_path() / "BASE" / "main.qvt")) {
    std::fprintf(stderr, "bench_scriptrun: needs %s with BASE/ beside it\n", qvt.c_str());
    return 2;
  }
  if (std::system("command -v lua5.4 > /dev/null 2>&1") != 0) {
    std::fprintf(stderr, "bench_scriptrun: needs lua5.4 (Debian package lua5.4)\n");
    return 2;
  }
  char tmpl[] = "/tmp/qvt-bench-script-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const fs::path work = tmpl;
  struct Program {
    const char* name;
    const char* pascal;
    const char* lua;
  } programs[] = {{"empty", "begin end.\n", ""},
                  {"fib(32)", kFibPascal, kFibLua},
                  {"quicksort 300,000", kSortPascal, kSortLua}};
  std::vector<double> ours[3], peer[3];
  int statusOurs = 0, statusPeer = 0;
  for (int p = 0; p < 3; ++p) {
    const fs::path pas = work / ("p" + std::to_string(p) + ".pas");
    const fs::path lua = work / ("p" + std::to_string(p) + ".lua");
    std::ofstream(pas) << programs[p].pascal;
    std::ofstream(lua) << programs[p].lua;
  }
  for (int k = 0; k < runs; ++k)
    for (int p = 0; p < 3; ++p) {
      const std::string n = std::to_string(p);
      int st = 0;
      ours[p].push_back(
          CpuSeconds({qvt.string(), "SCRIPT=" + (work / ("p" + n + ".pas")).string()}, st));
      statusOurs |= st;
      peer[p].push_back(CpuSeconds({"lua5.4", (work / ("p" + n + ".lua")).string()}, st));
      statusPeer |= st;
    }
  std::printf(
      "whole processes, %d runs each in turn; CPU seconds less the empty program's "
      "(qvt %.3f s, lua5.4 %.3f s); exit codes qvt %d, lua5.4 %d\n",
      runs, Of(ours[0]).median, Of(peer[0]).median, statusOurs, statusPeer);
  for (int p = 1; p < 3; ++p) {
    std::vector<double> a, b, r;
    for (int k = 0; k < runs; ++k) {
      a.push_back(ours[p][size_t(k)] - ours[0][size_t(k)]);
      b.push_back(peer[p][size_t(k)] - peer[0][size_t(k)]);
      r.push_back(b.back() > 0 ? a.back() / b.back() : 0);
    }
    const Spread sa = Of(a), sb = Of(b), sr = Of(r);
    std::printf(
        "%-18s qvt SCRIPT= %6.3f s   lua5.4 %6.3f s   ratio %5.2f (%.2f..%.2f)   goal: at "
        "most 1.0\n",
        programs[p].name, sa.median, sb.median, sr.median, sr.min, sr.max);
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
