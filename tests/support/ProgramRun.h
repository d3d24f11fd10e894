#pragma once
// The built program run as a user runs it, for the end-to-end tests: started on Qt's offscreen
// platform in the C locale (English texts) with its output caught and its temporary folder (TMPDIR)
// inside the run's own, ended by a timeout.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ProgramRun {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // set in the program's environment
  std::vector<std::string> unsetEnv;                     // taken out of it (after env)
  std::string cwd;                                       // its current folder (empty: this one's)
  int stdoutFd = -1;       // the descriptor the program writes its standard output to (-1: caught)
  int timeoutSec = 300;    // then it is killed and the run counts as timed out
  // A signal sent once the program is in the state the test means: once this answers true (asked
  // every 20 ms: a peer of the test has seen a request, say) ...
  std::function<bool()> signalWhen;
  // ... or once the program has opened, read, created or changed this file or folder (seen by
  // inotify on the folder that holds it, set before the start: the file need not exist yet; a call
  // that reads a file has begun when it opens it) ...
  std::string signalWhenOpened;
  // ... or once this file holds this text (a line of the program's spool log, say: a line that the
  // call under test writes itself, never one written before it begins) ...
  std::string signalWhenFile, signalWhenText;
  // ... or this long after the start (-1: none). A time is no state: a test waits for one above.
  int signalAfterMs = -1;
  int signal = 2;  // SIGINT
  // That many, each once the one before has reached the program (no longer pending, so that two
  // are never taken as one) and at least signalGapMs after it.
  int signalCount = 1;
  int signalGapMs = 200;
  int uid = -1;  // run as this user and its group of the same number (-1: as the test runs)
};

struct ProgramResult {
  int exitCode = -1;  // -1 when it did not end by itself
  bool timedOut = false;
  std::string out, err;  // what it wrote to standard output (when caught) and standard error
};

ProgramResult RunProgram(const std::filesystem::path& AExe, const ProgramRun& ARun);
// A run with these arguments alone (its own output caught and left unchecked).
ProgramResult RunWithArgs(const std::filesystem::path& AExe, const std::vector<std::string>& AArgs,
                          int ATimeoutSec = 300);

// The program folder as it ships, made in AFolder/prog: the built program (qvt, and qvt-windows
// where the build has windows) and its databases (the build tree's BASE). Answers that folder.
std::filesystem::path CopyProgram(const std::filesystem::path& AFolder);

// A child process of the test that only waits, ended when the object goes.
class PausedChild {
 public:
  PausedChild();
  ~PausedChild();
  PausedChild(const PausedChild&) = delete;
  PausedChild& operator=(const PausedChild&) = delete;
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
};

std::vector<std::string> Lines(const std::string& AText);  // line ends CR LF or LF
// A line that holds A (and B when given).
bool HasLine(const std::vector<std::string>& ALines, const std::string& A,
             const std::string& B = "");

}  // namespace testsupport
