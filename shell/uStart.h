#pragma once
// The program's start: the shared services, the windows, the message loop and the exit code.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtl/RtlTypes.h"

class QCoreApplication;
class TMain;

// What a start with windows adds to a run: the application object of the windowing system, the
// views of the windows and dialogs, the shared resource form and the main window's view. The
// windowed program provides it (shell/ui/uStartWindows.h); without it a run has no windows.
class TStartWindows {
 public:
  virtual ~TStartWindows() = default;
  // A test drives the windows: they are built even where nobody could see them.
  virtual bool DrivenByTest() const = 0;
  virtual std::unique_ptr<QCoreApplication> MakeApplication(int& AArgc, char** AArgv) = 0;
  // After the program's own services: the views in place of their windowless forms.
  virtual void InstallServices() = 0;
  // After the main form's creation: the detected-objects view and the main window's view.
  virtual void BuildViews(TMain& AMain) = 0;
  // Before the message loop: translated, shown (unless the run hides the window) and in step with
  // the main form.
  virtual void Show(TMain& AMain) = 0;
  virtual void Hide() = 0;
  // The views and the shared resource form go, while the application object still exists.
  virtual void ReleaseViews() = 0;
};

// Qt's application object sets every category of the C library's locale from the environment: a
// dozen files of the locale read and mapped at each start. A run without windows reads and writes
// its texts itself and takes of the C library's locale the character type alone (what a
// multi-byte text is, which Qt needs to be UTF-8); the other categories stay "C", so that numbers,
// times and the system's error texts come out as the C library writes them by default. While one
// of these lives (the windowless application object is made), the environment names the character
// type's locale (the first of LC_ALL, LC_CTYPE and LANG that is set) and "C" for the other
// categories; after it, the environment is as it was (for the programs started). Nothing changes
// where no locale is named. The windows' application object is made without it: it takes the
// locale the windows show from the environment while it is made.
class TCharacterTypeLocaleOnly {
 public:
  TCharacterTypeLocaleOnly();
  ~TCharacterTypeLocaleOnly();
  TCharacterTypeLocaleOnly(const TCharacterTypeLocaleOnly&) = delete;
  TCharacterTypeLocaleOnly& operator=(const TCharacterTypeLocaleOnly&) = delete;

 private:
  struct Saved {
    const char* name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// Runs the program with its arguments (without the executable's name) and answers the process's
// exit code. AExePath is the executable's host path (its folder is the program folder). Without
// AWindows, or where nobody can see a window (no display, offscreen) and no test drives them, the
// run has no windows.
int RunProgram(const std::string& AExePath, const std::vector<String>& AArgs,
               TStartWindows* AWindows = nullptr);

// The file name of the windowed program, in the folder of the windowless one (qvt).
inline constexpr const char* kWindowedProgramName = "qvt-windows";

// The windowless program's part of a start with a display: the windowed program beside it takes
// the process over (exec) with the same arguments. Answers only when it could not, after saying
// why on the terminal, with the exit code to end with.
int StartWindowedProgram(char** AArgv);

// Whether a start where a display is named goes on with windows: not for what the command line
// answers by itself (--help, --version, an option refused), and not when the display cannot be
// opened (said on the terminal; the session is then one without a display: RUN= and SCRIPT= run
// unattended, anything else ends with code 3).
bool StartNeedsWindows(const std::vector<String>& AArgs);

// Whether the display the environment names (DISPLAY, WAYLAND_DISPLAY) can be opened: a
// connection is made and closed again. A platform Qt is told to use that needs neither (minimal,
// vnc...) counts as one that opens. AWhy: what could not be opened, when it cannot.
bool DisplayCanBeOpened(std::string& AWhy);

// Takes SIGTERM, SIGINT and SIGHUP from now on, alike (a SIGHUP ignored at start, as nohup does,
// stays ignored): each is counted and later, on the user-interface thread, taken as the Exit
// command (a second one ends the program at once). The executable calls it before any library is
// initialised; RunProgram calls it again (once is enough).
void InstallSignalHandlers();
// A SIGTERM, SIGINT or SIGHUP has come (safe to ask anywhere): long loops stop at their next step
// without waiting for the next message pump.
bool ExitSignalPending();

// The signals as the program takes them while its main form lives (RunProgram makes one), after
// InstallSignalHandlers and with the application object made: a thread of its own sees each signal
// whatever the user-interface thread is doing and hands the first to that thread as AOnExit (the
// Exit command), each further one as AOnHalt (the immediate end). Should that thread not take the
// second signal within a second (it is held in a call that does not look at the stop), the program
// ends from the signal thread at once with the code of an interrupted run (6), its private
// temporary folder (platform::RunTempDir) removed; not while the self-guard holds the process's
// exit.
class TSignalExit {
 public:
  TSignalExit(std::function<void()> AOnExit, std::function<void()> AOnHalt);
  ~TSignalExit();
  TSignalExit(const TSignalExit&) = delete;
  TSignalExit& operator=(const TSignalExit&) = delete;

 private:
  void Watch();
  void WaitForHalt();

  std::function<void()> FOnExit, FOnHalt;
  int FWake[2] = {-1, -1};
  std::thread FThread;
  std::atomic<bool> FHaltTaken{false};
};
