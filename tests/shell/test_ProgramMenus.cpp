// The running program as a user reaches it: the same start as the executable (RunProgram, on the
// host machine, offscreen), then every menu item, tool button and help label of the main window
// triggered through its own action or widget, each checked for the window it opens or the work it
// does, F1 in each window it opens and the help items and labels checked for the help page they
// open (its title as written under data/help); and, after the same start, every install point the
// program offers is set.
//
// A window is seen through the modal dialog it runs: a watcher notes each modal dialog by its
// object name and answers it (the row may answer for itself, else the dialog is closed), each
// dialog once in a row. A row of the table is added for each new menu item.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "core/ui/zQtText.h"
#include "core/zEngineContext.h"
#include "core/zGUIShared.h"
#include "core/zMsgDlg.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "engine/zQVTDriverN.h"
#include "engine/zQVTDriverRK.h"
#include "engine/zVirFileList.h"
#include "rtl/IniFiles.h"
#include "scripting/zQvtUserScript.h"
#include "shell/uMain.h"
#include "shell/uProcessView.h"
#include "shell/uProgramServices.h"
#include "shell/uShellPlatform.h"
#include "shell/uStart.h"
#include "shell/ui/uHelpViewerView.h"
#include "shell/ui/uMainView.h"
#include "shell/ui/uStartWindows.h"
#include "support/ArcFixture.h"
#include "support/ModalWatch.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HostDrivePath;

String DrivePath(const fs::path& p) { return HostDrivePath(p.string()); }
std::string ReadFile(const fs::path& p) { return testsupport::ReadHostFile(p.string()); }

// A program folder of its own (the executable's name and the built databases, when there).
class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    prog = fs::path(tmp.path()) / "prog";
    fs::create_directories(prog);
    const fs::path base = fs::path(testsupport::BuildDir()) / "BASE";
    if (fs::exists(base)) fs::copy(base, prog / "BASE", fs::copy_options::recursive);
    // The help files beside the program.
    for (const char* help : {"qvt_en.chm", "qvt_ru.chm"})
      if (fs::exists(fs::path(testsupport::BuildDir()) / help))
        fs::copy_file(fs::path(testsupport::BuildDir()) / help, prog / help);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("QVT_MACHINE");
    ShellGlobals().ExeFileName = DrivePath(prog / "qvt");
  }
  void TearDown() override {
    ShellPlatform::SetNobodyCanAnswerOverride(-1);
    ShellGlobals().ExeFileName.clear();
  }
  int Run(const std::vector<String>& AArgs, const TProgramReady& AReady) {
    return RunWindowedProgram((prog / "qvt").string(), AArgs, AReady);
  }

  testsupport::TempDir tmp;
  fs::path prog;
};

