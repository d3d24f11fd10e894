#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zRunShortfalls.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "rtl/CodePages.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ReadHostFile;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitThreadLogging();
    DebugLogEnabled = false;
  }
  void TearDown() override {
    EngineContext().Logger.reset();
    EngineContext().Progress.reset();
    EngineContext().SpoolLogFileName.clear();
    EngineContext().Translator = nullptr;
    DebugLogEnabled = false;
  }
};

TEST_F(LogTest, AddToLogReachesTheLoggerUntranslated) {
  std::vector<std::pair<String, Integer>> got;
  ThreadLogger()->OnAddToLog = [&](const String& m, Integer l) { got.emplace_back(m, l); };
  AddToLog(u"$QVT0001 x", 10);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, u"$QVT0001 x");
  EXPECT_EQ(got[0].second, 10);
}

TEST_F(LogTest, ThreadWithoutLoggerOrSpoolDoesNothing) {
  std::thread([] {
    EXPECT_EQ(ThreadLogger(), nullptr);
    AddToLog(u"line", 0);
    AddToDebugLog(u"line");
    EXPECT_EQ(TranslateStr(u"$QVT0001"), u"$QVT0001");
  }).join();
}

TEST_F(LogTest, SpoolFileIsCreatedAppendedAndTranslated) {
  testsupport::TempDir dir;
  TTranslate t(u"");
  t.Translates.push_back({1, u"Hello"});
  t.BuildClusters();
  SetThreadTranslator(&t);
  EngineContext().SpoolLogFileName = UTF8ToString(dir / "spool.log");
  AddToLog(u"$QVT0001 one", 0);
  AddToLog(u"two", 10);
  EXPECT_EQ(ReadHostFile(dir / "spool.log"), "Hello one\r\ntwo\r\n");
  // The file is kept open between lines: another name takes the lines from then on, and the
  // first name again appends to what its file holds.
  EngineContext().SpoolLogFileName = UTF8ToString(dir / "other.log");
  AddToLog(u"three", 0);
  EngineContext().SpoolLogFileName = UTF8ToString(dir / "spool.log");
  AddToLog(u"four", 0);
  EXPECT_EQ(ReadHostFile(dir / "spool.log"), "Hello one\r\ntwo\r\nfour\r\n");
  EXPECT_EQ(ReadHostFile(dir / "other.log"), "three\r\n");
}

// A spool line that cannot reach its file is lost; the log itself keeps it, and the run counts a
// write it did not do (said once on standard error, which the program's runs show).
TEST_F(LogTest, SpoolFailuresLoseTheLineAndCountIt) {
  testsupport::TempDir dir;
  ResetRunShortfalls();
  EngineContext().SpoolLogFileName = UTF8ToString(dir / "no-such-folder/spool.log");
  int calls = 0;
  ThreadLogger()->OnAddToLog = [&](const String&, Integer) { ++calls; };
  AddToLog(u"lost", 0);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(RunHadUnwrittenChanges());
  ResetRunShortfalls();
  EngineContext().SpoolLogFileName = u"/dev/full";
  AddToLog(u"lost on a full disk", 0);
  EXPECT_TRUE(RunHadUnwrittenChanges());
  if (geteuid() != 0) {  // root writes read-only files anyway
    ResetRunShortfalls();
    std::ofstream(dir / "ro.log") << "";
    chmod((dir / "ro.log").c_str(), 0444);
    EngineContext().SpoolLogFileName = UTF8ToString(dir / "ro.log");
    AddToLog(u"lost too", 0);
    EXPECT_EQ(ReadHostFile(dir / "ro.log"), "");
    EXPECT_TRUE(RunHadUnwrittenChanges());
  }
  ResetRunShortfalls();
}

// Every spool line is in the log encoding, UTF-8 unless the settings say otherwise, whatever the
// ANSI code page or the locale: names of any script stay whole.
TEST_F(LogTest, SpoolLogIsWrittenInTheLogEncoding) {
  testsupport::TempDir dir;
  const String line = u"\u0422\u0435\u0441\u0442 M\u00fcller \u0395\u03bb\u03bb\u03ac\u03b4\u03b1";
  const std::string utf8 = UTF8Encode(line) + "\r\n";
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : line + u"\r\n") utf16 += std::string{char(c & 0xFF), char(c >> 8)};
  const struct {
    TLogEncoding encoding;
    bool unicodeDef;
    Cardinal ansi;
    std::string first, second;  // a new file, then one more line
  } cases[] = {
      {TLogEncoding::Utf8, false, 1252, utf8, utf8},
      {TLogEncoding::Utf8, false, 1251, utf8, utf8},
      {TLogEncoding::Ansi, false, 1251, "\xD2\xE5\xF1\xF2 M?ller ??????\r\n", ""},
      {TLogEncoding::Ansi, true, 1251, utf8, utf8},
      {TLogEncoding::Utf16LE, false, 1252, utf16, utf16.substr(2)},
  };
  int n = 0;
  for (const auto& c : cases) {
    ShellSettings().LogEncoding = c.encoding;
    ShellSettings().UnicodeDef = c.unicodeDef;
    SetAnsiCodePage(c.ansi);
    const std::string file = dir / ("spool" + std::to_string(++n) + ".log");
    EngineContext().SpoolLogFileName = UTF8ToString(file);
    AddToLog(line, 0);
    AddToLog(line, 0);
    const std::string second = c.second.empty() ? c.first : c.second;
    EXPECT_EQ(ReadHostFile(file), c.first + second) << n;
  }
  ShellSettings().LogEncoding = TLogEncoding::Utf8;
  ShellSettings().UnicodeDef = false;
  SetAnsiCodePage(1252);
}

