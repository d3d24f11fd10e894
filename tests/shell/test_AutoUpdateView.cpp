// The Qt views of the update windows, on the offscreen platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "shell/ui/uAutoUpdateView.h"
#include "support/QtTestApp.h"

namespace {

using testsupport::TestApp;

TEST(AutoUpdateView, WidgetsAndTheModeClick) {
  TestApp();
  TAutoUpdate w;
  TAutoUpdateView view(w);
  for (const char* n : {"cbSourceURL", "ceSetup", "lbStep1", "lbStep4", "lbAnalizResult",
                        "lbCurrentFile", "pbCurrentOp", "pbFullProgress", "btnStart", "btnExit"})
    EXPECT_NE(view.findChild<QWidget*>(n), nullptr) << n;
  EXPECT_EQ(view.cbSourceURL->count(), 2);

  TAutoUpdateSetup d;
  d.Mode = 0;
  d.Prepare();
  TAutoUpdateSetupView sv(d);
  QTimer::singleShot(0, &sv, [&] {
    EXPECT_FALSE(sv.edProxyUser->isEnabled());
    sv.findChild<QRadioButton*>("rgMode3")->click();
    EXPECT_TRUE(sv.edProxyUser->isEnabled());
    sv.edProxy->setText("px:1");
    sv.btnOK->click();
  });
  ASSERT_TRUE(sv.Execute());
  EXPECT_EQ(d.Mode, 3);
  EXPECT_EQ(d.Proxy, u"px:1");
  EXPECT_EQ(sv.edProxyPasswd->echoMode(), QLineEdit::Password);
}

}  // namespace
