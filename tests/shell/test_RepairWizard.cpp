// The troubleshooting wizard window's model over a small wizard database on a simulated machine:
// severity filter, stop, fix with undo records per script, the undo list, undo, and the menu.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"
#include "shell/uRepairWizard.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/EngineDb.h"

namespace {

// Runs the troubleshooting wizard's model without its window, against a tiny script database built
// for each test on a simulated machine. The database holds scripts p0 to p4, whose checks report
// different severities and whose fixes each write one registry value. A test sets the fields of
// the model, calls its click handlers directly, then looks at the lists, the message boxes
// recorded in shown, the registry and the undo file. The settings, the message box service and the
// main script host are process-wide, so the fixture installs them before each test and takes them
// down after it.
std::string U8(const String& s) { return UTF8Encode(s); }

// Member order matters: sim is built from dir, and machine, loaded from sim, is destroyed before
// both.
class RepairWizardTest : public ::testing::Test {
 protected:
  RepairWizardTest() : sim(dir / "m") {
    sim.Folder('C', "Windows/System32");
    sim.Folder('C', "qvt/BASE");
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
    InitThreadLogging();
    // Copied before the folders below are changed, so the destructor can put the process-wide
    // settings back.
    saved = ShellSettings();
    ShellSettings().ProgramFolder = u"C:\\qvt\\";
    ShellSettings().DatabaseFolder = u"C:\\qvt\\BASE\\";
    CreateMainUserScript();
    // Every box is answered with Yes, so a question never holds up a fix or an undo; its text is
    // kept for the tests to compare.
    SetMessageBoxService([this](const String& m, Integer, Cardinal, Integer, Integer, Integer) {
      shown.push_back(U8(m));
      return mrYes;
    });
    std::vector<qvtdb::ScriptSrc> s;
    // Each string becomes the expression that Check returns. The last one raises a conversion
    // error when it runs, so p4 shows that a failing check is neither listed nor reported in a
    // box.
    const char* levels[] = {"0", "1", "2", "3", "StrToInt('x')"};
    // Script i gets the id 20 + i, the name p<i> and its own registry value V<i>, so a fix or undo
    // of one script can be told from the others. The 64-bit functions only call the plain ones,
    // which gives the same result whichever pair is run.
    for (int i = 0; i < 5; ++i)
      s.push_back({uint16_t(20 + i), "p" + std::to_string(i),
                   "function Check : integer; begin Result := " + std::string(levels[i]) +
                       "; end;\r\nfunction Fix : integer; begin RegKeyIntParamWrite("
                       "'HKEY_LOCAL_MACHINE', 'SOFTWARE\\QvtTest', 'V" +
                       std::to_string(i) +
                       "', 5); Result := 1; end;\r\nfunction Check64 : integer; begin Result := "
                       "Check; end;\r\nfunction Fix64 : integer; begin Result := Fix; end;"});
    TBytes bytes;
    std::string error;
    EXPECT_TRUE(qvtdb::BuildScriptFile(s, 4, 46000, bytes, error)) << error;
    EXPECT_TRUE(qvtdb::WriteOutput(sim.HostPath('C', "qvt/BASE/tsw.qvt"), bytes, error)) << error;
    w.cbCategory.ItemIndex = 0;
    w.cbLevel.ItemIndex = 1;
  }
  // The handlers capture the fixture or its members, so they are cleared here, while those members
  // still exist.
  ~RepairWizardTest() override {
    SetMessageBoxService(nullptr);
    SetProcessAppMessagesHandler(nullptr);
    EngineContext().MainUserScript.reset();
    ShellSettings() = saved;
  }
  std::vector<std::string> Captions(const TCheckListBoxState& l) const {
    std::vector<std::string> r;
    for (auto& i : l.Items) r.push_back(U8(i.Caption));
    return r;
  }
  // Reads V<i> back through the script host, the same way the fixes write it. A value that is
  // absent reads as 4294967295, which is -1 taken as an unsigned 32-bit number.
  std::string Value(int i) {
    MainUserScript()->ExecuteScript(
        u"",
        UTF8ToString("begin OutRes := IntToStr(RegKeyIntParamRead('HKEY_LOCAL_MACHINE', "
                     "'SOFTWARE\\QvtTest', 'V" +
                     std::to_string(i) + "')); end."),
        u"", false);
    return U8(MainUserScript()->OutRes);
  }
  bool UndoFile() const { return std::filesystem::exists(sim.HostPath('C', "qvt/Backup/tsw.zbk")); }

  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  TShellSettings saved;
  TRepairWizard w;
  std::vector<std::string> shown;
};

TEST_F(RepairWizardTest, SeverityChoosesTheListedProblems) {
  struct Case {
    Integer level;
    std::vector<std::string> listed;
  };
  // The lowest severity listed is 3 minus the level index: index 0 lists only 3, index 2 lists 1
  // and up. p0 reports 0 and is not listed at any level.
  for (const Case& c : {Case{0, {"p3"}}, Case{1, {"p2", "p3"}}, Case{2, {"p1", "p2", "p3"}}}) {
    w.cbLevel.ItemIndex = c.level;
    w.mbStartClick();
    EXPECT_EQ(Captions(w.clProblems), c.listed) << c.level;
    EXPECT_TRUE(w.mbStart.Enabled);
    EXPECT_FALSE(w.mbStop.Enabled);
    EXPECT_FALSE(w.mbFixProblems.Enabled);
  }
  EXPECT_TRUE(shown.empty());
  // Another category (no database) lists nothing and says so.
  w.cbCategory.ItemIndex = 1;
  w.mbStartClick();
  EXPECT_TRUE(w.clProblems.Items.empty());
  EXPECT_EQ(shown, std::vector<std::string>{"$QVT1247"});
}

TEST_F(RepairWizardTest, StopEndsTheSearch) {
  // Stop is pressed from inside the message pump, as a user would do it in the middle of a search.
  // Without it, level index 2 would list p1, p2 and p3.
  SetProcessAppMessagesHandler([this] {
    if (w.ProgressBar.Position == 1) w.mbStopClick();
  });
  w.cbLevel.ItemIndex = 2;
  w.mbStartClick();
  // the stop made while p1 is about to run is seen before p2
  EXPECT_EQ(Captions(w.clProblems), std::vector<std::string>{"p1"});
  EXPECT_EQ(shown, std::vector<std::string>{"$QVT0964"});
}

TEST_F(RepairWizardTest, FixRecordsPerScriptAndUndoRemovesThem) {
  TZBackupEngine* own = MainUserScript()->BackupEngine;
  w.mbStartClick();
  ASSERT_EQ(Captions(w.clProblems), (std::vector<std::string>{"p2", "p3"}));
  w.pmSelectAllClick();
  EXPECT_TRUE(w.mbFixProblems.Enabled);
  w.mbFixProblemsClick();
  EXPECT_TRUE(w.clProblems.Items.empty());
  EXPECT_EQ(shown.back(), "$QVT1246");
  EXPECT_EQ(Value(2), "5");
  EXPECT_EQ(Value(3), "5");
  EXPECT_TRUE(UndoFile());
  // Whatever backup engine is in use during the fix, the script host must have its own one back
  // afterwards.
  EXPECT_EQ(MainUserScript()->BackupEngine, own);
  EXPECT_FALSE(w.pReboot.Visible);

  // The undo page lists both fixes; undoing one leaves the other.
  w.PageControl1Change(1);
  EXPECT_FALSE(w.cbLevel.Enabled);
  ASSERT_EQ(Captions(w.clUndo), (std::vector<std::string>{"p2", "p3"}));
  // An undo entry carries the id of its script: 20 + 2 for p2.
  EXPECT_EQ(w.clUndo.Items[0].Data, 22);
  w.clUndo.Items[0].Checked = true;
  w.clUndoClickCheck();
  EXPECT_TRUE(w.mbUndo.Enabled);
  w.mbUndoClick();
  EXPECT_EQ(shown.back(), "$QVT1605");
  EXPECT_EQ(Captions(w.clUndo), std::vector<std::string>{"p3"});
  EXPECT_EQ(Value(2), "4294967295");
  EXPECT_EQ(Value(3), "5");
  // Building the list anew shows that p2 has left the stored records and not just the visible
  // list.
  w.SearchUndo(w.DBName);
  EXPECT_EQ(Captions(w.clUndo), std::vector<std::string>{"p3"});
  // Undoing the last one deletes the file.
  w.clUndo.Items[0].Checked = true;
  w.mbUndoClick();
  EXPECT_FALSE(UndoFile());
  EXPECT_EQ(Value(3), "4294967295");
}

// An undo file whose records do not read: the fixes cannot join it, so they are taken back, each
// said, and the file stays as it was (its records are not replaced by the new ones alone).
TEST_F(RepairWizardTest, AFixWhoseUndoCannotBeWrittenIsTakenBack) {
  const std::string undo = sim.HostPath('C', "qvt/Backup/tsw.zbk");
  testsupport::WriteHostFile(undo, "BACKUP and no records that read");
  std::vector<std::string> lines;
  ThreadLogger()->OnAddToLog = [&](const String& AText, Integer) { lines.push_back(U8(AText)); };
  w.mbStartClick();
  ASSERT_EQ(Captions(w.clProblems), (std::vector<std::string>{"p2", "p3"}));
  w.pmSelectAllClick();
  w.mbFixProblemsClick();
  // The handler writes to the local vector lines, so it must be removed before the test returns.
  ThreadLogger()->OnAddToLog = nullptr;
  EXPECT_EQ(Value(2), "4294967295");
  EXPECT_EQ(Value(3), "4294967295");
  EXPECT_EQ(testsupport::ReadHostFile(undo), "BACKUP and no records that read");
  // The trailing " (" ends the script's name in the match, and each fix must be reported exactly
  // once.
  for (const char* fix : {"$QVT6634 p2 (", "$QVT6634 p3 ("})
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.rfind(fix, 0) == 0; }),
              1)
        << fix;
}

