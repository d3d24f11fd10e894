// The filter row's Qt view: its named widgets, and ticking the caption turning the row on.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "shell/ui/zFilterEditView.h"

TEST(FilterEditView, WidgetsAndTick) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name};
  QApplication app(argc, argv);
  TFilterEdit model;
  model.SetCaption(u"Size");
  TFilterEditView view(model);
  for (const char* n :
       {"FilterCaption", "FFilterCombo", "FFilterEdit", "FFilterEdit1", "FDopLabel"})
    EXPECT_NE(view.findChild<QWidget*>(n), nullptr) << n;
  EXPECT_FALSE(view.FFilterCombo->isEnabled());
  view.FCaptionLabel->click();
  EXPECT_TRUE(model.FilterOn());
  EXPECT_TRUE(view.FFilterCombo->isEnabled());
  EXPECT_EQ(view.FFilterCombo->count(), 6);
  model.SelectFilterItem(4);
  EXPECT_FALSE(view.FFilterEdit2->isHidden());
}
