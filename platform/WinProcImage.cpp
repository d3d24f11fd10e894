/*
 * Gives the path of a process's executable by asking GetModuleFileNameExW for the first module,
 * optionally with the drive turned into its device.
 */
#include "platform/WinProcImage.h"

#include <cstring>

#include "platform/WinProcess.h"
#include "platform/WinSys.h"

namespace win {

BOOL QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName, DWORD* lpdwSize) {
  if (!lpdwSize || !lpExeName || (dwFlags & ~PROCESS_NAME_NATIVE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char16_t buf[32768] = {};
  const DWORD n = GetModuleFileNameExW(hProcess, nullptr, buf, 32768);
  if (n == 0) return FALSE;  // the process's own error
  String path(buf, n);
  // If C: maps to \Device\HarddiskVolume1, C:\a.exe becomes \Device\HarddiskVolume1\a.exe.
  if ((dwFlags & PROCESS_NAME_NATIVE) && path.size() >= 2 && path[1] == u':') {
    char16_t device[512] = {};
    const String drive = path.substr(0, 2);
    if (QueryDosDeviceW(drive.c_str(), device, 512) == 0) return FALSE;
    path = String(device) + path.substr(2);
  }
  // The terminator needs room too: a 10-character path takes a buffer of 11.
  if (path.size() + 1 > *lpdwSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpExeName, path.data(), path.size() * sizeof(char16_t));
  lpExeName[path.size()] = 0;
  *lpdwSize = DWORD(path.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace win
