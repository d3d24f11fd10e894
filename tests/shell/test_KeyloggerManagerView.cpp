// The keylogger manager's Qt view: its named widgets and the grid filled from the model.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTableWidget>
#include <QToolButton>

#include "shell/ui/uKeyloggerManagerView.h"

// A record put straight into the model, with no search run, must show in the grid once the view is
// built, and selecting its row must reach the model.
TEST(KeyloggerManagerView, WidgetsCarryTheirNamesAndTheGridShowsTheList) {
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  // Qt needs this object before any widget, and it keeps references to argc and argv, so both must
  // outlive it.
  QApplication app(argc, argv);
  TKeyloggerManager m;
  TKeyloggerInfo r;
  r.FileName = u"C:\\Spy\\klog.dll";
  r.Msg = u"unknown";
  // Not a known good file (that would be 0), so its row may be quarantined.
  r.CheckResult = -1;
  r.NeiroResult = 0;
  m.FModulesList.push_back(r);
  TKeyloggerManagerView view(m);
  for (const char* name :
       {"sbRefresh", "sbSaveLog", "sbRVWRep", "sbCopyToQurantine", "sbQuarantineAll"})
    EXPECT_NE(view.findChild<QToolButton*>(name), nullptr) << name;
  ASSERT_NE(view.findChild<QTableWidget*>("dgKeyloggerModules"), nullptr);
  ASSERT_NE(view.findChild<QMenu*>("pmKernelTablePopUp"), nullptr);
  // The titles are no row here, while the model counts them as its row 0.
  EXPECT_EQ(view.dgKeyloggerModules->rowCount(), 1);
  EXPECT_EQ(view.dgKeyloggerModules->item(0, 0)->text(), QString("C:\\Spy\\klog.dll"));
  view.dgKeyloggerModules->setCurrentCell(0, 1);
  EXPECT_TRUE(m.sbCopyToQurantine.Enabled);
}
