#pragma once
// The whole program as a user runs it, for the end-to-end tests: a copy of the built program
// folder (testsupport::BuildDir: qvt, BASE/, the update key), a run of it with arguments
// (offscreen, its standard output dropped) that a test can wait for, signal, or let run to its end,
// and the lines of a spool log.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// True when the full build made the program and its databases (end-to-end tests skip otherwise).
bool ProgramBuilt();
// Copies qvt, BASE/ and the update key of the build folder into AFolder.
void CopyProgram(const std::filesystem::path& AFolder);

struct ProgramResult {
  int exitCode = -1;  // -1: ended by a signal or still running
  int signal = 0;     // the signal that ended it
  bool timedOut = false;
};

class ProgramRun {
 public:
  ProgramRun(const std::filesystem::path& exe, const std::vector<std::string>& args);
  ~ProgramRun();  // a program still running is killed
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int sig);
  // Waits for the end; after timeoutSec the program is killed and timedOut set.
  ProgramResult Wait(int timeoutSec);
  // Waits until the file holds the text (or the program ended, or timeoutSec passed).
  bool WaitForText(const std::filesystem::path& file, const std::string& text, int timeoutSec);

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  ProgramResult result_;
};

ProgramResult RunProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         int timeoutSec = 300);

std::vector<std::string> TextLines(const std::string& text);
bool HasLine(const std::vector<std::string>& lines, const std::string& a,
             const std::string& b = "");

}  // namespace testsupport
