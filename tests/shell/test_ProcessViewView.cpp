// The Qt view of the process viewer, on the offscreen platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTableWidget>
#include <QToolButton>

#include "shell/uProcessViewView.h"
#include "support/QtTestApp.h"

namespace {

using testsupport::TestApp;

TEST(ProcessViewView, WidgetsCarryTheNamesAndAHeaderClickSorts) {
  TestApp();
  TProcessView model;
  model.ModuleOrderKey = 0;
  for (auto [pid, name] : {std::pair<uint64_t, const char16_t*>{20, u"b.exe"}, {10, u"a.exe"}}) {
    TProcessFileInfo r;
    r.PID = pid;
    r.ProcessName = name;
    r.CheckResult = pid == 10 ? 0 : -1;
    model.FProcessList.push_back(r);
  }
  TProcessViewView view(model);
  EXPECT_EQ(view.objectName(), QString("ProcessView"));
  for (const char* n : {"sbRefreshPr", "sbTerminateProcess", "sbCopyProcToQurantine",
                        "sbQuarantineAll", "sbSaveProcLog", "sbCreateDump", "sbSaveDLLLog"})
    EXPECT_NE(view.findChild<QToolButton*>(n), nullptr) << n;
  EXPECT_EQ(view.findChild<QTableWidget*>("dgDLL"), view.dgDLL);
  EXPECT_NE(view.pmDLLPopUp->findChild<QAction*>("DLL1"), nullptr);
  ASSERT_EQ(view.dgProcessList->rowCount(), 2);
  EXPECT_EQ(view.dgProcessList->item(0, 0)->text(), QString("b.exe"));
  emit view.dgProcessList->horizontalHeader()->sectionClicked(0);
  EXPECT_EQ(view.dgProcessList->item(0, 0)->text(), QString("a.exe"));
  EXPECT_EQ(view.dgProcessList->item(0, 1)->text(), QString("10"));
  EXPECT_TRUE(view.dgProcessList->item(0, 0)->foreground().color() == QColor(0, 128, 0));
}

}  // namespace
