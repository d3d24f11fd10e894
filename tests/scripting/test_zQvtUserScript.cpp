// The script host: results and error texts of a run, check-only compiles, the links, the stop
// request through the statement hook, runs that start while another run of the same host is
// going, and the nested-run functions.

#include <fstream>

#include "ScriptHostFixture.h"
#include "core/zEngineContext.h"
#include "core/zScriptServices.h"
#include "pascal/PascalValue.h"

using scripttest::ScriptHostTest;
using scripttest::U16;
using scripttest::U8;

TEST_F(ScriptHostTest, OutResAfterARunAndUntouchedByACheck) {
  EXPECT_TRUE(Run("begin OutRes := '5'; end."));
  EXPECT_EQ(U8(host->OutRes), "5");
  EXPECT_TRUE(Run("begin OutRes := '6'; end.", true));
  EXPECT_EQ(U8(host->OutRes), "5");
  EXPECT_TRUE(log.empty());
  // every run ends with MAIN-ENABLE
  ASSERT_EQ(gui.size(), 2u);
  EXPECT_EQ(U8(gui[0]), "1:MAIN-ENABLE=");
}

TEST_F(ScriptHostTest, BlankTextAnswersFalseSilently) {
  host->OutRes = u"kept";
  EXPECT_FALSE(Run("   \r\n  "));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(U8(host->OutRes), "kept");
  ASSERT_EQ(gui.size(), 1u);
  EXPECT_EQ(U8(gui[0]), "1:MAIN-ENABLE=");
}

TEST_F(ScriptHostTest, CompileErrorIsLoggedWithItsPosition) {
  host->OutRes = u"kept";
  EXPECT_FALSE(Run("begin\n  x := ; end."));
  ASSERT_EQ(log.size(), 1u);
  std::string line = U8(log[0].first);
  EXPECT_EQ(line.rfind("$QVT0681: ", 0), 0u) << line;
  EXPECT_NE(line.find(", $QVT0745 [2:"), std::string::npos) << line;
  EXPECT_EQ(log[0].second, ltInfo);
  EXPECT_FALSE(host->LastError().empty());
  EXPECT_EQ(U8(host->LastErrorPos()).rfind("2:", 0), 0u);
  EXPECT_EQ(U8(host->OutRes), "kept");

  log.clear();
  host->LogEnabled = false;
  EXPECT_FALSE(Run("begin x := ; end."));
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(host->LastError().empty());
  EXPECT_FALSE(host->LastErrorPos().empty());
}

TEST_F(ScriptHostTest, RunTimeErrorEmptiesOutRes) {
  EXPECT_FALSE(Run("var a, b: integer; begin OutRes := 'x'; a := 1; b := 0; a := a div b; end."));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(U8(log[0].first).rfind("Script Runtime Error: [", 0), 0u) << U8(log[0].first);
  EXPECT_EQ(U8(host->LastError()), "Script Runtime Error");
  EXPECT_FALSE(host->LastErrorPos().empty());
  EXPECT_EQ(host->OutRes, u"");
}

TEST_F(ScriptHostTest, HostItemsOfARun) {
  EXPECT_TRUE(
      host->ExecuteScript(u"C:\\x.exe",
                          u"begin OutRes := AFileName + '|' + AScriptName + '|' + "
                          u"IntToStr(KEY_WOW64_32KEY) + '|' + IntToStr(KEY_WOW64_64KEY); end.",
                          u"cure", false));
  EXPECT_EQ(U8(host->OutRes), "C:\\x.exe|cure|512|256");
  // DWord is the host's type
  EXPECT_TRUE(Run("var d: DWord; begin d := 7; OutRes := IntToStr(d); end."));
  EXPECT_EQ(U8(host->OutRes), "7");
}

TEST_F(ScriptHostTest, EveryRunStartsWithFreshLists) {
  EXPECT_TRUE(Run("begin end."));
  host->DeletedFilesList().Add(u"C:\\a.exe");
  host->QrFilesList().Add(u"C:\\b.exe");
  host->ProcessList().Add(u"p");
  host->BC_CpFiles.Add(u"C:\\c.exe");
  host->Run().BC_Files.Add(u"C:\\d.exe");
  EXPECT_TRUE(Run("begin end."));
  EXPECT_EQ(host->DeletedFilesList().Count(), 0);
  EXPECT_EQ(host->QrFilesList().Count(), 0);
  EXPECT_EQ(host->ProcessList().Count(), 0);
  EXPECT_EQ(host->Run().BC_Files.Count(), 0);
  EXPECT_EQ(host->BC_CpFiles.Count(), 1);
  EXPECT_FALSE(host->Running());
}

