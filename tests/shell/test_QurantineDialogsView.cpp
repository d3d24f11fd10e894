// The Qt views of quarantine by list and automatic quarantine: named widgets and one Start each.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "shell/ui/uQurantineDialogsView.h"
#include "support/QtTestApp.h"

namespace {
using testsupport::TestApp;

}  // namespace

TEST(QurantineDialogsView, StartFromTheWidgets) {
  TestApp();
  TQurantineByList list;
  TQurantineByListView listView(list);
  for (const char* n : {"mmFileList", "mmLog", "mbStart", "mbCancel"})
    EXPECT_NE(listView.findChild<QObject*>(n), nullptr) << n;
  // The text holds blank lines only and names no file, so Start logs just its opening and closing
  // lines: the 2 expected below.
  listView.mmFileList->setPlainText("\n");
  listView.mbStart->click();
  EXPECT_EQ(list.LogLines.size(), 2u);
  EXPECT_TRUE(listView.mmLog->toPlainText().contains("QVT0875"));

  std::vector<String> ran;
  // The runner takes the place of the real sections and keeps a reference to the local ran, so it
  // has to be reset before the test returns.
  SetAutoQuarantineSectionRunner([&ran](const String& tag) { ran.push_back(tag); });
  TAutoQurantine autoQ;
  TAutoQurantineView autoView(autoQ);
  for (const char* n : {"cbProcess", "cbProcessLib", "cbService", "cbServiceMode", "cbBITS",
                        "ProgressBar", "btnStart", "btnCancel"})
    EXPECT_NE(autoView.findChild<QObject*>(n), nullptr) << n;
  // cbBITS keeps its initial checked state, so BITS is the one tag expected; unchecking the
  // widgets rather than autoQ's own fields shows that the view passes their state on.
  for (QCheckBox* b : autoView.findChildren<QCheckBox*>())
    if (b->objectName() != "cbBITS") b->setChecked(false);
  autoView.btnStart->click();
  SetAutoQuarantineSectionRunner(nullptr);
  EXPECT_EQ(ran, std::vector<String>{u"BITS"});
}
