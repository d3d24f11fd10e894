// The process viewer's actions: terminate, quarantine, memory dump, unload, trust with the
// self-guard, web and registry look-ups.

#include <vector>

#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zProcessHelpers.h"
#include "core/zQuarantine.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "engine/zQVTDriverN.h"
#include "engine/zQVTDriverRK.h"
#include "platform/WinFile.h"
#include "platform/WinProcess.h"
#include "platform/WinProcessStart.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"
#include "shell/uProcessView.h"

namespace {

// The function-local static is built on first use, so a caller can install the search before this
// file's globals would have been set up. It starts as an empty function.
TProcessViewRegSearch& RegSearch() {
  static TProcessViewRegSearch s;
  return s;
}

// Only an explicit Yes counts as consent; closing the dialog any other way is treated as No.
bool Ask(const String& AMsg) {
  return TranslatedMessageDlg(AMsg, mtConfirmation, mbYesNo, 0) == mrYes;
}

void ErrorBox(const String& AMsg) { TranslatedMessageDlg(AMsg, mtError, MsgDlgBit(mbOK), 0); }

// The returned length sets the string's size, so a failed call, which returns 0, gives an empty
// string.
String OwnExecutable() {
  std::vector<char16_t> buf(1025);
  win::DWORD n = win::GetModuleFileNameW(nullptr, buf.data(), win::DWORD(buf.size()));
  return String(buf.data(), n);
}

// Calling an empty std::function throws, so without an installed search the menu items quietly do
// nothing.
void OpenRegSearch(const String& AText) {
  if (RegSearch()) RegSearch()(AText);
}

}  // namespace

void SetProcessViewRegSearch(TProcessViewRegSearch ASearch) { RegSearch() = std::move(ASearch); }

// Works without asking, unlike the quarantine buttons. It walks a copy of the process list, so p
// stays valid whatever loading modules does to the viewer's own lists. Afterwards FModulesList no
// longer holds the modules listed before the call.
void TProcessView::AddAllToQurantine() {
  const TProcessInfoArray processes = FProcessList;
  for (const TProcessFileInfo& p : processes) {
    if (!KnownGood(p) && !p.FullProcessName.empty())
      CopyToInfected(p.FullProcessName, u"$QVT0975", u"Quarantine");
    // The list is requested unsorted because the loop below skips entry 0 by position; sorting
    // could put a different module there.
    CreateModuleList(uint32_t(p.PID), false);
    // With three modules, entries 1 and 2 are checked; a list of one or none copies nothing.
    for (size_t i = 1; i < FModulesList.size(); ++i)
      if (!KnownGood(FModulesList[i]))
        CopyToInfected(FModulesList[i].FullProcessName, u"$QVT0975", u"Quarantine");
  }
}

void TProcessView::sbRefreshPrClick() { CreateProcessList(); }

void TProcessView::sbRVWRepClick() {
  if (const TProcessFileInfo* p = ProcessRecord()) LookUpReputationOfFile(p->FullProcessName);
}

void TProcessView::sbTerminateProcessClick() {
  const TProcessFileInfo* p = ProcessRecord();
  if (!p) return;
  const uint32_t pid = uint32_t(p->PID);
  // Never the system process; on the host never the program itself, its parents or processes of
  // other users.
  if (!MayTerminate(pid)) return;
  // The process is named with its ID before it ends: a process stops at once, unsaved work lost.
  const String what =
      DisplayFileName(p->FullProcessName.empty() ? p->ProcessName : p->FullProcessName) +
      u" (PID " + IntToStr(Int64(pid)) + u")";
  if (!ConfirmLoss(u"$QVT2650 " + what + u"$QVT2652")) return;
  // Both ways of ending the process are tried, and one success is enough. KillProcessByPM must
  // stay left of the ||: with "ended" first, a successful first attempt would skip it.
  bool ended = FSysProcessInfo->KillProcessByPID(pid, false);
  ended = KillProcessByPM(pid) || ended;
  AddToLog((ended ? u"$QVT2653 " : u"$QVT2654 ") + what, ended ? ltInfo : ltError);
  // The new list keeps no row current when the process is gone: no other process becomes the
  // target on its own.
  CreateProcessList();
}

void TProcessView::sbCopyProcToQurantineClick() {
  const TProcessFileInfo* p = ProcessRecord();
  if (!p || p->FullProcessName.empty()) return;
  if (Ask(u"$QVT0360 \"" + p->FullProcessName + u"\""))
    CopyToInfected(p->FullProcessName, u"$QVT0986 ", u"Quarantine");
}

