// The main window's creation sequence, its log display, the message filter and the exit code on
// every way the program ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zRunShortfalls.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "engine/zQVTDecompress.h"
#include "platform/PathMap.h"
#include "platform/RegistryStore.h"
#include "platform/WinReg.h"
#include "rtl/Variants.h"
#include "shell/uMain.h"
#include "support/ImageFixture.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ScopedMachine;
using testsupport::SimMachine;
using testsupport::TempDir;

class MainStart : public ::testing::Test {
 protected:
  void Start(std::vector<String> args, uint16_t langId = 0x409, const std::string& loc = "") {
    main.reset();
    machine.reset();  // the machine before comes back first
    SimMachine sim(dir.path());
    sim.Folder('C', "qvt/BASE");
    // A damaged clean-file list: its load fails at start and is logged.
    sim.File('C', "qvt/BASE/signf.qvt", "QVT not a database");
    std::filesystem::remove(sim.HostPath('C', "qvt/qvt.loc"));
    if (!loc.empty()) sim.File('C', "qvt/qvt.loc", loc);
    auto m = sim.Load();
    m->os.langId = langId;
    machine = std::make_unique<ScopedMachine>(std::move(m));
    ShellGlobals().ExeFileName = u"C:\\qvt\\qvt.exe";
    DebugLogEnabled = false;
    main = std::make_unique<TMain>();
    main->FormCreate(args);
  }
  void TearDown() override {
    main.reset();
    machine.reset();
    DebugLogEnabled = false;
    ShellGlobals().ExeFileName.clear();
    EngineContext().SpoolLogFileName.clear();
  }
  std::vector<TLogLine> Lines() const { return main->reLogMemo.Lines; }

  TempDir dir;
  std::unique_ptr<ScopedMachine> machine;
  std::unique_ptr<TMain> main;
};

TEST_F(MainStart, FoldersEngineAndArchiveKernel) {
  Start({});
  EXPECT_TRUE(main->Created());
  EXPECT_EQ(ShellSettings().ProgramFolder, u"C:\\qvt\\");
  EXPECT_EQ(ShellGlobals().ProgramFolderLower, u"c:\\qvt\\");
  EXPECT_EQ(ShellSettings().DatabaseFolder, u"C:\\qvt\\BASE\\");
  EXPECT_EQ(ShellSettings().QuarantineBaseFolder, u"C:\\qvt\\");
  ASSERT_FALSE(ShellSettings().TempFolder.empty());
  EXPECT_EQ(ShellSettings().TempFolder.back(), u'\\');
  TEngineContext& ctx = EngineContext();
  ASSERT_NE(ctx.Decompress, nullptr);
  EXPECT_EQ(ctx.Decompress->TempPath(), ShellSettings().TempFolder);
  EXPECT_TRUE(ctx.Decompress->DetectMailBomb);
  EXPECT_NE(ctx.VirFileList, nullptr);
  EXPECT_NE(ThreadLogger(), nullptr);
  // Without databases the clean-file list fails: one error line, and start-up went on.
  bool error = false;
  for (const TLogLine& l : Lines())
    if (l.Color == TLogColor::Red) error = true;
  EXPECT_TRUE(error);
  EXPECT_FALSE(main->ZShellTreeView.Roots.empty());
  EXPECT_TRUE(main->mbStart.Enabled);
  EXPECT_FALSE(main->mbStop.Enabled);
  EXPECT_FALSE(main->gbSetup.Visible);
  EXPECT_EQ(main->cbModeVirus.ItemIndex, 1);
  EXPECT_EQ(main->cbModeRiskWare.ItemIndex, 0);
  EXPECT_EQ(main->EvLevel(), 2);
}

