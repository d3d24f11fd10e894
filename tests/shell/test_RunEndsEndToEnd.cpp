// Every way a run ends, through the real program (a copy of the built program folder, offscreen,
// on this computer): a hang-up (the terminal closed) ends a script, its long calls and a folder
// scan as the stop signal does; the quarantine of a large file stops at the signal and leaves no
// part; an update or a download that failed counts in the exit code; a profile line that is no
// option is refused as the command line refuses it, and a profile in UTF-16 without a mark is
// read; the language file is read bounded and its long values shown short; a NewDsk run ends with
// its second run's code and says which names it did not pass on; the self-guard protects the run
// whichever way it was switched on. Each signal is sent once the state it tests is there.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/NetServers.h"
#include "support/ProgramRun.h"
#include "support/ProgramTest.h"
#include "support/SimMachine.h"
#include "support/TestHttpServer.h"
#include "support/TestSupport.h"
#include "support/UpdateFixture.h"
#include "tools/qvtdb/UpdateIndex.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::Lines;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;

class RunEndsEndToEnd : public testsupport::ProgramTest {
 protected:
  // A run of the program (or of AExe beside it) with the arguments and the spool log; ASignal
  // once AReady says so (no signal without AReady). Its temporary folder lies in runTmp. With
  // ALauncher, that program starts it (nohup).
  ProgramResult RunSignalled(std::vector<std::string> AArgs, std::function<bool()> AReady,
                             int ASignal, const char* AExe = "qvt",
                             const std::string& ALauncher = "") {
    runTmp = root / "tmp";
    fs::remove(spool);
    fs::remove_all(runTmp);
    fs::create_directories(runTmp);
    AArgs.push_back("SpoolLog=" + spool.string());
    testsupport::ProgramRun run;
    run.args = std::move(AArgs);
    run.env = {{"no_proxy", "127.0.0.1"}, {"NO_PROXY", "127.0.0.1"}, {"TMPDIR", runTmp.string()}};
    if (AReady) {
      run.signalWhen = std::move(AReady);
      run.signal = ASignal;
    }
    run.timeoutSec = 120;
    if (!ALauncher.empty()) run.args.insert(run.args.begin(), (prog / AExe).string());
    ProgramResult r =
        testsupport::RunProgram(ALauncher.empty() ? prog / AExe : fs::path(ALauncher), run);
    log = Lines(ReadHostFile(spool));
    return r;
  }
  fs::path WriteScript(const std::string& AText, const std::string& AName = "run.pas") {
    const fs::path p = root / AName;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << AText;
    return p;
  }
  std::function<bool()> SpoolSays(const std::string& AText) {
    return [this, AText] { return ReadHostFile(spool).find(AText) != std::string::npos; };
  }
  // The file is there and holds a byte at least.
  static bool Holds(const fs::path& AFile) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(AFile, ec);
    return !ec && size > 0;
  }
  // What the run left in its temporary folder.
  std::vector<std::string> LeftInTmp() {
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(runTmp)) left.push_back(e.path());
    return left;
  }

  fs::path runTmp;
};

