#pragma once
// Starting programs: CreateProcessW, anonymous pipes (CreatePipe, PeekNamedPipe; the read end is
// read with ReadFile), WaitForSingleObject and GetExitCodeProcess of a started process.
// The host starts host programs: the command line is split into arguments by the Windows rules
// and the program gets them as a list (no shell); a program path is a drive path of the machine
// (host: C:\bin\true is /bin/true), a bare name is searched along PATH. Handles passed as standard
// handles (STARTF_USESTDHANDLES with handle inheritance) become the child's descriptors 0, 1 and 2;
// nothing else is inherited. On image and simulated machines no Windows program can run: the
// start fails with ERROR_FILE_NOT_FOUND for a missing program, else ERROR_NOT_SUPPORTED.
// MayTerminateProcess tells which processes the script functions may end on the host.

#include <cstdint>
#include <vector>

#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

namespace win {

struct SECURITY_ATTRIBUTES {
  DWORD nLength = sizeof(SECURITY_ATTRIBUTES);
  LPVOID lpSecurityDescriptor = nullptr;
  BOOL bInheritHandle = FALSE;
};

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD CREATE_DEFAULT_ERROR_MODE = 0x04000000;
constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD INFINITE_WAIT = 0xFFFFFFFF;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

struct STARTUPINFOW {
  DWORD cb = sizeof(STARTUPINFOW);
  LPWSTR lpReserved = nullptr;
  LPWSTR lpDesktop = nullptr;
  LPWSTR lpTitle = nullptr;
  DWORD dwX = 0, dwY = 0, dwXSize = 0, dwYSize = 0;
  DWORD dwXCountChars = 0, dwYCountChars = 0, dwFillAttribute = 0;
  DWORD dwFlags = 0;
  WORD wShowWindow = 0;  // accepted; host programs have no Windows window
  WORD cbReserved2 = 0;
  BYTE* lpReserved2 = nullptr;
  HANDLE hStdInput = nullptr;
  HANDLE hStdOutput = nullptr;
  HANDLE hStdError = nullptr;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess = nullptr;
  HANDLE hThread = nullptr;
  DWORD dwProcessId = 0;
  DWORD dwThreadId = 0;
};

// lpApplicationName null: the program is the first argument of the command line. lpEnvironment
// and lpCurrentDirectory null: the caller's. Answers FALSE with the reason in GetLastError.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                    SECURITY_ATTRIBUTES* lpProcessAttributes,
                    SECURITY_ATTRIBUTES* lpThreadAttributes, BOOL bInheritHandles,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                    STARTUPINFOW* lpStartupInfo, PROCESS_INFORMATION* lpProcessInformation);
// An anonymous pipe; nSize is accepted (the host's default buffer).
BOOL CreatePipe(HANDLE* hReadPipe, HANDLE* hWritePipe, SECURITY_ATTRIBUTES* lpPipeAttributes,
                DWORD nSize);
// The bytes waiting in the read end of a pipe (lpTotalBytesAvail); the other outputs 0.
BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, DWORD* lpBytesRead,
                   DWORD* lpTotalBytesAvail, DWORD* lpBytesLeftThisMessage);
// A process started by CreateProcessW or a thread of a simulated process (CreateRemoteThread):
// WAIT_OBJECT_0 once it ended, WAIT_TIMEOUT.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// STILL_ACTIVE while it runs; a host program ended by a signal answers 0 (as a terminated one).
BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* lpExitCode);

}  // namespace win

namespace platform {

// Whether a script or the process viewer may end the process: on the host only processes of the
// program's real user, never the program itself nor one of its parents, never init or a kernel
// thread; on other machines every process (the machine's own rules then apply).
bool MayTerminateProcess(uint32_t pid);

// Splits a command line into arguments by the Windows rules (blanks separate, double quotes group,
// backslashes escape a double quote only before one).
std::vector<String> CommandLineToArgs(StringView commandLine);

}  // namespace platform
