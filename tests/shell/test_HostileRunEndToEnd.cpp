// The whole program on what a hostile machine or disk brings: an archive member whose name holds
// a line break (it never starts a line of the log), autostart values far longer than any command
// line (cut, and their files listed within a bound, with a line saying so), and a stop signal
// during a built-in call that would take hours (the run ends, as interrupted).

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "rtl/SysUtils.h"
#include "support/ProgramRun.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"

namespace fs = std::filesystem;
using testsupport::HasLine;
using testsupport::Lines;
using testsupport::ReadHostFile;

namespace {

class HostileRunEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    build = testsupport::BuildDir();
    if (!fs::exists(build / "qvt") || !fs::exists(build / "BASE" / "main.qvt") ||
        !fs::exists(build / "samples" / "eicar.com"))
      GTEST_SKIP() << "the program, its databases and samples come with the full build";
    prog = testsupport::CopyProgram(fs::path(tmp.path()));
    spool = fs::path(tmp.path()) / "run.log";
  }
  fs::path Script(const std::string& text) {
    const fs::path p = fs::path(tmp.path()) / "run.pas";
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::vector<std::string> Log() { return Lines(ReadHostFile(spool)); }
  // The system-check report (C:\Report\r.htm and r.xml) of the machine ASim, once the values given
  // (lines of a .reg file) stand in the machine's Run key.
  testsupport::ProgramResult RunReport(testsupport::SimMachine& ASim,
                                       const std::string& ARunValues) {
    ASim.RegFile("run.reg",
                 "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\"
                 "CurrentVersion\\Run]\r\n" +
                     ARunValues);
    ASim.Folder('C', "Report");
    ASim.WriteIni();
    const fs::path script =
        Script("begin\r\n  ExecuteSysCheckEx('C:\\Report\\r.htm', 16, false, 0);\r\nend.\r\n");
    return Run({"MACHINE=" + ASim.folder(), "SCRIPT=" + script.string()});
  }
  // A script run, SIGTERM once the spool log says ASignalWhen or once the program has opened the
  // host file AOpened (both empty: no signal).
  testsupport::ProgramResult Run(std::vector<std::string> args, const std::string& ASignalWhen = "",
                                 int ATimeoutSec = 300, const std::string& AOpened = "") {
    fs::remove(spool);
    args.push_back("SpoolLog=" + spool.string());
    testsupport::ProgramRun run;
    run.args = args;
    run.timeoutSec = ATimeoutSec;
    run.signalWhenFile = spool.string();
    run.signalWhenText = ASignalWhen;
    run.signalWhenOpened = AOpened;
    run.signal = SIGTERM;
    if (ASignalWhen.empty()) run.signalWhenFile.clear();
    return testsupport::RunProgram(prog / "qvt", run);
  }

  testsupport::TempDir tmp;
  fs::path build, prog, spool;
};

