/*
 * Fills caller-owned lists with processes, modules, drivers and window titles, and ends processes
 * by id. CreateSysProcessInfo picks the backend once from the reported platform; callers then work
 * through the base class. The process, module and driver lists are emptied before the system is
 * asked, so a failed call leaves an empty list, not the earlier one. A true result means the
 * enumeration itself ran; entries that could not be read may be missing or have default fields.
 */
#include "engine/zSysProcessInfo.h"

#include <vector>

#include "core/zPathMacros.h"
#include "core/zProcessHelpers.h"
#include "core/zStopSignal.h"
#include "core/zSysFacts.h"
#include "engine/zFileScanner.h"
#include "platform/WinFile.h"
#include "platform/WinProcess.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"

namespace {

// A text read into a fixed buffer of n characters (longer texts are cut).
String FixedText(const std::vector<char16_t>& buf, win::DWORD n) {
  // The last element is kept out of the text, so a 501-element buffer gives at most 500 characters
  // even when the system reports 501 for a cut path. The buffer must not be empty, or size() - 1
  // would wrap around.
  return String(buf.data(), std::min<size_t>(n, buf.size() - 1));
}

bool TerminateOnce(uint32_t pid) {
  TProcessHandle h(win::OpenProcess(win::PROCESS_TERMINATE, win::FALSE, pid));
  return h && win::TerminateProcess(h.get(), 0);
}

}  // namespace

// The structure size must be set before the call, as GetVersionExW rejects an unknown size. A
// failed query counts as not NT, which leads CreateSysProcessInfo to the tool-help variant.
bool IsNTPlatform() {
  win::OSVERSIONINFOW vi;
  vi.dwOSVersionInfoSize = sizeof vi;
  return win::GetVersionExW(&vi) && vi.dwPlatformId == win::VER_PLATFORM_WIN32_NT;
}

TSysProcessInfo::TSysProcessInfo() : FileScanner(std::make_unique<TFileScanner>()) {}
// Defined here because the header only forward-declares TFileScanner, and unique_ptr needs the
// complete type to delete it.
TSysProcessInfo::~TSysProcessInfo() = default;

// Pointers obtained earlier through Objects, Process, Module or Driver dangle after this.
void TSysProcessInfo::ClearList(TSysInfoList& AList) { AList.Clear(); }

bool TSysProcessInfo::CreateWindowList(win::HWND Handle, TStrings& AList) {
  AList.Clear();
  win::HWND h = win::GetWindow(Handle, win::GW_HWNDFIRST);
  if (!h) return false;
  std::vector<char16_t> buf(kMaxTitle + 1);
  for (; h; h = win::GetWindow(h, win::GW_HWNDNEXT)) {
    // Owned windows, such as dialogs that belong to another window, are passed over.
    if (!win::IsWindowVisible(h) || win::GetWindow(h, win::GW_OWNER)) continue;
    int n = win::GetWindowTextW(h, buf.data(), int(buf.size()));
    String title = Trim(FixedText(buf, win::DWORD(std::max(n, 0))));
    if (!title.empty()) AList.Add(title);
  }
  return true;
}

// The result of SetPrivilege is not checked, since the second attempt decides the answer. The
// privilege is not switched off again here.
bool TSysProcessInfo::KillProcessByPID(uint32_t APID, bool) {
  if (TerminateOnce(APID)) return true;
  SetPrivilege(u"SeDebugPrivilege", true);
  return TerminateOnce(APID);
}

// ---- process status ----

bool TPSAPIProcessInfo::CreateProcessList(TSysInfoList& AList) {
  ClearList(AList);
  std::vector<win::DWORD> ids(kMaxIds);
  win::DWORD needed = 0;
  if (!win::EnumProcesses(ids.data(), win::DWORD(ids.size() * sizeof(win::DWORD)), &needed))
    return false;
  // The system reports bytes, not entries: 400 bytes of 4-byte ids are 100 processes.
  size_t count = std::min<size_t>(needed / sizeof(win::DWORD), ids.size());
  std::vector<char16_t> buf(kMaxPath + 1);
  for (size_t i = 0; i < count; ++i) {
    // Id 0 is the idle process, which cannot be opened.
    if (ids[i] == 0) continue;
    TProcessHandle h(win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ,
                                      win::FALSE, ids[i]));
    // A process that refuses these access rights is left out of the list, and the method still
    // answers true.
    if (!h) continue;
    auto info = std::make_unique<TProcessInfo>();
    info->PID = ids[i];
    win::HMODULE first = nullptr;
    win::DWORD got = 0, n = 0;
    // Room for one handle is enough, because the first module is the executable itself. If its
    // path cannot be read this way, the name comes from the process handle and is not lowercased
    // here.
    if (win::EnumProcessModules(h.get(), &first, sizeof first, &got) && got &&
        (n = win::GetModuleFileNameExW(h.get(), first, buf.data(), win::DWORD(buf.size()))) > 0)
      info->ExeFileName = AnsiLowerCase(Trim(FixedText(buf, n)));
    else
      info->ExeFileName = GetProcessImageNameByHandle(h.get());
    info->PriorityClass = Integer(win::GetPriorityClass(h.get()));
    win::PROCESS_MEMORY_COUNTERS pmc;
    if (win::GetProcessMemoryInfo(h.get(), &pmc, sizeof pmc))
      info->WorkingSetSize = pmc.WorkingSetSize;
    AList.Add(std::move(info));
  }
  return true;
}

