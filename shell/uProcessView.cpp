#include "shell/uProcessView.h"

#include <algorithm>
#include <set>

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zLogSystem.h"
#include "core/zNativeAPI.h"
#include "core/zPathMacros.h"
#include "core/zProcessHelpers.h"
#include "core/zRedirectors.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zStopSignal.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "core/zVersionInfo.h"
#include "core/zWinTrust.h"
#include "engine/zAntiRootkit.h"
#include "engine/zFileSignCheck.h"
#include "engine/zQVTDriverN.h"
#include "engine/zQVTDriverRK.h"
#include "engine/zVirFileList.h"
#include "platform/Machine.h"
#include "platform/WinProcess.h"
#include "platform/WinProcessStart.h"
#include "rtl/SysUtils.h"

namespace {

constexpr win::DWORD kSynchronize = 0x00100000;

TProcessViewService& ViewService() {
  static TProcessViewService s;
  return s;
}

void Progress(Integer AStep) {
  if (TzProgress* p = ThreadProgress()) p->ProgressStep(AStep);
}
void ProgressMax(Integer ACount) {
  if (TzProgress* p = ThreadProgress()) p->AddProgressMax(ACount);
}

String LowerKey(const String& s) { return LowerCase(s); }

// ASCII letters only, then ordinal by code unit.
bool TextAfter(const String& a, const String& b) { return LowerCase(a) > LowerCase(b); }

// The verdict a scan of this run gave the row's file: a virus (1) or a suspicious file (2) in the
// detected-objects list, else not scanned (-1). Looked up anew with every list, so that a scan
// since the window opened is seen.
void ApplyScanVerdict(TProcessFileInfo& r) {
  r.VirResult = -1;
  r.VirName.clear();
  const TVirFileList* found = EngineContext().VirFileList.get();
  if (!found || r.FullProcessName.empty()) return;
  for (Integer kind : {1, 2}) {
    const Integer at = found->IndexOf(kind, r.FullProcessName);
    if (at < 0) continue;
    r.VirResult = kind;
    r.VirName = found->VirFileList[size_t(at)].Descr;
    return;
  }
}

// The system process of Windows (and its idle process): never ended from here.
bool IsSystemProcess(uint64_t APID) {
  return platform::Current().kind != platform::MachineKind::Host && (APID == 4 || APID == 0);
}

// The System process of a Windows machine (PID 4), known good there; on this computer PID 4 is
// a process like any other.
bool IsWindowsSystemProcess(uint64_t APID) {
  return platform::Current().kind != platform::MachineKind::Host && APID == 4;
}

}  // namespace

void SetProcessViewService(TProcessViewService AService) { ViewService() = std::move(AService); }

TProcessView::TProcessView() {
  FProcessList.clear();
  FModulesList.clear();
  FProcessInfoCache.clear();
  ProcessOrderKey = 0;
  ProcessInfoCacheSize = 2000;
  FLastProcessRow = -1;
  FSysProcessInfo = CreateSysProcessInfo();
  cbCalkMD5Summ.Checked = cbCheckFile.Checked = cbCheckWinTrust.Checked = true;
  cbCheckWinTrust.Enabled = LoadWinTrustAPI();
  pmQVTGuard1.Visible = false;
}

TProcessView::~TProcessView() = default;

void TProcessView::Changed() {
  if (OnChanged) OnChanged();
}

void TProcessView::ClearCache() {
  FProcessInfoCache.clear();
  ProcessInfoCache.clear();
}

// ---- file-facts cache ----

Integer TProcessView::SearchFileInfoInCache(const TProcessFileInfo& AInfo) const {
  String key = LowerKey(AInfo.FullProcessName);
  for (size_t i = 0; i < FProcessInfoCache.size(); ++i)
    if (FProcessInfoCache[i].FullProcessName == key && FProcessInfoCache[i].WOW64 == AInfo.WOW64)
      return Integer(i);
  return -1;
}

void TProcessView::FillFileInfoFromCache(TProcessFileInfo& AInfo, Integer Indx) const {
  const TProcessFileInfo& c = FProcessInfoCache[size_t(Indx)];
  AInfo.LegalCopyright = c.LegalCopyright;
  AInfo.Descr = c.Descr;
  AInfo.CheckResult = c.CheckResult;
  AInfo.MD5 = c.MD5;
  AInfo.VirResult = c.VirResult;
  AInfo.VirName = c.VirName;
}