TEST_F(MainStart, LanguageChoice) {
  struct Case {
    std::vector<String> args;
    uint16_t langId;
    std::string loc;
    const char16_t* code;
  } cases[] = {
      {{}, 0x419, "", u"RU"},
      {{}, 0x409, "", u"EN"},
      {{}, 0x407, "", u"EN"},
      {{u"lang=ru"}, 0x409, "", u"RU"},
      {{}, 0x419, "[Main]\r\nLang= en \r\n", u"EN"},
      {{u"LANG=EN"}, 0x409, "[Main]\r\nLang=RU\r\n", u"EN"},
  };
  for (const Case& c : cases) {
    Start(c.args, c.langId, c.loc);
    EXPECT_EQ(main->LanguageCode(), c.code) << c.loc << " " << c.langId;
  }
}

TEST_F(MainStart, ExternalTextDatabase) {
  {
    SimMachine sim(dir.path());
    sim.File('C', "qvt/ext.txt", "QVT0001=\"Hello\"\r\nQVT0002='two'\r\n");
  }
  Start({}, 0x409, "[Main]\r\nLang=EN\r\n[EN]\r\nTxtLocDB=ext.txt\r\nFont=Sans\r\n");
  EXPECT_EQ(main->ExtTranslateDB.Count(), 2);
  main->reLogMemo.Clear();
  AddToLog(u"$QVT0001 and $QVT0002, $QVT0003", 0);
  EXPECT_EQ(main->reLogMemo.Lines.back().Text, u"Hello and two, [?QVT0003?]");
  EXPECT_EQ(LanguageFontName, u"Sans");
  EXPECT_EQ(LanguageCharset, 204);
}

TEST_F(MainStart, DebugLinesAreGreyWithThePrefix) {
  Start({u"debug=y"});
  EXPECT_TRUE(DebugLogEnabled);
  main->reLogMemo.Clear();
  AddToDebugLog(u"hello");
  ASSERT_FALSE(Lines().empty());
  EXPECT_EQ(Lines().back().Text, u"[DEBUG]>hello");
  EXPECT_EQ(Lines().back().Color, TLogColor::Grey);
}

TEST_F(MainStart, LogColoursShortModeAndNul) {
  Start({});
  main->reLogMemo.Clear();
  struct Case {
    Integer level;
    TLogColor color;
  } cases[] = {{0, TLogColor::Black}, {1, TLogColor::Black}, {2, TLogColor::Red},
               {3, TLogColor::Red},   {4, TLogColor::Green}, {10, TLogColor::Red},
               {11, TLogColor::Grey}, {7, TLogColor::Black}};
  for (const Case& c : cases) {
    AddToLog(u"line", c.level);
    EXPECT_EQ(Lines().back().Color, c.color) << c.level;
  }
  main->reLogMemo.Clear();
  main->MiniLogMode = true;
  AddToLog(u"info", 1);
  AddToLog(u"finding", 2);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].Text, u"finding");
  AddToLog(String(u"a\0b", 3), 0);
  EXPECT_EQ(Lines().back().Text, u"a b");
  TStringList copy;
  main->DoGetLog(copy);
  EXPECT_EQ(copy.Count(), 2);
}

// The log keeps its lines compactly: what a script reads back is every line exactly as logged,
// whatever its characters and length, in order, also across the blocks of the store.
TEST_F(MainStart, LogReadsBackEveryLineExactly) {
  Start({});
  main->reLogMemo.Clear();
  const std::vector<String> texts = {
      u"plain",
      u"",
      u"\u00e9\u00df \u0416\u0436 \u4e2d\u6587 \u20ac",
      String(u"pair \xD83D\xDE00 end"),
      String(u"lone high \xD800 and low \xDC00, high at the end \xDBFF"),
      String(100000, u'\u0416'),  // longer than a block
      u"after the long line",
  };
  for (const String& t : texts) AddToLog(t, 0);
  for (int i = 0; i < 3000; ++i) AddToLog(u"C:\\d\\v" + IntToStr(i) + u".com >>>>> name", 2);
  const auto lines = main->reLogMemo.Lines;
  ASSERT_EQ(lines.size(), texts.size() + 3000);
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_TRUE(lines[i].Text == texts[i]) << i;
  EXPECT_EQ(lines[texts.size() + 2999].Text, u"C:\\d\\v2999.com >>>>> name");
  EXPECT_EQ(lines[texts.size() + 2999].Color, TLogColor::Red);
  TStringList copy;
  main->DoGetLog(copy);
  ASSERT_GE(copy.Count(), Integer(lines.size()));
  for (size_t i = 0; i < lines.size(); ++i)
    ASSERT_TRUE(copy.Strings(Integer(i)) == lines[i].Text) << i;
  main->reLogMemo.Clear();
  EXPECT_TRUE(main->reLogMemo.Lines.empty());
  AddToLog(u"again", 0);
  EXPECT_EQ(main->reLogMemo.Lines.front().Text, u"again");
}

