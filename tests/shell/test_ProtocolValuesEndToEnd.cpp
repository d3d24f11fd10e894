// The values the scan protocol and the program's records show, through the real program (a copy of
// the built program folder, offscreen): the system line's edition and an unknown version said so,
// the stage names, the keylogger stage's names and texts, the process of a reported virus ended,
// the signature date of a quarantine record made before any scan, a failed update and a stop by
// SIGTERM during the system checks and the wizard.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/zBackupEngine.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"
#include "support/HiveWriter.h"
#include "support/PeWriter.h"
#include "support/ProgramRun.h"
#include "support/ProgramTest.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/EngineDb.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;

using testsupport::kEicar;

// The stages that need nothing of the machine, off.
const std::vector<std::string> kQuiet = {"ScanProcess=N",      "ScanSystem=N", "ScanSystemIPU=N",
                                         "RootKitDetect=N",    "CheckLSP=N",   "KeyloggerSearch=N",
                                         "SearchTrojanPorts=N"};

std::vector<std::string> With(std::vector<std::string> AArgs,
                              const std::vector<std::string>& AMore) {
  AArgs.insert(AArgs.end(), AMore.begin(), AMore.end());
  return AArgs;
}

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A DLL exporting the given names, with imports when given.
std::string Dll(const std::string& AName, uint32_t ABase, const std::vector<std::string>& AExports,
                const std::vector<testsupport::PeImport>& AImports = {}) {
  testsupport::PeWriter w;
  w.imageBase = ABase;
  w.characteristics = 0x2102;
  std::vector<uint8_t> text(0x1000, 0xCC);
  for (size_t i = 0; i < AExports.size(); ++i)
    w.exports.push_back({AExports[i], uint32_t(0x1000 + 0x20 * i)});
  w.sections.push_back({".text", text, 0x60000020, 0});
  w.exportDllName = AName;
  w.imports = AImports;
  return Str(w.Build());
}

class ProtocolValuesEndToEnd : public testsupport::ProgramTest {
 protected:
  size_t Count(const std::string& APart) const {
    return size_t(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
      return l.find(APart) != std::string::npos;
    }));
  }
  // The line that follows the first one beginning with AHeading (empty when none).
  std::string After(const std::string& AHeading) const {
    for (size_t i = 0; i + 1 < log.size(); ++i)
      if (log[i].rfind(AHeading, 0) == 0) return log[i + 1];
    return {};
  }
};

