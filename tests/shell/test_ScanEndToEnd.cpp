// The whole program as a user runs it: a copy of the built program folder (qvt and BASE/), an
// unattended "RUN=Y" scan of a folder of fixtures with the log spooled to a file, and the exit
// code. The fixtures come from the demo generator (qvtdemo) plus what a folder walk must not
// touch: a FIFO, a symbolic link to a folder outside with the test file in it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ProgramRun.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::RunProgram;
using RunResult = testsupport::ProgramResult;

std::string ReadFile(const fs::path& p) { return testsupport::ReadFileText(p); }
std::vector<std::string> Lines(const std::string& text) { return testsupport::TextLines(text); }
fs::path BuildDir() { return testsupport::BuildDir(); }

class ScanEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    build = BuildDir();
    if (!fs::exists(build / "qvt") || !fs::exists(build / "BASE" / "main.qvt") ||
        !fs::exists(build / "qvtdemo"))
      GTEST_SKIP() << "the program, its databases and qvtdemo are built by the full build";
    prog = fs::path(tmp.path()) / "prog";
    testsupport::CopyProgram(prog);
  }

  RunResult Scan(const fs::path& folder, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{
        "RUN=Y", "SpoolLog=" + (fs::path(tmp.path()) / "scan.log").string(), "ScanProcess=N"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(folder.string());
    RunResult r = RunProgram(prog / "qvt", args);
    log = Lines(ReadFile(fs::path(tmp.path()) / "scan.log"));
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

  RunResult r = Scan(data);
  ASSERT_FALSE(r.timedOut) << "the scan did not end";
  EXPECT_EQ(r.exitCode, 1);

  const std::string virus = "Virus.DOS.EICAR-Test-File.a";
  EXPECT_TRUE(HasLine(log, "eicar.com >>>>> " + virus));
  EXPECT_TRUE(HasLine(log, "nested.zip/{ZIP}/inner/inner.zip/{ZIP}/eicar.com >>>>> " + virus));
  EXPECT_TRUE(HasLine(log, "invoice.eml/{E-MAIL:base64}/invoice.com >>>>> " + virus));
  EXPECT_FALSE(HasLine(log, "linked.com"));
  EXPECT_FALSE(HasLine(log, "pipe.com"));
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

TEST_F(ScanEndToEnd, CleanFolderExitsWithZero) {
  fs::path data = fs::path(tmp.path()) / "clean";
  fs::create_directories(data / "sub");
  std::ofstream(data / "readme.txt") << "nothing here\n";
  std::ofstream(data / "sub" / "page.htm") << "<html></html>\n";
  RunResult r = Scan(data);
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
  RunResult r = Scan(data);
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
  RunResult r = RunProgram(prog / "qvt", {});
  log = Lines(ReadFile(fs::path(tmp.path()) / "scan.log"));
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(HasLine(log, "eicar.com >>>>> "));
  EXPECT_TRUE(HasLine(log, "second.com >>>>> "));
}

TEST_F(ScanEndToEnd, ExplicitFileArgumentIsScannedEvenOutsideTheDangerousTypes) {
  fs::path data = fs::path(tmp.path()) / "files";
  ASSERT_EQ(RunProgram(build / "qvtdemo", {data.string()}, 60).exitCode, 0);
  fs::rename(data / "eicar.com", data / "eicar.dat");
  // A quoted file argument: the quotes are not part of the name.
  RunResult r =
      Scan(fs::path(tmp.path()) / "nothing-there", {"\"" + (data / "eicar.dat").string() + "\""});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(HasLine(log, "eicar.dat >>>>> Virus.DOS.EICAR-Test-File.a"));
}

}  // namespace
