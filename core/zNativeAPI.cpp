/*
 * Binds Windows entry points by name at run time and keeps them in process-wide pointers that
 * other code tests before calling. LoadServiceAPI fills the advapi32 group and keeps it once
 * OpenSCManagerW is bound, whereas LoadNtdllAPI empties and refills the ntdll group on each call.
 * The driver wrappers bind on demand through LoadNtdllAPI; the version and affinity wrappers look
 * their function up each time and store nothing. ResetNativeAPI returns both groups to the unbound
 * state.
 */
#include "core/zNativeAPI.h"

#include "platform/WinModule.h"

TOpenSCManagerW OpenSCManagerW = nullptr;
TOpenServiceW OpenServiceW = nullptr;
TEnumServicesStatusW EnumServicesStatusW = nullptr;
TQueryServiceConfigW QueryServiceConfigW = nullptr;
TCloseServiceHandle CloseServiceHandle = nullptr;
TStartServiceW StartServiceW = nullptr;
TCreateServiceW CreateServiceW = nullptr;
TDeleteService DeleteService = nullptr;
TControlService ControlService = nullptr;

TNtQuerySystemInformation NtQuerySystemInformation = nullptr;
TNtQueryInformationFile NtQueryInformationFile = nullptr;
TNtSetInformationFile NtSetInformationFile = nullptr;
TNtQueryInformationProcess NtQueryInformationProcess = nullptr;
TZwLoadDriver ZwLoadDriver = nullptr;
TZwUnloadDriver ZwUnloadDriver = nullptr;
TZwQueryKey ZwQueryKey = nullptr;
TZwOpenKey ZwOpenKey = nullptr;

namespace {

// DeleteService and ControlService are left out on purpose: the group counts as usable without
// them, so their callers must test those two pointers themselves.
bool ServiceGroupComplete() {
  return OpenSCManagerW && OpenServiceW && EnumServicesStatusW && QueryServiceConfigW &&
         CloseServiceHandle && StartServiceW && CreateServiceW;
}

void ClearServiceGroup() {
  OpenSCManagerW = nullptr;
  OpenServiceW = nullptr;
  EnumServicesStatusW = nullptr;
  QueryServiceConfigW = nullptr;
  CloseServiceHandle = nullptr;
  StartServiceW = nullptr;
  CreateServiceW = nullptr;
  DeleteService = nullptr;
  ControlService = nullptr;
}

void ClearNativeGroup() {
  NtQuerySystemInformation = nullptr;
  NtQueryInformationFile = nullptr;
  NtSetInformationFile = nullptr;
  NtQueryInformationProcess = nullptr;
  ZwLoadDriver = nullptr;
  ZwUnloadDriver = nullptr;
  ZwQueryKey = nullptr;
  ZwOpenKey = nullptr;
}

}  // namespace

bool IsWinNT() {
  // Asked through kernel32's export, so that a machine's table decides what the platform reports.
  using TGetVersionExW = win::BOOL (*)(win::OSVERSIONINFOW*);
  win::HMODULE k32 = win::GetModuleHandleW(u"kernel32.dll");
  auto fn =
      k32 ? reinterpret_cast<TGetVersionExW>(win::GetProcAddress(k32, "GetVersionExW")) : nullptr;
  win::OSVERSIONINFOW info;
  // The API reads this size to learn which record it was given, so it must be set before the call:
  // five 4-byte fields and 128 two-byte characters make 20 + 256 = 276.
  info.dwOSVersionInfoSize = 276;
  return fn && fn(&info) && info.dwPlatformId == win::VER_PLATFORM_WIN32_NT;
}