// A spool log on a host path: what the file held stays, a missing file is made (never through a
// link), a FIFO nobody reads loses the line instead of holding the program.
TEST_F(LogTest, HostSpoolLogAppendsAndNeverTruncatesOrFollowsALinkOut) {
  testsupport::TempDir dir;
  std::ofstream(dir / "kept.log") << "earlier run\r\n";
  std::filesystem::create_symlink(dir / "outside.log", dir / "dangling.log");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string name, file, want;
  } cases[] = {
      {"kept.log", "kept.log", "earlier run\r\nline\r\n"},
      {"new.log", "new.log", "line\r\n"},
      {"dangling.log", "outside.log", ""},  // the link's target is not made
      {"fifo", "", ""},                     // returns at once
  };
  for (const Case& c : cases) {
    EngineContext().SpoolLogFileName = UTF8ToString(dir / c.name);
    AddToLog(u"line", 1);
    if (!c.file.empty()) {
      EXPECT_EQ(ReadHostFile(dir / c.file), c.want) << c.name;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "outside.log"));
}

// The program's own standard output named by another path (/dev/stdout, or the file the shell
// redirected it to) is written through the descriptor it has, so the shell's position in that file
// moves on with the log and nothing written around it is overwritten.
TEST_F(LogTest, SpoolLogOnTheOwnStandardOutputSharesItsPosition) {
  testsupport::TempDir dir;
  const std::string file = dir / "terminal.txt";
  std::fflush(stdout);
  const int saved = dup(1);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, 1);
  close(fd);
  ASSERT_EQ(write(1, "before\n", 7), 7);
  for (const char* name : {"/dev/stdout", "/proc/self/fd/1"}) {
    EngineContext().SpoolLogFileName = UTF8ToString(name);
    AddToLog(UTF8ToString(name), 1);
  }
  EngineContext().SpoolLogFileName = UTF8ToString(file);
  AddToLog(u"by its name", 1);
  ASSERT_EQ(write(1, "after\n", 6), 6);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(ReadHostFile(file), "before\n/dev/stdout\r\n/proc/self/fd/1\r\nby its name\r\nafter\n");
}

TEST_F(LogTest, DebugLinesNeedTheSwitch) {
  int calls = 0;
  ThreadLogger()->OnAddToDebugLog = [&](const String&) { ++calls; };
  AddToDebugLog(u"off");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(ThreadLogger()->DumpDebug.LogPoz, 1);
  EXPECT_EQ(TDumpDebug::Text(ThreadLogger()->DumpDebug.LastLog[0]), "");
  DebugLogEnabled = true;
  AddToDebugLog(u"on");
  EXPECT_EQ(calls, 1);
}

TEST_F(LogTest, DebugRingKeepsTheLastThreeCutTo100) {
  DebugLogEnabled = true;
  TLogger& lg = *ThreadLogger();
  EXPECT_EQ(TDumpDebug::Text(lg.DumpDebug.SignBegin), "$$$QVTDMP_START");
  EXPECT_EQ(TDumpDebug::Text(lg.DumpDebug.SignEnd), "$$$QVTDMP_END");
  String whole;
  lg.OnAddToDebugLog = [&](const String& m) { whole = m; };
  String longMsg(150, u'x');
  AddToDebugLog(longMsg);
  EXPECT_EQ(whole.size(), 150u);
  EXPECT_EQ(TDumpDebug::Text(lg.DumpDebug.LastLog[0]), std::string(100, 'x'));
  AddToDebugLog(u"m2");
  AddToDebugLog(u"m3");
  AddToDebugLog(u"m4");
  EXPECT_EQ(TDumpDebug::Text(lg.DumpDebug.LastLog[0]), "m4");
  EXPECT_EQ(TDumpDebug::Text(lg.DumpDebug.LastLog[1]), "m2");
  EXPECT_EQ(TDumpDebug::Text(lg.DumpDebug.LastLog[2]), "m3");
  EXPECT_EQ(lg.DumpDebug.LogPoz, 2);
}

TEST_F(LogTest, SpoolLogOptionPlacesBareNamesUnderTheProgramFolder) {
  ShellSettings().ProgramFolder = u"C:\\QVT\\";
  DebugLogEnabled = true;
  String debug;
  ThreadLogger()->OnAddToDebugLog = [&](const String& m) { debug = m; };
  ApplySpoolLogOption(u"  logs\\spool.txt ");
  EXPECT_EQ(EngineContext().SpoolLogFileName, u"C:\\QVT\\logs\\spool.txt");
  EXPECT_EQ(debug, u"SpoolLog enabled, file=C:\\QVT\\logs\\spool.txt");
  ApplySpoolLogOption(u"D:\\spool.txt");
  EXPECT_EQ(EngineContext().SpoolLogFileName, u"D:\\spool.txt");
  ApplySpoolLogOption(u" /var/log/qvt.log");  // a file of this computer, as it is
  EXPECT_EQ(EngineContext().SpoolLogFileName, u"/var/log/qvt.log");
  ShellSettings().ProgramFolder.clear();
}

TEST_F(LogTest, ProgressRules) {
  TzProgress& p = *ThreadProgress();
  std::vector<std::pair<Integer, Integer>> events;
  p.OnProgress = [&](Integer m, Integer c) { events.emplace_back(m, c); };
  p.SetMax(3);
  EXPECT_TRUE(events.empty());
  p.ProgressStep(5);
  EXPECT_EQ(p.Current(), 5);
  EXPECT_EQ(p.Max(), 5);
  p.AddProgressMax(-2);
  p.AddProgressMax(0);
  p.SetCurrent(5);
  EXPECT_EQ(events.size(), 1u);
  p.AddProgressMax(10);
  EXPECT_EQ(p.Max(), 15);
  p.SetCurrent(7);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.back(), std::make_pair(15, 7));
}

}  // namespace
