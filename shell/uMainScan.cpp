// The scan run and the file and folder scan of the main window: mbStartClick (databases,
// protocol header, the nine stages, summary), Stop, the progress display, VirusScan with its
// treatment by class mode, the NTFS streams, the folder walk and the archive kernel's callbacks.

#include "shell/uMainScan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/zComputerInfo.h"
#include "core/zDirectCopy.h"
#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zLogSystem.h"
#include "core/zLookupDB.h"
#include "core/zMsgDlg.h"
#include "core/zQuarantine.h"
#include "core/zRedirectors.h"
#include "core/zRegFacts.h"
#include "core/zRegistry.h"
#include "core/zRunShortfalls.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "engine/zAntiRootkit.h"
#include "engine/zAntivirus.h"
#include "engine/zFileScanner.h"
#include "engine/zFileSignCheck.h"
#include "engine/zKernelModeHooks.h"
#include "engine/zKeyloggerRootkitDB.h"
#include "engine/zKeyloggerSearch.h"
#include "engine/zMemScan.h"
#include "engine/zQVTDecompress.h"
#include "engine/zQVTDriver.h"
#include "engine/zScriptDB.h"
#include "engine/zVirFileList.h"
#include "engine/zXMLLogLink.h"
#include "platform/HostInfo.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"
#include "shell/uDeleteModeDLG.h"
#include "shell/uFileCountThread.h"
#include "shell/uMain.h"
#include "shell/uShellPlatform.h"
#include "shell/uStart.h"

#ifdef QVT_SHELL_HAS_INVESTIGATION
#include "investigation/zInvLSPCatalog.h"
#include "investigation/zInvOpenPorts.h"
#include "investigation/zSystemClean.h"
#endif

#if __has_include("scripting/zQvtUserScript.h")
#include "scripting/zQvtUserScript.h"
#include "scripting/zSysCheckRunners.h"
#include "scripting/zWizard.h"
#define QVT_SCAN_HAS_SCRIPTING 1
#endif

// A set of 64-bit fingerprints in an open table at most three quarters full: eight bytes a slot,
// no allocation per member.
class TFingerprintSet {
 public:
  // True when the fingerprint was not in the set yet (it is now).
  bool Insert(uint64_t AValue) {
    if (AValue == 0) AValue = 1;  // 0 marks a free slot
    if ((FCount + 1) * 4 > FSlots.size() * 3) Grow();
    const size_t mask = FSlots.size() - 1;
    size_t at = size_t(AValue ^ (AValue >> 29)) & mask;
    for (; FSlots[at]; at = (at + 1) & mask)
      if (FSlots[at] == AValue) return false;
    FSlots[at] = AValue;
    ++FCount;
    return true;
  }
  void Clear() {
    FSlots.clear();
    FSlots.shrink_to_fit();
    FCount = 0;
  }

 private:
  void Grow() {
    std::vector<uint64_t> old = std::move(FSlots);
    FSlots.assign(std::max<size_t>(64, old.size() * 2), 0);
    const size_t mask = FSlots.size() - 1;
    for (uint64_t v : old) {
      if (!v) continue;
      size_t at = size_t(v ^ (v >> 29)) & mask;
      while (FSlots[at]) at = (at + 1) & mask;
      FSlots[at] = v;
    }
  }
  std::vector<uint64_t> FSlots;
  size_t FCount = 0;
};

struct TScanRunState {
  bool Active = false;  // a run is between its first and its last step
  std::unique_ptr<TFileCountThread> FileCountThread;
  std::set<std::pair<uint64_t, uint64_t>> VisitedDirs;  // (device, inode) of folders walked
  // The objects the run counted as viruses or suspicious, by a 64-bit hash of their name (case
  // folded where the machine's names ignore case): the same file found by the process stage and
  // by the file stage, or listed and walked, counts once. The names themselves are in the
  // detected-objects list and the log already: the run keeps eight bytes for each, not a third
  // copy. (Two names of one hash would count once: at a million findings, a chance of one in
  // some thirty million.)
  TFingerprintSet CountedFindings;
  // The UNPACKED copies' numbers this run found taken (CopyUnpackedMember).
  TUnpackedNumbers UnpackedNumbers;
};

namespace {

TEngineContext& Ctx() { return EngineContext(); }

// The examined machine is the Linux computer the program runs on: what only exists inside Windows
// (its kernel, drivers, Winsock catalogs, the troubleshooting wizard's settings) is not there.
bool OnLinuxHost() { return platform::Current().kind == platform::MachineKind::Host; }

void NotAvailableHere() { AddToLog(u" $QVT2015", 1); }

void Pump() { ProcessAppMessages(); }

// The archive member being scanned (the innermost one): the status bar names it when the window
// is refreshed, so that its display name is made only when it is shown.
const TQVTArcInfoArray* gShownMember = nullptr;

// The window follows the scan at most ten times a second: a repaint per archive member or per
// folder would cost more than the scan itself.
void RefreshView(TMain& m) {
  static std::chrono::steady_clock::time_point last;
  auto now = std::chrono::steady_clock::now();
  if (now - last < std::chrono::milliseconds(100)) return;
  last = now;
  if (gShownMember) m.StatusBar.Panels[0] = GetArcChainName(*gShownMember);
  m.StateChanged();
  Pump();
}

TScanRunState& RunState(TMain& m) {
  if (!m.FScanRun) m.FScanRun = std::make_shared<TScanRunState>();
  return *m.FScanRun;
}

void DeliverCountReports(TMain& m) {
  if (m.FScanRun && m.FScanRun->FileCountThread) m.FScanRun->FileCountThread->DeliverReports();
}

void StopFileCountThread(TMain& m) {
  if (!m.FScanRun || !m.FScanRun->FileCountThread) return;
  TFileCountThread& t = *m.FScanRun->FileCountThread;
  t.SetStopF();
  t.Terminate();
  t.DeliverReports();
  m.FScanRun->FileCountThread.reset();
}

// The host folder behind a Windows path, with links resolved; empty when it has none.
std::string RealHostPath(const String& winPath) {
  platform::ResolvedPath rp;
  if (platform::ResolveHostPath(winPath, rp) != 0 || rp.host.empty()) return {};
  std::string real;
  return platform::HostRealPath(rp.host, real) ? real : std::string();
}

String UpperExt(const String& AFileName) { return AnsiUpperCase(ExtractFileExt(AFileName)); }

Integer ScriptOf(const TVirusDescr& d) { return d.Script == 0 ? -1 : Integer(d.Script); }

TScanFilter MakeFilter(TMain& m) {
  TScanFilter f;
  f.ScanAllFiles = m.ScanAllFiles;
  f.ScanDangerFiles = m.ScanDangerFiles;
  f.cbIncludeFiles = m.cbIncludeFiles.Checked;
  f.cbExcludeFiles = m.cbExcludeFiles.Checked;
  for (int i = 0; i < m.IncludeMackList.Count(); ++i)
    f.IncludeMackList.push_back(m.IncludeMackList[i]);
  for (int i = 0; i < m.ExcludeMaskList.Count(); ++i)
    f.ExcludeMaskList.push_back(m.ExcludeMaskList[i]);
  f.DangerousTypes = ShellGlobals().DangerousTypes;
  return f;
}

// The folders of the drive tree that the count covers: a node checked with its subfolders, one
// checked alone, and below partly checked nodes (their own files where they are in the zone)
// their children in the same way.
void CollectCountFolders(TMain& m, TZTreeNode* node, std::vector<TFileCountFolder>& out) {
  if (!node || node->StateIndex == 1) return;
  if (node->StateIndex != 3 || TZShellTreeView::OwnFilesChecked(node)) {
    std::string host = RealHostPath(NormalizeDir(m.ZShellTreeView.GetPath(node)));
    if (!host.empty()) out.push_back({host, node->StateIndex == 2});
  }
  if (node->StateIndex == 3)
    for (int i = 0; i < node->Count(); ++i) CollectCountFolders(m, node->Item(i), out);
}

void StartFileCountThread(TMain& m) {
  auto t = std::make_unique<TFileCountThread>();
  t->SetOnProgress([&m](TFileCountThread* sender, Int64 scan, Int64 full, bool complete) {
    m.OnFileCountThreadProgress(sender, scan, full, complete);
  });
  t->Filter = MakeFilter(m);
  for (int i = 0; i < m.ZShellTreeView.RootCount(); ++i)
    CollectCountFolders(m, m.ZShellTreeView.Root(i), t->Folders);
  t->Start();
  RunState(m).FileCountThread = std::move(t);
}

String HeuristicLevelName(Integer level) {
  switch (level) {
    case 0:
      return u"$QVT1152";
    case 1:
      return u"$QVT0427";
    case 2:
      return u"$QVT1047";
    default:
      return u"$QVT0381";
  }
}

String ReadHKLMString(const String& key, const String& name) {
  try {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(key)) return {};
    return reg.ValueExists(name) ? reg.ReadString(name) : String();
  } catch (...) {
    return {};
  }
}

Integer ReadHKLMInteger(const String& key, const String& name, Integer def) {
  try {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) return def;
    return reg.ReadInteger(name);
  } catch (...) {
    return def;
  }
}

