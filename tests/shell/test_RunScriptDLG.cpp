// The script editor's model on a simulated machine: the reference's keywords, check and run with
// the error's position, the progress of a run, Stop, the AMSI verdict, and load and save in the
// three encodings of the save dialog.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/zEngineContext.h"
#include "core/zGUIShared.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "engine/zAMSI.h"
#include "platform/WinModule.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"
#include "scripting/zVSEData.h"
#include "shell/uRunScriptDLG.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/VseDb.h"

namespace {

// Narrow UTF-8 copies let the tests compare against plain literals and give gtest readable text
// when a check fails.
std::string U8(const String& s) { return UTF8Encode(s); }

// Verdict handed out by both scan stubs, so a test gets the same answer whether the script is
// scanned as a buffer or as a string. It is a global because the stubs are plain functions that
// can capture nothing.
int32_t g_amsiResult = 0;
// Returns 0, the success code, with a non-null dummy handle. The stubs never look behind the
// handle, so the value 1 is enough.
int32_t AmsiInit(const char16_t*, HAMSICONTEXT* c) {
  *c = reinterpret_cast<HAMSICONTEXT>(1);
  return 0;
}
void AmsiUninit(HAMSICONTEXT) {}
int32_t AmsiOpen(HAMSICONTEXT, HAMSISESSION* s) {
  *s = reinterpret_cast<HAMSISESSION>(1);
  return 0;
}
void AmsiClose(HAMSICONTEXT, HAMSISESSION) {}
// The return value reports that the scan worked and the verdict travels separately through r, so a
// detection still returns 0.
int32_t AmsiBuffer(HAMSICONTEXT, void*, uint32_t, const char16_t*, HAMSISESSION, int32_t* r) {
  *r = g_amsiResult;
  return 0;
}
int32_t AmsiString(HAMSICONTEXT, const char16_t*, const char16_t*, HAMSISESSION, int32_t* r) {
  *r = g_amsiResult;
  return 0;
}
// Erases the signature so that any stub fits the export table. The compiler no longer checks the
// match after this cast, so each stub must keep exactly the parameters its caller uses.
template <class F>
win::FARPROC Proc(F f) {
  return reinterpret_cast<win::FARPROC>(f);
}

class RunScriptDLGTest : public ::testing::Test {
 protected:
  // Builds the machine in dependency order: the folders are created before the simulation is
  // loaded, and the system folders and the log are set up before the script host. No command
  // reference is written here, so a test that needs one calls WriteReference before it creates the
  // dialog.
  RunScriptDLGTest() : sim(dir / "m") {
    sim.Folder('C', "Windows/System32");
    sim.Folder('C', "qvt/BASE");
    sim.Folder('C', "work");
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
    InitThreadLogging();
    ThreadLogger()->OnAddToLog = [this](const String& m, Integer l) { log.emplace_back(m, l); };
    // The settings are global; the copy is taken before the database folder is redirected, so the
    // destructor can put the former values back.
    saved = ShellSettings();
    ShellSettings().DatabaseFolder = u"C:\\qvt\\BASE\\";
    CreateMainUserScript();
    // Message boxes are answered with OK at once and their text is kept, so no test waits for a
    // user.
    SetMessageBoxService([this](const String& m, Integer, Cardinal, Integer, Integer, Integer) {
      shown.push_back(U8(m));
      return mrOk;
    });
    // The open and the save dialog both answer with nextName, which a test sets before it clicks.
    SetFileDialogService(
        {[this](const String&, const String&, const String&, const String&) { return nextName; },
         [this](const String&, const String&, const String&) { return nextName; }});
    // Both steps are repeated in the destructor, so exports that one test registers for amsi.dll
    // do not reach the next one.
    UnloadAmsiAPI();
    platform::ResetModules();
  }
  // The handlers capture this fixture or locals of a test body, so they are removed here while the
  // members they write to still exist. The logger is checked first because its pointer may be
  // null.
  ~RunScriptDLGTest() override {
    SetMessageBoxService(nullptr);
    SetFileDialogService({});
    SetFilteredSaveDialog(nullptr);
    SetProcessAppMessagesHandler(nullptr);
    UnloadAmsiAPI();
    platform::ResetModules();
    if (ThreadLogger()) ThreadLogger()->OnAddToLog = nullptr;
    EngineContext().MainUserScript.reset();
    ShellSettings() = saved;
  }
  // Writes a small reference with two functions in one group to the database folder. The ASSERT
  // macros leave just this helper when they fail; the calling test carries on.
  void WriteReference() {
    qvtdb::VseSource src;
    src.groups.push_back({1, 1, u"$QVT6010"});
    src.commands.push_back({1, 1, vkFunction, u"Alpha", u"function Alpha", u"$QVT6100", u""});
    src.commands.push_back({2, 1, vkFunction, u"Beta", u"function Beta", u"", u""});
    TBytes file;
    std::string error;
    ASSERT_TRUE(qvtdb::BuildVseFile(src, file, error)) << error;
    ASSERT_TRUE(qvtdb::WriteOutput(sim.HostPath('C', "qvt/BASE/vse.qvt"), file, error)) << error;
  }
  // Looks for an exact text at an exact level, so a message logged at another level does not
  // count.
  bool Logged(const std::string& text, Integer level) const {
    for (const auto& [m, l] : log)
      if (U8(m) == text && l == level) return true;
    return false;
  }

