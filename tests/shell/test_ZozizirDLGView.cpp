// The snapshot window's Qt view: its named widgets, the all-files choice switching the include
// masks off; and the window shown on a simulated machine, where what the user sets (modes, pages,
// ticks) stays set while the status timer runs, so the differences of a comparison can be ticked
// and quarantined and the options page is reached again afterwards; the comparison starts from
// the newest snapshot and says when nothing changed.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/ui/zQtText.h"
#include "core/zMsgDlg.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "rtl/SysUtils.h"
#include "shell/ui/uZozizirDLGView.h"
#include "support/QtTestApp.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TestApp;

// A click where the user clicks: on a check box's or radio button's mark, else in the middle.
void Click(QWidget* w) {
  const bool mark = qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier,
                    mark ? QPoint(6, w->height() / 2) : w->rect().center());
}

void ClickTab(QTabWidget* tabs, int i) {
  QTabBar* bar = tabs->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(i).center());
}

void Type(QLineEdit* e, const QString& text) {
  e->setFocus();
  e->selectAll();
  QTest::keyClick(e, Qt::Key_Delete);
  QTest::keyClicks(e, text);
}

}  // namespace

TEST(ZozizirDLGView, WidgetsAndAllFiles) {
  TestApp();
  TZozizirDLG model;
  TZozizirDLGView view(model);
  for (const char* n : {"PageControl",
                        "feZozizirFileOUT",
                        "ZShellTreeView",
                        "rgFileTypes",
                        "cbIncludeFiles",
                        "edIncludeFiles",
                        "cbExcludeFiles",
                        "edExcludeFiles",
                        "rgCreateDBMode",
                        "mbStart",
                        "mbStop",
                        "feZozizirFileIN",
                        "mbStart1",
                        "mbStop1",
                        "pcCompareDiskDB",
                        "rgCompareMode",
                        "cbExcludeGoodFiles",
                        "cbExcludeWindowsTrusted",
                        "CompareLogMemo",
                        "lvFoundFiles",
                        "mbQurantineChecked",
                        "mbDeleteChecked",
                        "Timer1"})
    EXPECT_NE(view.findChild<QObject*>(n), nullptr) << n;
  EXPECT_TRUE(view.cbIncludeFiles->isEnabled());
  view.rgFileTypes->button(1)->click();
  EXPECT_FALSE(view.cbIncludeFiles->isEnabled());
  EXPECT_EQ(model.rgFileTypes.ItemIndex, 1);
}

// A simulated machine with a Windows folder, its settings and the message boxes noted.
class ShownZozizirDLG : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    sim.Volume('C');
    sim.File('C', "Windows/notepad.exe", "MZ1");
    sim.Folder('C', "Out");
    sim.Folder('C', "QVT");
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    saved = ShellSettings();
    ShellSettings().ProgramFolder = ShellSettings().QuarantineBaseFolder = u"C:\\QVT\\";
    SetMessageBoxService([this](const String& m, Integer, Cardinal, Integer, Integer, Integer) {
      boxes.push_back(m);
      return mrOk;
    });
  }
  void TearDown() override {
    SetMessageBoxService(nullptr);
    ShellSettings() = saved;
    machine.reset();
  }

  testsupport::TempDir dir;
  testsupport::SimMachine sim{dir.path()};
  std::unique_ptr<testsupport::ScopedMachine> machine;
  TShellSettings saved;
  std::vector<String> boxes;
};