// A member's line break would start a line of its own: one that reads as a finding.
TEST_F(HostileRunEndToEnd, ArchiveMemberNamesNeverStartALineOfTheLog) {
  const fs::path data = fs::path(tmp.path()) / "data";
  fs::create_directories(data);
  const std::string eicar = ReadHostFile(build / "samples" / "eicar.com");
  std::ofstream(data / "names.zip", std::ios::binary) << testsupport::ZipOfPacked(
      {{"a.txt\nC:\\forged.exe >>>>> Virus.Forged\r\n", eicar, 0, 0, ""},
       {"tab\there\x1b[2J.com", eicar, 0, 0, ""}});
  auto r = Run({"RUN=Y", "ScanProcess=N", "ScanAllFiles=Y", data.string()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  const auto log = Log();
  const std::string zip = (data / "names.zip").string();
  // (The archive reader gives the member's backslash as a slash.)
  EXPECT_TRUE(HasLine(log, zip + "/{ZIP}/a.txt<0A>C:/forged.exe >>>>> Virus.Forged<0D><0A> >>>>> " +
                               "Virus.DOS.EICAR-Test-File.a"))
      << ReadHostFile(spool);
  EXPECT_TRUE(HasLine(log, zip + "/{ZIP}/tab<09>here<1B>[2J.com >>>>> Virus.DOS.EICAR"));
  for (const std::string& line : log)
    if (line.find("forged.exe") != std::string::npos) {
      EXPECT_EQ(line.rfind(zip, 0), 0u) << line;
    }
  EXPECT_TRUE(HasLine(log, "Files scanned: ", "viruses 2, suspicious 0"));
}

// Autostart values of 32,000 characters naming a file every few characters, and one longer than
// any command line: the report grows with what was read (a few of each line's files, the rest
// said), the overlong value is cut and said.
TEST_F(HostileRunEndToEnd, OverlongAutostartValuesAreCutAndBounded) {
  testsupport::SimMachine sim((fs::path(tmp.path()) / "m").string());
  sim.Set("Machine", "ComputerName", "TESTPC");
  std::string line;
  while (line.size() < 32000) line += "C:\\\\x" + std::to_string(line.size()) + ".exe ";
  std::string values;
  const int kValues = 20;
  for (int i = 0; i < kValues; ++i) values += "\"v" + std::to_string(i) + "\"=\"" + line + "\"\r\n";
  std::string huge;
  while (huge.size() < 40000) huge += "C:\\\\y.exe ";
  values += "\"huge\"=\"" + huge + "\"\r\n";
  auto r = RunReport(sim, values);
  ASSERT_FALSE(r.timedOut);
  const auto log = Log();
  const std::string run = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  size_t hugeLength = 0;
  for (size_t i = 0; i < huge.size(); ++i) hugeLength += !(huge[i] == '\\' && huge[i + 1] == '\\');
  EXPECT_TRUE(HasLine(log, "A value longer than any command line was cut: " + run + "\\huge (" +
                               std::to_string(hugeLength) + " characters, cut to 32767)"))
      << ReadHostFile(spool);
  EXPECT_TRUE(HasLine(log, "Not every file of the command line is listed: " + run + "\\v0 ("));
  const std::string xml = ReadHostFile(sim.HostPath('C', "Report/r.xml"));
  // Every value is in the report, and the report holds each line a few times, not hundreds.
  for (int i = 0; i < kValues; ++i)
    EXPECT_NE(xml.find("X3=\"v" + std::to_string(i) + "\""), std::string::npos) << i;
  EXPECT_GT(xml.size(), size_t(kValues) * 30000);
  EXPECT_LT(xml.size(), size_t(kValues + 1) * 16 * 32767) << xml.size();
}

// A SIGTERM during a built-in call that would read for hours (the digest of a terabyte, the file
// facts of a terabyte autostart program in the system check), sent once the call has opened that
// file, ends the run as interrupted; the statement after it never runs.
TEST_F(HostileRunEndToEnd, StopSignalEndsALongBuiltInCall) {
  const fs::path big = fs::path(tmp.path()) / "big.exe";
  { std::ofstream(big) << "MZ"; }
  fs::resize_file(big, uintmax_t(1) << 40);  // sparse: nothing on the disk
  auto r = Run({"SCRIPT=" + Script("begin\r\n  AddToLog('hashing');\r\n  CalkFileMD5('" +
                                   UTF8Encode(testsupport::HostDrivePath(big.string())) +
                                   "');\r\n  AddToLog('hashed');\r\nend.\r\n")
                                .string()},
               "", 90, big.string());
  ASSERT_FALSE(r.timedOut) << "the digest went on after the signal";
  EXPECT_EQ(r.exitCode, 6);
  EXPECT_FALSE(HasLine(Log(), "hashed"));

  // The system check of a machine whose autostart program is that file.
  testsupport::SimMachine sim((fs::path(tmp.path()) / "m").string());
  sim.Set("Machine", "ComputerName", "TESTPC");
  sim.File('C', "Tools/big.exe", "MZ");
  fs::resize_file(sim.HostPath('C', "Tools/big.exe"), uintmax_t(1) << 40);
  sim.RegFile("run.reg",
              "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
              "Run]\r\n\"Big\"=\"C:\\\\Tools\\\\big.exe\"\r\n");
  sim.Folder('C', "Report");
  sim.WriteIni();
  r = Run(
      {"MACHINE=" + sim.folder(),
       "SCRIPT=" + Script("begin\r\n  AddToLog('checking');\r\n  ExecuteSysCheckEx('C:\\Report\\"
                          "r.htm', 16, false, 0);\r\n  AddToLog('checked');\r\nend.\r\n")
                       .string()},
      "", 90, sim.HostPath('C', "Tools/big.exe"));
  ASSERT_FALSE(r.timedOut) << "the system check went on after the signal";
  EXPECT_EQ(r.exitCode, 6);
  EXPECT_FALSE(HasLine(Log(), "checked"));
  EXPECT_FALSE(fs::exists(sim.HostPath('C', "Report/r.htm")));
}

// A SIGTERM during a walk of the whole disk (sent at the walk's own debug line, written as it
// begins): the walk ends, the run with it, as interrupted.
TEST_F(HostileRunEndToEnd, StopSignalEndsAWalk) {
  auto r = Run({"DEBUG=Y",
                "SCRIPT=" + Script("var l: TStringList;\r\nbegin\r\n  l := TStringList.Create;\r\n"
                                   "  AddToLog('walking');\r\n  SearchFilesEx('C:\\', '*', l, "
                                   "true);\r\n  AddToLog('walked');\r\nend.\r\n")
                                .string()},
               "[DEBUG]>SearchFilesEx: ", 120);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 6);
  EXPECT_FALSE(HasLine(Log(), "walked"));
}

// Names the machine gives are shown as they are: a file name that holds one of the program's
// message keys ("$QVT0964") is never replaced by the program's text for it, in the page or in
// the document.
TEST_F(HostileRunEndToEnd, MessageKeysInTheMachinesNamesAreShownAsTheyAre) {
  testsupport::SimMachine sim((fs::path(tmp.path()) / "m").string());
  sim.Set("Machine", "ComputerName", "TESTPC");
  sim.File('C', "Tools/$QVT0964.exe", "MZ");
  auto r = RunReport(sim, "\"$QVT0598\"=\"C:\\\\Tools\\\\$QVT0964.exe /x $QVT0961\"\r\n");
  ASSERT_FALSE(r.timedOut);
  const std::string html = ReadHostFile(sim.HostPath('C', "Report/r.htm"));
  const std::string xml = ReadHostFile(sim.HostPath('C', "Report/r.xml"));
  for (const std::string* page : {&html, &xml}) {
    EXPECT_EQ(page->find("Stopped by the user"), std::string::npos) << *page;
    EXPECT_EQ(page->find("Elapsed time"), std::string::npos) << *page;
  }
  // The page as the browser reads it (character references decoded): the names whole, in the
  // rows and in the cure-script links that act on them.
  std::string shown = html;
  for (size_t at; (at = shown.find("&#36;")) != std::string::npos;) shown.replace(at, 5, "$");
  EXPECT_NE(shown.find("<TD>C:\\Tools\\$QVT0964.exe<br>"), std::string::npos) << html;
  EXPECT_NE(shown.find("add_scr_d(\"C:\\\\Tools\\\\$QVT0964.exe\""), std::string::npos) << html;
  EXPECT_NE(shown.find("CurrentVersion\\\\Run\",\"$QVT0598\""), std::string::npos) << html;
  EXPECT_NE(xml.find("$QVT0964.exe"), std::string::npos) << xml;
  EXPECT_NE(xml.find("\"$QVT0598\""), std::string::npos) << xml;

  // The log the same: a scanned file of that name, found and quarantined, is named as it is.
  const fs::path data = fs::path(tmp.path()) / "data";
  fs::create_directories(data);
  std::ofstream(data / "$QVT0964.com", std::ios::binary)
      << ReadHostFile(build / "samples" / "eicar.com");
  r = Run({"RUN=Y", "ScanProcess=N", "DelVir=Y", "UseQuarantine=Y", data.string()});
  ASSERT_FALSE(r.timedOut);
  const auto log = Log();
  EXPECT_TRUE(HasLine(log, (data / "$QVT0964.com").string() + " >>>>> Virus.DOS.EICAR"))
      << ReadHostFile(spool);
  EXPECT_FALSE(HasLine(log, "Stopped by the user")) << ReadHostFile(spool);
}

}  // namespace
