/*
 * Searches a running Windows for hidden processes, services and drivers by taking the same list in
 * different ways and reporting what one has and another lacks. SearchRootkit drives it: it
 * compares process lists, takes listings, runs the user-mode hook check, lists again and treats
 * what has newly appeared as formerly hidden. The kernel check, the owners of handles and windows
 * and the monitor driver's lists follow. The order matters, because later listings are measured
 * against earlier ones. Process lists travel as name and id pairs matched by id.
 */
#include "engine/zAntiRootkit.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zLogSystem.h"
#include "core/zNativeAPI.h"
#include "core/zPathMacros.h"
#include "core/zProcessHelpers.h"
#include "core/zRedirectors.h"
#include "core/zServiceManager.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "engine/zEngineStart.h"
#include "engine/zKernelModeHooks.h"
#include "engine/zKeyloggerRootkitDB.h"
#include "engine/zPELoader.h"
#include "engine/zQVTDriver.h"
#include "engine/zQVTDriverN.h"
#include "engine/zQVTDriverRK.h"
#include "engine/zSysProcessInfo.h"
#include "engine/zUserModeHooks.h"
#include "engine/zVirFileList.h"
#include "engine/zXMLLogLink.h"
#include "platform/Machine.h"
#include "platform/WinModule.h"
#include "platform/WinProcess.h"
#include "platform/WinSysInfo.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

// The size is tested before doubling, so the last buffer can exceed this bound: from 100000 bytes
// it grows through 51200000 to 102400000, and there the retries stop.
constexpr win::ULONG kMaxQueryBuffer = 64u << 20;

// Puts a file on the engine context's list of findings. Without such a list the finding stays in
// the log alone, which the callers write themselves.
void AddFound(const String& AFileName) {
  if (TVirFileList* list = EngineContext().VirFileList.get())
    list->AddVir(AFileName, u"$QVT0729", 4, -1);
}

// Gives the first match as a pointer into AList, so it must not be used once that list is changed
// or gone. Null means the id is absent.
const TNamedNumber* FindById(const TNamedNumberList& AList, Cardinal AId) {
  for (const TNamedNumber& e : AList)
    if (e.Number == AId) return &e;
  return nullptr;
}

// Reduces a name to its lower-case file part, because one source may give a bare name and another
// a full path: C:\Windows\A.EXE and a.exe compare equal.
String LowerLeaf(const String& AName) { return AnsiLowerCase(ExtractFileName(AName)); }

// The process-information list as names and ids.
TNamedNumberList ProcessInfoList(TSysProcessInfo& AInfo) {
  TSysInfoList list;
  AInfo.CreateProcessList(list);
  TNamedNumberList out;
  for (int i = 0; i < list.Count(); ++i)
    if (const TProcessInfo* p = list.Process(i)) out.push_back({p->ExeFileName, p->PID});
  AInfo.ClearList(list);
  return out;
}

// A fresh manager for each call makes the result a snapshot of its own, which SearchRootkit needs
// for its comparisons of before and after.
TServiceArray ServicesByAPI() {
  TServiceManager sm;
  sm.RefreshServicesByAPI(2, 2);
  return sm.ServiceArray;
}

TServiceArray ServicesByReg() {
  TServiceManager sm;
  sm.RefreshServicesByReg(2, 2);
  return sm.ServiceArray;
}

// The system's own main driver, which the kernel check registers itself.
bool IsOwnDriverService(const TServiceInfo& AService) {
  const TQVTDriver* drv = EngineContext().Driver.get();
  return drv && !drv->DriverSvcName.empty() && SameText(AService.Name, drv->DriverSvcName);
}

