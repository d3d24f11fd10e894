// The shipped databases through the real program (a copy of the built program folder), on
// simulated clean Windows machines: an unattended scan counts the neural profiles in its header
// and its keylogger and wizard stages find nothing; a script run on a machine with one fault per
// wizard database finds, fixes and rechecks each through the script function ExecuteWizard.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/CleanWindows.h"
#include "support/ProgramRun.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::Lines;
using testsupport::ReadHostFile;
using testsupport::TCleanWindows;

// Runs a private copy of the built program as a separate process and reads its log back from a
// spool file. A test describes a simulated machine in a folder, passes that folder as MACHINE=,
// and then checks the lines Run left in log.
class ShippedDataEndToEnd : public ::testing::Test {
 protected:
  // A skip here also skips the test body, so prog and spool are set whenever a test runs. The
  // program works from a copy because it writes beside itself, for example the undo files in
  // Backup.
  void SetUp() override {
    build = testsupport::BuildDir();
    if (!fs::exists(build / "qvt") || !fs::exists(build / "BASE" / "neural.qvt"))
      GTEST_SKIP() << "the program and its databases are built by the full build";
    prog = testsupport::CopyProgram(fs::path(tmp.path()));
    spool = fs::path(tmp.path()) / "run.log";
  }
  // Adds the spool path to the caller's arguments, runs the program to its end or timeout, and
  // only then reads the spool. Each call replaces log, so the checks belong to the latest run.
  testsupport::ProgramResult Run(const std::vector<std::string>& AArgs) {
    std::vector<std::string> args = AArgs;
    args.push_back("SpoolLog=" + spool.string());
    testsupport::ProgramResult r = testsupport::RunWithArgs(prog / "qvt", args);
    log = Lines(ReadHostFile(spool));
    return r;
  }

  testsupport::TempDir tmp;
  fs::path build, prog, spool;
  std::vector<std::string> log;
};

