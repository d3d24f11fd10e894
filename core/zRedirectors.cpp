/*
 * Keeps one process-wide mode and applies it in two places: the default registry access flags, and
 * the file redirection of the calling thread through kernel32 functions looked up by name. Queries
 * and mode changes first pass through the Wow64 test, which binds those functions for the current
 * machine when needed. The file-result cache reads the mode through a callback registered at unit
 * start. The scope guards of the header restore a view by calling the same setter.
 */
#include "core/zRedirectors.h"

#include "core/zFileCache.h"
#include "core/zLogSystem.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "platform/Machine.h"
#include "platform/WinFile.h"
#include "platform/WinModule.h"
#include "platform/WinSys.h"
#include "platform/WinToken.h"
#include "rtl/SysUtils.h"

TWow64DisableWow64FsRedirection Wow64DisableWow64FsRedirectionEntry = nullptr;
TWow64EnableWow64FsRedirection Wow64EnableWow64FsRedirectionEntry = nullptr;
TWow64RevertWow64FsRedirection Wow64RevertWow64FsRedirectionEntry = nullptr;
TGetSystemWow64DirectoryW GetSystemWow64DirectoryWEntry = nullptr;
TIsWow64Process IsWow64ProcessEntry = nullptr;

namespace {

// Bit 0 stands for the 64-bit file view and bit 1 for the 64-bit registry view, so 3 is both.
uint8_t g_mode = 0;
bool g_chosen = false;  // the option X64R set the mode

// One path can name different files in the two file views, so cached results must be told apart by
// mode.
Integer ModeForFileCache() { return GetRedirectorsMode(); }

// The machine whose module table the entry points were bound from (0: none yet). They are bound
// on first use rather than while the program's units start, since the machine is chosen later.
uint64_t g_boundMachine = 0;

void EnsureBound() {
  if (g_boundMachine != platform::Current().instanceId) BindWow64Entries();
}

// Unit start: mode 0, and the file-result cache gets the mode for its keys.
const bool g_started = [] {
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

}  // namespace

void BindWow64Entries() {
  // Noted before the lookups and whatever they find, so entries that are missing or cleared later
  // stay null until another machine becomes current.
  g_boundMachine = platform::Current().instanceId;
  win::HMODULE k32 = win::GetModuleHandleW(u"kernel32.dll");
  platform::BindProc(k32, "Wow64DisableWow64FsRedirection", Wow64DisableWow64FsRedirectionEntry);
  platform::BindProc(k32, "Wow64EnableWow64FsRedirection", Wow64EnableWow64FsRedirectionEntry);
  platform::BindProc(k32, "Wow64RevertWow64FsRedirection", Wow64RevertWow64FsRedirectionEntry);
  platform::BindProc(k32, "GetSystemWow64DirectoryW", GetSystemWow64DirectoryWEntry);
  platform::BindProc(k32, "IsWow64Process", IsWow64ProcessEntry);
}

bool IsWow64() {
  EnsureBound();
  win::BOOL w = win::FALSE;
  // The call's own result only says that the flag was filled in; the answer is the flag.
  return IsWow64ProcessEntry && IsWow64ProcessEntry(win::GetCurrentProcess(), &w) && w;
}

bool IsWow64ProcessHandle(win::HANDLE AProcess) {
  EnsureBound();
  win::BOOL w = win::FALSE;
  return IsWow64ProcessEntry && IsWow64ProcessEntry(AProcess, &w) && w;
}

bool SetRedirectorsMode(uint8_t AMode) {
  const bool wow = IsWow64();
  // This precedes the range check, so outside Wow64 even 7 becomes mode 0 and succeeds.
  if (!wow) AMode = 0;
  switch (AMode) {
    case 0:
      // Here and in the other cases the mode and the registry flags are stored before the file
      // switch, so they stay changed when the answer is false.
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
  // The first N adds 2 and the second adds 1: "nyx" is cut to "NY" and gives mode 2.
  static const std::pair<const char16_t*, uint8_t> kModes[] = {
      {u"YY", 0}, {u"YN", 1}, {u"NY", 2}, {u"NN", 3}};
  for (const auto& [text, mode] : kModes)
    if (letters == text) {
      // Set for valid letters even if the switch then fails or Wow64 is absent and the mode stays
      // 0.
      g_chosen = true;
      return SetRedirectorsMode(mode);
    }
  return false;
}

bool RedirectorsModeChosen() { return g_chosen; }

String GetSysWow64Folder() {
  EnsureBound();
  if (!GetSystemWow64DirectoryWEntry) return {};
  char16_t buf[1041] = {};
  const win::UINT len = GetSystemWow64DirectoryWEntry(buf, 1041);
  // 0 means failure, and a length above 1040 would not fit the buffer with its closing null, so
  // the text must not be read.
  if (len < 1 || len > 1040) return {};
  return String(buf, len);
}

win::HMODULE LoadLibrary32(const String& AFileName) {
  String name = AFileName;
  if (IsWow64() && ExtractFilePath(name).empty()) name = NormalizeDir(GetSysWow64Folder()) + name;
  return win::LoadLibraryW(name.c_str());
}

bool IsWow64RedirectedPath(const String& AFileName) {
  const String name = AnsiLowerCase(Trim(AFileName));
  const String sys = AnsiLowerCase(GetSystemDir());
  if (sys.empty() || name.find(sys) == String::npos) return false;
  // Only "drivers\etc" is exempt, not "drivers" itself: "drivers\etc\hosts" below the system
  // folder answers false, "drivers\a.sys" true.
  for (const char16_t* exempt :
       {u"catroot\\", u"catroot2\\", u"drivers\\etc\\", u"logfiles\\", u"spool\\"})
    if (StartsStr(sys + exempt, name)) return false;
  return true;
}
