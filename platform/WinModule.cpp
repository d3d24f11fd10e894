/*
 * Plays the part of the Windows loader by mapping module and function names to the program's own
 * implementations. Each machine instance has one ModuleTable, which Modules() creates on demand
 * and FillDefaults fills according to the machine's Windows version and kind. LoadLibraryW,
 * GetModuleHandleW, GetProcAddress and FreeLibrary are thin calls into the current machine's table
 * that add the last error. A module that is not resident has a handle only while its load count is
 * above zero, so it must be loaded before its functions can be fetched by handle. GetProductInfo
 * and SetProcessAffinityMask also depend on the current machine's kind.
 */
#include "platform/WinModule.h"

#include <sched.h>
#include <unistd.h>

#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "platform/WinIcmp.h"
#include "platform/WinIpHelper.h"
#include "platform/WinMapping.h"
#include "platform/WinNative.h"
#include "platform/WinNetApi.h"
#include "platform/WinProcImage.h"
#include "platform/WinProcess.h"
#include "platform/WinReg.h"
#include "platform/WinSvc.h"
#include "platform/WinSys.h"
#include "platform/WinToken.h"
#include "platform/WinUrlCache.h"

namespace platform {

namespace {

// Handles run from 0x10000000 to 0x13FF0000 in steps of 0x10000, so none equals the image base
// 0x00400000 that GetModuleHandleW gives for a null name.
constexpr uintptr_t kModuleBase = 0x10000000;
constexpr uintptr_t kModuleStride = 0x10000;

// Drops the signature so that functions of different types fit one map. The receiver has to cast
// back to the exact type before the call, as the table cannot check it.
template <class F>
win::FARPROC P(F* f) {
  return reinterpret_cast<win::FARPROC>(f);
}

// Functions that the machine's Windows version or kind does not offer are left out, so that a
// lookup by name fails there. It must not call Modules(), which runs it while holding g_tablesMu.
void FillDefaults(ModuleTable& t, const Machine& m) {
  const bool nt6 = m.os.major >= 6;
  const String nt = u"ntdll.dll", k32 = u"kernel32.dll", adv = u"advapi32.dll";
  t.SetExport(nt, "NtQuerySystemInformation", P(&win::NtQuerySystemInformation));
  t.SetExport(nt, "ZwQuerySystemInformation", P(&win::NtQuerySystemInformation));
  t.SetExport(nt, "NtQueryInformationFile", P(&win::NtQueryInformationFile));
  t.SetExport(nt, "NtSetInformationFile", P(&win::NtSetInformationFile));
  t.SetExport(nt, "ZwSetInformationFile", P(&win::NtSetInformationFile));
  t.SetExport(nt, "NtQueryInformationProcess", P(&win::NtQueryInformationProcess));
  t.SetExport(nt, "ZwQueryInformationProcess", P(&win::NtQueryInformationProcess));
  t.SetExport(nt, "ZwOpenKey", P(&win::ZwOpenKey));
  t.SetExport(nt, "NtOpenKey", P(&win::ZwOpenKey));
  t.SetExport(nt, "ZwQueryKey", P(&win::ZwQueryKey));
  t.SetExport(nt, "NtQueryKey", P(&win::ZwQueryKey));
  t.SetExport(nt, "ZwLoadDriver", P(&win::ZwLoadDriver));
  t.SetExport(nt, "NtLoadDriver", P(&win::ZwLoadDriver));
  t.SetExport(nt, "ZwUnloadDriver", P(&win::ZwUnloadDriver));
  t.SetExport(nt, "NtUnloadDriver", P(&win::ZwUnloadDriver));
  t.SetExport(nt, "RtlGetVersion", P(&win::RtlGetVersion));
  t.SetExport(nt, "RtlInitUnicodeString", P(&win::RtlInitUnicodeString));

  using GetVersionExWFn = win::BOOL (*)(win::OSVERSIONINFOW*);
  t.SetExport(k32, "GetVersionExW", P(static_cast<GetVersionExWFn>(&win::GetVersionExW)));
  t.SetExport(k32, "IsWow64Process", P(&win::IsWow64Process));
  t.SetExport(k32, "GetSystemWow64DirectoryW", P(&win::GetSystemWow64DirectoryW));
  t.SetExport(k32, "Wow64DisableWow64FsRedirection", P(&win::Wow64DisableWow64FsRedirection));
  t.SetExport(k32, "Wow64RevertWow64FsRedirection", P(&win::Wow64RevertWow64FsRedirection));
  t.SetExport(k32, "SetProcessAffinityMask", P(&win::SetProcessAffinityMask));
  t.SetExport(k32, "CreateFileMappingW", P(&win::CreateFileMappingW));
  t.SetExport(k32, "MapViewOfFile", P(&win::MapViewOfFile));
  t.SetExport(k32, "UnmapViewOfFile", P(&win::UnmapViewOfFile));
  // With major version 5 these names are not entered, and GetProcAddress answers null with
  // ERROR_PROC_NOT_FOUND.
  if (nt6) {
    t.SetExport(k32, "GetProductInfo", P(&win::GetProductInfo));
    t.SetExport(k32, "GetFinalPathNameByHandleW", P(&win::GetFinalPathNameByHandleW));
    t.SetExport(k32, "QueryFullProcessImageNameW", P(&win::QueryFullProcessImageNameW));
  }
  t.SetExport(adv, "OpenProcessToken", P(&win::OpenProcessToken));
  t.SetExport(adv, "OpenThreadToken", P(&win::OpenThreadToken));
  t.SetExport(adv, "GetTokenInformation", P(&win::GetTokenInformation));
  t.SetExport(adv, "LookupPrivilegeValueW", P(&win::LookupPrivilegeValueW));
  t.SetExport(adv, "AdjustTokenPrivileges", P(&win::AdjustTokenPrivileges));
  t.SetExport(adv, "CheckTokenMembership", P(&win::CheckTokenMembership));
  if (nt6) t.SetExport(adv, "RegDeleteKeyExW", P(&win::RegDeleteKeyExW));
  t.SetExport(adv, "OpenSCManagerW", P(&win::OpenSCManagerW));
  t.SetExport(adv, "OpenServiceW", P(&win::OpenServiceW));
  t.SetExport(adv, "EnumServicesStatusW", P(&win::EnumServicesStatusW));
  t.SetExport(adv, "QueryServiceConfigW", P(&win::QueryServiceConfigW));
  t.SetExport(adv, "QueryServiceStatus", P(&win::QueryServiceStatus));
  t.SetExport(adv, "CloseServiceHandle", P(&win::CloseServiceHandle));
  t.SetExport(adv, "StartServiceW", P(&win::StartServiceW));
  t.SetExport(adv, "CreateServiceW", P(&win::CreateServiceW));
  t.SetExport(adv, "DeleteService", P(&win::DeleteService));
  t.SetExport(adv, "ControlService", P(&win::ControlService));
  t.SetExport(u"psapi.dll", "GetMappedFileNameW", P(&win::GetMappedFileNameW));
  // Processes, modules and drivers (platform/WinProcess), endpoint tables (platform/WinIpHelper).
  const String ps = u"psapi.dll", ip = u"iphlpapi.dll";
  t.SetExport(ps, "EnumProcesses", P(&win::EnumProcesses));
  t.SetExport(ps, "EnumProcessModules", P(&win::EnumProcessModules));
  t.SetExport(ps, "GetModuleFileNameExW", P(&win::GetModuleFileNameExW));
  t.SetExport(ps, "GetModuleInformation", P(&win::GetModuleInformation));
  t.SetExport(ps, "GetProcessMemoryInfo", P(&win::GetProcessMemoryInfo));
  t.SetExport(ps, "EnumDeviceDrivers", P(&win::EnumDeviceDrivers));
  t.SetExport(ps, "GetDeviceDriverFileNameW", P(&win::GetDeviceDriverFileNameW));
  t.SetExport(k32, "CreateToolhelp32Snapshot", P(&win::CreateToolhelp32Snapshot));
  t.SetExport(k32, "Process32FirstW", P(&win::Process32FirstW));
  t.SetExport(k32, "Process32NextW", P(&win::Process32NextW));
  t.SetExport(k32, "Module32FirstW", P(&win::Module32FirstW));
  t.SetExport(k32, "Module32NextW", P(&win::Module32NextW));
  t.SetExport(ip, "GetExtendedTcpTable", P(&win::GetExtendedTcpTable));
  t.SetExport(ip, "GetExtendedUdpTable", P(&win::GetExtendedUdpTable));
  // ICMP echo (platform/WinIcmp): on every machine, the network is the computer's own.
  for (const String& icmp : {String(u"icmp.dll"), ip}) {
    // Entered under both icmp.dll and iphlpapi.dll, so a caller gets the same functions whichever
    // of the two it loads.
    t.SetExport(icmp, "IcmpCreateFile", P(&win::IcmpCreateFile));
    t.SetExport(icmp, "IcmpCloseHandle", P(&win::IcmpCloseHandle));
    t.SetExport(icmp, "IcmpSendEcho", P(&win::IcmpSendEcho));
  }
  // The URL cache of the browser (platform/WinUrlCache).
  const String wi = u"wininet.dll";
  t.SetExport(wi, "FindFirstUrlCacheEntryW", P(&win::FindFirstUrlCacheEntryW));
  t.SetExport(wi, "FindNextUrlCacheEntryW", P(&win::FindNextUrlCacheEntryW));
  t.SetExport(wi, "FindCloseUrlCache", P(&win::FindCloseUrlCache));
  t.SetExport(wi, "DeleteUrlCacheEntryW", P(&win::DeleteUrlCacheEntryW));
  // The account functions of the network management library: simulated machines and images
  // (their SAM hive). The server side: simulated machines; an offline image has the shares its
  // SYSTEM hive keeps, and no sessions or open files.
  const String na = u"netapi32.dll";
  // On a machine of another kind no default enters netapi32.dll, so unless SetExport adds it
  // later, LoadLibraryW itself fails with ERROR_MOD_NOT_FOUND.
  if (m.kind == MachineKind::Simulated || m.kind == MachineKind::Image) {
    t.SetExport(na, "NetUserModalsGet", P(&win::NetUserModalsGet));
    t.SetExport(na, "NetUserGetInfo", P(&win::NetUserGetInfo));
    t.SetExport(na, "NetApiBufferFree", P(&win::NetApiBufferFree));
  }
  if (m.kind == MachineKind::Simulated || m.kind == MachineKind::Image)
    t.SetExport(na, "NetShareEnum", P(&win::NetShareEnum));
  if (m.kind == MachineKind::Simulated) {
    t.SetExport(na, "NetSessionEnum", P(&win::NetSessionEnum));
    t.SetExport(na, "NetSessionDel", P(&win::NetSessionDel));
    t.SetExport(na, "NetFileEnum", P(&win::NetFileEnum));
    t.SetExport(na, "NetFileClose", P(&win::NetFileClose));
  }
}

std::mutex g_tablesMu;
// The tables by machine instance.
std::map<uint64_t, std::unique_ptr<ModuleTable>>& Tables() {
  static std::map<uint64_t, std::unique_ptr<ModuleTable>> tables;
  return tables;
}

// A path is cut to its file name and a missing extension is added: "C:\Windows\system32\psapi"
// becomes "psapi.dll". A file name that has a dot stays as it is.
String BaseName(const String& name) {
  size_t k = name.find_last_of(u"\\/");
  String b = k == String::npos ? name : name.substr(k + 1);
  if (b.find(u'.') == String::npos) b += u".dll";
  return b;
}

}  // namespace

// The directory is not part of the key, so two paths with the same file name mean the same module.
// SetExport compares the key with upper-case names and relies on that folding.
String ModuleTable::Key(const String& name) { return FoldName(BaseName(name)); }

// Creates the module on its first export. A later call with the same function name replaces the
// pointer, while the module's load count stays.
void ModuleTable::SetExport(const String& module, const std::string& name, win::FARPROC fn) {
  std::lock_guard g(mu_);
  Module& m = modules_[Key(module)];
  if (m.name.empty()) {
    m.name = BaseName(module);
    String k = Key(module);
    // Resident modules answer Handle without a prior Load, as Windows processes have these two
    // mapped from the start.
    m.resident = k == u"KERNEL32.DLL" || k == u"NTDLL.DLL";
  }
  m.exports[name] = fn;
}

void ModuleTable::RemoveExport(const String& module, const std::string& name) {
  std::lock_guard g(mu_);
  auto it = modules_.find(Key(module));
  if (it != modules_.end()) it->second.exports.erase(name);
}

// The load count goes with the entry: handles given out before stop resolving, and a module added
// again starts with no loads.
void ModuleTable::RemoveModule(const String& module) {
  std::lock_guard g(mu_);
  modules_.erase(Key(module));
}

bool ModuleTable::HasModule(const String& module) const {
  std::lock_guard g(mu_);
  return modules_.count(Key(module)) != 0;
}

// Looks up by name without regard to the load count, unlike Proc, which needs a handle that is
// live at the moment.
win::FARPROC ModuleTable::Find(const String& module, const std::string& name) const {
  std::lock_guard g(mu_);
  auto it = modules_.find(Key(module));
  if (it == modules_.end()) return nullptr;
  auto e = it->second.exports.find(name);
  return e == it->second.exports.end() ? nullptr : e->second;
}

win::HMODULE ModuleTable::Load(const String& name) {
  std::lock_guard g(mu_);
  auto it = modules_.find(Key(name));
  if (it == modules_.end()) return nullptr;
  // The count has to rise before Handle is asked, which answers null for a non-resident module at
  // zero. Handle takes mu_ again on this thread, so mu_ has to be a lock that its owner may
  // re-enter.
  ++it->second.loads;
  return Handle(name);
}

win::HMODULE ModuleTable::Handle(const String& name) const {
  std::lock_guard g(mu_);
  String k = Key(name);
  auto it = modules_.find(k);
  if (it == modules_.end() || (!it->second.resident && it->second.loads == 0)) return nullptr;
  // A fixed address made from the name, so it stays the same while the module is in the table.
  uintptr_t h = kModuleBase + kModuleStride * (uintptr_t(std::hash<std::u16string>()(k)) & 0x3FF);
  return reinterpret_cast<win::HMODULE>(h);
}

// Handles are not stored but computed anew for each module and compared. The caller holds mu_,
// since the returned pointer leads into modules_.
const ModuleTable::Module* ModuleTable::ByHandle(win::HMODULE h) const {
  // Unloaded modules have a null Handle, so without the test of h a null argument would match the
  // first of them.
  for (auto& [key, m] : modules_)
    if (Handle(m.name) == h && h) return &m;
  return nullptr;
}

win::FARPROC ModuleTable::Proc(win::HMODULE h, const std::string& name) const {
  std::lock_guard g(mu_);
  const Module* m = ByHandle(h);
  if (!m) return nullptr;
  auto e = m->exports.find(name);
  return e == m->exports.end() ? nullptr : e->second;
}

bool ModuleTable::Free(win::HMODULE h) {
  std::lock_guard g(mu_);
  const Module* m = ByHandle(h);
  if (!m) return false;
  Module& mm = modules_[Key(m->name)];
  // A count at zero stays there, so freeing a resident module that was never loaded still
  // succeeds.
  if (mm.loads > 0) --mm.loads;
  return true;
}

// The returned reference outlives the lock and stays valid until ResetModules replaces this
// machine's table, so fetch it anew rather than keeping it.
ModuleTable& Modules() {
  Machine& m = Current();
  std::lock_guard g(g_tablesMu);
  auto& slot = Tables()[m.instanceId];
  if (!slot) {
    slot = std::make_unique<ModuleTable>();
    FillDefaults(*slot, m);
  }
  return *slot;
}

// Builds the new table before locking, then destroys the old one with its load counts and changed
// exports. References from Modules() are void after this, and non-resident modules have to be
// loaded again.
void ResetModules() {
  Machine& m = Current();
  auto t = std::make_unique<ModuleTable>();
  FillDefaults(*t, m);
  std::lock_guard g(g_tablesMu);
  Tables()[m.instanceId] = std::move(t);
}

}  // namespace platform

