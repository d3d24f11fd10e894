/*
 * Answers questions about the computer and about open files through the Windows API: a machine
 * hash, name, address, Windows version and edition, and the path behind a file handle. Failures
 * come back as an empty string, zero or false. Newer kernel32 functions are looked up at run time,
 * so their absence is an ordinary failure.
 */
#include "core/zComputerInfo.h"

#include <cstring>
#include <vector>

#include "core/zHash.h"
#include "core/zLogSystem.h"
#include "core/zNativeAPI.h"
#include "core/zSharedFunctions.h"
#include "platform/WinFile.h"
#include "platform/WinMapping.h"
#include "platform/WinModule.h"
#include "platform/WinSock.h"
#include "platform/WinToken.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

String ComputerName(win::DWORD chars) {
  // One unit more than the API is told about, so the text is zero-terminated in any case.
  std::vector<char16_t> buf(chars + 1, 0);
  win::DWORD size = chars;
  if (!win::GetComputerNameW(buf.data(), &size)) return String();
  return String(buf.data());
}

win::FARPROC Kernel32Proc(const char* name) {
  win::HMODULE k32 = win::GetModuleHandleW(u"kernel32.dll");
  return k32 ? win::GetProcAddress(k32, name) : nullptr;
}

}  // namespace

String GetComputerHash() {
  String root = GetWindowsDir().substr(0, 3);
  win::DWORD serial = 0;
  // The volume serial in decimal, or "X" if the volume cannot be read. Serial 1234 on a computer
  // named "pc1" gives the MD5 of "1234PC1".
  String part =
      win::GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)
          ? UTF8ToString(std::to_string(serial))
          : String(u"X");
  return CalkStrMD5(StringToAnsi(part + AnsiUpperCase(ComputerName(200))));
}

String GetComputerNameStr() { return ComputerName(250); }

String GetComputerIP() {
  win::WSADATA data;
  if (win::WSAStartup(win::MAKEWORD(1, 1), &data) != 0) return String();
  String result;
  AnsiString name = StringToAnsi(GetComputerNameStr());
  if (win::hostent* h = win::gethostbyname(name.c_str());
      h && h->h_addr_list && h->h_addr_list[0]) {
    win::in_addr a;
    std::memcpy(&a.S_addr, h->h_addr_list[0], 4);
    result = UTF8ToString(win::inet_ntoa(a));
  }
  // Balances the successful WSAStartup, also when no address was found.
  win::WSACleanup();
  return result;
}

bool GetOSVersionInfo(win::OSVERSIONINFOEXW& AInfo) {
  AInfo = win::OSVERSIONINFOEXW();
  AInfo.dwOSVersionInfoSize = 284;
  // Zero is success here. This call is asked first because GetVersionExW can report an older
  // Windows to programs whose manifest does not name the current one.
  if (CallRtlGetVersion(reinterpret_cast<win::OSVERSIONINFOW*>(&AInfo)) == 0) return true;
  AInfo = win::OSVERSIONINFOEXW();
  AInfo.dwOSVersionInfoSize = 284;
  return win::GetVersionExW(&AInfo) != win::FALSE;
}

Cardinal GetWindowsProductType() {
  using TGetProductInfo =
      win::BOOL (*)(win::DWORD, win::DWORD, win::DWORD, win::DWORD, win::DWORD*);
  auto fn = reinterpret_cast<TGetProductInfo>(Kernel32Proc("GetProductInfo"));
  if (!fn) return 0;
  win::OSVERSIONINFOEXW v;
  GetOSVersionInfo(v);
  win::DWORD type = 0;
  if (!fn(v.dwMajorVersion, v.dwMinorVersion, v.wServicePackMajor, v.wServicePackMinor, &type))
    return 0;
  return type;
}

String zGetFileNameFromHandle2(win::HANDLE AHandle) {
  using TGetFinalPathNameByHandleW =
      win::DWORD (*)(win::HANDLE, win::LPWSTR, win::DWORD, win::DWORD);
  auto fn = reinterpret_cast<TGetFinalPathNameByHandleW>(Kernel32Proc("GetFinalPathNameByHandleW"));
  if (!fn) return String();
  std::vector<char16_t> buf(2048, 0);
  win::DWORD res = fn(AHandle, buf.data(), win::DWORD(buf.size()), 0);
  // Zero means failure; a result as large as the buffer or larger means that the path did not fit.
  if (res == 0 || res >= buf.size()) {
    win::DWORD err = win::GetLastError();
    AddToDebugLog(u"zGetFileNameFromHandle2 error, GetLastError=" + IntToStr(Int64(err)) +
                  u", res=" + IntToStr(Int64(res)));
    return String();
  }
  String name(buf.data(), res);
  // "\\?\C:\a.txt" becomes "C:\a.txt".
  if (name.compare(0, 4, u"\\\\?\\") == 0) name.erase(0, 4);
  return name;
}

String zGetFileNameFromHandle(win::HANDLE AHandle) {
  // Mapping one byte is enough to ask for the file's name. An empty file cannot be mapped this way
  // and gives an empty result.
  win::HANDLE map = win::CreateFileMappingW(AHandle, nullptr, win::PAGE_READONLY, 0, 1, nullptr);
  if (!map) return String();
  String result;
  void* view = win::MapViewOfFile(map, win::FILE_MAP_READ, 0, 0, 1);
  if (view) {
    char16_t mapped[261] = {};
    if (win::GetMappedFileNameW(win::GetCurrentProcess(), view, mapped, 260)) {
      result = mapped;
      char16_t drives[1025] = {};
      win::DWORD n = win::GetLogicalDriveStringsW(1024, drives);
      // The list holds texts such as "C:\", each with its own terminator, and ends with an empty
      // one; for "C:\" the step is 4 units.
      for (const char16_t* d = drives; n && *d && d < drives + 1024;
           d += std::char_traits<char16_t>::length(d) + 1) {
        String drive(d, 2);
        char16_t device[521] = {};
        if (!win::QueryDosDeviceW(drive.c_str(), device, 520)) continue;
        String dev = device;
        // The device name must end where a path component ends ("...Volume1" is no prefix of
        // "...Volume10\x").
        if (!dev.empty() && result.compare(0, dev.size(), dev) == 0 &&
            (result.size() == dev.size() || result[dev.size()] == u'\\')) {
          // With C: on "\Device\HarddiskVolume3", the name "\Device\HarddiskVolume3\a.txt" becomes
          // "C:\a.txt". If no drive matches, the device name is returned as it is.
          result = drive + result.substr(dev.size());
          break;
        }
      }
    }
    win::UnmapViewOfFile(view);
  }
  win::CloseHandle(map);
  return result;
}
