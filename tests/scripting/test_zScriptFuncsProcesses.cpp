// Process list, termination and program start functions of the script library: simulated
// machines for the lists and termination, the host only for children the tests start.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "ScriptHostFixture.h"
#include "platform/WinProcess.h"
#include "platform/WinProcessStart.h"

// Lists, ends and starts processes through scripts, on two kinds of machine. ProcessFuncsTest
// works on three invented processes, whose ends are only recorded, and shows that no program
// starts there. HostProgramTest puts the host machine in place, runs short commands and ends
// children it spawned, while attempts on itself, its parent and process 1 must be refused. A child
// has to be running its own program before it is looked for by name, and it is reaped after it was
// ended. A table test covers the splitting of command lines.
extern char** environ;

namespace fs = std::filesystem;
using scripttest::ScriptHostTest;
using scripttest::U16;
using scripttest::U8;

namespace {

class ProcessFuncsTest : public ScriptHostTest {
 protected:
  ProcessFuncsTest() {
    Proc(1000, "C:\\Windows\\explorer.exe");
    Proc(1100, "C:\\Windows\\Notepad.exe");
    Proc(1200, "C:\\Tools\\mynotes.exe");
    // Proc only adds to the description, so the machine is loaded again after the three calls. The
    // old one is released first so that the two scopes do not overlap.
    machine.reset();
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
  }
  void Proc(int pid, const std::string& image) {
    std::string s = "Process." + std::to_string(pid);
    sim.Set(s, "PID", std::to_string(pid)).Set(s, "ParentPID", "4").Set(s, "Image", image);
  }
};

TEST_F(ProcessFuncsTest, ListIsEmptyUntilRefreshed) {
  // The list is a snapshot: the three processes exist already, but the count stays 0 until
  // RefreshProcessList runs.
  EXPECT_EQ(Eval("IntToStr(GetProcessCount)"), "0");
  ASSERT_TRUE(
      Run("begin RefreshProcessList; OutRes := IntToStr(GetProcessCount) + ',' +"
          "GetProcessName(1) + ',' + IntToStr(GetProcessPID(2)) + ',[' +"
          "GetProcessName(3) + '][' + GetProcessName(-1) + ']'; end."))
      << U8(host->LastError());
  // Indexes start at 0, so 1 is Notepad, listed in lower case, and 2 is process 1200. Index 3
  // equals the count and -1 lies below the range; both give an empty name.
  EXPECT_EQ(U8(host->OutRes), "3,c:\\windows\\notepad.exe,1200,[][]");
}

TEST_F(ProcessFuncsTest, TerminateProcessByNameEndsEveryMatchInAnyCase) {
  // The text is trimmed and may stand anywhere in the name: it is found in notepad.exe and
  // mynotes.exe, but not in explorer.exe.
  EXPECT_EQ(Eval("TerminateProcessByName(' NOTE ')"), "True");
  auto gone = platform::TerminatedProcesses();
  // Sorted so that the check does not depend on the order in which the matches were ended.
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(gone, (std::vector<uint32_t>{1100, 1200}));
  EXPECT_TRUE(Logged("[TerminateProcess]: $QVT0878 (1100 notepad.exe)"));
  EXPECT_TRUE(Logged("[TerminateProcess]: $QVT0878 (1200 mynotes.exe)"));
  // An empty text is in no name: nothing ends.
  EXPECT_EQ(Eval("TerminateProcessByName('  ')"), "True");
  // A blank text is answered with True as well, so only the unchanged count shows that no further
  // process was ended.
  EXPECT_EQ(platform::TerminatedProcesses().size(), 2u);
}

TEST_F(ProcessFuncsTest, TerminateProcessAndKillProcess) {
  EXPECT_EQ(Eval("TerminateProcess(1000)"), "True");
  EXPECT_EQ(Eval("TerminateProcess(4242)"), "False");
  EXPECT_EQ(platform::TerminatedProcesses(), std::vector<uint32_t>{1000});
  ASSERT_TRUE(Run("begin KillProcess(1100); end."));
  // KillProcess ends nothing: the script still runs through, this line is logged, and the count
  // below stays at one.
  EXPECT_EQ(LastLog(), "$QVT0630 [2, KILLPROCESS]");
  EXPECT_EQ(platform::TerminatedProcesses().size(), 1u);
}

TEST_F(ProcessFuncsTest, NoWindowsProgramStartsOnASimulatedMachine) {
  sim.File('C', "Tools/tool.exe", "MZ");
  ASSERT_TRUE(
      Run("var O, E: TStringList; begin O := TStringList.Create; E := TStringList.Create;"
          "OutRes := BoolToStr(ExecuteFile('C:\\Tools\\tool.exe', '', 1, 1000, true)) + ',' +"
          "IntToStr(GetLastError) + ',' + IntToStr(GetLastExitCode) + ',' +"
          "BoolToStr(ExecuteFile('C:\\Tools\\missing.exe', '', 1, 0, false)) + ',' +"
          "IntToStr(GetLastError) + ',' +"
          "BoolToStr(ExecuteFileOUT('C:\\Tools\\tool.exe', '', 0, 0, false, O, E, 65001)) + ',' +"
          "IntToStr(GetLastError); O.Free; E.Free; end."))
      << U8(host->LastError());
  // The existing program fails with 50 (ERROR_NOT_SUPPORTED) from both functions, the missing one
  // with 2 (ERROR_FILE_NOT_FOUND). The exit code 4294967295 is -1 read as an unsigned 32-bit
  // number.
  EXPECT_EQ(U8(host->OutRes), "0,50,4294967295,0,2,0,50");
  EXPECT_TRUE(Logged("$QVT0279 C:\\Tools\\tool.exe "));
}

TEST(CommandLineToArgs, WindowsRules) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> args;
  } cases[] = {
      {u"\"C:\\a b\\p.exe\" x  \"y z\"", {u"C:\\a b\\p.exe", u"x", u"y z"}},
      {u"p a\\\\\"b c\" d\\e", {u"p", u"a\\b c", u"d\\e"}},
      {u"p \\\"q\\\" \"\"", {u"p", u"\"q\"", u""}},
      {u"p \"say \"\"hi\"\"\"", {u"p", u"say \"hi\""}},
      {u"   ", {}},
  };
  // Backslashes are special only before a quote. In the second row two of them give one, and the
  // quote then opens a part that joins the same argument: a\b c. An escaped quote is literal, a
  // doubled one inside quotes gives one quote, and an empty pair gives an empty argument.
  for (auto& c : cases) EXPECT_EQ(platform::CommandLineToArgs(c.line), c.args) << U8(c.line);
}