TEST_F(ProgramRun, NoInstallPointIsLeftUnsetAfterStart) {
  std::vector<std::string> unset;
  bool ran = false;
  Run({u"LANG=EN"}, [&](TMain&, TMainView&) {
    ran = true;
    for (const TInstallPoint& p : ProgramInstallPoints())
      if (!p.IsSet()) unset.push_back(p.Name);
    QCoreApplication::exit(0);
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(unset.empty()) << ::testing::PrintToString(unset);
}

// Load a profile from the menu holds its lines to the rules of the start: what the program does
// not take (a value that does not parse or is out of the option's range, an option's name alone,
// no option at all) is said in the log and in one box, and left out; the rest is set, and the
// window shows what it set.
TEST_F(ProgramRun, LoadAProfileSaysWhatItRefusesAndShowsWhatItSet) {
  ShellPlatform::SetNobodyCanAnswerOverride(0);  // the windows show offscreen, the watcher answers
  const fs::path profile = fs::path(tmp.path()) / "load.prf";
  // Values out of an option's range (lines 5 on) are refused as values that do not parse are.
  const std::pair<const char*, const char*> outOfRange[] = {
      {"ScanFilesMode=9", "0, 1, 2"}, {"EvLevel=7", "0, 1, 2, 3"},
      {"EvLevel=-1", "0, 1, 2, 3"},   {"ModeVirus=5", "0, 1, 2"},
      {"HiddenMode=9", "0, 1, 2, 3"}, {"Priority=MEDIUM", "LOW, HIGH, -1, 1"},
      {"X64R=ZZ", "YY, NN, NY, YN"},  {"LogEncoding=EBCDIC", "ANSI, UTF8, UTF16"},
      {"TxtLogFormat=5", "0, 1, 2"},  {"WinTrustLevel=4", "0, 1, 2"},
  };
  {
    std::ofstream out(profile);
    out << "EvLevel=0\r\nMaxArcSize=abc\r\nScanAllFiles\r\nNoSuchOption=1\r\n";
    for (const auto& [line, taken] : outOfRange) out << line << "\r\n";
    out << "LANG=DE\r\n";
  }
  testsupport::ModalWatch watch{mrOk};
  QString label;
  Integer level = -1, arcSize = -1, arcBefore = -1, fileTypes = -1;
  bool ran = false;
  Run({u"LANG=EN"}, [&](TMain& main, TMainView& view) {
    ran = true;
    testsupport::ModalWatch::Looking looking(watch);
    SetFileDialogService(
        {[](const String&, const String&, const String&, const String&) { return String(); },
         [&](const String&, const String&, const String&) { return DrivePath(profile); }});
    arcBefore = main.seMaxArcSize.Value;
    QAction* load = view.findChild<QAction*>(QStringLiteral("mmLoadProfile"));
    EXPECT_NE(load, nullptr);
    if (load) load->trigger();
    QApplication::processEvents();
    if (auto* l = view.findChild<QLabel*>(QStringLiteral("lbEvLevel"))) label = l->text();
    level = main.EvLevel();
    arcSize = main.seMaxArcSize.Value;
    fileTypes = main.rgFileTypes.ItemIndex;
    SetFileDialogService({});
    QCoreApplication::exit(0);
  });
  ASSERT_TRUE(ran);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(StrQ(label), TranslateStr(u"$QVT1152"));  // "off", as the level set
  EXPECT_EQ(arcSize, arcBefore);
  EXPECT_NE(fileTypes, 1);  // the bare ScanAllFiles set nothing
  ASSERT_EQ(watch.boxes.size(), 1u);
  const std::string box = UTF8Encode(watch.boxes[0]);
  const std::string file = profile.string();
  for (const std::string& said :
       {"A value the option does not take, in the profile " + file +
            ", line 2: MaxArcSize=abc (a whole number is expected)",
        "A value the option does not take, in the profile " + file +
            ", line 3: ScanAllFiles (the name of an option alone, without = and its value)",
        "Unknown option in the profile " + file + ", line 4: NoSuchOption=1"})
    EXPECT_NE(box.find(said), std::string::npos) << said << "\n" << box;
  int line = 5;
  for (const auto& [value, taken] : outOfRange) {
    const std::string said = "A value the option does not take, in the profile " + file +
                             ", line " + std::to_string(line++) + ": " + value +
                             " (one of these values is expected: " + taken + ")";
    EXPECT_NE(box.find(said), std::string::npos) << said << "\n" << box;
  }
  EXPECT_NE(box.find(", line " + std::to_string(line) +
                     ": LANG=DE (the code of a language whose texts the program has is expected: "
                     "EN, RU)"),
            std::string::npos)
      << box;
}

// What one row expects: the modal windows it opens (object names, in order), a text in the log, a
// text in a message box; Check runs last for the row's own facts.
struct Row {
  const char* Name;
  std::vector<std::string> Windows;
  String Log;
  String Box;
  std::function<void()> Prepare;
  std::function<void()> Check;
};

class MenusAndButtons : public ProgramRun {
 protected:
  void SetUp() override {
    ProgramRun::SetUp();
    // F1 in each window as it shows, as a user presses it: the help viewer shows the window's
    // page.
    watch.met = [this](QDialog* d) {
      if (d->objectName() == QLatin1String("MessageForm")) return;
      QTest::keyClick(d, Qt::Key_F1);
      THelpViewerView* help = HelpViewerWindow();
      helpSeen.push_back({d->objectName().toStdString(),
                          help ? UTF8Encode(help->CurrentPage()) : std::string(),
                          help ? help->Browser()->documentTitle().toStdString() : std::string()});
    };
  }
  bool LogHas(TMain& main, const String& text) const {
    for (const TLogLine& l : main.reLogMemo.Lines)
      if (l.Text.find(text) != String::npos) return true;
    return false;
  }
  bool BoxHas(const String& text) const {
    for (const String& b : watch.boxes)
      if (b.find(text) != String::npos) return true;
    return false;
  }

  // The window of that name answers by noting its caption and closing.
  void Caption(const std::string& AWindow) {
    watch.answers[AWindow] = [this](QDialog* d) {
      shownCaption = StrQ(d->windowTitle());
      d->reject();
    };
  }

  // The page the help viewer shows and its title.
  struct HelpSeen {
    std::string Window, Page, Title;
  };
  static HelpSeen Shown() {
    THelpViewerView* help = HelpViewerWindow();
    if (!help) return {};
    return {std::string(), UTF8Encode(help->CurrentPage()),
            help->Browser()->documentTitle().toStdString()};
  }
  // The title of a help page as written under data/help (English, the language of the run).
  static std::string SourceTitle(const std::string& ATopic) {
    const std::string html = testsupport::ReadHostFile(
        (fs::path(testsupport::SourceDir()) / "data" / "help" / "en" / (ATopic + ".htm")).string());
    const size_t from = html.find("<title>"), to = html.find("</title>");
    return from == std::string::npos || to == std::string::npos
               ? std::string()
               : html.substr(from + 7, to - from - 7);
  }
  void ExpectHelp(const HelpSeen& ASeen, const std::string& ATopic) {
    EXPECT_EQ(ASeen.Page, "/" + ATopic + ".htm") << ASeen.Window;
    EXPECT_FALSE(SourceTitle(ATopic).empty()) << ATopic;
    EXPECT_EQ(ASeen.Title, SourceTitle(ATopic)) << ASeen.Window;
  }

  // Each modal dialog noted and answered once: by the answer of its name, else a message box No
  // and any other window closed.
  testsupport::ModalWatch watch{mrNo};
  std::vector<HelpSeen> helpSeen;
  String shownCaption;
};

TEST_F(MenusAndButtons, EveryItemOpensItsWindowOrDoesItsWork) {
  ShellPlatform::SetNobodyCanAnswerOverride(0);  // the windows show offscreen, the watcher answers
  const fs::path work = fs::path(tmp.path()) / "work";
  fs::create_directories(work);
  std::ofstream(work / "abc.txt") << "abc";
  std::ofstream(work / "victim.txt") << "delete me";
  std::ofstream(work / "load.prf") << "ExtFileDelete=N\r\n";
  const String abc = DrivePath(work / "abc.txt");
  String nextOpen, nextSave;
  int cursorLine = -1;
  std::vector<QString> runOutput;  // the script editor's output after each run
  QString sysCheckTitle;
  QString searchLog;
  int searchFinds = -1;
  bool searchStarts = false;
  // A driver file of this computer: whether a click wrote it (one left by an older run aside).
  String driverFile;
  bool driverFileBefore = false;
  auto NoteDriverFile = [&](const String& AFile) {
    driverFile = AFile;
    driverFileBefore = PathExists(AFile);
  };
  auto DriverFileWritten = [&] { return !driverFileBefore && PathExists(driverFile); };
  std::vector<String> failures;
  int exitCode = -1;

  exitCode = Run(
      {u"LANG=EN", u"ScanProcess=N", u"RootKitDetect=N", u"ScanSystem=N", u"ScanSystemIPU=N",
       u"CheckLSP=N", u"KeyloggerSearch=N"},
      [&](TMain& main, TMainView& view) {
        testsupport::ModalWatch::Looking looking(watch);
        // The file dialogs answer the file the row prepared.
        SetFileDialogService(
            {[&](const String&, const String&, const String&, const String&) { return nextSave; },
             [&](const String&, const String&, const String&) { return nextOpen; }});
        auto addFinding = [] {
          EngineContext().VirFileList->AddVir(u"C:\\x\\found.exe", u"Trojan.X", 1, -1);
        };
        // The help page F1 opens in each window the rows open; a list window's depends on the row.
        const std::map<std::string, std::string> windowTopics = {
            {"SysCheck", "System_Analysis"},     {"SysRepair", "System_Restore"},
            {"BackupScriptsDLG", "t_Backup"},    {"ZozizirDLG", "rev_about"},
            {"RepairWizard", "t_Wizard"},        {"StdScriptsDLG", "t_stdscripts"},
            {"RunScriptDLG", "t_runscript"},     {"AutoUpdate", "qvt_avupdate"},
            {"ExtLogView", "t_extlog"},          {"InfectedView", "t_infected"},
            {"QurantineByList", "t_qrsp"},       {"AutoQurantine", "t_autoquarantine"},
            {"SelectDeletedFile", "t_delaydel"}, {"FileDeleteModeDLG", "t_filedelete"},
            {"ProcessView", "t_process"},        {"KeyloggerManager", "t_InjectedDll"},
            {"RegSearchDLG", "t_regsearch"},     {"FileSearchDLG", "t_filesearch"},
            {"CookiesSearch", "t_cookies"},      {"AboutDLG", "t_about"}};
        const std::map<std::string, std::string> listTopics = {
            {"mmServiceView", "t_services"},
            {"mmKernelModules", "t_kernel"},
            {"mmAutoruns", "t_autorun"},
            {"mmBHOManager", "t_bho"},
            {"mmCplManager", "t_cpl"},
            {"mmExplorerExtManager", "t_explorer_ext"},
            {"mmPrintExtManager", "t_print_ext"},
            {"mmTaskScheduler", "t_tasks"},
            {"mmProtocol", "t_protocols"},
            {"mmDownloadedProgramFiles", "t_dpf"},
            {"mmActiveSetup", "t_active_setup"},
            {"mmBITS", "t_bits"},
            {"mmInstalledProg", "t_installed"},
            {"mmLSPNameSpace", "t_spi"},
            {"mmLSPProtocol", "t_spi"},
            {"mmHostsManager", "t_hosts"},
            {"mmOpenPortsManager", "t_ports"},
            {"mmNetShares", "t_shares"}};
        const String noWindows = TranslateStr(u"$QVT2105");
        std::vector<Row> rows = {
            {"mmAdvancedMode",
             {},
             {},
             {},
             {},
             [&] {
               EXPECT_TRUE(main.gbSetup.Visible);
               EXPECT_TRUE(main.mmService.Visible);
               EXPECT_TRUE(main.tsScanOptions.Visible);
             }},
            // Pause and Stop act on a running scan (their own block in the loop below).
            {"mmStop", {}, {}, {}, {}, {}},
            {"mmStart", {}, TranslateStr(u"$QVT0961"), {}, {}, {}},
            // The menu item is called what the window it opens is called.
            {"mmSysCheck",
             {"SysCheck"},
             {},
             {},
             [&] {
               watch.steps["SysCheck"] = [&](QDialog* d) { sysCheckTitle = d->windowTitle(); };
             },
             [&] {
               watch.steps.erase("SysCheck");
               QString item = view.findChild<QAction*>(QStringLiteral("mmSysCheck"))->text();
               item = item.remove(QLatin1Char('&')).remove(QStringLiteral("..."));
               EXPECT_EQ(sysCheckTitle.toStdString(), item.toStdString());
             }},
            {"mmRepairSystem", {"SysRepair"}, {}, {}, {}, {}},
            // The shipped backup script, ticked and run after the question.
            {"mmBackup",
             {"BackupScriptsDLG", "MessageForm", "MessageForm"},
             TranslateStr(u"$QVT1173: 1. "),
             TranslateStr(u"$QVT1169"),
             [&] {
               watch.answer = mrYes;
               watch.answers["BackupScriptsDLG"] = [](QDialog* d) {
                 auto* list = d->findChild<QListWidget*>(QStringLiteral("cbRepairScriptList"));
                 ASSERT_TRUE(list && list->count() > 0);
                 list->item(0)->setCheckState(Qt::Checked);
                 d->findChild<QPushButton*>(QStringLiteral("mbRunScripts"))->click();
                 d->reject();
               };
             },
             [&] {
               watch.answer = mrNo;
               watch.answers.clear();
             }},
            {"mmZozizir", {"ZozizirDLG"}, {}, {}, {}, {}},
            {"mmWizards", {"RepairWizard"}, {}, {}, {}, {}},
            {"mmStdScripts", {"StdScriptsDLG"}, {}, {}, {}, {}},
            // A check of a text with an error shows it and puts the cursor at its line. A run
            // shows its lines in the editor's own output, each run's from the start, the line
            // that no antimalware product checks the script once. Closing it after the typed
            // text asks before the text is lost (Yes here).
            {"mmRunScript",
             {"RunScriptDLG", "MessageForm", "MessageForm", "MessageForm", "MessageForm"},
             {},
             TranslateStr(u"$QVT0630: "),
             [&] {
               watch.answers["RunScriptDLG"] = [&](QDialog* d) {
                 auto* memo = d->findChild<QPlainTextEdit*>(QStringLiteral("mmSyntax"));
                 memo->setPlainText(QStringLiteral("begin\n  OutRes := '1';\n  NoSuch(1);\nend."));
                 d->findChild<QPushButton*>(QStringLiteral("mbCheckScript"))->click();
                 cursorLine = memo->textCursor().blockNumber();
                 auto* output = d->findChild<QPlainTextEdit*>(QStringLiteral("mmOutput"));
                 ASSERT_NE(output, nullptr);
                 memo->setPlainText(QStringLiteral("begin\n  AddToLog('Walk line');\nend."));
                 for (int run = 0; run < 2; ++run) {
                   d->findChild<QPushButton*>(QStringLiteral("mbRun"))->click();
                   runOutput.push_back(output->isVisibleTo(d) ? output->toPlainText() : QString());
                 }
                 watch.answer = mrYes;
                 d->reject();
               };
             },
             [&] {
               watch.answers.clear();
               watch.answer = mrNo;
               EXPECT_EQ(cursorLine, 2);
               EXPECT_TRUE(BoxHas(TranslateStr(u"$QVT2814")));
               ASSERT_EQ(runOutput.size(), 2u);
               const QString amsi = QStr(TranslateStr(u"$QVT6000"));
               EXPECT_TRUE(runOutput[0].contains(amsi)) << runOutput[0].toStdString();
               EXPECT_FALSE(runOutput[1].contains(amsi)) << runOutput[1].toStdString();
               for (const QString& o : runOutput)
                 EXPECT_EQ(o.count(QStringLiteral("Walk line")), 1) << o.toStdString();
               int inLog = 0;
               for (const TLogLine& l : main.reLogMemo.Lines)
                 inLog += l.Text == TranslateStr(u"$QVT6000") ? 1 : 0;
               EXPECT_EQ(inLog, 1);
             }},
            {"mmAutoUpdate", {"AutoUpdate"}, {}, {}, {}, {}},
            {"mmExtLogView", {"ExtLogView"}, {}, {}, addFinding, {}},
            {"mmSaveLog",
             {},
             {},
             {},
             [&] { nextSave = DrivePath(work / "saved.txt"); },
             [&] {
               const std::string saved = ReadFile(work / "saved.txt");
               EXPECT_NE(saved.find("Elapsed time"), std::string::npos) << saved;
             }},
            {"mmCleanLog",
             {"MessageForm"},
             {},
             TranslateStr(u"$QVT7613"),
             [&] {
               watch.answer = mrYes;
               addFinding();
             },
             [&] {
               watch.answer = mrNo;
               EXPECT_TRUE(main.reLogMemo.Lines.empty());
               EXPECT_EQ(EngineContext().VirFileList->VirFileCount(), 0);
             }},
            {"mmShowInfected",
             {"InfectedView"},
             {},
             {},
             [&] { Caption("InfectedView"); },
             [&] { EXPECT_EQ(shownCaption, TranslateStr(u"$QVT0016")); }},
            {"mmShowQuarantine",
             {"InfectedView"},
             {},
             {},
             [&] { Caption("InfectedView"); },
             [&] { EXPECT_EQ(shownCaption, TranslateStr(u"$QVT0325")); }},
            {"mmQrByList", {"QurantineByList"}, {}, {}, {}, {}},
            {"mmAutoQurantine", {"AutoQurantine"}, {}, {}, {}, {}},
            {"mmSaveSetupProfile",
             {},
             {},
             {},
             [&] { nextSave = DrivePath(work / "saved.prf"); },
             [&] { EXPECT_NE(ReadFile(work / "saved.prf").find("="), std::string::npos); }},
            {"mmLoadProfile",
             {},
             {},
             {},
             [&] { nextOpen = DrivePath(work / "load.prf"); },
             [&] { EXPECT_FALSE(main.cbExtFileDelete.Checked); }},
            {"mmProcessView", {"ProcessView"}, {}, {}, {}, {}},
            {"mmServiceView", {"StdManager"}, {}, {}, {}, {}},
            {"mmKernelModules", {"StdManager"}, {}, {}, {}, {}},
            {"mmKeyloggerManager", {"KeyloggerManager"}, TranslateStr(u" $QVT2015"), {}, {}, {}},
            // The registry search runs on the host's registry; the process viewer's look-up opens
            // the same window with the file name.
            {"mmRegSearch",
             {"RegSearchDLG"},
             {},
             {},
             [&] {
               watch.answers["RegSearchDLG"] = [&](QDialog* d) {
                 d->findChild<QLineEdit*>(QStringLiteral("edSearchTest"))
                     ->setText(QStringLiteral("CurrentVersion"));
                 d->findChild<QPushButton*>(QStringLiteral("mbStart"))->click();
                 searchLog =
                     d->findChild<QPlainTextEdit*>(QStringLiteral("LogMemo"))->toPlainText();
                 searchFinds =
                     d->findChild<QTreeWidget*>(QStringLiteral("lvFoundKeys"))->topLevelItemCount();
                 d->reject();
               };
             },
             [&] {
               EXPECT_TRUE(searchLog.contains(QStr(TranslateStr(u"-- $QVT0759 --"))));
               EXPECT_GT(searchFinds, 0);
               String lookedUp;
               watch.answers["RegSearchDLG"] = [&](QDialog* d) {
                 lookedUp = StrQ(d->findChild<QLineEdit*>(QStringLiteral("edSearchTest"))->text());
                 d->reject();
               };
               TProcessView pv;
               pv.CreateProcessList();
               pv.dgProcessList.Row = 1;
               watch.Forget();
               pv.N6Click();
               watch.answers.clear();
               EXPECT_EQ(lookedUp, pv.FProcessList[0].ProcessName);
             }},
            {"mmFileSearch", {"FileSearchDLG"}, {}, {}, {}, {}},
            // The host has no cookie folders in its registry: the search runs and finds nothing.
            {"mmCookiesSearch",
             {"CookiesSearch"},
             {},
             {},
             [&] {
               watch.answers["CookiesSearch"] = [&](QDialog* d) {
                 d->findChild<QLineEdit*>(QStringLiteral("edSearchTest"))
                     ->setText(QStringLiteral("tracker"));
                 d->findChild<QPushButton*>(QStringLiteral("mbStart"))->click();
                 searchFinds = d->findChild<QTreeWidget*>(QStringLiteral("lvFoundCookies"))
                                   ->topLevelItemCount();
                 searchStarts = d->findChild<QPushButton*>(QStringLiteral("mbStart"))->isEnabled();
                 d->reject();
               };
             },
             [&] {
               watch.answers.clear();
               EXPECT_EQ(searchFinds, 0);
               EXPECT_TRUE(searchStarts);
             }},
            {"mmAutoruns", {"StdManager"}, {}, {}, {}, {}},
            {"mmBHOManager", {"StdManager"}, {}, {}, {}, {}},
            {"mmCplManager", {"StdManager"}, {}, {}, {}, {}},
            {"mmExplorerExtManager", {"StdManager"}, {}, {}, {}, {}},
            {"mmPrintExtManager", {"StdManager"}, {}, {}, {}, {}},
            {"mmTaskScheduler", {"StdManager"}, {}, {}, {}, {}},
            {"mmProtocol", {"StdManager"}, {}, {}, {}, {}},
            {"mmDownloadedProgramFiles", {"StdManager"}, {}, {}, {}, {}},
            {"mmActiveSetup", {"StdManager"}, {}, {}, {}, {}},
            {"mmBITS", {"StdManager"}, {}, {}, {}, {}},
            {"mmInstalledProg", {"StdManager"}, {}, {}, {}, {}},
            {"mmLSPNameSpace", {"StdManager"}, {}, {}, {}, {}},
            {"mmLSPProtocol", {"StdManager"}, {}, {}, {}, {}},
            {"mmHostsManager", {"StdManager"}, {}, {}, {}, {}},
            {"mmOpenPortsManager", {"StdManager"}, {}, {}, {}, {}},
            {"mmNetShares", {"StdManager"}, {}, {}, {}, {}},
            {"mmGoodCheck",
             {"MessageForm"},
             TranslateStr(u"$QVT1118"),
             TranslateStr(u"$QVT1118"),
             [&] { nextOpen = abc; },
             {}},
            {"mmMD5",
             {"MessageForm"},
             u". " + TranslateStr(u"$QVT1609") + u": 900150983CD24FB0D6963F7D28E17F72",
             {},
             [&] { nextOpen = abc; },
             {}},
            {"mmSHA1",
             {"MessageForm"},
             u". SHA1: A9993E364706816ABA3E25717850C26C9CD0D89D",
             {},
             [&] { nextOpen = abc; },
             {}},
            {"mmSHA256",
             {"MessageForm"},
             u". SHA256: BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
             u". SHA256 = ",
             [&] { nextOpen = abc; },
             {}},
            // No self-guard driver can load on the host: the failure is shown, no driver file is
            // written into this computer's folders; the commands that need the loaded driver stay
            // disabled.
            {"mmSG_TurnOn",
             {"MessageForm"},
             {},
             TranslateStr(u"$QVT0641"),
             [&] { NoteDriverFile(QVTDriverSG().DriverPath() + QVTDriverSG().DriverName()); },
             [&] { EXPECT_FALSE(DriverFileWritten()) << UTF8Encode(driverFile); }},
            // The process-monitor driver cannot load either: it says so, writes nothing, and the
            // menu states are refreshed.
            {"mmPMDriverInstall",
             {},
             TranslateStr(u"$QVT2370"),
             {},
             [&] {
               const TQVTDriverRK* pm = EngineContext().DriverRK.get();
               ASSERT_NE(pm, nullptr);
               NoteDriverFile(pm->DriverPath() + pm->DriverName());
             },
             [&] {
               EXPECT_TRUE(main.mmPMDriverInstall.Enabled);
               EXPECT_FALSE(DriverFileWritten()) << UTF8Encode(driverFile);
             }},
            {"mmHelp1", {}, {}, {}, {}, [&] { ExpectHelp(Shown(), "t_main_1"); }},
            {"mmHelp2", {}, {}, {}, {}, [&] { ExpectHelp(Shown(), "index"); }},
            {"mmAbout", {"AboutDLG"}, {}, {}, {}, {}},
        };
        // The tool buttons beside the log.
        std::vector<Row> buttons = {
            {"sbDetailLogView", {"ExtLogView"}, {}, {}, addFinding, {}},
            {"sbAutoUpdate", {"AutoUpdate"}, {}, {}, {}, {}},
            {"SpeedButton2",
             {},
             {},
             {},
             [&] { nextSave = DrivePath(work / "saved2.txt"); },
             [&] { EXPECT_TRUE(fs::exists(work / "saved2.txt")); }},
            {"SpeedButton1", {"MessageForm"}, {}, TranslateStr(u"$QVT7613"), {}, {}},
        };
        auto run = [&](const Row& row, const std::function<void()>& trigger) {
          SCOPED_TRACE(row.Name);
          watch.opened.clear();
          helpSeen.clear();
          watch.boxes.clear();
          watch.Forget();
          if (row.Prepare) row.Prepare();
          trigger();
          QApplication::processEvents();
          EXPECT_EQ(watch.opened, row.Windows);
          // F1 opened the page of each window (message boxes have none).
          size_t windows = 0;
          for (const std::string& w : watch.opened) windows += w != "MessageForm";
          EXPECT_EQ(helpSeen.size(), windows);
          for (const HelpSeen& seen : helpSeen) {
            const bool list = seen.Window == "StdManager";
            const auto& topics = list ? listTopics : windowTopics;
            const auto it = topics.find(list ? row.Name : seen.Window);
            if (it == topics.end()) {
              ADD_FAILURE() << "no help page expected for " << seen.Window;
              continue;
            }
            ExpectHelp(seen, it->second);
          }
          if (!row.Log.empty()) {
            EXPECT_TRUE(LogHas(main, row.Log)) << UTF8Encode(row.Log);
          }
          if (!row.Box.empty()) {
            EXPECT_TRUE(BoxHas(row.Box)) << UTF8Encode(row.Box);
          }
          if (row.Check) row.Check();
        };
        for (const Row& row : rows) {
          QAction* action = view.findChild<QAction*>(QString::fromLatin1(row.Name));
          if (!action) {
            ADD_FAILURE() << "no action " << row.Name;
            continue;
          }
          if (row.Name == std::string("mmStop")) {
            // Off while no scan runs; on while one does, where Pause holds it and lets it go on
            // and Stop ends it (checked from inside the run, when its file stage begins).
            QAction* pause = view.findChild<QAction*>(QStringLiteral("mmPause"));
            QAction* start = view.findChild<QAction*>(QStringLiteral("mmStart"));
            ASSERT_TRUE(pause && start);
            EXPECT_FALSE(pause->isEnabled());
            EXPECT_FALSE(action->isEnabled());
            bool during = false, paused = true, resumed = false;
            const std::function<void()> viewHook = main.OnStateChanged;
            main.OnStateChanged = [&] {
              if (viewHook) viewHook();
              if (during || !main.ScanInProgress || !pause->isEnabled()) return;
              during = true;
              EXPECT_TRUE(pause->isVisible());
              EXPECT_TRUE(action->isEnabled());
              EXPECT_FALSE(start->isEnabled());
              pause->trigger();
              paused = EngineContext().PAUSE;
              pause->trigger();
              resumed = !EngineContext().PAUSE;
              action->trigger();
            };
            start->trigger();
            QApplication::processEvents();
            main.OnStateChanged = viewHook;
            EXPECT_TRUE(during);
            EXPECT_TRUE(paused);
            EXPECT_TRUE(resumed);
            EXPECT_TRUE(LogHas(main, TranslateStr(u"$QVT0964")));  // stopped by the user
            EXPECT_FALSE(pause->isEnabled());
            EXPECT_FALSE(action->isEnabled());
            EXPECT_TRUE(start->isEnabled());
            continue;
          }
          // Reachable as a user reaches it: visible (advanced mode on) and enabled.
          EXPECT_TRUE(action->isVisible()) << row.Name;
          EXPECT_TRUE(action->isEnabled()) << row.Name;
          run(row, [action] { action->trigger(); });
        }
        for (const Row& row : buttons) {
          auto* b = view.findChild<QPushButton*>(QString::fromLatin1(row.Name));
          if (!b) {
            ADD_FAILURE() << "no button " << row.Name;
            continue;
          }
          run(row, [b] { b->click(); });
        }
        // This computer has no deletion at reboot: the command is off, and its hint says why.
        {
          QAction* del = view.findChild<QAction*>(QStringLiteral("mmDelFile"));
          EXPECT_TRUE(del->isVisible());
          EXPECT_FALSE(del->isEnabled());
          EXPECT_EQ(StrQ(del->toolTip()), TranslateStr(u"$QVT2813"));
          del->trigger();  // (what a shortcut would do): nothing is deleted
          EXPECT_TRUE(fs::exists(work / "victim.txt"));
        }
        // The Windows tools cannot run on any machine here: each is off and its hint says why;
        // triggered anyway (what a shortcut would do), it starts nothing and logs nothing.
        for (const char* name : {"N21", "MsConfig1", "QVT016351"}) {
          QAction* tool = view.findChild<QAction*>(QString::fromLatin1(name));
          ASSERT_NE(tool, nullptr) << name;
          EXPECT_TRUE(tool->isVisible()) << name;
          EXPECT_FALSE(tool->isEnabled()) << name;
          EXPECT_EQ(StrQ(tool->toolTip()), TranslateStr(u"$QVT7101")) << name;
          tool->trigger();
          EXPECT_FALSE(LogHas(main, noWindows)) << name;
        }
        // Commands that need a loaded driver are disabled here; the trust check where the trust
        // functions do not bind.
        for (const char* name :
             {"mmSG_TrustedRun", "mmSG_TurnOff", "mmPMDriverRemove", "mmPMDriverUnloadRemove"})
          EXPECT_FALSE(view.findChild<QAction*>(QString::fromLatin1(name))->isEnabled()) << name;
        if (auto* trust = view.findChild<QAction*>(QStringLiteral("mmCheckWintrust"));
            trust->isEnabled()) {
          nextOpen = abc;
          run({"mmCheckWintrust", {"MessageForm"}, TranslateStr(u"$QVT1119"), {}, {}, {}},
              [trust] { trust->trigger(); });
        }
        // The class labels of the treatment group and the "?" labels of the option pages open
        // their help pages.
        EXPECT_EQ(StrQ(view.findChild<QLabel*>(QStringLiteral("lbClassVir"))->text()),
                  TranslateStr(u"$QVT0105:"));
        const std::pair<const char*, const char*> labels[] = {
            {"lbClassVir", "t_klass_vir"},  {"Label3", "t_klass_adware"},
            {"Label4", "t_klass_spy"},      {"Label8", "t_klass_pornware"},
            {"Label5", "t_klass_hijacker"}, {"Label6", "t_klass_riskware"},
            {"Label2", "term_ha"},          {"Label1", "term_rootkit"},
            {"Label9", "term_lsp"}};
        for (const auto& [name, topic] : labels) {
          SCOPED_TRACE(name);
          auto* label = view.findChild<QLabel*>(QString::fromLatin1(name));
          ASSERT_NE(label, nullptr);
          QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2),
                            label->mapToGlobal(QPointF(2, 2)), Qt::LeftButton, Qt::LeftButton,
                            Qt::NoModifier);
          QApplication::sendEvent(label, &press);
          ExpectHelp(Shown(), topic);
        }
        // F1 in the main window: the main window's page.
        QTest::keyClick(&view, Qt::Key_F1);
        ExpectHelp(Shown(), "t_main_1");
        // Without the help file beside the program the Help items say so and open nothing.
        DynHtmlHelpA(nullptr, AnsiString(), HH_CLOSE_ALL, 0);
        ASSERT_EQ(HelpViewerWindow(), nullptr);
        fs::remove(prog / "qvt_en.chm");
        for (const char* item : {"mmHelp1", "mmHelp2"}) {
          main.reLogMemo.Clear();
          view.findChild<QAction*>(QString::fromLatin1(item))->trigger();
          EXPECT_TRUE(LogHas(main, TranslateStr(u"$QVT2106"))) << item;
          EXPECT_EQ(HelpViewerWindow(), nullptr) << item;
        }
        // Advanced mode off hides the advanced items again; Exit ends the program.
        view.findChild<QAction*>(QStringLiteral("mmAdvancedMode"))->trigger();
        EXPECT_FALSE(view.findChild<QAction*>(QStringLiteral("mmDelFile"))->isVisible());
        view.findChild<QAction*>(QStringLiteral("mmExit"))->trigger();
      });
  EXPECT_EQ(exitCode, 0);
}