TEST_F(MainStart, MessageFilterSwallowsCloseAndDestroy) {
  Start({});
  std::vector<uint32_t> passed;
  main->FDefaultWindowProc = [&passed](TMessage& m) { passed.push_back(m.Msg); };
  for (uint32_t msg : {2u, 16u, 130u, 15u, 0x112u}) {
    TMessage m;
    m.Msg = msg;
    main->ProtectedWndProc(m);
  }
  EXPECT_EQ(passed, (std::vector<uint32_t>{15u, 0x112u}));
}

// Minimise, the close button and the tray menu as the message filter and the menu handlers see
// them (the close lock, the confirmation on Exit, the tray icon's restore rules).
TEST_F(MainStart, SystemCommandsAndTrayMenu) {
  Start({});
  std::vector<uint64_t> passed;
  main->FDefaultWindowProc = [&passed](TMessage& m) { passed.push_back(m.WParam); };
  int terminations = 0;
  main->OnTerminateRequest = [&terminations] { ++terminations; };
  auto sys = [this](uint64_t cmd) {
    TMessage m;
    m.Msg = 0x112;
    m.WParam = cmd;
    main->ProtectedWndProc(m);
  };
  // Minimise: hidden in the tray, nothing passed on; with TrayIconEnabled false a click on the
  // icon does nothing and only the menu's first item brings the window back.
  sys(0xF020);
  EXPECT_FALSE(main->Main.Visible);
  EXPECT_TRUE(main->TrayIcon.Visible);
  main->TrayIconEnabled = false;
  main->TrayIconClick();
  EXPECT_FALSE(main->Main.Visible);
  main->pmShowWindowClick();
  EXPECT_TRUE(main->Main.Visible);
  EXPECT_FALSE(main->TrayIcon.Visible);
  sys(0xF020);
  main->TrayIconEnabled = true;
  main->TrayIconClick();
  EXPECT_TRUE(main->Main.Visible);
  EXPECT_FALSE(main->TrayIcon.Visible);
  // The close button: refused under the close lock, else the program ends (a run stops).
  ShellGlobals().CloseLock = true;
  sys(0xF060);
  EXPECT_EQ(terminations, 0);
  ShellGlobals().CloseLock = false;
  EngineContext().STOP = false;
  sys(0xF060);
  EXPECT_EQ(terminations, 1);
  EXPECT_TRUE(EngineContext().STOP);
  EngineContext().STOP = false;
  sys(0xF100);  // any other system command goes on
  EXPECT_EQ(passed, (std::vector<uint64_t>{0xF060, 0xF100}));
  // The menu takes the buttons' states before it opens; Pause and Stop act only while enabled.
  EXPECT_FALSE(main->pmPause.Enabled);
  main->mbStart.Enabled = false;
  main->mbStop.Enabled = true;
  main->PopupMenuPopup();
  EXPECT_FALSE(main->pmStart.Enabled);
  EXPECT_FALSE(main->pmPause.Enabled);
  EXPECT_TRUE(main->pmStop.Enabled);
  main->pmStopClick();
  EXPECT_TRUE(EngineContext().STOP);
  EngineContext().STOP = false;
  main->mbStop.Enabled = false;
  main->pmStopClick();
  EXPECT_FALSE(EngineContext().STOP);
  // Exit from the tray asks first; only Yes ends the program.
  std::vector<String> asked;
  Word answer = mrNo;
  SetMessageBoxService([&](const String& text, Integer, Cardinal, Integer, Integer, Integer) {
    asked.push_back(text);
    return answer;
  });
  main->pmExitClick();
  EXPECT_EQ(terminations, 1);
  answer = mrYes;
  main->pmExitClick();
  SetMessageBoxService(nullptr);
  EXPECT_EQ(terminations, 2);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], TranslateStr(u"$QVT0244"));
  EngineContext().STOP = false;
}

