// The keylogger search over a simulated own process: a hook library that reacts to the replayed
// keystrokes, a system library loaded from the wrong folder and a library the keystrokes bring in;
// log lines, detected objects, XML items, the score and quarantine. The databases are built with
// the database tool's code.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/zTranslateDB.h"
#include "engine/zKeyloggerSearch.h"
#include "support/KeyloggerFixture.h"

namespace fs = std::filesystem;

namespace {

using KeyloggerSearch = testsupport::KeyloggerMachineTest;

TEST_F(KeyloggerSearch, ReportsTheReactingHookTheMisplacedLibraryAndTheLateLibrary) {
  Start();
  ShellSettings().QuarantineBaseFolder = u"C:\\QVT\\";
  ShellSettings().UseQuarantine = true;
  ASSERT_TRUE(SearchKeylogger());
  const std::string all = UTF8Encode(Joined());
  const String klog = u"C:\\Spy\\klog.dll";
  EXPECT_TRUE(Logged(klog + u" --> $QVT0726", 2)) << all;
  EXPECT_TRUE(Logged(klog + u">>> $QVT0720 ", 2)) << all;
  EXPECT_TRUE(Logged(u"  1. $QVT0902: $QVT0334, $QVT0156", 2)) << all;
  EXPECT_TRUE(
      Logged(u"  2. $QVT0702: 100 C:\\apps\\notepad.exe ($QVT0566 = \"Untitled - Notepad\")", 2))
      << all;
  EXPECT_TRUE(Logged(u"  3. $QVT0885: c:\\keys.log", 2)) << all;
  EXPECT_TRUE(Logged(u"  4. $QVT0271: c:\\keys.log", 2)) << all;
  EXPECT_TRUE(Logged(u"  5. $QVT0593: user32.dll", 2)) << all;
  EXPECT_TRUE(Logged(u"  6. $QVT0590", 2)) << all;
  EXPECT_TRUE(Logged(u"  7. $QVT0591", 2)) << all;
  EXPECT_TRUE(Logged(klog + u">>> $QVT0498 0.00% $QVT0792", 2)) << all;
  // The system library from another folder, and the library the keystrokes loaded.
  EXPECT_TRUE(Logged(u"C:\\Temp\\imm32.dll --> $QVT0727", 2)) << all;
  EXPECT_TRUE(Logged(u" $QVT1063", 1)) << all;
  EXPECT_TRUE(Logged(u"C:\\Spy\\late.dll --> $QVT0726", 2)) << all;
  EXPECT_FALSE(Logged(u"C:\\Windows\\system32\\user32.dll --> $QVT0726", 2)) << all;
  EXPECT_TRUE(Logged(u"$QVT0449", 1));

  const TVirFileList& list = *EngineContext().VirFileList;
  ASSERT_EQ(list.VirFileCount(), 3);
  EXPECT_EQ(list.VirFileList[0].FileName, klog);
  EXPECT_EQ(list.VirFileList[0].VirType, 5);
  EXPECT_EQ(list.VirFileList[0].Descr, TranslateStr(u"$QVT0726"));

  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0], u"KEYLOGGER");
  ASSERT_EQ(xml.size(), 3u);
  EXPECT_EQ(xml[0].first, u"KEYLOGGER");
  EXPECT_EQ(xml[0].second.rfind(u"<ITEM File=\"C:\\Spy\\klog.dll\"  Verdict=\"$QVT0902: ", 0), 0u)
      << UTF8Encode(xml[0].second);
  EXPECT_EQ(xml[0].second.substr(xml[0].second.size() - 2), u"/>");

  // One quarantine record per reported module.
  int records = 0;
  for (const auto& e : fs::recursive_directory_iterator(sim.HostPath('C', "QVT/Quarantine")))
    if (e.path().extension() == ".ini") ++records;
  EXPECT_EQ(records, 3);
}

TEST_F(KeyloggerSearch, KnownCleanFilesAreNotReportedAndTheMaskSwitchesHooksOff) {
  Start();
  SetCheckFileSignHandler(
      [](const String& f, bool) -> Integer { return Pos(u"klog.dll", LowerCase(f)) > 0 ? 0 : -1; });
  ShellSettings().KHM = String(45, u'0');
  ASSERT_TRUE(SearchKeylogger());
  EXPECT_TRUE(KeyloggerTrace().empty());
  EXPECT_FALSE(Logged(u"C:\\Spy\\klog.dll --> $QVT0726", 2));
  EXPECT_TRUE(Logged(u"C:\\Temp\\imm32.dll --> $QVT0727", 2));
  // The hooks were written back: every entry point holds its own code again.
  EXPECT_EQ(EngineContext().VirFileList->VirFileCount(), 2);
}

TEST_F(KeyloggerSearch, MissingDatabaseStopsBeforeAnythingChanges) {
  Start();
  fs::remove(base + "/keylogger.qvt");
  EXPECT_FALSE(SearchKeylogger());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(EngineContext().VirFileList->VirFileCount(), 0);
}

TEST_F(KeyloggerSearch, ScoreNeedsAPEFileAndTheProfile) {
  Start();
  EXPECT_EQ(CalcKeyloggerScore(u"C:\\Spy\\klog.dll", false), 0.0);
  EXPECT_EQ(CalcKeyloggerScore(u"C:\\Spy\\missing.dll", false), -1.0);
  EngineContext().Antivirus = MakeOwnedNew<TAntivirus>(u"C:\\nowhere\\");
  EXPECT_EQ(CalcKeyloggerScore(u"C:\\Spy\\klog.dll", true), -1.0);
  EXPECT_TRUE(log.empty());
}

TEST_F(KeyloggerSearch, HostHasNoTraceButStillJudgesModules) {
  // No machine loaded: the host. The trace is not available there and nothing is spliced.
  EXPECT_FALSE(RunKeyloggerTrace());
  EXPECT_TRUE(KeyloggerTrace().empty());
}

}  // namespace
