// The Qt view of the process viewer, on the offscreen platform: the named widgets and a header
// click; then the window shown over a simulated machine and driven as a user drives it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <memory>

#include "core/ui/zQtText.h"
#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "engine/zVirFileList.h"
#include "platform/WinProcess.h"
#include "rtl/SysUtils.h"
#include "shell/ui/uProcessViewView.h"
#include "support/PeWriter.h"
#include "support/QtTestApp.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TestApp;

}  // namespace

TEST(ProcessViewView, WidgetsCarryTheNamesAndAHeaderClickSorts) {
  TestApp();
  TProcessView model;
  model.ModuleOrderKey = 0;
  for (auto [pid, name] : {std::pair<uint64_t, const char16_t*>{20, u"b.exe"}, {10, u"a.exe"}}) {
    TProcessFileInfo r;
    r.PID = pid;
    r.ProcessName = name;
    r.CheckResult = pid == 10 ? 0 : -1;
    model.FProcessList.push_back(r);
  }
  TProcessViewView view(model);
  EXPECT_EQ(view.objectName(), QString("ProcessView"));
  for (const char* n : {"sbRefreshPr", "sbTerminateProcess", "sbCopyProcToQurantine",
                        "sbQuarantineAll", "sbSaveProcLog", "sbCreateDump", "sbSaveDLLLog"})
    EXPECT_NE(view.findChild<QToolButton*>(n), nullptr) << n;
  EXPECT_EQ(view.findChild<QTableWidget*>("dgDLL"), view.dgDLL);
  EXPECT_NE(view.pmDLLPopUp->findChild<QAction*>("DLL1"), nullptr);
  ASSERT_EQ(view.dgProcessList->rowCount(), 2);
  EXPECT_EQ(view.dgProcessList->item(0, 0)->text(), QString("b.exe"));
  emit view.dgProcessList->horizontalHeader()->sectionClicked(0);
  EXPECT_EQ(view.dgProcessList->item(0, 0)->text(), QString("a.exe"));
  EXPECT_EQ(view.dgProcessList->item(0, 1)->text(), QString("10"));
  EXPECT_TRUE(view.dgProcessList->item(0, 0)->foreground().color() == QColor(0, 128, 0));
}

// ---- the shown window on a simulated machine, driven with keys and the mouse ----