// Walks a class-5 answer; the image names' addresses are taken relative to the buffer.
bool WalkProcesses(const std::vector<uint8_t>& ABuf, TNamedNumberList& AList) {
  // Becomes true with the first record visited, even if no record yields a usable name.
  bool walked = false;
  const Cardinal bufAddr = Cardinal(reinterpret_cast<uintptr_t>(ABuf.data()));
  size_t at = 0;
  // A whole record of 184 bytes must lie inside the buffer before its fields are read; the counter
  // ends the walk after 65536 records.
  for (int guard = 0; guard < 65536 && at + 184 <= ABuf.size(); ++guard) {
    const uint8_t* r = ABuf.data() + at;
    walked = true;
    // The offsets are those of the 32-bit record: name length in bytes at 56, name address at 60,
    // process id at 68.
    const Word len = GetLE16(r + 56);
    const Cardinal addr = GetLE32(r + 60);
    const Cardinal pid = GetLE32(r + 68);
    // The subtraction wraps in 32 bits, so an address below the buffer turns into a huge offset
    // that the next test rejects: with the buffer at 0x10000, address 0x10100 gives 0x100, while
    // 0xFFF0 gives 0xFFFFFFF0.
    const uint64_t off = uint64_t(Cardinal(addr - bufAddr));
    if (len && addr && off + len <= ABuf.size()) {
      String name = UTF16LEToString(ABuf.data() + off, len);
      if (!name.empty()) {
        // The path looked up by id is preferred; the record's own name stands in when the lookup
        // yields nothing.
        const String path = GetProcessImageFileName(pid);
        AList.push_back({path.empty() ? name : path, pid});
      }
    }
    const Cardinal next = GetLE32(r);
    // A zero offset marks the last record; without this break the same record would be added again
    // until the counter ran out.
    if (next == 0) break;
    at += next;
  }
  return walked;
}

// The native query of the loaded ntdll.dll into a buffer of AInitial bytes, doubled while too
// small.
bool QueryLoaded(win::ULONG AClass, win::ULONG AInitial, std::vector<uint8_t>& ABuf, bool ADebug) {
  // This is the library already mapped into the process, so a hook set in it shapes the answer
  // too. CreateProcessListByNtdllCopy is the counterpart that goes around it.
  win::HMODULE nt = win::GetModuleHandleW(u"NTDLL.DLL");
  auto query = nt ? reinterpret_cast<TNtQuerySystemInformation>(
                        win::GetProcAddress(nt, "ZwQuerySystemInformation"))
                  : nullptr;
  if (ADebug)
    AddToDebugLog(u"SHP: ZwQuerySystemInformation = " +
                  IntToHex(Cardinal(reinterpret_cast<uintptr_t>(query)), 8));
  if (!query) return false;
  ABuf.assign(AInitial, 0);
  win::NTSTATUS st;
  for (;;) {
    if (ADebug) AddToDebugLog(u"SHP: QSI[1]");
    win::ULONG got = 0;
    st = query(AClass, ABuf.data(), win::ULONG(ABuf.size()), &got);
    if (ADebug) AddToDebugLog(u"SHP: QSI[2] - " + IntToStr(got));
    // Only the too-small status leads to another round. Success and other failures leave the loop,
    // and the last status decides the result.
    if (st != win::STATUS_INFO_LENGTH_MISMATCH || ABuf.size() >= kMaxQueryBuffer) break;
    ABuf.assign(ABuf.size() * 2, 0);
  }
  return st == win::STATUS_SUCCESS;
}

}  // namespace

// True needs both a successful query and at least one record. Exceptions become false, so callers
// that ignore the result simply work with what AList holds.
bool CreateProcessListByQSI(TNamedNumberList& AList) {
  AList.clear();
  try {
    std::vector<uint8_t> buf;
    if (!QueryLoaded(win::SystemProcessInformation, 100000, buf, false)) return false;
    return WalkProcesses(buf, AList);
  } catch (...) {
    return false;
  }
}

