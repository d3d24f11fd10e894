// The system-check batch runners and the troubleshooting wizard engine over small script
// databases written with the database builder: failing scripts, STOP and PAUSE, progress, the
// wizard's search and fix with undo records, undo, and its XML items.

#include <filesystem>
#include <fstream>
#include <set>

#include "ScriptHostFixture.h"
#include "core/zBackupEngine.h"
#include "core/zEngineContext.h"
#include "core/zSharedFunctions.h"
#include "engine/zScriptDB.h"
#include "investigation/zXMLLogger.h"
#include "scripting/zSysCheckRunners.h"
#include "scripting/zWizard.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/EngineDb.h"

using scripttest::ScriptHostTest;
using scripttest::U16;
using scripttest::U8;

namespace {

class WizardTest : public ScriptHostTest {
 protected:
  WizardTest() {
    std::filesystem::create_directories(Host("BASE"));
    ShellSettings().DatabaseFolder = u"C:\\data\\BASE\\";
    ShellSettings().QuarantineBaseFolder = u"C:\\data\\";
    auto& ctx = EngineContext();
    ctx.SystemCheck = MakeOwnedNew<TSystemCheck>(u"C:\\data\\BASE\\");
    ctx.SystemIPU = MakeOwnedNew<TSystemIPU>(u"C:\\data\\BASE\\");
    ctx.XMLLogger = MakeOwnedNew<TXMLLogger>();
    ctx.STOP = ctx.PAUSE = false;
    SetProcessAppMessagesHandler([this] {
      ++pumps;
      if (onPump) onPump();
    });
  }
  ~WizardTest() override {
    SetProcessAppMessagesHandler(nullptr);
    auto& ctx = EngineContext();
    ctx.SystemCheck.reset();
    ctx.SystemIPU.reset();
    ctx.XMLLogger.reset();
    ctx.STOP = ctx.PAUSE = false;
  }
  void WriteDb(const std::string& file, const std::vector<qvtdb::ScriptSrc>& s, int row) {
    TBytes bytes;
    std::string error;
    ASSERT_TRUE(qvtdb::BuildScriptFile(s, row, 46000, bytes, error)) << error;
    ASSERT_TRUE(qvtdb::WriteOutput(Host("BASE/" + file), bytes, error)) << error;
  }
  // A wizard script: Check answers ALevel, Fix writes HKLM\SOFTWARE\QvtTest\V<id> and answers 7.
  static std::string WizardScript(const std::string& ALevel, int id) {
    std::string fix = "RegKeyIntParamWrite('HKEY_LOCAL_MACHINE', 'SOFTWARE\\QvtTest', 'V" +
                      std::to_string(id) + "', 5); Result := 7;";
    return "function Check : integer; begin Result := " + ALevel +
           "; end;\r\nfunction Fix : integer; begin " + fix +
           " end;\r\nfunction Check64 : integer; begin Result := Check; end;\r\n"
           "function Fix64 : integer; begin Result := Fix; end;\r\n";
  }
  std::vector<std::string> Items(const std::string& tag) const {
    std::vector<std::string> r;
    const TXMLLogger& x = *EngineContext().XMLLogger;
    for (int i = 0; i < x.TagCount(); ++i)
      if (U8(x.TagName(i)) == tag)
        for (const String& l : x.TagLines(i)) r.push_back(U8(l));
    return r;
  }
  std::vector<std::string> Gui(const std::string& prefix) const {
    std::vector<std::string> r;
    for (const String& g : gui)
      if (StartsStr(U16(prefix), g)) r.push_back(U8(g));
    return r;
  }
  bool LoggedAt(const std::string& text, Integer level) const {
    for (auto& [m, l] : log)
      if (U8(m) == text && l == level) return true;
    return false;
  }
  TGUILink Link() const { return host->GUILink; }
  bool UndoFileExists() const {
    return std::filesystem::exists(sim.HostPath('C', "data/Backup/tsw.zbk"));
  }