// The help request opens the active window's topic from the language's help file.
TEST_F(MainStart, HelpRequestOpensTheTopic) {
  Start({});
  std::vector<std::pair<AnsiString, Cardinal>> calls;
  SetHtmlHelpHandler([&calls](void*, const AnsiString& file, Cardinal cmd, uintptr_t) {
    calls.emplace_back(file, cmd);
    return Integer(0);
  });
  EXPECT_TRUE(main->AppHelp(u"scan_options"));
  EXPECT_TRUE(main->AppHelp(u""));
  main->TrayIcon.Visible = true;
  main->FormClose();
  SetHtmlHelpHandler(nullptr);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_NE(calls[0].first.find(".chm::/scan_options.htm"), AnsiString::npos);
  EXPECT_EQ(calls[0].second, HH_DISPLAY_TOPIC);
  EXPECT_EQ(calls[1].first.find("::/"), AnsiString::npos);
  EXPECT_EQ(calls[2].second, HH_CLOSE_ALL);
  EXPECT_FALSE(main->TrayIcon.Visible);
}

TEST_F(MainStart, ExitCodeOnEveryWayOut) {
  Start({});
  struct Case {
    Integer vir, pod;
    int code;
  } cases[] = {{1, 2, 1}, {0, 2, 2}, {0, 0, 0}, {3, 0, 1}};
  for (const Case& c : cases) {
    main->SetVirCount(c.vir);
    main->SetPodVirCount(c.pod);
    for (TExitWay way :
         {TExitWay::WindowClosed, TExitWay::Terminate, TExitWay::Watchdog, TExitWay::Signal})
      EXPECT_EQ(main->ExitCodeFor(way), c.code);
    // A NewDsk run ends with the code of its second run, whatever this one counted.
    main->SecondRunExitCode = 8;
    EXPECT_EQ(main->ExitCodeFor(TExitWay::NewDesktop), 8);
    main->SecondRunExitCode = 0;
  }
  // The terminate command and the watchdog end the program with the counters' code.
  std::vector<int> halts;
  main->OnHalt = [&halts](int code) { halts.push_back(code); };
  int terminations = 0;
  main->OnTerminateRequest = [&terminations] { ++terminations; };
  main->SetVirCount(1);
  Variant res;
  main->GUILink(nullptr, 1, u" main-terminate ", u"", res);
  main->SetVirCount(0);
  main->SetPodVirCount(4);
  main->tWatchDogTimer();
  EXPECT_EQ(halts, (std::vector<int>{1, 2}));
  EXPECT_EQ(terminations, 5);
  // The window's destruction sets the same code.
  EXPECT_EQ(main->FormDestroy(), 2);
  EXPECT_EQ(EngineContext().Antivirus, nullptr);
}

