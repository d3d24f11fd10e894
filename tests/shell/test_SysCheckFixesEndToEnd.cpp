// The system-check report fixes what its checks find while it is made, and every fix can be taken
// back: on an image of a clean Windows 10 built from hive files (its user's UsrClass.dat holding
// OneDrive's context-menu handler on shortcuts) and on simulated clean Windows 7 and 11 machines,
// each with hijacks of the report's checks planted (a debugger on Sticky Keys, the user's own open
// command for programs, a local proxy beside the company's configuration script), the report made
// by a script through the real program changes exactly the hijacked values and keys (the whole
// registry compared), its log says that fixes were made and where their undo is, and the
// troubleshooting wizard's window, opened from the menu and driven with the mouse, lists the fixes
// on its Undo page and gives the registry back as it was.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "core/ui/zQtText.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "platform/RegistryStore.h"
#include "scripting/zQvtUserScript.h"
#include "shell/uMain.h"
#include "shell/uShellPlatform.h"
#include "shell/ui/uMainView.h"
#include "shell/ui/uStartWindows.h"
#include "support/CleanWindows.h"
#include "support/ImageFixture.h"
#include "support/ModalWatch.h"
#include "support/ProgramRun.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TCleanWindows;
using testsupport::TRegSnapshot;

const std::string kIfeo =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution "
    "Options\\sethc.exe";
const std::string kUserCommand =
    "HKEY_CURRENT_USER\\Software\\Classes\\exefile\\shell\\open\\command";
const std::string kInternet =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The hijacks: two of the extended checks (ESC 1 and 3), one of the network checks (NET 2).
const std::string kHijacks =
    "REGEDIT4\r\n\r\n[" + kIfeo +
    "]\r\n\"Debugger\"=\"C:\\\\Windows\\\\system32\\\\cmd.exe\"\r\n\r\n[" + kUserCommand +
    "]\r\n@=\"\\\"C:\\\\ProgramData\\\\lnch\\\\launch.exe\\\" \\\"%1\\\" %*\"\r\n\r\n[" +
    kInternet +
    "]\r\n\"ProxyEnable\"=dword:00000001\r\n\"ProxyServer\"=\"127.0.0.1:8877\"\r\n"
    "\"AutoConfigURL\"=\"http://wpad.corp.example.com/wpad.dat\"\r\n\r\n";

// Exactly what the report changes: the debugger value, the user's open command key, the proxy
// switch (the company's configuration script stays).
const std::set<std::string> kFixed = {
    "HKLM\\SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\IMAGE FILE EXECUTION "
    "OPTIONS\\SETHC.EXE|DEBUGGER",
    "HKCU\\SOFTWARE\\CLASSES\\EXEFILE\\SHELL\\OPEN\\COMMAND",
    "HKCU\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\INTERNET SETTINGS|PROXYENABLE"};
const char kLnkHandler[] =
    "HKCU\\SOFTWARE\\CLASSES\\LNKFILE\\SHELLEX\\CONTEXTMENUHANDLERS\\FILESYNCEX";

std::string ReportScript(const fs::path& AReport, bool AExit) {
  return "begin\r\n  ExecuteSysCheck('" + AReport.string() + "');\r\n" +
         (AExit ? "  ExitQVT;\r\n" : "") + "end.\r\n";
}

class SysCheckFixesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    build = testsupport::BuildDir();
    if (!fs::exists(build / "qvt") || !fs::exists(build / "BASE" / "ESC.qvt"))
      GTEST_SKIP() << "the program and its databases are built by the full build";
    root = tmp.path();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("QVT_MACHINE");
  }
  void TearDown() override {
    ShellPlatform::SetNobodyCanAnswerOverride(-1);
    ShellGlobals().ExeFileName.clear();
  }

  // In the wizard window: the Undo page, then for each category the fixes it lists, all ticked
  // and undone with the mouse. Answers the captions listed per category.
  std::map<std::string, std::vector<std::string>> UndoAll(QDialog* AWizard,
                                                          const std::vector<String>& ACategories) {
    std::map<std::string, std::vector<std::string>> listed;
    auto* pages = AWizard->findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    auto* category = AWizard->findChild<QComboBox*>(QStringLiteral("cbCategory"));
    auto* list = AWizard->findChild<QListWidget*>(QStringLiteral("clUndo"));
    auto* undo = AWizard->findChild<QPushButton*>(QStringLiteral("mbUndo"));
    EXPECT_TRUE(pages && category && list && undo);
    if (!pages || !category || !list || !undo) return listed;
    QTabBar* tabs = pages->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(1).center());
    EXPECT_EQ(pages->currentIndex(), 1);
    for (const String& c : ACategories) {
      const int i = category->findText(QStr(TranslateStr(c)));
      EXPECT_GE(i, 0) << UTF8Encode(c);
      category->setCurrentIndex(i);
      auto& captions = listed[UTF8Encode(c)];
      // A click on each item's box ticks it (the list is filled anew after each change).
      for (int row = 0; row < list->count(); ++row) {
        captions.push_back(UTF8Encode(StrQ(list->item(row)->text())));
        const QRect r = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(r.left() + r.height() / 2 + 2, r.center().y()));
        EXPECT_EQ(list->item(row)->checkState(), Qt::Checked) << row;
      }
      EXPECT_TRUE(undo->isEnabled()) << UTF8Encode(c);
      QTest::mouseClick(undo, Qt::LeftButton);
      EXPECT_EQ(list->count(), 0);
    }
    return listed;
  }

  // Opens the wizard from the menu and undoes the report's fixes there (message boxes: Yes).
  std::map<std::string, std::vector<std::string>> UndoInTheWizard(TMainView& AView) {
    std::map<std::string, std::vector<std::string>> listed;
    testsupport::ModalWatch watch(mrYes);
    watch.steps["RepairWizard"] = [&](QDialog* d) {
      listed = UndoAll(d, {u"$QVT6640", u"$QVT6641"});
    };
    testsupport::ModalWatch::Looking looking(watch);
    QAction* a = AView.findChild<QAction*>(QStringLiteral("mmWizards"));
    EXPECT_NE(a, nullptr);
    if (a) a->trigger();
    QApplication::processEvents();
    EXPECT_EQ(watch.opened,
              (std::vector<std::string>{"RepairWizard", "MessageForm", "MessageForm"}));
    return listed;
  }

  static std::map<std::string, std::vector<std::string>> ExpectedUndoList() {
    return {{"$QVT6640",
             {UTF8Encode(TranslateStr(u"$QVT3961")), UTF8Encode(TranslateStr(u"$QVT3946"))}},
            {"$QVT6641", {UTF8Encode(TranslateStr(u"$QVT3942"))}}};
  }

  // The report's log line of a database's fixes, as the English texts have it.
  static std::string FixedLine(int ACount, const std::string& AUndo, const std::string& ACategory) {
    return "Problems fixed automatically: " + std::to_string(ACount) +
           ". Each change is recorded for undo in " + AUndo +
           " (to undo it: window \"Troubleshooting wizard\", \"Undo changes\", Category \"" +
           ACategory + "\").";
  }

  testsupport::TempDir tmp;
  fs::path build, root;
};