TEST_F(ShownZozizirDLG, WhatTheUserSetsStaysSetWhileTheTimerRuns) {
  TZozizirDLG model;
  TZozizirDLGView view(model);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  auto* timer = view.findChild<QTimer*>("Timer1");
  ASSERT_NE(timer, nullptr);
  timer->setInterval(5);
  // Lets the status timer tick a few times.
  auto ticks = [&model] {
    model.StatusBar.Panels[1].clear();
    QTest::qWait(60);
    EXPECT_FALSE(model.StatusBar.Panels[1].empty());  // it did tick
  };

  // Page 1: a fast snapshot chosen stays chosen.
  Click(view.rgCreateDBMode->button(1));
  ticks();
  EXPECT_TRUE(view.rgCreateDBMode->button(1)->isChecked());
  EXPECT_EQ(model.rgCreateDBMode.ItemIndex, 1);
  Click(view.rgCreateDBMode->button(0));
  Type(view.feZozizirFileOUT, "C:\\Out\\snap.frz");
  ticks();
  EXPECT_EQ(view.feZozizirFileOUT->text(), QString("C:\\Out\\snap.frz"));
  Click(view.mbStart);
  ASSERT_EQ(boxes.size(), 1u);  // where the snapshot went
  EXPECT_EQ(boxes[0].rfind(u"$QVT2855 C:\\Out\\snap.frz (", 0), 0u);
  boxes.clear();
  ASSERT_TRUE(std::filesystem::exists(sim.HostPath('C', "Out/snap.frz")));
  std::ofstream(sim.HostPath('C', "Windows/new.exe")) << "MZ new";

  // Page 2: the compare mode and the options stay as the user set them.
  ClickTab(view.PageControl, 1);
  ASSERT_EQ(view.PageControl->currentIndex(), 1);
  Click(view.rgCompareMode->button(1));
  Click(view.cbExcludeGoodFiles);
  Click(view.cbExcludeWindowsTrusted);
  ticks();
  EXPECT_TRUE(view.rgCompareMode->button(1)->isChecked());
  EXPECT_FALSE(view.cbExcludeGoodFiles->isChecked());
  EXPECT_FALSE(view.cbExcludeWindowsTrusted->isChecked());
  Click(view.rgCompareMode->button(0));
  Type(view.feZozizirFileIN, "C:\\Out\\snap.frz");
  Click(view.mbStart1);
  ASSERT_TRUE(boxes.empty());
  EXPECT_EQ(view.pcCompareDiskDB->currentIndex(), 1);  // the comparison shows its log
  ASSERT_EQ(view.lvFoundFiles->topLevelItemCount(), 1);

  // The results page stays up; the difference is ticked with the keyboard and quarantined.
  ClickTab(view.pcCompareDiskDB, 2);
  ticks();
  ASSERT_EQ(view.pcCompareDiskDB->currentIndex(), 2);
  view.lvFoundFiles->setFocus();
  view.lvFoundFiles->setCurrentItem(view.lvFoundFiles->topLevelItem(0));
  QTest::keyClick(view.lvFoundFiles, Qt::Key_Space);
  ticks();
  EXPECT_EQ(view.lvFoundFiles->topLevelItem(0)->checkState(0), Qt::Checked);
  EXPECT_EQ(view.pcCompareDiskDB->currentIndex(), 2);
  Click(view.mbQurantineChecked);
  int stored = 0;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(sim.HostPath('C', "QVT/Quarantine")))
    stored += e.path().extension() == ".dta";
  EXPECT_EQ(stored, 1);

  // After the comparison the options page is reached again and stays.
  ClickTab(view.pcCompareDiskDB, 0);
  ticks();
  EXPECT_EQ(view.pcCompareDiskDB->currentIndex(), 0);
}

// The program's folder is a folder of this computer, which the examined machine reaches through a
// drive of its own: the file fields show this computer's path of it (never that drive and its
// gate), and the snapshot is written to, and compared from, the file the field names.
TEST_F(ShownZozizirDLG, TheFileFieldsShowThisComputersPath) {
  // (a folder of the run's own temporary folder stands for the program's folder)
  const std::filesystem::path prog = std::filesystem::path(platform::RunTempDir()) / "zoz-prog";
  std::filesystem::create_directories(prog);
  const String progDrive = platform::HostPathToDrivePath(prog.string());
  ASSERT_FALSE(progDrive.empty());
  ASSERT_NE(progDrive.substr(0, 2), u"C:");
  ShellSettings().ProgramFolder = ShellSettings().QuarantineBaseFolder = progDrive + u"\\";

  TZozizirDLG model;
  model.Prepare({}, {});
  TZozizirDLGView view(model);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const std::string snapshot =
      (prog / "Zozizir" / (UTF8Encode(FormatDateTime(u"yyyy-mm-dd", Now())) + ".frz")).string();
  EXPECT_EQ(view.feZozizirFileOUT->text().toStdString(), snapshot);
  EXPECT_EQ(view.feZozizirFileIN->text().toStdString(), (prog / "Zozizir").string() + "/");
  Click(view.mbStart);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind(u"$QVT2855 " + UTF8ToString(snapshot) + u" (", 0), 0u)
      << UTF8Encode(boxes[0]);
  EXPECT_TRUE(std::filesystem::is_regular_file(snapshot));
  boxes.clear();

  // The snapshot just taken is the one the comparison offers, by the same path.
  ClickTab(view.PageControl, 1);
  EXPECT_EQ(view.feZozizirFileIN->text().toStdString(), snapshot);
  Click(view.mbStart1);
  EXPECT_TRUE(boxes.empty()) << UTF8Encode(boxes.empty() ? String() : boxes[0]);
  // (the comparison ran to its end: its last line says it is complete)
  EXPECT_TRUE(view.CompareLogMemo->toPlainText().endsWith(QStr(TranslateStr(u"$QVT1046"))))
      << view.CompareLogMemo->toPlainText().toStdString();
  std::filesystem::remove_all(prog);
}