// What a run could not do decides the code after the findings, the most serious first; work
// asked for that has not ended counts as interrupted, except the script that ends the program
// itself.
TEST(MainExitCode, ShortfallsAfterTheFindingsInTheirOrder) {
  ResetRunShortfalls();  // what the tests before met
  struct Case {
    std::vector<TShortfall> start, run;
    Integer vir, pod;
    bool scanArmed, scriptRunning;
    TExitWay way;
    int code;
  } cases[] = {
      {{}, {}, 0, 0, false, false, TExitWay::WindowClosed, 0},
      {{sfNotFound}, {sfNotChecked}, 0, 0, false, false, TExitWay::WindowClosed, 4},
      {{sfNotFound}, {sfInterrupted}, 0, 0, false, false, TExitWay::WindowClosed, 6},
      {{sfScriptFailed, sfNotFound}, {sfNotChecked}, 0, 0, false, false, TExitWay::WindowClosed, 8},
      {{sfCommandLine}, {sfNoDatabases}, 0, 0, false, false, TExitWay::WindowClosed, 3},
      {{}, {sfNoDatabases, sfInterrupted}, 0, 0, false, false, TExitWay::WindowClosed, 5},
      {{}, {sfNotChecked}, 0, 0, false, false, TExitWay::WindowClosed, 7},
      {{sfNotFound}, {sfNotChecked}, 1, 2, false, false, TExitWay::WindowClosed, 1},
      {{sfNotFound}, {sfInterrupted}, 0, 2, false, false, TExitWay::Signal, 2},
      {{}, {}, 0, 0, true, false, TExitWay::Signal, 6},  // RUN armed, the scan never ran
      {{}, {}, 0, 0, false, true, TExitWay::Watchdog, 6},
      {{}, {}, 0, 0, false, true, TExitWay::Terminate, 0},  // the script's own end
  };
  for (const Case& c : cases) {
    TMain m;
    for (TShortfall s : c.start) m.NoteStartShortfall(s);
    for (TShortfall s : c.run) m.NoteRunShortfall(s);
    m.SetVirCount(c.vir);
    m.SetPodVirCount(c.pod);
    m.tRunScan.Enabled = c.scanArmed;
    m.CommandLineScriptRunning = c.scriptRunning;
    EXPECT_EQ(m.ExitCodeFor(c.way), c.code) << &c - cases;
  }
  // A new run forgets the shortfalls of the last one, not those of the start.
  TMain m;
  m.NoteStartShortfall(sfNotFound);
  m.NoteRunShortfall(sfInterrupted);
  m.ClearRunShortfalls();
  EXPECT_EQ(m.CurrentExitCode(), 4);
}

TEST_F(MainStart, GuiLinkQueriesAndCommands) {
  Start({});
  main->SetVirCount(3);
  main->SetPodVirCount(1);
  Variant res;
  EXPECT_TRUE(main->GUILink(nullptr, 0, u"main-vircount", u"", res));
  EXPECT_EQ(res.AsInteger(), 3);
  EXPECT_TRUE(main->GUILink(nullptr, 0, u"MAIN-PODVIRCOUNT", u"", res));
  EXPECT_EQ(res.AsInteger(), 1);
  EXPECT_FALSE(main->GUILink(nullptr, 0, u"MAIN-START", u"", res));  // a command as a query
  EXPECT_FALSE(main->GUILink(nullptr, 2, u"MAIN-ENABLE", u"", res));
  EXPECT_FALSE(main->GUILink(nullptr, 1, u"NO-SUCH", u"", res));

  EXPECT_TRUE(main->GUILink(nullptr, 1, u"MAIN-LOCKINTERFACE", u"", res));
  EXPECT_FALSE(main->Main.Enabled);
  EXPECT_TRUE(main->GUILink(nullptr, 1, u"MAIN-ENABLE", u"", res));
  EXPECT_TRUE(main->Main.Enabled);
  EXPECT_TRUE(main->GUILink(nullptr, 1, u"MAIN-SETWATCHDOG", u"x", res));
  EXPECT_TRUE(main->tWatchDog.Enabled);
  EXPECT_EQ(Cardinal(main->tWatchDog.Interval), 100000u * 1000u);
  EXPECT_TRUE(main->GUILink(nullptr, 1, u"MAIN-SETWATCHDOG", u"5", res));
  EXPECT_EQ(main->tWatchDog.Interval, 5000u);
  EXPECT_TRUE(main->GUILink(nullptr, 1, u"MAIN-DISABLEWATCHDOG", u"", res));
  EXPECT_FALSE(main->tWatchDog.Enabled);
  EXPECT_FALSE(main->GUILink(nullptr, 1, u"MAIN-PROGRESS-MAX", u"77", res));
  EXPECT_EQ(main->pbScanProgress.Max, 77);
  EXPECT_FALSE(main->GUILink(nullptr, 1, u"MAIN-PROGRESS-POS", u"zz", res));
  EXPECT_EQ(main->pbScanProgress.Position, 0);
  EXPECT_TRUE(main->GUILink(nullptr, 1, u"MAIN-STATUSBAR", u"", res));
  EXPECT_TRUE(main->StatusBar.Panels[0].empty());

  AddToLog(u"<b>kept</b>", 0);
  // A host name that is not text is saved as its own bytes (its lossy form names another file).
  AddToLog(u"/data/" + platform::HostNameToString("\xff\xfe.com") + u" >>>>> found", 0);
  const std::string saved = dir / "drive_c/qvt/log.txt";
  EXPECT_TRUE(main->GUILink(nullptr, 1, u"MAIN-SAVELOG", u"C:\\qvt\\log.txt", res));
  std::ifstream in(saved);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_NE(all.find("<b>kept</b>"), std::string::npos);
  EXPECT_NE(all.find("/data/\xff\xfe.com >>>>> found\r\n"), std::string::npos);
  EXPECT_FALSE(main->GUILink(nullptr, 1, u"MAIN-SAVELOG", u"C:\\no\\such\\folder\\x.txt", res));
  EXPECT_TRUE(main->GUILink(nullptr, 1, u"MAIN-CLEARLOG", u"", res));
  EXPECT_TRUE(main->reLogMemo.Lines.empty());

  EXPECT_TRUE(main->SetupLink(nullptr, u" ScanProcess=N "));
  EXPECT_FALSE(main->cbCheckProcess.Checked);
}

}  // namespace

