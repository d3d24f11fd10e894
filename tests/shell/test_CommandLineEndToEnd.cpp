// The command line as a user meets it, through the real program (a copy of the built program
// folder, offscreen): the usage text and the version, options refused, the exit code of every
// kind of run that could not do what was asked, names that cannot be found, the spool log on the
// terminal, scripts and spool logs of this computer on a simulated machine, the description
// and paths of the Linux host, and the hand-over of a start with a display to the windowed
// program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/zBuildStamp.h"
#include "rtl/RtlTypes.h"
#include "shell/uSetup.h"
#include "support/ProgramRun.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::Lines;
using testsupport::ProgramResult;
using testsupport::ProgramRun;
using testsupport::ReadHostFile;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class CommandLineEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    build = fs::path(testsupport::BuildDir());
    if (!fs::exists(build / "qvt") || !fs::exists(build / "BASE" / "main.qvt") ||
        !fs::exists(build / "qvtdemo"))
      GTEST_SKIP() << "the program, its databases and qvtdemo are built by the full build";
    root = tmp.path();
    prog = testsupport::CopyProgram(root);
    demo = root / "demo";
    ProgramRun make;
    make.args = {demo.string()};
    ASSERT_EQ(testsupport::RunProgram(build / "qvtdemo", make).exitCode, 0);
    clean = root / "clean";
    fs::create_directories(clean);
    for (int i = 0; i < 8; ++i)
      std::ofstream(clean / ("f" + std::to_string(i) + ".exe")) << "clean\n";
  }

  // A run of the copy; the spool log (SpoolLog=<spool>) is read into log.
  ProgramResult Run(std::vector<std::string> args, ProgramRun run = {}) {
    run.args = std::move(args);
    if (run.timeoutSec == 300) run.timeoutSec = 120;
    ProgramResult r = testsupport::RunProgram(prog / "qvt", run);
    log = Lines(ReadHostFile(spool));
    return r;
  }
  std::string SpoolArg() const { return "SpoolLog=" + spool.string(); }

  testsupport::TempDir tmp;
  fs::path build, root, prog, demo, clean;
  fs::path spool = fs::path(tmp.path()) / "spool.log";
  std::vector<std::string> log;
};

// What the command line asks before anything runs, and the runs that end without a scan.
TEST_F(CommandLineEndToEnd, AnswersWithoutAScan) {
  const fs::path badScript = root / "bad.pas", okScript = root / "ok.pas";
  std::ofstream(badScript) << "begin\r\n  this is not a script\r\nend.\r\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;  // in standard output ("" nothing asked)
    const char* err;  // in standard error
  } cases[] = {
      {{"--help"}, 0, "Usage: qvt", ""},
      {{"-h"}, 0, "Exit codes:", ""},
      {{"/?"}, 0, "SpoolLog=<file>", ""},
      {{"--version"}, 0, "5.77", ""},
      {{"NoSuchOption=1", "RUN=Y"}, 3, "", "Unknown option: NoSuchOption=1"},
      {{"-v"}, 3, "", "Unknown option: -v"},
      // Nothing to show and nothing asked: said at once, not waited for.
      {{}, 3, "", "No display and nothing to run"},
      {{"MACHINE=" + (root / "no-machine").string(), "RUN=Y"},
       3,
       "",
       "machine folder does not exist"},
      {{"SCRIPT=" + (root / "missing.pas").string()}, 4, "", "File not found: "},
      {{"SCRIPT=" + (root / "bad.pas").string()}, 8, "", "The script failed:"},
      {{"SCRIPT=/dev/null"}, 4, "", "not a regular file"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    ProgramResult r = Run(c.args);
    ASSERT_FALSE(r.timedOut) << line;
    EXPECT_EQ(r.exitCode, c.code) << line << "\n" << r.err;
    EXPECT_TRUE(Has(r.out, c.out)) << line << "\n" << r.out;
    EXPECT_TRUE(Has(r.err, c.err)) << line << "\n" << r.err;
  }
}

