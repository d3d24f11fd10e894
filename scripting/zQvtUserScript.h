#pragma once
// The script host: runs one text of the script language with the system's function library,
// reports its errors into the program log and reads its result (OutRes) back. It carries the links
// to the main window (GUI link), to the settings (setup link) and to the undo store, and the state
// the library functions work on during a run. Each run has its own state (lists, stop request,
// buffers, registry object, interpreter engine), so a run may start on a host whose outer run is
// still going (a cure script while a script runs the scan) without disturbing the outer run.

#include <chrono>
#include <functional>
#include <memory>

#include "core/zLogSystem.h"
#include "core/zScriptServices.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"
#include "scripting/zScriptLibrary.h"

namespace pascal {
class Call;
class Engine;
class Scope;
class Value;
struct SourcePos;
}  // namespace pascal

class TRegistry;
class TZBackupEngine;
class Variant;

// The memory budget of a script run (values, not the native parts of host objects).
constexpr size_t kScriptMemoryBudget = size_t(256) << 20;

// The state of one run; ExecuteScript starts every run with a fresh one. What a host keeps from run
// to run (the file buffer ScanBuf) is handed from the last run to the next; a run that starts while
// another one goes on starts with an empty state and leaves the outer run's state alone.
struct TQvtScriptRun {
  explicit TQvtScriptRun(TQvtUserScript* AHost);
  ~TQvtScriptRun();
  TQvtScriptRun(const TQvtScriptRun&) = delete;
  TQvtScriptRun& operator=(const TQvtScriptRun&) = delete;

  TStringList ScriptVariables;
  String LastCheckTxt;
  TStringList DeletedFilesList;
  TStringList QrFilesList;
  TStringList ProcessList;
  TStringList BC_Files{true};  // sorted
  TStringList BC_Keys, BC_Svc, BC_QrFiles, BC_QrSvc;
  String LastError;
  String LastErrorPos;
  // What ended the last failed run, in words: the compile error's message, the run-time error's
  // own (LastError of a run-time error is only "Script Runtime Error").
  String LastErrorCause;
  bool StopF = false;
  // The engine's stop requests when the run began, and whether STOP has been seen clear since:
  // a stop raised during the run (Stop, Exit, a signal) ends the run as its own stop request does.
  uint32_t StopRequestsAtStart = 0;
  bool EngineStopArmed = false;
  Cardinal LastExitCode = 0xFFFFFFFF;
  Cardinal GetLastErrorRes = 0xFFFFFFFF;
  TBytes ScanBuf;
  std::unique_ptr<TRegistry> Reg;
  std::chrono::steady_clock::time_point LastPump{};  // the last round of window messages

  // The run's engine, made when the first script is run: a program that runs none (an
  // unattended scan without rules) never makes the library's scope.
  pascal::Engine& Engine();

 private:
  TQvtUserScript* Host;
  std::unique_ptr<pascal::Engine> FEngine;
};

class TQvtUserScript : public TScriptHostLink {
 public:
  TQvtUserScript();
  ~TQvtUserScript() override;
  TQvtUserScript(const TQvtUserScript&) = delete;
  TQvtUserScript& operator=(const TQvtUserScript&) = delete;

  // Runs AScript (only compiles it when ACheckNoRun). AFileName and AScriptName become the script
  // constants of those names. True when the text compiled and, unless only checked, ran to its end;
  // a check also fails, like a compile error at the call, when the text calls a library function
  // that this build cannot run.
  bool ExecuteScript(const String& AFileName, const String& AScript, const String& AScriptName,
                     bool ACheckNoRun) override;

  // Writes S at level 1 into the program log while LogEnabled.
  void AddToLog(const String& S);
  // The line of a registry change just made (LogRegistryChange): said once it is on disk.
  void AddChangeToLog(const String& S);
  // "ScanPath" asked through the GUI link; empty without a link or when it answers false.
  String CreateScanPathStr();
  // Sends a GUI command (AMessage upper-cased and trimmed, Res set to Null first); false without a
  // GUI link, Res then untouched.
  bool CallGUILink(Integer OpCode, const String& AMessage, const String& AParam, Variant& Res);
  bool CallGUILink(Integer OpCode, const String& AMessage, const String& AParam);

  void SetGUILink(TGUILink ALink) { GUILink = std::move(ALink); }
  void SetSetupLink(TSetupLink ALink) { SetupLink = std::move(ALink); }
  void SetBackupEngine(TZBackupEngine* AEngine) { BackupEngine = AEngine; }

  // Undo records before a registry change; false without a backup engine.
  bool DoAddBackupCreateKey(const String& ARoot, const String& AKey);
  bool DoAddBackupDeleteKey(const String& ARoot, const String& AKey);
  bool DoAddBackupDeleteParam(const String& ARoot, const String& AKey, const String& AParamName);
  bool DoAddBackupChangeParam(const String& ARoot, const String& AKey, const String& AParamName);

