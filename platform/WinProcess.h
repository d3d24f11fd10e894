#pragma once
// Processes, their modules and memory, kernel drivers and top-level windows of the machine: the
// process-status (psapi) and tool-help calls, OpenProcess, TerminateProcess, ReadProcessMemory and
// the window walk. The host's processes are real (/proc): images, modules from the memory maps,
// memory through /proc/<pid>/mem where the rights allow it, termination by signal within the
// rights (never process 1, kernel threads or the program itself); the host has no Windows windows.
// A simulated machine describes its processes, windows and drivers in machine.ini (README.md);
// their memory is the mapped image of each module's PE file, the process environment block and
// process parameters (image path and command line) at fixed addresses, and what VirtualAllocEx
// gave. A thread started in a simulated process runs on a small simulated processor that knows
// the few instructions of the system's own stubs and the FreeLibrary of kernel32.dll (nothing
// else of a module's code runs). An image machine runs nothing.

#include <cstdint>
#include <vector>

#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

namespace win {

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_CREATE_THREAD = 0x0002;
constexpr DWORD PROCESS_VM_OPERATION = 0x0008;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_VM_WRITE = 0x0020;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD PROCESS_ALL_ACCESS = 0x001F0FFF;

constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
constexpr DWORD IDLE_PRIORITY_CLASS = 0x40;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x80;
constexpr DWORD REALTIME_PRIORITY_CLASS = 0x100;
constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x4000;
constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x8000;

constexpr DWORD TH32CS_SNAPPROCESS = 0x2;
constexpr DWORD TH32CS_SNAPMODULE = 0x8;

constexpr UINT GW_HWNDFIRST = 0;
constexpr UINT GW_HWNDLAST = 1;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
constexpr UINT GW_OWNER = 4;

constexpr DWORD MEM_COMMIT = 0x1000;
constexpr DWORD MEM_RESERVE = 0x2000;
constexpr DWORD MEM_RELEASE = 0x8000;

// Exit codes of a simulated thread that went wrong.
constexpr DWORD STATUS_ACCESS_VIOLATION_CODE = 0xC0000005;
constexpr DWORD STATUS_ILLEGAL_INSTRUCTION_CODE = 0xC000001D;

struct SECURITY_ATTRIBUTES;
// The start of a thread; for another process an address in that process.
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

struct MODULEINFO {
  LPVOID lpBaseOfDll = nullptr;
  DWORD SizeOfImage = 0;
  LPVOID EntryPoint = nullptr;
};

struct PROCESS_MEMORY_COUNTERS {
  DWORD cb = sizeof(PROCESS_MEMORY_COUNTERS);
  DWORD PageFaultCount = 0;
  SIZE_T PeakWorkingSetSize = 0;
  SIZE_T WorkingSetSize = 0;
  SIZE_T QuotaPeakPagedPoolUsage = 0;
  SIZE_T QuotaPagedPoolUsage = 0;
  SIZE_T QuotaPeakNonPagedPoolUsage = 0;
  SIZE_T QuotaNonPagedPoolUsage = 0;
  SIZE_T PagefileUsage = 0;
  SIZE_T PeakPagefileUsage = 0;
};

struct PROCESSENTRY32W {
  DWORD dwSize = sizeof(PROCESSENTRY32W);
  DWORD cntUsage = 0;
  DWORD th32ProcessID = 0;
  ULONG_PTR th32DefaultHeapID = 0;
  DWORD th32ModuleID = 0;
  DWORD cntThreads = 0;
  DWORD th32ParentProcessID = 0;
  LONG pcPriClassBase = 0;
  DWORD dwFlags = 0;
  WCHAR szExeFile[MAX_PATH] = {};  // the file name without its folder
};

struct MODULEENTRY32W {
  DWORD dwSize = sizeof(MODULEENTRY32W);
  DWORD th32ModuleID = 1;
  DWORD th32ProcessID = 0;
  DWORD GlblcntUsage = 0;
  DWORD ProccntUsage = 0;
  BYTE* modBaseAddr = nullptr;
  DWORD modBaseSize = 0;
  HMODULE hModule = nullptr;
  WCHAR szModule[256] = {};
  WCHAR szExePath[MAX_PATH] = {};
};

DWORD GetCurrentProcessId();
// Needs a process that exists (ERROR_INVALID_PARAMETER otherwise) and the rights asked for
// (ERROR_ACCESS_DENIED).
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
DWORD GetPriorityClass(HANDLE hProcess);
// Needs PROCESS_VM_READ; a range that is only partly readable: ERROR_PARTIAL_COPY.
BOOL ReadProcessMemory(HANDLE hProcess, LPCVOID lpBaseAddress, LPVOID lpBuffer, SIZE_T nSize,
                       SIZE_T* lpNumberOfBytesRead);
// Simulated machines only (the mapped module images; the change lasts for the machine's life):
// needs PROCESS_VM_WRITE and PROCESS_VM_OPERATION; a range outside one module's image writes
// nothing (ERROR_NOACCESS). Host and image machines: ERROR_NOT_SUPPORTED, nothing is written.
BOOL WriteProcessMemory(HANDLE hProcess, LPVOID lpBaseAddress, LPCVOID lpBuffer, SIZE_T nSize,
                        SIZE_T* lpNumberOfBytesWritten);

// Memory of a simulated process (host and image machines: ERROR_NOT_SUPPORTED). VirtualAllocEx
// needs PROCESS_VM_OPERATION and MEM_COMMIT; it gives whole pages (at most 16 MB a process) where
// nothing else lies, or at the address asked for when that is free (else ERROR_INVALID_ADDRESS).
// The pages can be read and written with ReadProcessMemory and WriteProcessMemory as their
// protection allows; only PAGE_EXECUTE* pages and module images hold code a thread can run.
// VirtualFreeEx takes MEM_RELEASE with size 0 at the start of an allocation.
LPVOID VirtualAllocEx(HANDLE hProcess, LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType,
                      DWORD flProtect);
BOOL VirtualFreeEx(HANDLE hProcess, LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);
// A thread in a simulated process (host and image machines: ERROR_NOT_SUPPORTED); needs
// PROCESS_CREATE_THREAD, PROCESS_QUERY_INFORMATION and the three memory rights. It runs at once on
// the simulated processor: push of a constant, call of kernel32's FreeLibrary, test of EAX, short
// and near jumps, NOP, return (the end of the thread, EAX its exit code). Code outside executable
// memory, a call of anything else or another instruction ends the thread with an access violation
// or an illegal-instruction code; a thread still running after 100000 instructions never ends
// (its waits time out). FreeLibrary lowers a module's load count (machine.ini Module<n>.LoadCount,
// default 1; 0 or less: never unloaded); at 0 the module leaves the process. The executable
// itself never leaves. The start flags must be 0.
HANDLE CreateRemoteThread(HANDLE hProcess, SECURITY_ATTRIBUTES* lpThreadAttributes,
                          SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                          LPVOID lpParameter, DWORD dwCreationFlags, DWORD* lpThreadId);
// STILL_ACTIVE (259) while the thread runs.
BOOL GetExitCodeThread(HANDLE hThread, DWORD* lpExitCode);

// psapi.
BOOL EnumProcesses(DWORD* lpidProcess, DWORD cb, DWORD* lpcbNeeded);
BOOL EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, DWORD* lpcbNeeded);
DWORD GetModuleFileNameExW(HANDLE hProcess, HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
BOOL GetModuleInformation(HANDLE hProcess, HMODULE hModule, MODULEINFO* lpmodinfo, DWORD cb);
BOOL GetProcessMemoryInfo(HANDLE Process, PROCESS_MEMORY_COUNTERS* ppsmemCounters, DWORD cb);
BOOL EnumDeviceDrivers(LPVOID* lpImageBase, DWORD cb, DWORD* lpcbNeeded);
DWORD GetDeviceDriverFileNameW(LPVOID ImageBase, LPWSTR lpFilename, DWORD nSize);

// Tool help.
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
BOOL Process32FirstW(HANDLE hSnapshot, PROCESSENTRY32W* lppe);
BOOL Process32NextW(HANDLE hSnapshot, PROCESSENTRY32W* lppe);
BOOL Module32FirstW(HANDLE hSnapshot, MODULEENTRY32W* lpme);
BOOL Module32NextW(HANDLE hSnapshot, MODULEENTRY32W* lpme);

// Top-level windows in Z order (the simulated machine's; none on the host and on images).
HWND GetTopWindow(HWND hWnd);  // null: the first top-level window
HWND GetWindow(HWND hWnd, UINT uCmd);
BOOL IsWindow(HWND hWnd);
BOOL IsWindowVisible(HWND hWnd);
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId);
struct RECT {
  LONG left = 0, top = 0, right = 0, bottom = 0;
};
// The window's rectangle in screen coordinates (machine.ini Rect=left,top,right,bottom).
BOOL GetWindowRect(HWND hWnd, RECT* lpRect);
// Whether the window is minimized (machine.ini Minimized=1).
BOOL IsIconic(HWND hWnd);
// The window's class name (machine.ini Class=), cut to nMaxCount - 1 characters; 0 on an unknown
// handle (ERROR_INVALID_HANDLE).
int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);

}  // namespace win