// A SIGHUP (the terminal that started the run is closed) ends the run as SIGTERM does: the
// stopped line, the code of an interrupted run, its temporary folder removed, the file a download
// began removed; in a script, its downloads, uploads and e-mails, and a folder scan, of both
// programs.
TEST_F(RunEndsEndToEnd, AHangUpEndsTheRunAsTheStopSignalDoes) {
  testsupport::TestHttpServer drip;
  testsupport::TestHttpServer::Reply slow{200, std::string(10000, 'x'), ""};
  slow.DripMs = 500;
  drip.Set("/file.bin", slow);
  int port = 0;
  const int listener = testsupport::ListenLoopback(port);  // never accepts, never answers
  ASSERT_GE(listener, 0);
  const std::string server = "127.0.0.1:" + std::to_string(port);
  auto waiting = [listener] {
    pollfd p = {listener, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  };
  const fs::path many = root / "many";
  fs::create_directories(many);
  for (int i = 0; i < 600; ++i) std::ofstream(many / ("f" + std::to_string(i) + ".exe")) << i;
  const fs::path partial = prog / "file.bin";
  int scripts = 0;
  auto script = [&](const std::string& call) {
    return std::vector<std::string>{
        "SCRIPT=" + WriteScript("begin AddToLog('before'); " + call + "; AddToLog('after'); end.",
                                "run" + std::to_string(++scripts) + ".pas")
                        .string()};
  };
  // A script in its Sleep: the wait's own debug line (the word "before" is also in the line
  // that says no antimalware product checks the script, written before the script runs).
  std::vector<std::string> sleeping = script("while True do Sleep(10)");
  sleeping.push_back("DEBUG=Y");
  struct Case {
    const char* What;
    std::vector<std::string> Args;
    std::function<bool()> Ready;  // the state the signal is sent in
    const char* Line;             // the line that says the run was stopped
    const char* Exe = "qvt";
  } cases[] = {
      {"a script", sleeping, SpoolSays("[DEBUG]>Sleep: 10 s"), "Script aborted"},
      {"a script of the program with windows", sleeping, SpoolSays("[DEBUG]>Sleep: 10 s"),
       "Script aborted", "qvt-windows"},
      {"a download",
       script("DownloadFile('" + drip.Base() + "file.bin', GetQVTDirectory + 'file.bin', 1)"),
       [&] { return Holds(partial); }, "The download did not complete: "},
      {"an FTP upload",
       script("FTPSendFile(GetQVTDirectory + 'qvt', '" + server + "', '', 'q.bin', true, '', '')"),
       waiting, "The upload did not complete: "},
      {"an e-mail",
       script("SendEmailMessage('" + server +
              "', 'a@b', 'c@d', 's', 'm', False, '', '', GetQVTDirectory + 'qvt', '', '')"),
       waiting, "The e-mail was not sent: "},
      {"a folder scan",
       {"RUN=Y", "ScanProcess=N", "RepGoodFiles=Y", "SleepScanTime=50", many.string()},
       SpoolSays(" - checked"),
       "Stopped by the user"},
  };
  for (const Case& c : cases) {
    if (!fs::exists(prog / c.Exe)) continue;  // a build without windows
    // The connection the listener holds from the case before is gone with it.
    for (int held; (held = testsupport::AcceptWithin(listener, 0)) >= 0;) close(held);
    const ProgramResult r = RunSignalled(c.Args, c.Ready, SIGHUP, c.Exe);
    ASSERT_FALSE(r.timedOut) << c.What << "\n" << Log();
    EXPECT_EQ(r.exitCode, 6) << c.What << " (-1: ended by the signal)\n" << r.err << Log();
    EXPECT_TRUE(HasLine(log, c.Line)) << c.What << "\n" << Log();
    EXPECT_FALSE(HasLine(log, "after")) << c.What;
    EXPECT_EQ(LeftInTmp(), std::vector<std::string>{}) << c.What;
    EXPECT_FALSE(fs::exists(partial)) << c.What;
  }
  close(listener);

  // Started through nohup, which ignores the hang-up, the run goes on: the download arrives whole.
  if (!fs::exists("/usr/bin/nohup")) return;
  testsupport::TestHttpServer::Reply longer{200, std::string(3000, 'y'), ""};
  longer.DripMs = 1;
  drip.Set("/longer.bin", longer);
  const ProgramResult r = RunSignalled(
      script("DownloadFile('" + drip.Base() + "longer.bin', GetQVTDirectory + 'file.bin', 1)"),
      [&] { return Holds(partial); }, SIGHUP, "qvt", "/usr/bin/nohup");
  ASSERT_FALSE(r.timedOut) << Log();
  EXPECT_EQ(r.exitCode, 0) << r.err << Log();
  EXPECT_TRUE(HasLine(log, "after")) << Log();
  EXPECT_EQ(ReadHostFile(partial), std::string(3000, 'y'));
}

// The quarantine of a file of a gigabyte stops at the signal while it copies: the part copied is
// removed, no record is written, and the script goes no further.
TEST_F(RunEndsEndToEnd, AStopEndsTheQuarantineOfALargeFile) {
  const fs::path big = root / "big.exe";
  std::ofstream(big) << "MZ";
  fs::resize_file(big, uintmax_t(1) << 30);  // sparse: nothing on the disk
  const fs::path store = prog / "Quarantine";
  auto storeFiles = [&] {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator e(store, ec), end; !ec && e != end; e.increment(ec))
      if (e->is_regular_file(ec)) files.push_back(e->path());
    return files;
  };
  // The copy has begun: its data file holds a part.
  auto copying = [&] {
    for (const std::string& f : storeFiles())
      if (fs::path(f).extension() == ".dta" && Holds(f)) return true;
    return false;
  };
  const ProgramResult r =
      RunSignalled({"SCRIPT=" + WriteScript("begin AddToLog('before'); QuarantineFile('" +
                                            UTF8Encode(testsupport::HostDrivePath(big.string())) +
                                            "', 'large'); AddToLog('after'); end.")
                                    .string()},
                   copying, SIGTERM);
  ASSERT_FALSE(r.timedOut) << Log();
  EXPECT_EQ(r.exitCode, 6) << r.err << Log();
  EXPECT_TRUE(HasLine(log, "Quarantine stopped, the part copied is removed:", "big.exe")) << Log();
  EXPECT_FALSE(HasLine(log, "Copied to the quarantine")) << Log();
  EXPECT_FALSE(HasLine(log, "after"));
  EXPECT_EQ(storeFiles(), std::vector<std::string>{});
}