// A cure script as the running program runs it quarantines a file and deletes it: the record keeps
// the file and its comment, the archive of the store holds every stored file, and the quarantine
// browser opened from the menu brings the file back.
TEST_F(MenusAndButtons, CureScriptQuarantinesTheArchiveHoldsAllAndTheBrowserRestores) {
  ShellPlatform::SetNobodyCanAnswerOverride(0);
  const fs::path work = fs::path(tmp.path()) / "work";
  fs::create_directories(work);
  std::ofstream(work / "victim.exe") << "MZ the victim";
  const String victim = DrivePath(work / "victim.exe");
  const String zip = DrivePath(work / "store.zip");
  bool ran = false;
  Run({u"LANG=EN"}, [&](TMain&, TMainView& view) {
    ran = true;
    testsupport::ModalWatch::Looking looking(watch);
    TQvtUserScript* host = MainUserScript();
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(host->ExecuteScript(
        String(),
        u"begin QuarantineFile('" + victim + u"', 'cure'); DeleteFile('" + victim +
            u"'); OutRes := BoolToStr(CreateQurantineArchive('" + zip + u"'), True); end.",
        String(), false));
    EXPECT_EQ(host->OutRes, u"True");
    EXPECT_FALSE(fs::exists(work / "victim.exe"));
    std::vector<fs::path> days;
    for (const auto& e : fs::directory_iterator(prog / "Quarantine")) days.push_back(e.path());
    ASSERT_EQ(days.size(), 1u);
    const std::string day = days[0].filename().string();
    EXPECT_EQ(ReadFile(days[0] / "qvt00001.dta"), "MZ the victim");
    TIniFile record(DrivePath(days[0] / "qvt00001.ini"));
    EXPECT_EQ(record.ReadString(u"InfectedFile", u"Src", u""), victim);
    EXPECT_EQ(record.ReadString(u"InfectedFile", u"Virus", u""), TranslateStr(u"$QVT0981 cure"));
    const auto members = testsupport::ZipMembers((work / "store.zip").string(), "qvtqr");
    EXPECT_EQ(members, (std::map<std::string, std::string>{
                           {day + "/qvt00001.dta", "MZ the victim"},
                           {day + "/qvt00001.ini", ReadFile(days[0] / "qvt00001.ini")}}));

    watch.answers["InfectedView"] = [this](QDialog* d) {
      d->findChild<QTreeWidget*>(QStringLiteral("lvFiles"))
          ->topLevelItem(0)
          ->setCheckState(0, Qt::Checked);
      watch.answer = mrYes;
      d->findChild<QPushButton*>(QStringLiteral("sbRestoreFile"))->click();
      watch.answer = mrNo;
      d->reject();
    };
    view.findChild<QAction*>(QStringLiteral("mmShowQuarantine"))->trigger();
    QApplication::processEvents();
    EXPECT_EQ(watch.opened, (std::vector<std::string>{"InfectedView", "MessageForm"}));
    EXPECT_EQ(ReadFile(work / "victim.exe"), "MZ the victim");
    EXPECT_TRUE(fs::exists(days[0] / "qvt00001.dta"));
    QCoreApplication::exit(0);
  });
  EXPECT_TRUE(ran);
}

}  // namespace
