/*
 * Lists processes for scripts, ends them and starts programs. The list functions read text entries
 * stored in the run, so counts and indexes describe the last fill, not the machine as it is now;
 * ending by name refills the list first. Both start functions share one wait, which keeps messages
 * flowing, may end the program and leaves its result in the run's LastExitCode for a later call to
 * read.
 */
#include "scripting/zScriptFuncsProcesses.h"

#include <chrono>
#include <string>

#include "core/zLogSystem.h"
#include "core/zPathMacros.h"
#include "engine/zSysProcessInfo.h"
#include "pascal/PascalStdLib.h"
#include "platform/WinFile.h"
#include "platform/WinProcess.h"
#include "platform/WinProcessStart.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

// Stands in LastExitCode from before a start until a wait replaces it, so a failed start, or one
// without a wait, still shows it.
constexpr Cardinal kExitUnknown = 0xFFFFFFFF;
// Replaces the real code when the program was still active and ATerminate was set, even if ending
// it was then not permitted.
constexpr Cardinal kExitTimedOut = 0xFFFFFFFE;

// Entry i of the run's list: its PID and file name; false outside the list.
bool Entry(TQvtUserScript& h, int64_t i, uint32_t& pid, String& name) {
  TStringList& l = h.ProcessList();
  // Tested on the 64-bit index, before the cast to int, so that a huge number from a script cannot
  // wrap round to a valid entry.
  if (i < 0 || i >= l.Count()) return false;
  const String& s = l[int(i)];
  // Only the first "=" separates: "412=a=b.exe" gives PID 412 and the name "a=b.exe". Without one,
  // the whole text is read as the PID and the name stays empty.
  size_t eq = s.find(u'=');
  pid = uint32_t(StrToIntDef(s.substr(0, eq), 0));
  name = eq == String::npos ? String() : s.substr(eq + 1);
  return true;
}

// Replaces the whole list, so an index a script took earlier may name another process afterwards.
void FillProcessList(TQvtUserScript& h) {
  TStringList& l = h.ProcessList();
  l.Clear();
  auto info = CreateSysProcessInfo();
  TSysInfoList list;
  info->CreateProcessList(list);
  for (int i = 0; i < list.Count(); ++i)
    if (TProcessInfo* p = list.Process(i)) l.Add(UIntToStr(p->PID) + u"=" + p->ExeFileName);
}

bool KillByPID(uint32_t pid) {
  if (!platform::MayTerminateProcess(pid)) return false;
  return CreateSysProcessInfo()->KillProcessByPID(pid, false);
}

Value RefreshProcessListFn(TQvtUserScript& h, Call&) {
  FillProcessList(h);
  return Value(true);
}

Value GetProcessCountFn(TQvtUserScript& h, Call&) { return Value(h.ProcessList().Count()); }

Value GetProcessNameFn(TQvtUserScript& h, Call& c) {
  uint32_t pid;
  String name;
  if (!Entry(h, c[0].AsInteger(), pid, name)) return Value(String());
  return Value(name);
}

Value GetProcessPIDFn(TQvtUserScript& h, Call& c) {
  uint32_t pid;
  String name;
  // An index outside the list gives a default Value and not 0, which an entry with an unreadable
  // PID would give.
  if (!Entry(h, c[0].AsInteger(), pid, name)) return Value();
  return Value(pid);
}

Value TerminateProcessFn(TQvtUserScript&, Call& c) {
  return Value(KillByPID(uint32_t(c[0].AsInteger())));
}

// Ends each process whose stored name contains the text, case ignored: "note" also hits
// "notepad.exe". One failed match makes the answer false, but the others are still tried; no match
// at all gives true.
Value TerminateProcessByNameFn(TQvtUserScript& h, Call& c) {
  bool result = true;
  FillProcessList(h);
  String text = AnsiLowerCase(Trim(c[0].AsString()));
  // A search for an empty text succeeds at position 0, so without this exit each process would
  // match.
  if (text.empty()) return Value(result);  // an empty text is in no name
  for (int i = 0; i < h.ProcessList().Count(); ++i) {
    uint32_t pid;
    String path;
    Entry(h, i, pid, path);
    if (AnsiLowerCase(path).find(text) == String::npos) continue;
    String line = UIntToStr(pid) + u" " + ExtractFileName(path);
    if (KillByPID(pid)) {
      h.AddToLog(u"[TerminateProcess]: $QVT0878 (" + line + u")");
    } else {
      h.AddToLog(u"[TerminateProcess]: $QVT0668" + line);
      result = false;
    }
  }
  return Value(result);
}

