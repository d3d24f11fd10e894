#include "core/zRedirectors.h"

#include "core/zFileCache.h"
#include "core/zLogSystem.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"

TWow64DisableWow64FsRedirection Wow64DisableWow64FsRedirectionEntry = nullptr;
TWow64EnableWow64FsRedirection Wow64EnableWow64FsRedirectionEntry = nullptr;
TWow64RevertWow64FsRedirection Wow64RevertWow64FsRedirectionEntry = nullptr;
TGetSystemWow64DirectoryW GetSystemWow64DirectoryWEntry = nullptr;
TIsWow64Process IsWow64ProcessEntry = nullptr;

namespace {

uint8_t g_mode = 0;
// The pseudo handle of the own process, as GetCurrentProcess answers it.
const win::HANDLE kCurrentProcess = reinterpret_cast<win::HANDLE>(intptr_t(-1));

Integer ModeForFileCache() { return GetRedirectorsMode(); }

// Unit start: bind the entry points, mode 0, and give the file-result cache the mode for its keys.
const bool g_started = [] {
  BindWow64Entries();
  g_mode = 0;
  SetFileCacheRedirectorsModeQuery(&ModeForFileCache);
  return true;
}();

bool RedirectionOn() {
  return Wow64RevertWow64FsRedirectionEntry && Wow64RevertWow64FsRedirectionEntry(nullptr);
}

bool RedirectionOff() {
  void* old = nullptr;  // the saved state is not kept
  return Wow64DisableWow64FsRedirectionEntry && Wow64DisableWow64FsRedirectionEntry(&old);
}

// ---- calls on the module table ----
win::HMODULE LoadLibraryEntry(const String&) { return nullptr; }

}  // namespace

void BindWow64Entries() {
  Wow64DisableWow64FsRedirectionEntry = &win::Wow64DisableWow64FsRedirection;
  Wow64EnableWow64FsRedirectionEntry = nullptr;  // the stand-in has no such export
  Wow64RevertWow64FsRedirectionEntry = &win::Wow64RevertWow64FsRedirection;
  GetSystemWow64DirectoryWEntry = &win::GetSystemWow64DirectoryW;
  IsWow64ProcessEntry = &win::IsWow64Process;
}

bool IsWow64() {
  win::BOOL w = win::FALSE;
  return IsWow64ProcessEntry && IsWow64ProcessEntry(kCurrentProcess, &w) && w;
}

bool IsWow64ProcessHandle(win::HANDLE AProcess) {
  win::BOOL w = win::FALSE;
  return IsWow64ProcessEntry && IsWow64ProcessEntry(AProcess, &w) && w;
}

bool SetRedirectorsMode(uint8_t AMode) {
  const bool wow = IsWow64();
  if (!wow) AMode = 0;
  switch (AMode) {
    case 0:
      g_mode = 0;
      RegDefaultExtAccesFlags = 0;
      return wow ? RedirectionOn() : true;
    case 1:
      g_mode = 1;
      RegDefaultExtAccesFlags = 0;
      return RedirectionOff();
    case 2:
      g_mode = 2;
      RegDefaultExtAccesFlags = win::KEY_WOW64_64KEY;
      return RedirectionOn();
    case 3:
      g_mode = 3;
      RegDefaultExtAccesFlags = win::KEY_WOW64_64KEY;
      return RedirectionOff();
    default:
      return false;
  }
}

uint8_t GetRedirectorsMode() { return g_mode; }

bool Is64BitFileView() { return IsWow64() && (g_mode == 1 || g_mode == 3); }
bool Is64BitRegistryView() { return IsWow64() && (g_mode == 2 || g_mode == 3); }

bool SetRedirectorsModeByOption(const String& AValue) {
  const String letters = UpperCase(Copy(AValue, 1, 2));
  AddToDebugLog(u"X64R=" + letters);
  if (letters == u"YY") return SetRedirectorsMode(0);
  if (letters == u"YN") return SetRedirectorsMode(1);
  if (letters == u"NY") return SetRedirectorsMode(2);
  if (letters == u"NN") return SetRedirectorsMode(3);
  return false;
}

String GetSysWow64Folder() {
  if (!GetSystemWow64DirectoryWEntry) return {};
  char16_t buf[1041] = {};
  const win::UINT len = GetSystemWow64DirectoryWEntry(buf, 1041);
  if (len < 1 || len > 1040) return {};
  return String(buf, len);
}

win::HMODULE LoadLibrary32(const String& AFileName) {
  String name = AFileName;
  if (IsWow64() && ExtractFilePath(name).empty()) name = NormalizeDir(GetSysWow64Folder()) + name;
  return LoadLibraryEntry(name);
}

bool IsWow64RedirectedPath(const String& AFileName) {
  const String name = AnsiLowerCase(Trim(AFileName));
  const String sys = AnsiLowerCase(GetSystemDir());
  if (sys.empty() || name.find(sys) == String::npos) return false;
  for (const char16_t* exempt :
       {u"catroot\\", u"catroot2\\", u"drivers\\etc\\", u"logfiles\\", u"spool\\"})
    if (StartsStr(sys + exempt, name)) return false;
  return true;
}