// An update that failed in a script, however it failed, counts in the exit code as a download
// that failed does (8); one that installed its files, and a download that arrived, do not.
TEST_F(RunEndsEndToEnd, FailedUpdatesAndDownloadsCountInTheExitCode) {
  testsupport::TestHttpServer srv, proxy;
  const fs::path key = root / "test.pub";
  std::ofstream(key) << testsupport::TestUpdateKeys().Public;
  std::ofstream(prog / "qvt.ini") << "[Update]\r\nPublicKey=" << key.string()
                                  << "\r\nServer=" << srv.Base() << "none/\r\n";
  const std::string date = "2099-06-01 12:00:00";
  const std::string index = qvtdb::BuildUpdateIndex({{"new.txt", "new\r\n", ""}}, 5.0, 5.77, date);
  srv.Set("/unsigned/qvtupd.zip", {200, testsupport::UpdateZip(index, ""), ""});
  srv.Set(
      "/other/qvtupd.zip",
      {200, testsupport::SignedUpdateZip(index, testsupport::TestUpdateKeys().OtherPrivate), ""});
  srv.Set("/tampered/qvtupd.zip", {200, testsupport::SignedUpdateZip(index), ""});
  srv.Set("/tampered/new.txt", {200, "old\r\n", ""});
  srv.Set("/unsafe/qvtupd.zip", {200,
                                 testsupport::SignedUpdateZip(qvtdb::BuildUpdateIndex(
                                     {{"..\\evil.txt", "evil", "evil.txt"}}, 5.0, 5.77, date)),
                                 ""});
  srv.Set("/unsafe/evil.txt", {200, "evil", ""});
  srv.Set("/good/qvtupd.zip", {200, testsupport::SignedUpdateZip(index), ""});
  srv.Set("/good/new.txt", {200, "new\r\n", ""});
  srv.Set("/file.bin", {200, "file", ""});
  proxy.RequireHeader("Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=", 407);
  auto update = [&](const std::string& folder) {
    return "ExecuteAVUpdateEx('" + srv.Base() + folder + "/', 1, '', '', '')";
  };
  struct Case {
    const char* What;
    std::string Call;
    int Code;
    const char* Line;  // the line that says why (empty: none asked)
  } cases[] = {
      {"an update refused", "ExecuteAVUpdateEx('http://127.0.0.1:1/up/', 1, '', '', '')", 8,
       "Update failed"},
      {"an update from the server of the settings, not there", "ExecuteAVUpdate", 8,
       "Update failed"},
      {"an unsigned update", update("unsigned"), 8, "Update failed"},
      {"an update signed with another key", update("other"), 8, "Update failed"},
      {"an update whose file was changed", update("tampered"), 8, "Update failed"},
      {"an update naming a file outside its folder", update("unsafe"), 8, "Update failed"},
      {"an update through a proxy that refuses",
       "ExecuteAVUpdateEx('http://updates.example.invalid/up/', 2, '" + proxy.HostPort() +
           "', '', '')",
       8, "Update failed"},
      {"a download refused",
       "DownloadFile('http://127.0.0.1:1/x.bin', GetQVTDirectory + 'x.bin', 1)", 8,
       "The download did not complete: http://127.0.0.1:1/x.bin"},
      {"a download", "DownloadFile('" + srv.Base() + "file.bin', GetQVTDirectory + 'x.bin', 1)", 0,
       ""},
      {"a whole update", update("good"), 0, ""},
  };
  for (const Case& c : cases) {
    const ProgramResult r =
        RunSignalled({"SCRIPT=" + WriteScript("begin " + c.Call + "; end.").string()}, {}, 0);
    ASSERT_FALSE(r.timedOut) << c.What;
    EXPECT_EQ(r.exitCode, c.Code) << c.What << "\n" << Log();
    if (*c.Line) {
      EXPECT_TRUE(HasLine(log, c.Line)) << c.What << "\n" << Log();
    }
  }
  EXPECT_EQ(ReadHostFile(prog / "BASE" / "new.txt"), "new\r\n");
  EXPECT_FALSE(fs::exists(prog / "evil.txt"));
}

