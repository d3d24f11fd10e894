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
using testsupport::ProgramRun;
using testsupport::TextLines;

namespace {

class SafetyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::ProgramBuilt() || !fs::exists(fs::path(testsupport::BuildDir()) / "qvtdemo"))
      GTEST_SKIP() << "the program, its databases and qvtdemo are built by the full build";
    prog = fs::path(tmp.path()) / "prog";
    testsupport::CopyProgram(prog);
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
  std::vector<std::string> Log() { return TextLines(testsupport::ReadHostFile(spool.string())); }

  testsupport::TempDir tmp;
  fs::path prog, spool;
};

TEST_F(SafetyEndToEnd, ForgedUpdateIsRefusedSignedOneIsInstalled) {
  const std::string realMain = testsupport::ReadHostFile((prog / "BASE" / "main.qvt").string());
  const TBytes emptyDb = qvtdb::PackDatabase(TBytes(), qvtdb::DbOptions());
  qvtdb::UpdateFile forged{"main.qvt", std::string(emptyDb.begin(), emptyDb.end()), ""};
  const std::string index = qvtdb::BuildUpdateIndex({forged}, 5.0, 5.77);
  testsupport::TestHttpServer srv;
  srv.Set("/up/qvtupd.zip", {200, testsupport::UpdateZip(index, ""), ""});
  srv.Set("/up/main.qvt", {200, forged.Data, ""});
  const fs::path upd = Script(
      "upd.pas", "begin ExecuteAVUpdateEx('" + srv.Base() + "up/', 1, '', '', ''); ExitQVT; end.");

  // Unsigned: refused with the reason, nothing of it downloaded or installed.
  auto r = testsupport::RunProgram(prog / "qvt", Args(upd), 120);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(HasLine(Log(), "Update failed: The update index is not signed"))
      << testsupport::ReadHostFile(spool.string());
  EXPECT_EQ(testsupport::ReadHostFile((prog / "BASE" / "main.qvt").string()), realMain);
  EXPECT_EQ(srv.Requests().size(), 1u);

  // Signed with a key the shipped public key does not match: refused as well.
  srv.Set("/up/qvtupd.zip", {200, testsupport::SignedUpdateZip(index), ""});
  r = testsupport::RunProgram(prog / "qvt", Args(upd), 120);
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(HasLine(Log(), "Update failed: The signature of the update index is not valid"));
  EXPECT_EQ(testsupport::ReadHostFile((prog / "BASE" / "main.qvt").string()), realMain);

  // The demo scan still finds every copy of the test file.
  const fs::path demo = fs::path(tmp.path()) / "demo";
  ASSERT_EQ(
      testsupport::RunProgram(fs::path(testsupport::BuildDir()) / "qvtdemo", {demo.string()}, 60)
          .exitCode,
      0);
  fs::remove(spool);
  r = testsupport::RunProgram(
      prog / "qvt", {"RUN=Y", "SpoolLog=" + spool.string(), "ScanProcess=N", demo.string()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(HasLine(Log(), "Files scanned: ", "viruses 3, suspicious 0"));

  // The key named by the settings signs a new file in: it is installed.
  const auto& keys = testsupport::TestUpdateKeys();
  std::ofstream(fs::path(tmp.path()) / "test.pub") << keys.Public;
  std::ofstream(prog / "qvt.ini") << "[Update]\r\nPublicKey="
                                  << (fs::path(tmp.path()) / "test.pub").string() << "\r\n";
  qvtdb::UpdateFile note{"note.txt", "a file the update adds\r\n", ""};
  srv.Set("/up/qvtupd.zip",
          {200, testsupport::SignedUpdateZip(qvtdb::BuildUpdateIndex({note}, 5.0, 5.77)), ""});
  srv.Set("/up/note.txt", {200, note.Data, ""});
  r = testsupport::RunProgram(prog / "qvt", Args(upd), 120);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(testsupport::ReadHostFile((prog / "BASE" / "note.txt").string()), note.Data)
      << testsupport::ReadHostFile(spool.string());
  EXPECT_FALSE(HasLine(Log(), "Update failed"));
}

// The first SIGTERM is the Exit command: it reaches the script waiting in Sleep, the run ends and
// the program with it, exit code 0.
TEST_F(SafetyEndToEnd, FirstSigtermEndsAScriptInASleepLoop) {
  const fs::path loop =
      Script("loop.pas", "begin AddToLog('looping'); while true do Sleep(100); end.");
  ProgramRun run(prog / "qvt", Args(loop));
  ASSERT_TRUE(run.WaitForText(spool, "looping", 120)) << testsupport::ReadHostFile(spool.string());
  run.Signal(SIGTERM);
  // Far longer than the stop takes; a Sleep(100) that ignored the stop would keep it for minutes.
  const auto r = run.Wait(60);
  ASSERT_FALSE(r.timedOut) << "the first SIGTERM did not end the script";
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.signal, 0);
}

// A script whose values pass the run's memory budget ends with its error; the program goes on and
// ends at the Exit command.
TEST_F(SafetyEndToEnd, ScriptPastItsMemoryBudgetEndsWithAnError) {
  const fs::path grow =
      Script("grow.pas", "var s: string; begin s := 'x'; while true do s := s + s; end.");
  ProgramRun run(prog / "qvt", Args(grow));
  ASSERT_TRUE(run.WaitForText(spool, "Out of memory", 120))
      << testsupport::ReadHostFile(spool.string());
  EXPECT_TRUE(HasLine(Log(),
                      "Script Runtime Error: [Out of memory: the values of the script would pass "
                      "its budget of 256 MB]"));
  run.Signal(SIGTERM);
  const auto r = run.Wait(60);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
