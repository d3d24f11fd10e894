// The list window's Qt view over a small collector: the widgets carry their control names, the
// grid shows the configured columns, and the filter button hides known-good rows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>

#include "shell/uStdManagerView.h"
#include "support/QtTestApp.h"

namespace {

using testsupport::TestApp;

class TwoItems : public TBaseInvestigate {
 public:
  TwoItems() { CollectInfo = false; }
  bool Refresh() override {
    Items->Clear();
    for (int i = 0; i < 2; i++) {
      auto item = std::make_unique<TInvestigateItem>();
      item->SetAttrAsString(u"BinFile", i ? u"C:\\b.exe" : u"C:\\a.exe");
      item->SetAttrAsInt(u"CheckResult", i);
      Items->Add(std::move(item), false);
    }
    return true;
  }
};

}  // namespace

TEST(StdManagerView, WidgetsAndFilterButton) {
  TestApp();
  TwoItems c;
  TStdManager model;
  model.Investigate = &c;
  model.LoadConfig(
      u"<MANAGER Caption=\"Files\"><FIELDS/><COLUMNS><COL Field=\"BinFile\" Caption=\"File\"/>"
      u"<COL Field=\"CheckResult\"/></COLUMNS><FILTER_TREE Visible=\"1\"><ITEM Name=\"exe\" "
      u"Field=\"BinFile\" Filter=\"*.exe\"/></FILTER_TREE></MANAGER>");
  model.Prepare();
  TStdManagerView view(model);
  for (const char* name : {"ToolBar1", "tbRefresh", "tbFilter", "tbDelete", "tbInetSearch",
                           "tvFilter", "dgData", "pnlFilter", "pmiGoogle"})
    EXPECT_NE(view.findChild<QObject*>(name), nullptr) << name;
  EXPECT_EQ(view.windowTitle(), QString("Files"));
  EXPECT_EQ(view.tvFilter->topLevelItemCount(), 1);
  ASSERT_EQ(view.dgData->columnCount(), 2);
  EXPECT_EQ(view.dgData->rowCount(), 2);
  EXPECT_EQ(view.dgData->item(0, 0)->text(), QString("C:\\a.exe"));
  view.Buttons[u"tbFilter"]->click();
  EXPECT_TRUE(model.tbFilter.Down);
  EXPECT_EQ(view.dgData->rowCount(), 1);
  EXPECT_EQ(view.dgData->item(0, 0)->text(), QString("C:\\b.exe"));
  EXPECT_FALSE(view.findChild<QToolButton*>("tbEnableItem")->isVisibleTo(&view));
}
