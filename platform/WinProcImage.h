#pragma once
// QueryFullProcessImageNameW of kernel32.dll (Windows 6.0 and later) over the machine's process
// table (platform/WinProcess.h): the image is the process's first module.

#include "platform/WinTypes.h"

namespace win {

constexpr DWORD PROCESS_NAME_NATIVE = 0x1;

// dwFlags 0: the drive path; PROCESS_NAME_NATIVE: the device path ("\Device\HarddiskVolume1\...").
// *lpdwSize: the buffer's characters on entry, the characters written (no terminator) on return;
// a buffer too small answers ERROR_INSUFFICIENT_BUFFER.
BOOL QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName, DWORD* lpdwSize);

}  // namespace win
