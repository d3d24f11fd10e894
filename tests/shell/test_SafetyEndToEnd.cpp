// The whole program as a user runs it, on what an attacker or a runaway script may bring: an update
// server that serves a forged index (refused, the databases stay and the demo still finds every
// virus) and a signed one (installed, with the key the settings name); a script waiting in a Sleep
// loop that the first SIGTERM ends; a script whose values pass its memory budget.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/ProgramRun.h"
#include "support/TestHttpServer.h"
#include "support/TestSupport.h"
#include "support/UpdateFixture.h"
#include "tools/qvtdb/DbWriter.h"

namespace fs = std::filesystem;
using testsupport::HasLine;
using testsupport::Lines;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;

namespace {

// Runs of the programs of the build (qvt, qvtdemo); their own output is not part of the checks.
using testsupport::RunWithArgs;

class SafetyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    build = testsupport::BuildDir();
    if (!fs::exists(build / "qvt") || !fs::exists(build / "BASE" / "main.qvt") ||
        !fs::exists(build / "qvtdemo") || !fs::exists(build / "qvtupd.pub"))
      GTEST_SKIP()
          << "the program, its databases, its update key and qvtdemo come with the full build";
    // The program folder as it ships: the program, its databases and the public key of the updates.
    prog = testsupport::CopyProgram(fs::path(tmp.path()));
    fs::copy_file(build / "qvtupd.pub", prog / "qvtupd.pub");
    spool = fs::path(tmp.path()) / "run.log";
  }
  fs::path Script(const std::string& name, const std::string& text) {
    const fs::path p = fs::path(tmp.path()) / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // The arguments of a run of the script; the spool log starts empty.
  std::vector<std::string> Args(const fs::path& script) {
    fs::remove(spool);
    return {"SCRIPT=" + script.string(), "SpoolLog=" + spool.string()};
  }
  std::vector<std::string> Log() { return Lines(ReadHostFile(spool)); }

  testsupport::TempDir tmp;
  fs::path build, prog, spool;
};

TEST_F(SafetyEndToEnd, ForgedUpdateIsRefusedSignedOneIsInstalled) {
  const std::string realMain = ReadHostFile(prog / "BASE" / "main.qvt");
  const TBytes emptyDb = qvtdb::PackDatabase(TBytes(), qvtdb::DbOptions());
  qvtdb::UpdateFile forged{"main.qvt", std::string(emptyDb.begin(), emptyDb.end()), ""};
  const std::string index = qvtdb::BuildUpdateIndex({forged}, 5.0, 5.77);
  testsupport::TestHttpServer srv;
  srv.Set("/up/qvtupd.zip", {200, testsupport::UpdateZip(index, ""), ""});
  srv.Set("/up/main.qvt", {200, forged.Data, ""});
  const fs::path upd =
      Script("upd.pas", "begin ExecuteAVUpdateEx('" + srv.Base() + "up/', 1, '', '', ''); end.");

  // Unsigned: refused with the reason, nothing of it downloaded or installed; the update the
  // script asked for did not happen (8).
  auto r = RunWithArgs(prog / "qvt", Args(upd));
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 8);
  EXPECT_TRUE(HasLine(Log(), "Update failed: The update index is not signed"))
      << ReadHostFile(spool);
  EXPECT_EQ(ReadHostFile(prog / "BASE" / "main.qvt"), realMain);
  EXPECT_EQ(srv.Requests().size(), 1u);

  // Signed with a key the shipped public key does not match: refused as well.
  srv.Set("/up/qvtupd.zip", {200, testsupport::SignedUpdateZip(index), ""});
  r = RunWithArgs(prog / "qvt", Args(upd));
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(HasLine(Log(), "Update failed: The signature of the update index is not valid"));
  EXPECT_EQ(ReadHostFile(prog / "BASE" / "main.qvt"), realMain);

  // The demo scan still finds every copy of the test file.
  const fs::path demo = fs::path(tmp.path()) / "demo";
  ASSERT_EQ(RunWithArgs(build / "qvtdemo", {demo.string()}, 60).exitCode, 0);
  fs::remove(spool);
  r = RunWithArgs(prog / "qvt",
                  {"RUN=Y", "SpoolLog=" + spool.string(), "ScanProcess=N", demo.string()}, 300);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(HasLine(Log(), "Files scanned: ", "viruses 3, suspicious 0"));

  // The key named by the settings signs a new file in: it is installed.
  const auto& keys = testsupport::TestUpdateKeys();
  std::ofstream(fs::path(tmp.path()) / "test.pub") << keys.Public;
  std::ofstream(prog / "qvt.ini") << "[Update]\r\nPublicKey="
                                  << (fs::path(tmp.path()) / "test.pub").string() << "\r\n";
  qvtdb::UpdateFile note{"note.txt", "a file the update adds\r\n", ""};
  srv.Set("/up/qvtupd.zip", {200,
                             testsupport::SignedUpdateZip(
                                 qvtdb::BuildUpdateIndex({note}, 5.0, 5.77, "2099-01-01 00:00:00")),
                             ""});
  srv.Set("/up/note.txt", {200, note.Data, ""});
  r = RunWithArgs(prog / "qvt", Args(upd));
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(ReadHostFile(prog / "BASE" / "note.txt"), note.Data) << ReadHostFile(spool);
  EXPECT_FALSE(HasLine(Log(), "Update failed"));
}

// The first SIGTERM is the Exit command: it reaches the script waiting in Sleep (sent at the
// debug line Sleep writes as its wait begins), and the program ends with the code of an
// interrupted run.
TEST_F(SafetyEndToEnd, FirstSigtermEndsAScriptInASleepLoop) {
  const fs::path loop =
      Script("loop.pas", "begin AddToLog('looping'); while true do Sleep(100); end.");
  testsupport::ProgramRun run;
  run.args = Args(loop);
  run.args.push_back("DEBUG=Y");
  run.signalWhenFile = spool.string();
  run.signalWhenText = "[DEBUG]>Sleep: 100 s";
  run.signal = SIGTERM;
  // Far longer than the stop takes; a Sleep(100) that ignored the stop would hold it for minutes.
  run.timeoutSec = 90;
  const ProgramResult r = testsupport::RunProgram(prog / "qvt", run);
  ASSERT_FALSE(r.timedOut) << "the first SIGTERM did not end the script\n" << ReadHostFile(spool);
  EXPECT_TRUE(HasLine(Log(), "looping"));
  EXPECT_EQ(r.exitCode, 6);  // interrupted
}

// A script whose values pass the run's memory budget ends with its error (the program with it).
TEST_F(SafetyEndToEnd, ScriptPastItsMemoryBudgetEndsWithAnError) {
  const fs::path grow =
      Script("grow.pas", "var s: string; begin s := 'x'; while true do s := s + s; end.");
  const ProgramResult r = RunWithArgs(prog / "qvt", Args(grow));
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(HasLine(Log(),
                      "Script Runtime Error: [Out of memory: the values of the script would pass "
                      "its budget of 256 MB]"))
      << ReadHostFile(spool);
  EXPECT_EQ(r.exitCode, 8);  // the script ended with an error
}

}  // namespace
