// The counts of a scan as the running program shows them (offscreen, on a simulated Windows
// machine, the scan started with the Start button): a file found by the process stage and again by
// the file stage counts once, in the summary and in the status bar's counter, and the summary's
// files-scanned figure is what the scanned folder held, with what the process stage read said on a
// line of its own.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <filesystem>
#include <string>

#include "rtl/SysUtils.h"
#include "shell/uMain.h"
#include "shell/uShellPlatform.h"
#include "shell/ui/uMainView.h"
#include "shell/ui/uStartWindows.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(ScanCountsEndToEnd, AFileFoundByTwoStagesCountsOnce) {
  const fs::path base = fs::path(testsupport::BuildDir()) / "BASE";
  if (!fs::exists(base / "main.qvt")) GTEST_SKIP() << "the databases come with the full build";
  testsupport::TempDir tmp;
  testsupport::SimMachine sim((fs::path(tmp.path()) / "m").string());
  sim.File('C', "data/evil.com", testsupport::kEicar);
  sim.File('C', "data/a.txt", "one");
  sim.File('C', "data/b.txt", "two");
  // The infected file runs.
  sim.Set("Process.700", "PID", "700").Set("Process.700", "Image", "C:\\data\\evil.com");
  sim.WriteIni();
  const fs::path prog = sim.HostPath('C', "QVT");
  fs::create_directories(prog);
  fs::copy(base, prog / "BASE", fs::copy_options::recursive);
  ShellGlobals().ExeFileName = u"C:\\QVT\\qvt";
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("QVT_MACHINE");
  ShellPlatform::SetNobodyCanAnswerOverride(0);

  QString log, counter;
  const int code = RunWindowedProgram(
      (fs::path(testsupport::BuildDir()) / "qvt").string(),
      {u"MACHINE=" + UTF8ToString(sim.folder()), u"LANG=EN", u"ScanProcess=Y", u"ScanAllFiles=Y",
       u"RootKitDetect=N", u"KeyloggerSearch=N", u"SearchTrojanPorts=N", u"CheckLSP=N",
       u"ScanSystem=N", u"ScanSystemIPU=N", u"C:\\data"},
      [&](TMain& AMain, TMainView& AView) {
        auto* start = AView.findChild<QPushButton*>(QStringLiteral("mbStart"));
        ASSERT_NE(start, nullptr);
        QTest::mouseClick(start, Qt::LeftButton);  // the scan runs to its end inside the click
        ASSERT_FALSE(AMain.ScanInProgress);
        // The counter as the next tick of the progress display shows it.
        auto* panel = AView.findChild<QLabel*>(QStringLiteral("StatusBarPanel1"));
        ASSERT_NE(panel, nullptr);
        AMain.StatusBar.Panels[1].clear();
        panel->clear();
        for (int i = 0; i < 500 && panel->text().isEmpty(); ++i) QTest::qWait(10);
        counter = panel->text();
        log = AView.LogMemo()->toPlainText();
        AView.findChild<QAction*>(QStringLiteral("mmExit"))->trigger();
      });
  ShellPlatform::SetNobodyCanAnswerOverride(-1);
  ShellGlobals().ExeFileName.clear();
  EXPECT_EQ(code, 1);
  const std::string text = log.toStdString();
  // Both stages say what they found; the run counts it once.
  size_t lines = 0;
  for (size_t at = 0; (at = text.find("evil.com >>>>> Virus.DOS.EICAR", at)) != std::string::npos;
       ++at)
    ++lines;
  EXPECT_EQ(lines, 2u) << text;
  EXPECT_NE(text.find("Files scanned: 3, archives: 0, viruses 1, suspicious 0"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Files of the processes and their modules scanned: 1"), std::string::npos)
      << text;
  EXPECT_EQ(counter.toStdString(), "4/1/0");
}

}  // namespace
