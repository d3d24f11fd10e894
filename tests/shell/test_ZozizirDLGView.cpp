// The snapshot window's Qt view: its named widgets, the all-files choice switching the include
// masks off; and the window shown on a simulated machine, where what the user sets (modes, pages,
// ticks) stays set while the status timer runs, so the differences of a comparison can be ticked
// and quarantined and the options page is reached again afterwards.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "core/zMsgDlg.h"
#include "core/zShellSettings.h"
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

TEST(ZozizirDLGView, WhatTheUserSetsStaysSetWhileTheTimerRuns) {
  TestApp();
  testsupport::TempDir dir;
  testsupport::SimMachine sim(dir.path());
  sim.Volume('C');
  sim.File('C', "Windows/notepad.exe", "MZ1");
  sim.Folder('C', "Out");
  sim.Folder('C', "QVT");
  testsupport::ScopedMachine machine(sim.Load());
  const TShellSettings saved = ShellSettings();
  ShellSettings().ProgramFolder = ShellSettings().QuarantineBaseFolder = u"C:\\QVT\\";
  std::vector<String> boxes;
  SetMessageBoxService([&boxes](const String& m, Integer, Cardinal, Integer, Integer, Integer) {
    boxes.push_back(m);
    return mrOk;
  });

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

  SetMessageBoxService(nullptr);
  ShellSettings() = saved;
}
