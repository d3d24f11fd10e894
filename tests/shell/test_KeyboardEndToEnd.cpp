// The running program on a simulated Windows machine, its windows opened from the menu and driven
// with the keyboard as a user drives them (offscreen): the kernel-modules window shows its
// configured buttons with their English texts and no Delete, its buttons act on the row the arrow
// keys chose and F1 opens its help topic; the process viewer ends and quarantines the process
// the arrow keys highlighted; the open-ports window's Delete asks before it ends the process
// that owns the chosen port, and says in the log what it did.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <filesystem>

#include "core/ui/zAccessKeys.h"
#include "core/ui/zQtText.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "platform/WinProcess.h"
#include "shell/uMain.h"
#include "shell/uShellPlatform.h"
#include "shell/uStart.h"
#include "shell/ui/uMainView.h"
#include "shell/ui/uStartWindows.h"
#include "support/ModalWatch.h"
#include "support/ProgramRun.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"
#include "support/WindowedProgramTest.h"

namespace fs = std::filesystem;

namespace {

class KeyboardEndToEnd : public testsupport::WindowedProgramTest {
 protected:
  void SetUp() override {
    WindowedProgramTest::SetUp();
    sim->File('C', "Windows/system32/ntoskrnl.exe", "MZ kernel");
    sim->File('C', "Windows/system32/drivers/tcpip.sys", "MZ tcpip");
    sim->File('C', "Windows/explorer.exe", "MZ explorer");
    sim->File('C', "Apps/tool.exe", "MZ tool");
    sim->Set("Drivers", "Driver1", "\\SystemRoot\\system32\\drivers\\tcpip.sys")
        .Set("Drivers", "Driver1.Base", "0xF7500000");
    sim->Set("Process.4", "PID", "4")
        .Set("Process.4", "Image", "C:\\Windows\\system32\\ntoskrnl.exe");
    sim->Set("Process.500", "PID", "500").Set("Process.500", "Image", "C:\\Windows\\explorer.exe");
    sim->Set("Process.600", "PID", "600").Set("Process.600", "Image", "C:\\Apps\\tool.exe");
    sim->Set("Tcp.1", "Local", "0.0.0.0:135")
        .Set("Tcp.1", "State", "LISTEN")
        .Set("Tcp.1", "PID", "500");
    sim->Set("Tcp.2", "Local", "0.0.0.0:4444")
        .Set("Tcp.2", "State", "LISTEN")
        .Set("Tcp.2", "PID", "600");
    sim->WriteIni();
    // The program's folder on the examined machine, with the built databases.
    fs::create_directories(prog);
    const fs::path base = fs::path(testsupport::BuildDir()) / "BASE";
    if (fs::exists(base)) fs::copy(base, prog / "BASE", fs::copy_options::recursive);
  }
  void TearDown() override {
    WindowedProgramTest::TearDown();
    SetHtmlHelpHandler(nullptr);
  }

  // Opens the window of a menu item as the user does and waits until it has been answered.
  void Open(TMainView& AView, const char* AItem) {
    QAction* a = AView.findChild<QAction*>(QString::fromLatin1(AItem));
    ASSERT_NE(a, nullptr) << AItem;
    EXPECT_TRUE(a->isVisible()) << AItem;
    EXPECT_TRUE(a->isEnabled()) << AItem;
    watch.Forget();
    watch.opened.clear();
    watch.boxes.clear();
    a->trigger();
    QApplication::processEvents();
  }
  static void Key(QWidget* w, Qt::Key k) {
    w->setFocus();
    QTest::keyClick(w, k);
  }
  static void Click(QToolButton* b) {
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->isVisible()) << b->objectName().toStdString();
    ASSERT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
  }
  // Message boxes answer No (the fixture's watch) unless a step says otherwise; a window is
  // driven by its step.
};