// An image built from hive files; the report made by a script from the command line, the undo
// in a later run with windows.
TEST_F(SysCheckFixesEndToEnd, ImageReportFixesExactlyAndTheWizardUndoesIt) {
  const fs::path img = root / "img";
  {
    testsupport::ImageFixture image(img.string(), u"Tester",
                                    UTF8ToString(testsupport::kCleanUserSid));
    image.RegText(testsupport::CleanWindowsRegistry(TCleanWindows::Win10x64)).RegText(kHijacks);
    for (const auto& [rel, content] : testsupport::CleanWindowsFiles(TCleanWindows::Win10x64))
      image.File(rel, content);
    image.File("ProgramData/lnch/launch.exe", "MZ");
    image.Load();
  }
  ASSERT_TRUE(fs::exists(img / "Users/Tester/AppData/Local/Microsoft/Windows/UsrClass.dat"));
  auto snapshot = [&] {
    std::unique_ptr<platform::Machine> m = platform::LoadMachine(img.string());
    return testsupport::RegistrySnapshot(*m->registry);
  };
  const TRegSnapshot before = snapshot();
  ASSERT_EQ(testsupport::RegistryAt(before, kLnkHandler), "key");

  // The program lies on the image (C:\prog), so that both runs keep one backup store.
  const fs::path prog = testsupport::CopyProgram(img);
  const std::string Store = "C:\\prog\\Backup\\";
  const fs::path report = root / "report.htm", spool = root / "run.log";
  std::ofstream(root / "check.pas") << ReportScript(report, true);
  const testsupport::ProgramResult r = testsupport::RunWithArgs(
      prog / "qvt", {"MACHINE=" + img.string(), "SCRIPT=" + (root / "check.pas").string(),
                     "SpoolLog=" + spool.string()});
  ASSERT_FALSE(r.timedOut);
  // The problems found and fixed are the run's findings; the terminal names the report's files.
  EXPECT_EQ(r.exitCode, 2) << r.err;
  const std::string base = (root / "report").string();
  EXPECT_NE(r.err.find("The system-check report was written: " + base + ".htm, " + base + ".xml, " +
                       base + ".zip"),
            std::string::npos)
      << r.err;
  const std::string log = testsupport::ReadHostFile(spool.string());
  EXPECT_NE(log.find(FixedLine(2, Store + "ESC.zbk", "Checks of the system-check report")),
            std::string::npos)
      << log << r.err;
  EXPECT_NE(log.find(FixedLine(1, Store + "NET.zbk", "Network checks of the system-check report")),
            std::string::npos);
  EXPECT_NE(testsupport::ReadHostFile(report.string()).find("Problems fixed automatically: 2."),
            std::string::npos);
  const TRegSnapshot fixed = snapshot();
  EXPECT_EQ(testsupport::RegistryChanges(before, fixed), kFixed);
  EXPECT_EQ(testsupport::RegistryAt(fixed, kLnkHandler), "key");

  // The wizard's Undo in the program with its windows.
  ShellPlatform::SetNobodyCanAnswerOverride(0);
  ShellGlobals().ExeFileName = u"C:\\prog\\qvt";
  std::map<std::string, std::vector<std::string>> listed;
  bool ran = false;
  RunWindowedProgram((prog / "qvt").string(),
                     {u"MACHINE=" + UTF8ToString(img.string()), u"LANG=EN"},
                     [&](TMain&, TMainView& view) {
                       ran = true;
                       listed = UndoInTheWizard(view);
                       QCoreApplication::exit(0);
                     });
  EXPECT_TRUE(ran);
  EXPECT_EQ(listed, ExpectedUndoList());
  EXPECT_EQ(testsupport::RegistryChanges(before, snapshot()), std::set<std::string>{});
  EXPECT_FALSE(fs::exists(prog / "Backup" / "ESC.zbk"));
  EXPECT_FALSE(fs::exists(prog / "Backup" / "NET.zbk"));
}