namespace {

// An image machine: the hives are written before the program ends, and the registry's messages
// reach the log at their level (errors red, a hive that only stays read-only as information).
TEST(MainShutdown, HivesAreFlushedAndTheirMessagesLogged) {
  ResetRunShortfalls();  // what the tests before met
  TempDir dir;
  testsupport::ImageFixture image(dir.path());
  image.Text(u"HKLM\\SOFTWARE\\Test", u"Old", u"1");
  image.File("qvt/BASE/readme.txt", "x");
  ScopedMachine machine(image.Load());
  ShellGlobals().ExeFileName = u"C:\\qvt\\qvt.exe";
  TMain main;
  main.FormCreate({});
  win::HKEY key = nullptr;
  ASSERT_EQ(
      win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", 0, win::KEY_SET_VALUE, &key),
      0);
  const char16_t value[] = u"written";
  win::RegSetValueExW(key, u"New", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value),
                      sizeof(value));
  win::RegCloseKey(key);
  const std::string hive = dir / "Windows/System32/config/SOFTWARE";
  auto hiveHolds = [&hive](const char16_t* text) {
    std::ifstream in(hive, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string utf16;
    for (const char16_t* p = text; *p; ++p) utf16 += {char(*p & 0xFF), char(*p >> 8)};
    return bytes.find(utf16) != std::string::npos;
  };
  EXPECT_FALSE(hiveHolds(u"written"));
  std::vector<int> halts;
  main.OnHalt = [&halts](int code) { halts.push_back(code); };
  main.HaltProgram(TExitWay::Signal);
  EXPECT_EQ(halts, std::vector<int>{0});
  EXPECT_TRUE(std::filesystem::exists(hive + ".qvtbak"));  // the original, kept before the write
  EXPECT_TRUE(hiveHolds(u"written"));

  main.reLogMemo.Clear();
  platform::Current().registry->Messages().push_back(u"SYSTEM hive is dirty: opened read-only");
  main.LogRegistryMessages(platform::Current().registry->Messages().size() - 1);
  ASSERT_EQ(main.reLogMemo.Lines.size(), 1u);
  EXPECT_EQ(main.reLogMemo.Lines[0].Color, TLogColor::Red);
  // A hive read whole that stays read-only (its logs applied in memory) is information.
  platform::Current().registry->AddMessage(
      u"SOFTWARE hive holds changes in its transaction logs: applied in memory; opened read-only",
      true);
  main.LogRegistryMessages(platform::Current().registry->Messages().size() - 1);
  ASSERT_EQ(main.reLogMemo.Lines.size(), 2u);
  EXPECT_EQ(main.reLogMemo.Lines[1].Color, TLogColor::Black);
  ShellGlobals().ExeFileName.clear();
}

}  // namespace