// The version is answered first, before the main window and the engine: in the language the
// start takes (its LANG=, else the language file's), by both programs.
TEST_F(CommandLineEndToEnd, TheVersionInTheLanguageOfTheStart) {
  const std::string date = UTF8Encode(ProgramBuildDate());
  const std::string english = "QVT Version 5.77 from " + date + "\n",
                    russian =
                        "QVT \u0412\u0435\u0440\u0441\u0438\u044f 5.77 \u043e\u0442 " + date + "\n";
  const struct {
    std::vector<std::string> args;
    const char* loc;  // the language file beside the program (none when null)
    const std::string& line;
    const char* locName = "qvt.loc";
  } cases[] = {
      {{"--version", "LANG=EN"}, nullptr, english},
      {{"--version", "LANG=ru"}, nullptr, russian},
      {{"--version"}, "[Main]\r\nLang=RU\r\n", russian},
      {{"--version", "LANG=EN"}, "[Main]\r\nLang=RU\r\n", english},
      {{"LANG=", "--version"}, "[Main]\r\nLang=RU\r\n", russian},  // an empty LANG= gives way
      {{"LANG=RU", "--version", "LANG=EN"}, nullptr, english},     // the last one counts
      // The program's files are found without regard to letter case, and whatever the text holds.
      {{"--version"}, "[Main]\r\nLang=RU\r\n", russian, "QVT.Loc"},
      {{"--version"}, "; \xD0\xAF\xD0\xB7\xD1\x8B\xD0\xBA\r\n[Main]\r\nLang=RU\r\n", russian},
  };
  auto removeLoc = [&] {
    for (const auto& c : cases) fs::remove(prog / c.locName);
  };
  for (const char* program : {"qvt", "qvt-windows"}) {
    if (!fs::exists(prog / program)) continue;  // a build without windows
    for (const auto& c : cases) {
      removeLoc();
      if (c.loc) std::ofstream(prog / c.locName, std::ios::binary) << c.loc;
      ProgramRun run;
      run.args = c.args;
      const ProgramResult r = testsupport::RunProgram(prog / program, run);
      ASSERT_FALSE(r.timedOut) << program;
      EXPECT_EQ(r.exitCode, 0) << program << " " << c.args.back() << "\n" << r.err;
      EXPECT_EQ(r.out, c.line) << program << " " << c.args.back() << (c.loc ? " with " : "")
                               << (c.loc ? c.locName : "");
      EXPECT_EQ(r.err, "") << program;
    }
  }
  removeLoc();
}

// The version is this computer's program's: it is answered before a machine is made (no
// temporary folder, which /proc cannot hold), where no machine is named. A machine that is named
// is made first, and what keeps it from being made is said.
TEST_F(CommandLineEndToEnd, TheVersionNeedsNoMachineUnlessOneIsNamed) {
  const std::string english = "QVT Version 5.77 from " + UTF8Encode(ProgramBuildDate()) + "\n";
  ProgramRun run;
  run.env = {{"TMPDIR", "/proc"}};
  ProgramResult r = Run({"--version"}, run);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, english);
  EXPECT_EQ(r.err, "");
  r = Run({"--version", "MACHINE=" + (root / "no-machine").string()});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(Has(r.err, "machine folder does not exist")) << r.err;
  EXPECT_EQ(r.out, "");
  run.env.push_back({"QVT_MACHINE", (root / "no-machine").string()});
  r = Run({"--version"}, run);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(Has(r.err, "machine folder does not exist")) << r.err;
}

// The libraries the program loads at their first use are none of those the start maps: the
// dynamic loader's list of what each program needs at start (what it prints instead of running
// it) names none of them.
TEST_F(CommandLineEndToEnd, TheStartMapsNoLibraryThatIsLoadedAtItsFirstUse) {
  for (const char* program : {"qvt", "qvt-windows"}) {
    if (!fs::exists(prog / program)) continue;  // a build without windows
    ProgramRun run;
    run.args = {"--version"};
    run.env = {{"LD_TRACE_LOADED_OBJECTS", "1"}};
    const ProgramResult r = testsupport::RunProgram(prog / program, run);
    ASSERT_EQ(r.exitCode, 0) << program << "\n" << r.err;
    EXPECT_TRUE(Has(r.out, "libc.so")) << program << "\n" << r.out;  // the list it printed
    for (const char* late : {"libcrypto.", "libssl.", "libarchive.", "libhivex.", "libdeflate.",
                             "libcurl.", "libxml2."})
      EXPECT_FALSE(Has(r.out, late)) << program << " maps " << late << " at start\n" << r.out;
  }
}