namespace {

std::string Pe(const std::u16string& descr) {
  testsupport::PeWriter w;
  w.imageBase = 0x400000;
  testsupport::PeSection s;
  s.name = ".text";
  s.data.assign(0x200, 0xCC);
  w.sections.push_back(s);
  if (!descr.empty()) {
    testsupport::PeVersion v;
    v.tables.push_back({0x409, 1200, {{u"FileDescription", descr}}});
    w.AddVersion(v);
  }
  auto b = w.Build();
  return std::string(b.begin(), b.end());
}

Integer CleanGood(const String& f, bool) {
  return LowerCase(f).find(u"good") != String::npos ? 0 : -1;
}

class ShownProcessView : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    sim = std::make_unique<testsupport::SimMachine>(tmp / "m");
    auto& s = *sim;
    s.Folder('C', "QVT");
    s.File('C', "Windows/system32/ntoskrnl.exe", Pe(u""));
    s.File('C', "Windows/system32/ntdll.dll", Pe(u"NT Layer"));
    s.File('C', "Apps/good.exe", Pe(u"Good App"));
    s.File('C', "Apps/evil.exe", Pe(u"Evil App"));
    s.File('C', "Apps/other.exe", Pe(u"Other"));
    s.File('C', "Apps/shared.dll", Pe(u"Shared"));
    s.Set("Process.4", "PID", "4").Set("Process.4", "Image", "C:\\Windows\\system32\\ntoskrnl.exe");
    s.Set("Process.100", "PID", "100")
        .Set("Process.100", "Image", "C:\\Apps\\good.exe")
        .Set("Process.100", "Module1", "C:\\Windows\\system32\\ntdll.dll");
    s.Set("Process.200", "PID", "200")
        .Set("Process.200", "Image", "C:\\Apps\\evil.exe")
        .Set("Process.200", "Module1", "C:\\Apps\\shared.dll");
    s.Set("Process.300", "PID", "300")
        .Set("Process.300", "Image", "C:\\Apps\\other.exe")
        .Set("Process.300", "Access", "none");
    s.Set("Window.1", "PID", "100")
        .Set("Window.1", "Title", "Main")
        .Set("Window.1", "Rect", "10,20,300,400")
        .Set("Window.1", "Class", "GoodMainWnd");
    s.Set("Window.2", "PID", "200")
        .Set("Window.2", "Title", "Tray")
        .Set("Window.2", "Minimized", "1");
    machine = std::make_unique<testsupport::ScopedMachine>(s.Load());
    saved = ShellSettings();
    ShellSettings().ProgramFolder = ShellSettings().QuarantineBaseFolder = u"C:\\QVT\\";
    InitFileCache();
    SetCheckFileSignHandler(&CleanGood);
    SetMessageBoxService([this](const String& msg, Integer, Cardinal, Integer, Integer, Integer) {
      asked.push_back(msg);
      return answer;
    });
  }
  void TearDown() override {
    SetProcessViewService(nullptr);
    SetMessageBoxService(nullptr);
    SetCheckFileSignHandler(nullptr);
    ClearFileCache();
    ShellSettings() = saved;
    machine.reset();
  }
  // Runs the viewer as the program does (Execute), the window shown and handed to ADrive.
  void Run(const std::function<void(TProcessViewView&)>& ADrive) {
    bool shown = false;
    SetProcessViewService([&](TProcessView& m) {
      TProcessViewView view(m);
      view.show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
      shown = true;
      ADrive(view);
      return false;
    });
    ShowProcessView();
    EXPECT_TRUE(shown);
  }
  static void Key(QWidget* w, Qt::Key k) {
    w->setFocus();
    QTest::keyClick(w, k);
  }
  static QString Cell(QTableWidget* g, int row, int col) {
    QTableWidgetItem* it = g->item(row, col);
    return it ? it->text() : QString();
  }
  // The PIDs shown top to bottom, and the highlighted row's.
  static QString HighlightedPID(QTableWidget* g) {
    QList<QTableWidgetItem*> sel = g->selectedItems();
    return sel.isEmpty() ? QString() : Cell(g, sel.first()->row(), 1);
  }
  static QStringList Column(QTableWidget* g, int col) {
    QStringList out;
    for (int r = 0; r < g->rowCount(); r++) out << Cell(g, r, col);
    return out;
  }

  testsupport::TempDir tmp;
  std::unique_ptr<testsupport::SimMachine> sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  TShellSettings saved;
  std::vector<String> asked;
  Word answer = mrNo;
};

}  // namespace

