#pragma once
// Read-only file mappings of an open file and the process-status query of a mapped view's file
// name. A view holds a copy of the mapped bytes (the system reads views only); the mapping keeps
// the file's path, so GetMappedFileNameW answers the NT device path
// ("\Device\HarddiskVolume<n>\dir\file", the device named as QueryDosDeviceW names it).

#include "platform/WinTypes.h"

namespace win {

constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD ERROR_FILE_INVALID = 1006;

// PAGE_READONLY only (others: ERROR_INVALID_PARAMETER). A size of 0 maps the whole file; an empty
// file cannot be mapped (ERROR_FILE_INVALID). Answers null on failure, as Windows.
HANDLE CreateFileMappingW(HANDLE hFile, void* lpAttributes, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName);
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);
// psapi: the file of the view that holds lpv (the own process only).
DWORD GetMappedFileNameW(HANDLE hProcess, LPVOID lpv, LPWSTR lpFilename, DWORD nSize);

}  // namespace win
