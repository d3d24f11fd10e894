#pragma once
// TLast: the hidden last form of the start. Its creation turns the command line and the profile
// files into one merged option list, marks the plain folder arguments for scanning in the drive
// tree and joins the plain file arguments to the explicit file list, runs the program again for a
// "NewDsk" run, applies the options and arms the one-shot scan ("RUN") or script ("SCRIPT") start.
//
// TLast is Qt-free: it reaches the main window through TLastLinks, which the shell fills from
// TMain (tests fill it with their own functions).

#include <functional>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

struct TLastLinks {
  // Checks a folder of the drive tree with the given state (2 with subfolders, 1 unchecked);
  // false when the tree does not show it.
  std::function<bool(const String& AName, Integer AState)> CheckDirectory;
  // Applies a merged option list to the main window and the process settings.
  std::function<void(const TStringList& AParams)> ProcessSetup;
  // The explicit file list of the main window.
  TStringList* ScanFileList = nullptr;
  // Arms the one-shot start timer (it clicks Start once).
  std::function<void()> ArmRunScan;
  // Stores the script text to run and arms the one-shot script timer.
  std::function<void(const String& AScriptText)> ArmRunScript;
  // Pumps pending window messages.
  std::function<void()> ProcessMessages;
  // Starts the program again with the option lines, one argument each, waits for it and answers
  // its exit code (-1: it could not be started); the default (unset) starts this executable
  // (RunProgramAgain). Tests record the lines instead.
  std::function<int(const std::vector<String>& AArgs)> StartSecondRun;
  // Ends the program at once with the exit code given (after a "NewDsk" run: the second run's).
  std::function<void(int AExitCode)> TerminateApplication;
  // A line for the user at the start, on the terminal and in the log. Unset: nothing is said.
  std::function<void(const String& AMessage)> Tell;
  // A line of a profile that the program does not take (the message names the file, the line and
  // its text): refused as an unknown option of the command line is, the run ends with code 3.
  std::function<void(const String& AMessage)> Refused;
  // A name of the command line or of a profile that cannot be used: the message (keys and the
  // name as given), and whether it names something to scan. Unset: nothing is said.
  std::function<void(const String& AMessage, bool AScanTarget)> NotFound;
};

// What the command line asks before anything else starts.
enum class TCommandLineAction { Run, Help, Version, UnknownOption };
struct TCommandLineCheck {
  TCommandLineAction Action = TCommandLineAction::Run;
  String Argument;  // the first argument that is no option of the program (UnknownOption)
  String Expected;  // an option whose value it does not take: the key of what it takes
};
// "-h", "--help", "/?" ask for the usage text, "--version" for the version (the first of them
// wins); else the first argument that is neither an option of the program (a start option or a
// setup option, name=value) nor a plain name to scan is answered; a plain argument that begins
// with "-" is taken for a mistyped option. With a script (SCRIPT=), any other name=value is a
// parameter of the script (its GetParamByName reads it) and accepted.
TCommandLineCheck CheckCommandLine(const std::vector<String>& AArgs);
// The usage text, translated, one line each: the start options, the setup options of the table
// with their meanings, the yes/no words and the exit codes.
void CommandLineUsage(TStrings& ALines);

// Whether a line of a profile is one the program refuses: empty when it takes it; else the
// message key of why ("$QVT6531" no option of the program, which a script's parameter is not
// either; "$QVT6913 (...)" an option's value it does not take, or its name alone without "=").
String ProfileLineRefusal(const String& ALine);
// The message of a refused line: the reason, the profile file, the line's number and its text.
String ProfileLineMessage(const String& AWhy, const String& AFile, int ALine, const String& AText);

// The program's own files named on the command line (a script, a profile) are files of this
// computer: a host path, absolute or relative to the current folder, read from the host whatever
// machine is examined; a Windows path ("C:\x", "\\server\share") is a file of the examined
// machine. Reads the text, at most 16 MB (a byte-order mark decides its encoding; without one its
// zero bytes show UTF-16, else it is UTF-8 when it reads as such, else in the ANSI code page);
// false with the message ("$QVT3103 name": not found, "$QVT3104 name": not a regular file, too
// large, holding zero bytes that are no UTF-16 text, or unreadable) in AProblem.
bool ReadProgramFile(const String& AName, TStringList& ALines, String& AProblem);
// A value read from the command line or one of the program's own files as the terminal and the
// log show it: at most 100 characters; a longer one by its first 100, "..." and its length
// followed by ALengthWord (the translated word, or the plain one where no texts may be loaded).
String ShortValue(const String& AValue, const String& ALengthWord = u"$QVT6537");
// The message for a scan target that the examined machine does not show: "$QVT3102 name" for a
// folder or file of this computer that lies outside the examined machine, else "$QVT3101 name".
String TargetNotFoundMessage(const String& AName);

