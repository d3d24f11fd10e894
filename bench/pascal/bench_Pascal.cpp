// The script engine against the same small programs in Lua 5.4, timed in one run: integer loops,
// string building, calls (recursion), a quicksort of an array and a string list workload. Each benchmark runs the script
// program and reports "lua_ratio": its time per run divided by Lua's time for the same program
// (measured just before, median of five runs). Compilation is outside the timed part for both.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <lua.hpp>

#include "pascal/PascalEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

// One workload, written twice: the script leaves its result in OutRes, the Lua chunk returns it.
// The pointers refer to string literals, so nothing here owns or frees them.
struct Workload {
  const char* Name;
  const char16_t* Pascal;
  const char* Lua;
};

// Both texts of an entry must do the same work, or the ratio means nothing. Lua's list starts at
// 1, so StringList returns i - 1 there: 'item777' gives 776 on both sides, and the whole result is
// "776:20000".
const Workload kWorkloads[] = {
    {"IntegerLoop",
     u"var i, s: integer; begin s := 0; for i := 1 to 2000000 do s := (s + i * i) mod 1000003; OutRes := s; end.",
     "local s = 0 for i = 1, 2000000 do s = (s + i * i) % 1000003 end return s"},
    {"WhileLoop",
     u"var i, s: integer; begin i := 0; s := 0; while i < 1000000 do begin if i mod 3 = 0 then s := s + i else s := s - 1; "
     u"i := i + 1; end; OutRes := s; end.",
     "local i, s = 0, 0 while i < 1000000 do if i % 3 == 0 then s = s + i else s = s - 1 end i = i + 1 end return s"},
    {"Quicksort",
     u"var A: array of integer; i, seed: integer; ok: boolean; "
     u"procedure Sort(lo, hi: integer); var i, j, p, t: integer; begin i := lo; j := hi; "
     u"p := A[(lo + hi) div 2]; while i <= j do begin while A[i] < p do i := i + 1; "
     u"while A[j] > p do j := j - 1; if i <= j then begin t := A[i]; A[i] := A[j]; A[j] := t; "
     u"i := i + 1; j := j - 1; end; end; if lo < j then Sort(lo, j); if i < hi then Sort(i, hi); end; "
     u"begin SetLength(A, 100000); seed := 42; for i := 0 to 99999 do begin "
     u"seed := (seed * 1103515245 + 12345) mod 2147483648; A[i] := seed; end; Sort(0, 99999); "
     u"ok := true; for i := 1 to 99999 do if A[i - 1] > A[i] then ok := false; OutRes := ok; end.",
     "local A = {} local seed = 42 for i = 0, 99999 do seed = (seed * 1103515245 + 12345) % 2147483648 "
     "A[i] = seed end local function sort(lo, hi) local i, j = lo, hi local p = A[(lo + hi) // 2] "
     "while i <= j do while A[i] < p do i = i + 1 end while A[j] > p do j = j - 1 end "
     "if i <= j then A[i], A[j] = A[j], A[i] i = i + 1; j = j - 1 end end "
     "if lo < j then sort(lo, j) end if i < hi then sort(i, hi) end end sort(0, 99999) "
     "local ok = true for i = 1, 99999 do if A[i - 1] > A[i] then ok = false end end return ok"},
    {"StringBuilding",
     u"var i: integer; s: string; begin s := ''; for i := 1 to 20000 do s := s + IntToStr(i mod 10) + ','; "
     u"OutRes := Length(s); end.",
     "local s = '' for i = 1, 20000 do s = s .. tostring(i % 10) .. ',' end return #s"},
    {"Calls",
     u"function Fib(n: integer): integer; begin if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2); end; "
     u"begin OutRes := Fib(24); end.",
     "local function fib(n) if n < 2 then return n else return fib(n - 1) + fib(n - 2) end end return fib(24)"},
    {"StringList",
     u"var L: TStringList; i, found: integer; begin L := TStringList.Create; "
     u"for i := 1 to 20000 do L.Add('item' + IntToStr(i)); found := 0; "
     u"for i := 0 to L.Count - 1 do if L[i] = 'item777' then found := i; "
     u"OutRes := IntToStr(found) + ':' + IntToStr(L.Count); L.Free; end.",
     "local L = {} for i = 1, 20000 do L[#L + 1] = 'item' .. tostring(i) end local found = 0 "
     "for i = 1, #L do if L[i] == 'item777' then found = i - 1 end end return tostring(found) .. ':' .. tostring(#L)"},
};

// The host side of the string list workload: a list of texts held natively.
struct NativeList {
  std::vector<String> Items;
};

