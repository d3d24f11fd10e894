// The keylogger manager as a user opens it: the program started with its windows on the keylogger
// search's simulated machine (its own process named C:\QVT\qvt, the program's file, which is not on
// that machine's disk), the window opened from the main menu and its rows read as they are shown.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTableWidget>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ui/zQtText.h"
#include "core/zMsgDlg.h"
#include "rtl/SysUtils.h"
#include "shell/uMain.h"
#include "shell/uShellPlatform.h"
#include "shell/ui/uMainView.h"
#include "shell/ui/uStartWindows.h"
#include "support/KeyloggerFixture.h"
#include "support/ModalWatch.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class KeyloggerManagerEndToEnd : public testsupport::KeyloggerMachineTest {
 protected:
  void SetUp() override {
    const fs::path build(testsupport::BuildDir());
    if (!fs::exists(build / "qvt") || !fs::exists(build / "BASE" / "main.qvt"))
      GTEST_SKIP() << "the program and its databases are built by the full build";
    // The program's folder on the machine, with the databases it ships.
    fs::copy(build / "BASE", sim.HostPath('C', "QVT/BASE"), fs::copy_options::recursive);
    unsetenv("QVT_MACHINE");
    ShellGlobals().ExeFileName = u"C:\\QVT\\qvt";
    ShellPlatform::SetNobodyCanAnswerOverride(0);  // the window shows offscreen, the test reads it
  }
  void TearDown() override {
    ShellPlatform::SetNobodyCanAnswerOverride(-1);
    ShellGlobals().ExeFileName.clear();
  }
};

// The own process's image is missing from the disk (it has no size there): the library placed at
// the base given to it is listed by its own name, never as the program; a library that is no
// program gets no score, and its cell says so rather than showing a percentage.
TEST_F(KeyloggerManagerEndToEnd, RowsNameTheLibrariesFoundAndSayAScoreNeverComputed) {
  sim.Set("Process.500", "Image", "C:\\QVT\\qvt");
  sim.Set("Process.500", "Module1", "C:\\Spy\\klog.dll")
      .Set("Process.500", "Module3", "C:\\Windows\\system32\\kernel32.dll");
  sim.File('C', "Spy/text.dll", "not a program");
  sim.Set("Process.500", "Module6", "C:\\Spy\\text.dll");
  sim.WriteIni();
  ASSERT_FALSE(fs::exists(sim.HostPath('C', "QVT/qvt")));

  // The modal window is read once and closed.
  std::vector<std::vector<String>> rows;
  testsupport::ModalWatch watch(mrCancel);
  watch.met = [&](QDialog* d) {
    if (auto* grid = d->findChild<QTableWidget*>(QStringLiteral("dgKeyloggerModules")))
      for (int r = 0; r < grid->rowCount(); ++r) {
        std::vector<String> cells;
        for (int c = 0; c < grid->columnCount(); ++c)
          cells.push_back(grid->item(r, c) ? StrQ(grid->item(r, c)->text()) : String());
        rows.push_back(cells);
      }
  };
  bool ran = false;
  const int code = RunWindowedProgram(
      (fs::path(testsupport::BuildDir()) / "qvt").string(),
      {u"MACHINE=" + UTF8ToString(sim.folder()), u"LANG=EN"}, [&](TMain&, TMainView& view) {
        ran = true;
        testsupport::ModalWatch::Looking looking(watch);
        // The item is among the advanced ones, as a user turns them on.
        QAction* item = view.findChild<QAction*>(QStringLiteral("mmKeyloggerManager"));
        ASSERT_NE(item, nullptr);
        if (!item->isVisible())
          view.findChild<QAction*>(QStringLiteral("mmAdvancedMode"))->trigger();
        EXPECT_TRUE(item->isVisible());
        EXPECT_TRUE(item->isEnabled());
        item->trigger();
        QApplication::processEvents();
        view.findChild<QAction*>(QStringLiteral("mmExit"))->trigger();
      });
  EXPECT_TRUE(ran);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(watch.opened, std::vector<std::string>{"KeyloggerManager"});
  ASSERT_FALSE(rows.empty());
  std::vector<std::string> files;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 4u);
    files.push_back(UTF8Encode(LowerCase(r[0])));
  }
  // The hook library comes first, by its own name; the program is no row of the list.
  EXPECT_EQ(files[0], "c:\\spy\\klog.dll") << testing::PrintToString(files);
  for (const std::string& f : files) EXPECT_EQ(f.find("c:\\qvt\\"), std::string::npos) << f;
  bool textSeen = false;
  for (const auto& r : rows) {
    SCOPED_TRACE(UTF8Encode(r[0]));
    if (LowerCase(r[0]) == u"c:\\spy\\text.dll") {
      textSeen = true;
      EXPECT_EQ(UTF8Encode(r[2]), "not computed");  // the English text of that message
    } else {
      // A program's score: a percentage, never a negative one.
      EXPECT_EQ(r[2].back(), u'%');
      EXPECT_NE(r[2].front(), u'-');
    }
  }
  EXPECT_TRUE(textSeen) << testing::PrintToString(files);
}

}  // namespace
