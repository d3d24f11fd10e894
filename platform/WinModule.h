#pragma once
// Modules and entry points bound by name at run time: LoadLibraryW, GetModuleHandleW,
// GetProcAddress and FreeLibrary over the module table of the current machine. The table names,
// per module ("ntdll.dll", "kernel32.dll", "advapi32.dll", ...), the exports the stand-in offers
// there; a name that is not in the table is missing as on a Windows without it (LoadLibraryW:
// ERROR_MOD_NOT_FOUND, GetProcAddress: ERROR_PROC_NOT_FOUND). Tests remove entries to reach the
// callers' fallbacks.

#include <map>
#include <mutex>
#include <string>

#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

namespace win {

// An entry point as GetProcAddress answers it; the caller casts it to the function's own type.
using FARPROC = void (*)();

// A name without folder is looked up in the table ("ntdll" means "ntdll.dll"); a path counts by
// its file name. The module is then loaded (its count raised).
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
// Only modules that are loaded: "kernel32.dll" and "ntdll.dll" always are, as in every Windows
// process; others after LoadLibraryW. A null name answers the program's own module.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
FARPROC GetProcAddress(HMODULE hModule, const char* lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);

// kernel32 entry points the system reaches only by name (they are missing on older Windows).
// The product type of the machine: simulated machine.ini [Machine] ProductType (default 0x30,
// PRODUCT_PROFESSIONAL); image: the EditionID of its hive; host: 0x30.
BOOL GetProductInfo(DWORD dwOSMajorVersion, DWORD dwOSMinorVersion, DWORD dwSpMajorVersion,
                    DWORD dwSpMinorVersion, DWORD* pdwReturnedProductType);
// The own process only; the mask must name processors the machine has (NUMBER_OF_PROCESSORS on a
// simulated machine, where it is only recorded; the host's processors otherwise, where it binds).
BOOL SetProcessAffinityMask(HANDLE hProcess, ULONG_PTR dwProcessAffinityMask);

}  // namespace win

namespace platform {

// A library's entry point as the typed function pointer entry; nullptr when the library is null or
// has no such export.
template <class T>
void BindProc(win::HMODULE lib, const char* name, T& entry) {
  entry = lib ? reinterpret_cast<T>(win::GetProcAddress(lib, name)) : nullptr;
}

}  // namespace platform

namespace platform {

// The exports of the modules of one machine. The default content follows the machine: entry
// points that a Windows version lacks are left out (GetProductInfo and GetFinalPathNameByHandleW
// come with Windows 6.0).
class ModuleTable {
 public:
  // Adds or replaces an export (the module is created when missing).
  void SetExport(const String& module, const std::string& name, win::FARPROC fn);
  // Removes one export; the module stays.
  void RemoveExport(const String& module, const std::string& name);
  // Removes a module with all its exports (it can then be neither loaded nor found).
  void RemoveModule(const String& module);
  bool HasModule(const String& module) const;
  win::FARPROC Find(const String& module, const std::string& name) const;

  // The win:: face.
  win::HMODULE Load(const String& name);
  win::HMODULE Handle(const String& name) const;
  win::FARPROC Proc(win::HMODULE h, const std::string& name) const;
  bool Free(win::HMODULE h);

 private:
  struct Module {
    String name;  // as registered
    std::map<std::string, win::FARPROC> exports;
    int loads = 0;          // LoadLibraryW count
    bool resident = false;  // loaded in every process
  };
  static String Key(const String& name);
  const Module* ByHandle(win::HMODULE h) const;
  mutable std::recursive_mutex mu_;
  std::map<String, Module> modules_;  // key: folded file name
  friend ModuleTable& Modules();
};

// The module table of the current machine, made with its default content on first use.
ModuleTable& Modules();
// Puts the default content back (tests).
void ResetModules();

}  // namespace platform