// One question covers the whole list. Only the process files are copied; no modules are loaded for
// this.
void TProcessView::sbQuarantineAllClick() {
  if (!Ask(u"$QVT0364")) return;
  for (const TProcessFileInfo& p : FProcessList)
    if (!KnownGood(p) && !p.FullProcessName.empty())
      CopyToInfected(p.FullProcessName, u"$QVT0986 ", u"Quarantine");
}

void TProcessView::sbRefreshDLLClick() { RefreshProcessDetail(); }

void TProcessView::sbRVWRepDllClick() {
  if (const TProcessFileInfo* m = ModuleRecord()) LookUpReputationOfFile(m->FullProcessName);
}

void TProcessView::sbCopyDllToQurantineClick() {
  const TProcessFileInfo* m = ModuleRecord();
  if (!m) return;
  if (Ask(u"$QVT0360 \"" + m->FullProcessName + u"\""))
    CopyToInfected(m->FullProcessName, u"$QVT0439 ", u"Quarantine");
}

// Takes the modules as currently listed, including entry 0, which AddAllToQurantine passes over.
void TProcessView::sbCopyAllDllToQurantineClick() {
  if (!Ask(u"$QVT0362")) return;
  for (const TProcessFileInfo& m : FModulesList)
    if (!KnownGood(m)) CopyToInfected(m.FullProcessName, u"$QVT0439 ", u"Quarantine");
}

// For example, a module path ending in "\ntdll.dll" gives "DMP\ntdll.mem" under the program
// folder.
String TProcessView::DumpFileName(const TProcessFileInfo& AModule) {
  // Only the file name part of the module's path is used, so the dump stays in "DMP\".
  String name = ExtractFileName(AModule.FullProcessName);
  // Cuts at a slash or colon that may still be in the name: "a/b.dll" becomes "b.dll". A name
  // ending in one of them becomes empty and falls back to "module" below.
  size_t slash = name.find_last_of(u"/:");
  if (slash != String::npos) name = name.substr(slash + 1);
  if (name.empty() || name == u"." || name == u"..") name = u"module";
  return ShellSettings().ProgramFolder + u"DMP\\" + ChangeFileExt(name, u".mem");
}

void TProcessView::sbCreateDumpClick() {
  const TProcessFileInfo* m = ModuleRecord();
  if (!m) return;
  // The program's own executable is not dumped. Both paths are upper-cased because Windows file
  // names ignore case.
  if (UpperCase(m->FullProcessName) == UpperCase(OwnExecutable())) return;
  // A copy, so the values used after the question do not depend on the list record staying in
  // place while the dialog is open.
  const TProcessFileInfo module = *m;
  String file = DumpFileName(module);
  // CreateFileW does not create missing folders, so "DMP\" has to exist before the file is opened.
  SafeForceDirectories(ExtractFilePath(file));
  if (!Ask(u"$QVT1006 " + module.FullProcessName)) return;
  std::vector<uint8_t> buf(module.Size, 0);
  // The memory of the process whose modules are listed (the current process's).
  if (FLastProcessID != 0) {
    win::HANDLE h = win::OpenProcess(win::PROCESS_ALL_ACCESS, win::FALSE, FLastProcessID);
    if (h) {
      win::SIZE_T read = 0;
      win::ReadProcessMemory(h, reinterpret_cast<win::LPCVOID>(uintptr_t(module.PID)), buf.data(),
                             buf.size(), &read);
      win::CloseHandle(h);
    }
  }
  // CREATE_ALWAYS replaces an earlier dump of the same name. Since the extension is swapped for
  // ".mem", "a.dll" and "a.exe" share one dump file.
  win::HANDLE f = win::CreateFileW(file.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                   win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == win::INVALID_HANDLE_VALUE) {
    TranslatedMessageDlg(u"$QVT1007: " + file, mtError, MsgDlgBit(mbOK), 0);
    return;
  }
  win::DWORD written = 0;
  // A short write counts as a failure. A module of size 0 needs no write and leaves an empty file,
  // which counts as success.
  bool ok =
      buf.empty() || (win::WriteFile(f, buf.data(), win::DWORD(buf.size()), &written, nullptr) &&
                      written == buf.size());
  win::CloseHandle(f);
  if (!ok) TranslatedMessageDlg(u"$QVT1007: " + file, mtError, MsgDlgBit(mbOK), 0);
}

