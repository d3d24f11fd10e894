// The script list dialogs' model on a simulated machine with small script databases: the lines
// each dialog lists, the question and the run of the ticked scripts on the main script host (log
// lines, script names, the end message), Stop between scripts, and the repair run's log switch.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"
#include "shell/uScriptListDLG.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/EngineDb.h"

namespace {

std::string U8(const String& s) { return UTF8Encode(s); }

class ScriptListDLGTest : public ::testing::Test {
 protected:
  ScriptListDLGTest() : sim(dir / "m") {
    sim.Folder('C', "Windows/System32");
    sim.Folder('C', "qvt/BASE");
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
    InitThreadLogging();
    ThreadLogger()->OnAddToLog = [this](const String& m, Integer l) {
      log.push_back(std::to_string(l) + " " + U8(m));
    };
    saved = ShellSettings();
    ShellSettings().DatabaseFolder = u"C:\\qvt\\BASE\\";
    CreateMainUserScript();
    SetMessageBoxService([this](const String& m, Integer, Cardinal, Integer, Integer, Integer) {
      shown.push_back(U8(m));
      return answer;
    });
  }
  ~ScriptListDLGTest() override {
    SetMessageBoxService(nullptr);
    SetProcessAppMessagesHandler(nullptr);
    if (ThreadLogger()) ThreadLogger()->OnAddToLog = nullptr;
    EngineContext().MainUserScript.reset();
    EngineContext().STOP = false;
    DebugLogEnabled = false;
    ShellSettings() = saved;
  }
  // A database of n scripts named "s1".."sn"; script i logs "ran i" and the name it was given.
  void WriteDatabase(const std::string& file, int row, int n, const std::string& body = "") {
    std::vector<qvtdb::ScriptSrc> scripts;
    for (int i = 1; i <= n; ++i)
      scripts.push_back({0, "s" + std::to_string(i),
                         "begin AddToLog('ran " + std::to_string(i) + " [' + AScriptName + ']'); " +
                             body + " end."});
    TBytes bytes;
    std::string error;
    ASSERT_TRUE(qvtdb::BuildScriptFile(scripts, row, 46000, bytes, error)) << error;
    ASSERT_TRUE(qvtdb::WriteOutput(sim.HostPath('C', "qvt/BASE/" + file), bytes, error)) << error;
  }
  static std::vector<std::string> Lines(const TScriptListDLG& d) {
    std::vector<std::string> r;
    for (const auto& i : d.cbRepairScriptList.Items) r.push_back(U8(i.Caption));
    return r;
  }
  std::vector<std::string> Ran() const {
    std::vector<std::string> r;
    for (const std::string& l : log)
      if (l.find(" ran ") != std::string::npos) r.push_back(l);
    return r;
  }
  static void Tick(TScriptListDLG& d, std::initializer_list<size_t> lines) {
    for (size_t i : lines) d.cbRepairScriptList.Items[i].Checked = true;
  }

  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  TShellSettings saved;
  std::vector<std::string> log, shown;
  Word answer = mrYes;
};

TEST_F(ScriptListDLGTest, TheStandardDialogListsScriptsSixSevenAndNine) {
  WriteDatabase("scripts.qvt", 0, 5);
  TStdScriptsDLG std5;
  std5.RefreshList();
  EXPECT_TRUE(std5.cbRepairScriptList.Items.empty());
  WriteDatabase("scripts.qvt", 0, 8);
  TStdScriptsDLG std8;
  std8.RefreshList();
  EXPECT_EQ(Lines(std8), (std::vector<std::string>{"6. s6", "7. s7"}));
  WriteDatabase("scripts.qvt", 0, 10);
  TStdScriptsDLG d;
  d.RefreshList();
  EXPECT_EQ(Lines(d), (std::vector<std::string>{"6. s6", "7. s7", "9. s9"}));
  EXPECT_EQ(d.cbRepairScriptList.Items[2].Data, 8);
  // the line's own script runs, named by the line
  Tick(d, {0, 2});
  d.RunClick();
  EXPECT_EQ(shown, (std::vector<std::string>{"$QVT0188?", "$QVT0995"}));
  EXPECT_EQ(Ran(), (std::vector<std::string>{"1 ran 6 [6. s6]", "1 ran 9 [9. s9]"}));
  EXPECT_NE(std::find(log.begin(), log.end(), "1 $QVT0192: 9. s9"), log.end());
  EXPECT_TRUE(d.RunButton.Enabled);
  EXPECT_FALSE(d.mbStopScript.Enabled);
  EXPECT_FALSE(d.CloseButton.Visible);
  // a database that cannot be read gives an empty list
  std::filesystem::remove(sim.HostPath('C', "qvt/BASE/scripts.qvt"));
  EXPECT_FALSE(d.RefreshList());
  EXPECT_TRUE(d.cbRepairScriptList.Items.empty());
}

// The shipped databases offer something in each dialog: their names are message keys.
TEST_F(ScriptListDLGTest, TheShippedDatabasesFillEachDialog) {
  for (const char* f : {"scripts.qvt", "backup.qvt", "repair.qvt"})
    std::filesystem::copy_file(testsupport::BuildDir() + "/BASE/" + f,
                               sim.HostPath('C', std::string("qvt/BASE/") + f),
                               std::filesystem::copy_options::overwrite_existing);
  TStdScriptsDLG std;
  ASSERT_TRUE(std.RefreshList());
  EXPECT_EQ(Lines(std), (std::vector<std::string>{"6. $QVT3922", "7. $QVT3923", "9. $QVT3925"}));
  TBackupScriptsDLG backup;
  ASSERT_TRUE(backup.RefreshList());
  EXPECT_EQ(backup.cbRepairScriptList.Items.size(), 3u);
  TSysRepair repair;
  ASSERT_TRUE(repair.RefreshList());
  EXPECT_EQ(repair.cbRepairScriptList.Items.size(), 4u);
}

TEST_F(ScriptListDLGTest, NothingTickedOrNoAnswerRunsNothing) {
  WriteDatabase("backup.qvt", 3, 2);
  TBackupScriptsDLG d;
  d.RefreshList();
  EXPECT_EQ(Lines(d), (std::vector<std::string>{"1. s1", "2. s2"}));
  d.RunClick();
  EXPECT_EQ(shown, std::vector<std::string>{"$QVT0482"});
  Tick(d, {0, 1});
  answer = mrNo;
  d.RunClick();
  EXPECT_EQ(shown.back(), "$QVT1174: 2. $QVT0849?");
  EXPECT_TRUE(Ran().empty());
  EXPECT_TRUE(d.RunButton.Enabled);
  EXPECT_FALSE(d.BusyCursor);
}

TEST_F(ScriptListDLGTest, StopDuringTheSecondScriptSkipsTheThird) {
  WriteDatabase("backup.qvt", 3, 3);
  TBackupScriptsDLG d;
  bool busy = false;
  // the user presses Stop once the second script has started
  SetProcessAppMessagesHandler([&] {
    busy = busy || d.BusyCursor;
    if (!log.empty() && log.back() == "1 $QVT1173: 2. s2") d.mbStopScriptClick();
  });
  EngineContext().STOP = true;  // left from an earlier stop: the run starts without it
  d.Execute([&](TScriptListDLG&) {
    EXPECT_FALSE(d.mbStopScript.Enabled);
    Tick(d, {0, 1, 2});
    d.RunClick();
    return Word(mrCancel);
  });
  EXPECT_EQ(Ran(), std::vector<std::string>{"1 ran 1 [1. s1]"});
  EXPECT_EQ(log.back(), "1 Script Runtime Error: [Script aborted]");     // the second, at the stop
  EXPECT_EQ(shown, std::vector<std::string>{"$QVT1174: 3. $QVT0849?"});  // no end message
  EXPECT_TRUE(MainUserScript()->StopF());
  EXPECT_TRUE(busy);
  EXPECT_FALSE(d.BusyCursor);
  EXPECT_TRUE(d.RunButton.Enabled);
}

TEST_F(ScriptListDLGTest, RepairRunsWithItsLogSwitchedOff) {
  WriteDatabase("repair.qvt", 0, 2, "SetupQVT('X64R=1');");
  std::vector<String> settings;
  TSysRepair d;
  d.FSetupLink = [&settings](void*, const String& s) {
    settings.push_back(s);
    return true;
  };
  EXPECT_FALSE(d.mbStopScript.Visible);
  d.Execute([&](TScriptListDLG&) {
    Tick(d, {0, 1});
    d.RunClick();
    // with debug logging on the scripts' own lines are written
    DebugLogEnabled = true;
    d.RunClick();
    return Word(mrCancel);
  });
  EXPECT_EQ(shown, (std::vector<std::string>{"$QVT1293 2", "$QVT0146", "$QVT1293 2", "$QVT0146"}));
  EXPECT_EQ(Ran(), (std::vector<std::string>{"1 ran 1 []", "1 ran 2 []"}));  // the second run
  EXPECT_EQ(settings.size(), 4u);
  EXPECT_TRUE(MainUserScript()->LogEnabled);
}

}  // namespace