// Takes the same list as CreateProcessListByQSI, but through an entry point in a private copy of
// ntdll.dll, so a difference between the two points to interference with the loaded library. Where
// the platform test fails the list stays empty, which the callers take as having no second view.
bool CreateProcessListByNtdllCopy(TNamedNumberList& AList) {
  AList.clear();
  if (!IsNTPlatform() || !OlderWindows()) return false;
  int step = 0;
  try {
    const TPrivateNtdllExport e = PrivateNtdllExport("ZwQuerySystemInformation", true, step);
    AddToDebugLog(u"ZwQuerySystemInformation = " + IntToHex(e.Address, 8));
    if (!e.Entry) return false;
    // The step number serves the error line: 4 stands for the query, 5 for the walk through its
    // answer.
    step = 4;
    const auto query = reinterpret_cast<TNtQuerySystemInformation>(e.Entry);
    std::vector<uint8_t> buf(100000, 0);
    win::NTSTATUS st;
    for (;;) {
      AddToDebugLog(u"Call ZwQuerySystemInformation");
      win::ULONG got = 0;
      st = query(win::SystemProcessInformation, buf.data(), win::ULONG(buf.size()), &got);
      AddToDebugLog(u"Call ZwQuerySystemInformation complete, Res = " + IntToHex(Cardinal(st), 8));
      if (st != win::STATUS_INFO_LENGTH_MISMATCH || buf.size() >= kMaxQueryBuffer) break;
      buf.assign(buf.size() * 2, 0);
    }
    if (st != win::STATUS_SUCCESS) return false;
    step = 5;
    AddToDebugLog(u"Call ZwQuerySystemInformation OK, scan SystemProcessesAndThreadsInformation");
    return WalkProcesses(buf, AList);
  } catch (const std::exception& e) {
    AddToDebugLog(u"$QVT0630 \"" + ExceptionMessage(e) + u"\", $QVT1147 = " + IntToStr(step));
    return false;
  }
}

// Collects ids that own a handle or a window but are missing from the process list. It works by
// elimination, so its result depends on how complete that list is.
bool SearchHiddenProcesses(TNamedNumberList& AList) {
  AList.clear();
  if (!IsNTPlatform()) return false;
  try {
    std::unique_ptr<TSysProcessInfo> info = CreateSysProcessInfo();
    std::vector<uint8_t> buf;
    win::HMODULE nt = win::GetModuleHandleW(u"NTDLL.DLL");
    if (!nt || !win::GetProcAddress(nt, "ZwQuerySystemInformation")) {
      AddToDebugLog(u"SHP: ZwQuerySystemInformation = 00000000");
      return false;
    }
    if (!QueryLoaded(win::SystemHandleInformation, 500000, buf, true)) return false;
    AddToDebugLog(u"SHP: QSI OK");
    AddToDebugLog(u"SHP: [1]");
    TNamedNumberList known;
    CreateProcessListByNtdllCopy(known);
    // The private copy's list is preferred and the loaded library's is the fallback. If both are
    // empty, each id met below counts as unlisted.
    if (known.empty()) CreateProcessListByQSI(known);
    AddToDebugLog(u"SHP: [2]");
    std::set<Cardinal> listed;
    for (const TNamedNumber& e : known) listed.insert(e.Number);
    auto checkId = [&](Cardinal pid) {
      // One process usually owns many handles, so an id already in AList is passed over before its
      // modules are listed again.
      if (listed.count(pid) || FindById(AList, pid)) return;
      String name = u"?";
      TSysInfoList mods;
      if (info->CreateModuleList(mods, pid) && mods.Count() > 0 && mods.Module(0))
        name = AnsiLowerCase(mods.Module(0)->ModuleName);
      info->ClearList(mods);
      if (name == u"?" || name.empty()) name = GetProcessImagePath(pid);
      // Ids up to 10 and names still unknown are left out. An empty path differs from "?" and
      // passes; SearchRootkit drops it later.
      if (pid > 10 && name != u"?") AList.push_back({name, pid});
    };
    const Cardinal count = buf.size() >= 4 ? GetLE32(buf.data()) : 0;
    // The count alone does not end the loop, as each 16-byte record must also fit: a 100-byte
    // buffer yields at most six, since 4 + 6 * 16 = 100. The 64-bit sum keeps a large index from
    // wrapping.
    for (Cardinal i = 0; i < count && 4 + uint64_t(i + 1) * 16 <= buf.size(); ++i)
      checkId(GetLE32(buf.data() + 4 + i * 16));
    AddToDebugLog(u"SHP: [3]");
    AddToDebugLog(u"SHP: [4]");
    int guard = 0;
    // Windows can come, go or change order during the walk, so the guard ends it after 100000
    // steps.
    for (win::HWND w = win::GetWindow(nullptr, win::GW_HWNDFIRST); w && guard < 100000;
         w = win::GetWindow(w, win::GW_HWNDNEXT), ++guard) {
      win::DWORD pid = 0;
      win::GetWindowThreadProcessId(w, &pid);
      checkId(pid);
    }
    AddToDebugLog(u"SHP: OK");
    return true;
  } catch (const std::exception& e) {
    AddToDebugLog(u"SHP:  Error = " + ExceptionMessage(e));
    return false;
  }
}

