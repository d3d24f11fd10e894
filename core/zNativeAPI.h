#pragma once
// The native API binding: the platform test, device I/O control codes, the service-control
// functions of advapi32.dll and the native functions of ntdll.dll bound by name at run time, and
// thin wrappers for the driver load and unload, the native version query and the process affinity
// mask. Every user tests the bound pointer (or the binder's answer) and falls back or gives up
// when it is empty.

#include "platform/WinModule.h"
#include "platform/WinNative.h"
#include "platform/WinSvc.h"
#include "platform/WinSys.h"
#include "platform/WinTypes.h"

// The Windows macro: (device type shl 16) or (access shl 14) or (function shl 2) or method.
constexpr win::DWORD CTL_CODE(win::DWORD DeviceType, win::DWORD Function, win::DWORD Method,
                              win::DWORD Access) {
  return (DeviceType << 16) | (Access << 14) | (Function << 2) | Method;
}
constexpr win::DWORD FILE_DEVICE_UNKNOWN = 0x22;
constexpr win::DWORD METHOD_BUFFERED = 0;
constexpr win::DWORD FILE_ANY_ACCESS = 0;

// A driver counts as loaded with status 0 and with win::STATUS_IMAGE_ALREADY_LOADED (0xC000010E).

// The entry points keep the Windows signatures (those of the stand-in's declarations).
using TOpenSCManagerW = decltype(&win::OpenSCManagerW);
using TOpenServiceW = decltype(&win::OpenServiceW);
using TEnumServicesStatusW = decltype(&win::EnumServicesStatusW);
using TQueryServiceConfigW = decltype(&win::QueryServiceConfigW);
using TCloseServiceHandle = decltype(&win::CloseServiceHandle);
using TStartServiceW = decltype(&win::StartServiceW);
using TCreateServiceW = decltype(&win::CreateServiceW);
using TDeleteService = decltype(&win::DeleteService);
using TControlService = decltype(&win::ControlService);

using TNtQuerySystemInformation = win::NTSTATUS (*)(win::ULONG, win::PVOID, win::ULONG,
                                                    win::ULONG*);
using TNtQueryInformationFile = win::NTSTATUS (*)(win::HANDLE, win::IO_STATUS_BLOCK*, win::PVOID,
                                                  win::ULONG, win::ULONG);
using TNtSetInformationFile = win::NTSTATUS (*)(win::HANDLE, win::IO_STATUS_BLOCK*, win::PVOID,
                                                win::ULONG, win::ULONG);
using TNtQueryInformationProcess = win::NTSTATUS (*)(win::HANDLE, win::ULONG, win::PVOID,
                                                     win::ULONG, win::ULONG*);
using TZwLoadDriver = win::NTSTATUS (*)(const win::UNICODE_STRING*);
using TZwUnloadDriver = win::NTSTATUS (*)(const win::UNICODE_STRING*);
using TZwQueryKey = win::NTSTATUS (*)(win::HKEY, win::ULONG, win::PVOID, win::ULONG, win::ULONG*);
using TZwOpenKey = win::NTSTATUS (*)(win::HKEY*, win::DWORD, const win::OBJECT_ATTRIBUTES*);
using TRtlGetVersion = win::NTSTATUS (*)(win::OSVERSIONINFOW*);
using TSetProcessAffinityMask = win::BOOL (*)(win::HANDLE, win::ULONG_PTR);

// Process-wide entry points, all empty until bound.
extern TOpenSCManagerW OpenSCManagerW;
extern TOpenServiceW OpenServiceW;
extern TEnumServicesStatusW EnumServicesStatusW;
extern TQueryServiceConfigW QueryServiceConfigW;
extern TCloseServiceHandle CloseServiceHandle;
extern TStartServiceW StartServiceW;
extern TCreateServiceW CreateServiceW;
extern TDeleteService DeleteService;
extern TControlService ControlService;

extern TNtQuerySystemInformation NtQuerySystemInformation;
extern TNtQueryInformationFile NtQueryInformationFile;
extern TNtSetInformationFile NtSetInformationFile;
extern TNtQueryInformationProcess NtQueryInformationProcess;
extern TZwLoadDriver ZwLoadDriver;
extern TZwUnloadDriver ZwUnloadDriver;
extern TZwQueryKey ZwQueryKey;
extern TZwOpenKey ZwOpenKey;

// GetVersionExW on the 276-byte record reports the NT platform (asked on every call).
bool IsWinNT();
// Binds the service-control group once; true when OpenSCManagerW through CreateServiceW are
// bound (DeleteService and ControlService are bound when present, not required).
bool LoadServiceAPI();
// Binds the native group afresh; true when ntdll.dll was loaded and NtQueryInformationFile bound.
// The program calls it at start and again when the main window is made; users of a native entry
// point that find it empty call it themselves before giving up.
bool LoadNtdllAPI();
// The driver load and unload by service key path; 1 when the entry point stays unbound.
win::LONG CallZwLoadDriver(const win::UNICODE_STRING* AServiceKey);
win::LONG CallZwUnloadDriver(const win::UNICODE_STRING* AServiceKey);
// RtlGetVersion of the loaded "NTDLL.DLL" (looked up on each call); -1 when missing.
win::LONG CallRtlGetVersion(win::OSVERSIONINFOW* AInfo);
// SetProcessAffinityMask of the loaded "Kernel32.dll", NT only; 0 when not NT or missing.
win::BOOL CallSetProcessAffinityMask(win::HANDLE AProcess, win::ULONG_PTR AMask);

// Empties every entry point of both groups (tests, and a machine change).
void ResetNativeAPI();