namespace win {

HMODULE LoadLibraryW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HMODULE h = platform::Modules().Load(name);
  SetLastError(h ? ERROR_SUCCESS : ERROR_MOD_NOT_FOUND);
  return h;
}

HMODULE GetModuleHandleW(LPCWSTR name) {
  // This value is not in the table, so GetProcAddress finds no function through it and FreeLibrary
  // refuses it.
  if (!name) {
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HMODULE>(uintptr_t(0x00400000));  // the program's image base
  }
  HMODULE h = platform::Modules().Handle(name);
  SetLastError(h ? ERROR_SUCCESS : ERROR_MOD_NOT_FOUND);
  return h;
}

FARPROC GetProcAddress(HMODULE h, const char* name) {
  if (!h || !name) {
    SetLastError(h ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Null covers both a handle that is no longer live and a name that is not exported; the error is
  // ERROR_PROC_NOT_FOUND in either case.
  FARPROC f = platform::Modules().Proc(h, name);
  SetLastError(f ? ERROR_SUCCESS : ERROR_PROC_NOT_FOUND);
  return f;
}

BOOL FreeLibrary(HMODULE h) {
  if (!platform::Modules().Free(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace {

DWORD ProductFromEdition(const String& edition) {
  static const std::pair<const char16_t*, DWORD> kEditions[] = {
      {u"Ultimate", 0x01},
      {u"HomeBasic", 0x02},
      {u"HomePremium", 0x03},
      {u"Enterprise", 0x04},
      {u"Business", 0x06},
      {u"ServerStandard", 0x07},
      {u"ServerDatacenter", 0x08},
      {u"ServerEnterprise", 0x0A},
      {u"Starter", 0x0B},
      {u"Professional", 0x30},
      {u"CoreSingleLanguage", 0x64},
      {u"Core", 0x65},
      {u"Education", 0x79},
      {u"ProfessionalWorkstation", 0xA1},
  };
  for (auto& [name, type] : kEditions)
    if (platform::SameName(edition, name)) return type;
  return 0;  // PRODUCT_UNDEFINED
}

}  // namespace

BOOL GetProductInfo(DWORD, DWORD, DWORD, DWORD, DWORD* type) {
  if (!type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  platform::Machine& m = platform::Current();
  // Stays in force on a simulated machine without a ProductType entry and on the host; an image
  // starts again from 0.
  DWORD t = 0x30;
  if (m.kind == platform::MachineKind::Simulated) {
    // Base 0 in strtoul reads "0x30" and "48" alike. The loop does not stop at a match, so the
    // last ProductType entry wins.
    auto it = m.iniSections.find(u"MACHINE");
    if (it != m.iniSections.end())
      for (auto& [k, v] : it->second)
        if (platform::SameName(k, u"ProductType"))
          t = DWORD(strtoul(UTF8Encode(v).c_str(), nullptr, 0));
  } else if (m.kind == platform::MachineKind::Image) {
    HKEY k = nullptr;
    t = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &k) == ERROR_SUCCESS) {
      char16_t buf[128] = {};
      // Two bytes are held back so that the zeroed last character ends the string even if the
      // stored value has no terminator.
      DWORD size = sizeof buf - 2, vt = 0;
      if (RegQueryValueExW(k, u"EditionID", nullptr, &vt, reinterpret_cast<uint8_t*>(buf), &size) ==
              ERROR_SUCCESS &&
          vt == 1)
        t = ProductFromEdition(buf);
      RegCloseKey(k);
    }
  }
  *type = t;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace {
std::mutex g_affinityMu;
std::map<uint64_t, ULONG_PTR> g_affinity;  // simulated machines: the mask last set
}  // namespace

BOOL SetProcessAffinityMask(HANDLE process, ULONG_PTR mask) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  platform::Machine& m = platform::Current();
  long cpus = 0;
  if (m.kind == platform::MachineKind::Simulated) {
    String n;
    cpus = m.GetEnv(u"NUMBER_OF_PROCESSORS", n) ? strtol(UTF8Encode(n).c_str(), nullptr, 10) : 1;
  } else {
    cpus = sysconf(_SC_NPROCESSORS_ONLN);
  }
  if (cpus < 1) cpus = 1;
  // Four CPUs give 0xF, so a mask of 0x10 is refused. Shifting by the full width of the type is
  // undefined in C++, hence the separate case for that many CPUs.
  ULONG_PTR all = cpus >= long(sizeof(ULONG_PTR) * 8) ? ~ULONG_PTR(0) : (ULONG_PTR(1) << cpus) - 1;
  if (!mask || (mask & ~all)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (m.kind == platform::MachineKind::Simulated) {
    std::lock_guard g(g_affinityMu);
    g_affinity[m.instanceId] = mask;
  } else {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < sizeof(ULONG_PTR) * 8 && i < CPU_SETSIZE; ++i)
      if (mask & (ULONG_PTR(1) << i)) CPU_SET(i, &set);
    // The kernel can still refuse a mask that passed the count check, for example when the process
    // is confined to other CPUs.
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace win
