// The store browser's Qt view: its named widgets, the days and records shown from the model (the
// file whole, its machine, the size in bytes), and the check marks, sorting, the selected row and
// menu commands going back to it, driven with the mouse and the keyboard.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <fstream>
#include <string>

#include "core/ui/zQtText.h"
#include "core/zMsgDlg.h"
#include "shell/ui/uInfectedViewView.h"
#include "support/QtTestApp.h"
#include "support/TestSupport.h"

namespace {

TInfectedRecord Row(const char16_t* AShown, const char16_t* ASize, const char16_t* AMachine) {
  TInfectedRecord r;
  r.Src = r.Shown = AShown;
  r.Virus = u"x";
  r.Infected = u"qvt00001.dta";
  r.Size = ASize;
  r.SizeShown = String(ASize) + u" B";
  r.Machine = AMachine;
  return r;
}

TEST(InfectedViewView, ShowsTheModelAndHandsTheUsersChoicesBack) {
  testsupport::TestApp();
  TInfectedView m;
  m.Caption = u"Quarantine";
  m.lbDirList.Items = {u"2023-06-21", u"2023-06-22"};
  m.lbDirList.ItemIndex = 1;
  m.mbDeleteFolder.Enabled = m.mbClearQurantine.Enabled = true;
  m.lvFiles = {Row(u"C:\\b.exe", u"1000", u"image"), Row(u"C:\\a.exe", u"900", u"image")};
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
  // File, machine, comment, data file, size.
  ASSERT_EQ(view.lvFiles->columnCount(), 5);
  EXPECT_EQ(view.lvFiles->headerItem()->text(1), QString("$QVT6585"));
  EXPECT_EQ(view.lvFiles->topLevelItem(0)->text(1), QString("image"));
  EXPECT_EQ(view.lvFiles->topLevelItem(0)->text(4), QString("1000 B"));
  EXPECT_EQ(view.StatusBar->currentMessage(), QString("2 files"));

  // A check mark reaches the model and the status.
  view.lvFiles->topLevelItem(1)->setCheckState(0, Qt::Checked);
  EXPECT_TRUE(m.lvFiles[1].Checked);
  EXPECT_EQ(StrQ(view.StatusBar->currentMessage()), m.StatusBar);
  EXPECT_NE(m.StatusBar, m.StatusBarText);
  // A click on the size header sorts by size, the check mark going with its row.
  emit view.lvFiles->header()->sectionClicked(4);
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

// The window opens wide enough to show every column of the records whole (a virus name is long),
// the screen allowing: nothing of the Virus column or after it is left behind the scroll bar.
TEST(InfectedViewView, EveryColumnShowsWhole) {
  testsupport::TestApp();
  TInfectedView m;
  m.lbDirList.Items = {u"2023-06-22"};
  m.lbDirList.ItemIndex = 0;
  m.lvFiles = {Row(u"C:\\Tools\\old.exe", u"9", u"not recorded")};
  m.lvFiles[0].Virus = u"HEUR:Trojan-Downloader.Win32.Generic.Variant";
  TInfectedViewView view(m);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QTreeWidget* list = view.lvFiles;
  const int screen = view.screen()->availableGeometry().width();
  ASSERT_LE(view.frameGeometry().width(), screen);
  // (on a screen too narrow for all of them the window is as wide as the screen)
  EXPECT_TRUE(list->header()->length() <= list->viewport()->width() ||
              view.frameGeometry().width() >= screen - 8)
      << list->header()->length() << " of columns, " << list->viewport()->width() << " shown, "
      << view.frameGeometry().width() << " of " << screen;
  int virus = -1;
  for (int c = 0; c < list->columnCount(); ++c)
    if (list->topLevelItem(0)->text(c) == QStr(m.lvFiles[0].Virus)) virus = c;
  ASSERT_GE(virus, 0);
  EXPECT_GE(list->columnWidth(virus),
            list->fontMetrics().horizontalAdvance(QStr(m.lvFiles[0].Virus)));
}

// The window shown: the File column as wide as its longest path; a click on a row selects it, the
// arrow keys move it, and Restore with nothing ticked asks about that row's file.
TEST(InfectedViewView, TheFileShowsWholeAndTheSelectedRowIsWhatRestoreAsksAbout) {
  testsupport::TestApp();
  TInfectedView m;
  m.lbDirList.Items = {u"2023-06-22"};
  m.lbDirList.ItemIndex = 0;
  const String longPath =
      u"/tmp/a-folder-whose-name-is-long/and-another-one-below-it/and-one-more/evil.exe";
  m.lvFiles = {Row(longPath.c_str(), u"68", u"this computer (pc)"),
               Row(u"C:\\b.exe", u"900", u"Windows disk /mnt/win")};
  std::vector<String> boxes;
  SetMessageBoxService([&](const String& AText, Integer, Cardinal, Integer, Integer, Integer) {
    boxes.push_back(AText);
    return Word(mrNo);
  });
  {
    TInfectedViewView view(m);
    view.resize(TInfectedView::MinWidth, TInfectedView::MinHeight);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTreeWidget* list = view.lvFiles;
    const int need = list->fontMetrics().horizontalAdvance(QStr(longPath));
    EXPECT_GE(list->columnWidth(0), need);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStr(longPath));

    // Nothing ticked, nothing selected: said.
    QTest::mouseClick(view.sbRestoreFile, Qt::LeftButton);
    EXPECT_EQ(boxes, std::vector<String>{u"$QVT2812"});
    // A click on the second row (away from its check box), then the arrow key up.
    const QRect second = list->visualItemRect(list->topLevelItem(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(second.left() + 80, second.center().y()));
    EXPECT_EQ(m.Selected, 1);
    EXPECT_FALSE(m.lvFiles[1].Checked);
    QTest::mouseClick(view.sbRestoreFile, Qt::LeftButton);
    EXPECT_EQ(boxes.back(), u"$QVT0134 C:\\b.exe?");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(m.Selected, 0);
    QTest::mouseClick(view.sbDeleteFiles, Qt::LeftButton);
    EXPECT_EQ(boxes.back(), u"$QVT7601 " + longPath + u"$QVT7602");
  }
  SetMessageBoxService(nullptr);
}

// The Delete button reads "Delete" in both languages: a capital first letter, as the other
// buttons.
TEST(InfectedViewView, TheDeleteButtonIsCapitalisedInBothLanguages) {
  const String key = TInfectedView().sbDeleteFiles.Caption;
  ASSERT_EQ(key.rfind(u"$QVT", 0), 0u);
  for (const char* lang : {"EN", "RU"}) {
    std::ifstream in(testsupport::SourceDir() + "/data/lang/lang_" + lang + ".txt");
    std::string line, text;
    const std::string prefix = UTF8Encode(key.substr(4)) + "=";
    while (std::getline(in, line))
      if (line.rfind(prefix, 0) == 0) text = line.substr(prefix.size());
    const QString shown = QString::fromStdString(text).trimmed();
    ASSERT_FALSE(shown.isEmpty()) << lang;
    EXPECT_TRUE(shown[0].isUpper()) << lang << ": " << text;
  }
}

}  // namespace
