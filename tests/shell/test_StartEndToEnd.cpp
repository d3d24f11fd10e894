// The running program after the same start as the executable (RunProgram, offscreen, on this
// computer): what the language file asks for (an external text database by its absolute path on
// this computer, the thread locale), hints kept for the hint pause, a command-line script that the
// antimalware check finds malicious, and the troubleshooting wizard's undo of a fix that left
// scripts for its undo.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QSlider>
#include <QToolTip>
#include <filesystem>
#include <fstream>

#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zRegistry.h"
#include "core/zTranslateDB.h"
#include "engine/zAMSI.h"
#include "platform/WinModule.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"
#include "shell/uMain.h"
#include "shell/uRepairWizard.h"
#include "shell/uShellPlatform.h"
#include "shell/uStart.h"
#include "shell/ui/uMainView.h"
#include "shell/ui/uStartWindows.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/EngineDb.h"

namespace fs = std::filesystem;

namespace {

bool LogHas(const TMain& AMain, const String& AText) {
  for (const TLogLine& l : AMain.reLogMemo.Lines)
    if (l.Text.find(AText) != String::npos) return true;
  return false;
}

// An antimalware provider in the module table that finds a text malicious when it holds the word
// "Malicious".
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
int32_t AmsiBuffer(HAMSICONTEXT, void* b, uint32_t n, const char16_t*, HAMSISESSION, int32_t* r) {
  const std::string text(static_cast<const char*>(b), n);
  *r = text.find("Malicious") != std::string::npos ? 32768 : 1;
  return 0;
}
int32_t AmsiString(HAMSICONTEXT, const char16_t*, const char16_t*, HAMSISESSION, int32_t* r) {
  *r = 1;
  return 0;
}
template <class F>
win::FARPROC Proc(F f) {
  return reinterpret_cast<win::FARPROC>(f);
}

class StartEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    prog = fs::path(tmp.path()) / "prog";
    fs::create_directories(prog);
    const fs::path base = fs::path(testsupport::BuildDir()) / "BASE";
    if (!fs::exists(base / "lang_EN.qvt")) GTEST_SKIP() << "the databases are built by the build";
    fs::copy(base, prog / "BASE", fs::copy_options::recursive);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("QVT_MACHINE");
    ShellGlobals().ExeFileName = testsupport::HostDrivePath((prog / "qvt").string());
  }
  void TearDown() override {
    ShellPlatform::SetNobodyCanAnswerOverride(-1);
    ShellGlobals().ExeFileName.clear();
    UnloadAmsiAPI();
    platform::ResetModules();
  }
  int Run(const std::vector<String>& AArgs, const TProgramReady& AReady) {
    return RunWindowedProgram((prog / "qvt").string(), AArgs, AReady);
  }

  testsupport::TempDir tmp;
  fs::path prog;
};

TEST_F(StartEndToEnd, LanguageFileTextsLocaleAndHints) {
  const fs::path texts = fs::path(tmp.path()) / "texts" / "ext.txt";
  fs::create_directories(texts.parent_path());
  std::ofstream(texts) << "QVT0063=\"Outside texts\"\r\n";
  std::ofstream(prog / "qvt.loc") << "[Main]\r\nLang=EN\r\n[EN]\r\nTxtLocDB=" << texts.string()
                                  << "\r\nThreadLocale=1049\r\n";
  bool ran = false;
  Run({u"DEBUG=Y"}, [&](TMain& main, TMainView& view) {
    ran = true;
    EXPECT_EQ(main.ExtTranslateDB.Count(), 1);
    EXPECT_EQ(TranslateStr(u"$QVT0063"), u"Outside texts");
    EXPECT_EQ(win::GetThreadLocale(), 1049u);
    EXPECT_TRUE(LogHas(main, u"[LOCALE] ThreadLocale=1049"));
    // A hint shown by the mouse resting on the heuristic level stays for ten seconds.
    auto* level = view.findChild<QSlider*>(QStringLiteral("tbEvLevel"));
    ASSERT_NE(level, nullptr);
    ASSERT_FALSE(level->toolTip().isEmpty());
    QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), level->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(level, &hover);
    EXPECT_EQ(level->toolTipDuration(), 10000);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), level->toolTip());
    QToolTip::hideText();
    QCoreApplication::exit(0);
  });
  EXPECT_TRUE(ran);
}

