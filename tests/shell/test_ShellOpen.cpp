// The shell's "open" of the program, and the answers questions take where nobody can answer them
// (the help viewer: test_HelpViewer).

#include <gtest/gtest.h>

#include <QUrl>
#include <filesystem>
#include <fstream>

#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "platform/Machine.h"
#include "platform/WinShell.h"
#include "shell/uProgramServices.h"
#include "shell/uShellOpen.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Runs each test on the host machine with the thread's logger hooked, so that a message lands in
// log and its level in levels. Tests clear log between steps but let levels grow, so only
// levels.back() belongs to the latest message.
class ShellOpen : public ::testing::Test {
 protected:
  ShellOpen() : host(platform::MakeHostMachine()) {
    InitThreadLogging();
    ThreadLogger()->OnAddToLog = [this](const String& m, Integer level) {
      log.push_back(m);
      levels.push_back(level);
    };
    std::ofstream(dir / "report.htm") << "<html></html>";
  }
  // The logger hook captures this, and the handler installed by the first test reaches a vector
  // local to that test. Both registrations live outside the fixture, so they are removed here,
  // before the members go.
  ~ShellOpen() override {
    ThreadLogger()->OnAddToLog = nullptr;
    platform::SetShellOpenHandler(nullptr);
  }
  String Drive(const std::string& name) const { return testsupport::HostDrivePath(dir / name); }
  testsupport::TempDir dir;
  testsupport::ScopedMachine host;
  std::vector<String> log;
  std::vector<Integer> levels;
};

TEST_F(ShellOpen, AddressesAndDocumentsOpenOnTheDesktopProgramsNever) {
  std::vector<QUrl> opened;
  // This opener records each address and reports success, so a false result in the table comes
  // from the handler refusing before it asks the opener.
  auto handler = MakeShellOpenHandler(
      [&](const QUrl& u) {
        opened.push_back(u);
        return true;
      },
      true);
  // A null logged demands an empty log, both for a successful open and for the "print" verb, which
  // is refused without a line.
  struct Case {
    String verb, file, params;
    bool ok;
    const char16_t* logged;  // the message key of the log line, if any
  } cases[] = {
      {u"open", u"https://www.example.com/a?b=c", u"", true, nullptr},
      {u"", u"mailto:support@example.com?subject=Hi", u"", true, nullptr},
      {u"OPEN", Drive("report.htm"), u"", true, nullptr},
      {u"open", Drive("missing.htm"), u"", false, u"$QVT2108"},
      {u"open", u"javascript:alert(1)", u"", false, u"$QVT2108"},
      {u"open", u"regedit.exe", u"", false, u"$QVT2105"},
      {u"open", u"sfc.exe", u"/scannow", false, u"$QVT2105"},
      {u"print", Drive("report.htm"), u"", false, nullptr},
  };
  for (const Case& c : cases) {
    log.clear();
    // opened keeps growing over the rows, so only the difference tells what this row did: the
    // third row takes it from 2 to 3, and the five refused rows leave it at 3.
    const size_t before = opened.size();
    EXPECT_EQ(handler(c.verb, c.file, c.params, u"", 1), c.ok) << UTF8Encode(c.file);
    EXPECT_EQ(opened.size() - before, c.ok ? 1u : 0u);
    if (c.logged) {
      ASSERT_EQ(log.size(), 1u) << UTF8Encode(c.file);
      // Searching backwards from position 0 can match only at the start, so this tests a prefix
      // and leaves the text after the key open.
      EXPECT_EQ(log[0].rfind(c.logged, 0), 0u);
    } else {
      EXPECT_TRUE(log.empty());
    }
  }
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0].toString(), QStringLiteral("https://www.example.com/a?b=c"));
  EXPECT_TRUE(opened[2].isLocalFile());
  EXPECT_EQ(opened[2].toLocalFile().toStdString(), dir / "report.htm");

  // Through ShellExecuteW: success above 32; the Windows tools say they do not run here.
  platform::SetShellOpenHandler(handler);
  EXPECT_GT(reinterpret_cast<intptr_t>(
                win::ShellExecuteW(nullptr, u"open", u"https://x.example/", nullptr, nullptr, 1)),
            32);
  log.clear();
  ShellExecuteFile(u"msconfig.exe", u"", u"", 1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], u"$QVT2105 msconfig.exe");
  EXPECT_EQ(levels.back(), ltPlain);
}

TEST_F(ShellOpen, WithoutADesktopNothingOpensAndTheLogSaysSo) {
  bool called = false;
  // The assignment is also the return value: had the handler asked this opener, both the flag and
  // the result would be true.
  auto handler = MakeShellOpenHandler([&](const QUrl&) { return called = true; }, false);
  EXPECT_FALSE(handler(u"open", u"https://www.example.com/", u"", u"", 1));
  EXPECT_FALSE(called);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], u"$QVT2104 https://www.example.com/");
  // A failed open is said too.
  auto failing = MakeShellOpenHandler([](const QUrl&) { return false; }, true);
  log.clear();
  EXPECT_FALSE(failing(u"open", Drive("report.htm"), u"", u"", 1));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind(u"$QVT2108 ", 0), 0u);
}

TEST_F(ShellOpen, UnansweredQuestionsTakeTheSafeAnswerAndAreLogged) {
  // No wins over Cancel where both are offered, and Cancel wins over OK. A lone button is the
  // answer even when it agrees, as with a single Yes.
  struct Case {
    Cardinal buttons;
    Word answer;
  } cases[] = {{mbYesNo, mrNo},
               {mbYesNoCancel, mrNo},
               {mbOKCancel, mrCancel},
               {MsgDlgBit(mbOK), mrOk},
               {MsgDlgBit(mbYes), mrYes}};
  for (const Case& c : cases) {
    log.clear();
    EXPECT_EQ(AnswerUnattended(u"Go on?", mtConfirmation, c.buttons), c.answer);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind(u"$QVT2101 ", 0), 0u);
    EXPECT_NE(log[0].find(u": Go on?"), String::npos);
    EXPECT_EQ(log[0].find(u"&"), String::npos);
    EXPECT_EQ(levels.back(), ltPlain);
  }
}

}  // namespace