// The usage text is made from the option table: every option is in it, and in the README.
TEST_F(CommandLineEndToEnd, UsageAndReadmeNameEveryOption) {
  ProgramResult r = Run({"--help"});
  const std::string readme = ReadHostFile(fs::path(testsupport::SourceDir()) / "README.md");
  ASSERT_FALSE(readme.empty());
  for (const TOptionUsage& o : SetupOptionUsage()) {
    const std::string form = UTF8Encode(o.Form);
    const std::string name = form.substr(0, form.find('='));
    EXPECT_TRUE(Has(r.out, "  " + form)) << form;
    EXPECT_TRUE(Has(readme, "`" + name + "=")) << name << " is not in README.md";
  }
  for (const char* start : {"RUN=", "SCRIPT=", "PROFILE=", "MACHINE=", "LANG=", "NewDsk="})
    EXPECT_TRUE(Has(r.out, start) && Has(readme, std::string("`") + start)) << start;
  for (int code = 0; code <= 8; ++code)
    EXPECT_TRUE(Has(r.out, "\n  " + std::to_string(code) + "   ")) << code;
  EXPECT_TRUE(Has(Run({"--help", "LANG=RU"}).out, "Коды завершения:"));
}

// Runs that scan, and each way one can fall short of what was asked; a finding comes first.
TEST_F(CommandLineEndToEnd, ExitCodeOfEveryRun) {
  const std::string missing = (root / "no-such-folder").string();
  fs::path encrypted = root / "encrypted";
  fs::create_directories(encrypted);
  std::string zip = ReadHostFile(demo / "archives" / "clean.zip");
  // Every member marked encrypted (flag bit 0 in the local and central headers).
  for (size_t at = zip.find("PK\x03\x04"); at != std::string::npos;
       at = zip.find("PK\x03\x04", at + 4))
    zip[at + 6] = char(zip[at + 6] | 1);
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos;
       at = zip.find("PK\x01\x02", at + 4))
    zip[at + 8] = char(zip[at + 8] | 1);
  std::ofstream(encrypted / "locked.zip", std::ios::binary) << zip;
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* line;  // in the spool log
  } cases[] = {
      {{"RUN=Y", clean.string()}, 0, "viruses 0, suspicious 0"},
      {{"RUN=Y", demo.string()}, 1, "viruses 3, suspicious 0"},
      {{"RUN=Y", missing}, 4, "Not found, not scanned: "},
      {{"RUN=Y", "Scan=" + missing, clean.string()}, 4, "Not found, not scanned: "},
      {{"RUN=Y", "SCANFILE=" + missing + "/x.exe", clean.string()}, 4, "Not found, not scanned: "},
      {{"RUN=Y", "PROFILE=" + (root / "none.prf").string(), clean.string()}, 4, "File not found: "},
      {{"RUN=Y", missing, demo.string()}, 1, "Not found, not scanned: "},
      {{"RUN=Y", "ScanAllFiles=Y", encrypted.string()}, 7, "not fully checked"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {SpoolArg(), "ScanProcess=N"});
    fs::remove(spool);
    ProgramResult r = Run(args);
    ASSERT_FALSE(r.timedOut) << line;
    EXPECT_EQ(r.exitCode, c.code) << line << "\n" << r.err;
    EXPECT_TRUE(HasLine(log, c.line)) << line << "\n" << ReadHostFile(spool);
  }
}

