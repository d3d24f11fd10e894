// The system-check dialog's model: the section list and report options of its boxes, the file
// question, the progress handler while the report runs and afterwards; and one view check.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>

#include "core/zEngineContext.h"
#include "core/zGUIShared.h"
#include "core/zLogSystem.h"
#include "investigation/zSysCheck.h"
#include "shell/uSysCheck.h"
#include "shell/ui/uSysCheckView.h"

namespace {

// Drives the system-check dialog without producing a real report. The fixture puts a recording
// function in place of the report runner, and tests supply the file question's answer, so a start
// click goes from the boxes through the question to a recorded call. Code run inside that call
// plays the engine's part and moves the thread's progress, which the dialog passes on to its bar.
// The runner, file service and progress handler are shared outside the fixture, so they must be
// taken out again before the objects they capture are gone.
struct Call {
  String file, sections;
  Byte options = 0;
};

class SysCheckDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitThreadLogging();
    SetSysCheckRunner(
        [this](const String& f, const String& s, Byte o, const TSetupLink&, const TGUILink&) {
          calls.push_back({f, s, o});
          // A test that sets no onRun leaves it empty, and calling an empty std::function would
          // throw. The false returned below does not stop the dialog: a start still returns true
          // and offers the file for opening.
          if (onRun) onRun();
          return false;
        });
  }
  void TearDown() override {
    SetSysCheckRunner(nullptr);
    // An empty service drops the test's lambdas, some of which refer to locals that no longer
    // exist by now.
    SetFileDialogService({});
  }
  // Clears both groups: the section boxes, reached through SectionBoxes(), and the five boxes
  // named one by one. Afterwards the section list is empty and only option 16 remains.
  static void ClearAll(TSysCheck& d) {
    for (auto& [box, key] : d.SectionBoxes()) box->Checked = false;
    for (TCheckBoxState* b :
         {&d.cbHideGoodFiles, &d.cbAddLastLog, &d.cbZipArchive, &d.cbAddScript, &d.cbXMLRep})
      b->Checked = false;
  }
  std::vector<Call> calls;
  // Runs inside the replaced runner, that is, while the dialog's own progress handler is in place.
  std::function<void()> onRun;
};

TEST_F(SysCheckDialogTest, BoxesAtStartGiveListAndOptions) {
  TSysCheck d;
  EXPECT_EQ(d.SectionList(),
            u"LAST_LOG,PROCESS,PROCESSDLL,KRNL_MODULE,SERVICE.ALL,AUTORUN,BHO,EXPLORER_EXT,"
            u"PRINT_EXT,TASK_SCHEDULER,SPI,OPEN_PORTS,DPF,CPL,ACTIVE_SETUP,HOSTS,PROTOCOLS,"
            u"EXT_CHECK");
  // The bits add up to 60, and the zip box below adds 64 to make 124.
  EXPECT_EQ(d.ReportOptions(), 4 | 8 | 16 | 32);
  d.cbZipArchive.Checked = true;
  // The section list has its own fixed order: NET_DIAG comes after EXT_CHECK, not next to
  // NET_SHARES.
  d.cbShare.Checked = d.cbNetDiag.Checked = d.cbBITS.Checked = d.cbInstPrg.Checked = true;
  EXPECT_EQ(d.ReportOptions(), 4 | 8 | 16 | 32 | 64);
  EXPECT_NE(d.SectionList().find(u",NET_SHARES,BITS,INSTALLED_PRG,EXT_CHECK,NET_DIAG"),
            String::npos);
  ClearAll(d);
  EXPECT_EQ(d.SectionList(), u"");
  EXPECT_EQ(d.ReportOptions(), 16);  // the script forms are always asked for
  d.cbAddLastLog.Checked = true;
  EXPECT_EQ(d.SectionList(), u"LAST_LOG");
}

TEST_F(SysCheckDialogTest, CancelledFileQuestionRunsNothing) {
  TSysCheck d;
  String title, suggested;
  // An empty file name is how the question reports a cancel; the click must then return false and
  // leave calls empty.
  SetFileDialogService({[&](const String& t, const String&, const String& f, const String&) {
                          title = t;
                          suggested = f;
                          return String();
                        },
                        nullptr});
  EXPECT_FALSE(d.mbStartClick());
  EXPECT_EQ(title, u"$QVT1027");
  EXPECT_EQ(suggested, u"qvt_sysinfo.htm");
  EXPECT_TRUE(calls.empty());
}