bool TPSAPIProcessInfo::CreateModuleList(TSysInfoList& AList, uint32_t PID) {
  ClearList(AList);
  TProcessHandle h(
      win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ, win::FALSE, PID));
  if (!h) return false;
  std::vector<win::HMODULE> mods(kMaxIds);
  win::DWORD needed = 0;
  if (!win::EnumProcessModules(h.get(), mods.data(), win::DWORD(mods.size() * sizeof(win::HMODULE)),
                               &needed))
    return false;
  // The needed size can exceed the buffer: with 8-byte handles, 8800 bytes mean 1100 modules, of
  // which the first 1025 are walked.
  size_t count = std::min<size_t>(needed / sizeof(win::HMODULE), mods.size());
  std::vector<char16_t> buf(kMaxPath + 1);
  for (size_t i = 0; i < count; ++i) {
    // The list then holds only the modules read so far, and the result is still true.
    if (StopSignalled()) break;  // a stop signal ends a long module walk at its next module
    if (!mods[i]) continue;
    auto info = std::make_unique<TModuleInfo>();
    info->hModule = reinterpret_cast<uintptr_t>(mods[i]);
    win::MODULEINFO mi;
    if (win::GetModuleInformation(h.get(), mods[i], &mi, sizeof mi))
      info->ModuleSize = mi.SizeOfImage;
    win::DWORD n = win::GetModuleFileNameExW(h.get(), mods[i], buf.data(), win::DWORD(buf.size()));
    // A module whose path cannot be read stays in the list with an empty name, so its base address
    // is not lost.
    info->ModuleName = n ? Trim(FixedText(buf, n)) : String();
    AList.Add(std::move(info));
  }
  return true;
}

bool TPSAPIProcessInfo::CreateDriversList(TSysInfoList& AList) {
  ClearList(AList);
  std::vector<win::LPVOID> bases(kMaxIds);
  win::DWORD needed = 0;
  if (!win::EnumDeviceDrivers(bases.data(), win::DWORD(bases.size() * sizeof(win::LPVOID)),
                              &needed))
    return false;
  size_t count = std::min<size_t>(needed / sizeof(win::LPVOID), bases.size());
  std::vector<char16_t> buf(kMaxPath + 1);
  for (size_t i = 0; i < count; ++i) {
    auto info = std::make_unique<TDriverInfo>();
    info->hDriver = reinterpret_cast<uintptr_t>(bases[i]);
    // Here the base address alone identifies the driver; no process handle is involved.
    win::DWORD n = win::GetDeviceDriverFileNameW(bases[i], buf.data(), win::DWORD(buf.size()));
    info->DriverName = n ? Trim(FixedText(buf, n)) : String();
    AList.Add(std::move(info));
  }
  return true;
}

// ---- tool help ----

bool TToolHelpProcessInfo::CreateProcessList(TSysInfoList& AList) {
  ClearList(AList);
  win::HANDLE snap = win::CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS, 0);
  if (snap == win::INVALID_HANDLE_VALUE) return false;
  win::PROCESSENTRY32W pe;
  for (bool ok = win::Process32FirstW(snap, &pe); ok; ok = win::Process32NextW(snap, &pe)) {
    auto info = std::make_unique<TProcessInfo>();
    info->PID = pe.th32ProcessID;
    info->cntThreads = pe.cntThreads;
    info->ParentProcessID = pe.th32ParentProcessID;
    info->ExeFileName = AnsiLowerCase(Trim(String(pe.szExeFile)));
    // The handle serves only to read the priority class. A process that cannot be opened stays in
    // the list with priority 0, whereas the process-status variant drops it.
    TProcessHandle h(win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ,
                                      win::FALSE, pe.th32ProcessID));
    info->PriorityClass = h ? Integer(win::GetPriorityClass(h.get())) : 0;
    AList.Add(std::move(info));
  }
  win::CloseHandle(snap);
  return true;
}

bool TToolHelpProcessInfo::CreateModuleList(TSysInfoList& AList, uint32_t PID) {
  ClearList(AList);
  win::HANDLE snap = win::CreateToolhelp32Snapshot(win::TH32CS_SNAPMODULE, PID);
  if (snap == win::INVALID_HANDLE_VALUE) return false;
  win::MODULEENTRY32W me;
  for (bool ok = win::Module32FirstW(snap, &me); ok; ok = win::Module32NextW(snap, &me)) {
    auto info = std::make_unique<TModuleInfo>();
    info->hModule = reinterpret_cast<uintptr_t>(me.modBaseAddr);
    info->ModuleSize = me.modBaseSize;
    // Module names keep their case, unlike the lowercased process names.
    info->ModuleName = Trim(String(me.szExePath));
    AList.Add(std::move(info));
  }
  win::CloseHandle(snap);
  return true;
}

// Tool help has no snapshot of kernel drivers. The true result with an empty list therefore does
// not mean that no drivers are loaded.
bool TToolHelpProcessInfo::CreateDriversList(TSysInfoList& AList) {
  ClearList(AList);
  return true;
}

std::unique_ptr<TSysProcessInfo> CreateSysProcessInfo() {
  if (IsNTPlatform()) return std::make_unique<TPSAPIProcessInfo>();
  return std::make_unique<TToolHelpProcessInfo>();
}
