/*
 * Loads iphlpapi.dll at run time and calls its table functions through stored addresses, so the
 * program also starts where some of them are missing. LoadIPHelper fills the shared entry table,
 * the IPH_ wrappers check their entry before each call, and ResetIPHelper empties it again. The
 * wrappers do not load the library themselves: LoadIPHelper has to come first, otherwise they
 * answer ERROR_NOT_SUPPORTED.
 */
#include "investigation/IPHelperDef.h"

namespace {

// Library handle and entries belong together and are changed without a lock, so loading or
// resetting must not overlap with a wrapper call.
win::HMODULE g_library = nullptr;
TIPHelperEntries g_entries;

// F is deduced from the field, so the cast follows its declared type. A missing export leaves the
// field null and does not fail the load.
template <class F>
void Bind(win::HMODULE ALib, const char* AName, F& AEntry) {
  AEntry = reinterpret_cast<F>(win::GetProcAddress(ALib, AName));
}

}  // namespace

const TIPHelperEntries& IPHelperEntries() { return g_entries; }

bool LoadIPHelper() {
  if (g_library) return true;
  win::HMODULE lib = win::LoadLibraryW(u"iphlpapi.dll");
  if (reinterpret_cast<uintptr_t>(lib) < 32) return false;
  g_library = lib;
  Bind(lib, "GetNetworkParams", g_entries.GetNetworkParams);
  Bind(lib, "GetAdaptersInfo", g_entries.GetAdaptersInfo);
  Bind(lib, "GetTcpStatistics", g_entries.GetTcpStatistics);
  Bind(lib, "GetTcpTable", g_entries.GetTcpTable);
  Bind(lib, "GetUdpTable", g_entries.GetUdpTable);
  Bind(lib, "GetIfEntry", g_entries.GetIfEntry);
  Bind(lib, "GetIfTable", g_entries.GetIfTable);
  // Not every Windows version exports the next four; HasExTables and HasExtendedTables tell which
  // pair is there.
  Bind(lib, "AllocateAndGetTcpExTableFromStack", g_entries.AllocateAndGetTcpExTableFromStack);
  Bind(lib, "AllocateAndGetUdpExTableFromStack", g_entries.AllocateAndGetUdpExTableFromStack);
  Bind(lib, "GetExtendedTcpTable", g_entries.GetExtendedTcpTable);
  Bind(lib, "GetExtendedUdpTable", g_entries.GetExtendedUdpTable);
  return true;
}

bool HasExTables() {
  return g_library && g_entries.AllocateAndGetTcpExTableFromStack &&
         g_entries.AllocateAndGetUdpExTableFromStack;
}

bool HasExtendedTables() {
  return g_library && g_entries.GetExtendedTcpTable && g_entries.GetExtendedUdpTable;
}

// After FreeLibrary the stored addresses may point to unmapped code, so they are cleared with it.
// A later LoadIPHelper binds afresh.
void ResetIPHelper() {
  if (g_library) win::FreeLibrary(g_library);
  g_library = nullptr;
  g_entries = TIPHelperEntries();
}

// The function's answer comes back unchanged: for a buffer that is too small,
// ERROR_INSUFFICIENT_BUFFER with the needed size in pdwSize.
win::DWORD IPH_GetTcpTable(win::LPVOID pTcpTable, win::DWORD* pdwSize, win::BOOL bOrder) {
  if (!g_library || !g_entries.GetTcpTable) return win::ERROR_NOT_SUPPORTED;
  return g_entries.GetTcpTable(pTcpTable, pdwSize, bOrder);
}

win::DWORD IPH_GetUdpTable(win::LPVOID pUdpTable, win::DWORD* pdwSize, win::BOOL bOrder) {
  if (!g_library || !g_entries.GetUdpTable) return win::ERROR_NOT_SUPPORTED;
  return g_entries.GetUdpTable(pUdpTable, pdwSize, bOrder);
}

// The table comes from hHeap; release it through IPH_FreeExTable with the same heap.
win::DWORD IPH_AllocateAndGetTcpExTableFromStack(win::LPVOID* ppTcpTable, win::BOOL bOrder,
                                                 win::HANDLE hHeap, win::DWORD dwFlags,
                                                 win::DWORD dwFamily) {
  if (!HasExTables()) return win::ERROR_NOT_SUPPORTED;
  return g_entries.AllocateAndGetTcpExTableFromStack(ppTcpTable, bOrder, hHeap, dwFlags, dwFamily);
}

win::DWORD IPH_AllocateAndGetUdpExTableFromStack(win::LPVOID* ppUdpTable, win::BOOL bOrder,
                                                 win::HANDLE hHeap, win::DWORD dwFlags,
                                                 win::DWORD dwFamily) {
  if (!HasExTables()) return win::ERROR_NOT_SUPPORTED;
  return g_entries.AllocateAndGetUdpExTableFromStack(ppUdpTable, bOrder, hHeap, dwFlags, dwFamily);
}

win::DWORD IPH_GetExtendedTcpTable(win::LPVOID pTcpTable, win::DWORD* pdwSize, win::BOOL bOrder,
                                   win::ULONG ulAf, win::TCP_TABLE_CLASS TableClass,
                                   win::ULONG Reserved) {
  if (!HasExtendedTables()) return win::ERROR_NOT_SUPPORTED;
  return g_entries.GetExtendedTcpTable(pTcpTable, pdwSize, bOrder, ulAf, TableClass, Reserved);
}

win::DWORD IPH_GetExtendedUdpTable(win::LPVOID pUdpTable, win::DWORD* pdwSize, win::BOOL bOrder,
                                   win::ULONG ulAf, win::UDP_TABLE_CLASS TableClass,
                                   win::ULONG Reserved) {
  if (!HasExtendedTables()) return win::ERROR_NOT_SUPPORTED;
  return g_entries.GetExtendedUdpTable(pUdpTable, pdwSize, bOrder, ulAf, TableClass, Reserved);
}

win::HANDLE IPH_ProcessHeap() {
  // GetModuleHandleW adds no reference, so there is nothing to free.
  win::HMODULE k32 = win::GetModuleHandleW(u"kernel32.dll");
  using TGetProcessHeap = win::HANDLE (*)();
  auto fn =
      k32 ? reinterpret_cast<TGetProcessHeap>(win::GetProcAddress(k32, "GetProcessHeap")) : nullptr;
  return fn ? fn() : nullptr;
}

// AHeap must be the heap the table was allocated from.
void IPH_FreeExTable(win::HANDLE AHeap, win::LPVOID ATable) {
  if (!ATable) return;
  win::HMODULE k32 = win::GetModuleHandleW(u"kernel32.dll");
  using THeapFree = win::BOOL (*)(win::HANDLE, win::DWORD, win::LPVOID);
  auto fn = k32 ? reinterpret_cast<THeapFree>(win::GetProcAddress(k32, "HeapFree")) : nullptr;
  if (fn) fn(AHeap, 0, ATable);
}
