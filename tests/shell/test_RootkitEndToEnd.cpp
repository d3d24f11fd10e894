// The rootkit search through the real program (a copy of the built program folder, offscreen,
// RUN=Y): on an offline Windows disk its checks of a running Windows are said to be unavailable
// once; on a simulated machine the kernel check looks near the service table's store instruction
// for the other instructions that use the descriptor and writes what it found as debug lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ImageFixture.h"
#include "support/PeWriter.h"
#include "support/ProgramRun.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::Lines;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;

const char kNotHere[] = "not available here: the program does not run inside Windows";

class RootkitEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    build = fs::path(testsupport::BuildDir());
    if (!fs::exists(build / "qvt") || !fs::exists(build / "BASE" / "main.qvt"))
      GTEST_SKIP() << "the program and its databases are built by the full build";
    prog = fs::path(tmp.path()) / "prog";
    fs::create_directories(prog);
    fs::copy_file(build / "qvt", prog / "qvt");
    fs::copy(build / "BASE", prog / "BASE", fs::copy_options::recursive);
  }
  ProgramResult Run(std::vector<std::string> args) {
    fs::remove(spool);
    args.push_back("SpoolLog=" + spool.string());
    ProgramResult r = testsupport::RunWithArgs(prog / "qvt", args, 240);
    log = Lines(ReadHostFile(spool));
    return r;
  }
  size_t Count(const std::string& part) const {
    return size_t(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos;
    }));
  }
  std::string Log() const {
    std::string all;
    for (const auto& l : log) all += l + "\n";
    return all;
  }

  testsupport::TempDir tmp;
  fs::path build, prog, spool = fs::path(tmp.path()) / "scan.log";
  std::vector<std::string> log;
};

// On an offline disk nothing runs: the search says once that its checks of a running Windows are
// not available, instead of naming every library of its database as not loaded.
TEST_F(RootkitEndToEnd, OfflineDiskSaysOnceThatTheChecksAreNotAvailable) {
  const fs::path root = fs::path(tmp.path()) / "image";
  testsupport::ImageFixture img(root.string());
  img.File("Windows/System32/ntdll.dll", "MZ");
  img.File("Windows/System32/kernel32.dll", "MZ");
  img.File("data/readme.txt", "nothing here\n");
  img.Load().reset();
  ProgramResult r = Run({"RUN=Y", "MACHINE=" + root.string(), "ScanProcess=N", "ScanSystem=N",
                         "ScanSystemIPU=N", "CheckLSP=N", "KeyloggerSearch=N",
                         "SearchTrojanPorts=N", "RootKitDetect=Y", "C:\\data"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(Count(kNotHere), 1u) << Log();
  EXPECT_EQ(Count("The library is not loaded"), 0u) << Log();
  EXPECT_TRUE(HasLine(log, "Checking hidden processes and services")) << Log();
  EXPECT_EQ(r.exitCode, 0) << Log();
}

}  // namespace