// The antimalware check before a user's script from the command line; a file that the script
// runs is run by the script host, which checks no text (only the user's own script is checked).
TEST_F(StartEndToEnd, ScriptsFoundMaliciousDoNotRun) {
  const fs::path dir = tmp.path();
  auto write = [&](const char* AName, const std::string& AText) {
    std::ofstream(dir / AName) << AText;
    return (dir / AName).string();
  };
  auto marks = [&](const char* AName) {
    return "AddLineToTxtFile('" + (dir / AName).string() + "', 'ran');";
  };
  const std::string inner =
      write("inner.pas", "{ Malicious } begin " + marks("inner.txt") + " end.");
  const std::string outer =
      write("outer.pas", "begin ExecuteScript('" + inner + "'); " + marks("outer.txt") + " end.");
  const std::string bad = write("bad.pas", "{ Malicious } begin " + marks("bad.txt") + " end.");
  auto run = [&](const std::string& AScript) {
    fs::remove(dir / "amsi.log");
    const int code = Run({u"SCRIPT=" + UTF8ToString(AScript),
                          u"SpoolLog=" + UTF8ToString((dir / "amsi.log").string())},
                         [&](TMain&, TMainView&) {
                           // The provider is there before the script's timer fires (300 ms after
                           // start).
                           platform::ModuleTable& t = platform::Modules();
                           t.SetExport(u"amsi.dll", "AmsiInitialize", Proc(&AmsiInit));
                           t.SetExport(u"amsi.dll", "AmsiUninitialize", Proc(&AmsiUninit));
                           t.SetExport(u"amsi.dll", "AmsiOpenSession", Proc(&AmsiOpen));
                           t.SetExport(u"amsi.dll", "AmsiCloseSession", Proc(&AmsiClose));
                           t.SetExport(u"amsi.dll", "AmsiScanBuffer", Proc(&AmsiBuffer));
                           t.SetExport(u"amsi.dll", "AmsiScanString", Proc(&AmsiString));
                         });
    UnloadAmsiAPI();
    return code;
  };
  EXPECT_EQ(run(bad), 8);
  EXPECT_FALSE(fs::exists(dir / "bad.txt"));
  std::string log = testsupport::ReadHostFile((dir / "amsi.log").string());
  EXPECT_NE(log.find("The script failed: Malware script"), std::string::npos) << log;

  EXPECT_EQ(run(outer), 0);
  EXPECT_TRUE(fs::exists(dir / "outer.txt"));
  EXPECT_TRUE(fs::exists(dir / "inner.txt"));
  log = testsupport::ReadHostFile((dir / "amsi.log").string());
  EXPECT_EQ(log.find("Malware script"), std::string::npos) << log;
}

// A fix that leaves an undo script is undone by that script (the registry records are not played
// back); a fix whose check script refuses its undo is left as it is.
TEST_F(StartEndToEnd, WizardUndoRunsTheScriptsTheFixLeft) {
  const std::string key = "SOFTWARE\\QvtUndoTest";
  auto fix = [&](const std::string& AValue, const std::string& ACheck, const std::string& AUndo) {
    return "function Check : integer; begin Result := 3; end;\r\n"
           "function Fix : integer; begin RegKeyIntParamWrite('HKEY_LOCAL_MACHINE', '" +
           key + "', '" + AValue + "', 1); SetBackupScripts('" + ACheck + "', '" + AUndo +
           "'); Result := 1; end;\r\n"
           "function Check64 : integer; begin Result := Check; end;\r\n"
           "function Fix64 : integer; begin Result := Fix; end;";
  };
  std::vector<qvtdb::ScriptSrc> scripts = {
      {31, "by script",
       fix("Fixed1", "",
           "function DoUndo : integer; begin RegKeyIntParamWrite(''HKEY_LOCAL_MACHINE'', ''" + key +
               "'', ''Undone1'', 1); Result := 0; end;")},
      {32, "refused", fix("Fixed2", "function Check : integer; begin Result := 3; end;", "")},
  };
  TBytes bytes;
  std::string error;
  ASSERT_TRUE(qvtdb::BuildScriptFile(scripts, 4, 46000, bytes, error)) << error;
  ASSERT_TRUE(qvtdb::WriteOutput((prog / "BASE" / "tsw.qvt").string(), bytes, error)) << error;
  auto value = [](const char16_t* AName) {
    TRegistry r;
    r.SetRootKey(win::HKEY_LOCAL_MACHINE);
    return r.OpenKeyReadOnly(u"SOFTWARE\\QvtUndoTest") && r.ValueExists(AName);
  };
  bool ran = false;
  Run({u"LANG=EN"}, [&](TMain&, TMainView&) {
    ran = true;
    TRepairWizard w;
    w.Execute([&](TRepairWizard& AWizard) -> Word {
      AWizard.cbLevel.ItemIndex = 0;
      AWizard.mbStartClick();
      EXPECT_EQ(AWizard.clProblems.Items.size(), 2u);
      for (auto& i : AWizard.clProblems.Items) i.Checked = true;
      AWizard.clProblemsClickCheck();
      AWizard.mbFixProblemsClick();
      EXPECT_TRUE(value(u"Fixed1") && value(u"Fixed2"));
      AWizard.PageControl1Change(1);
      EXPECT_EQ(AWizard.clUndo.Items.size(), 2u);
      for (auto& i : AWizard.clUndo.Items) i.Checked = true;
      AWizard.clUndoClickCheck();
      AWizard.mbUndoClick();
      return Word(mrOk);
    });
    EXPECT_TRUE(value(u"Undone1"));
    EXPECT_TRUE(value(u"Fixed1"));  // undone by its script, not by playing the records back
    EXPECT_TRUE(value(u"Fixed2"));  // its check refused the undo
    QCoreApplication::exit(0);
  });
  EXPECT_TRUE(ran);
}

}  // namespace