TEST_F(KeyboardEndToEnd, ListWindowAndProcessViewerActOnWhatTheKeysChose) {
  bool ran = false;
  std::vector<std::string> helpFiles;
  const int code = RunWindowedProgram(
      (fs::path(testsupport::BuildDir()) / "qvt").string(),
      {u"MACHINE=" + UTF8ToString(sim->folder()), u"LANG=EN"}, [&](TMain&, TMainView& view) {
        ran = true;
        testsupport::ModalWatch::Looking looking(watch);
        SetHtmlHelpHandler([&helpFiles](void*, const AnsiString& file, Cardinal, uintptr_t) {
          helpFiles.push_back(file);
          return 0;
        });
        Open(view, "mmAdvancedMode");

        // The kernel modules: no Delete for them, English captions, the keys choose the row.
        String title;
        std::vector<String> captions;
        bool deleteShown = true;
        String chosen;
        watch.steps["StdManager"] = [&](QDialog* d) {
          title = StrQ(d->windowTitle());
          auto* bar = d->findChild<QToolBar*>(QStringLiteral("ToolBar1"));
          ASSERT_NE(bar, nullptr);
          for (QAction* a : bar->actions())
            if (auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(a)); b && b->isVisible())
              captions.push_back(StrQ(WithoutAccessKey(b->text())));
          deleteShown = d->findChild<QToolButton*>(QStringLiteral("tbDelete"))->isVisible();
          auto* grid = d->findChild<QTableWidget*>(QStringLiteral("dgData"));
          ASSERT_NE(grid, nullptr);
          ASSERT_EQ(grid->rowCount(), 2);
          Key(grid, Qt::Key_Down);
          chosen = StrQ(grid->item(grid->currentRow(), 0)->text());
          Click(d->findChild<QToolButton*>(QStringLiteral("tbCopyToQurantine")));
          Key(grid, Qt::Key_F1);
        };
        Open(view, "mmKernelModules");
        EXPECT_EQ(watch.opened, (std::vector<std::string>{"StdManager", "MessageForm"}));
        EXPECT_EQ(title, TranslateStr(u"$QVT0430"));
        EXPECT_FALSE(deleteShown);
        std::vector<String> texts;
        for (const char16_t* key : {u"$QVT0544", u"$QVT1032", u"$QVT1797", u"$QVT0747", u"$QVT0315",
                                    u"$QVT0360", u"$QVT0370"})
          texts.push_back(TranslateStr(key));
        EXPECT_EQ(captions, texts);
        for (const String& c : captions) EXPECT_EQ(c.find(u"$QVT"), String::npos) << UTF8Encode(c);
        EXPECT_EQ(chosen, u"C:\\Windows\\system32\\drivers\\tcpip.sys");
        ASSERT_EQ(watch.boxes.size(), 1u);
        EXPECT_EQ(watch.boxes[0], TranslateStr(u"$QVT0359 " + chosen + u" $QVT0090?"));
        ASSERT_EQ(helpFiles.size(), 1u);
        EXPECT_NE(helpFiles[0].find("::/t_kernel.htm"), std::string::npos) << helpFiles[0];
        EXPECT_TRUE(fs::exists(sim->HostPath('C', "Windows/system32/ntoskrnl.exe")));

        // The process viewer: the arrow keys choose, Quarantine asks about it, Terminate ends it.
        String highlighted;
        watch.steps["ProcessView"] = [&](QDialog* d) {
          auto* grid = d->findChild<QTableWidget*>(QStringLiteral("dgProcessList"));
          ASSERT_NE(grid, nullptr);
          ASSERT_EQ(grid->rowCount(), 3);  // by PID: 4, 500, 600
          Key(grid, Qt::Key_Down);
          Key(grid, Qt::Key_Down);
          highlighted = StrQ(grid->item(grid->currentRow(), 1)->text());
          Click(d->findChild<QToolButton*>(QStringLiteral("sbCopyProcToQurantine")));
          watch.answer = mrYes;  // Terminate asks first
          Click(d->findChild<QToolButton*>(QStringLiteral("sbTerminateProcess")));
          watch.answer = mrNo;
        };
        Open(view, "mmProcessView");
        EXPECT_EQ(highlighted, u"600");
        EXPECT_EQ(watch.boxes.size(), 2u);
        if (watch.boxes.size() == 2u) {
          EXPECT_NE(watch.boxes[0].find(u"tool.exe"), String::npos) << UTF8Encode(watch.boxes[0]);
          EXPECT_NE(watch.boxes[1].find(u"tool.exe (PID 600)"), String::npos)
              << UTF8Encode(watch.boxes[1]);
        }
        EXPECT_EQ(platform::TerminatedProcesses(), std::vector<uint32_t>{600});
        watch.steps.clear();
        QCoreApplication::exit(0);
      });
  EXPECT_TRUE(ran);
  EXPECT_EQ(code, 0);
}

// Delete in the open-ports window ends the owning process: the question names the process and the
// port; No ends nothing; Yes ends it and the log says so.
TEST_F(KeyboardEndToEnd, OpenPortsDeleteAsksBeforeItEndsTheOwner) {
  const fs::path spool = fs::path(tmp.path()) / "ports.log";
  std::vector<uint32_t> afterNo, afterYes;
  const int code = RunWindowedProgram(
      (fs::path(testsupport::BuildDir()) / "qvt").string(),
      {u"MACHINE=" + UTF8ToString(sim->folder()), u"LANG=EN",
       u"SpoolLog=" + UTF8ToString(spool.string())},
      [&](TMain&, TMainView& view) {
        testsupport::ModalWatch::Looking looking(watch);
        Open(view, "mmAdvancedMode");
        watch.steps["StdManager"] = [&](QDialog* d) {
          auto* grid = d->findChild<QTableWidget*>(QStringLiteral("dgData"));
          ASSERT_NE(grid, nullptr);
          int row = -1, portColumn = -1;
          for (int c = 0; c < grid->columnCount(); ++c)
            if (StrQ(grid->horizontalHeaderItem(c)->text()) == TranslateStr(u"$QVT0783"))
              portColumn = c;
          ASSERT_GE(portColumn, 0);
          for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, portColumn)->text() == QLatin1String("4444")) row = r;
          ASSERT_GE(row, 0);
          grid->setFocus();
          while (grid->currentRow() < row) QTest::keyClick(grid, Qt::Key_Down);
          while (grid->currentRow() > row) QTest::keyClick(grid, Qt::Key_Up);
          auto* del = d->findChild<QToolButton*>(QStringLiteral("tbDelete"));
          watch.answer = mrNo;
          Click(del);
          afterNo = platform::TerminatedProcesses();
          watch.answer = mrYes;
          Click(del);
          afterYes = platform::TerminatedProcesses();
        };
        Open(view, "mmOpenPortsManager");
        watch.steps.clear();
        QCoreApplication::exit(0);
      });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(watch.boxes.size(), 2u);
  const String question =
      u"End the process C:\\Apps\\tool.exe (PID 600), the owner of port TCP 4444? It stops at "
      u"once, without saving its work.";
  EXPECT_EQ(watch.boxes[0], question) << UTF8Encode(watch.boxes[0]);
  EXPECT_EQ(watch.boxes[1], question);
  EXPECT_TRUE(afterNo.empty());
  EXPECT_EQ(afterYes, std::vector<uint32_t>{600});
  const std::vector<std::string> log = testsupport::Lines(testsupport::ReadHostFile(spool));
  EXPECT_TRUE(testsupport::HasLine(
      log, "Process ended: C:\\Apps\\tool.exe (PID 600), the owner of port TCP 4444"))
      << testsupport::ReadHostFile(spool);
}

}  // namespace
