// The main window's own menu commands: deleting a file (a quoted name, a failed deletion), the
// clean-file check, starting a program as trusted (a path with blanks), the process-monitor
// removal without a driver, the help labels, saving the log, the status bar's panel, and the
// watchdog's interval from the GUI link.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zGUIShared.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "rtl/Variants.h"
#include "shell/uExecProcessDLG.h"
#include "shell/uFileDeleteModeDLG.h"
#include "shell/uMain.h"
#include "shell/uSelectDeletedFile.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class MainMenu : public ::testing::Test {
 protected:
  MainMenu() : sim(dir.path()) {
    sim.Folder('C', "qvt").File('C', "x/a b.exe", "MZ").File('C', "x/clean.exe", "MZ clean");
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitThreadLogging();
    ThreadLogger()->OnAddToLog = [this](const String& m, Integer level) {
      log.push_back({m, level});
    };
    SetMessageBoxService([this](const String& m, Integer, Cardinal, Integer, Integer, Integer) {
      boxes.push_back(m);
      return Word(mrOk);
    });
  }
  ~MainMenu() override {
    ThreadLogger()->OnAddToLog = nullptr;
    SetMessageBoxService(nullptr);
    SetSelectDeletedFileService(nullptr);
    SetFileDeleteModeDLGService(nullptr);
    SetExecProcessDLGService(nullptr);
    SetFileDialogService({});
    SetCheckFileSignHandler(nullptr);
    SetHtmlHelpHandler(nullptr);
  }
  bool Logged(const String& text, Integer level) const {
    for (const auto& [m, l] : log)
      if (m == text && l == level) return true;
    return false;
  }
  void AnswerDelete(const String& typed, bool deleteOnly) {
    SetSelectDeletedFileService([typed](TSelectDeletedFile& d) {
      d.feFile.Text = typed;
      d.ModalResult = mrOk;
    });
    SetFileDeleteModeDLGService([deleteOnly](TFileDeleteModeDLG& d) {
      d.rbDelete.Checked = deleteOnly;
      d.cbQuarantine.Checked = false;  // (no copy first: the deletion alone is tested)
      d.ModalResult = mrOk;
    });
  }

  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::vector<std::pair<String, Integer>> log;
  std::vector<String> boxes;
  TMain main;
};

TEST_F(MainMenu, DeleteAFileTypedInQuotes) {
  AnswerDelete(u"\"C:\\x\\a b.exe\"", true);
  main.mmDelFileClick();
  EXPECT_FALSE(fs::exists(dir / "drive_c/x/a b.exe"));
  EXPECT_TRUE(Logged(u"$QVT0611 \"C:\\x\\a b.exe\"", ltFinding));
  // A file that is not there is not deleted, and the log says so (no reboot is scheduled).
  log.clear();
  AnswerDelete(u"C:\\x\\missing.exe", true);
  main.mmDelFileClick();
  EXPECT_TRUE(Logged(u"$QVT2109 C:\\x\\missing.exe", ltError));
  // Cancelled at the delete mode: nothing happens after the first line.
  SetFileDeleteModeDLGService([](TFileDeleteModeDLG& d) { d.ModalResult = mrCancel; });
  log.clear();
  main.mmDelFileClick();
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(MainMenu, CleanFileCheckLogsTheResultAtItsLevel) {
  InitFileCache();
  SetCheckFileSignHandler(
      [](const String& f, bool) -> Integer { return f.find(u"clean") != String::npos ? 0 : -1; });
  String chosen;
  SetFileDialogService({{}, [&chosen](const String&, const String& filter, const String&) {
                          EXPECT_EQ(filter, u"$QVT0159");
                          return chosen;
                        }});
  struct Case {
    const char16_t* file;
    const char16_t* text;
    Integer level;
  } cases[] = {{u"C:\\x\\clean.exe", u"$QVT1120", ltGood},
               {u"C:\\x\\a b.exe", u"$QVT1118", ltPlain}};
  for (const Case& c : cases) {
    chosen = c.file;
    boxes.clear();
    main.mmGoodCheckClick();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], TranslateStr(c.text));
    EXPECT_TRUE(Logged(u"$QVT1109: " + String(c.file) + u". $QVT0928: " + c.text, c.level));
  }
  // No file chosen: nothing.
  chosen.clear();
  boxes.clear();
  main.mmGoodCheckClick();
  EXPECT_TRUE(boxes.empty());
}

