// The Qt view of the troubleshooting wizard window, on the offscreen platform: the named widgets
// and the search started from the Start button.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>

#include "core/zMsgDlg.h"
#include "scripting/zWizard.h"
#include "shell/ui/uRepairWizardView.h"
#include "support/QtTestApp.h"

namespace {

using testsupport::TestApp;

TEST(RepairWizardView, WidgetsCarryTheirNamesAndStartSearches) {
  TestApp();
  std::vector<String> shown;
  SetMessageBoxService([&](const String& m, Integer, Cardinal, Integer, Integer, Integer) {
    shown.push_back(m);
    return mrOk;
  });
  TRepairWizard model;
  model.cbCategory.ItemIndex = 0;
  model.cbLevel.ItemIndex = 1;
  TRepairWizardView view(model);
  for (const char* n : {"cbCategory", "cbLevel", "PageControl1", "tsCheckFix", "tsUndo", "mbStart",
                        "mbStop", "clProblems", "mbFixProblems", "mbCancel", "pReboot", "lbReboot",
                        "clUndo", "mbUndo", "mbClose", "ProgressBar", "pmListMenu"})
    EXPECT_NE(view.findChild<QObject*>(n), nullptr) << n;
  EXPECT_EQ(view.cbCategory->count(), int(WizardCategories().size()));
  EXPECT_FALSE(view.mbStop->isEnabled());
  view.mbStart->click();  // no database in this test: nothing found
  EXPECT_EQ(shown, std::vector<String>{u"$QVT1247"});
  EXPECT_TRUE(view.mbStart->isEnabled());
  SetMessageBoxService(nullptr);
}

}  // namespace