TEST_F(CommandLineEndToEnd, MissingDatabasesEndTheRunWithFiveAndSaySo) {
  fs::remove_all(prog / "BASE");
  fs::create_directories(prog / "BASE");
  ProgramResult r = Run({"RUN=Y", "ScanProcess=N", SpoolArg(), clean.string()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_TRUE(Has(r.err, "the message texts cannot be read from " + (prog / "BASE").string()))
      << r.err;
}

// Without a display an unattended run builds no window and needs no graphical platform at all: one
// that does not exist does not stop the scan, its findings or its questions (answered unattended).
TEST_F(CommandLineEndToEnd, AnUnattendedRunNeedsNoGraphicalPlatform) {
  ProgramRun run;
  run.env = {{"QT_QPA_PLATFORM", "no-such-platform"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  ProgramResult r = Run({"RUN=Y", "ScanProcess=N", SpoolArg(), demo.string()}, run);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(HasLine(log, "viruses 3, suspicious 0")) << ReadHostFile(spool);
}

// An unattended run over an empty folder asks the disk nothing that fails by design: no read of
// an attribute stream the file system does not hold (of the folders above the program and of the
// temporary folder, at every start), no removal of a temporary name the run never made.
TEST_F(CommandLineEndToEnd, AnEmptyRunMakesNoCallThatFailsByDesign) {
  const std::string strace = testsupport::FindTool("strace");
  if (strace.empty()) GTEST_SKIP() << "not available here: strace is missing";
  const fs::path empty = root / "empty", trace = root / "trace.txt";
  fs::create_directories(empty);
  ProgramRun run;
  run.args = {"-f", "-e", "trace=getxattr,lgetxattr,fgetxattr,unlink,unlinkat", "-o",
              trace.string(), (prog / "qvt").string(), "RUN=Y", "ScanProcess=N", SpoolArg(),
              empty.string()};
  run.timeoutSec = 120;
  // The sanitizers' leak check cannot work under a tracer and would end the traced run with an
  // error of its own: it is left to the rest of the suite (no effect on a build without it).
  const char* asan = getenv("ASAN_OPTIONS");
  run.env = {{"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                                  "detect_leaks=0"}};
  const ProgramResult r = testsupport::RunProgram(strace, run);
  const std::vector<std::string> calls = Lines(ReadHostFile(trace));
  if (calls.empty()) GTEST_SKIP() << "not available here: strace cannot trace (" << r.err << ")";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string failed;
  for (const std::string& c : calls)
    if (c.find(") = -1 ") != std::string::npos) failed += c + "\n";
  EXPECT_EQ(failed, "");
}

// Where someone can see windows (a display), qvt hands the start to the windowed program beside
// it: the scan runs with the windows shown (Qt's minimal platform stands in for the display) and
// the window stays until the user ends it. That program reads qvt's own profile. Without the
// windowed program the start says why and scans nothing.
TEST_F(CommandLineEndToEnd, AStartWithADisplayGoesOnInTheWindowedProgram) {
  if (!fs::exists(prog / "qvt-windows")) GTEST_SKIP() << "this build has no windows";
  std::ofstream(prog / "qvt.prf") << "RUN=Y\nScanProcess=N\n";
  ProgramRun run;
  run.env = {{"QT_QPA_PLATFORM", "minimal"}, {"DISPLAY", ":99"}};
  run.signalWhenFile = spool.string();
  run.signalWhenText = "Scan finished";
  run.timeoutSec = 60;
  ProgramResult r = Run({SpoolArg(), demo.string()}, run);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(HasLine(log, "viruses 3, suspicious 0")) << ReadHostFile(spool);

  fs::remove(prog / "qvt-windows");
  fs::remove(spool);
  run.signalWhenFile.clear();
  r = Run({"RUN=Y", "ScanProcess=N", SpoolArg(), demo.string()}, run);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(Has(r.err, "the program with windows cannot be started")) << r.err;
  EXPECT_TRUE(Has(r.err, (prog / "qvt-windows").string())) << r.err;
  EXPECT_FALSE(fs::exists(spool));
}

// An X display number at which no server listens here (no socket of that name, in the file system
// or the abstract name space).
std::string UnusedXDisplay() {
  const std::string sockets = ReadHostFile("/proc/net/unix");
  for (int n = 63; n < 200; ++n) {
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
    if (!fs::exists(name) && !Has(sockets, name + "\n")) return ":" + std::to_string(n);
  }
  return ":199";
}

// A display is named but cannot be opened: what the command line answers needs no windows (nor
// the windowed program), RUN= and SCRIPT= run unattended, anything else ends with 3 and says why.
// The windowed program started with such a display does the same rather than end where the
// windowing system's library would abort it.
TEST_F(CommandLineEndToEnd, ADisplayThatCannotBeOpenedStillRunsTheJob) {
  const fs::path script = root / "ok.pas";
  std::ofstream(script) << "begin AddToLog('the script ran'); end.";
  ProgramRun run;
  run.env = {{"DISPLAY", UnusedXDisplay()}};
  run.unsetEnv = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
  run.timeoutSec = 120;
  struct Case {
    const char* What;
    std::vector<std::string> Args;
    const char* Program;  // qvt, qvt-windows
    int Code;
    const char* Err;   // in standard error ("" nothing asked)
    const char* Line;  // in the spool log or standard output
  } cases[] = {
      {"a scan",
       {"RUN=Y", "ScanProcess=N", SpoolArg(), demo.string()},
       "qvt",
       1,
       "cannot be opened",
       "viruses 3, suspicious 0"},
      {"a script",
       {"SCRIPT=" + script.string(), SpoolArg()},
       "qvt",
       0,
       "cannot be opened",
       "the script ran"},
      {"nothing to run", {SpoolArg()}, "qvt", 3, "No display and nothing to run", ""},
      {"a scan in the windowed program",
       {"RUN=Y", "ScanProcess=N", SpoolArg(), demo.string()},
       "qvt-windows",
       1,
       "cannot be opened",
       "viruses 3, suspicious 0"},
      // Without the windowed program at all.
      {"the usage", {"--help"}, "qvt", 0, "", "Usage: qvt"},
      {"the version", {"--version"}, "qvt", 0, "", "QVT"},
      {"an unknown option", {"NoSuchOption=1"}, "qvt", 3, "Unknown option: NoSuchOption=1", ""},
  };
  for (const auto& c : cases) {
    const fs::path exe = prog / c.Program;
    if (std::string(c.What) == "the usage") fs::remove(prog / "qvt-windows");
    if (!fs::exists(exe)) continue;  // a build without windows has no windowed program
    fs::remove(spool);
    run.args = c.Args;
    const ProgramResult r = testsupport::RunProgram(exe, run);
    ASSERT_FALSE(r.timedOut) << c.What;
    EXPECT_EQ(r.exitCode, c.Code) << c.What << "\n" << r.err;
    if (*c.Err) {
      EXPECT_TRUE(Has(r.err, c.Err)) << c.What << "\n" << r.err;
    }
    if (*c.Line) {
      EXPECT_TRUE(Has(ReadHostFile(spool) + r.out, c.Line)) << c.What << "\n" << r.out;
    }
  }
}

// A scan stopped once its stage of the files has begun: a folder of 200 files at 400 ms each,
// which the scan is far from through whenever the signal comes.
TEST_F(CommandLineEndToEnd, AnInterruptedScanEndsWithSix) {
  const fs::path many = root / "many";
  fs::create_directories(many);
  for (int i = 0; i < 200; ++i)
    std::ofstream(many / ("f" + std::to_string(i) + ".exe")) << "clean\n";
  ProgramRun run;
  run.signalWhenFile = spool.string();
  run.signalWhenText = "\n3. Files";
  ProgramResult r =
      Run({"RUN=Y", "ScanProcess=N", "SleepScanTime=400", SpoolArg(), many.string()}, run);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 6);
  EXPECT_TRUE(HasLine(log, "Stopped by the user"));
  // The stages after the stop keep their headings and say they did not run; none says finished.
  EXPECT_TRUE(HasLine(log, "9. "));
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) {
                            return l.find("not run: the scan was stopped") != std::string::npos;
                          }),
            6)
      << ReadHostFile(spool);
  EXPECT_FALSE(HasLine(log, "Check finished")) << ReadHostFile(spool);
  // Stopped at the next file, not after the whole folder.
  EXPECT_FALSE(HasLine(log, "Files scanned: 200")) << ReadHostFile(spool);
}

// "scripts/demo > file": the log goes through the descriptor the program was given, so what the
// shell wrote before it and writes after it stays whole.
TEST_F(CommandLineEndToEnd, SpoolLogOnTheRedirectedOutputKeepsWhatIsAroundIt) {
  const fs::path file = root / "terminal.txt";
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "BEFORE\n", 7), 7);
  ProgramRun run;
  run.stdoutFd = fd;
  ProgramResult r = Run({"RUN=Y", "ScanProcess=N", "SpoolLog=/dev/stdout", demo.string()}, run);
  ASSERT_EQ(write(fd, "AFTER\n", 6), 6);
  close(fd);
  EXPECT_EQ(r.exitCode, 1);
  const std::string text = ReadHostFile(file);
  EXPECT_EQ(text.rfind("BEFORE\n", 0), 0u) << text;
  EXPECT_TRUE(Has(text, "eicar.com >>>>> Virus.DOS.EICAR-Test-File.a"));
  EXPECT_TRUE(Has(text, "Elapsed time:"));
  EXPECT_EQ(text.substr(text.size() - 6), "AFTER\n");
}

