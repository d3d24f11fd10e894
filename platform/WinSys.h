#pragma once
// The system side of the Windows face: the Windows and system folders, the environment block,
// computer and user names, the version, drives and volumes, and time conversion, all answered from
// the current machine.

#include "platform/WinTypes.h"

namespace win {

constexpr DWORD DRIVE_UNKNOWN = 0;
constexpr DWORD DRIVE_NO_ROOT_DIR = 1;
constexpr DWORD DRIVE_REMOVABLE = 2;
constexpr DWORD DRIVE_FIXED = 3;
constexpr DWORD DRIVE_REMOTE = 4;
constexpr DWORD DRIVE_CDROM = 5;
constexpr DWORD DRIVE_RAMDISK = 6;

constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x1;
constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x2;
constexpr DWORD FILE_UNICODE_ON_DISK = 0x4;
constexpr DWORD FILE_PERSISTENT_ACLS = 0x8;
constexpr DWORD FILE_NAMED_STREAMS = 0x40000;

constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
constexpr BYTE VER_NT_WORKSTATION = 1;

constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  DWORD dwMajorVersion = 0;
  DWORD dwMinorVersion = 0;
  DWORD dwBuildNumber = 0;
  DWORD dwPlatformId = 0;
  WCHAR szCSDVersion[128] = {};
};

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
  DWORD dwMajorVersion = 0;
  DWORD dwMinorVersion = 0;
  DWORD dwBuildNumber = 0;
  DWORD dwPlatformId = 0;
  WCHAR szCSDVersion[128] = {};
  WORD wServicePackMajor = 0;
  WORD wServicePackMinor = 0;
  WORD wSuiteMask = 0;
  BYTE wProductType = 0;
  BYTE wReserved = 0;
};

UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
// On a 32-bit machine: 0 with ERROR_CALL_NOT_IMPLEMENTED, as 32-bit Windows answers.
UINT GetSystemWow64DirectoryW(LPWSTR lpBuffer, UINT uSize);

DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);  // lpValue null: removes it
DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);

BOOL GetComputerNameW(LPWSTR lpBuffer, DWORD* nSize);
BOOL GetUserNameW(LPWSTR lpBuffer, DWORD* pcbBuffer);

// Accepts OSVERSIONINFOW and OSVERSIONINFOEXW (told apart by dwOSVersionInfoSize).
BOOL GetVersionExW(OSVERSIONINFOW* lpVersionInformation);
BOOL GetVersionExW(OSVERSIONINFOEXW* lpVersionInformation);
DWORD GetVersion();
// Answers for the process of this program: TRUE on a 64-bit machine.
BOOL IsWow64Process(HANDLE hProcess, BOOL* Wow64Process);
constexpr int SM_CLEANBOOT = 67;
// The system metrics the system asks for: SM_CLEANBOOT, how the machine was started (0 normal,
// 1 safe mode, 2 safe mode with network): a simulated machine's [Machine] BootMode, 0 on the
// host and on an image (an offline installation was not started at all). Other indexes: 0.
int GetSystemMetrics(int nIndex);
UINT GetACP();
UINT GetOEMCP();
WORD GetSystemDefaultLangID();
WORD GetUserDefaultLangID();
// The calling thread's locale: the user's default language until SetThreadLocale changes it.
// SetThreadLocale takes any identifier whose language part is not 0 (else ERROR_INVALID_PARAMETER).
using LCID = DWORD;
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID Locale);

// The running program's file as a drive path of the machine (hModule null); other modules are
// not known here (ERROR_MOD_NOT_FOUND). Cut to the buffer with ERROR_INSUFFICIENT_BUFFER as
// Windows.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// "C:" gives "\Device\HarddiskVolume<n>" (n counts the volumes from 1 in letter order); a null
// name lists the drive names. Answers the characters stored, both terminating zeros included.
DWORD QueryDosDeviceW(LPCWSTR lpDeviceName, LPWSTR lpTargetPath, DWORD ucchMax);

DWORD GetLogicalDrives();
DWORD GetLogicalDriveStringsW(DWORD nBufferLength, LPWSTR lpBuffer);
UINT GetDriveTypeW(LPCWSTR lpRootPathName);
BOOL GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           DWORD* lpVolumeSerialNumber, DWORD* lpMaximumComponentLength,
                           DWORD* lpFileSystemFlags, LPWSTR lpFileSystemNameBuffer,
                           DWORD nFileSystemNameSize);
BOOL GetDiskFreeSpaceW(LPCWSTR lpRootPathName, DWORD* lpSectorsPerCluster, DWORD* lpBytesPerSector,
                       DWORD* lpNumberOfFreeClusters, DWORD* lpTotalNumberOfClusters);
BOOL GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, ULARGE_INTEGER* lpFreeBytesAvailableToCaller,
                         ULARGE_INTEGER* lpTotalNumberOfBytes,
                         ULARGE_INTEGER* lpTotalNumberOfFreeBytes);

// Time: FILETIME counts 100 ns since 1 January 1601 (UTC); local time is the host's time zone.
void GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime);
void GetSystemTime(SYSTEMTIME* lpSystemTime);
void GetLocalTime(SYSTEMTIME* lpSystemTime);
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, SYSTEMTIME* lpSystemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, FILETIME* lpFileTime);
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, FILETIME* lpLocalFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, FILETIME* lpFileTime);
DWORD GetTickCount();
ULONGLONG GetTickCount64();

}  // namespace win
