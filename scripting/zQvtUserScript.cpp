#include "scripting/zQvtUserScript.h"

#include "core/zBackupEngine.h"
#include "core/zEngineContext.h"
#include "core/zPackedText.h"
#include "core/zQuarantine.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zRunShortfalls.h"
#include "core/zSharedFunctions.h"
#include "core/zStopSignal.h"
#include "engine/zScriptDB.h"
#include "pascal/PascalEngine.h"
#include "pascal/PascalStdLib.h"
#include "platform/Machine.h"
#include "platform/RegistryStore.h"
#include "platform/WinFile.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"
#include "rtl/Variants.h"
#include "scripting/zScriptFuncsRegistry.h"

using pascal::Call;
using pascal::Value;

namespace {

// The pending window messages are handled at most this often while a script runs: the engine
// polls every few microseconds in a busy loop, and a round of messages costs system calls and
// wakes the toolkit's threads, so a round per so many polls would cost a tight script a third of
// its time. 20 ms keeps the windows and the stop button responsive.
constexpr auto kPumpPeriod = std::chrono::milliseconds(20);

}  // namespace

// Every run's engine has the library scope as its parent (the standard library above it).
TQvtScriptRun::TQvtScriptRun(TQvtUserScript* AHost)
    : Reg(std::make_unique<TRegistry>()), Host(AHost) {
  const TEngineContext& ctx = EngineContext();
  StopRequestsAtStart = ctx.StopRequests;
  EngineStopArmed = !ctx.STOP;
}

TQvtScriptRun::~TQvtScriptRun() {
  if (FEngine) UnbindScriptEngine(FEngine.get());
}

pascal::Engine& TQvtScriptRun::Engine() {
  if (!FEngine) {
    FEngine = std::make_unique<pascal::Engine>(ScriptLibraryScope());
    BindScriptEngine(FEngine.get(), Host);
  }
  return *FEngine;
}

TQvtUserScript::TQvtUserScript()
    : OwnBackupEngine(std::make_unique<TZBackupEngine>()),
      FRun(std::make_unique<TQvtScriptRun>(this)) {
  BackupEngine = OwnBackupEngine.get();
}

TQvtUserScript::~TQvtUserScript() {
  if (MainScriptHost() == this) SetMainScriptHost(nullptr);
}

void TQvtUserScript::AddToLog(const String& S) {
  if (LogEnabled) ::AddToLog(S, ltInfo);
}

void TQvtUserScript::AddChangeToLog(const String& S) {
  if (LogEnabled) LogRegistryChange(S, ltInfo);
}

bool TQvtUserScript::CallGUILink(Integer OpCode, const String& AMessage, const String& AParam,
                                 Variant& Res) {
  if (!GUILink) return false;
  Res = Null();
  return GUILink(this, OpCode, UpperCase(Trim(AMessage)), AParam, Res);
}

bool TQvtUserScript::CallGUILink(Integer OpCode, const String& AMessage, const String& AParam) {
  Variant res;
  return CallGUILink(OpCode, AMessage, AParam, res);
}

String TQvtUserScript::CreateScanPathStr() {
  Variant res;
  if (!CallGUILink(0, u"ScanPath", u"", res)) return String();
  return VarToStr(res);
}

// The undo store is reached through these four; without a backup engine nothing is recorded and
// they answer false.
bool TQvtUserScript::DoAddBackupCreateKey(const String& ARoot, const String& AKey) {
  return BackupEngine && BackupEngine->AddBackupCreateKey(ARoot, AKey);
}
bool TQvtUserScript::DoAddBackupDeleteKey(const String& ARoot, const String& AKey) {
  return BackupEngine && BackupEngine->AddBackupDeleteKey(ARoot, AKey);
}
bool TQvtUserScript::DoAddBackupDeleteParam(const String& ARoot, const String& AKey,
                                            const String& AParamName) {
  return BackupEngine && BackupEngine->AddBackupDeleteParam(ARoot, AKey, AParamName);
}
bool TQvtUserScript::DoAddBackupChangeParam(const String& ARoot, const String& AKey,
                                            const String& AParamName) {
  return BackupEngine && BackupEngine->AddBackupChangeParam(ARoot, AKey, AParamName);
}

