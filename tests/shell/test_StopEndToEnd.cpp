// Long calls of a script stop when the program is asked to, through the real program (a copy of
// the built program folder, offscreen, on this computer): a download and an update from a server
// that drips its answer, an FTP upload and an e-mail to a server that never greets, the extraction
// of a large ZIP member and the walk of a large event log. The first SIGTERM ends the call within
// its next check and the program with the code of an interrupted run; a second one ends it at
// once, also from a call that does not look at the stop (a stand-in of the program held in one);
// nothing half written is left.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/EventLogWriter.h"
#include "support/ImageFixture.h"
#include "support/NetServers.h"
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

// A server that sends one byte every half second (an hour and more for its whole answer, and far
// below the floor of progress, which would end the transfer after 30 s): the script's download and
// an update both end at the first SIGTERM, and at two in a row; the file begun is removed and the
// script goes no further. The log says the transfer was stopped (not that it made no progress),
// and the server saw the client go while nearly all of its answer was still to be sent.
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
    const char* Line;  // the line that says the transfer ended (empty: none asked, as the second
                       // signal may end the program before the first one has ended the transfer)
    const char* Reason;
  } cases[] = {
      {"a download", "DownloadFile('" + drip.Base() + "file.bin', GetQVTDirectory + 'file.bin', 1)",
       1, "The download did not complete: ", "the transfer was stopped"},
      {"a download, two signals",
       "DownloadFile('" + drip.Base() + "file.bin', GetQVTDirectory + 'file.bin', 1)", 2, "", ""},
      {"an update", "ExecuteAVUpdateEx('" + drip.Base() + "up/', 1, '', '', '')", 1,
       "Update failed", "the transfer was stopped"},
  };
  for (const auto& c : cases) {
    const size_t before = drip.Requests().size(), endsBefore = drip.DripEnds().size();
    const ProgramResult r = RunStopped(
        "begin AddToLog('before'); " + c.Call + "; AddToLog('after'); end.",
        [&] { return drip.Requests().size() > before; }, c.Signals);
    ASSERT_FALSE(r.timedOut) << c.What << ": the transfer did not stop\n" << Log();
    EXPECT_EQ(r.exitCode, 6) << c.What << "\n" << r.err;
    EXPECT_TRUE(HasLine(log, "before")) << c.What;
    EXPECT_FALSE(HasLine(log, "after")) << c.What << "\n" << Log();
    if (*c.Line) {
      EXPECT_TRUE(HasLine(log, c.Line, c.Reason)) << c.What << "\n" << Log();
    }
    EXPECT_FALSE(HasLine(log, "made no real progress")) << c.What << "\n" << Log();
    EXPECT_FALSE(fs::exists(prog / "file.bin")) << c.What;
    // The server notices the closed connection before its next byte (a minute at most: a server
    // that never does fails the test).
    for (int i = 0; i < 3000 && drip.DripEnds().size() == endsBefore; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto ends = drip.DripEnds();
    ASSERT_EQ(ends.size(), endsBefore + 1) << c.What;
    EXPECT_TRUE(ends.back().PeerWent) << c.What;
    EXPECT_GT(ends.back().Left, 9000u) << c.What << ": " << ends.back().Sent << " sent";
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

// A server that takes the connection and never greets (a listener that never accepts) would hold
// an upload for the minute of its time-out: the FTP upload and the e-mail both end at the first
// SIGTERM, given once the program's connection waits at the listener, and the script goes no
// further.
TEST_F(StopEndToEnd, UploadsToAServerThatNeverGreetsEndAtTheSignal) {
  struct Case {
    const char* What;
    std::string Call;  // with PORT for the listener's port
    const char* Line;  // the line that says the call ended
  } cases[] = {
      {"an FTP upload",
       "FTPSendFile(GetQVTDirectory + 'qvt', '127.0.0.1:PORT', '', 'qvt.bin', true, '', '')",
       "The upload did not complete: 127.0.0.1:"},
      {"an e-mail",
       "SendEmailMessage('127.0.0.1:PORT', 'a@b', 'c@d', 's', 'm', False, '', '', "
       "GetQVTDirectory + 'qvt', '', '')",
       "The e-mail was not sent: 127.0.0.1:"},
  };
  for (const auto& c : cases) {
    int port = 0;
    const int listener = testsupport::ListenLoopback(port);  // never accepts, never answers
    ASSERT_GE(listener, 0);
    std::string call = c.Call;
    call.replace(call.find("PORT"), 4, std::to_string(port));
    const auto started = std::chrono::steady_clock::now();
    const ProgramResult r = RunStopped(
        "begin AddToLog('before'); " + call + "; AddToLog('after'); end.",
        [&] {
          pollfd p = {listener, POLLIN, 0};
          return poll(&p, 1, 0) > 0;
        },
        1);
    close(listener);
    // Far below the minute the call waits for the server without the stop.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40)) << c.What;
    ASSERT_FALSE(r.timedOut) << c.What << ": the upload did not stop\n" << Log();
    EXPECT_EQ(r.exitCode, 6) << c.What << "\n" << r.err;
    EXPECT_TRUE(HasLine(log, "before")) << c.What;
    EXPECT_FALSE(HasLine(log, "after")) << c.What << "\n" << Log();
    EXPECT_TRUE(HasLine(log, c.Line, "the transfer was stopped")) << c.What << "\n" << Log();
  }
}

// The second signal's end from the signal thread, for a program held in a call that never looks
// at the stop (no call of the program is one: tests/shell/helpers/HungCall.cpp stands in for it,
// with the program's signal handling and its temporary folder): the first SIGTERM's Exit command
// cannot run on the blocked thread, the second ends the process with the code of an interrupted
// run and its temporary folder removed.
TEST_F(StopEndToEnd, ASecondSignalEndsACallThatDoesNotLookAtTheStop) {
  const fs::path hung = fs::path(testsupport::BuildDir()) / "tests" / "qvt_hung_call";
  ASSERT_TRUE(fs::exists(hung)) << hung;
  const fs::path tmpdir = root / "tmp";
  fs::create_directories(tmpdir);
  auto runFolders = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmpdir)) out.push_back(e.path().filename());
    return out;
  };
  auto halfDone = [&] {
    for (const auto& e : fs::directory_iterator(tmpdir))
      if (fs::exists(e.path() / "work.tmp")) return true;
    return false;
  };
  testsupport::ProgramRun run;
  run.env = {{"TMPDIR", tmpdir.string()}};
  run.signalWhen = halfDone;  // its signal handling is in place, its main thread about to block
  run.signal = SIGTERM;
  run.signalCount = 2;
  run.timeoutSec = 30;
  const ProgramResult r = testsupport::RunProgram(hung, run);
  ASSERT_FALSE(r.timedOut) << "the second signal did not end the program";
  EXPECT_EQ(r.exitCode, 6) << r.err;
  const std::vector<std::string> left = runFolders();
  EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << left.front();
}