  int pumps = 0;
  std::function<void()> onPump;
};

TEST_F(WizardTest, BatchGoesOnAfterAScriptThatFailsToCompile) {
  WriteDb("syscheck.qvt",
          {{0, "finder", "begin AddToLog('found ' + AScriptName); end."},
           {0, "broken", "begin x := ; end."},
           {0, "last", "begin AddToLog('ran ' + AScriptName); end."}},
          0);
  EXPECT_TRUE(ExecuteSysChkEV(Link()));
  EXPECT_TRUE(LoggedAt("found finder", ltInfo));
  EXPECT_TRUE(Logged("$QVT0681: "));
  EXPECT_TRUE(LoggedAt("$QVT0664 1 \"broken\"", ltError));
  EXPECT_TRUE(LoggedAt("begin x := ; end.", ltPlain));
  EXPECT_TRUE(LoggedAt("ran last", ltInfo));
  EXPECT_EQ(Gui("1:MAIN-STATUSBAR"),
            (std::vector<std::string>{"1:MAIN-STATUSBAR=$QVT0747 finder",
                                      "1:MAIN-STATUSBAR=$QVT0747 broken",
                                      "1:MAIN-STATUSBAR=$QVT0747 last", "1:MAIN-STATUSBAR="}));

  // The IPU runner names only the number, and empties the system-check menu.
  log.clear();
  WriteDb("sysipu.qvt", {{0, "broken", "begin x := ; end."}}, 0);
  EngineContext().SysCheckMenu.push_back({u"a", u"b", 0});
  EXPECT_TRUE(ExecuteSysChkIPU(Link()));
  EXPECT_TRUE(LoggedAt("$QVT0664 0", ltError));
  EXPECT_FALSE(LoggedAt("begin x := ; end.", ltPlain));
  EXPECT_TRUE(EngineContext().SysCheckMenu.empty());
}

TEST_F(WizardTest, BatchProgressAndMessagePumps) {
  std::vector<qvtdb::ScriptSrc> s;
  for (int i = 0; i < 12; ++i) s.push_back({0, "s" + std::to_string(i), "begin end."});
  WriteDb("syscheck.qvt", s, 0);
  TzProgress* p = ThreadProgress();
  p->SetMax(0);
  p->SetCurrent(0);
  EXPECT_TRUE(ExecuteSysChkEV(Link()));
  std::vector<std::string> pos = {"1:MAIN-PROGRESS-POS=0"};
  for (int i = 0; i < 12; ++i) pos.push_back("1:MAIN-PROGRESS-POS=" + std::to_string(i));
  EXPECT_EQ(Gui("1:MAIN-PROGRESS-POS"), pos);
  EXPECT_EQ(Gui("1:MAIN-PROGRESS-MAX"), std::vector<std::string>{"1:MAIN-PROGRESS-MAX=12"});
  EXPECT_EQ(pumps, 3);  // after scripts 0, 5 and 10
  EXPECT_EQ(p->Max(), 12);
  EXPECT_EQ(p->Current(), 12);

  // A missing database runs nothing.
  std::filesystem::remove(Host("BASE/syscheck.qvt"));
  gui.clear();
  EXPECT_FALSE(ExecuteSysChkEV(Link()));
  EXPECT_TRUE(gui.empty());
}

TEST_F(WizardTest, PauseHoldsTheBatchAndStopEndsIt) {
  WriteDb("syscheck.qvt", {{0, "a", "begin AddToLog('ran a'); end."}}, 0);
  auto& ctx = EngineContext();
  ctx.PAUSE = true;
  onPump = [&] { ctx.PAUSE = false; };
  EXPECT_TRUE(ExecuteSysChkEV(Link()));
  EXPECT_TRUE(Logged("ran a"));
  auto status = Gui("1:MAIN-STATUSBAR");
  ASSERT_GE(status.size(), 2u);
  EXPECT_EQ(status[0], "1:MAIN-STATUSBAR=$QVT0701");
  EXPECT_EQ(status[1], "1:MAIN-STATUSBAR=$QVT0965");

  // STOP while paused: nothing runs, no "$QVT0965", no final status.
  log.clear();
  gui.clear();
  ctx.PAUSE = true;
  onPump = [&] { ctx.STOP = true; };
  EXPECT_FALSE(ExecuteSysChkEV(Link()));
  EXPECT_FALSE(Logged("ran a"));
  EXPECT_EQ(Gui("1:MAIN-STATUSBAR"), std::vector<std::string>{"1:MAIN-STATUSBAR=$QVT0701"});
}

TEST_F(WizardTest, ScriptFunctionsRunTheBatchWithoutGuiLink) {
  WriteDb("syscheck.qvt", {{0, "a", "begin AddToLog('ran a'); end."}}, 0);
  ASSERT_TRUE(Run("begin ExecuteSysChkEV; end."));
  EXPECT_TRUE(Logged("ran a"));
  EXPECT_EQ(gui, std::vector<String>{u"1:MAIN-ENABLE="});  // only the outer run's own end
}

TEST_F(WizardTest, WizardFindsFixesRecordsAndUndoes) {
  WriteDb("tsw.qvt",
          {{10, "one", WizardScript("1", 10)},
           {11, "two", WizardScript("2", 11)},
           {12, "three", WizardScript("3", 12)},
           {13, "word", WizardScript("StrToInt('x')", 13)}},
          4);
  // Check level 2, never fixing: levels 2 and 3 are found, not fixed; no undo file.
  EXPECT_EQ(ExecuteWizard(u"tsw", 2, -1, Link(), TSetupLink(), true, -1), 2);
  EXPECT_TRUE(LoggedAt(" >> two", ltFinding));
  EXPECT_TRUE(LoggedAt(" >> three", ltFinding));
  EXPECT_FALSE(LoggedAt(" >> one", ltFinding));
  EXPECT_EQ(Items("WIZARD-TSW"),
            (std::vector<std::string>{"<ITEM ID=\"11\" Level=\"2\" Fixed=\"0\" />",
                                      "<ITEM ID=\"12\" Level=\"3\" Fixed=\"0\" />"}));
  EXPECT_FALSE(UndoFileExists());
  EXPECT_EQ(Eval("IntToStr(RegKeyIntParamRead('HKEY_LOCAL_MACHINE', 'SOFTWARE\\QvtTest', 'V11'))"),
            "4294967295");

  // Fix level 2 with backup: both fixed, items replaced, the undo file written.
  EXPECT_EQ(ExecuteWizard(u"tsw", 2, 2, Link(), TSetupLink(), true, -1), 2);
  EXPECT_TRUE(LoggedAt(" >>> two - $QVT1600", ltFinding));
  EXPECT_EQ(Items("WIZARD-TSW"),
            (std::vector<std::string>{"<ITEM ID=\"11\" Level=\"7\" Fixed=\"1\" />",
                                      "<ITEM ID=\"12\" Level=\"7\" Fixed=\"1\" />"}));
  EXPECT_EQ(Eval("IntToStr(RegKeyIntParamRead('HKEY_LOCAL_MACHINE', 'SOFTWARE\\QvtTest', 'V11'))"),
            "5");
  ASSERT_TRUE(UndoFileExists());
  TMemoryStream ms;
  ms.LoadFromFile(u"C:\\data\\Backup\\tsw.zbk");
  TZBackupEngine undo;
  ASSERT_TRUE(undo.LoadBackupDB(ms));
  // Each fix under its script's backup id, as the wizard window lists and undoes them.
  std::set<std::string> ids;
  for (const auto& e : undo.BackupDB()) ids.insert(U8(e.BackupId));
  EXPECT_EQ(ids, (std::set<std::string>{"TSW.11", "TSW.12"}));
  undo.UndoChanges(WizardBackupId(u"tsw", 11), true);
  EXPECT_EQ(Eval("IntToStr(RegKeyIntParamRead('HKEY_LOCAL_MACHINE', 'SOFTWARE\\QvtTest', 'V11'))"),
            "4294967295");

  // One script by its ID; an ID not in the database finds nothing.
  EXPECT_EQ(ExecuteWizard(u"tsw", 1, -1, Link(), TSetupLink(), false, 10), 1);
  EXPECT_EQ(ExecuteWizard(u"tsw", 1, -1, Link(), TSetupLink(), false, 99), 0);
  EXPECT_TRUE(Items("WIZARD-TSW").empty());
  // From a script, with four arguments.
  EXPECT_EQ(Eval("IntToStr(ExecuteWizard('TSW', 3, -1, false))"), "1");
}

TEST_F(WizardTest, WizardRefusesBadLevelsNamesAndDatabases) {
  WriteDb("tsw.qvt", {{11, "two", WizardScript("2", 11)}}, 4);
  EngineContext().XMLLogger->AddItem(u"WIZARD-TSW", u"<ITEM old />");
  EXPECT_EQ(ExecuteWizard(u"tsw", 0, -1, Link(), TSetupLink(), false, -1), -1);
  EXPECT_TRUE(Items("WIZARD-TSW").empty());
  EXPECT_EQ(ExecuteWizard(u"tsw", 4, -1, Link(), TSetupLink(), false, -1), -1);
  EXPECT_EQ(ExecuteWizard(u"missing", 2, -1, Link(), TSetupLink(), false, -1), -1);
  EXPECT_EQ(ExecuteWizard(u"..\\BASE\\tsw", 2, 2, Link(), TSetupLink(), true, -1), -1);
  // A damaged database does not load.
  std::ofstream(Host("BASE/bad.qvt")) << "not a database";
  EXPECT_EQ(ExecuteWizard(u"bad", 2, -1, Link(), TSetupLink(), false, -1), -1);
}

// A stop keeps the undo records of the fixes made before it: they stay on the machine and must
// be undoable. Without any fix no undo file is written.
TEST_F(WizardTest, WizardStopKeepsTheUndoRecordsOfItsFixesAndSendsNoFinalStatus) {
  WriteDb("tsw.qvt", {{11, "two", WizardScript("2", 11)}, {12, "three", WizardScript("3", 12)}}, 4);
  onGUI = [&](const String& msg, const String& param, Variant&) {
    if (msg == u"MAIN-PROGRESS-POS" && param == u"0" && Logged(" >>> two"))
      EngineContext().STOP = true;
    return true;
  };
  EXPECT_EQ(ExecuteWizard(u"tsw", 2, 2, Link(), TSetupLink(), true, -1), 1);
  EXPECT_TRUE(Logged(" >>> two"));
  EXPECT_FALSE(Logged(" >>> three - $QVT1600"));
  EXPECT_TRUE(Gui("1:MAIN-STATUSBAR=").size() == 1);  // the status of script 0 only
  for (const auto& g : Gui("1:MAIN-STATUSBAR")) EXPECT_NE(g, "1:MAIN-STATUSBAR=");
  const std::string v11 =
      "IntToStr(RegKeyIntParamRead('HKEY_LOCAL_MACHINE', 'SOFTWARE\\QvtTest', 'V11'))";
  EXPECT_EQ(Eval(v11), "5");
  ASSERT_TRUE(UndoFileExists());
  TMemoryStream ms;
  ms.LoadFromFile(u"C:\\data\\Backup\\tsw.zbk");
  TZBackupEngine undo;
  ASSERT_TRUE(undo.LoadBackupDB(ms));
  undo.UndoChanges(WizardBackupId(u"tsw", 11), true);
  EXPECT_EQ(Eval(v11), "4294967295");

  // Stopped before any fix: nothing to record, no undo file.
  std::filesystem::remove(sim.HostPath('C', "data/Backup/tsw.zbk"));
  EngineContext().STOP = false;
  onGUI = [&](const String& msg, const String&, Variant&) {
    if (msg == u"MAIN-PROGRESS-MAX") EngineContext().STOP = true;
    return true;
  };
  EXPECT_EQ(ExecuteWizard(u"tsw", 2, 2, Link(), TSetupLink(), true, -1), 0);
  EXPECT_FALSE(UndoFileExists());
}

// The log says how many problems were fixed and where their undo is: the undo file and the
// wizard window's category of the database.
TEST_F(WizardTest, WizardSaysWhatItFixedAndWhereTheUndoIs) {
  WriteDb("ESC.qvt", {{1, "one", WizardScript("3", 1)}, {2, "two", WizardScript("3", 2)}}, 4);
  EXPECT_EQ(ExecuteWizard(u"ESC", 3, 0, Link(), TSetupLink(), true, -1), 2);
  EXPECT_TRUE(LoggedAt("$QVT6630 2. $QVT6631 " + U8(DisplayFileName(u"C:\\data\\Backup\\ESC.zbk")) +
                           " ($QVT6632 \"$QVT1245\", \"$QVT1607\", $QVT1244 \"$QVT6640\").",
                       ltFinding));
  EXPECT_TRUE(std::filesystem::exists(Host("Backup/ESC.zbk")));
  // Nothing fixed, nothing said.
  log.clear();
  EXPECT_EQ(ExecuteWizard(u"ESC", 3, -1, Link(), TSetupLink(), true, -1), 2);
  EXPECT_FALSE(Logged("$QVT6630"));
}

// A fix is kept only with its undo on disk: where the undo file cannot be written the fix is
// taken back at once, said, and no further fix runs.
TEST_F(WizardTest, WizardTakesBackAFixWhoseUndoCannotBeWritten) {
  WriteDb("tsw.qvt", {{11, "two", WizardScript("2", 11)}, {12, "three", WizardScript("3", 12)}}, 4);
  std::ofstream(Host("Backup")) << "a file where the backup store belongs";
  EXPECT_EQ(ExecuteWizard(u"tsw", 2, 2, Link(), TSetupLink(), true, -1), 2);
  const std::string v = "IntToStr(RegKeyIntParamRead('HKEY_LOCAL_MACHINE', 'SOFTWARE\\QvtTest', 'V";
  EXPECT_EQ(Eval(v + "11'))"), "4294967295");
  EXPECT_EQ(Eval(v + "12'))"), "4294967295");
  EXPECT_TRUE(LoggedAt("$QVT6634 two (" + U8(DisplayFileName(u"C:\\data\\Backup\\tsw.zbk")) + ")",
                       ltError));
  EXPECT_FALSE(Logged(" >>> "));
  EXPECT_FALSE(Logged("$QVT6630"));
  EXPECT_EQ(Items("WIZARD-TSW"),
            (std::vector<std::string>{"<ITEM ID=\"11\" Level=\"7\" Fixed=\"0\" />",
                                      "<ITEM ID=\"12\" Level=\"3\" Fixed=\"0\" />"}));
}

// An undo file that is there but cannot be read would be replaced by the new records alone: the
// problems are reported and nothing is fixed, and the file stays as it was.
TEST_F(WizardTest, WizardFixesNothingWhenTheUndoFileCannotBeRead) {
  WriteDb("tsw.qvt", {{11, "two", WizardScript("2", 11)}}, 4);
  std::filesystem::create_directories(Host("Backup"));
  std::ofstream(Host("Backup/tsw.zbk")) << "BACKUP but not an undo file";
  EXPECT_EQ(ExecuteWizard(u"tsw", 2, 2, Link(), TSetupLink(), true, -1), 1);
  EXPECT_TRUE(Logged("$QVT6633 " + U8(DisplayFileName(u"C:\\data\\Backup\\tsw.zbk")) + " ("));
  EXPECT_EQ(Eval("IntToStr(RegKeyIntParamRead('HKEY_LOCAL_MACHINE', 'SOFTWARE\\QvtTest', 'V11'))"),
            "4294967295");
  EXPECT_EQ(testsupport::ReadHostFile(Host("Backup/tsw.zbk")), "BACKUP but not an undo file");
}

}  // namespace