// Whatever moves the highlight (arrow keys, a sort, a refresh), the highlighted process is the
// one the buttons act on and the one whose modules and windows are listed.
TEST_F(ShownProcessView, ArrowKeysChooseTheProcessTheButtonsActOn) {
  Run([this](TProcessViewView& v) {
    TProcessView& m = v.Model;
    // The first display is by PID.
    ASSERT_EQ(Column(v.dgProcessList, 1), (QStringList{"4", "100", "200", "300"}));
    EXPECT_EQ(HighlightedPID(v.dgProcessList), QString("4"));
    Key(v.dgProcessList, Qt::Key_Down);
    EXPECT_EQ(HighlightedPID(v.dgProcessList), QString("100"));
    EXPECT_EQ(m.FLastProcessID, 100u);
    EXPECT_EQ(Column(v.dgDLL, 0), (QStringList{"good.exe", "ntdll.dll"}));
    Key(v.dgProcessList, Qt::Key_Down);
    EXPECT_EQ(HighlightedPID(v.dgProcessList), QString("200"));
    EXPECT_EQ(Column(v.dgDLL, 0), (QStringList{"evil.exe", "shared.dll"}));

    // Quarantine asks about the highlighted process.
    auto click = [&v](const char* name) {
      auto* b = v.findChild<QToolButton*>(name);
      ASSERT_NE(b, nullptr) << name;
      ASSERT_TRUE(b->isEnabled()) << name;
      QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
    };
    click("sbCopyProcToQurantine");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], u"$QVT0360 \"C:\\Apps\\evil.exe\"");

    // The memory dump of the module the keys chose, from the highlighted process.
    Key(v.dgDLL, Qt::Key_Down);
    EXPECT_EQ(m.dgDLL.Row, 2);
    click("sbCreateDump");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], u"$QVT1006 C:\\Apps\\shared.dll");

    // A sort keeps the highlighted process highlighted, and it stays the target.
    emit v.dgProcessList->horizontalHeader()->sectionClicked(0);
    EXPECT_EQ(Column(v.dgProcessList, 0),
              (QStringList{"evil.exe", "good.exe", "ntoskrnl.exe", "other.exe"}));
    EXPECT_EQ(HighlightedPID(v.dgProcessList), QString("200"));
    Key(v.dgProcessList, Qt::Key_Down);
    EXPECT_EQ(HighlightedPID(v.dgProcessList), QString("100"));
    Key(v.dgProcessList, Qt::Key_Up);

    // Terminate asks first, naming the highlighted process and its ID; No ends nothing.
    click("sbTerminateProcess");
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2], u"$QVT2650 C:\\Apps\\evil.exe (PID 200)$QVT2652");
    EXPECT_TRUE(platform::TerminatedProcesses().empty());
    // Yes ends it and the log says so; in the new list no other process became the target:
    // nothing is highlighted, Terminate is off, and no modules are listed until the user picks.
    std::vector<String> logged;
    if (!ThreadLogger()) InitThreadLogging();
    TLogger& log = *ThreadLogger();
    auto keep = log.OnAddToLog;
    log.OnAddToLog = [&logged](const String& s, Integer) { logged.push_back(s); };
    answer = mrYes;
    click("sbTerminateProcess");
    log.OnAddToLog = keep;
    EXPECT_EQ(platform::TerminatedProcesses(), std::vector<uint32_t>{200});
    EXPECT_EQ(Column(v.dgProcessList, 1).count("200"), 0);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), u"$QVT2653 C:\\Apps\\evil.exe (PID 200)"), 1)
        << logged.size();
    EXPECT_TRUE(HighlightedPID(v.dgProcessList).isEmpty());
    EXPECT_EQ(m.dgProcessList.Row, 0);
    EXPECT_FALSE(v.findChild<QToolButton*>("sbTerminateProcess")->isEnabled());
    EXPECT_EQ(v.dgDLL->rowCount() > 0 ? Cell(v.dgDLL, 0, 0) : QString(), QString());
    m.sbTerminateProcessClick();  // (what a stray second click does)
    EXPECT_EQ(platform::TerminatedProcesses(), std::vector<uint32_t>{200});
    // The user picks the next one with the keys.
    Key(v.dgProcessList, Qt::Key_Down);
    EXPECT_FALSE(HighlightedPID(v.dgProcessList).isEmpty());
    EXPECT_EQ(m.FLastProcessID, HighlightedPID(v.dgProcessList).toUInt());
  });
}

// A selected row is drawn on its state's colour; the window page shows each window's rectangle,
// minimized state and class; a process known by its bare name alone shows no path, and its digest
// column says it has no file.
TEST_F(ShownProcessView, SelectedColourWindowsAndProcessesWithoutAFile) {
  Run([](TProcessViewView& v) {
    // Row 1 (PID 4) is known good and highlighted: its empty copyright cell shows green.
    ASSERT_EQ(HighlightedPID(v.dgProcessList), QString("4"));
    v.dgProcessList->setFocus();
    const QRect cell = v.dgProcessList->visualRect(v.dgProcessList->model()->index(0, 3));
    const QImage shot = v.dgProcessList->viewport()->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(cell.center())), QColor(0, 128, 0));
    // A row in the default state keeps the style's highlight.
    Key(v.dgProcessList, Qt::Key_Down);
    Key(v.dgProcessList, Qt::Key_Down);
    ASSERT_EQ(HighlightedPID(v.dgProcessList), QString("200"));
    const QRect evil = v.dgProcessList->visualRect(v.dgProcessList->model()->index(2, 3));
    EXPECT_NE(QColor(v.dgProcessList->viewport()->grab().toImage().pixel(evil.center())),
              QColor(0, 128, 0));

    // 300 cannot be opened: only its name is known.
    EXPECT_EQ(Cell(v.dgProcessList, 3, 0), QString("other.exe"));
    EXPECT_EQ(Cell(v.dgProcessList, 3, 5), QString());
    EXPECT_EQ(Cell(v.dgProcessList, 3, 4), QStr(TranslateStr(u"$QVT7107")));  // no file
    EXPECT_EQ(Cell(v.dgProcessList, 1, 4).size(), 32);  // good.exe has its MD5

    // The window page of the highlighted process, then of another.
    QTabBar* tabs = v.pbDetail->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(1).center());
    ASSERT_EQ(v.pbDetail->currentIndex(), 1);
    ASSERT_EQ(v.dgWindowsList->rowCount(), 1);
    EXPECT_EQ(Cell(v.dgWindowsList, 0, 1), QString("Tray"));
    EXPECT_EQ(Cell(v.dgWindowsList, 0, 3), QStr(TranslateStr(u"$QVT2857")));  // minimized
    Key(v.dgProcessList, Qt::Key_Up);
    ASSERT_EQ(v.dgWindowsList->rowCount(), 1);
    EXPECT_EQ(Cell(v.dgWindowsList, 0, 1), QString("Main"));
    EXPECT_EQ(Cell(v.dgWindowsList, 0, 3), QString("10,20 300,400"));
    EXPECT_EQ(Cell(v.dgWindowsList, 0, 4), QString("GoodMainWnd"));
  });
}

