// The whole program as a user runs it: a copy of the built program folder (qvt and BASE/), an
// unattended "RUN=Y" scan of a folder of fixtures with the log spooled to a file, and the exit
// code. The fixtures come from the demo generator (qvtdemo) plus what a folder walk must not
// touch: a FIFO, a symbolic link to a folder outside with the test file in it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/HostInfo.h"
#include "platform/RegHive.h"
#include "support/ArcFixture.h"
#include "support/ContainerFixtures.h"
#include "support/HiveWriter.h"
#include "support/ImageFixture.h"
#include "support/NetServers.h"
#include "support/ProgramRun.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"
#include "tools/qvtdb/DbWriter.h"

namespace fs = std::filesystem;

namespace {

using testsupport::BuildDir;
using testsupport::HasLine;
using testsupport::Lines;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;

// A run whose own output is not part of the check (the spool log is).
ProgramResult RunProgram(const fs::path& exe, const std::vector<std::string>& args,
                         int timeoutSec = 300) {
  return testsupport::RunWithArgs(exe, args, timeoutSec);
}

class ScanEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    build = BuildDir();
    if (!fs::exists(build / "qvt") || !fs::exists(build / "BASE" / "main.qvt") ||
        !fs::exists(build / "qvtdemo"))
      GTEST_SKIP() << "the program, its databases and qvtdemo are built by the full build";
    prog = testsupport::CopyProgram(fs::path(tmp.path()));
  }

  ProgramResult Scan(const fs::path& folder, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{
        "RUN=Y", "SpoolLog=" + (fs::path(tmp.path()) / "scan.log").string(), "ScanProcess=N"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(folder.string());
    ProgramResult r = RunProgram(prog / "qvt", args);
    log = Lines(ReadHostFile(fs::path(tmp.path()) / "scan.log"));
    return r;
  }

  testsupport::TempDir tmp;
  fs::path build, prog;
  std::vector<std::string> log;
};