// BoolToStr answers -1 and 0. A missing folder on the way is ERROR_PATH_NOT_FOUND.
// The host: only programs and children the test starts.
class HostProgramTest : public ScriptHostTest {
 protected:
  // As a member of the derived class, the host machine is set up after the base fixture and taken
  // down before it.
  HostProgramTest() : hostMachine(platform::MakeHostMachine()) {}
  testsupport::ScopedMachine hostMachine;
};

TEST_F(HostProgramTest, ExecuteFileWithoutWaitAndWithExitCode) {
  ASSERT_TRUE(
      Run("begin OutRes := BoolToStr(ExecuteFile('/bin/true', '', 1, 0, false)) + ',' +"
          "IntToStr(GetLastExitCode) + ',' +"
          "BoolToStr(ExecuteFile('/bin/sh', '-c \"exit 3\"', 1, 5000, false)) + ',' +"
          "IntToStr(GetLastExitCode) + ',' +"
          "BoolToStr(ExecuteFile('/no/such/program', '', 1, 5000, false)) + ',' +"
          "IntToStr(GetLastError) + ',' + IntToStr(GetLastExitCode); end."))
      << U8(host->LastError());
  // With a wait of 0 no exit code is known, so it reads 4294967295. The shell is waited for and
  // gives 3, and the failed start afterwards sets the code back instead of leaving that 3.
  EXPECT_EQ(U8(host->OutRes), "-1,4294967295,-1,3,0,3,4294967295");
}

TEST_F(HostProgramTest, ExecuteFileEndsAProgramThatOutlivesTheWait) {
  ASSERT_TRUE(
      Run("begin OutRes := BoolToStr(ExecuteFile('/bin/sleep', '30', 1, 300, true)) +"
          "',' + IntToStr(GetLastExitCode); end."))
      << U8(host->LastError());
  // 4294967294 is -2 as an unsigned 32-bit number. It marks a program ended at its time limit and
  // differs from the 4294967295 of an unknown exit code.
  EXPECT_EQ(U8(host->OutRes), "-1,4294967294");
  EXPECT_TRUE(Logged("$QVT0799 300 $QVT1294"));
}