// A profile line that is no option of the program is refused as the command line refuses one,
// named by its file and line, the program's own profile too; a name=value line is a script's
// parameter when a script runs. A profile in UTF-16 without a byte-order mark is read; zero bytes
// of no UTF-16 text are refused with a line, never taken for an empty profile, and nothing runs.
TEST_F(RunEndsEndToEnd, ProfilesAreTakenAsTheCommandLineIs) {
  const fs::path script = WriteScript("begin AddToLog('the script ran'); end.");
  const fs::path empty = root / "empty";
  fs::create_directories(empty);
  auto utf16le = [](const std::string& ascii) {
    std::string out;
    for (char ch : ascii) out += std::string{ch, '\0'};
    return out;
  };
  const fs::path own = prog / "qvt.prf", given = root / "p.prf";
  const std::vector<std::string> scan = {"RUN=Y", "ScanProcess=N", empty.string()},
                                 run = {"SCRIPT=" + script.string()};
  struct Case {
    const char* What;
    std::string Profile;
    bool Own;  // the program's own profile, else PROFILE=
    std::vector<std::string> Args;
    int Code;
    std::string Said;  // on the terminal (empty: nothing asked)
  } cases[] = {
      {"an unknown option", "ScanProcess=N\r\nBogus=1\r\n", false, scan, 3,
       "Unknown option in the profile " + given.string() + ", line 2: Bogus=1"},
      {"an unknown option of the program's own profile", "\r\nBogus=1\r\n", true, scan, 3,
       "Unknown option in the profile " + own.string() + ", line 2: Bogus=1"},
      {"a script's parameter", "Tag=e2e\r\nScanProcess=N\r\n", false, run, 0, ""},
      {"UTF-16 without a mark", utf16le("SCRIPT=" + script.string() + "\r\n"), false, {}, 0, ""},
      {"zero bytes of no UTF-16 text", std::string("ScanProcess=N\0\r\n", 16), false, run, 4,
       "The file cannot be read: " + given.string() +
           " (it holds zero bytes and is no UTF-16 text)"},
  };
  for (const Case& c : cases) {
    fs::remove(own);
    const fs::path file = c.Own ? own : given;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.Profile;
    std::vector<std::string> args = c.Args;
    if (!c.Own) args.push_back("PROFILE=" + file.string());
    const ProgramResult r = RunSignalled(args, {}, 0);
    ASSERT_FALSE(r.timedOut) << c.What;
    EXPECT_EQ(r.exitCode, c.Code) << c.What << "\n" << r.err << Log();
    if (!c.Said.empty()) {
      EXPECT_NE(r.err.find(c.Said), std::string::npos) << c.What << "\n" << r.err;
    }
    if (c.Code == 3) {
      EXPECT_NE(r.err.find("See qvt --help"), std::string::npos) << c.What;
      EXPECT_FALSE(fs::exists(spool)) << c.What << ": the run went on\n" << Log();
    } else if (c.Code == 4) {
      // A profile asked for and not read: nothing runs without its options.
      EXPECT_FALSE(HasLine(log, "the script ran")) << c.What << "\n" << Log();
    } else {
      EXPECT_TRUE(HasLine(log, "the script ran")) << c.What << "\n" << r.err << Log();
    }
  }
}