// Undo records name their machine: the fixes of two images kept in one store
// (QuarantineBaseFolder), the Undo page on the second lists the first's fix with its machine,
// greyed, and undoes only its own, writing nothing of the first onto it; on the first, its own fix
// goes back exactly.
TEST_F(SysCheckFixesEndToEnd, AnUndoWritesOnlyOntoTheMachineItsFixWasMadeOn) {
  const std::string ifeo = "REGEDIT4\r\n\r\n[" + kIfeo +
                           "]\r\n\"Debugger\"=\"C:\\\\Windows\\\\system32\\\\cmd.exe\"\r\n\r\n";
  const std::string command = "REGEDIT4\r\n\r\n[" + kUserCommand +
                              "]\r\n@=\"\\\"C:\\\\ProgramData\\\\lnch\\\\launch.exe\\\" "
                              "\\\"%1\\\" %*\"\r\n\r\n";
  struct TImage {
    fs::path Folder, Prog;
    TRegSnapshot Before;
  } a{root / "imgA", {}, {}}, b{root / "imgB", {}, {}};
  for (const auto& [img, hijack] :
       std::vector<std::pair<TImage*, const std::string*>>{{&a, &ifeo}, {&b, &command}}) {
    testsupport::ImageFixture image(img->Folder.string(), u"Tester",
                                    UTF8ToString(testsupport::kCleanUserSid));
    image.RegText(testsupport::CleanWindowsRegistry(TCleanWindows::Win10x64)).RegText(*hijack);
    for (const auto& [rel, content] : testsupport::CleanWindowsFiles(TCleanWindows::Win10x64))
      image.File(rel, content);
    image.File("ProgramData/lnch/launch.exe", "MZ");
    image.Load();
    img->Prog = testsupport::CopyProgram(img->Folder);
    img->Before =
        testsupport::RegistrySnapshot(*platform::LoadMachine(img->Folder.string())->registry);
  }
  auto now = [](const TImage& AImage) {
    return testsupport::RegistrySnapshot(*platform::LoadMachine(AImage.Folder.string())->registry);
  };
  const fs::path store = root / "store", script = root / "fix.pas";
  std::ofstream(script) << "begin ExecuteWizard('ESC', 3, 0, true); end.\r\n";
  const std::string storeArg = "QuarantineBaseFolder=" + store.string();
  // The fix of the first image, in a run of its own.
  const testsupport::ProgramResult r = testsupport::RunWithArgs(
      a.Prog / "qvt", {"MACHINE=" + a.Folder.string(), "SCRIPT=" + script.string(), storeArg});
  ASSERT_FALSE(r.timedOut);
  const std::set<std::string> debugger = {
      "HKLM\\SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\IMAGE FILE EXECUTION "
      "OPTIONS\\SETHC.EXE|DEBUGGER"};
  ASSERT_EQ(testsupport::RegistryChanges(a.Before, now(a)), debugger);

  // In the wizard window: the Undo page of the category, its rows (caption, whether they can be
  // ticked); those that can are ticked and undone.
  // The captions of the two fixes and the words before another machine's folder, as the
  // running program's texts have them.
  std::vector<std::string> fixes;
  auto undoHere = [&](const TImage& AImage, const std::function<void()>& AFirst) {
    std::vector<std::pair<std::string, bool>> rows;
    fixes.clear();
    ShellPlatform::SetNobodyCanAnswerOverride(0);
    ShellGlobals().ExeFileName = u"C:\\prog\\qvt";
    RunWindowedProgram(
        (AImage.Prog / "qvt").string(),
        {u"MACHINE=" + UTF8ToString(AImage.Folder.string()), u"LANG=EN", UTF8ToString(storeArg)},
        [&](TMain&, TMainView& view) {
          if (AFirst) AFirst();
          testsupport::ModalWatch watch(mrYes);
          watch.steps["RepairWizard"] = [&](QDialog* d) {
            auto* pages = d->findChild<QTabWidget*>(QStringLiteral("PageControl1"));
            auto* category = d->findChild<QComboBox*>(QStringLiteral("cbCategory"));
            auto* list = d->findChild<QListWidget*>(QStringLiteral("clUndo"));
            auto* undo = d->findChild<QPushButton*>(QStringLiteral("mbUndo"));
            ASSERT_TRUE(pages && category && list && undo);
            QTest::mouseClick(pages->tabBar(), Qt::LeftButton, Qt::NoModifier,
                              pages->tabBar()->tabRect(1).center());
            category->setCurrentIndex(category->findText(QStr(TranslateStr(u"$QVT6640"))));
            // A click on each item's box (the list is filled anew after each change).
            for (int row = 0; row < list->count(); ++row) {
              const bool can = list->item(row)->flags() & Qt::ItemIsEnabled;
              rows.emplace_back(UTF8Encode(StrQ(list->item(row)->text())), can);
              const QRect rect = list->visualItemRect(list->item(row));
              QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                                QPoint(rect.left() + rect.height() / 2 + 2, rect.center().y()));
              EXPECT_EQ(list->item(row)->checkState() == Qt::Checked, can) << row;
            }
            fixes = {UTF8Encode(TranslateStr(u"$QVT3961")), UTF8Encode(TranslateStr(u"$QVT3946")),
                     UTF8Encode(TranslateStr(u"$QVT7205 $QVT3111"))};
            if (undo->isEnabled()) QTest::mouseClick(undo, Qt::LeftButton);
          };
          testsupport::ModalWatch::Looking looking(watch);
          view.findChild<QAction*>(QStringLiteral("mmWizards"))->trigger();
          QApplication::processEvents();
          QCoreApplication::exit(0);
        });
    return rows;
  };
  // The second image: its own fix made in the running program, then the Undo page.
  auto rows = undoHere(b, [] {
    MainUserScript()->ExecuteScript(String(), u"begin ExecuteWizard('ESC', 3, 0, true); end.",
                                    String(), false);
  });
  ASSERT_EQ(fixes.size(), 3u);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, bool>>{
                      {fixes[0] + " (" + fixes[2] + " " + a.Folder.string() + ")", false},
                      {fixes[1], true}}));
  EXPECT_EQ(testsupport::RegistryChanges(b.Before, now(b)), std::set<std::string>{});
  EXPECT_EQ(testsupport::RegistryChanges(a.Before, now(a)), debugger);
  // The first image: its fix alone, undone exactly; the store holds nothing more.
  rows = undoHere(a, nullptr);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, bool>>{{fixes.at(0), true}}));
  EXPECT_EQ(testsupport::RegistryChanges(a.Before, now(a)), std::set<std::string>{});
  EXPECT_FALSE(fs::exists(store / "Backup" / "ESC.zbk"));
}