TEST_F(HostProgramTest, ExecuteFileOUTCapturesBothOutputs) {
  ASSERT_TRUE(
      Run("var O, E: TStringList; begin O := TStringList.Create; E := TStringList.Create;"
          "O.Add('old');"
          "OutRes := BoolToStr(ExecuteFileOUT('/bin/sh', '-c \"printf ''one\\ntwo\\n''; printf "
          "err >&2; exit 4\"', 0, 0, false, O, E, 65001)) + ',' + IntToStr(GetLastExitCode) + ',' +"
          "O.Text + '|' + E.Text; O.Free; E.Free; end."))
      << U8(host->LastError());
  // The entry 'old' is gone, so the list is replaced, not extended. Exit code 4 is known although
  // the wait argument is 0, unlike with ExecuteFile.
  EXPECT_EQ(U8(host->OutRes), "-1,4,one\r\ntwo\r\n|err\r\n");
}

TEST_F(HostProgramTest, ExecuteFileOUTConvertsTheCodePage) {
  ASSERT_TRUE(Run(
      "var O: TStringList; begin O := TStringList.Create;"
      "ExecuteFileOUT('/bin/sh', '-c \"printf ''\\217\\340\\250\\242\\245\\342''\"', 0, 0, false,"
      " O, nil, 866); OutRes := Trim(O.Text); O.Free; end."))
      << U8(host->LastError());
  // The shell prints six single bytes, one for each letter in code page 866. The list for the
  // error output may be nil.
  EXPECT_EQ(U8(host->OutRes), "Привет");
}

// A child running the program at the path (its /proc entry names it: the process list shows it
// under that name from then on).
pid_t SpawnSleeper(const std::string& path) {
  pid_t pid = 0;
  std::string p = path, a = "30";
  char* argv[] = {p.data(), a.data(), nullptr};
  EXPECT_EQ(posix_spawn(&pid, p.c_str(), nullptr, nullptr, argv, environ), 0);
  // The link under /proc shows the resolved path, while /bin/sleep may be reached through links,
  // so the canonical path is compared.
  const fs::path exe = "/proc/" + std::to_string(pid) + "/exe", program = fs::canonical(path);
  for (int i = 0; pid > 0 && i < 30000; ++i) {  // a minute at most: a start that hangs fails
    std::error_code ec;
    // Until the child has switched to its new program, the link may still name the test's own. A
    // failed read gives an empty path here instead of throwing, and the loop tries again.
    if (fs::read_symlink(exe, ec) == program) break;
    usleep(2000);
  }
  return pid;
}

TEST_F(HostProgramTest, TerminatesOnlyAChildOfTheTestNeverItselfOrItsParents) {
  EXPECT_EQ(Eval("TerminateProcess(" + std::to_string(getpid()) + ")"), "False");
  EXPECT_EQ(Eval("TerminateProcess(" + std::to_string(getppid()) + ")"), "False");
  EXPECT_EQ(Eval("TerminateProcess(1)"), "False");
  // A copy of sleep with a name nothing else has, ended by name.
  fs::path copy = fs::path(dir.path()) / ("qvtsleeper" + std::to_string(getpid()));
  fs::copy_file("/bin/sleep", copy);
  fs::permissions(copy, fs::perms::owner_all);
  pid_t a = SpawnSleeper(copy.string());
  pid_t b = SpawnSleeper("/bin/sleep");
  // Only the copy matches this name. The second child runs as plain sleep and is ended by its
  // number instead.
  EXPECT_EQ(Eval("TerminateProcessByName('QVTSLEEPER" + std::to_string(getpid()) + "')"), "True");
  EXPECT_EQ(Eval("TerminateProcess(" + std::to_string(b) + ")"), "True");
  int st = 0;
  ASSERT_EQ(waitpid(a, &st, 0), a);
  // Tells a forced end from a normal exit: a sleeper left alone would finish by itself after 30
  // seconds, and waitpid would succeed then too.
  EXPECT_TRUE(WIFSIGNALED(st));
  ASSERT_EQ(waitpid(b, &st, 0), b);
  EXPECT_TRUE(WIFSIGNALED(st));
  EXPECT_TRUE(Logged("[TerminateProcess]: $QVT0878 (" + std::to_string(a) + " qvtsleeper"));
}

}  // namespace
