// Long calls of a script stop when the program is asked to, through the real program (a copy of
// the built program folder, offscreen, on this computer): a download and an update from a server
// that drips its answer, and the extraction of a large ZIP member. The first SIGTERM ends the
// call within its next check and the program with the code of an interrupted run; a second one
// ends it at once; nothing half written is left.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ProgramRun.h"
#include "support/ProgramTest.h"
#include "support/TestHttpServer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::Lines;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;

class StopEndToEnd : public testsupport::ProgramTest {
 protected:
  // Runs the script text; the signals come once ready() says so.
  ProgramResult RunStopped(const std::string& AScript, std::function<bool()> AReady, int ASignals) {
    const fs::path script = root / "run.pas";
    std::ofstream(script, std::ios::trunc) << AScript;
    fs::remove(spool);
    testsupport::ProgramRun run;
    run.args = {"SCRIPT=" + script.string(), "SpoolLog=" + spool.string()};
    run.env = {{"no_proxy", "127.0.0.1"}, {"NO_PROXY", "127.0.0.1"}};
    run.signalWhen = std::move(AReady);
    run.signal = SIGTERM;
    run.signalCount = ASignals;
    // Far longer than a stop takes, far shorter than the call would take without one.
    run.timeoutSec = 60;
    ProgramResult r = testsupport::RunProgram(prog / "qvt", run);
    log = Lines(ReadHostFile(spool));
    return r;
  }
};

// A server that sends one byte every half second (an hour and more for its whole answer): the
// script's download and an update both end at the first SIGTERM, and at two in a row; the file
// begun is removed and the script goes no further.
TEST_F(StopEndToEnd, TransfersFromADrippingServerEndAtTheSignal) {
  testsupport::TestHttpServer drip;
  testsupport::TestHttpServer::Reply slow{200, std::string(10000, 'x'), ""};
  slow.DripMs = 500;
  drip.Set("/file.bin", slow);
  drip.Set("/up/qvtupd.zip", slow);
  struct Case {
    const char* What;
    std::string Call;
    int Signals;
    const char* Line;  // what the log says of the transfer (empty: nothing asked)
  } cases[] = {
      {"a download", "DownloadFile('" + drip.Base() + "file.bin', GetQVTDirectory + 'file.bin', 1)",
       1, ""},
      {"a download, two signals",
       "DownloadFile('" + drip.Base() + "file.bin', GetQVTDirectory + 'file.bin', 1)", 2, ""},
      {"an update", "ExecuteAVUpdateEx('" + drip.Base() + "up/', 1, '', '', '')", 1,
       "the transfer was stopped"},
  };
  for (const auto& c : cases) {
    const size_t before = drip.Requests().size();
    const ProgramResult r = RunStopped(
        "begin AddToLog('before'); " + c.Call + "; AddToLog('after'); end.",
        [&] { return drip.Requests().size() > before; }, c.Signals);
    ASSERT_FALSE(r.timedOut) << c.What << ": the transfer did not stop\n" << Log();
    EXPECT_EQ(r.exitCode, 6) << c.What << "\n" << r.err;
    EXPECT_TRUE(HasLine(log, "before")) << c.What;
    EXPECT_FALSE(HasLine(log, "after")) << c.What << "\n" << Log();
    if (*c.Line) EXPECT_TRUE(HasLine(log, "Update failed", c.Line)) << c.What << "\n" << Log();
    EXPECT_FALSE(fs::exists(prog / "file.bin")) << c.What;
    EXPECT_LT(drip.Streamed(), 200u) << c.What;  // the server saw the client go
  }
}

// A ZIP member of 512 MiB (its archive half a megabyte): the extraction stops at the next block
// after the signal and removes the part written.
TEST_F(StopEndToEnd, ExtractionOfALargeMemberEndsAtTheSignal) {
  const fs::path archive = prog / "big.zip";
  {
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    ASSERT_EQ(archive_write_open_filename(a, archive.c_str()), ARCHIVE_OK);
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "big.bin");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    const uint64_t size = uint64_t(512) << 20;
    archive_entry_set_size(e, la_int64_t(size));
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
    const std::string block(1 << 20, 'z');
    for (uint64_t left = size; left > 0; left -= block.size())
      ASSERT_EQ(archive_write_data(a, block.data(), block.size()), la_ssize_t(block.size()));
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
  }
  const fs::path member = prog / "out" / "big.bin";
  const ProgramResult r = RunStopped(
      "begin AddToLog('before'); ZIP_ExtractArchive(GetQVTDirectory + 'big.zip', "
      "GetQVTDirectory + 'out', '*'); AddToLog('after'); end.",
      [&] { return fs::exists(member); }, 1);
  ASSERT_FALSE(r.timedOut) << Log();
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_FALSE(HasLine(log, "after")) << Log();
  EXPECT_TRUE(HasLine(log, "Extraction stopped, the file begun is removed", "big.bin")) << Log();
  EXPECT_FALSE(fs::exists(member));
}

}  // namespace
