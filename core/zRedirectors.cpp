#include "core/zRedirectors.h"

#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"

namespace {
uint8_t g_mode = 0;
}

bool IsWow64() {
  win::BOOL w = win::FALSE;
  return win::IsWow64Process(nullptr, &w) && w;
}

bool SetRedirectorsMode(uint8_t AMode) {
  bool wow = IsWow64();
  if (!wow) AMode = 0;
  switch (AMode) {
    case 0:
      g_mode = 0;
      RegDefaultExtAccesFlags = 0;
      return wow ? win::Wow64RevertWow64FsRedirection(nullptr) != win::FALSE : true;
    case 1: {
      g_mode = 1;
      RegDefaultExtAccesFlags = 0;
      void* old = nullptr;
      return win::Wow64DisableWow64FsRedirection(&old) != win::FALSE;
    }
    case 2:
      g_mode = 2;
      RegDefaultExtAccesFlags = 0x100;
      return win::Wow64RevertWow64FsRedirection(nullptr) != win::FALSE;
    case 3: {
      g_mode = 3;
      RegDefaultExtAccesFlags = 0x100;
      void* old = nullptr;
      return win::Wow64DisableWow64FsRedirection(&old) != win::FALSE;
    }
    default:
      return false;
  }
}

uint8_t GetRedirectorsMode() { return g_mode; }

bool Is64BitFileView() { return IsWow64() && (g_mode == 1 || g_mode == 3); }
bool Is64BitRegistryView() { return IsWow64() && (g_mode == 2 || g_mode == 3); }

bool IsWow64RedirectedPath(const String& AFileName) {
  String name = AnsiLowerCase(Trim(AFileName));
  String sys = AnsiLowerCase(GetSystemDir());
  if (sys.empty() || name.find(sys) == String::npos) return false;
  for (const char16_t* exempt : {u"catroot\\", u"catroot2\\", u"drivers\\etc\\", u"logfiles\\", u"spool\\"})
    if (name.compare(0, sys.size() + std::char_traits<char16_t>::length(exempt), sys + exempt) == 0) return false;
  return true;
}