bool LoadServiceAPI() {
  // OpenSCManagerW stands for the whole group. Once it is bound, later calls bind nothing more and
  // only report completeness, so a partly bound group stays partial until ResetNativeAPI.
  if (!OpenSCManagerW) {
    ClearServiceGroup();
    if (IsWinNT()) {
      // The library is not released here, because the bound pointers lead into it and must stay
      // valid.
      win::HMODULE lib = win::LoadLibraryW(u"advapi32.dll");
      if (!lib) return false;
      platform::BindProc(lib, "OpenSCManagerW", OpenSCManagerW);
      platform::BindProc(lib, "OpenServiceW", OpenServiceW);
      platform::BindProc(lib, "EnumServicesStatusW", EnumServicesStatusW);
      platform::BindProc(lib, "QueryServiceConfigW", QueryServiceConfigW);
      platform::BindProc(lib, "CloseServiceHandle", CloseServiceHandle);
      platform::BindProc(lib, "StartServiceW", StartServiceW);
      platform::BindProc(lib, "CreateServiceW", CreateServiceW);
      platform::BindProc(lib, "DeleteService", DeleteService);
      platform::BindProc(lib, "ControlService", ControlService);
    }
  }
  // On a platform that is not NT the group was just cleared, so this answers false.
  return ServiceGroupComplete();
}

bool LoadNtdllAPI() {
  // Clearing comes first so that an early return leaves no pointer from a previous binding.
  ClearNativeGroup();
  if (!IsWinNT()) return false;
  win::HMODULE lib = win::LoadLibraryW(u"ntdll.dll");
  if (!lib) return false;
  platform::BindProc(lib, "NtQuerySystemInformation", NtQuerySystemInformation);
  platform::BindProc(lib, "NtQueryInformationFile", NtQueryInformationFile);
  platform::BindProc(lib, "NtSetInformationFile", NtSetInformationFile);
  platform::BindProc(lib, "NtQueryInformationProcess", NtQueryInformationProcess);
  platform::BindProc(lib, "ZwLoadDriver", ZwLoadDriver);
  platform::BindProc(lib, "ZwUnloadDriver", ZwUnloadDriver);
  platform::BindProc(lib, "ZwQueryKey", ZwQueryKey);
  platform::BindProc(lib, "ZwOpenKey", ZwOpenKey);
  // Success rests on this one entry point; the others may still be empty after true, so each needs
  // its own test.
  return NtQueryInformationFile != nullptr;
}

win::LONG CallZwLoadDriver(const win::UNICODE_STRING* AServiceKey) {
  // Binding on demand refreshes the whole native group, not just this pointer.
  if (!ZwLoadDriver) LoadNtdllAPI();
  // 1 is neither status 0 nor STATUS_IMAGE_ALREADY_LOADED, so a caller testing for those does not
  // take the driver as loaded.
  if (!ZwLoadDriver) return 1;
  return ZwLoadDriver(AServiceKey);
}

win::LONG CallZwUnloadDriver(const win::UNICODE_STRING* AServiceKey) {
  if (!ZwUnloadDriver) LoadNtdllAPI();
  if (!ZwUnloadDriver) return 1;
  return ZwUnloadDriver(AServiceKey);
}

// The caller sets dwOSVersionInfoSize beforehand, as RtlGetVersion expects. Success is status 0,
// so -1 cannot be mistaken for it.
win::LONG CallRtlGetVersion(win::OSVERSIONINFOW* AInfo) {
  win::HMODULE lib = win::GetModuleHandleW(u"NTDLL.DLL");
  if (!lib) return -1;
  auto fn = reinterpret_cast<TRtlGetVersion>(win::GetProcAddress(lib, "RtlGetVersion"));
  if (!fn) return -1;
  return fn(AInfo);
}

win::BOOL CallSetProcessAffinityMask(win::HANDLE AProcess, win::ULONG_PTR AMask) {
  if (!IsWinNT()) return win::FALSE;
  // GetModuleHandleW takes no reference on the module, so there is nothing to release afterwards.
  win::HMODULE lib = win::GetModuleHandleW(u"Kernel32.dll");
  if (!lib) return win::FALSE;
  auto fn =
      reinterpret_cast<TSetProcessAffinityMask>(win::GetProcAddress(lib, "SetProcessAffinityMask"));
  if (!fn) return win::FALSE;
  return fn(AProcess, AMask);
}

// Only the pointers are emptied; the libraries stay loaded. The next LoadServiceAPI then binds
// again, since its test finds OpenSCManagerW empty.
void ResetNativeAPI() {
  ClearServiceGroup();
  ClearNativeGroup();
}