void TProcessView::pmiGoogleClick() {
  if (const TProcessFileInfo* p = ProcessRecord()) OpenWebSearch1(p->ProcessName);
}
void TProcessView::pmiYandexClick() {
  if (const TProcessFileInfo* p = ProcessRecord()) OpenWebSearch2(p->ProcessName);
}
void TProcessView::pmiRamblerClick() {
  if (const TProcessFileInfo* p = ProcessRecord()) OpenWebSearch3(p->ProcessName);
}
void TProcessView::N6Click() {
  if (const TProcessFileInfo* p = ProcessRecord()) OpenRegSearch(p->ProcessName);
}
void TProcessView::N7Click() {
  if (const TProcessFileInfo* p = ProcessRecord()) OpenRegSearch(p->FullProcessName);
}

// Trust is given to the process ID, not to the file. A message appears only when the call
// succeeds.
void TProcessView::pmQVTGuard1Click() {
  const TProcessFileInfo* p = ProcessRecord();
  if (!p) return;
  if (AddQVTGuardTrustedProcess(Cardinal(p->PID)))
    TranslatedMessageDlg(u"$QVT0874 " + p->ProcessName + u" $QVT0221", mtInformation,
                         MsgDlgBit(mbOK), 0);
}

void TProcessView::MenuItem5Click() {
  if (const TProcessFileInfo* m = ModuleRecord()) OpenWebSearch1(m->ProcessName);
}
void TProcessView::MenuItem6Click() {
  if (const TProcessFileInfo* m = ModuleRecord()) OpenWebSearch2(m->ProcessName);
}
void TProcessView::MenuItem7Click() {
  if (const TProcessFileInfo* m = ModuleRecord()) OpenWebSearch3(m->ProcessName);
}
void TProcessView::N9Click() {
  if (const TProcessFileInfo* m = ModuleRecord()) OpenRegSearch(m->ProcessName);
}
void TProcessView::N10Click() {
  if (const TProcessFileInfo* m = ModuleRecord()) OpenRegSearch(m->FullProcessName);
}

void TProcessView::DLL1Click() {
  const TProcessFileInfo* m = ModuleRecord();
  if (!m) return;
  // The copy must outlive RefreshProcessDetail, which reloads the module list; the load address is
  // compared with the new rows afterwards.
  const TProcessFileInfo module = *m;
  // Windows itself runs in the system process: none of its modules is taken out of it.
  if (!MayUnloadFrom(FLastProcessID)) {
    TranslatedMessageDlg(u"$QVT7610", mtInformation, MsgDlgBit(mbOK), 0);
    return;
  }
  // The question names the module and the process it leaves, and answers No on Enter.
  const TProcessFileInfo* p = ProcessRecord();
  // The name is added only if the current row is the process whose modules are listed, as in
  // "app.exe (PID 1234)"; otherwise just "(PID 1234)" is shown, so a wrong name never appears.
  const String process =
      (p && p->PID == FLastProcessID ? p->ProcessName + u" " : String()) + u"(PID " +
      IntToStr(Int64(FLastProcessID)) + u")";
  if (!ConfirmLoss(u"$QVT7607 " + DisplayFileName(module.FullProcessName) + u" $QVT7608 " +
                   process + u"$QVT7609"))
    return;
  // A confirmed unload never ends without its outcome: the refreshed list, or why not.
  const String what = u"$QVT0803 " + module.FullProcessName;
  if (!UnloadModuleFromProcess(FLastProcessID, Cardinal(module.PID))) {
    // Read straight after the failed call, because later system calls may overwrite the last
    // error.
    const win::DWORD e = win::GetLastError();
    ErrorBox(e == win::ERROR_NOT_SUPPORTED ? what + u": $QVT2015"
                                           : what + u" - $QVT0683 (" + IntToStr(Int64(e)) + u")");
    return;
  }
  // Success alone does not prove the module is gone: Windows keeps a DLL loaded while references
  // to it remain. The list is therefore read again, and a row still at the same load address is
  // reported as a failure.
  RefreshProcessDetail();
  for (const TProcessFileInfo& r : FModulesList)
    if (r.PID == module.PID) {
      ErrorBox(what + u" - $QVT0683");
      break;
    }
}

// Turns false again if an empty function is installed.
bool HasProcessViewRegSearch() { return bool(RegSearch()); }