TEST_F(ShippedDataEndToEnd, ScanOfCleanWindowsCountsTheProfilesAndFindsNothing) {
  for (TCleanWindows kind :
       {TCleanWindows::Win7x86, TCleanWindows::Win10x64, TCleanWindows::Win11x64}) {
    SCOPED_TRACE(testsupport::CleanWindowsName(kind));
    testsupport::SimMachine sim(
        (fs::path(tmp.path()) / testsupport::CleanWindowsName(kind)).string());
    testsupport::DescribeCleanWindows(sim, kind);
    // The program under test is another process and sees the machine only through its folder, so
    // the description has to be written out before Run.
    sim.WriteIni();
    // All three rounds share one spool path. Without the removal, lines left by the previous
    // Windows could satisfy the checks of a run that logged nothing.
    fs::remove(spool);
    testsupport::ProgramResult r =
        Run({"MACHINE=" + sim.folder(), "RUN=Y", "ScanProcess=N", "RootKitDetect=N", "C:\\Users"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err << ReadHostFile(spool);
    EXPECT_TRUE(HasLine(log, "neural network entries - 2, ")) << ReadHostFile(spool);
    // The keylogger stage knows every library of the clean process; the wizard finds nothing.
    EXPECT_TRUE(HasLine(log, "5. Searching for keyloggers"));
    EXPECT_FALSE(HasLine(log, "Unknown library")) << ReadHostFile(spool);
    EXPECT_FALSE(HasLine(log, " --> ")) << ReadHostFile(spool);
    // The stage heading shows that the wizard was reached. Without it, the missing " >> " below
    // would also hold for a scan that stopped early.
    EXPECT_TRUE(HasLine(log, "9. Troubleshooting wizard"));
    EXPECT_FALSE(HasLine(log, " >> ")) << ReadHostFile(spool);
  }
}

TEST_F(ShippedDataEndToEnd, ScriptFindsFixesAndRechecksOneFaultPerWizardDatabase) {
  testsupport::SimMachine sim((fs::path(tmp.path()) / "win7").string());
  testsupport::DescribeCleanWindows(sim, TCleanWindows::Win7x86);
  const std::string cu = "HKEY_CURRENT_USER\\Software\\Microsoft\\";
  const std::string lm = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\";
  const std::string ifeo = lm + "Windows NT\\CurrentVersion\\Image File Execution Options\\";
  // Plants one fault per database, in the order tsw, bt, prt, scu, pup, prs, ESC, NET, exc. Values
  // pass through two levels of escaping: four backslashes in the source become two in the registry
  // text and one in the stored path, while key names need only the source level.
  sim.RegFile(
      "faults.reg",
      "REGEDIT4\r\n\r\n"
      "[" +
          cu +
          "Windows\\CurrentVersion\\Explorer\\Advanced]\r\n\"HideFileExt\"=dword:00000001\r\n\r\n"
          "[" +
          cu +
          "Internet "
          "Explorer\\URLSearchHooks]\r\n\"{2D7C3A1B-5E55-4C0A-9E8D-3F9A1B2C4D5E}\"=\"\"\r\n\r\n"
          "[" +
          cu +
          "Windows\\CurrentVersion\\Policies\\System]\r\n\"DisableTaskMgr\"=dword:00000001\r\n\r\n"
          "[" +
          lm +
          "Windows\\CurrentVersion\\Policies\\System]\r\n\"EnableLUA\"=dword:00000000\r\n\r\n"
          "[" +
          lm +
          "Windows NT\\CurrentVersion\\Windows]\r\n"
          "\"AppInit_DLLs\"=\"C:\\\\ProgramData\\\\ad\\\\adhook.dll\"\r\n\"LoadAppInit_DLLs\"="
          "dword:00000001\r\n\r\n"
          "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\SecurityProviders\\WDigest]\r\n"
          "\"UseLogonCredential\"=dword:00000001\r\n\r\n"
          "[" +
          ifeo +
          "sethc.exe]\r\n\"Debugger\"=\"C:\\\\Windows\\\\system32\\\\cmd.exe\"\r\n\r\n"
          "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters]\r\n"
          "\"NameServer\"=\"85.255.112.36\"\r\n\r\n"
          "[" +
          ifeo + "notepad.exe]\r\n\"Debugger\"=\"C:\\\\ProgramData\\\\x\\\\gone.exe\"\r\n\r\n");
  // The library has to exist. An AppInit_DLLs entry whose file is gone counts as a problem of the
  // "exc" database, which must find exactly one here: the notepad.exe debugger, whose gone.exe is
  // deliberately not planted.
  sim.File('C', "ProgramData/ad/adhook.dll", "MZ");
  sim.WriteIni();
  const fs::path script = fs::path(tmp.path()) / "wizard.pas";
  // Three full passes over the nine databases: search only, fix, search again. Every database is
  // searched before the first fix, so no fix can influence a "found" count. ExitQVT ends the
  // program so that Run can return. The temporary stream closes with this statement, which
  // completes the script file before the program reads it.
  std::ofstream(script)
      << "var\r\n  i : integer;\r\n"
         "  Dbs : array[0..8] of string = ('tsw', 'bt', 'prt', 'scu', 'pup', 'prs', 'ESC', 'NET', "
         "'exc');\r\n"
         "begin\r\n"
         "  for i := 0 to 8 do AddToLog('found ' + Dbs[i] + ' ' + IntToStr(ExecuteWizard(Dbs[i], "
         "1, "
         "-1, false)));\r\n"
         "  for i := 0 to 8 do AddToLog('fixed ' + Dbs[i] + ' ' + IntToStr(ExecuteWizard(Dbs[i], "
         "1, "
         "1, true)));\r\n"
         "  for i := 0 to 8 do AddToLog('after ' + Dbs[i] + ' ' + IntToStr(ExecuteWizard(Dbs[i], "
         "1, "
         "-1, false)));\r\n"
         "  ExitQVT;\r\n"
         "end.\r\n";
  testsupport::ProgramResult r = Run({"MACHINE=" + sim.folder(), "SCRIPT=" + script.string()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The names repeat the script's Dbs array, including its letter case, since the script logs them
  // as written there. For "bt" the expected lines are "found bt 1", "fixed bt 1" and "after bt 0".
  for (const char* db : {"tsw", "bt", "prt", "scu", "pup", "prs", "ESC", "NET", "exc"}) {
    EXPECT_TRUE(HasLine(log, std::string("found ") + db + " 1")) << db << "\n"
                                                                 << ReadHostFile(spool);
    EXPECT_TRUE(HasLine(log, std::string("fixed ") + db + " 1")) << db;
    EXPECT_TRUE(HasLine(log, std::string("after ") + db + " 0")) << db;
  }
  // Each fix was recorded in the database's undo file beside the program.
  for (const char* db : {"tsw", "bt", "prt", "scu", "pup", "prs", "ESC", "NET", "exc"})
    EXPECT_TRUE(fs::exists(prog / "Backup" / (std::string(db) + ".zbk"))) << db;
}

}  // namespace