// The window as the user meets it: the compare field offers the newest snapshot of the program's
// folder (with none, the folder, and Start off with a hint saying why); a snapshot taken is
// offered at once; a comparison that finds nothing says that nothing changed; one that finds
// something lists each name in its own case with its mark.
TEST_F(ShownZozizirDLG, TheComparisonStartsFromTheNewestSnapshot) {
  TZozizirDLG model;
  model.cbExcludeGoodFiles.Checked = model.cbExcludeWindowsTrusted.Checked = false;
  model.Prepare({}, {});
  {
    TZozizirDLGView view(model);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QString folder = view.feZozizirFileIN->text();
    EXPECT_TRUE(folder.endsWith(QStringLiteral("Zozizir\\")) ||
                folder.endsWith(QStringLiteral("Zozizir/")))
        << folder.toStdString();
    EXPECT_FALSE(view.mbStart1->isEnabled());
    EXPECT_EQ(view.mbStart1->toolTip(), QStr(TranslateStr(u"$QVT7635")));
    Click(view.mbStart);  // C:\Windows, ticked from the start
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(view.feZozizirFileIN->text(), view.feZozizirFileOUT->text());
    ClickTab(view.PageControl, 1);
    ASSERT_TRUE(view.mbStart1->isEnabled());
    EXPECT_TRUE(view.mbStart1->toolTip().isEmpty());
    Click(view.mbStart1);
    ClickTab(view.pcCompareDiskDB, 2);  // the results
    EXPECT_EQ(view.lvFoundFiles->topLevelItemCount(), 0);
    EXPECT_TRUE(view.lbResultNotice->isVisibleTo(&view));
    EXPECT_EQ(view.lbResultNotice->text(), QStr(TranslateStr(u"$QVT7633")));
    std::ofstream(sim.HostPath('C', "Windows/Setup.EXE")) << "MZ new";
    std::filesystem::remove(sim.HostPath('C', "Windows/notepad.exe"));
    Click(view.mbStart1);
    ASSERT_EQ(view.lvFoundFiles->topLevelItemCount(), 2);
    const QTreeWidgetItem* gone = view.lvFoundFiles->topLevelItem(0);
    const QTreeWidgetItem* made = view.lvFoundFiles->topLevelItem(1);
    EXPECT_EQ(gone->text(0), QStringLiteral("C:\\Windows\\notepad.exe"));
    EXPECT_EQ(gone->text(2), QStr(TranslateStr(u"$QVT1125")));
    EXPECT_EQ(made->text(0), QStringLiteral("C:\\Windows\\Setup.EXE"));
    EXPECT_EQ(made->text(2), QStr(TranslateStr(u"$QVT1124")));
    EXPECT_FALSE(view.lbResultNotice->isVisibleTo(&view));
  }
  // Of two snapshots the newer is offered, whatever their names.
  const std::filesystem::path folder = sim.HostPath('C', "QVT/Zozizir");
  std::filesystem::path newest;
  for (const auto& e : std::filesystem::directory_iterator(folder)) newest = e.path();
  ASSERT_FALSE(newest.empty());
  std::filesystem::copy_file(newest, folder / "zz-older.frz");
  std::filesystem::last_write_time(folder / "zz-older.frz",
                                   std::filesystem::last_write_time(newest) - std::chrono::hours(1));
  TZozizirDLG again;
  again.Prepare({}, {});
  EXPECT_TRUE(again.feZozizirFileIN.Text.ends_with(UTF8ToString(newest.filename().string())))
      << UTF8Encode(again.feZozizirFileIN.Text);
  EXPECT_TRUE(again.mbStart1.Enabled);
}

// At its smallest (what a small screen, or one at the scale 1.5, leaves it) the folder tree keeps
// room for a good number of folders: it stands beside the settings, not squeezed under them.
TEST_F(ShownZozizirDLG, AtItsSmallestTheFolderTreeShowsTenLines) {
  TZozizirDLG model;
  TZozizirDLGView view(model);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.resize(view.minimumSizeHint().expandedTo(view.minimumSize()));
  QApplication::processEvents();
  auto* tree = view.findChild<QTreeWidget*>(QStringLiteral("ZShellTreeView"));
  ASSERT_NE(tree, nullptr);
  EXPECT_GE(tree->viewport()->height(), 10 * tree->fontMetrics().height())
      << tree->viewport()->height() << " of " << view.height();
}