// An offline disk whose Security.evtx is a sparse file of 4 GB with a header that counts the most
// chunks a log may have (65535, all but the first three never written): GetEventLogInfo walks
// them. A SIGTERM once the walk has begun (the program has opened the log's file) ends the walk at
// its next check and the program with the code of an interrupted run; the log says the reading was
// stopped, not that the log is damaged, and the script gets no facts of a log read in part.
TEST_F(StopEndToEnd, AnEventLogWalkEndsAtTheSignal) {
  std::vector<testsupport::EvtxEvent> events(30);
  for (uint32_t i = 0; i < events.size(); ++i) {
    events[i].recordId = 1 + i;
    events[i].created = testsupport::FileTimeOfUnix(1700000000 + 60 * i);
  }
  const fs::path img = root / "image";
  std::string file = testsupport::EvtxFile(events, 10);
  // The header's chunk count, and its checksum (of its first 120 bytes) made anew.
  file[42] = char(0xFF);
  file[43] = char(0xFF);
  const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(file.data()), 120));
  for (int i = 0; i < 4; ++i) file[124 + i] = char(uint8_t(crc >> (8 * i)));
  {
    testsupport::ImageFixture image(img.string());
    image.File("Windows/System32/winevt/Logs/Security.evtx", file);
    image.Load().reset();
  }
  const fs::path path = img / "Windows/System32/winevt/Logs/Security.evtx";
  const uint64_t size = 4096 + uint64_t(0xFFFF) * 65536;
  fs::resize_file(path, size);
  struct stat st = {};
  if (stat(path.c_str(), &st) != 0 || uint64_t(st.st_blocks) * 512 > size / 2)
    GTEST_SKIP() << "this file system makes no sparse files: a 4 GB log is not written here";
  const fs::path script = root / "run.pas";
  std::ofstream(script, std::ios::trunc)
      << "var n: dword; a, b: TDateTime;\n"
         "begin\n"
         "  AddToLog('before');\n"
         "  if GetEventLogInfo('Security', n, a, b) then AddToLog('records: ' + IntToStr(n))\n"
         "  else AddToLog('no records');\n"
         "  AddToLog('after');\n"
         "end.\n";
  testsupport::ProgramRun run;
  run.args = {"MACHINE=" + img.string(), "SCRIPT=" + script.string(), "SpoolLog=" + spool.string()};
  run.signalWhenOpened = path.string();
  run.signal = SIGTERM;
  run.timeoutSec = 120;
  const ProgramResult r = testsupport::RunProgram(prog / "qvt", run);
  log = Lines(ReadHostFile(spool));
  ASSERT_FALSE(r.timedOut) << Log();
  EXPECT_EQ(r.exitCode, 6) << r.err << Log();
  EXPECT_TRUE(HasLine(log, "before")) << Log();
  EXPECT_TRUE(HasLine(log, "The event log is not read to its end (the reading was stopped)",
                      "Security.evtx"))
      << Log();
  EXPECT_FALSE(HasLine(log, "The event log is read in part")) << Log();
  EXPECT_FALSE(HasLine(log, "records")) << Log();
  EXPECT_FALSE(HasLine(log, "after")) << Log();
}

}  // namespace
