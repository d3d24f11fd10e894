#pragma once
// The process-wide 64-bit view switch (the redirectors mode) with its Wow64 guards: mode 0 native,
// 1 64-bit file view, 2 64-bit registry view, 3 both; always 0 outside Wow64. Also the test for
// paths that Wow64 redirects, the SysWOW64 folder and the loading of 32-bit libraries.

#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

// The Wow64 entry points of kernel32.dll, bound by name from the machine's module table on first
// use (again after another machine became current); null where the system lacks them. Tests call
// BindWow64Entries and then clear them to reach the paths without them.
using TWow64DisableWow64FsRedirection = win::BOOL (*)(win::LPVOID*);
using TWow64EnableWow64FsRedirection = uint8_t (*)(uint8_t);  // BOOLEAN (BOOLEAN)
using TWow64RevertWow64FsRedirection = win::BOOL (*)(win::LPVOID);
using TGetSystemWow64DirectoryW = win::UINT (*)(win::LPWSTR, win::UINT);
using TIsWow64Process = win::BOOL (*)(win::HANDLE, win::BOOL*);
extern TWow64DisableWow64FsRedirection Wow64DisableWow64FsRedirectionEntry;
extern TWow64EnableWow64FsRedirection Wow64EnableWow64FsRedirectionEntry;  // bound, never called
extern TWow64RevertWow64FsRedirection Wow64RevertWow64FsRedirectionEntry;
extern TGetSystemWow64DirectoryW GetSystemWow64DirectoryWEntry;
extern TIsWow64Process IsWow64ProcessEntry;
// Binds the five entry points afresh from the current machine.
void BindWow64Entries();

// True when IsWow64Process of the own process answers true (a 64-bit machine).
bool IsWow64();
// IsWow64Process of that process; false when unbound or when the call fails.
bool IsWow64ProcessHandle(win::HANDLE AProcess);
// Sets the mode (see above) and RegDefaultExtAccesFlags (KEY_WOW64_64KEY in modes 2 and 3);
// answers the success of the calling thread's file-system redirection switch. A value above 3
// changes nothing and answers false.
bool SetRedirectorsMode(uint8_t AMode);
uint8_t GetRedirectorsMode();
bool Is64BitFileView();      // Wow64 and mode 1 or 3
bool Is64BitRegistryView();  // Wow64 and mode 2 or 3
// The setup option X64R: its first two letters, upper-cased ("YY" 0, "YN" 1, "NY" 2, "NN" 3; the
// first says whether the registry is redirected, the second the files). Other texts change nothing
// and answer false. The line "X64R=" + the letters goes to the debug log.
bool SetRedirectorsModeByOption(const String& AValue);
// The mode was set by the option X64R (its letters valid): the user chose the views.
bool RedirectorsModeChosen();
// The SysWOW64 folder as GetSystemWow64DirectoryW gives it; empty on 32-bit systems.
String GetSysWow64Folder();
// LoadLibraryW; under Wow64 a name without folder is looked for in the SysWOW64 folder first.
win::HMODULE LoadLibrary32(const String& AFileName);
// True when the lower-cased, trimmed name holds the system folder and does not lie below its
// exempt folders (catroot, catroot2, drivers\etc, logfiles, spool).
bool IsWow64RedirectedPath(const String& AFileName);

// Saves the mode and restores it when it goes out of scope.
class TRedirectorsModeGuard {
 public:
  TRedirectorsModeGuard() : FSaved(GetRedirectorsMode()) {}
  ~TRedirectorsModeGuard() { SetRedirectorsMode(FSaved); }
  TRedirectorsModeGuard(const TRedirectorsModeGuard&) = delete;
  TRedirectorsModeGuard& operator=(const TRedirectorsModeGuard&) = delete;

 private:
  uint8_t FSaved;
};

// Sets the native mode (0) when it goes out of scope, also after a failure: the collectors that
// leave the mode native at the end of their passes.
class TNativeRedirectorsAtEnd {
 public:
  TNativeRedirectorsAtEnd() = default;
  ~TNativeRedirectorsAtEnd() { SetRedirectorsMode(0); }
  TNativeRedirectorsAtEnd(const TNativeRedirectorsAtEnd&) = delete;
  TNativeRedirectorsAtEnd& operator=(const TNativeRedirectorsAtEnd&) = delete;
};