// A simulated machine: the report made by a script in the running program, then the undo in its
// wizard window.
class SysCheckFixesOnSimulated : public SysCheckFixesEndToEnd,
                                 public ::testing::WithParamInterface<TCleanWindows> {};

TEST_P(SysCheckFixesOnSimulated, ReportFixesExactlyAndTheWizardUndoesIt) {
  testsupport::SimMachine sim((root / "m").string());
  testsupport::DescribeCleanWindows(sim, GetParam());
  sim.RegFile("hijacks.reg", kHijacks);
  sim.File('C', "ProgramData/lnch/launch.exe", "MZ");
  sim.WriteIni();
  const fs::path prog = sim.HostPath('C', "QVT");
  const std::string Store = "C:\\QVT\\Backup\\";
  fs::copy(build / "BASE", prog / "BASE", fs::copy_options::recursive);
  const fs::path report = root / "report.htm", spool = root / "run.log";
  ShellPlatform::SetNobodyCanAnswerOverride(0);
  ShellGlobals().ExeFileName = u"C:\\QVT\\qvt";
  TRegSnapshot before, fixed, undone;
  std::map<std::string, std::vector<std::string>> listed;
  bool ran = false;
  RunWindowedProgram((build / "qvt").string(),
                     {u"MACHINE=" + UTF8ToString(sim.folder()), u"LANG=EN",
                      u"SpoolLog=" + UTF8ToString(spool.string())},
                     [&](TMain&, TMainView& view) {
                       ran = true;
                       platform::RegistryStore& reg = *platform::Current().registry;
                       before = testsupport::RegistrySnapshot(reg);
                       TQvtUserScript* host = MainUserScript();
                       ASSERT_NE(host, nullptr);
                       EXPECT_TRUE(host->ExecuteScript(
                           String(), UTF8ToString(ReportScript(report, false)), String(), false));
                       fixed = testsupport::RegistrySnapshot(reg);
                       listed = UndoInTheWizard(view);
                       undone = testsupport::RegistrySnapshot(reg);
                       QCoreApplication::exit(0);
                     });
  EXPECT_TRUE(ran);
  EXPECT_EQ(testsupport::RegistryChanges(before, fixed), kFixed);
  EXPECT_EQ(testsupport::RegistryAt(fixed, kLnkHandler), "key");
  const std::string log = testsupport::ReadHostFile(spool.string());
  EXPECT_NE(log.find(FixedLine(2, Store + "ESC.zbk", "Checks of the system-check report")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(FixedLine(1, Store + "NET.zbk", "Network checks of the system-check report")),
            std::string::npos);
  EXPECT_EQ(listed, ExpectedUndoList());
  EXPECT_EQ(testsupport::RegistryChanges(before, undone), std::set<std::string>{});
  EXPECT_FALSE(fs::exists(prog / "Backup" / "ESC.zbk"));
}

INSTANTIATE_TEST_SUITE_P(CleanWindows, SysCheckFixesOnSimulated,
                         ::testing::Values(TCleanWindows::Win7x86, TCleanWindows::Win11x64),
                         [](const ::testing::TestParamInfo<TCleanWindows>& i) {
                           return std::string(testsupport::CleanWindowsName(i.param));
                         });

}  // namespace
