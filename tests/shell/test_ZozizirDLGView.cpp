// The snapshot window's Qt view: its named widgets, and the all-files choice switching the
// include masks off.

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QRadioButton>

#include "shell/uZozizirDLGView.h"

TEST(ZozizirDLGView, WidgetsAndAllFiles) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name};
  QApplication app(argc, argv);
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
                        "mbDeleteChecked"})
    EXPECT_NE(view.findChild<QObject*>(n), nullptr) << n;
  EXPECT_TRUE(view.cbIncludeFiles->isEnabled());
  view.rgFileTypes->button(1)->click();
  EXPECT_FALSE(view.cbIncludeFiles->isEnabled());
  EXPECT_EQ(model.rgFileTypes.ItemIndex, 1);
}