namespace platform {

// Where a simulated process keeps its environment block and its process parameters (the 32-bit
// layouts: the parameters' address at PEB + 16; image path and command line as counted UTF-16
// texts at +56 and +64, their texts behind the parameters).
constexpr uint32_t kSimPebAddress = 0x7FFDF000;
constexpr uint32_t kSimProcessParameters = 0x00020000;

// One module of a process: its file as a drive path (host: mapped files outside every volume keep
// their host path), base address and size in memory.
struct ProcessModule {
  String path;
  uint64_t base = 0;
  uint32_t size = 0;
};

// One process as the machine's process table holds it.
struct ProcessEntry {
  uint32_t pid = 0;
  uint32_t parentPid = 0;
  uint32_t threads = 0;
  uint32_t priorityClass = 0x20;
  uint64_t workingSet = 0;
  String image;    // the executable as a drive path; empty when unknown
  String exeName;  // the executable's file name (host: the process name when the image is unknown)
  String
      commandLine;  // as Windows keeps it: arguments joined by blanks, quoted where they hold one
  bool canQuery = true;                // OpenProcess for query and memory reading succeeds
  bool needsDebug = false;             // termination needs the debug privilege (simulated)
  std::vector<ProcessModule> modules;  // the executable first
};

// The processes of the current machine (host: a fresh walk of /proc; modules are read only for
// processes that can be queried).
std::vector<ProcessEntry> Processes(bool withModules = true);
// One process; false when there is none with that id.
bool FindProcess(uint32_t pid, ProcessEntry& out, bool withModules = true);
// Simulated machines: processes that were terminated (tests read them).
std::vector<uint32_t> TerminatedProcesses();

struct DriverEntry {
  uint64_t base = 0;
  String fileName;  // as the device-driver query answers it
};
std::vector<DriverEntry> Drivers();

}  // namespace platform
