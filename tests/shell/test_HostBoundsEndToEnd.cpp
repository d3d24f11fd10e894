// The whole program as a user runs it touches only what the user chose. No driver file goes into
// this computer's folders (a simulated machine gets its drivers, an offline Windows disk the boot
// cleaner); a scan of a folder never takes in the files of the folders above it; secure deletion
// renames a file of this computer within its own folder; a treated file that this computer cannot
// delete is said not deleted (it has no deletion at reboot); a host path is quarantined once, under
// its own name, and a file of the program's own folder is not quarantined and says so.

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/ImageFixture.h"
#include "support/ProgramRun.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::HasLine;
using testsupport::Lines;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;

namespace {

using testsupport::kEicar;
const char kVirus[] = " >>>>> Virus.DOS.EICAR-Test-File.a";

// Every file and folder below a folder (nothing when it does not exist).
std::set<std::string> Tree(const fs::path& AFolder) {
  std::set<std::string> out;
  std::error_code ec;
  if (!fs::is_directory(AFolder, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(AFolder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    out.insert(it->path().string());
  return out;
}

// The files below a folder whose name ends with the extension, in any letter case.
std::vector<fs::path> FilesEndingWith(const fs::path& AFolder, const std::string& AExt) {
  std::vector<fs::path> out;
  for (const std::string& p : Tree(AFolder)) {
    std::string lower = p;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (lower.size() > AExt.size() &&
        lower.compare(lower.size() - AExt.size(), AExt.size(), AExt) == 0 && fs::is_regular_file(p))
      out.emplace_back(p);
  }
  return out;
}

class HostBoundsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    build = testsupport::BuildDir();
    if (!fs::exists(build / "qvt") || !fs::exists(build / "BASE" / "main.qvt"))
      GTEST_SKIP() << "the program and its databases come with the full build";
    root = fs::path(tmp.path());
    prog = testsupport::CopyProgram(root);
    spool = root / "run.log";
  }
  fs::path Script(const std::string& text) {
    const fs::path p = root / "run.pas";
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // A run of the script (on the machine the extra arguments choose); the spool log starts empty.
  ProgramResult RunScript(const std::string& text, std::vector<std::string> extra = {},
                          const std::string& cwd = "") {
    fs::remove(spool);
    testsupport::ProgramRun run;
    run.args = {"SCRIPT=" + Script(text).string(), "SpoolLog=" + spool.string()};
    run.args.insert(run.args.end(), extra.begin(), extra.end());
    run.cwd = cwd;
    ProgramResult r = testsupport::RunProgram(prog / "qvt", run);
    log = Lines(ReadHostFile(spool));
    return r;
  }
  bool Logged(const std::string& a, const std::string& b = "") const { return HasLine(log, a, b); }
  std::string LogText() const {
    std::string t;
    for (const auto& l : log) t += l + "\n";
    return t;
  }

  testsupport::TempDir tmp;
  fs::path build, root, prog, spool;
  std::vector<std::string> log;
};

// The three switches that install a driver, pulled on this computer and on the machines it
// examines.
const char kDriverScript[] =
    "begin\n"
    "  AddToLog('PM on=' + BoolToStr(SetQVTPMStatus(true), True) + ' ' +\n"
    "           BoolToStr(GetQVTPMStatus, True));\n"
    "  AddToLog('PM off=' + BoolToStr(SetQVTPMStatus(false), True) + ' ' +\n"
    "           BoolToStr(GetQVTPMStatus, True));\n"
    "  AddToLog('SG=' + BoolToStr(SetQVTGuardStatus(true), True));\n"
    "  SetQVTGuardStatus(false);\n"
    "  BC_DeleteFile('C:\\nothing\\bad.exe');\n"
    "  AddToLog('BC=' + BoolToStr(BC_Activate, True));\n"
    "end.";

TEST_F(HostBoundsEndToEnd, ThisComputerGetsNoDriverFile) {
  // A run as root may write anywhere: whatever the run writes under C:\Windows is written here.
  const std::set<std::string> before = Tree("/Windows");
  const ProgramResult r = RunScript(kDriverScript);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Logged("PM on=False False")) << LogText();
  EXPECT_TRUE(Logged("SG=False"));
  EXPECT_TRUE(Logged("BC=False"));
  const std::string notHere =
      "Not available here, no driver of the program can load on this machine";
  EXPECT_TRUE(Logged(notHere, "QVT-RK Kernel Driver")) << LogText();
  EXPECT_TRUE(Logged(notHere, "QVT-BC Kernel Driver"));
  EXPECT_EQ(Tree("/Windows"), before);
}

// A simulated machine loads its drivers: the process monitor goes on and, switched off, is unloaded
// as well as removed (its file with it); the boot cleaner is installed for the next start.
TEST_F(HostBoundsEndToEnd, SimulatedMachineLoadsAndUnloadsTheMonitor) {
  testsupport::SimMachine sim((root / "sim").string());
  sim.Set("Token", "Enabled", "SeLoadDriverPrivilege");
  sim.Folder('C', "Windows/system32/drivers");
  sim.WriteIni();
  const ProgramResult r = RunScript(kDriverScript, {"MACHINE=" + sim.folder()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(Logged("PM on=True True")) << LogText();
  EXPECT_TRUE(Logged("PM off=True False")) << LogText();
  EXPECT_TRUE(Logged("BC=True"));
  EXPECT_FALSE(Logged("Not available here, no driver")) << LogText();
  // Only the boot cleaner's file stays, waiting for the next start.
  EXPECT_EQ(FilesEndingWith(sim.HostPath('C', "Windows"), ".sys").size(), 1u);
}

// The boot cleaner run at once on a simulated machine: with the right to load drivers it runs and
// is removed again (no driver file stays); without it the job is not carried out, which is said
// and answered false, and nothing stays registered either.
TEST_F(HostBoundsEndToEnd, BootCleanerRunNowSaysWhenItDidNotRun) {
  const char kScript[] =
      "begin\n"
      "  BC_DeleteFile('C:\\nothing\\bad.exe');\n"
      "  AddToLog('BC now=' + BoolToStr(BC_Execute, True));\n"
      "end.";
  for (const bool mayLoad : {true, false}) {
    SCOPED_TRACE(mayLoad ? "may load drivers" : "may not load drivers");
    testsupport::SimMachine sim((root / (mayLoad ? "sim-load" : "sim-noload")).string());
    if (mayLoad)
      sim.Set("Token", "Enabled", "SeLoadDriverPrivilege");
    else
      sim.Set("Token", "Privileges", "SeDebugPrivilege");  // the right to load drivers not held
    sim.Folder('C', "Windows/system32/drivers");
    sim.WriteIni();
    const ProgramResult r = RunScript(kScript, {"MACHINE=" + sim.folder()});
    ASSERT_FALSE(r.timedOut);
    EXPECT_TRUE(Logged(mayLoad ? "BC now=True" : "BC now=False")) << LogText();
    EXPECT_EQ(Logged("The boot cleaner could not be started now; its job was not carried out"),
              !mayLoad)
        << LogText();
    EXPECT_FALSE(Logged("The boot cleaner could not be removed"));
    EXPECT_TRUE(FilesEndingWith(sim.HostPath('C', "Windows"), ".sys").empty());
  }
}

// An offline Windows disk runs nothing: only the boot cleaner, which its next start loads, is
// written there.
TEST_F(HostBoundsEndToEnd, OfflineDiskGetsOnlyTheBootCleaner) {
  const fs::path disk = root / "disk";
  testsupport::ImageFixture image(disk.string());
  image.Load().reset();
  const ProgramResult r = RunScript(kDriverScript, {"MACHINE=" + disk.string()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(Logged("PM on=False False")) << LogText();
  EXPECT_TRUE(Logged("Not available here", "QVT-RK Kernel Driver"));
  EXPECT_TRUE(Logged("BC=True"));
  EXPECT_EQ(FilesEndingWith(disk / "Windows", ".sys").size(), 1u) << LogText();
}

// A scan of Z/P/S takes in S alone: neither the file of P nor that of Z, although each of them
// has no other subfolder.
TEST_F(HostBoundsEndToEnd, ScanOfASubfolderLeavesTheFilesAboveItOut) {
  const fs::path zone = root / "zone";
  fs::create_directories(zone / "Z" / "P" / "S");
  std::ofstream(zone / "Z" / "z.com", std::ios::binary) << kEicar;
  std::ofstream(zone / "Z" / "P" / "e.com", std::ios::binary) << kEicar;
  std::ofstream(zone / "Z" / "P" / "S" / "s.com", std::ios::binary) << kEicar;
  fs::remove(spool);
  const ProgramResult r = testsupport::RunWithArgs(
      prog / "qvt",
      {"RUN=Y", "SpoolLog=" + spool.string(), "ScanProcess=N", (zone / "Z" / "P" / "S").string()});
  log = Lines(ReadHostFile(spool));
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Logged((zone / "Z" / "P" / "S" / "s.com").string() + kVirus)) << LogText();
  EXPECT_FALSE(Logged("e.com"));
  EXPECT_FALSE(Logged("z.com"));
  EXPECT_TRUE(Logged("Files scanned: 1, "));
}

// Secure deletion of a file of this computer: the rename step keeps it in its own folder (never
// in the folder the program runs from), and the step that pads the file to whole clusters uses the
// cluster of its volume.
TEST_F(HostBoundsEndToEnd, SecureDeletionRenamesInTheFilesOwnFolder) {
  const fs::path folder = root / "sd", cwd = root / "cwd";
  fs::create_directories(folder);
  fs::create_directories(cwd);
  const std::string content(100, 'v');
  std::ofstream(folder / "victim.txt", std::ios::binary) << content;
  std::ofstream(folder / "grow.txt", std::ios::binary) << content;
  const ProgramResult r = RunScript(
      "begin\n"
      "  AddToLog('Y=' + BoolToStr(DeleteFileSecure('" +
          (folder / "victim.txt").string() +
          "', 'Y'), True));\n"
          "  AddToLog('A=' + BoolToStr(DeleteFileSecure('" +
          (folder / "grow.txt").string() + "', 'A'), True));\n" + "end.",
      {}, cwd.string());
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(Logged("Y=True")) << LogText();
  EXPECT_TRUE(fs::is_empty(cwd));
  std::vector<std::string> renamed;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename() != "grow.txt") renamed.push_back(e.path().filename().string());
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_NE(renamed[0], "victim.txt");
  EXPECT_EQ(renamed[0].size(), std::string("victim.txt").size());
  EXPECT_EQ(renamed[0][6], '.');
  EXPECT_EQ(ReadHostFile(folder / renamed[0]), content);
  // The cluster of this computer's C: (its "/"), within the step's bounds.
  struct statvfs sv {};
  ASSERT_EQ(statvfs("/", &sv), 0);
  const uint64_t cluster = std::max<uint64_t>(512, sv.f_frsize ? sv.f_frsize : sv.f_bsize);
  EXPECT_EQ(fs::file_size(folder / "grow.txt"), std::clamp<uint64_t>(cluster, 2048, 51200));
}

// A treated file in a folder the user may not change: this computer cannot delete it at its next
// start either, and the log says so; a ".bak" file is not "renamed" to itself and counted deleted.
TEST_F(HostBoundsEndToEnd, UndeletableFileIsSaidNotDeleted) {
  if (geteuid() != 0) GTEST_SKIP() << "the run needs a folder its user may not change";
  const fs::path data = root / "data";
  fs::create_directories(data);
  for (const char* name : {"v.com", "v.bak"})
    std::ofstream(data / name, std::ios::binary) << kEicar;
  // The run's folders belong to the user it runs as, all but the folder of the files.
  constexpr uid_t kNobody = 65534;
  for (const auto& e : fs::recursive_directory_iterator(root))
    ASSERT_EQ(lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
  ASSERT_EQ(chown(root.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown(data.c_str(), 0, 0), 0);
  fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  testsupport::ProgramRun run;
  run.uid = kNobody;
  run.env = {{"HOME", root.string()}};
  run.args = {"--version"};
  const ProgramResult probe = testsupport::RunProgram(prog / "qvt", run);
  if (probe.err.find("error while loading shared libraries") != std::string::npos)
    GTEST_SKIP() << "not available here: an ordinary user cannot load the program's libraries "
                    "from this build tree: "
                 << probe.err;
  run.args = {"RUN=Y", "SpoolLog=" + spool.string(), "ScanProcess=N", "DelVir=Y", data.string()};
  const ProgramResult r = testsupport::RunProgram(prog / "qvt", run);
  log = Lines(ReadHostFile(spool));
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  for (const char* name : {"v.com", "v.bak"}) {
    const std::string file = (data / name).string();
    EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(std::find(log.begin(), log.end(), file + kVirus + " failed") != log.end())
        << LogText();
    EXPECT_TRUE(Logged(
        "The file could not be deleted, and this computer has no deletion at reboot: " + file))
        << LogText();
  }
  EXPECT_FALSE(Logged((data / "v.com").string() + kVirus, "deleted"));
  EXPECT_FALSE(Logged("Deletion at reboot scheduled"));
  EXPECT_FALSE(Logged("A reboot is needed"));
}

// QuarantineFile with paths of this computer: a full path is stored once, under its own name (no
// second record as a drive path); a mask keeps its folder; a file of the program's own folder is
// not stored and answers false, saying why.
TEST_F(HostBoundsEndToEnd, HostPathsAreQuarantinedOnceUnderTheirOwnNames) {
  const fs::path q = root / "q";
  fs::create_directories(q / "m");
  std::ofstream(q / "c.txt") << "c";
  std::ofstream(q / "m" / "d.txt") << "d";
  std::ofstream(prog / "own.exe") << "MZ own";
  const ProgramResult r = RunScript(
      "begin\n"
      "  AddToLog('one=' + BoolToStr(QuarantineFile('" +
      (q / "c.txt").string() + "', 'x'), True));\n" +
      "  AddToLog('mask=' + BoolToStr(QuarantineFile('" + (q / "m").string() +
      "/*.txt', 'x'), True));\n" + "  AddToLog('own=' + BoolToStr(QuarantineFile('" +
      (prog / "own.exe").string() + "', 'x'), True));\n" + "end.");
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(Logged("one=True")) << LogText();
  EXPECT_TRUE(Logged("mask=True"));
  EXPECT_TRUE(Logged("Quarantined: " + (q / "m" / "d.txt").string()));
  EXPECT_TRUE(Logged("own=False"));
  EXPECT_TRUE(Logged("Not quarantined", (prog / "own.exe").string()));
  // The records are UTF-16 text with a byte-order mark; the names here are ASCII.
  std::multiset<std::string> sources;
  for (const fs::path& ini : FilesEndingWith(prog / "Quarantine", ".ini")) {
    const std::string bytes = ReadHostFile(ini);
    std::string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];
    for (const std::string& line : Lines(text))
      if (line.rfind("Src=", 0) == 0) sources.insert(line.substr(4));
  }
  EXPECT_EQ(sources,
            (std::multiset<std::string>{(q / "c.txt").string(), (q / "m" / "d.txt").string()}));
}

}  // namespace