void TProcessView::AddFileToCache(const TProcessFileInfo& AInfo) {
  if (Integer(FProcessInfoCache.size()) > ProcessInfoCacheSize) return;
  TProcessFileInfo c = AInfo;
  c.FullProcessName = LowerKey(c.FullProcessName);
  FProcessInfoCache.push_back(std::move(c));
}

// The version resource, MD5 and verdicts of one file that is not in the cache.
void TProcessView::FillFileFacts(TProcessFileInfo& r, bool AIsModule) {
  try {
    TVersionInfo vi(r.FullProcessName);
    r.Descr = vi.FileDescription();
    r.LegalCopyright = vi.LegalCopyright();
  } catch (...) {
    r.Descr.clear();
    r.LegalCopyright.clear();
  }
  r.MD5 = AIsModule ? u"--" : u"??";
  if (cbCalkMD5Summ.Checked) r.MD5 = CachedCalkFileMD5(r.FullProcessName, false);
  r.CheckResult = -1;
  r.VirResult = -1;
  r.VirName.clear();
  if (cbCheckFile.Checked) r.CheckResult = CachedCheckFileSign(r.FullProcessName, false, false);
  if (!AIsModule && IsWindowsSystemProcess(r.PID)) r.CheckResult = 0;
  bool trust = cbCheckWinTrust.Checked && (AIsModule || EngineContext().DriverMode == 0);
  if (trust && r.CheckResult != 0 && WinTrustCheckFile(r.FullProcessName, -1)) r.CheckResult = 0;
  AddFileToCache(r);
}

// ---- process list ----

bool TProcessView::CreateProcessList() {
  // The selection stays on its process where the new list still holds it.
  const TProcessFileInfo* was = ProcessRecord();
  const bool hadSelection = was != nullptr;
  const uint64_t selectedPID = was ? was->PID : 0;
  FProcessList.clear();
  ProgressMax(4);
  TSysInfoList list;
  FSysProcessInfo->CreateProcessList(list);
  Progress(1);
  SetRedirectorsMode(3);

  std::set<uint32_t> known;
  for (int i = 0; i < list.Count(); ++i)
    if (TProcessInfo* p = list.Process(i)) known.insert(p->PID);
  auto merge = [&](const TNamedNumberList& src, Integer level) {
    for (const TNamedNumber& n : src) {
      if (known.count(n.Number)) continue;
      auto info = std::make_unique<TProcessInfo>();
      info->PID = n.Number;
      String t = Trim(n.Name);
      info->ExeFileName = t.empty() ? n.Name : t;
      info->VisibleLevel = level;
      known.insert(n.Number);
      list.Add(std::move(info));
    }
  };
  if (IsNTPlatform()) {
    TNamedNumberList qsi, copy, hidden, pm;
    CreateProcessListByQSI(qsi);
    Progress(1);
    merge(qsi, 1);
    Progress(1);
    CreateProcessListByNtdllCopy(copy);
    merge(copy, 2);
    Progress(1);
    SearchHiddenProcesses(hidden);
    merge(hidden, 3);
    std::vector<TPMProcess> pmList;
    CreateProcessListByPM(pmList);
    for (const TPMProcess& p : pmList) pm.push_back({p.Name, p.PID});
    merge(pm, 3);
  }

  FProcessList.resize(size_t(list.Count()));
  ProgressMax(list.Count());
  const bool selfWow = IsWow64();
  for (int i = 0; i < list.Count(); ++i) {
    if (StopSignalled()) break;  // the program is ending: the facts of the rest are not read
    Progress(1);
    TProcessInfo* p = list.Process(i);
    TProcessFileInfo& r = FProcessList[size_t(i)];
    if (!p) continue;
    // A bare name is the process's whole name (a kernel thread of this computer, "kworker/2:2",
    // is no path to cut at its "/" or ":").
    r.ProcessName = p->ExeFileName.find(u'\\') == String::npos ? Trim(p->ExeFileName)
                                                                : ExtractFileName(p->ExeFileName);
    r.PID = p->PID;
    r.FullProcessName = ResolveCmdLineFile(Trim(p->ExeFileName), u".exe");
    // The process list names the image in lower case: shown as the file system spells it.
    r.FullProcessName = PathAsSpelledOnDisk(r.FullProcessName);
    if (SameText(ExtractFileName(r.FullProcessName), r.ProcessName))
      r.ProcessName = ExtractFileName(r.FullProcessName);
    r.CmdLine = GetProcessCommandLine(p->PID);
    r.VisibleLevel = p->VisibleLevel;
    r.WorkingSetSize = p->WorkingSetSize;
    r.WOW64 = false;
    {
      TProcessHandle h(
          win::OpenProcess(kSynchronize | win::PROCESS_QUERY_INFORMATION, win::TRUE, p->PID));
      if (h) r.WOW64 = IsWow64ProcessHandle(h.get());
    }
    Integer hit = SearchFileInfoInCache(r);
    if (hit >= 0) {
      FillFileInfoFromCache(r, hit);
      ApplyScanVerdict(r);
      continue;
    }
    try {
      if (selfWow && !r.WOW64) {
        SetRedirectorsMode(3);
        r.FullProcessName = PathAsSpelledOnDisk(ResolveCmdLineFile(Trim(p->ExeFileName), u".exe"));
      }
      // A process known only by a bare name that no file answers to (a kernel thread of this
      // computer) has no file: no path and no file facts. A path the system names stays, found
      // or not.
      const String named = Trim(p->ExeFileName);
      if (named.find(u'\\') != String::npos || FileExistsW(r.FullProcessName)) {
        FillFileFacts(r, false);
      } else {
        r.FullProcessName.clear();
        r.MD5.clear();
        r.CheckResult = IsWindowsSystemProcess(r.PID) ? 0 : -1;
      }
    } catch (...) {
      SetRedirectorsMode(0);
      throw;
    }
    SetRedirectorsMode(0);
    ApplyScanVerdict(r);
  }

  dgProcessList.RowCount = Integer(FProcessList.size()) + 1;
  SortData(ProcessOrderKey, FProcessList);
  // A process that is gone (ended here or on its own) leaves no row current: no other process
  // becomes the target of the next action until the user picks one.
  if (hadSelection && !SelectProcess(selectedPID))
    dgProcessList.Row = 0;
  else
    dgProcessList.Row = std::clamp<Integer>(dgProcessList.Row, 1,
                                            std::max<Integer>(1, Integer(FProcessList.size())));
  // A new list: the detail is loaded again, whatever row is current (a process may have ended
  // or started under the same row).
  FLastProcessRow = -1;
  try {
    dgProcessListClick();
    Changed();
  } catch (...) {
  }
  SetRedirectorsMode(0);
  return !FProcessList.empty();
}