Value KillProcessFn(TQvtUserScript& h, Call&) {
  h.AddToLog(u"$QVT0630 [2, KILLPROCESS]");
  return Value();
}

Value GetLastExitCodeFn(TQvtUserScript& h, Call&) { return Value(h.Run().LastExitCode); }

// Closes the handles of a start however it ends.
struct THandles {
  win::HANDLE Process = nullptr, Thread = nullptr;
  win::HANDLE OutRead = nullptr, OutWrite = nullptr, ErrRead = nullptr, ErrWrite = nullptr;
  ~THandles() {
    for (win::HANDLE x : {Process, Thread, OutRead, OutWrite, ErrRead, ErrWrite})
      if (x) win::CloseHandle(x);
  }
};

// Waits up to AWaitTime ms in rounds of 100 ms (messages processed between them; the stop
// request ends the wait), then ends a program still running when ATerminate, and sets
// LastExitCode.
void WaitForProgram(TQvtUserScript& h, const win::PROCESS_INFORMATION& pi, Integer AWaitTime,
                    bool ATerminate) {
  // The steady clock is not moved when the system time is set, so the limit keeps its length.
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (win::WaitForSingleObject(pi.hProcess, 100) != win::WAIT_TIMEOUT) break;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    // Tested only after a round, so the wait can overrun: with AWaitTime 250 it ends after the
    // third round, at about 300 ms.
    if (ms >= AWaitTime || h.StopF()) break;
    ProcessAppMessages();
  }
  // This start value stays when the exit code cannot be read; the program then counts as still
  // running.
  win::DWORD code = win::STILL_ACTIVE;
  win::GetExitCodeProcess(pi.hProcess, &code);
  // A stop request leads here before the time is up, so with ATerminate it ends the program as
  // well.
  if (code == win::STILL_ACTIVE && ATerminate) {
    h.AddToLog(u"$QVT0799 " + IntToStr(AWaitTime) + u" $QVT1294");
    if (platform::MayTerminateProcess(pi.dwProcessId)) {
      // The caller still holds pi.hProcess, which keeps Windows from giving this PID to another
      // process before it is opened here.
      win::HANDLE t = win::OpenProcess(win::PROCESS_TERMINATE, win::FALSE, pi.dwProcessId);
      if (t) {
        win::TerminateProcess(t, 0);
        win::CloseHandle(t);
      }
    }
    h.Run().LastExitCode = kExitTimedOut;
  } else {
    h.Run().LastExitCode = code;
  }
}

// CreateProcessW gets no separate program name and takes it from the start of this text; the
// quotes keep a path with blanks together, as in "C:\My App\a.exe" /s.
String CommandLine(const String& AFile, const String& AParams) {
  return u"\"" + AFile + u"\" " + AParams;
}

Value ExecuteFileFn(TQvtUserScript& h, Call& c) {
  String file = ExpandPathMacros(c[0].AsString());
  String params = c[1].AsString();
  Integer mode = Integer(c[2].AsInteger());
  Integer waitTime = Integer(c[3].AsInteger());
  bool terminate = c[4].AsBoolean();
  h.AddToLog(u"$QVT0279 " + file + u" " + params);
  h.Run().LastExitCode = kExitUnknown;
  String cmd = CommandLine(file, params);
  win::STARTUPINFOW si;
  si.dwFlags = win::STARTF_USESHOWWINDOW;
  si.wShowWindow = win::WORD(mode);
  win::PROCESS_INFORMATION pi;
  // CreateProcessW may write into the command line, so it gets the buffer of a local, changeable
  // string.
  bool started = win::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, win::FALSE,
                                     win::CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr, &si, &pi);
  h.Run().GetLastErrorRes = win::GetLastError();
  THandles hs;
  hs.Process = pi.hProcess;
  hs.Thread = pi.hThread;
  // Without a wait the answer comes at once; hs closes both handles, which does not end the
  // program.
  if (!started || waitTime <= 0) return Value(started);
  WaitForProgram(h, pi, waitTime, terminate);
  return Value(true);
}