  // Class identifiers: for the tests trimmed, upper-cased, the first "{" and "}" removed; for the
  // deletions trimmed and put in braces (empty stays empty).
  static String PrepareCLSID(const String& ACLSID);
  static String FormatCLSID(const String& ACLSID);
  // Removes the class "CLSID\{id}" of HKEY_CLASSES_ROOT and its approval, interface, browser,
  // Active Setup, shell-extension and shared-task-scheduler registrations, with a log line for
  // each; true when the class key was deleted. Nothing for an empty identifier.
  bool DelCLSID(const String& ACLSID) override;
  // Removes the Internet Explorer bars, extensions, browser helper, toolbar button and URL search
  // hook of the class under HKEY_LOCAL_MACHINE, then HKEY_CURRENT_USER; an error ends it silently.
  void DelBHO(const String& ABHO);

  // TScriptHostLink
  bool AutoResetACL() const override { return isAutoResetACL; }
  bool ProtectFileOperation(const String& AFileName, TFileProtectOperations AOps) override;

  // The state of the current run, or of the last one when the host is idle.
  TQvtScriptRun& Run() { return *FRun; }
  const TQvtScriptRun& Run() const { return *FRun; }
  bool Running() const { return FDepth > 0; }
  // Stop request of the current run: its own flag (the stop-script buttons set it; cleared at the
  // start of every run) or a stop of the engine raised while the run goes on (RequestEngineStop,
  // or STOP set after it was clear). Every running script of the thread sees the engine's stop.
  bool StopF() const;
  void SetStopF(bool AValue) { FRun->StopF = AValue; }
  // Raises the silent abort that ends the run when the stop request is set.
  void CheckStop() const;
  const String& LastError() const { return FRun->LastError; }
  const String& LastErrorPos() const { return FRun->LastErrorPos; }
  const String& LastErrorCause() const { return FRun->LastErrorCause; }
  TStringList& DeletedFilesList() { return FRun->DeletedFilesList; }
  TStringList& QrFilesList() { return FRun->QrFilesList; }
  TStringList& ProcessList() { return FRun->ProcessList; }
  TStringList& ScriptVariables() { return FRun->ScriptVariables; }
  TRegistry& Reg() { return *FRun->Reg; }

  // The host's items of every run, registered before the library: the constants AScriptName,
  // AFileName, KEY_WOW64_32KEY and KEY_WOW64_64KEY, the type DWord and the variable OutRes.
  static void RegisterHostItems(pascal::Scope& AScope, const String& AFileName,
                                const String& AScriptName);

  // Every library function reaches this with its upper-cased name: the branch that serves the
  // name runs under its group's convention; a library function whose behaviour is not built yet
  // ends the run with a run-time error naming it; any other name writes "$QVT0630 [2, NAME]".
  pascal::Value Dispatch(pascal::Call& ACall);

  // Runs a text on a fresh host that gets this host's GUI and setup links only (the nested-run
  // functions); the fresh host's result.
  bool RunOnFreshHost(const String& AScript);

  bool LogEnabled = true;
  // A run ended by a stop request writes no "Script Runtime Error" line: the hosts of the
  // database batches and the wizard set it, since the stop is the scan's (or the window's), which
  // says so itself, and none of them is a script the user ran.
  bool QuietStop = false;
  // The memory the values of one run may take (the run ends with an error when they would pass
  // it); a run that starts inside another one shares the outer run's budget.
  size_t MemoryBudget = kScriptMemoryBudget;
  TGUILink GUILink;
  TSetupLink SetupLink;
  // Called before every statement of a run (after the stop test) when set before the run starts;
  // nothing in the system sets it (a run without it calls nothing per statement).
  std::function<void(const pascal::SourcePos&)> OnRunLine;
  // The undo store the registry functions record into: the host's own one unless another is set.
  TZBackupEngine* BackupEngine = nullptr;  // not owned
  std::unique_ptr<TZBackupEngine> OwnBackupEngine;
  TGetInternalEnv OnGetInternalEnv;
  // Boot-time clean-up jobs kept from run to run until BC_Clear, and its log file.
  TStringList BC_SvcReg, BC_DisableSvc, BC_CpFiles;
  String BC_log;
  String QurantinePath;
  // The script's answer: replaced after a completed run, emptied after a run-time error.
  String OutRes;
  // The report cursor of the system-check report functions (SC_INIT to SC_FREE), owned.
  std::shared_ptr<void> ReportCursor;
  // The WMI connection of the WMI_* functions (locator, service, result set, row), owned.
  std::shared_ptr<void> WMIConnection;
  String UserSID;
  bool isAutoResetACL = true;

 private:
  bool CheckCalls(pascal::Engine& AEngine);
  bool RunScript(const String& AFileName, const String& AScript, const String& AScriptName,
                 bool ACheckNoRun);

  std::unique_ptr<TQvtScriptRun> FRun;
  int FDepth = 0;
};

// Creates the main script host of the calling thread's engine thread context (replacing an earlier
// one) and registers it as core's main script host; true.
bool CreateMainUserScript();
// The calling thread's main script host; nullptr before CreateMainUserScript.
TQvtUserScript* MainUserScript();

// The nested-run functions ExecuteRepair, ExecuteStdScr and ExecuteScript.
void AddNestedRunScriptFunctions(TScriptBranchTable& ATable);