// ---- module list ----

bool TProcessView::CreateModuleList(uint32_t APID, bool ASortModules) {
  TSysInfoList list;
  try {
    FModulesList.clear();
    try {
      FSysProcessInfo->CreateModuleList(list, APID);
    } catch (...) {
    }
    FLastModuleProcessDescr = IntToStr(APID);
    FLastProcessID = APID;
    FModulesList.resize(size_t(list.Count()));
    ProgressMax(list.Count());
    for (int i = 0; i < list.Count(); ++i) {
      if (StopSignalled()) break;
      Progress(1);
      TModuleInfo* m = list.Module(i);
      TProcessFileInfo& r = FModulesList[size_t(i)];
      if (!m) continue;
      if (i == 0) FLastModuleProcessDescr += u" " + m->ModuleName;
      r.ProcessName = ExtractFileName(m->ModuleName);
      r.PID = m->hModule;
      r.Size = m->ModuleSize;
      r.FullProcessName = NormalizeFileName(m->ModuleName);
      r.VisibleLevel = 0;
      Integer hit = SearchFileInfoInCache(r);
      if (hit >= 0)
        FillFileInfoFromCache(r, hit);
      else
        FillFileFacts(r, true);
      ApplyScanVerdict(r);
    }
    dgDLL.RowCount = FModulesList.empty() ? 2 : Integer(FModulesList.size()) + 1;
    if (ASortModules) SortData(ModuleOrderKey, FModulesList);
    Changed();
    dgDLLClick();
    FSysProcessInfo->ClearList(list);
    return true;
  } catch (const Exception& e) {
    AddToDebugLog(u"DLL List Error: " + e.Message);
    return false;
  }
}

// ---- window list ----

