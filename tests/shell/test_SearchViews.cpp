// The Qt views of the registry and cookie search windows: their named widgets, Start running the
// model's search with the finds and the log shown, the tick menu and the check boxes reaching the
// model, and closing the window stopping a running search.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "shell/ui/uCookiesSearchView.h"
#include "shell/ui/uRegSearchDLGView.h"
#include "support/RegMachine.h"

namespace {

const char kReg[] =
    "REGEDIT4\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\EvilOne]\r\n\"a\"=\"evil\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Two]\r\n\"evil\"=\"x\"\r\n";

class SearchViews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name};
    app = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app;
    app = nullptr;
  }
  static QApplication* app;
};
QApplication* SearchViews::app = nullptr;

TEST_F(SearchViews, RegistrySearchShowsFindsAndTicks) {
  testsupport::ScopedRegistryMachine machine(false, kReg);
  TRegSearchDLG model;
  model.edSearchTest.Text = u"evil";
  TRegSearchDLGView view(model);
  for (const char* n :
       {"edSearchTest", "mbStart", "mbStop", "mbSave", "LogMemo", "lvFoundKeys", "mbExpReg",
        "mbDelKey", "cbSearchInHKLM", "cbSearchInHKCU", "cbSearchInHKCR", "cbSearchInHKUS",
        "cbSearchInKeyName", "cbSearchInParamName", "cbSearchInParamVal", "StatusBar1"})
    EXPECT_NE(view.findChild<QWidget*>(n), nullptr) << n;
  EXPECT_EQ(view.edSearchTest->text(), QStringLiteral("evil"));
  EXPECT_TRUE(view.cbSearchInHKLM->isChecked());
  EXPECT_FALSE(view.cbSearchInHKUS->isChecked());
  view.cbSearchInParamName->setChecked(false);
  view.mbStart->click();
  EXPECT_FALSE(model.cbSearchInParamName.Checked);
  ASSERT_EQ(model.lvFoundKeys.size(), 2u);  // the key path and the data
  ASSERT_EQ(view.lvFoundKeys->topLevelItemCount(), 2);
  EXPECT_EQ(view.lvFoundKeys->topLevelItem(0)->text(0),
            QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\EvilOne"));
  EXPECT_TRUE(view.LogMemo->toPlainText().contains(QStringLiteral("-- $QVT0759 --")));
  EXPECT_TRUE(view.mbStart->isEnabled());
  EXPECT_FALSE(view.mbStop->isEnabled());

  view.findChild<QAction*>(QStringLiteral("pmSelectAll"))->trigger();
  EXPECT_TRUE(model.lvFoundKeys[0].Checked && model.lvFoundKeys[1].Checked);
  EXPECT_EQ(view.lvFoundKeys->topLevelItem(1)->checkState(0), Qt::Checked);
  view.lvFoundKeys->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  EXPECT_FALSE(model.lvFoundKeys[1].Checked);

  // Closing the window while it searches stops the search at its next key.
  model.OnFoundAdded = [&](const TRegSearchFind&) { view.reject(); };
  view.mbStart->click();
  EXPECT_TRUE(model.StopF);
  EXPECT_TRUE(view.LogMemo->toPlainText().contains(QStringLiteral("$QVT0774")));
  EXPECT_FALSE(view.LogMemo->toPlainText().contains(QStringLiteral("HKEY_CURRENT_USER")));
  EXPECT_EQ(view.lvFoundKeys->topLevelItemCount(), int(model.lvFoundKeys.size()));
}

TEST_F(SearchViews, CookieSearchWidgetsAndAnEmptySearch) {
  testsupport::ScopedRegistryMachine machine;
  TCookiesSearch model;
  TCookiesSearchView view(model);
  for (const char* n :
       {"edSearchTest", "mbStart", "mbStop", "sbSave", "LogMemo", "lvFoundCookies", "BitBtn1",
        "cbCheckExplorer", "cbCheckFirefox", "cbCodeBase64", "cbCodeUUE", "cbCodeURL", "cbCodeQP"})
    EXPECT_NE(view.findChild<QWidget*>(n), nullptr) << n;
  EXPECT_FALSE(view.mbStop->isEnabled());
  view.edSearchTest->setText(QStringLiteral("ads; spy"));
  view.cbCodeUUE->setChecked(false);
  view.mbStart->click();
  EXPECT_EQ(model.ScanTxt.Count(), 2);
  EXPECT_FALSE(model.cbCodeUUE.Checked);
  EXPECT_EQ(view.lvFoundCookies->topLevelItemCount(), 0);  // no user has cookie folders here
  EXPECT_TRUE(view.mbStart->isEnabled());
  view.BitBtn1->click();  // nothing selected: nothing shown
}

}  // namespace