// Sets the monitor driver's process and driver lists against what the system's own queries report.
// A failure in the process half is logged and the driver half still runs.
void CheckProcessMonitorLists() {
  TEngineContext& ctx = EngineContext();
  if (ctx.DriverMode == 1) return;
  AddToLog(u"1.4 $QVT0764", 1);
  AddToDebugLog(u"CPL-PM [1]");
  TQVTDriverRK* pm = ctx.DriverRK.get();
  if (!pm || !pm->Loaded()) {
    AddToLog(u" $QVT0827", 1);
    return;
  }
  AddToDebugLog(u"CPL-PM [2]");
  auto table = std::make_unique<TPROCESS_LIST>();
  // The trusted-pid call has to succeed first; if it fails, the list is not requested at all.
  if (!pm->CallDriver_IOCTL_Z_SETTRUSTEDPID() || !pm->IOCTL_Z_GET_PROCESSLIST(*table)) {
    AddToLog(u" $QVT0662", 1);
  } else {
    TNamedNumberList native;
    CreateProcessListByQSI(native);
    std::unique_ptr<TSysProcessInfo> info = CreateSysProcessInfo();
    const TNamedNumberList listed = ProcessInfoList(*info);
    // The native list decides which ids exist, while the process-information list only supplies
    // names. An id missing from the latter keeps its native name.
    for (TNamedNumber& e : native)
      if (const TNamedNumber* p = FindById(listed, e.Number)) e.Name = NormalizeFileName(p->Name);
    for (Cardinal i = 0; i < 255; ++i) {
      const TPROCESS_ITEM& item = (*table)[i];
      // This id marks an unused slot.
      if (item.PID == 0xFFFFFFFFu) continue;
      const String shortName = AnsiToString(item.NAME);
      String full;
      // The driver is asked by slot index here, not by process id.
      const bool haveFull = pm->IOCTL_Z_GET_EPROCESS_FULLNAME(i, full);
      const TNamedNumber* n = FindById(native, item.PID);
      if (!n) {
        AddToLog(u"$QVT0386=" + IntToStr(item.PID) + u", $QVT0301 = \"" + shortName + u"\"" +
                     (haveFull ? u", $QVT0779 = \"" + full + u"\"" : String()),
                 2);
        Cardinal pid = 0;
        // For an unlisted process the table entry is set against what the driver reads for the
        // same slot; a differing id or name adds a detail line below the finding.
        if (pm->IOCTL_Z_GET_EPROCESS_PID(i, pid) && pid != item.PID)
          AddToLog(u" >> $QVT0536=" + IntToStr(pid) + u", $QVT0904 = " + IntToStr(item.PID) + u")",
                   2);
        String name;
        if (pm->IOCTL_Z_GET_EPROCESS_NAME(i, name) && Trim(name) != Trim(shortName))
          AddToLog(u" >> $QVT0537 = \"" + name + u"\"", 2);
      } else if (haveFull && Pos(AnsiLowerCase(Copy(n->Name, 3)), AnsiLowerCase(full)) == 0) {
        // Copy from position 3 drops the drive, so C:\Windows\a.exe is sought as \windows\a.exe
        // within a lower-cased path such as \device\harddiskvolume1\windows\a.exe. This point is
        // reached when that part does not occur, meaning the two sources name different files for
        // one id.
        AddToLog(u"$QVT0104" + IntToStr(item.PID) + u", $QVT0301 = \"" + full + u"\"", 2);
        AddToLog(u" >> $QVT0537 = \"" + n->Name + u"\"", 2);
      }
    }
  }
  // Drivers: every record of the module list counts here, the last one included.
  std::vector<TKernelModuleRec> modules;
  QueryKernelModules(modules, 500000, false);
  auto drivers = std::make_unique<TDRIVER_LIST>();
  if (pm->CallDriver_IOCTL_Z_SETTRUSTEDPID() && pm->IOCTL_Z_GET_DRIVERSLIST(*drivers)) {
    AddToDebugLog(u"CPL-PM [3]");
    for (size_t i = 0; i < 1024; ++i) {
      const TDRIVER_ITEM& d = (*drivers)[i];
      // A zero base marks an empty slot.
      if (d.Base == 0) continue;
      // The base address alone decides the match, as two loaded modules cannot share one; names
      // and sizes are not compared.
      if (std::any_of(modules.begin(), modules.end(),
                      [&](const TKernelModuleRec& m) { return m.Base == d.Base; }))
        continue;
      String name;
      const bool haveName = pm->IOCTL_Z_GET_DRIVER_FULLNAME(d.Base, name);
      AddToLog(u">> $QVT0383: Base=" + IntToHex(d.Base, 8) + u", $QVT0893=" + IntToStr(d.Size) +
                   (haveName ? u", $QVT0301 = \"" + name + u"\"" : String()),
               2);
    }
  } else {
    AddToLog(u" $QVT0661", 1);
  }
  AddToLog(u" $QVT0765", 1);
}