bool TProcessView::CreateWindowsList(uint32_t APID) {
  bool ok = true;
  try {
    WindowsList.clear();
    for (win::HWND h = win::GetTopWindow(nullptr); h; h = win::GetWindow(h, win::GW_HWNDNEXT)) {
      TWindowRec w;
      w.Handle = h;
      w.Caption = Trim(GetWindowTextTimeout(h));
      w.Visible = win::IsWindowVisible(h);
      w.Child = win::GetWindow(h, win::GW_OWNER) == nullptr;
      win::DWORD pid = 0;
      win::GetWindowThreadProcessId(h, &pid);
      w.PID = pid;
      if (APID != 0 && APID != w.PID) continue;
      win::RECT r;
      if (win::GetWindowRect(h, &r)) {
        w.Rect[0] = r.left;
        w.Rect[1] = r.top;
        w.Rect[2] = r.right;
        w.Rect[3] = r.bottom;
      }
      w.IsIconic = win::IsIconic(h);
      std::vector<char16_t> cls(1025, 0);
      const int n = win::GetClassNameW(h, cls.data(), int(cls.size()));
      w.WndClass = Trim(String(cls.data(), size_t(std::max(n, 0))));
      WindowsList.push_back(std::move(w));
    }
    dgWindowsList.RowCount = WindowsList.empty() ? 2 : Integer(WindowsList.size()) + 1;
  } catch (const Exception& e) {
    AddToDebugLog(u"WindowsList Error: " + e.Message);
    ok = false;
  }
  Changed();
  return ok;
}

bool TProcessView::RefreshProcessDetail() {
  const TProcessFileInfo* p = ProcessRecord();
  if (!p) return true;
  CreateModuleList(uint32_t(p->PID), true);
  if (pbDetailPage == 1 && EngineContext().DriverMode == 0) CreateWindowsList(uint32_t(p->PID));
  return true;
}

// ---- sorting ----

bool TProcessView::CompareItems(const TProcessFileInfo& I1, const TProcessFileInfo& I2,
                                Integer AKeyField) {
  switch (AKeyField) {
    case 0:
      return TextAfter(I1.ProcessName, I2.ProcessName);
    case 1:
      return I1.PID > I2.PID;
    case 2:
      return TextAfter(I1.Descr, I2.Descr);
    case 3:
      return TextAfter(I1.LegalCopyright, I2.LegalCopyright);
    case 4:
      return I1.MD5 > I2.MD5;
    case 5:
      return TextAfter(I1.FullProcessName, I2.FullProcessName);
    default:
      return false;
  }
}

bool TProcessView::SortData(Integer AKeyField, TProcessInfoArray& InfoArray) {
  if (ModuleOrderKey < 0) return false;
  if (InfoArray.size() < 2) return true;
  for (size_t i = 0; i + 1 < InfoArray.size(); ++i)
    for (size_t j = i + 1; j < InfoArray.size(); ++j)
      if (CompareItems(InfoArray[i], InfoArray[j], AKeyField))
        std::swap(InfoArray[i], InfoArray[j]);
  return true;
}

// ---- grids ----

const TProcessFileInfo* TProcessView::ProcessRecord() const {
  Integer r = dgProcessList.Row;
  if (r < 1 || r > Integer(FProcessList.size())) return nullptr;
  return &FProcessList[size_t(r - 1)];
}

const TProcessFileInfo* TProcessView::ModuleRecord() const {
  Integer r = dgDLL.Row;
  if (r < 1 || r > Integer(FModulesList.size())) return nullptr;
  return &FModulesList[size_t(r - 1)];
}

const std::vector<String>& TProcessView::ProcessColumns() {
  static const std::vector<String> c = {u"$QVT0874", u"PID",      u"$QVT0581", u"$QVT0852", u"MD5",
                                        u"$QVT1159", u"$QVT0382", u"$QVT0351", u"$QVT1062"};
  return c;
}
const std::vector<String>& TProcessView::ModuleColumns() {
  static const std::vector<String> c = {u"$QVT0437", u"$QVT2842", u"$QVT0581", u"$QVT0852",
                                        u"MD5",      u"$QVT1159", u"$QVT0892"};
  return c;
}
const std::vector<String>& TProcessView::WindowColumns() {
  static const std::vector<String> c = {u"$QVT2842", u"$QVT0246", u"$QVT0103",
                                        u"$QVT0355", u"$QVT0335", u""};
  return c;
}