// What a scan of the run found shows: a process whose file was found infected and a module found
// suspicious are red (as a hidden process is), never green or plain. The system process is not
// offered for ending. After Terminate the module buttons have nothing left to act on and are off.
TEST_F(ShownProcessView, ScanFindingsAreRedAndButtonsActOnlyOnWhatIsThere) {
  TEngineContext& ctx = EngineContext();
  ctx.VirFileList = MakeOwnedNew<TVirFileList>();
  ctx.VirFileList->AddVir(u"C:\\Apps\\evil.exe", u"Virus.Test", 1, -1);
  ctx.VirFileList->AddVir(u"C:\\Apps\\shared.dll", u"Suspicious.Test", 2, -1);
  Run([this](TProcessViewView& v) {
    auto colour = [](QTableWidget* g, int row) { return g->item(row, 0)->foreground().color(); };
    auto button = [&v](const char* name) { return v.findChild<QToolButton*>(name); };
    // By PID: 4, 100, 200, 300. The system process is green and cannot be ended here.
    ASSERT_EQ(Column(v.dgProcessList, 1), (QStringList{"4", "100", "200", "300"}));
    EXPECT_EQ(HighlightedPID(v.dgProcessList), QString("4"));
    EXPECT_FALSE(button("sbTerminateProcess")->isEnabled());
    EXPECT_FALSE(v.pmProcessPopUp->findChild<QAction*>("N1")->isEnabled());
    v.Model.sbTerminateProcessClick();  // (what the menu's key would do)
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(platform::TerminatedProcesses().empty());
    EXPECT_EQ(colour(v.dgProcessList, 1), QColor(0, 128, 0));  // good.exe, known good
    EXPECT_EQ(colour(v.dgProcessList, 2), QColor(Qt::red));    // evil.exe, found infected

    // The infected process: its suspicious module is red, and the module buttons act on it.
    Key(v.dgProcessList, Qt::Key_Down);
    Key(v.dgProcessList, Qt::Key_Down);
    ASSERT_EQ(HighlightedPID(v.dgProcessList), QString("200"));
    EXPECT_TRUE(button("sbTerminateProcess")->isEnabled());
    ASSERT_EQ(Column(v.dgDLL, 0), (QStringList{"evil.exe", "shared.dll"}));
    EXPECT_EQ(colour(v.dgDLL, 1), QColor(Qt::red));
    Key(v.dgDLL, Qt::Key_Down);
    for (const char* name : {"sbCopyDllToQurantine", "sbCopyAllDllToQurantine", "sbCreateDump"})
      EXPECT_TRUE(button(name)->isEnabled()) << name;

    // Terminated: no modules are listed, and no module button is offered.
    answer = mrYes;
    QTest::mouseClick(button("sbTerminateProcess"), Qt::LeftButton);
    EXPECT_EQ(platform::TerminatedProcesses(), std::vector<uint32_t>{200});
    EXPECT_EQ(v.dgDLL->rowCount(), 0);
    for (const char* name :
         {"sbCopyDllToQurantine", "sbCopyAllDllToQurantine", "sbCreateDump", "sbRVWRepDll"})
      EXPECT_FALSE(button(name)->isEnabled()) << name;
    EXPECT_FALSE(v.pmDLLPopUp->findChild<QAction*>("MenuItem3")->isEnabled());
  });
  ctx.VirFileList.reset();
}