// The system line of the Linux host: what Linux says of itself (kernel, distribution,
// architecture, the user's rights); the Windows facts of the stand-in (version, service pack,
// product type, install date, system restore, safe mode) are not the host's and are left out.
void WriteHostSystemLine() {
  const platform::HostFacts& h = platform::Host();
  String sys = u"$QVT0101: " + h.kernel;
  if (!h.osName.empty()) sys += u", \"" + h.osName + u"\"";
  if (!h.architecture.empty()) sys += u" " + h.architecture;
  sys += h.superUser ? String(u"; $QVT0005 (root)") : u"; $QVT3109 (" + h.userName + u")";
  AddToLog(sys, 1);
}

void WriteProtocolHeader(TMain& m) {
  TAntivirus& av = *Ctx().Antivirus;
  AddToLog(u"$QVT0869 5.77", 1);
  AddToLog(u"$QVT0963 " + DateTimeToText(Now()), 1);
  AddToLog(u"$QVT0248: " + av.VirBaseDescription(), 1);
  AddToLog(u"$QVT0253: " + IntToStr(Ctx().SystemCheck ? Ctx().SystemCheck->CheckScripts.size() : 0),
           1);
  AddToLog(u"$QVT1180: " + IntToStr(Ctx().SystemIPU ? Ctx().SystemIPU->CheckScripts.size() : 0), 1);
  AddToLog(u"$QVT0254: " + IntToStr(Ctx().FileSignCheck ? Ctx().FileSignCheck->SignCount() : 0), 1);
  AddToLog(u"$QVT0927: " + HeuristicLevelName(m.EvLevel()), 1);
  AddToLog(u"$QVT0910: " + m.GetCureModeStr(), 1);

  if (OnLinuxHost()) {
    WriteHostSystemLine();
    return;
  }
  win::OSVERSIONINFOEXW vi;
  win::GetVersionExW(&vi);
  String sys = u"$QVT0101: ";
  if (platform::Current().os.versionKnown) {
    sys += Trim(IntToStr(vi.dwMajorVersion) + u"." + IntToStr(vi.dwMinorVersion) + u"." +
                IntToStr(vi.dwBuildNumber));
    sys += u", ";
    // A Windows without a service pack has none to name (no blank left for it).
    const String servicePack = Copy(Trim(WideCharToString(vi.szCSDVersion)), 1, 128);
    if (!servicePack.empty()) sys += servicePack + u" ";
    sys += u"\"" +
           Copy(ReadHKLMString(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"ProductName"),
                1, 256) +
           u"\"";
    // The edition (Ultimate, Professional, Enterprise...), by the product-information number.
    String productType;
    if (Ctx().WinTypesDecoder)
      productType = Ctx().WinTypesDecoder->GetProductType(GetWindowsProductType());
    sys += u" (" + productType + u")";
  } else {
    // An image whose hives do not say which Windows it is: no version, service pack, name or
    // edition is made up from defaults.
    sys += u"$QVT2520";
  }
  sys += u" ";
  sys += IsWow64() ? u"x64" : u"x32";
  // An install date the machine does not record is left out, not shown as day 0.
  const TDateTime installed = GetWindowsInstallDate();
  sys += installed > 0 ? u", $QVT1826 " + DateTimeToText(installed) + u" " : String(u" ");
  String rights;
  if (IsAdmin()) rights = String(u"; $QVT0005") + (IsElevated() ? u" (+)" : u" (-)");
  if (IsTermSession()) {
    const char* session = std::getenv("SESSIONNAME");
    if (!rights.empty()) rights += u",";
    rights += u"$QVT1172 (" + UTF8ToString(session ? session : "") + u")";
  }
  AddToLog(sys + rights, 1);
  Integer disableSR = ReadHKLMInteger(
      u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SystemRestore", u"DisableSR", 0);
  AddToLog(u"$QVT0145: " + String(disableSR == 1 ? u"$QVT1185" : u"$QVT0108"), 1);
  // Safe mode cannot be reported by this platform (no boot modes): the line is left out as for a
  // normal start.
}

void StageSkipped() { AddToLog(u" $QVT0828", 1); }

// After a stop the stages still to come write their heading and that they were not run; the
// stage the stop came in says it was stopped before its end, not that it finished.
bool StageNotRun() {
  if (!Ctx().STOP) return false;
  AddToLog(u" $QVT7506", 1);
  return true;
}
void StageFinished(const String& AFinishedLine) {
  AddToLog(Ctx().STOP ? String(u" $QVT7507") : AFinishedLine, 1);
}

// The main script host is running a script (which then started this scan).
bool ScriptRunning() {
#ifdef QVT_SCAN_HAS_SCRIPTING
  return Ctx().MainUserScript && Ctx().MainUserScript->Running();
#else
  return false;
#endif
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The scan run

// The archive kernel and the detected-objects list of the engine thread, made when the start
// sequence has not made them yet; the kernel's temporary files go into the run's temporary folder.
void PrepareScanObjects(TMain& m) {
  TEngineContext& ctx = Ctx();
  if (!ctx.VirFileList) ctx.VirFileList = MakeOwnedNew<TVirFileList>();
  if (!ctx.Decompress) {
    ctx.Decompress = MakeOwnedNew<TQVTDecompress>(ShellSettings().DatabaseFolder);
    ctx.Decompress->DetectMailBomb = true;
  }
  TQVTDecompress& d = *ctx.Decompress;
  d.MemoryBudget = Int64(ShellGlobals().ArcMemoryMB) << 20;
  if (d.TempPath().empty()) {
    String tmp = ShellSettings().TempFolder;
    if (tmp.empty()) tmp = NormalizeDir(platform::HostPathToDrivePath(platform::RunTempDir()));
    d.SetTempPath(tmp);
  }
  d.SetOnQVTFileExtracted(
      [&m](const TQVTArcInfoArray& chain) { return m.DoQVTFileExtracted(chain); });
  d.SetOnQVTFileCheckName([&m](const String& name) { return m.DoQVTFileCheckName(name); });
  d.SetOnQVTExtractLog(
      [&m](const String& text, Integer level) { return m.DoQVTExtractLog(text, level); });
}

namespace {

// A database the run needs failed: the line, also on the terminal (an unattended run would
// otherwise end with nothing said but its exit code).
bool DatabaseFailed(TMain& m, const String& ALine) {
  AddToLog(ALine, 10);
  TMain::TellTerminal(ALine);
  m.NoteRunShortfall(sfNoDatabases);
  return false;
}

// A database the run uses was read only in part: the line, also on the terminal; the run goes on
// with what was read, and what it checks is not fully checked.
void DatabaseReadInPart(TMain& m, const String& ALine) {
  AddToLog(ALine, 10);
  TMain::TellTerminal(ALine);
  m.NoteRunShortfall(sfNotChecked);
}

// Step 7: the databases of the run. False when a required one failed (its line is written).
bool LoadRunDatabases(TMain& m) {
  TEngineContext& ctx = Ctx();
  if (!ctx.Antivirus) return DatabaseFailed(m, u"$QVT0677 QVT-001 main.qvt");
  TAntivirus& av = *ctx.Antivirus;
  if (!av.LoadBinDatabase()) return DatabaseFailed(m, u"$QVT0677 " + av.LastError());
  // A file read only in part (or a daily or neural file refused) is said; the scan goes on with
  // what was read.
  if (!av.LastError().empty()) DatabaseReadInPart(m, u"$QVT0677 " + av.LastError());
  if (ctx.OfficeMacroBase) ctx.OfficeMacroBase->LoadBinDatabase();
  ctx.Decompress->DebugLogMode = DebugLogEnabled;
  if (av.MainDBDate() == 0) return DatabaseFailed(m, u"$QVT0633");
  StartFileCountThread(m);
  if (std::abs(Now() - av.MainDBDate()) > 14)
    AddToLog(u"$QVT0114 " + DateToStr(av.MainDBDate()) + u" $QVT0515", 1);
  auto required = [&m](bool ok, const String& error) {
    if (ok) return true;
    StopFileCountThread(m);
    return DatabaseFailed(m, u"$QVT0677 " + error);
  };
  // A script database read only in part keeps its scripts and is said.
  auto loadScripts = [&m](TScriptDatabase& db) {
    const bool ok = db.LoadBinDatabase();
    if (ok && !db.IncompleteLoad().empty())
      DatabaseReadInPart(m, u"$QVT0677 " + db.IncompleteLoad());
    return ok;
  };
  if (!ctx.FileSignCheck ||
      !required(ctx.FileSignCheck->LoadBinDatabase(), ctx.FileSignCheck->LastError()))
    return false;
  if (!ctx.SystemCheck || !required(loadScripts(*ctx.SystemCheck), ctx.SystemCheck->LastError()))
    return false;
  if (!ctx.SystemIPU || !required(loadScripts(*ctx.SystemIPU), ctx.SystemIPU->LastError()))
    return false;
  if (ctx.SystemRepair) loadScripts(*ctx.SystemRepair);
  if (ctx.StdScripts) loadScripts(*ctx.StdScripts);
  if (ctx.MemScanBase) ctx.MemScanBase->LoadBinDatabase();
  if (ctx.ESSystem) loadScripts(*ctx.ESSystem);
  av.SetEvLevel(m.EvLevel());
  // The results remembered for files belong to the databases just loaded.
  ClearFileCache();
  return true;
}

// What one stage found besides the viruses and suspicious files of the file scan: entries of the
// other kinds in the detected-objects list (heuristic findings, the rootkit search's, keyloggers,
// the files behind Trojan ports and those the system-check scripts report) and, for the searches
// that write one engine XML item per finding (rootkit checks, keyloggers), those items.
class TStageMeter {
 public:
  TStageMeter(TMain& AMain, Integer AStage, bool AItemsAreFindings)
      : FMain(AMain),
        FStage(AStage),
        FItems(AItemsAreFindings),
        FListed(OtherEntries()),
        FOffered(XMLLogItemsOffered()) {}
  void Done() {
    if (OtherEntries() > FListed || (FItems && XMLLogItemsOffered() > FOffered))
      FMain.NoteStageFinding(FStage);
  }

 private:
  static size_t OtherEntries() {
    size_t n = 0;
    if (const TVirFileList* list = Ctx().VirFileList.get())
      for (const TVirusRec& r : list->VirFileList) n += r.VirType >= 3 ? 1 : 0;
    return n;
  }
  TMain& FMain;
  Integer FStage;
  bool FItems;
  size_t FListed;
  uint64_t FOffered;
};

// Stage 4: the faults of both Winsock catalogs, repaired on request; faults found are a finding
// of the stage.
void CheckWinsockProviders(TMain& m) {
  if (OnLinuxHost()) {
    NotAvailableHere();
    return;
  }
  const String kernel32 = GetSystemDir() + u"kernel32.dll";
  const win::DWORD attrs = win::GetFileAttributesW(kernel32.c_str());
  if (attrs == win::INVALID_FILE_ATTRIBUTES || (attrs & win::FILE_ATTRIBUTE_DIRECTORY)) {
    AddToLog(u" $QVT0667", 2);
    return;
  }
#ifdef QVT_SHELL_HAS_INVESTIGATION
  TStringList faults;
  const Integer total = SearchSPIErrors(faults);
  // Each fault is its own log line, so that it also reaches the spool log.
  for (int i = 0; i < faults.Count(); ++i) AddToLog(faults[i], 2);
  if (total < 1) {
    AddToLog(u" $QVT0463", 1);
    return;
  }
  AddToLog(u" $QVT0118 - " + IntToStr(total), 2);
  m.NoteStageFinding(4);
  if (m.cbAutoRepairLSP.Checked) {
    AutoRepairSPI(SPIBackupFolder());
    AddToLog(u" $QVT0806", 2);
  }
#else
  (void)m;
  StageSkipped();
#endif
}

// Stages 7 to 9: the system-check batches and the troubleshooting wizard.
void RunSystemCheckStages(TMain& m) {
#ifdef QVT_SCAN_HAS_SCRIPTING
  const TGUILink gui = [&m](void* sender, Integer op, const String& msg, const String& param,
                            Variant& res) { return m.GUILink(sender, op, msg, param, res); };
  const TSetupLink setup = [&m](void* sender, const String& setting) {
    return m.SetupLink(sender, setting);
  };
  // A signal ends the script running at its next statement, before the window's thread may have
  // taken it as the Exit command: the run is stopped there, and no script of a later stage runs.
  auto signalStops = [] {
    if (ExitSignalPending()) Ctx().STOP = true;
  };
  auto batch = [&m, &signalStops](const std::function<void()>& ARun, Integer AStage) {
    m.mbPause.Enabled = true;
    m.StateChanged();
    TStageMeter meter(m, AStage, false);
    ARun();
    signalStops();
    meter.Done();
    m.mbPause.Enabled = false;
    m.StateChanged();
    StageFinished(u"$QVT0816");
  };
  AddToLog(u"7. $QVT1148", 1);
  if (StageNotRun()) {
  } else if (m.cbEvSysCheck.Checked)
    batch(
        [&gui] {
          if (Ctx().Progress) Ctx().Progress->SetMax(10000);
          ExecuteSysChkEV(gui);
        },
        7);
  else
    StageSkipped();
  AddToLog(u"8. $QVT0773", 1);
  if (StageNotRun()) {
  } else if (m.cbEvSysIPU.Checked)
    batch([&gui] { ExecuteSysChkIPU(gui); }, 8);
  else
    StageSkipped();
  if (m.cbEvSysIPU.Checked) {
    AddToLog(u"9. $QVT1245", 1);
    const bool fix = m.cbAutoFixSysProblems.Checked;
    // The wizard checks and fixes settings of Windows (drive autorun, hidden extensions).
    if (StageNotRun()) return;
    if (OnLinuxHost())
      NotAvailableHere();
    else if (ExecuteWizard(u"tsw", 2, fix ? 2 : -1, gui, setup, fix, -1) > 0)
      m.NoteStageFinding(9);
    signalStops();
    StageFinished(u"$QVT0816");
  } else {
    StageSkipped();
  }
#else
  AddToLog(u"7. $QVT1148", 1);
  StageSkipped();
  AddToLog(u"8. $QVT0773", 1);
  StageSkipped();
  if (m.cbEvSysIPU.Checked) AddToLog(u"9. $QVT1245", 1);
  StageSkipped();
#endif
}

void RunStages(TMain& m) {
  TEngineContext& ctx = Ctx();
  const bool deleteF = m.cbDeleteVirus.Checked;
  // 1. Rootkit search; its kernel check counts the interceptions for the summary.
  AddToLog(u"1. $QVT0750", 1);
  if (StageNotRun()) {
  } else if (m.cbCheckRootKit.Checked && OnLinuxHost()) {
    // Every check of the search reads Windows: its kernel, drivers and the program's own ntdll.
    NotAvailableHere();
  } else if (m.cbCheckRootKit.Checked) {
    ResetKernelModeNeutralizedCount();
    TStageMeter meter(m, 1, true);
    SearchRootkit(m.cbAntiRootKitSystemUser.Checked, m.cbAntiRootKitSystemKernel.Checked);
    meter.Done();
    ShellGlobals().InterceptionCount = KernelModeNeutralizedCount();
    if (ShellGlobals().InterceptionCount > 0) m.NoteStageFinding(1);
  } else {
    AddToLog(u"$QVT0746", 1);
  }
  // 2. Process memory and loaded modules.
  AddToLog(u"2. $QVT0829", 1);
  if (StageNotRun()) {
  } else {
    if (m.cbCheckProcess.Checked) {
      TStageMeter meter(m, 2, false);
      const Integer before = m.FScanCount;
      m.ScanMemory(deleteF);
      m.FOtherScanCount += m.FScanCount - before;
      meter.Done();
    } else
      AddToLog(u"$QVT0831", 1);
    StageFinished(u"$QVT0830");
  }
  // 3. Files: the explicit list, then the checked folders of the drive tree. On a 64-bit machine
  // the file pass reads the 64-bit file view, so that every file is read once under its own name
  // (in the 32-bit view System32 would show SysWOW64, and the real System32 would never be read);
  // a view the user chose (X64R) holds.
  AddToLog(u"3. $QVT0960", 1);
  for (int i = 0; i < m.TargetsNotFound.Count(); ++i) AddToLog(m.TargetsNotFound[i], ltError);
  StageNotRun();                                  // the walks below end at once after a stop
  std::optional<TRedirectorsModeGuard> fileView;  // the mode as it was, back after the pass
  if (!RedirectorsModeChosen() && IsWow64() && !Is64BitFileView()) {
    fileView.emplace();
    SetRedirectorsMode(GetRedirectorsMode() | 1);
  }
  TStageMeter filesMeter(m, 3, false);
  try {
    for (int i = 0; i < m.ScanFileList.Count(); ++i) {
      if (ctx.STOP) break;
      m.VirusScan(m.ScanFileList[i], deleteF, nullptr, {}, false);
    }
  } catch (...) {
  }
  m.mbPause.Enabled = true;
  m.StateChanged();
  try {
    for (int i = 0; i < m.ZShellTreeView.RootCount(); ++i) {
      if (ctx.STOP) break;
      m.ScanTreeDirs(m.ZShellTreeView.Root(i), deleteF);
    }
  } catch (...) {
    m.mbPause.Enabled = false;
    if (m.FScanRun && m.FScanRun->FileCountThread) m.FScanRun->FileCountThread->SetStopF();
    throw;
  }
  m.mbPause.Enabled = false;
  m.StateChanged();
  filesMeter.Done();
  fileView.reset();
  if (m.FScanRun && m.FScanRun->FileCountThread) m.FScanRun->FileCountThread->SetStopF();
    // The registrations that still name a deleted file are removed.
#ifdef QVT_SHELL_HAS_INVESTIGATION
  if (m.cbExtFileDelete.Checked)
    ExtSystemClean(
        DeletedFilesList(),
        [&m](void* sender, Integer op, const String& msg, const String& param, Variant& res) {
          return m.GUILink(sender, op, msg, param, res);
        },
        [&m](void* sender, const String& setting) { return m.SetupLink(sender, setting); });
#endif
  m.pbScanProgress.Tag = 1;
  // 4. Winsock providers.
  AddToLog(u"4. $QVT0813", 1);
  if (StageNotRun()) {
  } else if (m.cbCheckLSP.Checked)
    CheckWinsockProviders(m);
  else
    StageSkipped();
  // 5. Keyloggers.
  AddToLog(u"5. $QVT0771", 1);
  if (StageNotRun()) {
  } else if (m.cbKeyloggerSearch.Checked) {
    TStageMeter meter(m, 5, true);
    const Integer before = KeyloggerFindingCount();
    SearchKeylogger();
    meter.Done();
    if (KeyloggerFindingCount() > before) m.NoteStageFinding(5);
  } else
    StageSkipped();
  // 6. Open ports.
  AddToLog(u"6. $QVT0767", 1);
  if (StageNotRun()) {
  } else if (m.cbSearchTrojanPorts.Checked)
    m.SearchPorts();
  else
    StageSkipped();
  RunSystemCheckStages(m);
}

void WriteSummary(TMain& m) {
  // The files the zone held (with their archive members); what the other stages read is said
  // on a line of its own.
  AddToLog(u"$QVT0854: " + IntToStr(m.FScanCount - m.FOtherScanCount) + u", $QVT0294: " +
               IntToStr(m.FScanArcCount) + u", $QVT0460 " + IntToStr(m.FVirCount) + u"$QVT1175 " +
               IntToStr(m.FPodVirCount),
           1);
  if (m.FOtherScanCount > 0) AddToLog(u"$QVT6730: " + IntToStr(m.FOtherScanCount), 1);
  // The files of the zone that the settings left out, and why.
  if (m.FLeftOutByTypeCount > 0)
    AddToLog(u"$QVT7026 " + IntToStr(m.FLeftOutByTypeCount) + u" (" +
                 (m.rgFileTypes.ItemIndex == 2 ? u"$QVT7028" : u"$QVT7027") + u")",
             1);
  if (m.FExcludedByMaskCount > 0) AddToLog(u"$QVT7029 " + IntToStr(m.FExcludedByMaskCount), 1);
  // The stages that found something else (rootkit activity, keyloggers, ports ...): the run is
  // not clean, though no file was counted.
  if (m.FindingStages() != 0) {
    String stages;
    for (Integer i = 1; i <= 9; ++i)
      if (m.FindingStages() & (1u << i)) AppendWithSeparator(stages, IntToStr(i), u", ");
    AddToLog(u"$QVT3119 " + stages, 2);
  }
  // What the run could not check fully is never part of a clean result.
  if (m.NotCheckedCount() > 0) AddToLog(u"$QVT2044 " + IntToStr(m.NotCheckedCount()), 2);
  AddToLog(u"$QVT0962 " + DateTimeToText(Now()), 1);
  if (IsRebootNeeded()) AddToLog(u"$QVT0116 ", 2);
  if (ShellGlobals().InterceptionCount > 0) {
    AddToLog(u"$QVT0001 " + IntToStr(ShellGlobals().InterceptionCount) + u" $QVT1134", 2);
    AddToLog(u"$QVT1156", 2);
  }
}

}  // namespace

void TMain::mbStartClick() {
  TScanRunState& run = RunState(*this);
  // A scan never starts inside a running one (Start, "MAIN-START" and the start timer all come
  // here, also from the message pumping of a running scan).
  if (run.Active || ScanInProgress) return;
  // After an Exit request no run starts: the one asked for counts as interrupted.
  if (ExitRequested) {
    NoteRunShortfall(sfInterrupted);
    return;
  }
  run.Active = true;
  ClearRunShortfalls();
  TEngineContext& ctx = Ctx();
  bool stagesBegan = false;
  try {
    // 1. and 2.
    ShellGlobals().AutoQuarantine = cbQuarantine.Checked;
    ShellGlobals().CopyToInfected = cbInfected.Checked;
    ShellSettings().UseQuarantine = cbQuarantine.Checked;
    ShellSettings().UseInfected = cbInfected.Checked;
    ctx.SysCheckMenu.clear();
    ctx.STOP = false;
    ctx.PAUSE = false;
    FDopFileCount = 0;
    mbPause.Enabled = false;
    mbStart.Enabled = false;
    mbStop.Enabled = true;
    SyncRunCommands();
    DeletedFilesList().Clear();
    RefrechFilterList();
    // 3. Confirmation of the kernel-mode rootkit neutralisation.
    bool confirmed = true;
    if (cbCheckRootKit.Checked && cbAntiRootKitSystemKernel.Checked && !ScriptRunning()) {
      Word r = ShowMsgDlg(
          TranslateStr(u"$QVT0115 $QVT0500$QVT0100") + u"\r\n" + TranslateStr(u"$QVT0849?"),
          mtWarning, mbYesNo, 0);
      confirmed = r == mrYes;
      // A run refused here did not do what was asked: it never counts as clean.
      if (!confirmed) NoteRunShortfall(sfInterrupted);
    }
    if (confirmed) {
      PrepareScanObjects(*this);
      // 4. to 6.
      ShellGlobals().InterceptionCount = 0;
      pbScanProgress.Position = 0;
      pbScanProgress.Tag = 0;
      ScanInProgress = true;
      ctx.VirFileList->Clear();
      reLogMemo.Clear();
      AddToDebugLog(u"Locale: DefaultLCID=" + IntToStr(win::GetSystemDefaultLangID()) +
                    u",PriLangID=" + IntToStr(win::GetSystemDefaultLangID() & 0x3FF) +
                    u",SubLangID=" + IntToStr(win::GetSystemDefaultLangID() >> 10) +
                    u",DefaultIME=\"\",");
      Pump();
      // The pause lets the window show the cleared log; without windows there is nothing to show.
      if (!ShellPlatform::Windowless()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      Pump();
      SetScanCount(0);
      SetVirCount(0);
      SetPodVirCount(0);
      FOtherScanCount = 0;
      run.CountedFindings.Clear();
      run.UnpackedNumbers.clear();
      ClearStageFindings();
      FScanArcCount = 0;
      StartScanTime = Integer(win::GetTickCount());
      if (StartScanTime == 0) StartScanTime = 1;
      ScanDangerFiles = rgFileTypes.ItemIndex == 0;
      ScanAllFiles = rgFileTypes.ItemIndex == 1;
      run.VisitedDirs.clear();
      ctx.Decompress->NotFullyChecked = false;
      ctx.Decompress->UncheckedCount = 0;
      FNotCheckedCount = 0;
      FLeftOutByTypeCount = 0;
      FExcludedByMaskCount = 0;
      // 7. Databases.
      if (LoadRunDatabases(*this)) {
        stagesBegan = true;
        try {
          // 9. Busy state. An Exit asked for while the databases loaded is not forgotten.
          ctx.STOP = ExitRequested || ExitSignalPending();
          ctx.Decompress->StopF = false;
          SetScanMode(true);
          ClearRebootNeeded();
          // 10. to 12.
          WriteProtocolHeader(*this);
          RunStages(*this);
          WriteSummary(*this);
        } catch (...) {
          StopFileCountThread(*this);
          AddToLog(
              u"$QVT0961 " + MSecToTimeStr(Integer(win::GetTickCount()) - StartScanTime, false), 1);
          ScanInProgress = false;
          throw;
        }
        // 13. Stage clean-up.
        StopFileCountThread(*this);
        AddToLog(u"$QVT0961 " + MSecToTimeStr(Integer(win::GetTickCount()) - StartScanTime, false),
                 1);
        ScanInProgress = false;
        pbScanProgress.Tag = 0;
        pbScanProgress.Position = 0;
      } else {
        StopFileCountThread(*this);
      }
    }
  } catch (const Exception& e) {
    AddToLog(u"$QVT0679 (" + e.Message + u")", 10);
  } catch (const std::exception& e) {
    AddToLog(u"$QVT0679 (" + UTF8ToString(e.what()) + u")", 10);
  } catch (...) {
  }
  (void)stagesBegan;
  // 14. Run clean-up.
  if (ctx.STOP) {
    AddToLog(u"$QVT0964", 1);
    NoteRunShortfall(sfInterrupted);
  }
  ScanInProgress = false;
  StopFileCountThread(*this);
  mbStart.Enabled = true;
  mbStop.Enabled = false;
  Pump();
  StatusBar.Panels[0].clear();
  SetScanMode(false);
  if (ctx.Decompress) ctx.Decompress->DelTempFiles();
  // The main kernel driver the rootkit stage put on the machine goes with the scan, as the
  // switch-off of a driver removes it: unloaded, its service and its file deleted (where none
  // was put, both calls change nothing).
  if (TQVTDriver* drv = ctx.Driver.get();
      drv && (drv->Loaded() || (DriverInstallAllowed(false) && FileExistsW(drv->DriverFile())))) {
    drv->UnLoadDriver();
    drv->UnInstallDriver();
  }
  run.Active = false;
  StateChanged();
  EndUnattendedWhenDone();
}

bool TMain::RunActive() const { return FScanRun && FScanRun->Active; }

void TMain::mbStopClick() {
  Ctx().PAUSE = false;
  RequestEngineStop();
  mbPause.Down = false;
}

void TMain::SyncRunCommands() {
  mmPause.Enabled = pmPause.Enabled = mbPause.Enabled;
  mmStop.Enabled = pmStop.Enabled = mbStop.Enabled;
  mmStart.Enabled = pmStart.Enabled = mbStart.Enabled;
}

void TMain::StateChanged() {
  SyncRunCommands();
  if (OnStateChanged) OnStateChanged();
}

void TMain::tProgressTimer() {
  DeliverCountReports(*this);
  SyncRunCommands();
  StatusBar.Panels[1] =
      IntToStr(FScanCount) + u"/" + IntToStr(FVirCount) + u"/" + IntToStr(FPodVirCount);
  if (ScanInProgress) {
    if (pbScanProgress.Tag == 0) {
      pbScanProgress.Position = FScanCount;
      pbScanProgress.Max = FFullScanFileCount + FDopFileCount;
    }
    Integer elapsed = Integer(win::GetTickCount()) - StartScanTime;
    StatusBar.Panels[2].clear();
    if (StartScanTime > 0 && FScanCount > 0 && elapsed > 0 && FFullScanFileCount > 0) {
      double remaining =
          double(Int64(FFullScanFileCount) + FDopFileCount - FScanCount) * elapsed / FScanCount;
      if (remaining > 100)
        StatusBar.Panels[2] = TranslateStr(u"$QVT0596 " + MSecToTimeStr(Integer(remaining), false));
    }
    double percent = double(pbScanProgress.Position) / (double(pbScanProgress.Max) + 1) * 100;
    TrayIcon.Hint = TranslateStr(u"$QVT0063.$QVT0292 " + FormatFloat(u"#0", percent) + u"% " +
                                 StatusBar.Panels[2]);
  } else {
    TrayIcon.Hint = TranslateStr(u"$QVT0063");
    pbScanProgress.Max = 100;
    pbScanProgress.Position = 0;
    StatusBar.Panels[2].clear();
  }
  StateChanged();
}

bool TMain::SearchPorts() {
#ifdef QVT_SHELL_HAS_INVESTIGATION
  try {
    TOpenPortsInvestigate ports;
    {
      platform::ResolveScope resolveOnce(platform::ResolveExtent::Run);
      ports.Refresh();
    }
    const TIpPortsDB* db = Ctx().IpPortsDB.get();
    AddToLog(u" $QVT0086 " + IntToStr(db ? Integer(db->PortDescrList.size()) : 0) + u" $QVT0583",
             1);
    Integer tcp = 0, udp = 0;
    for (int i = 0; i < ports.Items->Count(); ++i)
      (ports.Items->Items(i)->GetAttrAsBool(u"IsTCP") ? tcp : udp)++;
    AddToLog(u" $QVT0447 " + IntToStr(tcp) + u" $QVT0031 " + IntToStr(udp) + u" $QVT0032", 1);
    bool reported = false;
    for (int i = 0; i < ports.Items->Count(); ++i) {
      const TInvestigateItem& item = *ports.Items->Items(i);
      const bool isTcp = item.GetAttrAsBool(u"IsTCP");
      // Trojan, worm, backdoor and risk-tool ports: the classification bits from 8 up.
      const bool dangerous = (item.GetAttrAsDword(u"Flags") & ~Cardinal(7)) != 0;
      if (!dangerous || (isTcp && item.GetAttrAsInt(u"State") != 2)) continue;
      reported = true;
      const String binFile = item.GetAttrAsString(u"BinFile");
      const String port = item.GetAttrAsString(u"LocalPort");
      const String prim = item.GetAttrAsString(u"Prim");
      const String proto = isTcp ? u" TCP - " : u" UDP - ";
      const String suffix =
          !binFile.empty() && item.GetAttrAsInt(u"CheckResult") == 0 ? u" - $QVT0584" : u"";
      AddToLog(String(isTcp ? u" >>> $QVT0561 " : u" >> $QVT0561 ") + port + proto + prim + u" (" +
                   binFile + suffix + u")",
               2);
      if (!binFile.empty() && Ctx().VirFileList)
        Ctx().VirFileList->AddVir(binFile, TranslateStr(u"$QVT0848 " + port + proto + prim), 3, 0);
    }
    AddToLog(reported ? u"$QVT0448" : u" $QVT0817", 1);
    if (reported) NoteStageFinding(6);
    return true;
  } catch (const Exception& e) {
    AddToLog(u" $QVT0099", 10);
    AddToDebugLog(u" $QVT0646: " + e.Message);
    return false;
  } catch (const std::exception& e) {
    AddToLog(u" $QVT0099", 10);
    AddToDebugLog(u" $QVT0646: " + UTF8ToString(e.what()));
    return false;
  }
#else
  StageSkipped();
  return true;
#endif
}

// ---------------------------------------------------------------------------------------------
// The file scan

namespace {

String ScanObjectName(const String& AFileName, const TQVTArcInfoArray& chain) {
  return chain.empty() ? DisplayFileName(AFileName) : GetArcChainName(chain);
}

String ScanOwnerName(const String& AFileName, const TQVTArcInfoArray& chain) {
  return chain.empty() ? AFileName : chain.front().MainArcName;
}

// True the first time the run counts a finding of that object (as the log names it).
bool CountFinding(TMain& m, const String& AShownName) {
  const String name = OnLinuxHost() ? AShownName : AnsiUpperCase(AShownName);
  return RunState(m).CountedFindings.Insert(uint64_t(std::hash<String>{}(name)));
}

// A plain file on the host that a scan may open: a regular file, not a FIFO, device or socket
// (opening those can block or read without end). Names the platform cannot resolve to a host
// file (streams) are left to the open itself.
bool MayOpenForScan(const String& AFileName) {
  platform::ResolvedPath rp;
  if (platform::ResolveHostPath(AFileName, rp) != 0 || rp.host.empty() || !rp.exists) return true;
  if (rp.haveStat && !S_ISLNK(rp.st.mode)) return S_ISREG(rp.st.mode);
  struct stat st;
  if (stat(rp.host.c_str(), &st) != 0) return true;
  return S_ISREG(st.st_mode);
}

// The member held in memory that AFileName names (the last level of the chain), or null.
const TBytes* MemberInMemory(const String& AFileName, const TQVTArcInfoArray& chain) {
  return !chain.empty() && chain.back().Data && chain.back().TmpFileName == AFileName
             ? chain.back().Data
             : nullptr;
}

// Closes a file a walk opened for the scan once the scan no longer reads it.
struct TOpenedFile {
  platform::HostFile* File;
  ~TOpenedFile() { Close(); }
  void Close() {
    if (File) platform::CloseHostFile(*File);
    File = nullptr;
  }
};

Integer CleanFileCheck(const String& AFileName) {
  return CachedCheckFileSign(AFileName, true, false);
}

// An object the run leaves unchecked: said at the normal level and counted, never clean.
void ReportNotChecked(TMain& m, const String& text) {
  ++m.FNotCheckedCount;
  AddToLog(text, 2);
}

void AddVir(const String& AFileName, const String& ADescr, Integer AKind, Integer AScript) {
  if (Ctx().VirFileList) Ctx().VirFileList->AddVir(AFileName, ADescr, AKind, AScript);
}

}  // namespace

Integer TMain::VirusScan(const String& AFileName, bool DeleteF, TProcessInfo* ProcessInfo,
                         const TQVTArcInfoArray& ArcInfo, bool IsFileSteam) {
  return ScanFileObject(AFileName, nullptr, DeleteF, ProcessInfo, ArcInfo, IsFileSteam);
}

Integer TMain::ScanFileObject(const String& AFileName, platform::HostFile* AOpened, bool DeleteF,
                              TProcessInfo* ProcessInfo, const TQVTArcInfoArray& ArcInfo,
                              bool IsFileSteam) {
  TEngineContext& ctx = Ctx();
  TOpenedFile opened{AOpened && AOpened->fd >= 0 ? AOpened : nullptr};
  // A signal stops the run at the next file; the Exit it stands for follows at the next pump.
  if (ExitSignalPending()) ctx.STOP = true;
  if (ctx.STOP) return -1;
  // One scan of one file asks the file system for each of its names once.
  platform::ResolveScope scope;
  const TBytes* memory = MemberInMemory(AFileName, ArcInfo);
  // The name the log shows, made when a line needs it (it asks the file system on the host).
  auto objectName = [&, name = String()]() mutable -> const String& {
    if (name.empty()) name = ScanObjectName(AFileName, ArcInfo);
    return name;
  };
  // That name in a line of the log: as it is, whatever message keys it seems to hold.
  auto logName = [&] { return VerbatimName(objectName()); };
  // A pipe, device or socket is never opened (it could block or read without end), nor counted
  // as scanned.
  if (!opened.File && !memory && !MayOpenForScan(AFileName)) {
    ReportNotChecked(*this, logName() + u" $QVT2043");
    return -1;
  }
  if (ShellSettings().SleepScanTime > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(ShellSettings().SleepScanTime));
  if (!ctx.Antivirus) return -1;

  // Fingerprint: from memory for a member held there, from the walk's open file, else by name;
  // from a raw-volume copy when the file cannot be read. A file that is there and cannot be read
  // is said and not counted as scanned; one that is gone (a process ended, a file removed since
  // the walk) leaves nothing to check.
  auto notRead = [&] {
    ReportNotChecked(*this, logName() + u" $QVT2040");
    return Integer(-1);
  };
  auto scanner = std::make_unique<TFileScanner>();
  try {
    bool read;
    if (memory) {
      scanner->SetFileName(AFileName);
      read = scanner->CheckBuffer(memory->data(), memory->size());
    } else if (opened.File) {
      scanner->SetFileName(AFileName);
      THostFileSource src(opened.File->fd, opened.File->size);
      read = scanner->CheckFile(src);
    } else {
      read = scanner->CheckFile(AFileName);
    }
    if (!read && scanner->LastFailure == TFileScanner::TFailure::TooLarge) {
      ReportNotChecked(*this, logName() + u" $QVT2048");
      return -1;
    }
    if (!read) {
      opened.Close();
      String tmp = NormalizeDir(ShellSettings().TempFolder) + u"qvt_" +
                   IntToStr(Int64(::getpid())) + u"_raw.tmp";
      const uint32_t err = scanner->LastOpenError;
      if (err == win::ERROR_FILE_NOT_FOUND || err == win::ERROR_PATH_NOT_FOUND) return -1;
      if (memory || ShellSettings().TempFolder.empty() || !CopyFileDirect(AFileName, tmp))
        return notRead();
      AddToLog(u"$QVT0881 " + LogFileName(AFileName), 1);
      bool ok = scanner->CheckFile(tmp);
      win::DeleteFileW(tmp.c_str());
      if (!ok) return notRead();
    }
  } catch (...) {
    return notRead();
  }
  SetScanCount(FScanCount + 1);
  const TQVTFileInfo& fi = scanner->PEFileInfo;
  const String ownerName = ScanOwnerName(AFileName, ArcInfo);
  // An archive member's name is its level's temporary file, shared by every member of that
  // level: the clean-file check reads the member itself (written out first when it is held in
  // memory) and keeps no result under that name.
  const bool isMember = !ArcInfo.empty() && ArcInfo.back().TmpFileName == AFileName;
  auto cleanCheck = [&]() -> Integer {
    if (!isMember) return CleanFileCheck(AFileName);
    if (memory && ctx.Decompress) ctx.Decompress->SaveMemberFile(ArcInfo.back());
    return CachedCheckFileSign(AFileName, true, true);
  };

  TVirusDescr descr;
  Integer result = ctx.Antivirus->CheckFile(fi, descr);
  String virusName = ctx.Antivirus->VirusName();
  // A program joined behind another is copied to the end of the file that holds it; its own
  // signature is bound to its own size, so it is checked also cut where it ends (its sections,
  // and its signature where that follows them). One object, one finding.
  if (result != 1 && !ArcInfo.empty() && ArcInfo.back().ArcType == u"EXE-Joiner" && fi.IsPEFile) {
    const int64_t end = scanner->ProgramEnd();
    if (end > 0 && end < int64_t(fi.Size)) {
      auto cut = std::make_unique<TFileScanner>();
      const bool read = memory ? cut->CheckBuffer(memory->data(), size_t(end))
                               : cut->CheckFilePart(AFileName, end);
      TVirusDescr cutDescr;
      const Integer cutResult = read ? ctx.Antivirus->CheckFile(cut->PEFileInfo, cutDescr) : 0;
      if (cutResult == 1 || (cutResult == 2 && result == 0)) {
        result = cutResult;
        descr = cutDescr;
        virusName = ctx.Antivirus->VirusName();
      }
    }
  }
  // A clean file is reported so once its members are checked: not when any was left unchecked,
  // nor when one was found.
  String goodLine;
  const Integer uncheckedBefore = NotCheckedCount();
  const Integer foundBefore = FVirCount + FPodVirCount;

  if (result == 0) {
    if (cbExtEv.Checked) IQ_Check(AFileName, ProcessInfo, fi);
    if (Pos(UpperExt(AFileName), u".JS.HTM.HTML.CMD.BAT.INF.CHM.HTA.VBS.PS1") > 0 &&
        !UpperExt(AFileName).empty())
      Script_Check(AFileName);
    if (cbRepGood.Checked) {
      String suffix;
      if (cbRepGoodCheck.Checked) suffix = cleanCheck() == 0 ? u", $QVT0454" : u",$QVT0087";
      goodLine = logName() + u" - $QVT1143" + suffix;
    }
  } else if (result == 1) {
    // (named before a deletion, while the file is there to be named)
    if (CountFinding(*this, objectName())) SetVirCount(FVirCount + 1);
    String suffix;
    if (DeleteF) {
      // The scan's own open file would stand in the way of a deletion.
      opened.Close();
      Integer mode = DeleteGroupEnabled(virusName);
      if (mode == 2) {
        mode = ShowDeleteModeDLG(AFileName, virusName);
        if (mode == dmStopScan) {
          mbStopClick();
          return 1;
        }
      }
      // With treatment on, the process that runs a virus is ended whatever its class's mode: a
      // virus that is only reported no longer runs either.
      if (ProcessInfo && OnKillScannedProcess) OnKillScannedProcess(ProcessInfo);
      if (mode == 1) {
        bool deleted = DeleteInfectedFile(AFileName, virusName, descr.Script,
                                          ctx.Antivirus->VirusUnregisterDLL());
        suffix = deleted ? u" $QVT1104" : u" $QVT0683";
      } else {
        suffix = u" $QVT1075";
        AddVir(AFileName, virusName, 1, ScriptOf(descr));
      }
    } else {
      AddVir(ownerName, virusName, 1, ScriptOf(descr));
      // Treatment is on, but an archive or mail member is never treated: said so, the container
      // is listed under its own name.
      if (!ArcInfo.empty() && FTreatingContainer) suffix = u" $QVT7505";
    }
    AddToLog(logName() + u" >>>>> " + virusName + suffix, 3);  // one blank before the suffix
  } else if (result == 2) {
    if (cleanCheck() == 0) return 2;
    if (CountFinding(*this, objectName())) SetPodVirCount(FPodVirCount + 1);
    AddToLog(logName() + u" >>> $QVT0723 " + virusName, 2);
    AddVir(ownerName, TranslateStr(u"$QVT0722 " + virusName), 2, ScriptOf(descr));
    if (cbQuarantine.Checked) CopyToInfected(ownerName, u"$QVT0722 " + virusName, u"Quarantine");
  }

  // Archives and containers: each member comes back through DoQVTFileExtracted. One over the
  // size limit is said once, with the limit. The kernel reads a file the walk opened through
  // that same open.
  if (cbCheckArchives.Checked && ctx.Decompress) {
    if (!cbMaxArcSize.Checked || Int64(fi.Size) < Int64(seMaxArcSize.Value) * 1048576) {
      const bool treating = FTreatingContainer;
      if (ArcInfo.empty()) FTreatingContainer = DeleteF;
      try {
        ctx.Decompress->ScanFile(AFileName, *scanner, ArcInfo, opened.File);
      } catch (...) {
      }
      FTreatingContainer = treating;
    } else if (TQVTDecompress::IsContainer(*scanner)) {
      ReportNotChecked(*this,
                       logName() + u" $QVT2042 " + IntToStr(seMaxArcSize.Value) + u" MB, $QVT2013");
    }
  }
  if (!goodLine.empty() && NotCheckedCount() == uncheckedBefore &&
      FVirCount + FPodVirCount == foundBefore)
    AddToLog(goodLine, 1);
  // NTFS streams of a file on disk, where its file system can hold them.
  if (cbCheckNTFSStream.Checked && ArcInfo.empty() && !IsFileSteam) {
    const bool streams = opened.File ? platform::FileMayHoldStreams(*opened.File)
                                     : platform::PathMayHoldStreams(AFileName);
    opened.Close();
    if (streams) VirusScanNTFSStreams(AFileName, DeleteF);
  }
  // An executable in a stream.
  if (IsFileSteam && cbCheckNTFSStream.Checked && EvLevel() > 1 && fi.IsPEFile &&
      cleanCheck() != 0) {
    AddToLog(logName() + u" >>> $QVT0569 ", 2);
    AddVir(ownerName, TranslateStr(u"$QVT0569"), 3, -1);
    if (cbQuarantine.Checked) CopyToInfected(AFileName, u"$QVT0569", u"Quarantine");
  }
  // An executable inside a help file.
  if (!ArcInfo.empty() && result == 0 && ArcInfo.back().ArcType == u"CHM" && EvLevel() > 1 &&
      fi.IsPEFile && cleanCheck() != 0) {
    AddToLog(logName() + u" >>> $QVT0568 ", 2);
    AddVir(ownerName, TranslateStr(u"$QVT0568"), 3, -1);
    if (cbQuarantine.Checked) {
      if (memory && ctx.Decompress) ctx.Decompress->SaveMemberFile(ArcInfo.back());
      CopyToInfected(ArcInfo.back().TmpFileName, TranslateStr(u"$QVT0568 [" + ownerName + u"]"),
                     u"Quarantine");
    }
  }
  return result;
}

bool TMain::IQ_Check(const String& AFileName, TProcessInfo*, const TQVTFileInfo& PEFileInfo) {
  const String ext = UpperExt(AFileName);
  if (ext == u".TMP" || PEFileInfo.Size < 20) return true;
  const String name = ExtractFileName(AFileName);
  const String base = Copy(name, 1, int(name.size()) - int(ext.size()));
  auto inList = [&ext](const String& list) { return !ext.empty() && Pos(ext, list) > 0; };
  String reasons;
  Integer score = 0;
  auto sign = [&](const String& key, Integer weight) {
    if (!reasons.empty()) reasons += u";";
    reasons += key;
    score += weight;
  };
  const bool exe = PEFileInfo.IsEXEFile;
  if (exe && inList(u".JS.HTM.HTML.CHM.HTA.CMD.BAT.DOC.LNK.INF.PIF.CAB.WAV.MP3.BAK.VBS.ZIP.RAR.JAR."
                    u"TAR.GZ.TGZ."
                    u"TMP.EML.MSG.MHT.MSI.XPI.MIM.BHX"))
    sign(u"$QVT0023", 5);
  if (PEFileInfo.IsPEFile && PEFileInfo.PE_EntryPoint > 0 && PEFileInfo.PE_EntryPoint < 256)
    sign(u"$QVT0730", 75);
  if (exe && inList(u".LNK.COM.PIF.CMD")) sign(u"$QVT1183", 35);
  if (exe && Pos(u"     ", name) > 0) sign(u"$QVT0089", 5);
  if (int(base.size()) > int(Trim(base).size()) + 15) sign(u"$QVT0535", exe ? 30 : 5);
  if (exe && Trim(base).empty()) sign(u"$QVT1116", 15);
  if (reasons.empty()) return true;
  if (CleanFileCheck(AFileName) != 0) {
    if (score > 100) score = 100;
    AddToLog(
        DisplayFileName(AFileName) + u" - " + reasons + u" ($QVT1052 " + IntToStr(score) + u"%)",
        2);
    AddVir(AFileName, reasons + u" (" + TranslateStr(u"$QVT1052") + u" " + IntToStr(score) + u"%)",
           3, -1);
    if (cbQuarantine.Checked) CopyToInfected(AFileName, reasons, u"Quarantine");
  }
  return false;
}

Integer TMain::VirusScanNTFSStreams(const String& AFileName, bool DeleteF) {
  Integer res = 0;
  try {
    TStringList streams;
    if (!GetFileStreamList(AFileName, streams)) return 0;
    for (int i = 0; i < streams.Count(); ++i) {
      if (SameText(streams[i], u"::$DATA")) continue;
      res = VirusScan(AFileName + streams[i], DeleteF, nullptr, {}, true);
    }
  } catch (...) {
  }
  return res;
}

// ---------------------------------------------------------------------------------------------
// The folder scan

namespace {

bool InProgramFolder(const String& dir) {
  return !ShellGlobals().ScanQVTFolders && !ShellGlobals().ProgramFolderLower.empty() &&
         StartsStr(ShellGlobals().ProgramFolderLower, AnsiLowerCase(dir));
}

// A folder or file removed since it was listed: nothing left to check.
bool Gone(uint32_t err) {
  return err == win::ERROR_FILE_NOT_FOUND || err == win::ERROR_PATH_NOT_FOUND;
}

}  // namespace

// One folder of a walk: its entries and how far they are handled.
struct TMain::TWalkFrame {
  std::unique_ptr<platform::WalkFolder> Folder;
  std::vector<platform::WalkFolder::Entry> Entries;
  size_t Next = 0;
  int Counted = 0;        // entries counted, the folder search's "." and ".." included
  String PendingStreams;  // a subfolder whose own streams are scanned once its walk is over
};

bool TMain::ScanDir(const String& ADir, bool ADeleteF, bool AScanSubdir) {
  const String dir = NormalizeDir(ADir);
  if (InProgramFolder(dir)) {
    // A folder to scan that is the program's own (or lies in it): nothing of it is checked.
    ReportNotChecked(*this, DisplayFileName(dir) + u" $QVT7900");
    return false;
  }
  std::unique_ptr<platform::WalkFolder> folder;
  if (const uint32_t e = platform::WalkFolder::Open(dir, folder)) {
    // A folder that is there and cannot be opened is said, and nothing of it counts as scanned.
    if (!Gone(e)) ReportNotChecked(*this, DisplayFileName(dir) + u" $QVT2040");
    return true;
  }
  return ScanWalkFolder(std::move(folder), ADeleteF, AScanSubdir);
}

// Prepares a folder of the walk: refused (false) when it is the host's kernel folder or was
// walked before in this run (a bind mount or a hard-linked folder would loop the walk), else
// listed and shown.
bool TMain::EnterWalkFolder(TWalkFrame& AFrame) {
  platform::WalkFolder& f = *AFrame.Folder;
  if (IsHostSystemFolder(f.HostPath())) return false;
  if (!RunState(*this).VisitedDirs.insert({f.Device(), f.Inode()}).second) return false;
  const uint32_t e = f.List(AFrame.Entries);
  StatusBar.Panels[0] = DisplayFileName(f.Path());
  RefreshView(*this);
  if (e) {
    ReportNotChecked(*this, DisplayFileName(f.Path()) + u" $QVT2040");
    AFrame.Entries.clear();
  }
  AFrame.Counted = f.Path().size() > 3 ? 2 : 0;
  return true;
}

// The walk goes folder by folder with each folder open, its subfolders and files opened relative
// to it (so depth has no limit), in the order of the folder search. A subfolder's walk comes
// before the next entry, and after it the subfolder's own streams.
bool TMain::ScanWalkFolder(std::unique_ptr<platform::WalkFolder> ARoot, bool ADeleteF,
                           bool AScanSubdir) {
  TEngineContext& ctx = Ctx();
  std::vector<TWalkFrame> stack;
  const TScanFilter filter = MakeFilter(*this);
  int step = 1;
  String entryName;
  bool rootCompleted = true;
  auto fail = [&](const String& message) {
    const String dir = DisplayFileName(stack.back().Folder->Path());
    AddToLog(u"$QVT0679 (" + dir + u", " + message + u", " + IntToStr(step) + u"," + entryName, 10);
    if (stack.size() == 1) rootCompleted = false;
    stack.pop_back();
  };
  auto enter = [&](std::unique_ptr<platform::WalkFolder> folder) {
    step = 1;
    entryName.clear();
    stack.emplace_back();
    stack.back().Folder = std::move(folder);
    try {
      step = 2;
      if (!EnterWalkFolder(stack.back())) {
        if (stack.size() == 1) rootCompleted = false;
        stack.pop_back();
        return;
      }
      step = 4;
    } catch (const Exception& e) {
      fail(e.Message);
    } catch (const std::exception& e) {
      fail(UTF8ToString(e.what()));
    }
  };
  enter(std::move(ARoot));
  while (!stack.empty()) {
    TWalkFrame& f = stack.back();
    try {
      if (!f.PendingStreams.empty()) {
        // A subfolder's walk is over: its own streams.
        const String sub = std::move(f.PendingStreams);
        f.PendingStreams.clear();
        step = 9;
        if (cbCheckNTFSStream.Checked && platform::PathMayHoldStreams(sub))
          VirusScanNTFSStreams(sub, ADeleteF);
        step = 10;
        continue;
      }
      if (f.Next >= f.Entries.size()) {
        stack.pop_back();
        continue;
      }
      const platform::WalkFolder::Entry& e = f.Entries[f.Next++];
      const String dir = f.Folder->Path();
      ++f.Counted;
      entryName = e.name;
      step = 5;
      if (ExitSignalPending()) ctx.STOP = true;
      if (ctx.STOP) return false;
      if (ctx.PAUSE) {
        StatusBar.Panels[0] = TranslateStr(u"$QVT0701");
        StateChanged();
        while (ctx.PAUSE && !ctx.STOP) {
          Pump();
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (ctx.STOP) return false;
        StatusBar.Panels[0] = TranslateStr(u"$QVT0965");
      }
      if (f.Counted % 32 == 0) {
        Pump();
        DeliverCountReports(*this);
        RefreshView(*this);
      }
      using K = platform::WalkFolder::Kind;
      if ((e.kind == K::File || e.kind == K::Other) && filter.Scanned(entryName)) {
        // Regular files only: FIFOs, devices and sockets are never opened.
        platform::HostFile hf;
        const uint32_t oe =
            e.kind == K::File ? f.Folder->OpenFile(e, hf) : win::ERROR_BAD_FILE_TYPE;
        if (oe == win::ERROR_BAD_FILE_TYPE) {
          ReportNotChecked(*this, DisplayFileName(dir + entryName) + u" $QVT2043");
        } else {
          step = 6;
          // A file the walk could not open is tried by its name (and from the raw volume).
          try {
            ScanFileObject(dir + entryName, oe ? nullptr : &hf, ADeleteF, nullptr, {}, false);
          } catch (...) {
          }
          platform::CloseHostFile(hf);
          step = 7;
        }
      } else if (e.kind == K::File || e.kind == K::Other) {
        // Left out by the settings: the summary says how many and why.
        ++(filter.Chosen(entryName) ? FExcludedByMaskCount : FLeftOutByTypeCount);
      }
      if (AScanSubdir && e.kind == K::Folder) {
        step = 8;
        const String sub = dir + entryName;
        f.PendingStreams = sub;
        if (InProgramFolder(sub + u"\\")) {
          // Passed on the way (the program's data, its quarantine among them): said, not counted.
          AddToLog(LogFileName(sub + u"\\") + u" $QVT7900", 2);
        } else {
          std::unique_ptr<platform::WalkFolder> child;
          if (const uint32_t ce = f.Folder->OpenFolder(e, child)) {
            if (!Gone(ce)) ReportNotChecked(*this, DisplayFileName(sub + u"\\") + u" $QVT2040");
          } else {
            // f may move when the stack grows.
            enter(std::move(child));
          }
        }
        continue;
      }
      step = 10;
      step = 11;
    } catch (const Exception& x) {
      fail(x.Message);
    } catch (const std::exception& x) {
      fail(UTF8ToString(x.what()));
    }
  }
  return rootCompleted;
}

// ---------------------------------------------------------------------------------------------
// The archive kernel's callbacks

namespace {

// The member's name inside its archive as a relative path of safe components.
String SafeMemberPath(const String& member) {
  String path;
  for (const String& part : SplitString(ReplaceStr(member, u"/", u"\\"), u"\\")) {
    String t = Trim(part);
    if (t.empty() || t == u"." || t == u"..") continue;
    if (!path.empty()) path += u"\\";
    path += SafePathComponent(t);
  }
  return path.empty() ? String(u"_") : path;
}

// The pieces of a member's UNPACKED copy: the container type (before any ":"), the container's
// file name and the member's path, each a safe component.
struct TUnpackedName {
  String Type, Archive;
  std::vector<String> Member;
};

TUnpackedName UnpackedNameOf(const TQVTArcInfoArray& AChain) {
  TUnpackedName n;
  const TQVTArcInfo& last = AChain.back();
  String type = last.ArcType;
  int colon = Pos(u":", type);
  if (colon > 0) type = Copy(type, 1, colon - 1);
  n.Type = SafePathComponent(type);
  // A nested archive goes by its own name in the archive that holds it, not by the temporary
  // file it was unpacked into.
  if (AChain.size() > 1) {
    const std::vector<String> outer =
        SplitString(SafeMemberPath(AChain[AChain.size() - 2].AArcFileName), u"\\");
    n.Archive = outer.empty() ? String() : outer.back();
  }
  if (n.Archive.empty()) n.Archive = SafePathComponent(ExtractFileName(last.MainArcName));
  n.Member = SplitString(SafeMemberPath(last.AArcFileName), u"\\");
  return n;
}

String JoinPath(const std::vector<String>& AParts) {
  String s;
  for (const String& p : AParts) s += (s.empty() ? u"" : u"\\") + p;
  return s;
}

String Numbered(const String& AArchive, int ANumber) {
  return ANumber == 0 ? AArchive : AArchive + IntToStr(ANumber);
}

// Whether the copy can go to folder\member in the type's folder: nothing stands there, and every
// folder on the way is a folder or not there yet (an earlier member's file where this one needs a
// folder takes the path). Names are taken exactly as the copies are made, without a lookup that
// ignores case (which reads a whole folder, and the type's folder holds a folder per copy).
bool CopyPathFree(const platform::OwnFolder& AType, const String& AFolder,
                  const std::vector<String>& AMember) {
  using K = platform::EntryKind;
  const K k = AType.Kind(AFolder);
  if (k == K::Missing) return true;
  if (k != K::Folder) return false;
  std::unique_ptr<platform::OwnFolder> cur;
  if (AType.Folder(AFolder, false, cur)) return false;
  for (size_t i = 0; i < AMember.size(); ++i) {
    const K m = cur->Kind(AMember[i]);
    if (m == K::Missing) return true;
    if (m != K::Folder || i + 1 == AMember.size()) return false;
    std::unique_ptr<platform::OwnFolder> next;
    if (cur->Folder(AMember[i], false, next)) return false;
    cur = std::move(next);
  }
  return false;
}

// Writes the member's bytes into a file made exclusively; false (the part written removed) when
// they are not all there.
bool WriteCopy(const platform::OwnFolder& AFolder, const String& AName, platform::HostFile& AFile,
               const TQVTArcInfo& ALast) {
  bool ok = true;
  auto put = [&](const uint8_t* p, size_t left) {
    while (ok && left > 0) {
      const ssize_t n = ::write(AFile.fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) p += n, left -= size_t(n);
    }
  };
  try {
    if (ALast.Data) {
      put(ALast.Data->data(), ALast.Data->size());
    } else {
      std::unique_ptr<TStream> in = OpenMemberStream(ALast);
      std::vector<uint8_t> buf(64 * 1024);
      for (Int64 n; ok && (n = in->Read(buf.data(), Int64(buf.size()))) > 0;)
        put(buf.data(), size_t(n));
    }
  } catch (const std::exception&) {
    ok = false;
  }
  platform::CloseHostFile(AFile);
  if (!ok) AFolder.Remove(AName);
  return ok;
}

// Makes the UNPACKED copy of a member (see UnpackedCopyPath) under the first free number, from
// the number ANumbers notes for its path on: the numbers below it were taken when this run tried
// them, and nothing frees them while it runs. Every folder from the program's own folder down is
// reached without a link; the copy is created exclusively (a name another run took meanwhile
// makes it try the next number). ADest: where the copy is (or was to go).
bool CopyUnpackedMember(const String& AProgramFolder, const TQVTArcInfoArray& AChain,
                        TUnpackedNumbers& ANumbers, String& ADest) {
  const TQVTArcInfo& ALast = AChain.back();
  const TUnpackedName n = UnpackedNameOf(AChain);
  ADest = UnpackedCopyPath(AProgramFolder, AChain);
  std::unique_ptr<platform::OwnFolder> prog, unpacked, type;
  if (platform::OwnFolder::Open(NormalizeDir(AProgramFolder), prog) ||
      prog->Folder(u"UNPACKED", true, unpacked) || unpacked->Folder(n.Type, true, type))
    return false;
  const String key = n.Type + u"\\" + n.Archive + u"\\" + JoinPath(n.Member);
  int from = 0;
  if (const auto it = ANumbers.find(key); it != ANumbers.end()) from = it->second;
  for (int k = from; k < kUnpackedNumbers; ++k) {
    const String folder = Numbered(n.Archive, k);
    if (!CopyPathFree(*type, folder, n.Member)) continue;
    ADest = UnpackedCopyPath(AProgramFolder, AChain, k);
    std::unique_ptr<platform::OwnFolder> at;
    if (type->Folder(folder, true, at)) continue;
    bool made = true;
    for (size_t i = 0; made && i + 1 < n.Member.size(); ++i) {
      std::unique_ptr<platform::OwnFolder> next;
      made = at->Folder(n.Member[i], true, next) == 0;
      if (made) at = std::move(next);
    }
    if (!made) continue;
    platform::HostFile f;
    const uint32_t e = at->CreateFile(n.Member.back(), f);
    if (e == win::ERROR_FILE_EXISTS) continue;
    if (e) return false;
    if (k > 0) ANumbers[key] = k + 1;
    return WriteCopy(*at, n.Member.back(), f, ALast);
  }
  ANumbers[key] = kUnpackedNumbers;
  return false;
}

}  // namespace

String UnpackedCopyPath(const String& AProgramFolder, const TQVTArcInfoArray& AChain, int ANumber) {
  const TUnpackedName n = UnpackedNameOf(AChain);
  return NormalizeDir(AProgramFolder) + u"UNPACKED\\" + n.Type + u"\\" +
         Numbered(n.Archive, ANumber) + u"\\" + JoinPath(n.Member);
}

bool TMain::DoQVTFileExtracted(const TQVTArcInfoArray& QVTArcInfo) {
  if (QVTArcInfo.empty()) return false;
  ++FScanArcCount;
  if (QVTArcInfo.size() > size_t(TQVTDecompress::kMaxIterationLevel)) {
    ReportNotChecked(*this, GetArcChainName(QVTArcInfo) + u" $QVT2045");
    return false;
  }
  if (DebugLogEnabled) AddToDebugLog(GetArcChainName(QVTArcInfo));
  // The status bar names this member while it is scanned, once the window is refreshed.
  struct Shown {
    const TQVTArcInfoArray* Outer = gShownMember;
    explicit Shown(const TQVTArcInfoArray& AChain) { gShownMember = &AChain; }
    ~Shown() { gShownMember = Outer; }
  } shown(QVTArcInfo);
  const TQVTArcInfo& last = QVTArcInfo.back();
  if (MemberExcluded(last.AArcFileName)) return false;
  if (CopyUnpackedFiles) {
    String dest;
    const bool copied = CopyUnpackedMember(ShellSettings().ProgramFolder, QVTArcInfo,
                                           RunState(*this).UnpackedNumbers, dest);
    // The member is scanned all the same; its copy is missing, which is said.
    if (!copied) {
      NoteNotWritten();
      AddToLog(u"$QVT6683 " + GetArcChainName(QVTArcInfo) +
                   (dest.empty() ? String() : u" -> " + DisplayFileName(dest)),
               2);
    }
  }
  VirusScan(last.TmpFileName, false, nullptr, QVTArcInfo, false);
  RefreshView(*this);
  ++FDopFileCount;
  if (Ctx().STOP && Ctx().Decompress) Ctx().Decompress->StopF = true;
  return false;
}

bool TMain::DoQVTFileCheckName(const String& AFileName) {
  if (MemberExcluded(AFileName)) return false;
  if (ScanAllFiles) return true;
  return IsDangerousType(AFileName, ShellGlobals().DangerousTypes);
}

// The masks of "ExcludeFiles" hold for the members of archives and mails as for files on disk:
// a member whose own name matches is never scanned (nor unpacked, where the kernel asks first),
// and counts with the files the masks left out.
bool TMain::MemberExcluded(const String& AMemberName) {
  if (!cbExcludeFiles.Checked || ExcludeMaskList.Count() == 0) return false;
  String name = AMemberName;
  const size_t slash = name.find_last_of(u"\\/");
  if (slash != String::npos) name.erase(0, slash + 1);
  if (!MatchesMaskList(AnsiUpperCase(name), ExcludeMaskList)) return false;
  ++FExcludedByMaskCount;
  return true;
}

Integer TMain::NotCheckedCount() const {
  return FNotCheckedCount + (Ctx().Decompress ? Ctx().Decompress->UncheckedCount : 0);
}

bool TMain::DoQVTExtractLog(const String& AMsg, Integer InfoType) {
  AddToLog(AMsg, InfoType);
  return true;
}