TEST_F(ScriptHostTest, GUILinkCalls) {
  Variant res;
  onGUI = [](const String& msg, const String&, Variant& r) {
    if (msg == u"SCANPATH") r = Variant(String(u"C:\\scan\\"));
    return true;
  };
  EXPECT_EQ(U8(host->CreateScanPathStr()), "C:\\scan\\");
  EXPECT_EQ(U8(gui.back()), "0:SCANPATH=");
  // names are sent upper-cased and trimmed
  EXPECT_TRUE(host->CallGUILink(1, u" main-statusbar ", u"text", res));
  EXPECT_EQ(U8(gui.back()), "1:MAIN-STATUSBAR=text");
  TQvtUserScript bare;
  res = Variant(5);
  EXPECT_FALSE(bare.CallGUILink(1, u"MAIN-START", u"", res));
  EXPECT_EQ(res.AsInteger(), 5);
  EXPECT_EQ(bare.CreateScanPathStr(), u"");
}

TEST_F(ScriptHostTest, StopEndsTheRunAtTheNextStatement) {
  // RunScan's receiver presses Stop; the loop after it has no library call of its own
  onGUI = [this](const String& msg, const String&, Variant&) {
    if (msg == u"MAIN-START") host->SetStopF(true);
    return true;
  };
  EXPECT_FALSE(Run("var i: integer; begin RunScan; while true do i := i + 1; end."));
  EXPECT_TRUE(Logged("Script Runtime Error: ["));
  EXPECT_EQ(U8(host->LastError()), "Script Runtime Error");
  // the next run starts without the stop request
  EXPECT_TRUE(Run("begin OutRes := 'ok'; end."));
  EXPECT_EQ(U8(host->OutRes), "ok");
}

TEST_F(ScriptHostTest, StopIsTestedByTheLibraryFunctions) {
  // a library function called while the stop request is set aborts: try/except cannot catch it
  host->OnRunLine = [this](const pascal::SourcePos& pos) {
    if (pos.Line == 3) host->SetStopF(true);
  };
  EXPECT_FALSE(
      Run("begin\n OutRes := 'a';\n try AddToLog('x') except OutRes := 'caught' end;\nend."));
  EXPECT_EQ(host->OutRes, u"");
}

// The engine's stop (Stop, Exit, the first SIGTERM) reaches a running script wherever it is: in
// a Sleep or SleepMS wait, in a loop without library calls, in a run nested on a fresh host. A
// STOP left over from an earlier stop does not end a run that starts after it, a new request does.
TEST_F(ScriptHostTest, EngineStopReachesEveryRunningScript) {
  TEngineContext& ctx = EngineContext();
  int pumps = 0;
  SetProcessAppMessagesHandler([&] {
    if (++pumps == 3) RequestEngineStop();
  });
  {
    std::ofstream f(Host("loop.pas"), std::ios::binary);
    f << "var i: integer; begin while true do i := i + 1; end.";
  }
  const std::string scripts[] = {
      "begin while true do Sleep(100); end.",
      "begin while true do SleepMS(100000); end.",
      "var i: integer; begin while true do i := i + 1; end.",
      "begin ExecuteScript('" + U8(Win("loop.pas")) + "'); OutRes := 'outer went on'; end.",
  };
  for (const auto& text : scripts) {
    ctx.STOP = false;
    pumps = 0;
    EXPECT_FALSE(Run(text)) << text;
    EXPECT_EQ(host->OutRes, u"") << text;
  }
  SetProcessAppMessagesHandler(nullptr);

  // STOP still set from a stop before the run: the run goes to its end.
  ASSERT_TRUE(ctx.STOP);
  EXPECT_TRUE(Run("begin Sleep(0); SleepMS(5); OutRes := 'done'; end."));
  EXPECT_EQ(U8(host->OutRes), "done");
  // A new request during that run ends it, and so does STOP set again after it was cleared.
  host->OnRunLine = [](const pascal::SourcePos& pos) {
    if (pos.Line == 2) RequestEngineStop();
  };
  EXPECT_FALSE(Run("begin\n OutRes := 'a';\n OutRes := 'b';\nend."));
  host->OnRunLine = [&ctx](const pascal::SourcePos& pos) {
    if (pos.Line == 2) ctx.STOP = false;
    if (pos.Line == 3) ctx.STOP = true;
  };
  EXPECT_FALSE(Run("begin\n OutRes := 'a';\n OutRes := 'b';\n OutRes := 'c';\nend."));
  host->OnRunLine = nullptr;
  ctx.STOP = false;
}