namespace {

// The shipped category "tsw", built from its source: the autorun check finds autorun allowed on
// network drives, the fix changes the value and is recorded in the undo file.
TEST_F(WizardTest, ShippedTswFindsAndFixes) {
  TBytes bytes;
  std::string error;
  ASSERT_TRUE(qvtdb::BuildEngineDatabase("custom", testsupport::SourceDir() + "/data/base/tsw.src",
                                         bytes, error))
      << error;
  ASSERT_TRUE(qvtdb::WriteOutput(Host("BASE/tsw.qvt"), bytes, error)) << error;
  const std::string autorun =
      "IntToStr(RegKeyIntParamRead('HKEY_LOCAL_MACHINE', "
      "'SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer', 'NoDriveTypeAutoRun'))";
  // Windows' own 0x91 keeps autorun off on network drives: nothing to find.
  ASSERT_TRUE(
      Run("begin RegKeyIntParamWrite('HKEY_LOCAL_MACHINE', "
          "'SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer', "
          "'NoDriveTypeAutoRun', $91); end."));
  EXPECT_EQ(ExecuteWizard(u"tsw", 2, -1, Link(), TSetupLink(), false, -1), 0);
  ASSERT_TRUE(
      Run("begin RegKeyIntParamWrite('HKEY_LOCAL_MACHINE', "
          "'SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer', "
          "'NoDriveTypeAutoRun', 0); end."));
  EXPECT_EQ(ExecuteWizard(u"tsw", 2, -1, Link(), TSetupLink(), false, -1), 1);
  EXPECT_EQ(ExecuteWizard(u"tsw", 2, 2, Link(), TSetupLink(), true, -1), 1);
  EXPECT_EQ(Eval(autorun), "255");
  EXPECT_TRUE(UndoFileExists());
  EXPECT_EQ(ExecuteWizard(u"tsw", 2, -1, Link(), TSetupLink(), false, -1), 0);
}

}  // namespace