TEST_F(ScanEndToEnd, DemoFolderFindsEveryCopyOfTheTestFileAndExitsWithOne) {
  fs::path data = fs::path(tmp.path()) / "data";
  ASSERT_EQ(RunProgram(build / "qvtdemo", {data.string()}, 60).exitCode, 0);
  // What the walk must leave alone: a FIFO (opening it would block) and a link to a folder
  // outside that holds the test file.
  ASSERT_EQ(mkfifo((data / "pipe.com").c_str(), 0600), 0);
  fs::path outside = fs::path(tmp.path()) / "outside";
  fs::create_directories(outside);
  fs::copy_file(data / "eicar.com", outside / "linked.com");
  fs::create_directory_symlink(outside, data / "link");

  ProgramResult r = Scan(data);
  ASSERT_FALSE(r.timedOut) << "the scan did not end";
  EXPECT_EQ(r.exitCode, 1);

  const std::string virus = "Virus.DOS.EICAR-Test-File.a";
  EXPECT_TRUE(HasLine(log, "eicar.com >>>>> " + virus));
  EXPECT_TRUE(HasLine(log, "nested.zip/{ZIP}/inner/inner.zip/{ZIP}/eicar.com >>>>> " + virus));
  EXPECT_TRUE(HasLine(log, "invoice.eml/{E-MAIL:base64}/invoice.com >>>>> " + virus));
  // A virus line ends with the virus name, no blank after it.
  for (const auto& l : log)
    if (size_t at = l.find(" >>>>> "); at != std::string::npos) {
      EXPECT_EQ(l.substr(at), " >>>>> " + virus) << l;
    }
  EXPECT_FALSE(HasLine(log, "linked.com"));
  EXPECT_TRUE(HasLine(log, "pipe.com Not a regular file"));
  EXPECT_FALSE(HasLine(log, "pipe.com", ">>>"));
  EXPECT_FALSE(HasLine(log, "clean.zip", ">>>"));
  // The stages in order, each with its heading; the summary with the counts.
  std::vector<std::string> headings{"1. ", "2. ", "3. ", "4. ", "5. ", "6. ", "7. ", "8. ", "9. "};
  size_t at = 0;
  for (const auto& h : headings) {
    bool found = false;
    for (; at < log.size(); ++at)
      if (log[at].rfind(h, 0) == 0) {
        found = true;
        break;
      }
    EXPECT_TRUE(found) << "stage heading " << h;
  }
  EXPECT_TRUE(HasLine(log, "Files scanned: ", "viruses 3, suspicious 0"));
  EXPECT_TRUE(HasLine(log, "Elapsed time:"));
  // No temporary file of the archive kernel is left beside the program.
  for (const auto& e : fs::directory_iterator(prog))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// Archive members held in memory (the default) or all through temporary files (ArcMemoryMB=0):
// the same log, line for line, every clean member reported.
TEST_F(ScanEndToEnd, MembersInMemoryOrInFilesGiveTheSameLog) {
  fs::path data = fs::path(tmp.path()) / "data";
  ASSERT_EQ(RunProgram(build / "qvtdemo", {data.string()}, 60).exitCode, 0);
  std::ofstream(data / "pages.tgz", std::ios::binary) << testsupport::ArchiveBytes(
      "tgz", {{"a.exe", "MZ one"}, {"b.txt", std::string(70000, 'b')}});
  auto masked = [this] {
    std::vector<std::string> out;
    for (const std::string& l : log)
      if (l.rfind("Scan started at", 0) != 0 && l.rfind("Scan finished at", 0) != 0 &&
          l.rfind("Elapsed time:", 0) != 0)
        out.push_back(l);
    return out;
  };
  ASSERT_EQ(Scan(data, {"RepGoodFiles=Y", "ScanAllFiles=Y"}).exitCode, 1);
  const std::vector<std::string> inMemory = masked();
  fs::remove(fs::path(tmp.path()) / "scan.log");
  ASSERT_EQ(Scan(data, {"RepGoodFiles=Y", "ScanAllFiles=Y", "ArcMemoryMB=0"}).exitCode, 1);
  EXPECT_EQ(masked(), inMemory);
  EXPECT_TRUE(HasLine(inMemory, "pages.tgz/{GZIP}/pages.tar/{TAR}/b.txt - "));
}

// Names that are not text, a file deeper than the system's path limit and a file too large to
// fingerprint: the first two are found, reported, copied to the Infected folder and deleted as
// themselves (the clean decoy named as a lossy conversion would name the first stays), the last
// is said, and each readable file is scanned once.
TEST_F(ScanEndToEnd, EveryFileOfTheDiskIsReachedOrSaidToBeUnchecked) {
  fs::path data = fs::path(tmp.path()) / "reach";
  fs::create_directories(data);
  const std::string eicar = ReadHostFile(build / "samples" / "eicar.com");
  ASSERT_FALSE(eicar.empty());
  std::ofstream(data / "\xff\xfe.com", std::ios::binary) << eicar;
  std::ofstream(data / "\xef\xbf\xbd\xef\xbf\xbd.com") << "clean decoy";
  const std::string deep = testsupport::MakeDeepFolders(data.string(), std::string(60, 'd'), 97);
  ASSERT_FALSE(deep.empty());
  // The fixture reaches down there as the program does: through an open folder.
  auto openDeep = [&] {
    int fd = open(data.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 97 && fd >= 0; ++i) {
      int sub = openat(fd, std::string(60, 'd').c_str(), O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = sub;
    }
    return fd;
  };
  {
    int fd = openDeep();
    ASSERT_GE(fd, 0);
    int f = openat(fd, "deep.com", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(f, eicar.data(), eicar.size()), ssize_t(eicar.size()));
    close(f);
    close(fd);
  }
  {
    int f = open((data / "huge.com").c_str(), O_WRONLY | O_CREAT, 0644);
    const bool sparse = ftruncate(f, off_t(3) << 30) == 0;
    close(f);
    if (!sparse) fs::remove(data / "huge.com");
  }
  const bool huge = fs::exists(data / "huge.com");
  const fs::path base = fs::path(tmp.path()) / "qbase";
  ProgramResult r = Scan(data, {"ScanAllFiles=Y", "ModeVirus=1", "DelVir=Y", "UseInfected=Y",
                                "QuarantineBaseFolder=" + base.string()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  int found = 0;
  for (const auto& l : log)
    found += l.find(">>>>> Virus.DOS.EICAR-Test-File.a") != std::string::npos;
  EXPECT_EQ(found, 2);
  // The line names the file by its own bytes, never by the decoy's name.
  EXPECT_TRUE(HasLine(log, (data / "\xff\xfe.com").string() + " >>>>> ", " deleted"));
  EXPECT_FALSE(HasLine(log, "\xef\xbf\xbd"));
  EXPECT_TRUE(HasLine(log, "deep.com >>>>> ", " deleted"));
  // The outcome follows the virus name after one blank and ends the line.
  for (const auto& l : log)
    if (size_t at = l.find(" >>>>> "); at != std::string::npos) {
      EXPECT_EQ(l.substr(at), " >>>>> Virus.DOS.EICAR-Test-File.a deleted") << l;
    }
  EXPECT_TRUE(HasLine(log, "Files scanned: 3, ", "viruses 2, suspicious 0"));
  if (huge) {
    EXPECT_TRUE(HasLine(log, "huge.com 2 GiB or larger, not checked !"));
  }
  EXPECT_FALSE(fs::exists(data / "\xff\xfe.com"));
  EXPECT_EQ(ReadHostFile(data / "\xef\xbf\xbd\xef\xbf\xbd.com"), "clean decoy");
  {
    const int fd = openDeep();
    ASSERT_GE(fd, 0);
    EXPECT_NE(faccessat(fd, "deep.com", F_OK, AT_SYMLINK_NOFOLLOW), 0) << "deep.com not deleted";
    close(fd);
  }
  // Both were copied to the Infected folder before they were deleted.
  int copies = 0;
  for (const auto& e : fs::recursive_directory_iterator(base / "Infected"))
    if (e.path().extension() == ".dta") copies += ReadHostFile(e.path()) == eicar;
  EXPECT_EQ(copies, 2);
}

// What even the program's user cannot read, a file and a folder (run as an ordinary user, since
// root reads everything): each is said at the normal level, counted as not fully checked and
// never as scanned; nothing inside the folder is read.
TEST_F(ScanEndToEnd, UnreadableFileAndFolderAreSaidAndNotCountedAsScanned) {
  const fs::path data = fs::path(tmp.path()) / "shut";
  fs::create_directories(data / "closed");
  const std::string eicar = ReadHostFile(build / "samples" / "eicar.com");
  ASSERT_FALSE(eicar.empty());
  for (const char* name : {"ok.com", "locked.com", "closed/inside.com"})
    std::ofstream(data / name, std::ios::binary) << eicar;
  testsupport::ProgramRun run;
  run.args = {"RUN=Y", "SpoolLog=" + (fs::path(tmp.path()) / "scan.log").string(), "ScanProcess=N",
              data.string()};
  if (geteuid() == 0) {
    // The run's folders belong to the user it runs as.
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(chown(tmp.path().c_str(), kNobody, kNobody), 0);
    for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
      ASSERT_EQ(lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
    run.uid = kNobody;
    run.env = {{"HOME", tmp.path()}};
    // The sanitizer build links the program to shared libraries in its build tree, which an
    // ordinary user may be unable to reach (a clone in a private folder).
    testsupport::ProgramRun probe = run;
    probe.args = {"--version"};
    const ProgramResult p = testsupport::RunProgram(prog / "qvt", probe);
    if (p.err.find("error while loading shared libraries") != std::string::npos)
      GTEST_SKIP() << "not available here: an ordinary user cannot load the program's libraries "
                      "from this build tree: "
                   << p.err;
  }
  fs::permissions(data / "locked.com", fs::perms::none);
  fs::permissions(data / "closed", fs::perms::none);
  const ProgramResult r = testsupport::RunProgram(prog / "qvt", run);
  fs::permissions(data / "closed", fs::perms::owner_all);
  log = Lines(ReadHostFile(fs::path(tmp.path()) / "scan.log"));
  ASSERT_FALSE(r.timedOut);
  ASSERT_FALSE(log.empty()) << r.err;
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(HasLine(log, (data / "locked.com").string() + " Damaged or unreadable"));
  EXPECT_TRUE(HasLine(log, (data / "closed").string() + " Damaged or unreadable"));
  EXPECT_FALSE(HasLine(log, "inside.com"));
  EXPECT_FALSE(HasLine(log, "locked.com", ">>>"));
  EXPECT_TRUE(HasLine(log, "ok.com >>>>> Virus.DOS.EICAR-Test-File.a"));
  EXPECT_TRUE(HasLine(log, "Files scanned: 1, ", "viruses 1, suspicious 0"));
  EXPECT_TRUE(HasLine(log, "Objects not fully checked: 2"));
}

TEST_F(ScanEndToEnd, CleanFolderExitsWithZero) {
  fs::path data = fs::path(tmp.path()) / "clean";
  fs::create_directories(data / "sub");
  std::ofstream(data / "readme.txt") << "nothing here\n";
  std::ofstream(data / "sub" / "page.htm") << "<html></html>\n";
  ProgramResult r = Scan(data);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(HasLine(log, "Files scanned: ", "viruses 0, suspicious 0"));
}

TEST_F(ScanEndToEnd, NearCopyOfASampleIsSuspiciousAndExitsWithTwo) {
  // A shipped sample with its last byte changed: some of its sums still match (a partial match).
  fs::path data = fs::path(tmp.path()) / "near";
  fs::create_directories(data);
  std::ifstream in(build / "samples" / "qvt_sample_trojan.exe", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  bytes.back() = char(bytes.back() ^ 0x55);
  std::ofstream(data / "near.exe", std::ios::binary) << bytes;
  ProgramResult r = Scan(data);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(HasLine(log, "near.exe >>> ", "Trojan.Win32.QvtSample.a"));
  EXPECT_TRUE(HasLine(log, "Files scanned: ", "viruses 0, suspicious 1"));
}

TEST_F(ScanEndToEnd, DefaultProfileWithTwoScanLinesScansBothFolders) {
  fs::path a = fs::path(tmp.path()) / "a", b = fs::path(tmp.path()) / "b";
  ASSERT_EQ(RunProgram(build / "qvtdemo", {a.string()}, 60).exitCode, 0);
  fs::create_directories(b);
  fs::copy_file(a / "eicar.com", b / "second.com");
  std::ofstream(prog / "qvt.prf") << "Scan=" << a.string() << "\r\nScan=" << b.string()
                                  << "\r\nRUN=Y\r\nScanProcess=N\r\n"
                                  << "SpoolLog=" << (fs::path(tmp.path()) / "scan.log").string()
                                  << "\r\n";
  ProgramResult r = RunProgram(prog / "qvt", {});
  log = Lines(ReadHostFile(fs::path(tmp.path()) / "scan.log"));
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(HasLine(log, "eicar.com >>>>> "));
  EXPECT_TRUE(HasLine(log, "second.com >>>>> "));
}

// NOSCAN= of a subfolder leaves out that folder only: the files of the folder checked above it
// are scanned, and so is every other subfolder; a folder whose only subfolder is left out is
// scanned alone.
TEST_F(ScanEndToEnd, LeavingOutASubfolderStillScansTheFilesAboveIt) {
  const fs::path one = fs::path(tmp.path()) / "one", two = fs::path(tmp.path()) / "two";
  for (const fs::path& f : {one / "a.com", one / "b" / "x.com", two / "a.com", two / "b" / "x.com",
                            two / "c" / "d.com"}) {
    fs::create_directories(f.parent_path());
    std::ofstream(f, std::ios::binary) << testsupport::kEicar;
  }
  const std::string spool = (fs::path(tmp.path()) / "scan.log").string();
  ProgramResult r =
      RunProgram(prog / "qvt", {"RUN=Y", "ScanProcess=N", "SpoolLog=" + spool,
                                "Scan=" + one.string(), "NOSCAN=" + (one / "b").string(),
                                "Scan=" + two.string(), "NOSCAN=" + (two / "b").string()});
  log = Lines(ReadHostFile(spool));
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  for (const fs::path& found : {one / "a.com", two / "a.com", two / "c" / "d.com"})
    EXPECT_TRUE(HasLine(log, found.string() + " >>>>> ")) << found;
  EXPECT_FALSE(HasLine(log, "x.com")) << ReadHostFile(spool);
  EXPECT_TRUE(HasLine(log, "Files scanned: 3,"));
}

// The program's own folder (its quarantine among its data) is left out of folder scans, and said:
// a folder named to scan that lies in it is not checked (7, never a clean 0); passed on the way
// through a folder above it, it is said once and the rest of the walk is scanned as asked.
TEST_F(ScanEndToEnd, TheProgramsOwnFolderIsLeftOutAndSaid) {
  const fs::path inside = prog / "inside", outside = fs::path(tmp.path()) / "outside";
  for (const fs::path& f : {inside / "a.com", outside / "b.com"}) {
    fs::create_directories(f.parent_path());
    std::ofstream(f, std::ios::binary) << testsupport::kEicar;
  }
  ProgramResult r = Scan(inside, {"ScanSystem=N", "ScanSystemIPU=N"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_TRUE(HasLine(log, inside.string(), "left out: the program's own folder"));
  EXPECT_TRUE(HasLine(log, "Files scanned: 0,"));
  r = Scan(fs::path(tmp.path()), {"ScanSystem=N", "ScanSystemIPU=N"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(HasLine(log, prog.string(), "left out: the program's own folder"));
  EXPECT_TRUE(HasLine(log, (outside / "b.com").string() + " >>>>> "));
  EXPECT_FALSE(HasLine(log, (inside / "a.com").string() + " >>>>> "));
}

// One run with treatment on over the demo folder says what was done with every object found and
// keeps to the settings inside containers as on disk: the test file is deleted, the one inside
// the nested ZIP is said to be untreated (members never are) and its UNPACKED copy goes under the
// inner archive's own name; a mail member the exclude masks name is not scanned; the clean-file
// list's answer is said only for what it knows, and a container that held a finding is never
// reported clean.
TEST_F(ScanEndToEnd, TreatmentAndSettingsHoldForEveryObjectFound) {
  const fs::path data = fs::path(tmp.path()) / "data";
  ASSERT_EQ(RunProgram(build / "qvtdemo", {data.string()}, 60).exitCode, 0);
  fs::copy_file(fs::path(testsupport::SourceDir()) / "data" / "cleanfiles" / "qvt_clean_sample.txt",
                data / "docs" / "qvt_clean_sample.txt");
  ProgramResult r = Scan(data, {"DelVir=Y", "Unpack_Archives=Y", "ScanAllFiles=Y", "RepGoodFiles=Y",
                                "RepGoodCheck=Y", "ExcludeFiles=invoice.com"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  const std::string virus = "Virus.DOS.EICAR-Test-File.a";
  EXPECT_TRUE(HasLine(log, (data / "eicar.com").string() + " >>>>> " + virus + " deleted"));
  EXPECT_FALSE(fs::exists(data / "eicar.com"));
  EXPECT_TRUE(HasLine(log, "nested.zip/{ZIP}/inner/inner.zip/{ZIP}/eicar.com >>>>> " + virus +
                               " (inside an archive or container: not treated)"));
  EXPECT_TRUE(fs::exists(data / "archives" / "nested.zip"));
  EXPECT_TRUE(fs::exists(prog / "UNPACKED" / "ZIP" / "inner.zip" / "eicar.com"));
  for (const auto& e : fs::recursive_directory_iterator(prog / "UNPACKED"))
    EXPECT_NE(e.path().filename().string().rfind("qvt_", 0), 0u) << e.path();
  EXPECT_FALSE(HasLine(log, "invoice.com")) << ReadHostFile(fs::path(tmp.path()) / "scan.log");
  EXPECT_TRUE(HasLine(log, "Files not scanned, excluded by the masks"));
  EXPECT_TRUE(HasLine(log, "qvt_clean_sample.txt - checked, known good"));
  EXPECT_TRUE(HasLine(log, "letter.txt - checked, not in the clean-file list"));
  EXPECT_TRUE(HasLine(log, "clean.zip - checked, not in the clean-file list"));
  EXPECT_FALSE(HasLine(log, "nested.zip - checked"));
}

// A profile named by PROFILE= that is not there, or is no file that can be read, leaves the run
// without its options: nothing runs (4), as for a script that is not there.
TEST_F(ScanEndToEnd, ANamedProfileThatCannotBeReadStopsBeforeTheScan) {
  const fs::path data = fs::path(tmp.path()) / "data";
  fs::create_directories(data / "folder.prf");
  std::ofstream(data / "eicar.com", std::ios::binary) << testsupport::kEicar;
  for (const fs::path& profile : {data / "missing.prf", data / "folder.prf"}) {
    SCOPED_TRACE(profile.string());
    ProgramResult r = Scan(data, {"PROFILE=" + profile.string()});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find(profile.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("A profile named by PROFILE= could not be read: without its options "
                         "nothing is run"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(HasLine(log, "3. Files")) << ReadHostFile(fs::path(tmp.path()) / "scan.log");
    EXPECT_FALSE(HasLine(log, ">>>>>"));
  }
}

TEST_F(ScanEndToEnd, ExplicitFileArgumentIsScannedEvenOutsideTheDangerousTypes) {
  fs::path data = fs::path(tmp.path()) / "files";
  ASSERT_EQ(RunProgram(build / "qvtdemo", {data.string()}, 60).exitCode, 0);
  fs::rename(data / "eicar.com", data / "eicar.dat");
  // A quoted file argument: the quotes are not part of the name.
  ProgramResult r =
      Scan(fs::path(tmp.path()) / "nothing-there", {"\"" + (data / "eicar.dat").string() + "\""});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(HasLine(log, "eicar.dat >>>>> Virus.DOS.EICAR-Test-File.a"));
}

TEST_F(ScanEndToEnd, CommandLineScriptReachesItsParametersTheSystemAndTheNetwork) {
  testsupport::UdpReceiver syslog;
  ASSERT_GT(syslog.Port(), 0);
  const fs::path script = fs::path(tmp.path()) / "check.pas";
  std::ofstream(script)
      << "var L: TStringList;\n"
         "begin\n"
         "  AddToLog('param=' + GetParamByName('CheckTag'));\n"
         "  AddToLog('message=' + SysErrorMessage(5));\n"
         "  if WMI_Init('', 'root\\cimv2') and WMI_Query('SELECT Caption FROM "
         "Win32_OperatingSystem') and WMI_Fetch then\n"
         "    AddToLog('os=' + WMI_GetField('Caption'));\n"
         "  L := TStringList.Create;\n"
         "  if GetUserInfo('', L) then AddToLog('userinfo=' + IntToStr(L.Count));\n"
         "  L.Free;\n"
         "  AddToLog('host=' + GetComputerHash);\n"
         "  SendSyslogMessage('127.0.0.1:"
      << syslog.Port()
      << "', 'qvt: script done');\n"
         "  ExitQVT;\n"
         "end.\n";
  const fs::path spool = fs::path(tmp.path()) / "script.log";
  ProgramResult r = RunProgram(
      prog / "qvt", {"SCRIPT=" + script.string(), "SpoolLog=" + spool.string(), "CheckTag=e2e"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  log = Lines(ReadHostFile(spool));
  EXPECT_TRUE(HasLine(log, "param=e2e"));
  EXPECT_TRUE(HasLine(log, "message=Access is denied"));
  // This computer's own system, as Linux names it.
  const platform::HostFacts& host = platform::Host();
  EXPECT_TRUE(HasLine(log, "os=" + UTF8Encode(host.osName.empty() ? host.kernel : host.osName)));
  EXPECT_FALSE(HasLine(log, "os=Microsoft Windows"));
  EXPECT_TRUE(HasLine(log, "userinfo=0"));  // the host has no account database
  EXPECT_TRUE(HasLine(log, "host="));
  EXPECT_FALSE(HasLine(log, "is not available"));
  std::string datagram;
  ASSERT_TRUE(syslog.Receive(datagram));
  EXPECT_EQ(datagram, "qvt: script done");
}

TEST_F(ScanEndToEnd, SystemCheckOfAnOfflineImageListsEachValueOnceAndLogsItsHives) {
  // A 64-bit image: a quoted program path whose file is gone, a value of the user (one key in both
  // registry views), and a hive with unwritten changes in its logs (opened read-only).
  const fs::path img = fs::path(tmp.path()) / "img";
  {
    testsupport::ImageFixture image(img.string());
    image.Text(u"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", u"Armsvc",
               u"\"C:\\Program Files\\Common Files\\Adobe\\ARM\\1.0\\armsvc.exe\"");
    image.Text(u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", u"UserTool",
               u"C:\\Users\\Bob\\tool.exe");
    image.File("Windows/SysWOW64/kernel32.dll", "MZ");
    image.File("Users/Bob/tool.exe", "MZ");
    image.Load();
  }
  ASSERT_TRUE(testsupport::WriteEmptyHive((img / "Windows/System32/config/SAM").string(), true));
  const fs::path out = fs::path(tmp.path()) / "out";
  fs::create_directories(out);
  const fs::path script = fs::path(tmp.path()) / "check.pas";
  std::ofstream(script) << "begin\n  ExecuteSysCheckEx('" << (out / "r.htm").string()
                        << "', 16, false, 0);\n  ExitQVT;\nend.\n";
  const fs::path spool = fs::path(tmp.path()) / "check.log";
  ProgramResult r = RunProgram(
      prog / "qvt",
      {"MACHINE=" + img.string(), "SpoolLog=" + spool.string(), "SCRIPT=" + script.string()});
  ASSERT_FALSE(r.timedOut);
  // What the hives said reaches the spool log, whose name the command line gives.
  log = Lines(ReadHostFile(spool));
  EXPECT_TRUE(HasLine(log, "Registry hive ", "SAM")) << ReadHostFile(spool);
  EXPECT_TRUE(HasLine(log, "opened read-only"));
  // Each value once, the missing program with its whole path.
  const std::string xml = ReadHostFile(out / "r.xml");
  auto count = [&xml](const std::string& what) {
    size_t n = 0;
    for (size_t at = xml.find(what); at != std::string::npos; at = xml.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("X3=\"Armsvc\""), 1u) << xml;
  EXPECT_EQ(count("File=\"C:\\Program Files\\Common Files\\Adobe\\ARM\\1.0\\armsvc.exe\""), 1u)
      << xml;
  EXPECT_EQ(count("X3=\"UserTool\""), 1u) << xml;
}

TEST_F(ScanEndToEnd, RepairScriptOnAnImageWritesItsHivesOrSaysWhyNot) {
  // An offline Windows: SOFTWARE takes the change; SECURITY is no hive at all, so it is not
  // loaded and nothing stands in for it; beside SYSTEM the name of the new copy is a planted link.
  fs::path root = fs::path(tmp.path()) / "image";
  testsupport::ImageFixture image(root.string());
  image.Load().reset();
  fs::path config = root / "Windows" / "System32" / "config";
  std::ofstream(config / "SECURITY", std::ios::trunc) << "not a hive";
  fs::path outside = fs::path(tmp.path()) / "outside";
  std::ofstream(outside) << "outside";
  fs::create_symlink(outside, config / "SYSTEM.qvtnew");
  const testsupport::Bytes system = testsupport::ReadBytes((config / "SYSTEM").string());
  fs::path script = fs::path(tmp.path()) / "fix.pas";
  std::ofstream(script) << "begin\n"
                           "  RegKeyStrParamWrite('HKLM', 'SOFTWARE\\Vendor', 'Fixed', 'yes');\n"
                           "  RegKeyStrParamWrite('HKLM', 'SECURITY\\Policy', 'Fixed', 'yes');\n"
                           "  RegKeyIntParamWrite('HKLM', 'SYSTEM\\Select', 'Probe', 7);\n"
                           "  ExitQVT;\n"
                           "end.\n";
  fs::path spool = fs::path(tmp.path()) / "fix.log";
  ProgramResult r = RunProgram(
      prog / "qvt",
      {"MACHINE=" + root.string(), "SCRIPT=" + script.string(), "SpoolLog=" + spool.string()});
  ASSERT_FALSE(r.timedOut);
  log = Lines(ReadHostFile(spool));
  EXPECT_TRUE(HasLine(log, "SECURITY is missing or not a hive file; skipped"));
  EXPECT_TRUE(HasLine(log, "Value written: Fixed", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor"));
  EXPECT_TRUE(HasLine(log, "Value not written: Fixed", "HKEY_LOCAL_MACHINE\\SECURITY\\Policy"));
  EXPECT_FALSE(HasLine(log, "Value written: Fixed", "SECURITY"));
  EXPECT_TRUE(HasLine(log, "SYSTEM could not be written", "link or a special file"));
  // What is on disk afterwards.
  String msg;
  auto software = platform::OpenHiveFile((config / "SOFTWARE").string(), msg);
  ASSERT_TRUE(software) << UTF8Encode(msg);
  platform::RegValue v;
  EXPECT_TRUE(software->FindValue(software->FindChild(software->Root(), u"Vendor"), u"Fixed", &v));
  EXPECT_EQ(testsupport::ReadBytes((config / "SYSTEM").string()), system);
  EXPECT_EQ(ReadHostFile(outside), "outside");
  EXPECT_TRUE(fs::is_symlink(config / "SYSTEM.qvtnew"));
}

// Containers a user meets in the wild, each with what the log must say: members of every ZIP
// method found, whatever cannot be read said to be not fully checked (with the archive's name)
// and counted in the summary, bombs held without filling the disk.
TEST_F(ScanEndToEnd, ContainersAreReadOrSaidToBeNotFullyChecked) {
  const fs::path data = fs::path(tmp.path()) / "containers";
  fs::create_directories(data);
  const std::string eicar = ReadHostFile(build / "samples" / "eicar.com");
  const std::string trojan = ReadHostFile(build / "samples" / "qvt_sample_trojan.exe");
  ASSERT_FALSE(eicar.empty());
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(data / name, std::ios::binary) << bytes;
  };
  auto archive = [](const testsupport::ArcMembers& members, bool tar = false) {
    return testsupport::ArchiveBytes(tar ? "tar" : "zip", members);
  };
  auto gzip = [](const std::string& bytes) { return testsupport::ZlibPack(bytes, 31); };  // no name
  const std::string uuEicar = testsupport::UUEncode("eicar.com", eicar, "\n");  // bare line feeds

  const std::string virus = " >>>>> Virus.DOS.EICAR-Test-File.a";
  std::vector<std::pair<std::string, std::string>> expect;  // a line holding both parts
  write("implode.zip",
        testsupport::ZipOfPacked({{"eicar.com", eicar, 6, 0, testsupport::Implode(eicar, 0)}}));
  expect.push_back({"implode.zip/{ZIP}/eicar.com", virus});
  if (std::system("7z > /dev/null 2>&1") == 0) {
    write("qvt_sample_trojan.exe", trojan);
    const std::string cmd = "cd '" + data.string() +
                            "' && 7z a -tzip -mm=Deflate64 d64.zip qvt_sample_trojan.exe > "
                            "/dev/null && rm qvt_sample_trojan.exe";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    expect.push_back({"d64.zip/{ZIP}/qvt_sample_trojan.exe", " >>>>> Trojan.Win32.QvtSample.a"});
  }
  write("shrunk.zip", testsupport::ZipOfPacked({{"old.exe", "MZ old", 1, 0, "\x12\x34"}}));
  expect.push_back({"shrunk.zip old.exe Cannot be unpacked", "not fully checked !"});
  const std::string zip = archive({{"x.exe", std::string(5000, 'x')}});
  write("cut.zip", zip.substr(0, zip.size() / 2));
  expect.push_back({"cut.zip ", "not fully checked !"});
  write("bomb.zip", archive({{"big.exe", std::string(20000000, '\0')}}));
  expect.push_back({"bomb.zip big.exe MailBomb detected !", "not fully checked !"});
  write("zeros.exe.gz", gzip(std::string(200000000, '\0')));
  expect.push_back({"zeros.exe.gz zeros.exe MailBomb detected !", "not fully checked !"});
  std::string deep = eicar;
  for (int i = 0; i < 75; ++i) deep = archive({{"n.zip", deep}});
  write("deep.zip", deep);
  expect.push_back({"/{ZIP}/n.zip Nesting too deep", "not checked !"});
  std::string noise(6 << 20, '\0');
  unsigned seed = 1;
  for (auto& c : noise) c = char((seed = seed * 1103515245 + 12345) >> 16);
  write("big.zip", archive({{"noise.bin", noise}}));
  expect.push_back(
      {"big.zip Not unpacked: larger than the archive size limit of 5 MB", "not fully checked !"});
  write("eicar.mim", uuEicar);
  expect.push_back({"eicar.mim/{MIME}/eicar.com", virus});
  write("single.eml", "From: a@b\nContent-Transfer-Encoding: x-uue\n\n" + uuEicar);
  expect.push_back({"single.eml/{E-MAIL:x-uue}/MainBody", virus});
  write("x.tgz", gzip(archive({{"eicar.com", eicar}}, true)));
  expect.push_back({"x.tgz/{GZIP}/x.tar/{TAR}/eicar.com", virus});
  const fs::path fifo = fs::path(tmp.path()) / "fifo.com";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  expect.push_back({"fifo.com Not a regular file", "skipped"});

  ProgramResult r = Scan(data, {fifo.string()});
  ASSERT_FALSE(r.timedOut) << "the scan did not end";
  EXPECT_EQ(r.exitCode, 1);
  for (const auto& [a, b] : expect) EXPECT_TRUE(HasLine(log, a, b)) << a << " ... " << b;
  EXPECT_TRUE(HasLine(log, "Objects not fully checked: "));
  EXPECT_FALSE(HasLine(log, "fifo.com", ">>>"));
}

}  // namespace

namespace {

// Every stage switched on, unattended: nobody can answer the kernel-mode question, so the run
// takes the safe answer (No: the scan does not start), says so and ends by itself, with the code
// of a run that did not do what was asked; without that question every stage runs and the
// program ends when the run ends.
TEST_F(ScanEndToEnd, UnattendedRunWithEveryStageEndsByItself) {
  fs::path data = fs::path(tmp.path()) / "all";
  fs::create_directories(data);
  std::ofstream(data / "readme.txt") << "nothing here\n";
  const std::vector<std::string> every{"RootKitDetect=Y",     "AntiRootKitSystemUser=Y",
                                       "ScanProcess=Y",       "ScanSystem=Y",
                                       "ScanSystemIPU=Y",     "CheckLSP=Y",
                                       "AutoRepairLSP=Y",     "KeyloggerSearch=Y",
                                       "SearchTrojanPorts=Y", "AutoFixSysProblems=Y",
                                       "EvLevel=3",           "ExtEvCheck=Y"};
  std::vector<std::string> withKernel = every;
  withKernel.push_back("AntiRootKitSystemKernel=Y");
  ProgramResult r = Scan(data, withKernel);
  ASSERT_FALSE(r.timedOut) << "the run waited for an answer";
  EXPECT_EQ(r.exitCode, 6);
  EXPECT_TRUE(HasLine(log, "Nobody can answer here, the answer taken is No: "));
  EXPECT_FALSE(HasLine(log, "Elapsed time:"));

  r = Scan(data, every);
  ASSERT_FALSE(r.timedOut) << "the run did not end";
  EXPECT_EQ(r.exitCode, 0);
  for (const char* h : {"1. ", "2. ", "3. ", "4. ", "5. ", "6. ", "7. ", "8. ", "9. "}) {
    bool found = false;
    for (const auto& l : log) found = found || l.rfind(h, 0) == 0;
    EXPECT_TRUE(found) << "stage heading " << h;
  }
  EXPECT_TRUE(HasLine(log, "Elapsed time:"));
}

// A main database cut short before its records end is reported; the others load and the scan
// runs with what was read.
TEST_F(ScanEndToEnd, MainDatabaseCutShortIsReportedAndTheScanGoesOn) {
  qvtdb::DbOptions o;
  o.date = 46000;
  o.recordCount = 5;
  const TBytes cut = {0x00, 4, 'C', 'u', 't', '.'};  // the first record ends inside its name
  const TBytes file = qvtdb::PackDatabase(cut, o);
  std::ofstream(prog / "BASE" / "main0.qvt", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  fs::path data = fs::path(tmp.path()) / "one";
  fs::create_directories(data);
  std::ofstream(data / "eicar.com", std::ios::binary) << testsupport::kEicar;
  ProgramResult r = Scan(data);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(HasLine(log, "QVT-001", "main0.qvt"));
  EXPECT_TRUE(HasLine(log, "eicar.com >>>>> Virus.DOS.EICAR-Test-File.a"));
}

// The self-guard switched on at start (AG=1) on a simulated machine whose kernel loads the guard
// driver, while a script runs: a request from outside to end the program (SIGTERM) is taken as
// the Exit command, whose question nobody answers here; a second one would end the program at
// once, and is refused.
TEST_F(ScanEndToEnd, SelfGuardRefusesAnEndFromOutside) {
  testsupport::SimMachine sim((fs::path(tmp.path()) / "m").string());
  sim.Set("Token", "Enabled", "SeLoadDriverPrivilege").Folder('C', "Windows/system32/drivers");
  sim.Volume('D', "io");  // where the script and the spool log lie on that machine
  sim.File('D', "wait.pas", "begin\r\n  AddToLog('waiting');\r\n  Sleep(60);\r\nend.\r\n");
  sim.WriteIni();
  const fs::path spool = fs::path(sim.HostPath('D', "guard.log"));
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("QVT_MACHINE");
    // The run ends killed: its temporary folder goes with the test's.
    setenv("TMPDIR", tmp.path().c_str(), 1);
    FILE* devnull = freopen("/dev/null", "w", stdout);
    (void)devnull;
    const std::string exe = (prog / "qvt").string(), machine = "MACHINE=" + sim.folder(),
                      script = "SCRIPT=" + sim.HostPath('D', "wait.pas"),
                      log = "SpoolLog=" + spool.string();
    execl(exe.c_str(), exe.c_str(), machine.c_str(), "AG=1", script.c_str(), log.c_str(), nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  auto waitFor = [&](const std::string& text) {
    for (int i = 0; i < 600; ++i) {
      if (ReadHostFile(spool).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  EXPECT_TRUE(waitFor("waiting"));
  kill(pid, SIGTERM);
  EXPECT_TRUE(waitFor("The self-guard is active"));  // the Exit command's question
  kill(pid, SIGTERM);
  EXPECT_TRUE(waitFor("a request from outside to end the program was refused"));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program ended";
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

// The whole rootkit search, both repair switches on, run by a script on clean offline images of
// 32-bit and 64-bit Windows that hold services: nothing is reported, the checks that need a
// running Windows say they are not available here.
TEST_F(ScanEndToEnd, RootkitSearchOnCleanImagesReportsNothing) {
  for (bool win64 : {false, true}) {
    const fs::path root = fs::path(tmp.path()) / (win64 ? "img64" : "img32");
    testsupport::ImageFixture img(root.string());
    if (win64) img.File("Windows/SysWOW64/kernel32.dll", "MZ");
    for (const char16_t* name : {u"Disk", u"Tcpip", u"Spooler"}) {
      const String key = u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + String(name);
      img.Dword(key, u"Type", String(name) == u"Spooler" ? 0x10 : 1);
      img.Text(key, u"ImagePath", u"System32\\drivers\\" + String(name) + u".sys", true);
    }
    img.Load();  // writes the hives
    const fs::path script = fs::path(tmp.path()) / "rk.pas";
    std::ofstream(script) << "begin\r\n  SearchRootkit(true, true);\r\n  ExitQVT;\r\nend.\r\n";
    const fs::path spool = fs::path(tmp.path()) / (win64 ? "rk64.log" : "rk32.log");
    ProgramResult r = RunProgram(
        prog / "qvt",
        {"MACHINE=" + root.string(), "SCRIPT=" + script.string(), "SpoolLog=" + spool.string()});
    ASSERT_FALSE(r.timedOut) << win64;
    EXPECT_EQ(r.exitCode, 0) << win64;
    const std::vector<std::string> lines = Lines(ReadHostFile(spool));
    EXPECT_TRUE(HasLine(lines, "not available here")) << win64;
    EXPECT_FALSE(HasLine(lines, "Rootkit activity")) << win64;
    EXPECT_FALSE(HasLine(lines, "Error in the rootkit search")) << win64;
  }
}

}  // namespace

// A folder of every container variant, each holding the standard test file: an unattended scan
// finds it in each, or says for the container that it was not fully checked, naming it by this
// computer's path as every other line does.
TEST_F(ScanEndToEnd, EveryContainerVariantFindsTheTestFileOrSaysItWasNotFullyChecked) {
  fs::path data = fs::path(tmp.path()) / "variants";
  fs::create_directories(data);
  const auto fixtures = testsupport::WriteContainerFixtures(data.string(), testsupport::kEicar);
  // A program in a file named as an archive: the heuristic line of the extended check.
  std::ofstream(data / "notes.txt.zip", std::ios::binary) << "MZ" << std::string(100, '\0');
  ProgramResult r = Scan(data, {"ScanAllFiles=Y", "EvLevel=3", "ExtEvCheck=Y"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  const std::string virus = ">>>>> Virus.DOS.EICAR-Test-File.a";
  for (const auto& f : fixtures) {
    const std::string name = (data / f.file).string();
    if (f.reached)
      EXPECT_TRUE(HasLine(log, name + "/{", virus)) << f.file;
    else
      EXPECT_TRUE(HasLine(log, name + " ", "not fully checked !")) << f.file;
  }
  for (const std::string& l : log) {
    if (l.find("not fully checked") == std::string::npos) continue;
    EXPECT_EQ(l.find("C:\\"), std::string::npos) << l;
    EXPECT_EQ(l.find("checked ! ("), std::string::npos) << l;
  }
  EXPECT_TRUE(HasLine(log, (data / "notes.txt.zip").string() + " - ", " (Level "));
}