// What is waiting in the pipe, converted chunk by chunk (257 bytes at most each).
String ReadPipe(win::HANDLE APipe, Cardinal ACodePage) {
  String text;
  char buf[257];
  for (;;) {
    // Reading an empty pipe blocks while a write end is open, and the caller still holds one;
    // looking first lets the loop end.
    win::DWORD avail = 0;
    if (!win::PeekNamedPipe(APipe, nullptr, 0, nullptr, &avail, nullptr) || avail == 0) break;
    win::DWORD got = 0;
    if (!win::ReadFile(APipe, buf, sizeof buf, &got, nullptr) || got == 0) break;
    std::string_view chunk(buf, got);
    text += ACodePage == 65001 ? UTF8ToString(chunk) : CodePageToString(chunk, ACodePage);
  }
  return text;
}

void FillList(TStrings* AList, win::HANDLE APipe, Cardinal ACodePage) {
  if (!AList) return;
  AList->Clear();
  AList->SetText(ReadPipe(APipe, ACodePage));
}

Value ExecuteFileOUTFn(TQvtUserScript& h, Call& c) {
  String file = ExpandPathMacros(c[0].AsString());
  String params = c[1].AsString();
  Integer mode = Integer(c[2].AsInteger());
  // Waits below 5000 ms are raised, zero and negative ones included: 1000 becomes 5000, 8000
  // stays. Unlike ExecuteFile, this call therefore waits after each successful start.
  Integer waitTime = std::max<Integer>(Integer(c[3].AsInteger()), 5000);
  bool terminate = c[4].AsBoolean();
  TStrings* out = ScriptListArg(c, 5);
  TStrings* errors = ScriptListArg(c, 6);
  Cardinal codePage = Cardinal(c[7].AsInteger());
  h.AddToLog(u"$QVT0279 " + file + u" " + params);
  h.Run().LastExitCode = kExitUnknown;

  THandles hs;
  win::SECURITY_ATTRIBUTES sa;
  // The pipe handles must be inheritable, and the start below must allow inheritance, or the
  // program could not write to them.
  sa.bInheritHandle = win::TRUE;
  if (!win::CreatePipe(&hs.OutRead, &hs.OutWrite, &sa, 0) ||
      !win::CreatePipe(&hs.ErrRead, &hs.ErrWrite, &sa, 0)) {
    h.Run().GetLastErrorRes = win::GetLastError();
    return Value(false);
  }
  win::STARTUPINFOW si;
  si.dwFlags = win::STARTF_USESHOWWINDOW | win::STARTF_USESTDHANDLES;
  si.wShowWindow = win::WORD(mode);
  si.hStdInput = nullptr;
  si.hStdOutput = hs.OutWrite;
  si.hStdError = hs.ErrWrite;
  win::PROCESS_INFORMATION pi;
  String cmd = CommandLine(file, params);
  bool started = win::CreateProcessW(
      nullptr, cmd.data(), nullptr, nullptr, win::TRUE,
      win::CREATE_NEW_CONSOLE | win::NORMAL_PRIORITY_CLASS | win::CREATE_DEFAULT_ERROR_MODE,
      nullptr, nullptr, &si, &pi);
  h.Run().GetLastErrorRes = win::GetLastError();
  if (!started) return Value(false);
  hs.Process = pi.hProcess;
  hs.Thread = pi.hThread;
  WaitForProgram(h, pi, waitTime, terminate);
  // Read after the wait, so the lists get what was written by then; later output of a program left
  // running is not collected.
  FillList(out, hs.OutRead, codePage);
  FillList(errors, hs.ErrRead, codePage);
  return Value(true);
}

}  // namespace

void AddProcessScriptFunctions(TScriptBranchTable& t) {
  t[u"REFRESHPROCESSLIST"] = {RefreshProcessListFn};
  t[u"GETPROCESSCOUNT"] = {GetProcessCountFn};
  t[u"GETPROCESSNAME"] = {GetProcessNameFn};
  t[u"GETPROCESSPID"] = {GetProcessPIDFn};
  t[u"TERMINATEPROCESS"] = {TerminateProcessFn};
  t[u"TERMINATEPROCESSBYNAME"] = {TerminateProcessByNameFn};
  t[u"KILLPROCESS"] = {KillProcessFn};
  t[u"EXECUTEFILE"] = {ExecuteFileFn};
  t[u"EXECUTEFILEOUT"] = {ExecuteFileOUTFn};
  t[u"GETLASTEXITCODE"] = {GetLastExitCodeFn};
}