// On a simulated machine the program's own files are still files of this computer, and a host
// folder outside the machine is said to be outside, not scanned as nothing.
TEST_F(CommandLineEndToEnd, ProgramFilesOfThisComputerOnASimulatedMachine) {
  testsupport::SimMachine sim((root / "sim").string());
  sim.File('C', "data/eicar.com", ReadHostFile(demo / "eicar.com"));
  sim.WriteIni();
  const std::string machine = "MACHINE=" + (root / "sim").string();
  const fs::path script = root / "hello.pas";
  std::ofstream(script) << "begin\r\n  AddToLog('hello from the script');\r\nend.\r\n";
  ProgramResult r = Run({machine, "SCRIPT=" + script.string(), "SpoolLog=/dev/stdout"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "hello from the script")) << r.out;

  r = Run({machine, "RUN=Y", "ScanProcess=N", SpoolArg(), clean.string(), "C:\\data"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(HasLine(log, "Not on the examined machine, not scanned: " + clean.string()));
  EXPECT_TRUE(Has(r.err, "Not on the examined machine, not scanned: " + clean.string()));
  EXPECT_TRUE(HasLine(log, "C:\\data\\eicar.com >>>>> "));  // its own names stay Windows names
}

// The system check from the command line, as the README gives it: one line of script.
TEST_F(CommandLineEndToEnd, SystemCheckFromTheCommandLine) {
  const fs::path script = root / "check.pas";
  std::ofstream(script)
      << "begin ExecuteSysCheck(GetQVTDirectory + 'qvt_sysinfo.htm'); ExitQVT; end.\n";
  ProgramRun run;
  run.cwd = root.string();
  ProgramResult r = Run({"SCRIPT=check.pas"}, run);  // a relative name: from the current folder
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const char* report : {"qvt_sysinfo.htm", "qvt_sysinfo.xml", "qvt_sysinfo.zip"})
    EXPECT_TRUE(fs::exists(prog / report)) << report;
  // Where the report went is said on the terminal, though the log goes nowhere.
  const std::string base = (prog / "qvt_sysinfo").string();
  EXPECT_NE(r.err.find("qvt: The system-check report was written: " + base + ".htm, " + base +
                       ".xml, " + base + ".zip\n"),
            std::string::npos)
      << r.err;
}

// The Linux host described by what Linux says, its paths shown as its own, and what only exists
// inside Windows said to be unavailable at the information level, once each.
TEST_F(CommandLineEndToEnd, TheLinuxHostAsItIs) {
  ProgramResult r = Run({"RUN=Y", "ScanProcess=N", SpoolArg(), demo.string()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(HasLine(log, "System: Linux ")) << ReadHostFile(spool);
  for (const char* invented : {"Windows 7", "30.12.1899", "Ultimate", "System restore"})
    EXPECT_FALSE(HasLine(log, invented)) << invented;
  for (const char* red : {"library is not loaded", "kernel file name", "main driver",
                          "kernel32.dll", "BITS manager", "Autorun is allowed"})
    EXPECT_FALSE(HasLine(log, red)) << red;
  // The rootkit search, the Winsock providers, the keyloggers and the wizard: one line each,
  // right under their heading.
  for (const char* heading : {"1. ", "4. ", "5. ", "9. "}) {
    size_t at = 0;
    while (at < log.size() && log[at].rfind(heading, 0) != 0) ++at;
    ASSERT_LT(at + 1, log.size()) << heading;
    EXPECT_TRUE(Has(log[at + 1], "not available here")) << heading << ": " << log[at + 1];
  }
  EXPECT_TRUE(HasLine(log, demo.string() + "/eicar.com >>>>> "));
  EXPECT_TRUE(HasLine(
      log, demo.string() + "/archives/nested.zip/{ZIP}/inner/inner.zip/{ZIP}/eicar.com >>>>> "));
  EXPECT_FALSE(HasLine(log, "C:\\"));
}

}  // namespace
