#pragma once
// A test fixture that runs a copy of the built program (offscreen, on this computer) with the
// given arguments or script texts (SCRIPT=) and reads the run's spool log.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/ProgramRun.h"
#include "support/TestSupport.h"

namespace testsupport {

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    build = std::filesystem::path(BuildDir());
    if (!std::filesystem::exists(build / "qvt") ||
        !std::filesystem::exists(build / "BASE" / "main.qvt"))
      GTEST_SKIP() << "the program and its databases are built by the full build";
    root = tmp.path();
    prog = CopyProgram(root);
  }
  // Runs the program with the arguments; its spool log (of this run alone) is read into log.
  ProgramResult Run(std::vector<std::string> AArgs, int ATimeoutSec = 240) {
    std::filesystem::remove(spool);  // the program appends to its spool log
    AArgs.push_back("SpoolLog=" + spool.string());
    ProgramResult r = RunWithArgs(prog / "qvt", AArgs, ATimeoutSec);
    log = Lines(ReadHostFile(spool));
    return r;
  }
  // Runs the script text with the extra arguments.
  ProgramResult RunScript(const std::string& AText, std::vector<std::string> AArgs = {},
                          int ATimeoutSec = 240) {
    const std::filesystem::path script = root / "run.pas";
    std::ofstream(script, std::ios::trunc) << AText;
    AArgs.push_back("SCRIPT=" + script.string());
    return Run(std::move(AArgs), ATimeoutSec);
  }
  std::string Log() const {
    std::string all;
    for (const auto& l : log) all += l + "\n";
    return all;
  }

  TempDir tmp;
  std::filesystem::path build, root, prog, spool = std::filesystem::path(tmp.path()) / "script.log";
  std::vector<std::string> log;
};

}  // namespace testsupport