String TProcessView::DigestText(const TProcessFileInfo& r) {
  // A row without a digest says why: no file, a file that is not there or cannot be read, or a
  // digest the options did not ask for.
  if (r.FullProcessName.empty()) return TranslateStr(u"$QVT7107");
  if (r.MD5 == u"X")
    return TranslateStr(FileExistsW(r.FullProcessName) ? u"$QVT7105" : u"$QVT7104");
  if (r.MD5 == u"??" || r.MD5 == u"--" || r.MD5.empty()) return TranslateStr(u"$QVT7106");
  return r.MD5;
}

String TProcessView::ProcessCellText(Integer ACol, Integer ARow) const {
  if (ARow == 0) return ACol < 9 ? TranslateStr(ProcessColumns()[size_t(ACol)]) : String();
  if (ARow < 1 || ARow > Integer(FProcessList.size())) return String();
  const TProcessFileInfo& r = FProcessList[size_t(ARow - 1)];
  switch (ACol) {
    case 0:
      return r.ProcessName;
    case 1:
      return UIntToStr(r.PID);
    case 2:
      return r.Descr;
    case 3:
      return r.LegalCopyright;
    case 4:
      return DigestText(r);
    case 5:
      return DisplayFileName(r.FullProcessName);
    case 6: {
      static const String levels[] = {u"$QVT0522", u"$QVT0523", u"$QVT0201", u"$QVT0200"};
      return r.VisibleLevel >= 0 && r.VisibleLevel <= 3 ? TranslateStr(levels[r.VisibleLevel])
                                                        : String();
    }
    case 7:
      return r.CmdLine;
    case 8:
      return IsWow64() && !r.WOW64 ? u"x64" : u"x32";
    default:
      return String();
  }
}

TCellColor TProcessView::ProcessCellColor(Integer ARow) const {
  if (ARow < 1 || ARow > Integer(FProcessList.size())) return TCellColor::Default;
  const TProcessFileInfo& r = FProcessList[size_t(ARow - 1)];
  if (r.VisibleLevel > 1 || r.VirResult > 0) return TCellColor::Red;
  if (KnownGood(r)) return TCellColor::Green;
  return TCellColor::Default;
}

bool TProcessView::KnownGood(const TProcessFileInfo& r) {
  return r.CheckResult == 0 && r.VirResult <= 0;
}

String TProcessView::ModuleCellText(Integer ACol, Integer ARow) const {
  if (ARow == 0) return ACol < 7 ? TranslateStr(ModuleColumns()[size_t(ACol)]) : String();
  if (ARow < 1 || ARow > Integer(FModulesList.size())) return String();
  const TProcessFileInfo& r = FModulesList[size_t(ARow - 1)];
  switch (ACol) {
    case 0:
      return r.ProcessName;
    case 1:
      return IntToHex(r.PID, 8);
    case 2:
      return r.Descr;
    case 3:
      return r.LegalCopyright;
    case 4:
      return DigestText(r);
    case 5:
      return DisplayFileName(r.FullProcessName);
    case 6:
      return UIntToStr(r.Size);
    default:
      return String();
  }
}

TCellColor TProcessView::ModuleCellColor(Integer ARow) const {
  if (ARow < 1 || ARow > Integer(FModulesList.size())) return TCellColor::Default;
  const TProcessFileInfo& r = FModulesList[size_t(ARow - 1)];
  if (r.VirResult > 0) return TCellColor::Red;
  return KnownGood(r) ? TCellColor::Green : TCellColor::Default;
}

String TProcessView::WindowCellText(Integer ACol, Integer ARow) const {
  if (ARow == 0) return ACol < 6 ? TranslateStr(WindowColumns()[size_t(ACol)]) : String();
  if (ARow < 1 || ARow > Integer(WindowsList.size())) return String();
  const TWindowRec& w = WindowsList[size_t(ARow - 1)];
  switch (ACol) {
    case 0:
      return IntToHex(reinterpret_cast<uintptr_t>(w.Handle), 6);
    case 1:
      // (a title is the examined machine's text: shown as it is, never translated)
      return w.Caption.empty() ? TranslateStr(u"$QVT0524") : w.Caption;
    case 2:
      return TranslateStr(w.Visible ? u"$QVT0102" : u"$QVT0492");
    case 3:
      if (w.IsIconic) return TranslateStr(u"$QVT2857");
      return IntToStr(w.Rect[0]) + u"," + IntToStr(w.Rect[1]) + u" " + IntToStr(w.Rect[2]) + u"," +
             IntToStr(w.Rect[3]);
    case 4:
      return w.WndClass.empty() ? TranslateStr(u"$QVT0525") : w.WndClass;
    default:
      return String();
  }
}