TEST_F(SysCheckDialogTest, StartRunsTheReportAndRestoresTheProgressHandler) {
  TSysCheck d;
  std::vector<std::pair<Integer, Integer>> before, seen;
  // Stands for a handler that was there before the dialog, so the end of the test can tell whether
  // it was put back.
  ThreadProgress()->OnProgress = [&](Integer m, Integer c) { before.emplace_back(m, c); };
  // Records the bar each time the dialog lets messages through, which gives the order of the
  // states a user would see.
  d.ProcessMessages = [&] { seen.emplace_back(d.ProgressBar.Max, d.ProgressBar.Position); };
  String opened;
  d.OpenReport = [&](const String& f) { opened = f; };
  SetFileDialogService({[](const String&, const String&, const String&, const String&) {
                          return String(u"C:\\out\\r.htm");
                        },
                        nullptr});
  onRun = [] {
    ThreadProgress()->AddProgressMax(200);
    ThreadProgress()->ProgressStep(100);
  };
  EXPECT_TRUE(d.mbStartClick());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].file, u"C:\\out\\r.htm");
  EXPECT_EQ(calls[0].options, 60);
  // Has to stop the test here, since the next check indexes the second entry from the end.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2], std::make_pair(Integer(200), Integer(100)));
  // the bar shown back at 0 before the file is offered for opening
  EXPECT_EQ(seen.back(), std::make_pair(Integer(200), Integer(0)));
  EXPECT_EQ(d.ProgressBar.Position, 0);
  EXPECT_EQ(opened, u"C:\\out\\r.htm");
  // After the report the handler set before gets the engine's progress again.
  before.clear();
  // One step must reach the earlier handler exactly once; had the dialog's handler stayed, before
  // would still be empty.
  ThreadProgress()->ProgressStep(1);
  EXPECT_EQ(before.size(), 1u);
  // The handler refers to the local vector before, so it must go before the test returns.
  ThreadProgress()->OnProgress = nullptr;
}

TEST_F(SysCheckDialogTest, ViewShowsNamedWidgetsAndStoresBoxes) {
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  // Qt needs the application object before any widget, and it keeps using argc and argv, so those
  // are locals that outlive it.
  QApplication app(argc, argv);
  TSysCheck d;
  TSysCheckView view(d);
  EXPECT_EQ(view.objectName(), "SysCheck");
  for (const char* name :
       {"cbProcess", "cbInstPrg", "cbXMLRep", "mbStart", "mbCancel", "ProgressBar"})
    EXPECT_NE(view.findChild<QWidget*>(name), nullptr) << name;
  auto* share = view.findChild<QCheckBox*>("cbShare");
  ASSERT_NE(share, nullptr);
  EXPECT_FALSE(share->isChecked());
  share->setChecked(true);
  SetFileDialogService(
      {[](const String&, const String&, const String&, const String&) { return String(); },
       nullptr});
  view.mbStart->click();  // the file question is cancelled: nothing runs
  // The tick made in the widget has reached the model even though the file question was cancelled.
  EXPECT_TRUE(d.cbShare.Checked);
  EXPECT_TRUE(calls.empty());
  // Before anything ran the bar is empty, not busy.
  EXPECT_GT(view.ProgressBar->maximum(), 0);
  EXPECT_EQ(view.ProgressBar->value(), 0);
  // A report that reached half way: the bar shows 0 again when the question about opening the
  // file comes.
  SetFileDialogService({[](const String&, const String&, const String&, const String&) {
                          return String(u"C:\\out\\r.htm");
                        },
                        nullptr});
  // With -1 as the start, a callback that never runs fails the checks, since neither 100 nor 0 can
  // come from the initial value.
  int shownRunning = -1, shownAtQuestion = -1;
  onRun = [&] {
    ThreadProgress()->AddProgressMax(200);
    ThreadProgress()->ProgressStep(100);
    // Read in the middle of the run, so the widget must follow each step at once and not only
    // after the report ends.
    shownRunning = view.ProgressBar->value();
  };
  d.OpenReport = [&](const String&) { shownAtQuestion = view.ProgressBar->value(); };
  view.mbStart->click();
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(shownRunning, 100);
  EXPECT_EQ(shownAtQuestion, 0);
  ThreadProgress()->OnProgress = nullptr;
}

}  // namespace