// The language file is read as the program's other files are, at most 16 MB (a larger one is
// said and the run goes on in English); a long value of it is shown shortened on the terminal and
// in the log (the log the script saves holds the lines of the start).
TEST_F(RunEndsEndToEnd, TheLanguageFileIsReadBoundedAndItsLongValuesShownShort) {
  const fs::path saved = root / "saved.txt";
  const fs::path script =
      WriteScript("begin AddToLog('the script ran'); SaveLog('" + saved.string() + "'); end.");
  const std::string code(200000, 'X');
  std::ofstream(prog / "qvt.loc", std::ios::binary) << "[Main]\r\nLang=" << code << "\r\n";
  ProgramResult r = RunSignalled({"DEBUG=Y", "SCRIPT=" + script.string()}, {}, 0);
  ASSERT_FALSE(r.timedOut);
  // The texts of a language of that name are not there: said, with the name shortened.
  EXPECT_NE(r.err.find("lang_XXX"), std::string::npos) << r.err.substr(0, 500);
  EXPECT_NE(r.err.find("XXX... ("), std::string::npos) << r.err.substr(0, 500);
  EXPECT_LT(r.err.size(), 2000u);
  const std::vector<std::string> savedLog = Lines(ReadHostFile(saved));
  EXPECT_TRUE(HasLine(savedLog, "[LOCALE] Locale DB=XXX", "... (200000 "))
      << ReadHostFile(saved).substr(0, 2000);
  for (const std::string& line : savedLog) EXPECT_LT(line.size(), 1000u);

  {
    std::ofstream loc(prog / "qvt.loc", std::ios::binary | std::ios::trunc);
    loc << "[Main]\r\nLang=EN\r\n; " << std::string(size_t(17) << 20, 'c') << "\r\n";
  }
  r = RunSignalled({"SCRIPT=" + script.string()}, {}, 0);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string said =
      "The file cannot be read: " + (prog / "qvt.loc").string() + " (larger than 16 MB)";
  EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  EXPECT_TRUE(HasLine(log, said)) << Log();
  EXPECT_TRUE(HasLine(log, "the script ran"));
}