// Declares to the engine the function and the list class that the workloads' scripts call; a
// workload that needs another library routine needs it added here.
std::shared_ptr<const pascal::Scope> Library() {
  auto s = std::make_shared<pascal::Scope>();
  s->AddFunction(u"function IntToStr(V: Int64): string", [](pascal::Call& c) { return pascal::Value(c[0].AsString()); });
  auto cls = s->AddClass(u"TStringList", u"TObject",
                         [](const pascal::ClassInfo&) { return std::make_shared<NativeList>(); });
  // The callbacks below hold a plain pointer, which must stay valid for as long as they can be
  // called; a shared pointer to the class inside its own callbacks would be a cycle.
  const pascal::ClassInfo* raw = cls.get();
  cls->AddMethod(u"function Add(const S: string): Integer", [raw](pascal::Call& c) {
    auto* l = c.Self.NativeOf<NativeList>(*raw);
    l->Items.push_back(c[0].StrRef());
    // The index of the new item: the first Add returns 0.
    return pascal::Value(int64_t(l->Items.size() - 1));
  });
  cls->AddProperty(u"property Count: Integer", [raw](pascal::Call& c) {
    return pascal::Value(int64_t(c.Self.NativeOf<NativeList>(*raw)->Items.size()));
  });
  cls->AddProperty(
      u"property Strings[Index: Integer]: string",
      [raw](pascal::Call& c) {
        auto* l = c.Self.NativeOf<NativeList>(*raw);
        int64_t i = c[0].AsInteger();
        // Checked while still signed: cast to size_t first, -1 would become a huge index. With
        // 20000 items, 0 to 19999 pass.
        if (i < 0 || i >= int64_t(l->Items.size())) throw pascal::ERuntimeError(u"List index out of bounds");
        return pascal::Value(l->Items[size_t(i)]);
      },
      nullptr, true);
  return s;
}

// Compiles the chunk once, then times five calls of it in the same Lua state. A failed load or run
// closes the state and throws.
double LuaSeconds(const char* src) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, src) != LUA_OK) {
    // Copied before lua_close, which frees the text along with the state.
    std::string err = lua_tostring(L, -1);
    lua_close(L);
    throw std::runtime_error("lua: " + err);
  }
  std::vector<double> times;
  for (int k = 0; k < 5; ++k) {
    // lua_pcall takes the function off the stack, so each round calls a copy and the compiled
    // chunk stays for the next.
    lua_pushvalue(L, -1);
    auto t0 = Clock::now();
    if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
      std::string err = lua_tostring(L, -1);
      lua_close(L);
      throw std::runtime_error("lua: " + err);
    }
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    // Brings the chunk back to the top; otherwise the next round would copy and call this result.
    lua_pop(L, 1);
  }
  lua_close(L);
  std::sort(times.begin(), times.end());
  // The middle of five sorted times: 3, 4, 4, 5, 9 gives 4, so one slow run does not move it.
  return times[2];
}

void BM_Pascal(benchmark::State& state, const Workload* w) {
  double lua = LuaSeconds(w->Lua);
  pascal::Engine e(Library());
  // The scripts assign OutRes without declaring it, so it must exist before Compile.
  e.Globals().AddVariable(u"OutRes", u"string");
  e.SetProgram(w->Pascal);
  if (!e.Compile()) {
    state.SkipWithError(UTF8Encode(e.ErrorMessage()).c_str());
    return;
  }
  auto prog = e.Program();
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    // Timed by the same clock as Lua's runs, around Execute alone, so that the two figures can be
    // divided.
    auto t0 = Clock::now();
    e.Execute(prog);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    ++runs;
  }
  // The mean of the script's runs over Lua's median: 10 runs in 0.5 s are 0.05 s each, and against
  // 0.025 s for Lua that gives 2.0.
  state.counters["lua_ratio"] = runs ? (total / double(runs)) / lua : 0.0;
  state.counters["lua_ms"] = lua * 1000.0;
  // Shows the last run's result beside the times, for Calls 46368.
  state.SetLabel(UTF8Encode(e.GetVariable(u"OutRes").AsString()));
}

// Lua's program under the framework's own timing, as a row to read beside the script's; the ratio
// does not come from here but from LuaSeconds.
void BM_Lua(benchmark::State& state, const Workload* w) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_loadstring(L, w->Lua);
  for (auto _ : state) {
    lua_pushvalue(L, -1);
    lua_pcall(L, 0, 1, 0);
    lua_pop(L, 1);
  }
  lua_close(L);
}

// Its initializer registers the benchmarks before main starts. The loop must go by reference: &w
// is kept until the benchmark runs, and the address of a loop copy would dangle by then.
const bool kRegistered = [] {
  for (const auto& w : kWorkloads) {
    benchmark::RegisterBenchmark((std::string("Pascal/") + w.Name).c_str(), BM_Pascal, &w)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Lua/") + w.Name).c_str(), BM_Lua, &w)->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
