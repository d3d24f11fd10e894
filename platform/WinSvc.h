#pragma once
// The service control manager of the Windows face. Its database is the machine's registry: every
// key below HKLM "SYSTEM\CurrentControlSet\Services" with a Type value is a service (on an image,
// the services of that installation). Nothing of Windows runs here, so a service is running only
// when it is a kernel driver that the machine's kernel holds (the simulated machine's drivers,
// platform/WinNative.h); starting a driver loads it through ZwLoadDriver, stopping unloads it.
// Win32 services cannot be started (ERROR_NOT_SUPPORTED). As with Windows' default security, a
// program whose token is not an enabled administrator may connect, list and query only; asking
// for more answers ERROR_ACCESS_DENIED. Handles are closed with CloseServiceHandle (CloseHandle
// works as well).

#include "platform/WinTypes.h"

namespace win {

using SC_HANDLE = HANDLE;

constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

constexpr DWORD SERVICE_KERNEL_DRIVER = 0x1;
constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x2;
constexpr DWORD SERVICE_DRIVER = 0x0B;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr DWORD SERVICE_WIN32 = 0x30;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;

constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;

constexpr DWORD SERVICE_ACTIVE = 1;
constexpr DWORD SERVICE_INACTIVE = 2;
constexpr DWORD SERVICE_STATE_ALL = 3;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_ACCEPT_STOP = 1;

constexpr DWORD ERROR_DEPENDENT_SERVICES_RUNNING = 1051;
constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_DATABASE_DOES_NOT_EXIST = 1065;
constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
constexpr DWORD ERROR_BAD_DRIVER = 2001;
constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

struct SERVICE_STATUS {
  DWORD dwServiceType = 0;
  DWORD dwCurrentState = 0;
  DWORD dwControlsAccepted = 0;
  DWORD dwWin32ExitCode = 0;
  DWORD dwServiceSpecificExitCode = 0;
  DWORD dwCheckPoint = 0;
  DWORD dwWaitHint = 0;
};

// The texts point into the caller's buffer, after the records.
struct ENUM_SERVICE_STATUSW {
  LPWSTR lpServiceName = nullptr;
  LPWSTR lpDisplayName = nullptr;
  SERVICE_STATUS ServiceStatus;
};

struct QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType = 0;
  DWORD dwStartType = 0;
  DWORD dwErrorControl = 0;
  LPWSTR lpBinaryPathName = nullptr;
  LPWSTR lpLoadOrderGroup = nullptr;
  DWORD dwTagId = 0;
  LPWSTR lpDependencies = nullptr;  // names joined by NUL, ending with two NULs
  LPWSTR lpServiceStartName = nullptr;
  LPWSTR lpDisplayName = nullptr;
};

// The local machine only (null, empty or its own name; others RPC_S_SERVER_UNAVAILABLE), the
// database "ServicesActive" (or null).
SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess);
SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess);
// Writes the service key (ImagePath as REG_EXPAND_SZ). The password is not kept anywhere.
SC_HANDLE CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName,
                         DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType,
                         DWORD dwErrorControl, LPCWSTR lpBinaryPathName, LPCWSTR lpLoadOrderGroup,
                         DWORD* lpdwTagId, LPCWSTR lpDependencies, LPCWSTR lpServiceStartName,
                         LPCWSTR lpPassword);
// Removes the service key with its subkeys; the handle then answers
// ERROR_SERVICE_MARKED_FOR_DELETE.
BOOL DeleteService(SC_HANDLE hService);
BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors);
// SERVICE_CONTROL_STOP and SERVICE_CONTROL_INTERROGATE.
BOOL ControlService(SC_HANDLE hService, DWORD dwControl, SERVICE_STATUS* lpServiceStatus);
BOOL QueryServiceStatus(SC_HANDLE hService, SERVICE_STATUS* lpServiceStatus);
// A buffer too small: ERROR_INSUFFICIENT_BUFFER with the size needed.
BOOL QueryServiceConfigW(SC_HANDLE hService, QUERY_SERVICE_CONFIGW* lpServiceConfig,
                         DWORD cbBufSize, DWORD* pcbBytesNeeded);
// In the registry's order. A buffer too small for the rest: the records that fit, ERROR_MORE_DATA,
// the bytes still needed and the resume index; lpResumeHandle may be null.
BOOL EnumServicesStatusW(SC_HANDLE hSCManager, DWORD dwServiceType, DWORD dwServiceState,
                         ENUM_SERVICE_STATUSW* lpServices, DWORD cbBufSize, DWORD* pcbBytesNeeded,
                         DWORD* lpServicesReturned, DWORD* lpResumeHandle);
BOOL CloseServiceHandle(SC_HANDLE hSCObject);

}  // namespace win
