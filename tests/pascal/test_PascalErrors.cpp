// Errors: compile errors and run-time errors with their messages and line:col positions, deep
// recursion and the resource caps, and an engine that stays usable after an error.

#include "PascalTestUtil.h"
#include "pascal/PascalStdLib.h"

using pascaltest::RunScript;

namespace {

// One row of the two tables below, read by a different loop in each. A null Src has the compile
// loop build the script itself, and a null Pos has it skip the position check. The run-time loop
// hands Src and Pos on as they are, so a row of that table must fill both.
struct ErrCase {
  const char* Name;
  const char* Src;
  const char* Message;  // a part of the message
  const char* Pos;
};

// A case passes only when the compiler refuses the script, Message occurs somewhere in the error
// text, and the position matches exactly. Positions are line:col text and both parts count from 1,
// so in "begin\n  x := 1;" the x stands at 2:3.
TEST(PascalErrors, CompileErrors) {
  const ErrCase cases[] = {
      {"undeclared identifier", "begin\n  x := 1;\nend.", "Undeclared identifier: 'x'", "2:3"},
      {"missing semicolon", "var i: integer;\nbegin\n  i := 1\n  i := 2;\nend.", "';' expected",
       "4:3"},
      {"unterminated string", "begin\n  OutRes := 'abc;\nend.", "Unterminated string", "2:13"},
      {"unterminated comment", "begin { never closed\nend.", "Unterminated comment", "1:7"},
      {"illegal character", "begin OutRes := 1 ? 2; end.", "Illegal character", "1:19"},
      {"begin expected", "x := 1;", "'begin' expected", "1:1"},
      {"too many arguments", "procedure P(a: integer); begin end;\nbegin P(1, 2); end.",
       "Too many actual parameters", "2:12"},
      {"not enough arguments", "procedure P(a, b: integer); begin end;\nbegin P(1); end.",
       "Not enough actual parameters", "2:7"},
      {"var argument needs a variable",
       "procedure P(var a: integer); begin end;\nbegin P(1 + 2); end.", "Variable required",
       "2:11"},
      {"incompatible object and number", "var o: TObject; i: integer;\nbegin i := 1; o := i; end.",
       "Incompatible types", "2:20"},
      {"break outside loop", "begin Break; end.", "outside of a loop", "1:7"},
      {"unknown member",
       "var e: Exception; begin e := Exception.Create('x'); OutRes := e.Nope; end.", "Nope",
       "1:65"},
      {"assign to a constant", "const C = 1; begin C := 2; end.", "Left side cannot be assigned to",
       "1:20"},
      {"redeclared", "var a: integer; a: string; begin end.", "redeclared", "1:17"},
      {"unsatisfied forward", "procedure P; forward; begin end.", "Unsatisfied forward", "1:11"},
      {"constant division by zero", "const X = 1 div 0; begin end.", "Division by zero", "1:13"},
      {"procedure used as a value", "procedure P; begin end; begin OutRes := P; end.", "no value",
       "1:41"},
      {"with is not supported", "begin with X do ; end.", "with", "1:7"},
      {"missing end", "begin OutRes := '1';", "'end' expected", "1:21"},
      {"missing final dot", "begin\n  OutRes := '1';\nend", "'.' expected but end of file found", "3:4"},
      {"var argument of another sized type", "procedure P(var x: integer); begin end;\nvar b: byte;\nbegin P(b); end.",
       "Types of actual and formal var parameters must be identical", "3:9"},
      {"conditional block never closed", "begin\n{$IFDEF X}\nOutRes := '1';\nend.",
       "Unterminated conditional directive", "2:1"},
      {"$ENDIF without $IFDEF", "begin {$ENDIF} end.", "$ENDIF without $IFDEF", "1:7"},
      {"$ELSE twice", "begin {$IFDEF X}{$ELSE}{$ELSE}{$ENDIF} end.", "$ELSE after $ELSE", "1:24"},
      {"$IF is refused", "begin {$IF Defined(X)} {$IFEND} end.", "$IF is not supported", "1:7"},
      {"include files are refused", "{$I common.inc}\nbegin end.", "Include files are not supported", "1:1"},
      {"nesting too deep", nullptr, "nested too deeply", nullptr},
      {"expression too complex", nullptr, "too complex", nullptr},
  };
  for (const auto& c : cases) {
    std::string src;
    if (c.Src) {
      // The two rows without a source are told apart by their Message text alone. Rewording
      // "nested too deeply" in the table therefore means changing it here as well, or the row
      // would get the long sum of the other branch.
      src = c.Src;
    } else if (std::string(c.Message) == "nested too deeply") {
      // The 3000 opening parentheses are matched by 3000 closing ones, so the depth is the sole
      // reason to refuse the script.
      src = "begin OutRes := " + std::string(3000, '(') + "1" + std::string(3000, ')') + "; end.";
    } else {
      src = "var i: integer; begin OutRes := i";
      // 5000 additions in a row, without a single parenthesis: this reaches the cap on the size of
      // an expression through its length, not through nested source text.
      for (int i = 0; i < 5000; ++i) src += " + i";
      src += "; end.";
    }
    auto o = RunScript(src);
    EXPECT_FALSE(o.Compiled) << c.Name;
    EXPECT_NE(o.Error.find(c.Message), std::string::npos) << c.Name << ": " << o.Error;
    // The two generated scripts have no expected position, since the place where a cap strikes
    // depends on the size of the cap.
    if (c.Pos) {
      EXPECT_EQ(o.Pos, c.Pos) << c.Name << ": " << o.Error;
    }
  }
}

// Unlike the compile cases, these scripts must compile and then fail while running. The same
// message can come from either stage: "1 div 0" in a constant is refused by the compiler, while "a
// div b" with b still zero fails only when the statement runs.
TEST(PascalErrors, RuntimeErrors) {
  // The position names the part that failed, not just its statement: the div operator (4:24), the
  // opening bracket of an index (2:8), the member name after the dot (3:15) or the name of the
  // called function (3:8). Several rows rely on unassigned variables starting as zero or nil, such
  // as the local z in "z := 10 div z".
  const ErrCase cases[] = {
      {"integer division by zero",
       "var a, b: integer;\nbegin\n  a := 1;\n  OutRes := IntToStr(a div b);\nend.",
       "Division by zero", "4:24"},
      {"float division by zero", "var a: double;\nbegin\n  OutRes := FloatToStr(1 / a);\nend.",
       "Division by zero", "3:26"},
      {"text that is not a number", "var i: integer;\nbegin\n  i := StrToInt('12x');\nend.",
       "'12x' is not a valid", "3:8"},
      {"text to integer variable", "var i: integer; s: string;\nbegin s := 'abc';\n i := s; end.",
       "'abc' is not a valid integer", "3:2"},
      {"string index out of range", "var s: string;\nbegin s := 'ab'; OutRes := s[3]; end.",
       "out of range", "2:29"},
      {"array index out of range", "var a: array[1..2] of integer;\nbegin a[3] := 1; end.",
       "out of range", "2:8"},
      {"array item of a local read out of range",
       "function F: integer;\nvar a: array of integer; i: integer;\n"
       "begin SetLength(a, 2); i := 2; Result := a[i]; end;\nbegin OutRes := IntToStr(F); end.",
       "out of range", "3:43"},
      {"deep recursion of an integer function",
       "function R(n: integer): integer; begin Result := R(n + 1); end;\n"
       "begin OutRes := IntToStr(R(0)); end.",
       "recursion too deep", "1:50"},
      {"nil method call", "var e: Exception;\nbegin\n  OutRes := e.Message;\nend.", "nil", "3:15"},
      {"use after free",
       "var e: Exception;\nbegin e := Exception.Create('x'); e.Free;\n  OutRes := e.Message; end.",
       "freed", "3:15"},
      {"raise with message", "begin\n  raise Exception.Create('custom failure');\nend.",
       "custom failure", "2:3"},
      {"error inside a routine points there",
       "procedure P;\nvar z: integer;\nbegin\n  z := 10 div z;\nend;\nbegin\n  P;\nend.",
       "Division by zero", "4:11"},
      {"deep recursion", "procedure R(n: integer); begin R(n + 1); end;\nbegin R(0); end.",
       "recursion too deep", "1:32"},
      {"huge SetLength", "var s: string; begin SetLength(s, 2000000000); end.", "too large",
       "1:22"},
      {"set element beyond 255",
       "var i: integer; begin i := 300; OutRes := i in [1, 2]; if i in [i] then ; end.",
       "Set element out of range", "1:64"},
      {"unhandled error after finally keeps its place",
       "begin\n  try\n    raise Exception.Create('x');\n  finally\n    OutRes := 'f';\n  "
       "end;\nend.",
       "x", "3:5"},
  };
  for (const auto& c : cases) {
    auto o = RunScript(c.Src);
    // Without this check a script refused by the compiler would also count as not run, and a
    // typing slip in a row could look like the expected failure.
    EXPECT_TRUE(o.Compiled) << c.Name << ": " << o.Error;
    EXPECT_FALSE(o.Ran) << c.Name;
    EXPECT_NE(o.Error.find(c.Message), std::string::npos) << c.Name << ": " << o.Error;
    EXPECT_EQ(o.Pos, c.Pos) << c.Name << ": " << o.Error;
  }
}

TEST(PascalErrors, StepLimitEndsEndlessLoops) {
  pascal::Engine e;
  pascaltest::AddHelpers(e.Globals());
  // The loop in the script has an empty body, so the turns of the loop themselves must use up
  // steps; otherwise the run would never come back.
  e.Limits.MaxSteps = 10000;
  auto o = pascaltest::RunScript(e, "begin while True do ; end.");
  EXPECT_FALSE(o.Ran);
  EXPECT_NE(o.Error.find("limit"), std::string::npos) << o.Error;
}

// A run's values share one memory budget: whatever way a script piles them up, the run ends with
// the budget's error (which try/except does not catch), a value too large for it is refused before
// it is made, and every byte is given back when the run's values go.
TEST(PascalErrors, MemoryBudgetEndsTheRun) {
  // The count at the end is compared with this one and not with zero, so values that were alive
  // before the test do not matter.
  const int64_t before = pascal::ValueMemoryInUse();
  // The rows reach the budget in different ways: many small allocations, one value that keeps
  // growing, and one request that is too large from the start. 50000000 array items or 100000000
  // characters exceed 16 MiB (16777216 bytes) even at one byte each, so those two must fail at the
  // SetLength itself.
  struct Case {
    const char* Name;
    const char* Src;
  } cases[] = {
      {"array of arrays",
       "type TRow = array of integer; var a: array of TRow; i: integer;\n"
       "begin i := 0; while true do begin SetLength(a, i + 1); SetLength(a[i], 1000); i := i + 1; "
       "end; end."},
      {"doubling string", "var s: string; begin s := 'x'; while true do s := s + s; end."},
      {"appended string",
       "var s: string; begin while true do s := s + 'abcdefghijklmnopqrstuvwxyz'; end."},
      {"one huge array",
       "var a: array of integer; begin SetLength(a, 50000000); OutRes := 'made'; end."},
      {"one huge string", "var s: string; begin SetLength(s, 100000000); OutRes := 'made'; end."},
      {"caught and retried",
       "type TRow = array of integer; var a: array of TRow; i: integer;\n"
       "begin i := 0; try while true do begin SetLength(a, i + 1); SetLength(a[i], 1000); "
       "i := i + 1; end; except OutRes := 'caught'; end; end."},
  };
  for (const auto& c : cases) {
    pascal::Engine e;
    pascaltest::AddHelpers(e.Globals());
    e.Limits.MaxMemoryBytes = 16u << 20;
    e.Limits.MaxSteps = 5000000;  // a guard: a budget that failed would not eat the machine
    auto o = pascaltest::RunScript(e, c.Src);
    EXPECT_FALSE(o.Ran) << c.Name << ": " << o.Text();
    EXPECT_NE(o.Error.find("Out of memory"), std::string::npos) << c.Name << ": " << o.Error;
    // OutRes would hold 'caught' if the except block had run, and 'made' if the script had gone on
    // past the oversized SetLength.
    EXPECT_NE(o.Out, "caught") << c.Name;
    EXPECT_NE(o.Out, "made") << c.Name;
    // A failed run leaves its variables readable in the engine, so they still hold memory until
    // the engine lets go of them.
    e.Clear();
  }
  EXPECT_EQ(pascal::ValueMemoryInUse(), before);

  // Within the budget a run goes as before; an engine without a budget has no such limit.
  pascal::Engine e;
  pascaltest::AddHelpers(e.Globals());
  e.Limits.MaxMemoryBytes = 16u << 20;
  e.Limits.MaxSteps = 5000000;  // a guard: a budget that failed would not eat the machine
  // 1000 strings of four characters are far below 16 MiB, so here neither the budget nor the step
  // limit may get in the way.
  EXPECT_EQ(pascaltest::RunScript(e,
                                  "var a: array of string; i: integer; begin SetLength(a, 1000); "
                                  "for i := 0 to 999 do a[i] := 'item'; OutRes := a[999]; end.")
                .Text(),
            "item");
  // 20000000 characters would not fit into 16777216 bytes even at one byte each, so this script
  // could not succeed if the budget of the engines above applied here too.
  pascal::Engine free;
  pascaltest::AddHelpers(free.Globals());
  EXPECT_EQ(pascaltest::RunScript(free,
                                  "var s: string; begin SetLength(s, 20000000); "
                                  "OutRes := 'made'; end.")
                .Text(),
            "made");
}

// The lines a string list holds count as well; a list emptied gives its bytes back.
TEST(PascalErrors, MemoryBudgetCountsStringLists) {
  // The second reading comes after the inner block has closed, when the engine and the lists its
  // scripts left behind are gone.
  const int64_t before = pascal::ValueMemoryInUse();
  {
    // The scripts need TStringList, so this engine gets the standard library as its parent scope.
    pascal::Engine e(pascal::NewStdLibScope());
    pascaltest::AddHelpers(e.Globals());
    e.Limits.MaxMemoryBytes = 16u << 20;
    e.Limits.MaxSteps = 5000000;  // a guard: a budget that failed would not eat the machine
    // The first script grows the list by many short lines. The second doubles the whole text at
    // each turn, which also needs the joined string beside the list it is assigned to.
    const char* grows[] = {
        "var l: TStringList; begin l := TStringList.Create; while true do l.Add('some line of "
        "text'); end.",
        "var l: TStringList; begin l := TStringList.Create; l.Add('x');\n"
        "while true do l.Text := l.Text + l.Text; end.",
    };
    for (const char* src : grows) {
      // Both scripts and the filling script after them use the same engine without a Clear in
      // between, so what a failed run left behind must not eat into the budget of the next run.
      auto o = pascaltest::RunScript(e, src);
      EXPECT_FALSE(o.Ran) << src;
      EXPECT_NE(o.Error.find("Out of memory"), std::string::npos) << o.Error;
    }
    // Filling and emptying a list again and again stays within the budget.
    EXPECT_EQ(
        pascaltest::RunScript(e,
                              "var l: TStringList; i, j: integer; begin l := TStringList.Create;\n"
                              "for j := 1 to 50 do begin for i := 1 to 10000 do l.Add('line of "
                              "text'); for i := 1 to 5000 do l.Delete(0); l.Clear; end;\n"
                              "OutRes := IntToStr(l.Count); l.Free; end.")
            .Text(),
        "0");
  }
  EXPECT_EQ(pascal::ValueMemoryInUse(), before);
}

// A run started from inside another one (a host function that runs a script) spends the outer
// run's budget.
TEST(PascalErrors, NestedRunSharesTheBudget) {
  pascal::Engine inner;
  pascaltest::AddHelpers(inner.Globals());
  // The inner engine's own budget is four times the outer one, so its own limit cannot be what
  // stops the inner script.
  inner.Limits.MaxMemoryBytes = 64u << 20;
  pascal::Engine outer;
  pascaltest::AddHelpers(outer.Globals());
  outer.Limits.MaxMemoryBytes = 16u << 20;
  std::string innerError;
  outer.Globals().AddFunction(u"procedure Inner", [&](pascal::Call&) {
    // RunScript reports the failure as a result instead of throwing, so the error of the inner run
    // does not pass through the host function into the outer script.
    innerError =
        pascaltest::RunScript(inner, "var s: string; begin SetLength(s, 6000000); end.").Error;
    return pascal::Value();
  });
  // The sizes are chosen so that each string fits alone but not both together. At two bytes a
  // character the outer string takes 8000000 bytes and the inner one 12000000, and their sum of
  // 20000000 is above 16777216.
  auto o = pascaltest::RunScript(
      outer, "var s: string; begin SetLength(s, 4000000); Inner; OutRes := 'on'; end.");
  // The inner run is the one that ends; the outer script goes on after the call.
  EXPECT_TRUE(o.Ran) << o.Text();
  EXPECT_NE(innerError.find("Out of memory"), std::string::npos) << innerError;
}

// One engine goes through a compile error, a run-time error and a good run in this order, so each
// step starts from the state the previous failure left.
TEST(PascalErrors, EngineStaysUsableAfterErrors) {
  pascal::Engine e;
  pascaltest::AddHelpers(e.Globals());
  EXPECT_FALSE(pascaltest::RunScript(e, "begin x; end.").Compiled);
  EXPECT_EQ(e.ErrorPos(), u"1:7");
  // The assignment to OutRes comes before the failing division, which gives the failed run a value
  // to look for afterwards.
  auto bad =
      pascaltest::RunScript(e, "var i: integer; begin OutRes := 'before'; i := 1 div i; end.");
  EXPECT_FALSE(bad.Ran);
  EXPECT_EQ(e.ErrorMessage(), u"Division by zero");
  // the variables of the failed run are readable
  EXPECT_EQ(e.GetVariable(u"OutRes").AsString(), u"before");
  auto good = pascaltest::RunScript(e, "begin OutRes := 'fine'; end.");
  EXPECT_TRUE(good.Ran);
  EXPECT_EQ(good.Out, "fine");
  // A successful run must also wipe the message and position of the earlier error, or a host would
  // read a stale one.
  EXPECT_TRUE(e.ErrorMessage().empty());
  EXPECT_TRUE(e.ErrorPos().empty());
}

}  // namespace