// NewDsk=Y: the second run scans the folder given as Scan=, the plain name it was not given is
// said, and the first run ends with the second's code, or with 4 where a name was not scanned and
// nothing was found.
TEST_F(RunEndsEndToEnd, ANewDesktopRunEndsWithTheCodeOfTheSecond) {
  const fs::path data = root / "data";
  fs::create_directories(data);
  std::ofstream(data / "eicar.com", std::ios::binary) << testsupport::kEicar;
  const fs::path plain = root / "plain";
  fs::create_directories(plain);
  const ProgramResult r = RunSignalled(
      {"NewDsk=Y", "RUN=Y", "ScanProcess=N", "Scan=" + data.string(), plain.string()}, {}, 0);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.err << Log();
  EXPECT_TRUE(HasLine(log, "eicar.com >>>>> Virus.DOS.EICAR-Test-File")) << Log();
  EXPECT_NE(r.err.find("Not passed on to the second run (NewDsk=Y): " + plain.string() +
                       " (folders and files to scan are passed on as Scan=<folder> and "
                       "SCANFILE=<file>)"),
            std::string::npos)
      << r.err;
  // With only the plain name, which is not scanned, nothing found is no clean run: 4.
  const ProgramResult alone =
      RunSignalled({"NewDsk=Y", "RUN=Y", "ScanProcess=N", (data / "eicar.com").string()}, {}, 0);
  ASSERT_FALSE(alone.timedOut);
  EXPECT_EQ(alone.exitCode, 4) << alone.err << Log();
}

// The self-guard on a simulated machine whose kernel loads its driver protects the running
// script from a SIGTERM whether it came on at start (AG=1) or from the script: the Exit command
// asks (nobody answers here), and the script goes on once the test has seen the question.
TEST_F(RunEndsEndToEnd, TheSelfGuardProtectsTheRunHoweverItWasSwitchedOn) {
  testsupport::SimMachine sim((root / "m").string());
  sim.Set("Token", "Enabled", "SeLoadDriverPrivilege").Folder('C', "Windows/system32/drivers");
  sim.Volume('D', "io");
  sim.WriteIni();
  const fs::path go = sim.HostPath('D', "go");
  struct Case {
    const char* What;
    std::vector<std::string> Args;
    std::string SwitchOn;  // the script's statement that switches the guard on
  } cases[] = {
      {"at start", {"AG=1"}, "if GetQVTGuardStatus then"},
      {"from the script", {}, "if SetQVTGuardStatus(True) then"},
  };
  for (const Case& c : cases) {
    fs::remove(go);
    fs::remove(spool);  // the question of the case before is not this one's
    std::vector<std::string> args = c.Args;
    args.push_back("MACHINE=" + sim.folder());
    args.push_back("SCRIPT=" + WriteScript("begin\r\n  " + c.SwitchOn +
                                           " AddToLog('guarded');\r\n"
                                           "  while not FileExists('D:\\go') do Sleep(20);\r\n"
                                           "  AddToLog('went on');\r\n"
                                           "  SetQVTGuardStatus(False);\r\n"
                                           "  AddToLog('after');\r\nend.\r\n")
                                   .string());
    // Once the Exit command has asked, the script is let go on.
    std::atomic<bool> done{false};
    std::thread release([&] {
      while (!done && ReadHostFile(spool).find("The self-guard is active") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::ofstream(go) << "go";
    });
    const ProgramResult r = RunSignalled(args, SpoolSays("guarded"), SIGTERM);
    done = true;
    release.join();
    ASSERT_FALSE(r.timedOut) << c.What << "\n" << Log();
    EXPECT_EQ(r.exitCode, 0) << c.What << "\n" << r.err << Log();
    EXPECT_TRUE(HasLine(log, "The self-guard is active")) << c.What << "\n" << Log();
    EXPECT_TRUE(HasLine(log, "went on")) << c.What << "\n" << Log();
    EXPECT_TRUE(HasLine(log, "after")) << c.What;
    EXPECT_FALSE(HasLine(log, "Script aborted")) << c.What;
  }
}

}  // namespace