  // The order of declaration matters: sim is built from dir, and members are destroyed in reverse,
  // so the directory outlives the machine that lives in it.
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  TShellSettings saved;
  std::vector<std::pair<String, Integer>> log;
  std::vector<std::string> shown;
  String nextName;
};

TEST_F(RunScriptDLGTest, TheReferenceGivesTheExtraKeywords) {
  {
    TRunScriptDLG w;  // no reference: no keywords, nothing said
    EXPECT_EQ(w.Keywords, u"");
    EXPECT_TRUE(shown.empty());
  }
  WriteReference();
  TRunScriptDLG w;
  // Each name is preceded by a comma, so the list starts with one: Alpha and Beta give
  // ",Alpha,Beta".
  EXPECT_EQ(w.Keywords, u",Alpha,Beta");
  EXPECT_EQ(w.Caption, u"$QVT0281");
  EXPECT_FALSE(w.mbStopScript.Enabled);
}

TEST_F(RunScriptDLGTest, CheckAndRunShowTheErrorAtItsPosition) {
  TRunScriptDLG w;
  struct Case {
    const char* what;
    bool check;
    const char* text;
    std::string box;
    // A column of -2 also skips the fixed comparison, but the run-time error is still checked
    // against the position the host reports.
    Integer line, col;  // the cursor from 0; -1 none
  } cases[] = {
      {"check passes", true, "begin\r\n  OutRes := 'x';\r\nend.", "$QVT0992", -1, -1},
      {"compile error", true, "begin\r\n  OutRes := 'x';\r\n  Foo(1);\r\nend.", "", 2, 2},
      {"run passes", false, "begin OutRes := '5'; end.", "$QVT0990", -1, -1},
      {"run-time error", false, "var i: integer;\r\nbegin\r\n  i := 0;\r\n  i := 1 div i;\r\nend.",
       "$QVT0630: Script Runtime Error $QVT0093 4:", 3, -2},
      {"an empty memo runs as an empty program", false, "  \r\n", "$QVT0990", -1, -1},
      {"and checks", true, "", "$QVT0992", -1, -1},
  };
  // One dialog serves the cases in turn, so a passing case that follows a failing one also proves
  // that the old mark and cursor position are reset to -1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shown.clear();
    w.Text = UTF8ToString(c.text);
    c.check ? w.mbCheckScriptClick() : w.mbRunClick();
    // Exactly one box per click; the ASSERT also guards the access to shown[0] below.
    ASSERT_EQ(shown.size(), 1u);
    // An empty box skips the prefix check; the compile error is compared in full further down.
    if (!c.box.empty()) {
      EXPECT_EQ(shown[0].substr(0, c.box.size()), c.box);
    }
    EXPECT_EQ(w.CursorLine, c.line);
    EXPECT_EQ(w.MarkedLine, c.line);
    if (c.col >= 0) {
      EXPECT_EQ(w.CursorCol, c.col);
    }
    if (c.line >= 0) {
      // the box names the host's error and its position, which the cursor follows
      const std::string pos = U8(MainUserScript()->LastErrorPos());
      EXPECT_EQ(shown[0], "$QVT0630: " + U8(MainUserScript()->LastError()) + " $QVT0093 " + pos);
      EXPECT_EQ(pos.substr(0, pos.find(':')), std::to_string(c.line + 1));
      EXPECT_EQ(std::to_string(w.CursorCol + 1), pos.substr(pos.find(':') + 1));
    }
    EXPECT_TRUE(w.mbRun.Enabled);
    EXPECT_TRUE(w.mbCheckScript.Enabled);
    EXPECT_FALSE(w.mbStopScript.Enabled);
  }
  EXPECT_EQ(MainUserScript()->OutRes, u"");  // emptied by the run-time error
}