class TMain;

// True when nobody can answer the program's windows: Qt runs on its offscreen platform (set, or
// chosen because there is no display), or the display named cannot be opened. A "RUN" start then
// ends the program when the scan ends.
bool IsUnattendedSession();
// The display the environment names cannot be opened: the run goes on as one without a display.
void SetDisplayUnreachable();

class TLast {
 public:
  explicit TLast(TLastLinks ALinks) : FLinks(std::move(ALinks)) {}

  // The start-up sequence over the command-line arguments (without the program name) and the
  // default profile (the executable's path with ".prf"). Answers false when the process must end
  // now (a "NewDsk" run has taken over, or a profile line was refused).
  bool FormCreate(const std::vector<String>& AArgs, const String& ADefaultProfile);

  // Merging: a plain line (no "=") is appended trimmed; a name=value line replaces the value of
  // the line of that name in its place (first occurrence keeps its place), an empty value removes
  // it. "Scan=", "NOSCAN=" and "SCANFILE=" lines are kept one per value (every such line of a
  // profile is meant to apply), a repeated value only once.
  void MergeParamLine(const String& ALine);
  // Reads a profile once per start (ReadProgramFile); a missing or unreadable one answers false,
  // and is reported through NotFound when AReport is set (the default profile only when it is
  // there and cannot be read). Its lines that are no option of the program are noted with their
  // numbers: FormCreate refuses the first of them (TLastLinks::Refused) and ends. A named profile
  // that cannot be read arms no scan and no script: the run would go without its options.
  bool LoadProfileFile(const String& APath, bool AReport = false);
  void AddScanFile(const String& APath);
  bool LoadStartScript(const String& APath);
  // Starts the second run with the remaining option lines and "NewDsk=N" (a default profile that
  // asks for a new desktop does not start a third), waits for it and answers the exit code this
  // run ends with: the second run's; sfCommandLine when it could not be started (said).
  int RunOnNewDesktop(const TStringList& ALines);

  const TStringList& MergedList() const { return FParams; }
  const std::vector<String>& ReadProfiles() const { return FReadProfiles; }

  // Starts the executable again with the arguments, one argv entry each (never re-split at
  // blanks), and waits for it while pumping messages. Answers the child's exit code (that of an
  // interrupted run when a signal ended it), -1 when it could not be started.
  static int RunProgramAgain(const std::vector<String>& AArgs, const std::function<void()>& APump);

 private:
  void ProcessPlainLines();
  void Report(const String& AMessage, bool AScanTarget);
  // Refuses the first profile line read that is no option of the program (a script's parameter
  // only without SCRIPT=): true when one was refused.
  bool RefuseUnknownProfileLines();

  struct TUnknownLine {
    String File;
    int Line;
    String Text;
    bool ScriptParameter;  // a name=value, taken as a parameter when a script runs
    String Why;            // ProfileLineRefusal's reason
  };

  TLastLinks FLinks;
  TStringList FParams;
  std::vector<String> FPlainNames;          // the plain lines taken as names to scan, as given
  std::vector<TUnknownLine> FUnknownLines;  // profile lines that are no option of the program
  std::vector<String> FReadProfiles;
  bool FProfileUnread = false;  // a profile named by PROFILE= could not be read
};

// The start's last step over the main window: TLast with links to AMain (drive tree, explicit
// file list, the setup options, the one-shot timers, the names not found). The default profile is
// the executable's name with ".prf". A "RUN" or "SCRIPT" start of an unattended session also sets
// AMain.ExitWhenRunEnds.
// Answers false when the process ends now (a "NewDsk" run has taken over).
bool RunLastForm(TMain& AMain, const std::vector<String>& AArgs);

// The profile lines of the current settings, appended to AParams: "Scan=" for every folder checked
// with its subfolders, then the options of the main window in the profile's order (Booleans "Y" or
// "N"). Answers true. The profile-save command writes the list to the file the user picks.
bool CreateSetupProfile(const TMain& AMain, TStrings& AParams);
