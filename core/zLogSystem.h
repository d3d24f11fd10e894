#pragma once
// Log and progress: the two entry points every subsystem reports through (AddToLog with a level,
// AddToDebugLog for diagnostic lines), the thread's logger and progress object in the engine thread
// context, the spool log file, the debug ring, and the callback types from deep routines and
// scripts to the main window.

#include <functional>

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

class Variant;

// Log levels (InfoType).
enum : Integer {
  ltPlain = 0,
  ltInfo = 1,
  ltFinding = 2,
  ltVirus = 3,
  ltGood = 4,
  ltError = 10,
  ltDebug = 11
};

using TAddToLogEvent = std::function<void(const String& AMsg, Integer InfoType)>;
using TAddToDebugLogEvent = std::function<void(const String& AMsg)>;
using TGetLog = std::function<void(TStrings& ALog)>;
using TProgressEvent = std::function<void(Integer AMax, Integer ACurr)>;

// Callbacks from scripts and deep routines to the main window. Sender is the calling object.
// GUI link: OpCode 0 asks (answer in Res), 1 commands; answers success.
using TGUILink = std::function<bool(void* Sender, Integer OpCode, const String& AMessage,
                                    const String& AParam, Variant& Res)>;
// Setup link: applies one name=value setup option; answers success.
using TSetupLink = std::function<bool(void* Sender, const String& ASetting)>;
// Asks the shell for an internal environment value by name.
using TGetInternalEnv = std::function<String(const String& AName)>;

// Debug ring: the last three debug messages, framed by two markers so that they can be found in a
// dump of the process memory. Texts are short strings in the ANSI code page: a length byte followed
// by the bytes.
struct TDumpDebug {
  uint8_t SignBegin[21] = {};
  uint8_t LastLog[3][101] = {};
  uint8_t SignEnd[21] = {};
  Integer LogPoz = 1;  // 1..3, the slot the next debug line overwrites

  // The text of a short string field.
  static AnsiString Text(const uint8_t* shortString);
};

class TLogger {
 public:
  TLogger();
  void AddToLog(const String& AMsg, Integer InfoType);
  void AddToDebugLog(const String& AMsg);
  void GetLog(TStrings& ALog);

  TAddToLogEvent OnAddToLog;
  TAddToDebugLogEvent OnAddToDebugLog;
  TGetLog OnGetLog;
  TDumpDebug DumpDebug;
};

class TzProgress {
 public:
  TzProgress() = default;
  void ProgressStep(Integer AStep);
  void AddProgressMax(Integer AStepCount);
  Integer Max() const { return FMax; }
  void SetMax(Integer v) { FMax = v; }
  Integer Current() const { return FCurr; }
  void SetCurrent(Integer v);

  TProgressEvent OnProgress;

 private:
  Integer FMax = 0;
  Integer FCurr = 0;
};

// The process-wide debug-log switch (off until "DEBUG=Y").
extern bool DebugLogEnabled;

// Empties the thread's spool log name and gives it a new logger and progress object.
void InitThreadLogging();
void AddToLog(const String& AMsg, Integer InfoType);
void AddToDebugLog(const String& AMsg);

// The encoding of the log in every file it is written to (the setup option LogEncoding, UTF-8 at
// start, whatever the locale): the spool log, the saved log, the detected-objects list and the
// lines scripts append to text files. UTF-8 and UTF-16 files begin with their byte-order mark
// where a whole file is written; lines appended to a log carry none.
TEncoding LogTextEncoding();
// A text in the log encoding, without a byte-order mark: what is appended to a log file. In UTF-8
// the escaped bytes of host names that are not text are written as themselves.
AnsiString LogTextBytes(const String& AText);
// A whole file's bytes in the log encoding: its byte-order mark (UTF-8, UTF-16), then the text as
// LogTextBytes writes it.
AnsiString LogFileBytes(const String& AText);
// A whole log written to a file (the log window's lines): the log encoding with its byte-order
// mark, host names as LogTextBytes writes them. Raises the file stream's error when it cannot be
// written.
void SaveLogText(const String& AFileName, const TStrings& ALines);

// The setup option SpoolLog: the trimmed name becomes the thread's spool log file; a name whose
// folder holds no ":" is put under the program folder, except a host path ("/..."), which names a
// file of the computer the program runs on, whatever machine is examined (the program's standard
// output or error is written through the descriptor it was given; other files are appended to,
// never truncated). Each line is written translated, in the log encoding (a UTF-16 file the spool
// creates starts with its byte-order mark). Writes "SpoolLog enabled, file=" + the name to the
// debug log.
void ApplySpoolLogOption(const String& AValue);

// One line for whoever started the program, on its standard error ("qvt: " before it), wherever
// the log goes: the message keys translated, line breaks made blanks, blanks at either end cut.
void TellTerminal(const String& AMessage);

// The thread's logger and progress object (nullptr until InitThreadLogging).
TLogger* ThreadLogger();
TzProgress* ThreadProgress();

// Processes the window messages waiting for the application. The shell installs the handler;
// without one the call does nothing.
void ProcessAppMessages();
void SetProcessAppMessagesHandler(std::function<void()> handler);
bool HasProcessAppMessagesHandler();