void TProcessView::dgProcessListClick() {
  // The detail shown is always the current process's: loaded again when the row or the process
  // in it changed (a sort, a refresh).
  const TProcessFileInfo* cur = ProcessRecord();
  if (dgProcessList.Row != FLastProcessRow || (cur && cur->PID != FLastProcessID)) {
    if (!cur) {
      FModulesList.clear();
      WindowsList.clear();
      dgDLL.RowCount = 2;
      dgWindowsList.RowCount = 2;
      FLastProcessID = 0;
      FLastModuleProcessDescr.clear();
      dgDLLClick();  // nothing left for the module buttons to act on
      Changed();
    }
    RefreshProcessDetail();
    FLastProcessRow = dgProcessList.Row;
  }
  const TProcessFileInfo* p = ProcessRecord();
  // A process without a file (a kernel thread) has nothing to quarantine; one the program may not
  // end (another user's, a kernel thread, the program itself) is not offered for ending.
  sbCopyProcToQurantine.Enabled = p && !KnownGood(*p) && !p->FullProcessName.empty();
  sbTerminateProcess.Enabled = p && MayTerminate(p->PID);
}

bool TProcessView::MayUnloadFrom(uint64_t APID) { return !IsSystemProcess(APID); }

bool TProcessView::MayTerminate(uint64_t APID) {
  return !IsSystemProcess(APID) && platform::MayTerminateProcess(uint32_t(APID));
}

void TProcessView::dgDLLClick() {
  // The module buttons act on the current module: with none (an ended process, an empty list)
  // they are off.
  const TProcessFileInfo* m = ModuleRecord();
  sbCopyDllToQurantine.Enabled = m && !KnownGood(*m);
  sbCreateDump.Enabled = m != nullptr;
  sbRVWRepDll.Enabled = m != nullptr;
  sbCopyAllDllToQurantine.Enabled = !FModulesList.empty();
}

void TProcessView::ProcessHeaderClick(Integer ACol) {
  // The selected process stays selected in its new place.
  const TProcessFileInfo* p = ProcessRecord();
  const uint64_t pid = p ? p->PID : 0;
  ProcessOrderKey = ACol;
  SortData(ProcessOrderKey, FProcessList);
  if (p) {
    SelectProcess(pid);
    FLastProcessRow = dgProcessList.Row;
  }
  Changed();
}

void TProcessView::ModuleHeaderClick(Integer ACol) {
  const TProcessFileInfo* m = ModuleRecord();
  const uint64_t handle = m ? m->PID : 0;
  ModuleOrderKey = ACol;
  SortData(ModuleOrderKey, FModulesList);
  if (m)
    for (size_t i = 0; i < FModulesList.size(); ++i)
      if (FModulesList[i].PID == handle) dgDLL.Row = Integer(i + 1);
  Changed();
}

bool TProcessView::SelectProcess(uint64_t APID) {
  for (size_t i = 0; i < FProcessList.size(); ++i)
    if (FProcessList[i].PID == APID) {
      dgProcessList.Row = Integer(i + 1);
      return true;
    }
  return false;
}

void TProcessView::pbDetailChange(Integer APageIndex) {
  pbDetailPage = APageIndex;
  if (APageIndex == 1) RefreshProcessDetail();
}

void TProcessView::pcMainChange() { ClearCache(); }

void TProcessView::cbCalkMD5SummClick() { ClearCache(); }

// ---- showing ----

bool TProcessView::Execute() {
  FLastProcessRow = -1;
  ProcessOrderKey = 0;
  ModuleOrderKey = 0;
  if (TFileSignCheck* f = EngineContext().FileSignCheck.get())
    if (f->SignCount() == 0) f->LoadBinDatabase();
  CreateProcessList();
  SortData(1, FProcessList);
  dgProcessListClick();
  pmQVTGuard1.Visible = IsQVTGuardLoaded();
  Changed();
  if (!ViewService()) return false;
  return ViewService()(*this);
}

namespace {
TProcessView* g_ProcessView = nullptr;
}

bool ShowProcessView() {
  auto view = std::make_unique<TProcessView>();
  g_ProcessView = view.get();
  struct Reset {
    ~Reset() { g_ProcessView = nullptr; }
  } reset;
  return view->Execute();
}

bool HasProcessViewService() { return bool(ViewService()); }