// The system line names the edition the machine has (not the workstation kind looked up as an
// edition) and the name machine.ini gives, an image whose hives do not say which Windows it is
// gets no made-up version, and a Windows without a service pack no made-up one;
// stage 8 is named for the extended system check, stage 9 for the wizard.
TEST_F(ProtocolValuesEndToEnd, SystemLineEditionUnknownVersionAndStageNames) {
  testsupport::SimMachine enterprise((fs::path(tmp.path()) / "enterprise").string());
  enterprise.Set("Machine", "ProductType", "0x04").File('C', "data/readme.txt", "text\n");
  enterprise.RegFile(
      "os.reg",
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\r\n"
      "\"ProductName\"=\"Windows 7 Enterprise\"\r\n\r\n");
  enterprise.WriteIni();
  testsupport::SimMachine plain((fs::path(tmp.path()) / "plain").string());
  plain.File('C', "data/readme.txt", "text\n").WriteIni();
  // A Windows 10 described by machine.ini alone: its name shown, no service pack made up.
  testsupport::SimMachine ten((fs::path(tmp.path()) / "ten").string());
  ten.Set("Machine", "Version", "10.0.19045").Set("Machine", "ProductName", "Windows 10 Pro");
  ten.File('C', "data/readme.txt", "text\n").WriteIni();
  // An image with a SYSTEM hive only: no SOFTWARE, so no version, name or edition.
  const fs::path bare = fs::path(tmp.path()) / "bare";
  fs::create_directories(bare / "Windows/System32/config");
  fs::create_directories(bare / "data");
  ASSERT_TRUE(testsupport::WriteEmptyHive((bare / "Windows/System32/config/SYSTEM").string()));

  const struct {
    std::string machine;
    std::string system;  // the system line holds this
  } cases[] = {
      {enterprise.folder(),
       "System: 6.1.7601, Service Pack 1 \"Windows 7 Enterprise\" (Enterprise)"},
      {plain.folder(), "(Professional) x32"},
      {ten.folder(), "System: 10.0.19045, \"Windows 10 Pro\" (Professional) x32"},
      {bare.string(),
       "System: unknown Windows version (the image's registry does not record it) x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    ProgramResult r =
        Run({"RUN=Y", "MACHINE=" + c.machine, "ScanProcess=N", "ScanSystem=N", "ScanSystemIPU=Y",
             "RootKitDetect=N", "CheckLSP=N", "KeyloggerSearch=N", "C:\\data"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_TRUE(HasLine(log, c.system)) << Log();
    EXPECT_FALSE(HasLine(log, "Ultimate")) << Log();
    EXPECT_TRUE(HasLine(log, "8. Extended system check")) << Log();
    EXPECT_TRUE(HasLine(log, "9. Troubleshooting wizard")) << Log();
    EXPECT_FALSE(HasLine(log, "Troubleshooting wizard search")) << Log();
  }
  EXPECT_FALSE(HasLine(log, "7601")) << Log();  // the last run, on the bare image

  // The system-check report names the same edition.
  const fs::path script = root / "check.pas";
  std::ofstream(script) << "begin ExecuteSysCheck(GetQVTDirectory + 'r.htm'); ExitQVT; end.\n";
  ProgramResult r = Run({"MACHINE=" + enterprise.folder(), "SCRIPT=" + script.string()});
  ASSERT_FALSE(r.timedOut);
  const std::string xml = ReadHostFile((prog / "r.xml").string());
  EXPECT_NE(xml.find("OS_ProductType=\"1\" OS_ProductTypeStr=\"Enterprise\""), std::string::npos)
      << xml.substr(0, 1000);
}

// The keylogger stage names the libraries of the program's own process (also when the process's
// own file is missing from the disk), says a score once, and its last line does not claim an
// interception that the trace did not see.
TEST_F(ProtocolValuesEndToEnd, KeyloggerStageNamesTheLibrariesAndTheirScore) {
  testsupport::SimMachine sim((fs::path(tmp.path()) / "m").string());
  sim.File('C', "Windows/system32/user32.dll",
           Dll("user32.dll", 0x77D40000, {"GetKeyState", "ToAscii", "CallNextHookEx"}));
  sim.File('C', "Spy/klog.dll",
           Dll("klog.dll", 0x10000000, {"InstallKeyboardHook"},
               {{"USER32.dll", {"SetWindowsHookExA", "GetKeyState"}, {}, false}}));
  sim.File('C', "Spy/quiet.dll", Dll("quiet.dll", 0x20000000, {"Nothing"}));
  sim.File('C', "data/readme.txt", "text\n");
  // The program's own image is named but not on the disk (it has no size there); the library
  // whose own base is the first one a module without a file is given follows it.
  sim.Set("Processes", "Self", "500");
  sim.Set("Process.500", "PID", "500")
      .Set("Process.500", "Image", "C:\\QVT\\qvt")
      .Set("Process.500", "Module1", "C:\\Spy\\klog.dll")
      .Set("Process.500", "Module1.KeyTrace", "GetKeyState; ToAscii; CallNextHookEx")
      .Set("Process.500", "Module2", "C:\\Windows\\system32\\user32.dll")
      .Set("Process.500", "Module3", "C:\\Spy\\quiet.dll");
  sim.WriteIni();
  ProgramResult r =
      Run(With(kQuiet, {"RUN=Y", "MACHINE=" + sim.folder(), "KeyloggerSearch=Y", "C:\\data"}));
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 2) << Log();
  EXPECT_TRUE(HasLine(log, "C:\\Spy\\klog.dll --> Unknown library loaded into the system"))
      << Log();
  EXPECT_TRUE(HasLine(log, "C:\\Spy\\quiet.dll --> Unknown library loaded into the system"))
      << Log();
  EXPECT_EQ(Count("C:\\QVT\\qvt"), 0u) << Log();
  // One score line for the library the trace caught, the word "probability" once in it.
  std::string score;
  for (const std::string& l : log)
    if (l.rfind("C:\\Spy\\klog.dll>>> Keylogger ", 0) == 0) score = l;
  ASSERT_FALSE(score.empty()) << Log();
  EXPECT_EQ(score.find("probability"), score.rfind("probability")) << score;
  EXPECT_NE(score.find("% probability"), std::string::npos) << score;
  EXPECT_TRUE(HasLine(log, " No keyboard interception data")) << Log();  // quiet.dll's
  EXPECT_TRUE(HasLine(log, "Suspicious libraries were found in the program's own process"))
      << Log();
  EXPECT_FALSE(HasLine(log, "Keyboard interception was found")) << Log();
}

// With treatment on, the process that runs a virus is ended whatever the class's mode: a virus
// whose class is only reported (ModeVirus=0) is reported, listed, and no longer runs.
TEST_F(ProtocolValuesEndToEnd, ReportOnlyVirusEndsItsProcess) {
  testsupport::SimMachine sim((fs::path(tmp.path()) / "m").string());
  sim.File('C', "bad/run.exe", kEicar).File('C', "apps/good.exe", "MZ good program");
  sim.Set("Process.700", "PID", "700").Set("Process.700", "Image", "C:\\bad\\run.exe");
  sim.Set("Process.800", "PID", "800").Set("Process.800", "Image", "C:\\apps\\good.exe");
  sim.WriteIni();
  const fs::path script = root / "scan.pas";
  std::ofstream(script) << "var i: integer;\n"
                           "begin\n"
                           "  RunScan;\n"
                           "  RefreshProcessList;\n"
                           "  for i := 0 to GetProcessCount - 1 do\n"
                           "    AddToLog('running: ' + GetProcessName(i));\n"
                           "  ExitQVT;\n"
                           "end.\n";
  for (const char* mode : {"0", "1"}) {
    SCOPED_TRACE(mode);
    ProgramResult r =
        Run({"MACHINE=" + sim.folder(), "SCRIPT=" + script.string(), "DelVir=Y",
             std::string("ModeVirus=") + mode, "ScanProcess=Y", "ScanSystem=N", "ScanSystemIPU=N",
             "RootKitDetect=N", "CheckLSP=N", "KeyloggerSearch=N", "SearchTrojanPorts=N"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_TRUE(HasLine(log, "run.exe >>>>> Virus.DOS.EICAR-Test-File.a")) << Log();
    if (std::string(mode) == "0") {
      EXPECT_TRUE(HasLine(log, "run.exe >>>>> Virus.DOS.EICAR-Test-File.a reported only")) << Log();
    }
    EXPECT_TRUE(HasLine(log, "running: ", "good.exe")) << Log();
    EXPECT_FALSE(HasLine(log, "running: ", "run.exe")) << Log();
  }
}

// Records and lines of the program's other tools: a quarantine record made before any scan names
// the date of the signature database; a failed update says so once; a stop by SIGTERM while the
// system checks or the wizard run their scripts is the scan's stop, not a script's error.
TEST_F(ProtocolValuesEndToEnd, QuarantineDateFailedUpdateAndStopInEachScriptStage) {
  const fs::path sample = fs::path(tmp.path()) / "sample.exe";
  std::ofstream(sample, std::ios::binary) << "MZ a program to quarantine";
  ProgramResult r = RunScript("begin\n  QuarantineFile('" + sample.string() +
                              "', 'test');\n"
                              "  ExecuteAVUpdateEx('http://127.0.0.1:1/', 0, '', '', '');\n"
                              "  ExitQVT;\nend.\n");
  ASSERT_FALSE(r.timedOut);
  std::string record;
  for (const auto& e : fs::recursive_directory_iterator(prog / "Quarantine"))
    if (e.path().extension() == ".ini") record = ReadHostFile(e.path().string());
  ASSERT_FALSE(record.empty()) << Log();
  // The record is UTF-16: its ASCII text with the zero bytes dropped.
  record.erase(std::remove(record.begin(), record.end(), '\0'), record.end());
  const size_t at = record.find("MainAVBase=");
  ASSERT_NE(at, std::string::npos) << record;
  const std::string date = record.substr(at + 11, 19);
  EXPECT_NE(date.substr(0, 10), "30.12.1899") << record;
  EXPECT_TRUE(date.size() == 19 && date[2] == '.' && date[5] == '.' && date[10] == ' ') << record;
  EXPECT_NE(std::find(log.begin(), log.end(), "Database update failed"), log.end()) << Log();
  EXPECT_FALSE(HasLine(log, "Database update  ")) << Log();

  // SIGTERM in each stage of the scan that runs scripts ends the run as the user's stop: no script
  // error, no script text in the log. Each stage runs a script that never ends, and the signal
  // comes once that script has begun (it reads a file of its own first): the system checks and
  // the wizard as their first script, with nothing found (the code of an interrupted run), and the
  // wizard after a first script found and fixed a problem (a finding comes before the stop in the
  // exit code), whose undo record it keeps.
  const fs::path data = fs::path(tmp.path()) / "data";
  fs::create_directories(data);
  std::ofstream(data / "readme.txt") << "text\n";
  // Reads the file (in the examined machine's terms) and loops without end.
  auto endlessBody = [](const std::string& AFile) {
    return "CalkFileMD5('" + AFile + "'); repeat n := (n + 1) mod 7; until n < 0;";
  };
  auto script = [](const std::string& ACheck, const std::string& AValue) {
    return "function Check : integer; var n : integer; begin n := 0; " + ACheck +
           " Result := 2; end;\r\n"
           "function Fix : integer; begin RegKeyIntParamWrite('HKEY_LOCAL_MACHINE', "
           "'SOFTWARE\\QvtStopTest', '" +
           AValue +
           "', 1); Result := 1; end;\r\n"
           "function Check64 : integer; begin Result := Check; end;\r\n"
           "function Fix64 : integer; begin Result := Fix; end;";
  };
  const qvtdb::ScriptSrc fixed = {1, "first problem", script("", "Fixed1")};
  const qvtdb::ScriptSrc endless = {2, "endless problem",
                                    script(endlessBody("C:\\marks\\endless.txt"), "Fixed2")};
  // The system checks run on this computer: their script reads a file of the test.
  const fs::path checkMark = fs::path(tmp.path()) / "check.mark";
  std::ofstream(checkMark) << "mark\n";
  const qvtdb::ScriptSrc endlessCheck = {
      0, "endless check",
      "var n : integer; begin n := 0; " +
          endlessBody(UTF8Encode(testsupport::HostDrivePath(checkMark.string()))) + " end."};
  // The wizard runs on a machine that runs Windows; the values its fixes change are there.
  testsupport::SimMachine sim((fs::path(tmp.path()) / "sim").string());
  sim.RegFile("stop.reg",
              "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\QvtStopTest]\r\n"
              "\"Fixed1\"=dword:00000000\r\n\"Fixed2\"=dword:00000000\r\n\r\n");
  sim.File('C', "data/readme.txt", "text\n").File('C', "marks/endless.txt", "mark\n").WriteIni();
  const std::string wizardMark = sim.HostPath('C', "marks/endless.txt");
  const std::vector<std::string> wizardArgs = {"MACHINE=" + sim.folder(), "ScanSystemIPU=Y",
                                               "AutoFixSysProblems=Y", "C:\\data"};
  const fs::path undoFile = prog / "Backup" / "tsw.zbk";
  const struct {
    const char* stage;
    std::vector<std::string> args;
    const char* line;      // the stage's line
    const char* database;  // in place of the shipped one for the run
    int row;               // of its records
    std::vector<qvtdb::ScriptSrc> scripts;
    std::string mark;  // the file its endless script reads as it begins
    int code;
  } stops[] = {
      {"7",
       {"ScanSystem=Y", data.string()},
       "7. System check",
       "syscheck.qvt",
       0,
       {endlessCheck},
       checkMark.string(),
       6},
      {"8",
       {"ScanSystemIPU=Y", data.string()},
       "8. Extended system check",
       "sysipu.qvt",
       0,
       {endlessCheck},
       checkMark.string(),
       6},
      {"9, nothing found",
       wizardArgs,
       "9. Troubleshooting wizard",
       "tsw.qvt",
       4,
       {endless},
       wizardMark,
       6},
      {"9, after a fix",
       wizardArgs,
       "first problem - fixed",
       "tsw.qvt",
       4,
       {fixed, endless},
       wizardMark,
       2},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(std::string("stage ") + stop.stage);
    const fs::path db = prog / "BASE" / stop.database;
    ASSERT_TRUE(fs::exists(db));
    const std::string shipped = ReadHostFile(db.string());
    TBytes bytes;
    std::string error;
    ASSERT_TRUE(qvtdb::BuildScriptFile(stop.scripts, stop.row, 46000, bytes, error)) << error;
    ASSERT_TRUE(qvtdb::WriteOutput(db.string(), bytes, error)) << error;
    fs::remove(spool);
    testsupport::ProgramRun run;
    run.args = With(With(kQuiet, {"RUN=Y", "SpoolLog=" + spool.string()}), stop.args);
    run.signalWhenOpened = stop.mark;
    run.signal = SIGTERM;
    run.timeoutSec = 120;
    r = testsupport::RunProgram(prog / "qvt", run);
    testsupport::WriteHostFile(db.string(), shipped);
    log = testsupport::Lines(ReadHostFile(spool));
    ASSERT_FALSE(r.timedOut) << Log();
    EXPECT_TRUE(HasLine(log, stop.line)) << Log();
    EXPECT_EQ(r.exitCode, stop.code) << Log();
    EXPECT_TRUE(HasLine(log, "Stopped by the user")) << Log();
    EXPECT_FALSE(HasLine(log, "Script Runtime Error")) << Log();
    EXPECT_FALSE(HasLine(log, "Error in the system-check script")) << Log();
    for (const char* text : {"begin", "RegKey", "function", "CalkFileMD5"})  // no script text
      EXPECT_FALSE(HasLine(log, text)) << text << "\n" << Log();
    EXPECT_FALSE(HasLine(log, "endless problem")) << Log();
    // Nothing was fixed before the stop: no undo file.
    if (stop.code == 6) {
      EXPECT_FALSE(fs::exists(undoFile));
    }
  }
  // The wizard stopped after its fix: the first fix only, and its undo record kept.
  EXPECT_TRUE(HasLine(log, "Value written: Fixed1")) << Log();
  EXPECT_FALSE(HasLine(log, "Fixed2")) << Log();
  ASSERT_TRUE(fs::exists(undoFile)) << Log();
  const std::string undo = ReadHostFile(undoFile.string());
  TMemoryStream ms;
  ms.WriteBuffer(undo.data(), Int64(undo.size()));
  TZBackupEngine records;
  ASSERT_TRUE(records.LoadBackupDB(ms)) << UTF8Encode(records.LastError());
  std::vector<std::string> changed;  // the value and what it held
  for (const TZBackupEngine::TEntry& e : records.BackupDB())
    changed.push_back(UTF8Encode(e.Rec->X3 + u"=" + e.Rec->X4));
  EXPECT_EQ(changed, std::vector<std::string>{"Fixed1=0"});
}

}  // namespace