TEST_F(RunScriptDLGTest, ARunReportsItsProgressAndStops) {
  TRunScriptDLG w;
  TzProgress* progress = ThreadProgress();
  ASSERT_NE(progress, nullptr);
  bool before = false;
  // Stands for a handler installed before the run. It is called by hand at the end to show that
  // the run put it back.
  progress->OnProgress = [&before](Integer, Integer) { before = true; };
  std::vector<std::pair<Integer, Integer>> seen;
  bool stopWasEnabled = false;
  // Records the bar just while the script runs, so the reset to 0 afterwards does not become the
  // last entry.
  w.OnChanged = [&] {
    if (w.Running) seen.emplace_back(w.ProgressBar.Max, w.ProgressBar.Position);
  };
  // the user presses Stop while the loop runs
  SetProcessAppMessagesHandler([&] {
    // Messages may also be processed outside the run, where a click on Stop would mean nothing
    // here.
    if (!w.Running) return;
    // Read before the click, since the click itself may change the button.
    stopWasEnabled = w.mbStopScript.Enabled;
    w.mbStopScriptClick();
  });
  EngineContext().STOP = true;  // left from an earlier stop: the run clears it
  // The maximum of 10 and the step of 3 give the pair (10, 3) expected below. The loop has no end
  // of its own, so the click returns just because Stop breaks it; if Stop failed, the test would
  // hang.
  w.Text =
      u"var i: integer;\r\nbegin\r\n  GlobalProgressAddMax(10);\r\n  GlobalProgressStep(3);\r\n"
      u"  while True do i := i + 1;\r\nend.";
  w.mbRunClick();
  EXPECT_TRUE(stopWasEnabled);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (std::pair<Integer, Integer>(10, 3)));
  ASSERT_EQ(shown.size(), 1u);
  // The 35 characters end right after "$QVT", so the number of the message that follows is left
  // open.
  EXPECT_EQ(shown[0].substr(0, 35), "$QVT0630: Script Runtime Error $QVT");
  EXPECT_EQ(w.MarkedLine, 4);  // the loop's line
  EXPECT_EQ(w.ProgressBar.Position, 0);
  EXPECT_TRUE(w.mbRun.Enabled);
  EXPECT_FALSE(w.mbStopScript.Enabled);
  EXPECT_FALSE(w.Running);
  // the former progress handler is back
  progress->OnProgress(1, 1);
  EXPECT_TRUE(before);
}

TEST_F(RunScriptDLGTest, TheAMSIVerdictDecidesTheRun) {
  TRunScriptDLG w;
  w.Text = u"begin OutRes := 'ran'; end.";
  // The result of the AMSI check is looked for in the debug log, so that log is switched on for
  // both runs.
  DebugLogEnabled = true;
  std::vector<String> debug;
  // The handler refers to a local vector and must be taken off before the test returns.
  ThreadLogger()->OnAddToDebugLog = [&debug](const String& m) { debug.push_back(m); };
  // no antimalware interface here: said at the normal level, then the script runs
  w.mbRunClick();
  EXPECT_TRUE(Logged("$QVT6000", ltInfo));
  EXPECT_EQ(MainUserScript()->OutRes, u"ran");
  // a provider that finds the script malicious: nothing runs, Run and Check stay off
  auto& t = platform::Modules();
  // The first run found no interface, yet the next one must see these exports, so a failed lookup
  // may not be remembered for good.
  t.SetExport(u"amsi.dll", "AmsiInitialize", Proc(&AmsiInit));
  t.SetExport(u"amsi.dll", "AmsiUninitialize", Proc(&AmsiUninit));
  t.SetExport(u"amsi.dll", "AmsiOpenSession", Proc(&AmsiOpen));
  t.SetExport(u"amsi.dll", "AmsiCloseSession", Proc(&AmsiClose));
  t.SetExport(u"amsi.dll", "AmsiScanBuffer", Proc(&AmsiBuffer));
  t.SetExport(u"amsi.dll", "AmsiScanString", Proc(&AmsiString));
  // AMSI treats results from 32768 upwards as malware, so this is the lowest value that must block
  // the run.
  g_amsiResult = 32768;
  // The first run left 'ran' here; without clearing it, the check for an empty result could not
  // show that the script was held back.
  MainUserScript()->OutRes.clear();
  shown.clear();
  w.mbRunClick();
  EXPECT_EQ(shown, std::vector<std::string>{"Malware script"});
  EXPECT_EQ(MainUserScript()->OutRes, u"");
  EXPECT_FALSE(w.mbRun.Enabled);
  EXPECT_FALSE(w.mbCheckScript.Enabled);
  DebugLogEnabled = false;
  ThreadLogger()->OnAddToDebugLog = nullptr;
  // The run without an interface logs -1 and the blocked one logs 2; the search accepts them at
  // any place among the other debug messages.
  EXPECT_NE(std::find(debug.begin(), debug.end(), u"AMSI Check, Res = -1"), debug.end());
  EXPECT_NE(std::find(debug.begin(), debug.end(), u"AMSI Check, Res = 2"), debug.end());
}

