#pragma once
// A test fixture that runs the program with its windows (offscreen, in this process) on a
// simulated Windows machine whose folder C:\QVT holds the program with the built databases, and
// answers what the program shows as a user does (`watch`): each message box once with
// `watch.answer` (its text noted in `watch.boxes`), any other window through the step Choose was
// given while it shows, then closed. Header only: for the shell tests, which link the program's
// windows.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/zMsgDlg.h"
#include "rtl/SysUtils.h"
#include "shell/uMain.h"
#include "shell/uShellPlatform.h"
#include "shell/uStart.h"
#include "shell/ui/uMainView.h"
#include "shell/ui/uStartWindows.h"
#include "support/ModalWatch.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace testsupport {

class WindowedProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimMachine>((std::filesystem::path(tmp.path()) / "m").string());
    sim->Set("Machine", "ComputerName", "SIMPC");
    prog = sim->HostPath('C', "QVT");
    ShellGlobals().ExeFileName = u"C:\\QVT\\qvt";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("QVT_MACHINE");
    ShellPlatform::SetNobodyCanAnswerOverride(0);  // the windows show; the test answers them
  }
  void TearDown() override {
    ShellPlatform::SetNobodyCanAnswerOverride(-1);
    ShellGlobals().ExeFileName.clear();
  }

  // Runs the program on the machine as it is built now, in English (or the language given), with
  // the advanced mode on; AWork opens and drives its windows. The program's exit code.
  int Run(const std::function<void(TMain&, TMainView&)>& AWork, const char* ALanguage = "EN") {
    sim->WriteIni();
    const std::filesystem::path base = std::filesystem::path(BuildDir()) / "BASE";
    std::filesystem::create_directories(prog);
    if (std::filesystem::exists(base) && !std::filesystem::exists(prog / "BASE"))
      std::filesystem::copy(base, prog / "BASE", std::filesystem::copy_options::recursive);
    return RunWindowedProgram(
        (std::filesystem::path(BuildDir()) / "qvt").string(),
        {u"MACHINE=" + UTF8ToString(sim->folder()), u"LANG=" + UTF8ToString(ALanguage)},
        [&](TMain& main, TMainView& view) {
          ModalWatch::Looking looking(watch);
          Choose(view, "mmAdvancedMode");
          AWork(main, view);
          QCoreApplication::exit(0);
        });
  }

  // Triggers the menu item as the user does; AWindow drives the window it opens (each window but
  // a message box). The boxes shown meanwhile are in `watch.boxes`.
  void Choose(TMainView& AView, const char* AItem, std::function<void(QDialog*)> AWindow = {}) {
    QAction* a = AView.findChild<QAction*>(QString::fromLatin1(AItem));
    ASSERT_NE(a, nullptr) << AItem;
    ASSERT_TRUE(a->isEnabled()) << AItem;
    watch.each = [AWindow = std::move(AWindow)](QDialog* d) {
      if (AWindow && d->objectName() != QLatin1String("MessageForm")) AWindow(d);
    };
    watch.boxes.clear();
    watch.Forget();
    a->trigger();
    QApplication::processEvents();
    watch.each = nullptr;
  }
  static bool Enabled(TMainView& AView, const char* AItem) {
    QAction* a = AView.findChild<QAction*>(QString::fromLatin1(AItem));
    return a && a->isEnabled();
  }

  TempDir tmp;
  std::unique_ptr<SimMachine> sim;
  std::filesystem::path prog;  // the program's folder (C:\QVT) on this computer
  ModalWatch watch{mrNo};
};

}  // namespace testsupport
