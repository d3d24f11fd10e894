// The Qt view of the detection action dialog, on the offscreen platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "core/zMsgDlg.h"
#include "shell/ui/uDeleteModeDLGView.h"
#include "support/QtTestApp.h"

namespace {

using testsupport::TestApp;

Integer AnswerWith(const std::function<void(TDeleteModeDLGView&)>& press) {
  TestApp();
  TDeleteModeDLGView view;
  TDeleteModeDLG dlg;
  dlg.Prepare(u"C:\\in\\run.exe", u"Virus.Win32.Test");
  // Queued before Execute because that call keeps control until the dialog closes: the zero timer
  // fires once the event loop runs, and press then acts on the open dialog. Queued after it, the
  // press would come too late to close anything.
  QTimer::singleShot(0, &view, [&] { press(view); });
  view.Execute(dlg);
  EXPECT_EQ(view.lbFileName->text(), QString("C:\\in\\run.exe"));
  EXPECT_EQ(view.lbVirusName->text(), QString("Virus.Win32.Test"));
  return dlg.Answer();
}

TEST(DeleteModeDLGView, ButtonsGiveTheThreeAnswers) {
  EXPECT_EQ(AnswerWith([](TDeleteModeDLGView& v) { v.mbOK->click(); }), dmReportOnly);
  EXPECT_EQ(AnswerWith([](TDeleteModeDLGView& v) {
              v.rbDelete->setChecked(true);
              v.mbOK->click();
            }),
            dmDelete);
  // Delete is selected first, so the expected dmReportOnly shows that leaving through reject
  // overrides the radio button.
  EXPECT_EQ(AnswerWith([](TDeleteModeDLGView& v) {
              v.rbDelete->setChecked(true);
              v.reject();  // Escape
            }),
            dmReportOnly);
  EXPECT_EQ(AnswerWith([](TDeleteModeDLGView& v) { v.mbStop->click(); }), dmStopScan);
}

TEST(DeleteModeDLGView, WidgetsCarryTheControlNames) {
  TestApp();
  TDeleteModeDLGView view;
  EXPECT_EQ(view.objectName(), QString("DeleteModeDLG"));
  EXPECT_EQ(view.rbLog->objectName(), QString("rbLog"));
  EXPECT_TRUE(view.rbLog->isChecked());
  // findChild searches the view's descendants by object name, so this checks both the label's name
  // and its place under the view.
  EXPECT_EQ(view.findChild<QLabel*>("lbVirusName"), view.lbVirusName);
}

TEST(DeleteModeDLGView, UnattendedServiceAnswersReportOnlyWithoutShowing) {
  TestApp();
  InstallDeleteModeDLGView();
  EXPECT_EQ(ShowDeleteModeDLG(u"C:\\a.exe", u"Virus.X"), dmReportOnly);
  // The service stays installed after the test body ends, so it is removed to keep later tests
  // from reaching it.
  SetDeleteModeDLGService(nullptr);
}

}  // namespace
