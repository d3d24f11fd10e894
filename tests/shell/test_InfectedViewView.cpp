// The store browser's Qt view: its named widgets, the days and records shown from the model, and
// the check marks, sorting and menu commands going back to it.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>

#include "core/ui/zQtText.h"
#include "shell/ui/uInfectedViewView.h"

TEST(InfectedViewView, ShowsTheModelAndHandsTheUsersChoicesBack) {
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  TInfectedView m;
  m.Caption = u"Quarantine";
  m.lbDirList.Items = {u"2023-06-21", u"2023-06-22"};
  m.lbDirList.ItemIndex = 1;
  m.mbDeleteFolder.Enabled = m.mbClearQurantine.Enabled = true;
  auto row = [](const char16_t* src, const char16_t* size) {
    TInfectedRecord r;
    r.Src = src;
    r.Virus = u"x";
    r.Infected = u"qvt00001.dta";
    r.Size = size;
    return r;
  };
  m.lvFiles = {row(u"C:\\b.exe", u"1000"), row(u"C:\\a.exe", u"900")};
  m.StatusBarText = m.StatusBar = u"2 files";

  TInfectedViewView view(m);
  EXPECT_EQ(view.objectName(), QString("InfectedView"));
  EXPECT_EQ(view.windowTitle(), QString("Quarantine"));
  EXPECT_GE(view.minimumWidth(), 682);
  EXPECT_GE(view.minimumHeight(), 470);
  for (const char* name : {"mbDeleteFolder", "mbClearQurantine", "sbDeleteFiles", "sbCreateArchive",
                           "sbRunAutoqurantine", "sbRunAddByList", "sbRestoreFile"})
    EXPECT_NE(view.findChild<QPushButton*>(name), nullptr) << name;
  for (const char* name :
       {"pmDirRefresh", "pmCheckAll", "pmUncheckAll", "pmInvertChecks", "pmFilesRefresh"})
    EXPECT_NE(view.findChild<QAction*>(name), nullptr) << name;
  ASSERT_NE(view.findChild<QStatusBar*>("StatusBar"), nullptr);
  EXPECT_EQ(view.lbDirList->count(), 2);
  EXPECT_EQ(view.lbDirList->currentRow(), 1);
  ASSERT_EQ(view.lvFiles->topLevelItemCount(), 2);
  EXPECT_EQ(view.lvFiles->topLevelItem(0)->text(0), QString("C:\\b.exe"));
  EXPECT_EQ(view.StatusBar->currentMessage(), QString("2 files"));

  // A check mark reaches the model and the status.
  view.lvFiles->topLevelItem(1)->setCheckState(0, Qt::Checked);
  EXPECT_TRUE(m.lvFiles[1].Checked);
  EXPECT_EQ(StrQ(view.StatusBar->currentMessage()), m.StatusBar);
  EXPECT_NE(m.StatusBar, m.StatusBarText);
  // A click on the size header sorts by size, the check mark going with its row.
  emit view.lvFiles->header()->sectionClicked(3);
  EXPECT_EQ(m.SortKey, 3);
  EXPECT_EQ(view.lvFiles->topLevelItem(0)->text(0), QString("C:\\a.exe"));
  EXPECT_EQ(view.lvFiles->topLevelItem(0)->checkState(0), Qt::Checked);
  // The pop-up menu's commands.
  view.findChild<QAction*>("pmInvertChecks")->trigger();
  EXPECT_EQ(view.lvFiles->topLevelItem(0)->checkState(0), Qt::Unchecked);
  EXPECT_EQ(view.lvFiles->topLevelItem(1)->checkState(0), Qt::Checked);
  view.findChild<QAction*>("pmCheckAll")->trigger();
  EXPECT_EQ(m.CheckedCount(), 2);
}