// One memory budget for a run: values piling up end it with a clear error; the next run is fresh.
TEST_F(ScriptHostTest, MemoryBudgetEndsTheRun) {
  host->MemoryBudget = 8u << 20;
  // A guard: a budget that failed would end here instead of eating the machine.
  uint64_t statements = 0;
  host->OnRunLine = [&](const pascal::SourcePos&) {
    if (++statements > 5000000) throw pascal::EScriptAbort(u"statement guard");
  };
  EXPECT_FALSE(
      Run("type TRow = array of integer; var a: array of TRow; i: integer;\n"
          "begin i := 0; while true do begin SetLength(a, i + 1); SetLength(a[i], 1000); "
          "i := i + 1; end; end."));
  EXPECT_TRUE(
      Logged("Script Runtime Error: [Out of memory: the values of the script would pass "
             "its budget of 8 MB]"));
  EXPECT_TRUE(Run("var a: array of integer; begin SetLength(a, 100000); OutRes := 'fits'; end."));
  EXPECT_EQ(U8(host->OutRes), "fits");
  host->OnRunLine = nullptr;
  EXPECT_EQ(TQvtUserScript().MemoryBudget, kScriptMemoryBudget);
}

TEST_F(ScriptHostTest, ARunInsideARunKeepsTheOuterRunsState) {
  // A cure script started on the same host while its script runs the scan.
  bool innerResult = false;
  std::string innerOut;
  bool runningInside = false;
  onGUI = [&](const String& msg, const String&, Variant&) {
    if (msg != u"MAIN-START") return true;
    host->DeletedFilesList().Add(u"C:\\outer.exe");
    innerResult =
        host->ExecuteScript(u"C:\\cure.exe", u"begin OutRes := AFileName; end.", u"", false);
    innerOut = U8(host->OutRes);
    runningInside = host->Running();
    return true;
  };
  EXPECT_TRUE(Run("begin OutRes := 'before'; RunScan; OutRes := OutRes + '/after'; end."));
  EXPECT_TRUE(innerResult);
  EXPECT_EQ(innerOut, "C:\\cure.exe");
  EXPECT_TRUE(runningInside);
  EXPECT_EQ(U8(host->OutRes), "before/after");
  ASSERT_EQ(host->DeletedFilesList().Count(), 1);
  EXPECT_EQ(U8(host->DeletedFilesList()[0]), "C:\\outer.exe");
  EXPECT_FALSE(host->Running());
}

TEST_F(ScriptHostTest, AStopDuringTheInnerRunAlsoEndsTheOuterRun) {
  onGUI = [&](const String& msg, const String&, Variant&) {
    if (msg == u"MAIN-START") {
      EXPECT_FALSE(
          host->ExecuteScript(u"", u"begin LockInterface; OutRes := 'inner'; end.", u"", false));
    }
    if (msg == u"MAIN-LOCKINTERFACE") host->SetStopF(true);
    return true;
  };
  EXPECT_FALSE(Run("begin RunScan; OutRes := 'outer went on'; end."));
  EXPECT_EQ(host->OutRes, u"");
}

TEST_F(ScriptHostTest, CoreReachesTheMainHost) {
  ASSERT_TRUE(CreateMainUserScript());
  ASSERT_NE(MainUserScript(), nullptr);
  TScriptHostLink* link = MainScriptHost();
  ASSERT_EQ(link, static_cast<TScriptHostLink*>(MainUserScript()));
  EXPECT_TRUE(link->ExecuteScript(u"C:\\f.exe", u"begin OutRes := AFileName; end.", u"", false));
  EXPECT_EQ(U8(MainUserScript()->OutRes), "C:\\f.exe");
  EXPECT_TRUE(link->AutoResetACL());
  EngineContext().MainUserScript.reset();
  EXPECT_EQ(MainScriptHost(), nullptr);
}

TEST_F(ScriptHostTest, NestedRunFunctions) {
  {
    std::ofstream f(Host("inner.pas"), std::ios::binary);
    f << "begin AddToLog('inner ran'); end.";
  }
  EXPECT_EQ(Eval("BoolToStr(ExecuteScript('" + U8(Win("inner.pas")) + "'), True)"), "True");
  EXPECT_TRUE(Logged("inner ran"));
  EXPECT_EQ(Eval("BoolToStr(ExecuteScript('" + U8(Win("missing.pas")) + "'), True)"), "False");
  // a nested run gets the links: its MAIN-ENABLE goes out while the outer run goes on
  gui.clear();
  EXPECT_EQ(Eval("BoolToStr(ExecuteScript('" + U8(Win("inner.pas")) + "'), True)"), "True");
  EXPECT_EQ(gui.size(), 2u);
  // without the engine's databases the database runs answer false
  EXPECT_EQ(Eval("BoolToStr(ExecuteRepair(1), True)"), "False");
  EXPECT_EQ(Eval("BoolToStr(ExecuteStdScr(1), True)"), "False");
}
