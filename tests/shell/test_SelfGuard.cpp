// The self-guard's guards of the own process in the shell: the message filter that drops quit and
// outside close requests while the guard driver is loaded, and the exit path that refuses an end
// asked from outside while the exit patch is in place.

#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QWidget>

#include "core/zShellSettings.h"
#include "engine/DriverFixture.h"
#include "engine/zQVTDriverN.h"
#include "shell/uMain.h"
#include "shell/ui/uGUIShared.h"
#include "shell/ui/uMainView.h"
#include "support/QtTestApp.h"

namespace {

using testsupport::TestApp;

class SelfGuard : public drivertest::DriverMachine {
 protected:
  void SetUp() override {
    TestApp();
    sim.Folder('C', "qvt/BASE").Folder('C', "Users/Public");
    Start();
    ShellGlobals().ExeFileName = u"C:\\qvt\\qvt.exe";
    main = std::make_unique<TMain>();
    main->FormCreate({});
    view = std::make_unique<TMainView>(*main, nullptr);
    TQVTDriverSG& g = QVTDriverSG();
    g.KMBase = &kmbase;
    g.SetDriverPath(DriverDir());
    ASSERT_TRUE(EnableQVTGuard());
  }
  void TearDown() override {
    DisableQVTGuard();
    view.reset();
    main.reset();
    FinalizeQVTDriverSG();
    ShellGlobals().ExeFileName.clear();
  }
  // A tool window that counts the close requests reaching it.
  struct TTool : QWidget {
    int closes = 0;
    void closeEvent(QCloseEvent* e) override {
      ++closes;
      QWidget::closeEvent(e);
    }
  };
  // A close request as the window system delivers it; true when it reached the window.
  static bool OutsideClose(TTool& w) {
    const int before = w.closes;
    QCloseEvent close;
    QSpontaneKeyEvent::setSpontaneous(&close);
    qApp->notify(&w, &close);  // as delivered, keeping the mark (sendEvent clears it)
    return w.closes > before;
  }
  std::unique_ptr<TMain> main;
  std::unique_ptr<TMainView> view;
};

TEST_F(SelfGuard, FilterDropsQuitAndOutsideCloseWhileTheDriverIsLoaded) {
  TTool tool;
  tool.show();
  EXPECT_FALSE(OutsideClose(tool));
  QEvent quit(QEvent::Quit);
  QApplication::sendEvent(qApp, &quit);
  EXPECT_TRUE(tool.isVisible());
  EXPECT_EQ(tool.closes, 0);
  EXPECT_TRUE(tool.close());  // the program's own close is not a request from outside
  EXPECT_EQ(tool.closes, 1);
  tool.show();
  ASSERT_TRUE(DisableQVTGuard());
  EXPECT_TRUE(OutsideClose(tool));
}

TEST_F(SelfGuard, ExitPathRefusesAnEndFromOutsideOnly) {
  std::vector<int> halts;
  main->OnHalt = [&halts](int code) { halts.push_back(code); };
  main->reLogMemo.Clear();
  main->HaltProgram(TExitWay::Signal);
  EXPECT_TRUE(halts.empty());
  ASSERT_FALSE(main->reLogMemo.Lines.empty());
  EXPECT_NE(main->reLogMemo.Lines.back().Text.find(u"2070"), String::npos);
  EXPECT_TRUE(QVTGuardExitPatched());
  // The program's own end removes the guard's hooks first, then ends.
  main->HaltProgram(TExitWay::Terminate);
  EXPECT_EQ(halts, std::vector<int>{0});
  EXPECT_FALSE(QVTGuardExitPatched());
  main->HaltProgram(TExitWay::Signal);
  EXPECT_EQ(halts.size(), 2u);
}

}  // namespace