String TQvtUserScript::PrepareCLSID(const String& ACLSID) {
  String id = UpperCase(Trim(ACLSID));
  size_t p = id.find(u'{');
  if (p != String::npos) id.erase(p, 1);
  p = id.find(u'}');
  if (p != String::npos) id.erase(p, 1);
  return id;
}

String TQvtUserScript::FormatCLSID(const String& ACLSID) {
  String id = Trim(ACLSID);
  if (id.empty()) return id;
  if (id.front() != u'{') id.insert(id.begin(), u'{');
  if (id.back() != u'}') id.push_back(u'}');
  return id;
}

namespace {

const char16_t kApproved[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

// Deletes a key with its subkeys through the host's registry object (full access, default view);
// errors count as not deleted. A key that is there and stays is said, with the machine's reason.
bool DeleteRegKey(TRegistry& AReg, win::HKEY ARoot, const String& AKey) {
  try {
    AReg.CloseKey();
    AReg.ExtAccesFlags = RegDefaultExtAccesFlags;
    AReg.SetRootKey(ARoot);
    AReg.SetAccess(win::KEY_ALL_ACCESS);
    if (!AReg.KeyExists(AKey)) return false;
    const TRefusalWatch watch;
    if (AReg.DeleteKey(AKey)) return true;
    if (AReg.KeyExists(AKey))
      SayChangeRefused(u"$QVT2018 " + RootKeyToStr(ARoot) + u"\\" + AKey, RefusalWhy(watch, 0));
    return false;
  } catch (const Exception&) {
    return false;
  }
}

// Opens the key (not created) and deletes one value of it; raises what the registry raises. A
// value that is there and stays is said, with the machine's reason.
bool DeleteRegValue(TRegistry& AReg, win::HKEY ARoot, const String& AKey, const String& AValue) {
  AReg.CloseKey();
  AReg.ExtAccesFlags = RegDefaultExtAccesFlags;
  AReg.SetRootKey(ARoot);
  AReg.SetAccess(win::KEY_ALL_ACCESS);
  bool deleted = false;
  if (AReg.OpenKey(AKey, false)) {
    if (AReg.ValueExists(AValue)) {
      const TRefusalWatch watch;
      deleted = AReg.DeleteValue(AValue);
      if (!deleted)
        SayChangeRefused(
            u"$QVT2019 " + AValue + u" ($QVT0336 " + RootKeyToStr(ARoot) + u"\\" + AKey + u")",
            RefusalWhy(watch, 0));
    }
    AReg.CloseKey();
  }
  return deleted;
}

}  // namespace

bool TQvtUserScript::DelCLSID(const String& ACLSID) {
  String id = FormatCLSID(ACLSID);
  if (id.empty()) return false;
  TRegistry& reg = Reg();
  bool deleted = DeleteRegKey(reg, win::HKEY_CLASSES_ROOT, u"CLSID\\" + id);
  if (deleted) AddChangeToLog(u"$QVT0415 " + id);
  RegKeyParamDelOp(*this, u"HKEY_LOCAL_MACHINE", kApproved, id, String());
  if (DeleteRegKey(reg, win::HKEY_CLASSES_ROOT, u"CLSID\\Interface\\" + id))
    AddChangeToLog(u"$QVT0416 " + id);
  DelBHO(id);
  if (DeleteRegKey(reg, win::HKEY_LOCAL_MACHINE,
                   u"SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\" + id))
    AddChangeToLog(u"$QVT0419 " + id);
  // the key beside the approval list whose name is the list's name joined with the identifier
  if (DeleteRegKey(reg, win::HKEY_LOCAL_MACHINE, String(kApproved) + id))
    AddChangeToLog(u"$QVT0421 " + id);
  try {
    if (DeleteRegValue(
            reg, win::HKEY_LOCAL_MACHINE,
            u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SharedTaskScheduler", id))
      AddChangeToLog(u"$QVT0420 " + id);
  } catch (const Exception&) {
  }
  return deleted;
}

void TQvtUserScript::DelBHO(const String& ABHO) {
  String id = FormatCLSID(ABHO);
  if (id.empty()) return;
  TRegistry& reg = Reg();
  try {
    for (win::HKEY root : {win::HKEY_LOCAL_MACHINE, win::HKEY_CURRENT_USER}) {
      auto del = [&](const String& key, const char16_t* line) {
        if (DeleteRegKey(reg, root, key)) AddChangeToLog(line + id);
      };
      del(u"SOFTWARE\\Microsoft\\Internet Explorer\\Explorer Bars\\" + id, u"$QVT0423");
      del(u"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\" + id, u"$QVT0425");
      del(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\" + id,
          u"$QVT0425");
      if (DeleteRegValue(reg, root, u"SOFTWARE\\Microsoft\\Internet Explorer\\ToolBar", id))
        AddChangeToLog(u"$QVT0423" + id);
      if (DeleteRegValue(reg, root, u"Software\\Microsoft\\Internet Explorer\\URLSearchHooks", id))
        AddChangeToLog(u"$QVT0423" + id);
    }
  } catch (const Exception&) {
  }
}

bool TQvtUserScript::ProtectFileOperation(const String& AFileName, TFileProtectOperations AOps) {
  if (AOps & fpoProtectedDelete) return QVTDeleteFile(AFileName, isAutoResetACL);
  // A link (a reparse point) is never written through: erasing it by a formula would overwrite
  // the file it points to, wherever that lies. The link itself may still be deleted.
  const win::DWORD attrs = win::GetFileAttributesW(AFileName.c_str());
  if (attrs != win::INVALID_FILE_ATTRIBUTES && (attrs & win::FILE_ATTRIBUTE_REPARSE_POINT)) {
    AddToDebugLog(u"OnProtectFileCheck: SymLink protect on " + AFileName);
    ::AddToLog(u"$QVT3118 " + LogFileName(AFileName), ltInfo);
    return false;
  }
  return true;
}

bool TQvtUserScript::StopF() const {
  TQvtScriptRun& run = *FRun;
  // A stop signal ends the run at its next statement or library step, before the window's thread
  // has taken it as the Exit command.
  if (run.StopF || StopSignalled()) return true;
  const TEngineContext& ctx = EngineContext();
  if (!ctx.STOP) {
    run.EngineStopArmed = true;
    return false;
  }
  return run.EngineStopArmed || ctx.StopRequests != run.StopRequestsAtStart;
}

void TQvtUserScript::CheckStop() const {
  if (StopF()) throw pascal::EScriptAbort();
}

Value TQvtUserScript::Dispatch(Call& ACall) {
  String name(ACall.Name);
  const auto& branches = ScriptBranches();
  auto it = branches.find(name);
  if (it == branches.end() || !it->second.Fn) {
    if (const TScriptLibEntry* entry = FindScriptLibEntry(name))
      throw pascal::EScriptAbort(NotAvailableMessage(ScriptEntryName(*entry)));
    AddToLog(u"$QVT0630 [2, " + name + u"]");
    return Value();
  }
  const TScriptBranch& branch = it->second;
  if (branch.Stop == TStopTest::PumpThenTest) ProcessAppMessages();
  if (branch.Stop != TStopTest::None) CheckStop();
  // A stop asked for while the function ran (through the window's link, a nested run, a signal)
  // ends the run as soon as the function returns.
  if (!branch.LogFailure) {
    Value result = branch.Fn(*this, ACall);
    CheckStop();
    return result;
  }
  Value result;
  try {
    result = branch.Fn(*this, ACall);
  } catch (const pascal::EScriptAbort&) {
    throw;
  } catch (const Exception& e) {
    AddToLog(u"$QVT0654 " + name + u", $QVT0631 - " + e.Message);
    result = Value();
  }
  CheckStop();
  return result;
}

void TQvtUserScript::RegisterHostItems(pascal::Scope& AScope, const String& AFileName,
                                       const String& AScriptName) {
  AScope.AddConstant(u"AScriptName", u"string", Value(AScriptName));
  AScope.AddType(u"DWord", u"Variant");
  AScope.AddConstant(u"AFileName", u"string", Value(AFileName));
  AScope.AddConstant(u"KEY_WOW64_32KEY", u"integer", Value(512));
  AScope.AddConstant(u"KEY_WOW64_64KEY", u"integer", Value(256));
  AScope.AddVariable(u"OutRes", u"string", Value(String()));
}

bool TQvtUserScript::ExecuteScript(const String& AFileName, const String& AScript,
                                   const String& AScriptName, bool ACheckNoRun) {
  // A run that starts while another run of this host is going (a cure script during a script's
  // scan) gets a state of its own; the outer run's state is put back when it ends, and a stop
  // request made meanwhile is kept for the outer run.
  std::unique_ptr<TQvtScriptRun> outer;
  auto fresh = std::make_unique<TQvtScriptRun>(this);
  if (FDepth > 0)
    outer = std::move(FRun);
  else
    fresh->ScanBuf = std::move(FRun->ScanBuf);  // the file buffer stays from run to run
  FRun = std::move(fresh);
  ++FDepth;
  struct Closing {
    TQvtUserScript& Host;
    std::unique_ptr<TQvtScriptRun>& Outer;
    bool Committed = false;
    ~Closing() {
      --Host.FDepth;
      // What a run changed in an image's hives reaches the disk when the run ends, so that a
      // hive that cannot be written is said beside the run's own lines, not at program end.
      if (Host.FDepth == 0 && !Committed) CommitMachineRegistry();
      try {
        Host.CallGUILink(1, u"MAIN-ENABLE", u"");
      } catch (...) {
      }
      if (Outer) {
        bool stop = Host.FRun->StopF;
        Host.FRun = std::move(Outer);
        Host.FRun->StopF = Host.FRun->StopF || stop;
      }
    }
  } closing{*this, outer};
  const platform::Machine& machine = platform::Current();
  const uint64_t before = machine.registry ? machine.registry->ChangeStamp() : 0;
  bool ok = RunScript(AFileName, AScript, AScriptName, ACheckNoRun);
  if (FDepth == 1) {
    // A run whose registry changes did not reach the hives did not do what it asked for.
    closing.Committed = true;
    const bool changed = machine.registry && machine.registry->ChangeStamp() != before;
    if (!CommitMachineRegistry() && changed && ok) {
      FRun->LastError = u"its registry changes could not be written to the hive files";
      FRun->LastErrorCause = FRun->LastError;
      FRun->LastErrorPos.clear();
      ok = false;
    }
  }
  return ok;
}

bool TQvtUserScript::RunScript(const String& AFileName, const String& AScript,
                               const String& AScriptName, bool ACheckNoRun) {
  TQvtScriptRun* run = FRun.get();
  // The registry object starts every run at HKEY_LOCAL_MACHINE with the process-wide defaults of
  // every registry object (user SID, view of the redirectors mode), so that a script's registry
  // work follows them like the rest of the system.
  try {
    run->Reg->CloseKey();
    run->Reg->SetRootKey(win::HKEY_LOCAL_MACHINE);
  } catch (const Exception&) {
  }
  run->Reg->SetUserSID(RegDefaultUserSID);
  run->Reg->ExtAccesFlags = RegDefaultExtAccesFlags;

  // The random generator of the scripts is seeded anew from the clock for every run.
  if (auto randomize = ScriptLibraryScope()->Find(u"Randomize"); randomize && randomize->Fn) {
    Call none;
    randomize->Fn(none);
  }

  QurantinePath = NormalizeDir(QurantinePath);
  if (Trim(AScript).empty()) return false;

  pascal::Engine& engine = run->Engine();
  engine.Clear();
  engine.SetProgram(AScript);
  RegisterHostItems(engine.Globals(), AFileName, AScriptName);
  RegisterFileSearchForRun(*this, engine.Globals());
  engine.Limits.MaxMemoryBytes = MemoryBudget;
  // The stop is tested where a run can go on: the engine's polls in loops and calls, and every
  // library call that can wait or work long. Nothing is called per statement unless a line hook
  // asks for it.
  engine.OnPoll = [this, run] {
    CheckStop();
    const auto now = std::chrono::steady_clock::now();
    if (now - run->LastPump >= kPumpPeriod) {
      run->LastPump = now;
      ProcessAppMessages();
    }
  };
  if (OnRunLine)
    engine.OnStatement = [this](const pascal::SourcePos& pos) {
      CheckStop();
      if (OnRunLine) OnRunLine(pos);
    };
  else
    engine.OnStatement = nullptr;

  if (!engine.Compile()) {
    AddToLog(u"$QVT0681: " + engine.ErrorMessage() + u", $QVT0745 [" + engine.ErrorPos() + u"]");
    run->LastError = engine.ErrorMessage();
    run->LastErrorCause = run->LastError;
    run->LastErrorPos = engine.ErrorPos();
    return false;
  }
  if (ACheckNoRun) return CheckCalls(engine);
  try {
    engine.Execute();
    OutRes = engine.GetVariable(u"OutRes").AsString();
    run->LastErrorPos = engine.ErrorPos();
    return true;
  } catch (const Exception& e) {
    run->LastError = u"Script Runtime Error";
    run->LastErrorCause = e.Message;
    const bool stopped = dynamic_cast<const pascal::EScriptAbort*>(&e) && StopF();
    if (!(stopped && QuietStop)) AddToLog(u"Script Runtime Error: [" + e.Message + u"]");
    run->LastErrorPos = engine.ErrorPos();
    OutRes.clear();
    return false;
  }
}

// A check passes only a text that this build can run to its end: every call of a library function
// whose behaviour is not built is reported like a compile error at its position, the first one
// becoming the check's error.
bool TQvtUserScript::CheckCalls(pascal::Engine& AEngine) {
  const std::vector<TUnbuiltScriptCall> calls = UnbuiltScriptCalls(*AEngine.Program());
  for (const TUnbuiltScriptCall& c : calls) {
    const String pos = IntToStr(c.Line) + u":" + IntToStr(c.Col);
    const String message = NotAvailableMessage(c.Name);
    AddToLog(u"$QVT0681: " + message + u", $QVT0745 [" + pos + u"]");
    if (&c == &calls.front()) {
      FRun->LastError = message;
      FRun->LastErrorCause = message;
      FRun->LastErrorPos = pos;
    }
  }
  return calls.empty();
}

bool TQvtUserScript::RunOnFreshHost(const String& AScript) {
  auto host = std::make_unique<TQvtUserScript>();
  host->GUILink = GUILink;
  host->SetupLink = SetupLink;
  host->BackupEngine = nullptr;  // a nested run records nothing
  return host->ExecuteScript(String(), AScript, String(), false);
}

bool CreateMainUserScript() {
  auto& ctx = EngineContext();
  ctx.MainUserScript = MakeOwned(std::make_unique<TQvtUserScript>());
  SetMainScriptHost(ctx.MainUserScript.get());
  return true;
}

TQvtUserScript* MainUserScript() { return EngineContext().MainUserScript.get(); }

// ---- nested runs -----------------------------------------------------------------------------

namespace {

String ExpandedText(const TQVTSysChkScript& AScript) {
  return AnsiToString(ExpandPackedString(AScript.CompressedText));
}

Value ExecuteRepairFn(TQvtUserScript& AHost, Call& c) {
  bool res = false;
  TRedirectorsModeGuard mode;
  try {
    if (TSystemRepair* db = EngineContext().SystemRepair.get()) {
      db->LoadBinDatabase();
      int64_t id = c[0].AsInteger();
      if (id >= 1 && id <= int64_t(db->RepairScripts.size()))
        res = AHost.RunOnFreshHost(ExpandedText(db->RepairScripts[size_t(id - 1)]));
    }
  } catch (const Exception&) {
    res = false;
  }
  return Value(res);
}

Value ExecuteStdScrFn(TQvtUserScript& AHost, Call& c) {
  bool res = false;
  if (TStdScripts* db = EngineContext().StdScripts.get()) {
    res = db->LoadBinDatabase();
    int64_t id = c[0].AsInteger();
    if (id >= 1 && id <= int64_t(db->Scripts.size()))
      res = AHost.RunOnFreshHost(ExpandedText(db->Scripts[size_t(id - 1)]));
  }
  return Value(res);
}

Value ExecuteScriptFn(TQvtUserScript& AHost, Call& c) {
  TStringList lines;
  try {
    lines.LoadFromFile(c[0].AsString());
  } catch (const Exception&) {
    return Value(false);
  }
  // The host makes no antimalware check of a text (the editor's Run and the command line check
  // the user's own script before it runs).
  return Value(AHost.RunOnFreshHost(lines.Text()));
}

}  // namespace

void AddNestedRunScriptFunctions(TScriptBranchTable& ATable) {
  ATable[u"EXECUTEREPAIR"] = {ExecuteRepairFn};
  ATable[u"EXECUTESTDSCR"] = {ExecuteStdScrFn};
  ATable[u"EXECUTESCRIPT"] = {ExecuteScriptFn};
}
