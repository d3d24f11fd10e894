#pragma once
// The IP Helper functions the open-ports collector needs, bound by name from "iphlpapi.dll" at
// run time (process-wide, once): the basic TCP and UDP tables, the ex-from-stack tables of older
// systems and the extended tables with owner process. A wrapper whose function is not bound
// answers ERROR_NOT_SUPPORTED (50). Tables are read through byte helpers (IPv4 rows: 32-bit
// fields, addresses and ports in network byte order, each table led by its 32-bit row count).

#include "platform/WinIpHelper.h"
#include "platform/WinModule.h"
#include "platform/WinTypes.h"

using TGetTcpTable = win::DWORD (*)(win::LPVOID pTcpTable, win::DWORD* pdwSize, win::BOOL bOrder);
using TGetUdpTable = win::DWORD (*)(win::LPVOID pUdpTable, win::DWORD* pdwSize, win::BOOL bOrder);
// The table is allocated from hHeap and freed by the caller (HeapFree of kernel32).
using TAllocateAndGetTcpExTableFromStack = win::DWORD (*)(win::LPVOID* ppTcpTable, win::BOOL bOrder,
                                                          win::HANDLE hHeap, win::DWORD dwFlags,
                                                          win::DWORD dwFamily);
using TAllocateAndGetUdpExTableFromStack = win::DWORD (*)(win::LPVOID* ppUdpTable, win::BOOL bOrder,
                                                          win::HANDLE hHeap, win::DWORD dwFlags,
                                                          win::DWORD dwFamily);
using TGetExtendedTcpTable = decltype(&win::GetExtendedTcpTable);
using TGetExtendedUdpTable = decltype(&win::GetExtendedUdpTable);

// The bound entry points (null while unbound). The other functions of the library are bound as
// plain addresses; nothing here calls them.
struct TIPHelperEntries {
  TGetTcpTable GetTcpTable = nullptr;
  TGetUdpTable GetUdpTable = nullptr;
  TAllocateAndGetTcpExTableFromStack AllocateAndGetTcpExTableFromStack = nullptr;
  TAllocateAndGetUdpExTableFromStack AllocateAndGetUdpExTableFromStack = nullptr;
  TGetExtendedTcpTable GetExtendedTcpTable = nullptr;
  TGetExtendedUdpTable GetExtendedUdpTable = nullptr;
  win::FARPROC GetNetworkParams = nullptr;
  win::FARPROC GetAdaptersInfo = nullptr;
  win::FARPROC GetTcpStatistics = nullptr;
  win::FARPROC GetIfEntry = nullptr;
  win::FARPROC GetIfTable = nullptr;
};
const TIPHelperEntries& IPHelperEntries();

// Loads "iphlpapi.dll" and binds its functions on the first successful call (a handle below 32
// counts as a failure and is not kept); true while the library is loaded.
bool LoadIPHelper();
// Both ex-from-stack functions, respectively both extended functions, are bound.
bool HasExTables();
bool HasExtendedTables();
// Frees the library and clears every entry point (the unit's end; tests and machine changes).
void ResetIPHelper();

// The wrappers: the bound function's answer, or ERROR_NOT_SUPPORTED.
win::DWORD IPH_GetTcpTable(win::LPVOID pTcpTable, win::DWORD* pdwSize, win::BOOL bOrder);
win::DWORD IPH_GetUdpTable(win::LPVOID pUdpTable, win::DWORD* pdwSize, win::BOOL bOrder);
win::DWORD IPH_AllocateAndGetTcpExTableFromStack(win::LPVOID* ppTcpTable, win::BOOL bOrder,
                                                 win::HANDLE hHeap, win::DWORD dwFlags,
                                                 win::DWORD dwFamily);
win::DWORD IPH_AllocateAndGetUdpExTableFromStack(win::LPVOID* ppUdpTable, win::BOOL bOrder,
                                                 win::HANDLE hHeap, win::DWORD dwFlags,
                                                 win::DWORD dwFamily);
win::DWORD IPH_GetExtendedTcpTable(win::LPVOID pTcpTable, win::DWORD* pdwSize, win::BOOL bOrder,
                                   win::ULONG ulAf, win::TCP_TABLE_CLASS TableClass,
                                   win::ULONG Reserved);
win::DWORD IPH_GetExtendedUdpTable(win::LPVOID pUdpTable, win::DWORD* pdwSize, win::BOOL bOrder,
                                   win::ULONG ulAf, win::UDP_TABLE_CLASS TableClass,
                                   win::ULONG Reserved);

// The process heap the ex-from-stack tables come from, and their release (kernel32's
// GetProcessHeap and HeapFree by name; null, respectively nothing, where they are missing).
win::HANDLE IPH_ProcessHeap();
void IPH_FreeExTable(win::HANDLE AHeap, win::LPVOID ATable);