// Runs the checks in a fixed order and reports through the log. Each flag is handed to its own
// hook check, and either one also turns on the listings before and after, which make sense only
// when a repair may change what is visible.
bool SearchRootkit(bool AUserModeLock, bool AKernelModeLock) {
  TEngineContext& ctx = EngineContext();
  // Kept current so that the outer handler can name where the search broke off; 16, for instance,
  // means the owners of handles and windows.
  int stage = 1;
  ResetKernelModeNeutralizedCount();
  try {
    XMLLogClearByName(u"RK_UM");
    TRootkitBase* db = ctx.RootkitBase.get();
    stage = 2;
    AddToDebugLog(u"$QVT0257");
    // A database that fails to load is logged and the search goes on. With no database object at
    // all, the library list below is empty and the user-mode loop does nothing.
    if (!db || !db->LoadBinDatabase()) AddToLog(u"$QVT0119", 10);
    AddToDebugLog(u"$QVT0310");
    std::unique_ptr<TSysProcessInfo> info = CreateSysProcessInfo();
    stage = 3;
    const bool nt = IsNTPlatform();
    const bool anyLock = AUserModeLock || AKernelModeLock;
    // Every check of the search reads a running Windows (its processes and services, the private
    // copy of ntdll.dll, the libraries of the own process, the kernel through the main driver,
    // the drivers' IRP tables): elsewhere (an offline image, where nothing runs) that is said
    // once, and no heading of a check that cannot run follows.
    if (!MachineRunsWindows()) {
      AddToLog(u" $QVT2015", 1);
      return false;
    }
    TNamedNumberList r, q;
    if (nt) {
      const TNamedNumberList p = ProcessInfoList(*info);
      AddToDebugLog(u"$QVT0762 1");
      stage = 4;
      CreateProcessListByQSI(r);
      AddToDebugLog(u"$QVT0762 2");
      CreateProcessListByNtdllCopy(q);
      AddToDebugLog(u"$QVT0762 3");
      stage = 5;
      // Details are examined only when the counts differ and the private copy gave a list. With 41
      // entries in q against 40 in r, the id without a match is logged and its file added; a
      // shared id under another file name is only logged.
      if (q.size() != r.size() && !q.empty()) {
        AddToLog(u" >> $QVT0570", 2);
        for (const TNamedNumber& e : q) {
          if (const TNamedNumber* x = FindById(r, e.Number)) {
            if (LowerLeaf(x->Name) != LowerLeaf(e.Name))
              AddToLog(u" >>>> $QVT0130 " + IntToStr(e.Number) + u" " + NormalizeFileName(e.Name),
                       2);
          } else {
            AddToLog(u" >>>> $QVT0534 " + IntToStr(e.Number) + u" " +
                         ResolveCmdLineFile(e.Name, u".exe"),
                     2);
            stage = 6;
            AddFound(NormalizeFileName(e.Name));
          }
        }
        // The inner handler keeps a failure in this comparison from ending the checks that follow.
        try {
          for (const TNamedNumber& e : p)
            if (const TNamedNumber* x = FindById(q, e.Number))
              if (LowerLeaf(x->Name) != LowerLeaf(e.Name))
                AddToLog(u" >>>> $QVT0129 " + IntToStr(e.Number) + u" " + e.Name +
                             u", $QVT0903 - " + NormalizeFileName(x->Name),
                         2);
        } catch (...) {
          AddToDebugLog(u"Error - antirutkit, CFN");
        }
      }
      stage = 7;
      AddToDebugLog(u"$QVT0762 4");
      // Both lists are reused below: r for the processes before the repair, q for those after it.
      r.clear();
      q.clear();
    }
    // 3. The lists before any repair.
    AddToDebugLog(u"$QVT0763 PL1");
    r = ProcessInfoList(*info);
    TServiceArray a1, g1, a2, g2;
    bool afterUserRepair = false;  // A2 and G2 were taken
    if (nt && anyLock) {
      AddToDebugLog(u"$QVT0763 SA1a");
      a1 = ServicesByAPI();
      AddToDebugLog(u"$QVT0763 SA1r");
      g1 = ServicesByReg();
    }
    // 4. The user-mode check.
    stage = 10;
    AddToLog(u"1.1 $QVT0770", 1);
    TzProgress* progress = ThreadProgress();
    const std::vector<TRootkitDLLSetup> dlls =
        db ? db->CheckedDLLs : std::vector<TRootkitDLLSetup>();
    // Ten units for each library match the step of 10 taken in the loop.
    if (progress) progress->AddProgressMax(Integer(10 * dlls.size()));
    for (const TRootkitDLLSetup& d : dlls) {
      // STOP is read between libraries, so the one in progress is finished first.
      if (ctx.STOP) break;
      if (progress) progress->ProgressStep(10);
      // A failure in one library is logged and the next one is still checked.
      try {
        CheckUserModeHooks(GetSystemDir(), d.DllName, AUserModeLock, d.CheckFunct, d.NoCheckFunct);
      } catch (const std::exception& e) {
        AddToDebugLog(u"Error - usermode antirutkit, " + d.DllName + u", " + ExceptionMessage(e));
      }
    }
    // 5. Services and processes after the user-mode repair.
    if (nt && anyLock) {
      stage = 11;
      AddToDebugLog(u"$QVT0762 2");
      a2 = ServicesByAPI();
      g2 = ServicesByReg();
      afterUserRepair = true;
      // A service in a2 but not in a1 became visible to the API after the hook check, so it counts
      // as hidden before. Files that KnownClean accepts are reported here too, unlike in the
      // registry comparison below.
      if (a1.size() != a2.size()) {
        AddToLog(u" >> $QVT0571", 2);
        for (const TServiceInfo& s : a2)
          if (!TServiceManager::ServiceExists(s.Name, a1)) {
            const String bin = NormalizeFileName(s.BinFile);
            AddToLog(u" >>>> $QVT0729 " + s.Name + u" " + bin, 2);
            AddFound(bin);
          }
      }
      stage = 12;
      // The registry comparison runs only if the listing has grown, so a service removed in the
      // meantime does not start it.
      if (g2.size() > g1.size()) {
        AddToLog(u" >> $QVT0572", 2);
        for (const TServiceInfo& s : g2) {
          if (TServiceManager::ServiceExists(s.Name, g1)) continue;
          const String bin = NormalizeFileName(s.BinFile);
          if (KnownClean(bin)) continue;
          AddToLog(u" >>>> $QVT0729 " + s.Name + u" " + bin, 2);
          AddFound(bin);
        }
      }
      stage = 13;
      q = ProcessInfoList(*info);
      // A process started between the two listings looks just like an uncovered one; the
      // KnownClean test drops those whose file it accepts.
      if (q.size() != r.size()) {
        AddToLog(u" >> $QVT0570", 2);
        for (const TNamedNumber& e : q) {
          if (FindById(r, e.Number)) continue;
          const String file = NormalizeFileName(e.Name);
          if (KnownClean(file)) continue;
          AddToLog(u" >>>> $QVT0732 " + IntToStr(e.Number) + u" " + file, 2);
          AddFound(file);
        }
      }
    }
    // 6. The kernel.
    stage = 14;
    // With the guard loaded, or in a 32-bit process on 64-bit Windows, the whole kernel stage is
    // skipped, its service comparison included.
    if (nt && !IsQVTGuardLoaded() && !IsWow64()) {
      AddToLog(u"1.2 $QVT0769", 1);
      CheckKernelModeHooks(AKernelModeLock);
      stage = 15;
      // The services the kernel repair revealed: compared with the listing taken after the
      // user-mode repair. Where that listing was not taken there is nothing to compare with.
      if (AKernelModeLock && afterUserRepair) {
        ServicesByAPI();
        const TServiceArray g3 = ServicesByReg();
        // The base is g2, not g1, so services already reported after the user-mode repair are not
        // reported a second time.
        if (g3.size() > g2.size())
          for (const TServiceInfo& s : g3) {
            if (TServiceManager::ServiceExists(s.Name, g2) || IsOwnDriverService(s)) continue;
            const String bin = NormalizeFileName(s.BinFile);
            if (KnownClean(bin) || Pos(u"qvt.sys", AnsiLowerCase(bin)) > 0) continue;
            AddToLog(u" >>>> $QVT0729 " + s.Name + u" " + bin, 2);
            AddFound(bin);
          }
      }
    }
    // 7. Owners of handles and windows.
    stage = 16;
    TNamedNumberList hidden;
    SearchHiddenProcesses(hidden);
    // Id 0 and blank names are dropped, including the empty paths that SearchHiddenProcesses lets
    // through.
    for (const TNamedNumber& e : hidden)
      if (e.Number != 0 && !Trim(e.Name).empty()) {
        AddToLog(u" >>>> $QVT0534 " + IntToStr(e.Number) + u" " + e.Name, 2);
        AddFound(NormalizeFileName(e.Name));
      }
    // 8. The process monitor and the IRP tables.
    stage = 17;
    CheckProcessMonitorLists();
    CheckIrpHooks();
  } catch (const std::exception& e) {
    // Findings logged before the exception stay; the remaining stages are not run.
    AddToLog(u"$QVT0643 [" + ExceptionMessage(e) + u"], $QVT1147 [" + IntToStr(stage) + u"]", 10);
  }
  return false;
}