TEST_F(RepairWizardTest, MenuAndCategoryOnTheCheckPage) {
  w.cbLevel.ItemIndex = 2;
  w.mbStartClick();
  ASSERT_EQ(w.clProblems.Items.size(), 3u);
  // With only the middle entry ticked, inverting must tick the first and untick the middle.
  w.clProblems.Items[1].Checked = true;
  w.pmInvertSelectClick();
  EXPECT_TRUE(w.clProblems.Items[0].Checked);
  EXPECT_FALSE(w.clProblems.Items[1].Checked);
  EXPECT_TRUE(w.mbFixProblems.Enabled);
  w.pmUnSelectAllClick();
  EXPECT_FALSE(w.mbFixProblems.Enabled);
  // A new category on the check page keeps the list until the next search.
  w.cbCategory.ItemIndex = 2;
  w.cbCategoryChange();
  EXPECT_EQ(w.clProblems.Items.size(), 3u);
  // Execute switches the main host's log off while shown.
  bool logDuring = true;
  // logDuring starts as true, so the check below also fails if the callback is never run.
  EXPECT_TRUE(w.Execute([&](TRepairWizard&) {
    logDuring = MainUserScript()->LogEnabled;
    return mrOk;
  }));
  EXPECT_FALSE(logDuring);
  EXPECT_TRUE(MainUserScript()->LogEnabled);
  // The indexes were 2 and 2 before the call; Execute sets them to its starting choice of 0 and 1.
  EXPECT_EQ(w.cbCategory.ItemIndex, 0);
  EXPECT_EQ(w.cbLevel.ItemIndex, 1);
}

}  // namespace