TEST_F(MainMenu, ProcessMonitorRemovalWithoutADriverAndHelpLabels) {
  EngineContext().DriverRK.reset();
  main.mmPMDriverRemoveClick();
  main.mmPMDriverUnloadRemoveClick();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], TranslateStr(u"$QVT0684 10"));
  std::vector<std::string> topics;
  SetHtmlHelpHandler([&topics](void*, const AnsiString& file, Cardinal, uintptr_t) {
    topics.push_back(
        file.substr(file.find("::") == AnsiString::npos ? file.size() : file.find("::")));
    return Integer(0);
  });
  for (Integer tag : {0, 1, 5, 9, 10}) main.HelpLabelClick(tag);
  EXPECT_EQ(topics, (std::vector<std::string>{"::/t_klass_vir.htm", "::/t_klass_hijacker.htm",
                                              "::/term_lsp.htm"}));
  EXPECT_EQ(main.lbClassVir.Tag, 1);
  EXPECT_EQ(main.Label9.Tag, 9);
  struct Width {
    Integer window, panel;
  } widths[] = {{600, 400}, {650, 400}, {651, 401}, {1000, 750}};
  for (const Width& w : widths) EXPECT_EQ(TMain::StatusPanelWidth(w.window), w.panel);
}

TEST_F(MainMenu, SavingTheLogWhereItCannotBeWrittenIsSaid) {
  main.reLogMemo.Append(u"line", TLogColor::Black);
  SetFileDialogService({[](const String&, const String&, const String&, const String&) {
                          return String(u"C:\\no\\such\\folder\\log.txt");
                        },
                        {}});
  main.mmSaveLogClick();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], TranslateStr(u"$QVT2102 C:\\no\\such\\folder\\log.txt"));
}

// The watchdog's interval is computed without overflow: a long one never turns into an immediate
// end, 0 and a negative count never fire, the largest the timer holds is its limit.
TEST_F(MainMenu, WatchdogIntervalNeverWraps) {
  struct Case {
    const char16_t* param;
    Cardinal interval;
  } cases[] = {{u"60", 60000u}, {u"3000000", 3000000000u}, {u"5000000", 0xFFFFFFFFu}, {u"0", 0u},
               {u"-5", 0u},     {u"x", 100000u * 1000u}};
  for (const Case& c : cases) {
    Variant res;
    main.tWatchDog.Enabled = false;
    EXPECT_TRUE(main.GUILink(nullptr, 1, u"MAIN-SETWATCHDOG", c.param, res));
    EXPECT_TRUE(main.tWatchDog.Enabled);
    EXPECT_EQ(main.tWatchDog.Interval, c.interval) << UTF8Encode(c.param);
  }
}

// The trusted start on the host: the quoted program path with blanks starts that program, not a
// shorter path that happens to exist.
TEST(MainMenuHost, TrustedStartRunsTheProgramWithBlanksInItsPath) {
  testsupport::TempDir dir;
  testsupport::ScopedMachine host(platform::MakeHostMachine());
  fs::create_directories(dir / "dir with blank");
  // The marker appears whole (written beside it, then renamed): once it is there it is read.
  auto script = [](const std::string& path, const std::string& marker) {
    std::ofstream(path) << "#!/bin/sh\necho \"$@\" > '" << marker << ".part' && mv '" << marker
                        << ".part' '" << marker << "'\n";
    chmod(path.c_str(), 0700);
  };
  script(dir / "dir with blank/run", dir / "right");
  script(dir / "dir", dir / "wrong");
  const String program = testsupport::HostDrivePath(dir / "dir with blank/run");
  SetExecProcessDLGService([&program](TExecProcessDLG& d) {
    d.feProgramm.Text = program;
    d.edCmdLine.Text = u"one two";
    d.ModalResult = mrOk;
  });
  InitThreadLogging();
  TMain main;
  main.mmSG_TrustedRunClick();
  SetExecProcessDLGService(nullptr);
  // The program started runs on its own: a minute at most for it to leave its marker.
  for (int i = 0; i < 3000 && !fs::exists(dir / "right"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(dir / "right");
  std::string args;
  std::getline(in, args);
  EXPECT_EQ(args, "one two");
  EXPECT_FALSE(fs::exists(dir / "wrong"));
}

}  // namespace