TEST_F(RunScriptDLGTest, SaveWritesTheChosenEncodingAndLoadReadsItBack) {
  TRunScriptDLG w;
  const String text = u"begin\r\n  OutRes := 'Привет';\r\nend.";
  // The filter index goes both ways: offered keeps the entry the dialog was opened with, answer is
  // the one the user picks.
  Integer offered = 0, answer = 0;
  SetFilteredSaveDialog([&](const String&, const String& filter, const String&, const String& ext,
                            Integer& index) {
    EXPECT_EQ(filter,
              u"$QVT0988 (Ansi)|*.qvt|$QVT0988 (UTF-8)|*.qvt|$QVT0988 (Unicode)|*.qvt|$QVT1058");
    EXPECT_EQ(ext, u".txt");
    offered = index;
    index = answer;
    return nextName;
  });
  struct Case {
    // Entries count from 1 in the order of the filter: ANSI, UTF-8, Unicode, and as loaded. The
    // order of the cases matters, because entry 4 expects ANSI just because the case before it
    // loaded an ANSI file.
    Integer entry;
    bool unicodeDef;
    // The preselected entry follows the UnicodeDef setting, 2 when set and 1 when not, and not the
    // encoding of the file loaded last.
    Integer offered;
    // The byte order mark, if there is one, and the first letter of "begin". The literals are
    // split before the b because b is a hex digit and would otherwise be read as part of the
    // escape.
    std::string start;  // the file's first bytes
  } cases[] = {
      {3, false, 1,
       "\xFF\xFE"
       "b"},
      {2, true, 2,
       "\xEF\xBB\xBF"
       "b"},
      {1, false, 1, "begin"},
      {4, false, 1, "begin"},  // as loaded: ANSI
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    ShellSettings().UnicodeDef = c.unicodeDef;
    answer = c.entry;
    nextName = u"C:\\work\\s" + IntToStr(c.entry) + u".qvt";
    w.Text = text;
    w.mbSaveScriptClick();
    EXPECT_EQ(offered, c.offered);
    const std::string bytes =
        testsupport::ReadHostFile(sim.HostPath('C', "work/s" + std::to_string(c.entry) + ".qvt"));
    EXPECT_EQ(bytes.substr(0, c.start.size()), c.start);
    // Text and mark are spoiled first, so the checks below can pass only if the load restores the
    // one and removes the other.
    w.Text.clear();
    w.MarkedLine = 3;
    w.BitBtn1Click();
    EXPECT_EQ(w.MarkedLine, -1);
    // The ANSI forms are not compared, as the Cyrillic word may not survive an ANSI code page.
    if (c.entry == 2 || c.entry == 3) {
      EXPECT_EQ(U8(w.Text), U8(text));  // the forms that hold every character
    }
  }
  // the UTF-16 file read back is saved again as it was loaded
  nextName = u"C:\\work\\s3.qvt";
  w.BitBtn1Click();
  EXPECT_EQ(w.LoadedEncoding, TEncoding::UTF16LE);
  answer = 4;
  nextName = u"C:\\work\\again.qvt";
  w.mbSaveScriptClick();
  // Comparing whole files covers the byte order mark and the line ends as well as the text.
  EXPECT_EQ(testsupport::ReadHostFile(sim.HostPath('C', "work/again.qvt")),
            testsupport::ReadHostFile(sim.HostPath('C', "work/s3.qvt")));
  // a file that cannot be read is said and leaves the text
  shown.clear();
  nextName = u"C:\\work\\missing.qvt";
  w.BitBtn1Click();
  EXPECT_EQ(shown, std::vector<std::string>{"$QVT2108 C:\\work\\missing.qvt"});
  // The text is still the one read from s3.qvt, so the failed load must not clear the memo before
  // it has the new content.
  EXPECT_EQ(U8(w.Text), U8(text));
}

}  // namespace
