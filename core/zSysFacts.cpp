#include "core/zSysFacts.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/zHash.h"
#include "core/zLogSystem.h"
#include "core/zNativeAPI.h"
#include "core/zPEFile.h"
#include "core/zPathMacros.h"
#include "core/zRunShortfalls.h"
#include "core/zSharedFunctions.h"
#include "platform/WinEventLog.h"
#include "platform/WinFile.h"
#include "platform/WinProcess.h"
#include "platform/WinSys.h"
#include "platform/WinToken.h"
#include "rtl/SysUtils.h"

namespace {

// ---- string resources ----

// Language folder names of the ".mui" files by language id.
String LanguageFolderName(win::WORD lang) {
  static const std::pair<win::WORD, const char16_t*> kNames[] = {
      {0x0405, u"cs-CZ"}, {0x0406, u"da-DK"}, {0x0407, u"de-DE"}, {0x0408, u"el-GR"},
      {0x0409, u"en-US"}, {0x0809, u"en-GB"}, {0x0C0A, u"es-ES"}, {0x040A, u"es-ES"},
      {0x040B, u"fi-FI"}, {0x040C, u"fr-FR"}, {0x040E, u"hu-HU"}, {0x0410, u"it-IT"},
      {0x0411, u"ja-JP"}, {0x0412, u"ko-KR"}, {0x0413, u"nl-NL"}, {0x0414, u"nb-NO"},
      {0x0415, u"pl-PL"}, {0x0416, u"pt-BR"}, {0x0816, u"pt-PT"}, {0x0419, u"ru-RU"},
      {0x041D, u"sv-SE"}, {0x041F, u"tr-TR"}, {0x0422, u"uk-UA"}, {0x0804, u"zh-CN"},
      {0x0404, u"zh-TW"},
  };
  for (const auto& [id, name] : kNames)
    if (id == lang) return name;
  return {};
}

bool StringFromFile(const String& file, uint32_t id, String& out) {
  TPEFile pe;
  return FileExistsW(file) && pe.LoadFromFile(file) && pe.LoadStringResource(id, -1, out);
}

// The ".mui" files that may hold the module's strings: the user's language, the system's, then
// English, then any other language folder beside the module.
std::vector<String> MuiCandidates(const String& file) {
  const String dir = ExtractFilePath(file);
  const String mui = ExtractFileName(file) + u".mui";
  std::vector<String> out;
  for (win::WORD lang :
       {win::GetUserDefaultLangID(), win::GetSystemDefaultLangID(), win::WORD(0x409)}) {
    const String folder = LanguageFolderName(lang);
    if (!folder.empty()) {
      const String candidate = dir + folder + u"\\" + mui;
      if (std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(candidate);
    }
  }
  win::WIN32_FIND_DATAW fd;
  const String mask = dir + u"*";
  win::HANDLE h = win::FindFirstFileW(mask.c_str(), &fd);
  if (h != win::INVALID_HANDLE_VALUE) {
    size_t seen = 0;
    do {
      const String name(fd.cFileName);
      if (!(fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) || name == u"." || name == u"..")
        continue;
      const String candidate = dir + name + u"\\" + mui;
      if (std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(candidate);
    } while (++seen < 4096 && win::FindNextFileW(h, &fd));
    win::FindClose(h);
  }
  return out;
}

}  // namespace

String DateTimeToText(TDateTime ADateTime) {
  return FormatDateTime(u"DD.MM.YYYY HH:NN:SS", ADateTime);
}

TDateTime TextToDateTime(const String& AText) {
  // Only the fixed form: a date with "." and an optional time with ":" (no other separators).
  const String t = Trim(AText);
  const size_t blank = t.find(u' ');
  const String date = t.substr(0, blank);
  if (date.find(u'.') == String::npos) return 0;
  for (char16_t c : t)
    if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u':' || c == u' ')) return 0;
  if (date.find(u':') != String::npos) return 0;
  TDateTime dt = 0;
  return TryStrToDateTime(t, dt) ? dt : 0;
}

bool IsTermSession() {
  if (!IsWinNT()) return false;
  char16_t buf[256] = {};
  const win::DWORD n = win::GetEnvironmentVariableW(u"SESSIONNAME", buf, 256);
  if (n == 0 || n >= 256) return false;
  return UpperCase(Trim(String(buf, n))) != u"CONSOLE";
}

namespace {

// The built-in Administrators group (S-1-5-32-544), freed with the object.
class TAdminSid {
 public:
  TAdminSid() {
    win::AllocateAndInitializeSid(&win::SECURITY_NT_AUTHORITY, 2, win::SECURITY_BUILTIN_DOMAIN_RID,
                                  win::DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &FSid);
  }
  ~TAdminSid() {
    if (FSid) win::FreeSid(FSid);
  }
  TAdminSid(const TAdminSid&) = delete;
  TAdminSid& operator=(const TAdminSid&) = delete;
  win::PSID Sid() const { return FSid; }

 private:
  win::PSID FSid = nullptr;
};

class TTokenHandle {
 public:
  ~TTokenHandle() {
    if (H) win::CloseHandle(H);
  }
  win::HANDLE H = nullptr;
};

}  // namespace

bool IsAdmin() {
  if (!IsWinNT()) return false;
  TTokenHandle token;
  if (!win::OpenThreadToken(win::GetCurrentThread(), win::TOKEN_QUERY, win::TRUE, &token.H) &&
      !win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_QUERY, &token.H))
    return false;
  alignas(8) uint8_t buf[8192];
  win::DWORD len = 0;
  if (!win::GetTokenInformation(token.H, win::TokenGroups, buf, sizeof buf, &len)) return false;
  TAdminSid admins;
  if (!admins.Sid()) return false;
  win::DWORD count = 0;
  std::memcpy(&count, buf, sizeof count);
  const size_t first = offsetof(win::TOKEN_GROUPS, Groups);
  for (win::DWORD i = 0; i < count; ++i) {
    const size_t at = first + i * sizeof(win::SID_AND_ATTRIBUTES);
    if (at + sizeof(win::SID_AND_ATTRIBUTES) > sizeof buf) break;
    win::SID_AND_ATTRIBUTES g;
    std::memcpy(&g, buf + at, sizeof g);
    if (g.Sid && win::EqualSid(g.Sid, admins.Sid()) &&
        !(g.Attributes & win::SE_GROUP_USE_FOR_DENY_ONLY))
      return true;
  }
  return false;
}

bool IsAdminGroupMember() {
  if (!IsWinNT()) return false;
  TAdminSid admins;
  win::BOOL member = win::FALSE;
  return admins.Sid() && win::CheckTokenMembership(nullptr, admins.Sid(), &member) && member;
}

bool IsElevated() {
  if (!IsAdminGroupMember()) return false;
  win::OSVERSIONINFOW vi;
  if (!win::GetVersionExW(&vi) || vi.dwMajorVersion < 6) return true;
  TTokenHandle token;
  if (!win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_QUERY, &token.H)) return false;
  win::DWORD value = 0, len = 0;
  if (!win::GetTokenInformation(token.H, win::TokenElevation, &value, sizeof value, &len))
    return false;
  return value == 1 || value == 2;
}

String SearchFilePath(const String& AFileName, const String& AExt) {
  char16_t buf[500] = {};
  win::LPWSTR filePart = nullptr;
  const win::DWORD n = win::SearchPathW(nullptr, AFileName.c_str(),
                                        AExt.empty() ? nullptr : AExt.c_str(), 500, buf, &filePart);
  if (n == 0 || n >= 500) return AFileName;
  return String(buf, n);
}

String GetFileSHA1(const String& AFileName) { return CalkFileSHA1(AFileName); }

String LoadModuleString(const String& AModule, Integer AId) {
  try {
    const String file = ResolveCmdLineFile(AModule, u".dll");
    if (!FileExistsW(file)) return {};
    const uint32_t id = AId < 0 ? 0u - uint32_t(AId) : uint32_t(AId);
    String s;
    if (!StringFromFile(file, id, s)) {
      bool found = false;
      for (const String& mui : MuiCandidates(file))
        if ((found = StringFromFile(mui, id, s))) break;
      if (!found) return {};
    }
    if (s.size() > 2047) s.resize(2047);  // what a 2048-character buffer holds
    return Trim(s);
  } catch (const Exception&) {
    return {};
  }
}

String ResolveIndirectString(const String& AText) {
  if (AText.empty() || AText[0] != u'@') return AText;
  const size_t comma = AText.find(u',');
  if (comma == String::npos) return AText;
  const String module = Trim(AText.substr(1, comma - 1));
  const Integer id = StrToIntDef(Trim(AText.substr(comma + 1)), 0);
  if (id == 0) return AText;
  const String s = LoadModuleString(module, id);
  return s.empty() ? AText : s;
}

String GetProcessImageNameByHandle(win::HANDLE AProcess) {
  using TQueryFullProcessImageNameW =
      win::BOOL (*)(win::HANDLE, win::DWORD, win::LPWSTR, win::DWORD*);
  const auto query = reinterpret_cast<TQueryFullProcessImageNameW>(
      win::GetProcAddress(win::GetModuleHandleW(u"kernel32.dll"), "QueryFullProcessImageNameW"));
  if (!query) return {};
  char16_t buf[1024] = {};
  win::DWORD size = 1024;
  if (!query(AProcess, 0, buf, &size) || size > 1024) return {};
  return String(buf, size);
}

String GetProcessImageFileName(win::DWORD APid) {
  win::HANDLE h =
      win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ, win::FALSE, APid);
  if (!h) return {};
  String name = GetProcessImageNameByHandle(h);
  win::CloseHandle(h);
  return name;
}

String GetWindowTextTimeout(win::HWND AWindow) {
  // The stand-in answers WM_GETTEXT of a window through GetWindowTextW without blocking.
  char16_t buf[1024] = {};
  const int n = win::GetWindowTextW(AWindow, buf, 1024);
  return n > 0 ? Trim(String(buf, size_t(std::min(n, 1023)))) : String();
}

String GetComputerDomain() {
  if (!IsWinNT()) return {};
  // NETAPI32.DLL is bound on each call; the stand-in's module table may not offer it, and then
  // no domain is known.
  struct WKSTA_INFO_100 {
    win::DWORD wki100_platform_id;
    win::LPWSTR wki100_computername;
    win::LPWSTR wki100_langroup;
    win::DWORD wki100_ver_major;
    win::DWORD wki100_ver_minor;
  };
  using TNetWkstaGetInfo = win::DWORD (*)(win::LPWSTR, win::DWORD, uint8_t**);
  using TNetApiBufferFree = win::DWORD (*)(void*);
  win::HMODULE lib = win::LoadLibraryW(u"NETAPI32.DLL");
  if (!lib) return {};
  String result;
  const auto get = reinterpret_cast<TNetWkstaGetInfo>(win::GetProcAddress(lib, "NetWkstaGetInfo"));
  const auto release =
      reinterpret_cast<TNetApiBufferFree>(win::GetProcAddress(lib, "NetApiBufferFree"));
  uint8_t* info = nullptr;
  if (get && get(nullptr, 100, &info) == 0 && info) {
    const auto* w = reinterpret_cast<const WKSTA_INFO_100*>(info);
    if (w->wki100_langroup) result = w->wki100_langroup;
    if (release) release(info);
  }
  win::FreeLibrary(lib);
  return result;
}

bool GetFileStreamList(const String& AFileName, TStrings& AList) {
  AList.Clear();
  if (!NtQueryInformationFile) LoadNtdllAPI();
  if (!NtQueryInformationFile) return false;
  win::HANDLE h = win::CreateFileW(AFileName.c_str(), win::GENERIC_READ,
                                   win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                   win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return false;
  // 16 KB first, growing by 16 KB while the answer does not fit, up to 1 MB.
  std::vector<uint8_t> buf(16384);
  win::IO_STATUS_BLOCK io;
  win::NTSTATUS st = NtQueryInformationFile(h, &io, buf.data(), win::ULONG(buf.size()),
                                            win::FileStreamInformation);
  while (st == win::STATUS_BUFFER_OVERFLOW && buf.size() < 1048576) {
    buf.resize(buf.size() + 16384);
    st = NtQueryInformationFile(h, &io, buf.data(), win::ULONG(buf.size()),
                                win::FileStreamInformation);
  }
  win::CloseHandle(h);
  if (st != win::STATUS_SUCCESS) return false;
  const size_t filled = std::min<size_t>(io.Information, buf.size());
  // Entries: next-entry offset at 0, name length in bytes at 4, the name at 24; offset 0 ends.
  for (size_t at = 0, seen = 0; filled >= 24 && at <= filled - 24 && seen < 65536; ++seen) {
    const uint32_t next = GetLE32(&buf[at]);
    const uint32_t nameLen = GetLE32(&buf[at + 4]);
    if (nameLen > filled - at - 24) break;
    AList.Add(UTF16LEToString(&buf[at + 24], nameLen));
    if (next == 0 || next > filled - at) break;
    at += next;
  }
  return true;
}

namespace {

// Whether a name is a folder (its kind, without the attributes the file system keeps for it);
// INVALID_FILE_ATTRIBUTES for an empty one.
win::DWORD AttributesOf(const String& APath) {
  return APath.empty() ? win::INVALID_FILE_ATTRIBUTES : platform::NameKindAttributes(APath.c_str());
}

}  // namespace

bool DirExists(const String& APath) {
  const win::DWORD a = AttributesOf(APath);
  return a != win::INVALID_FILE_ATTRIBUTES && (a & win::FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExistsW(const String& APath) {
  const win::DWORD a = AttributesOf(APath);
  return a != win::INVALID_FILE_ATTRIBUTES && !(a & win::FILE_ATTRIBUTE_DIRECTORY);
}

bool PathExists(const String& APath) { return AttributesOf(APath) != win::INVALID_FILE_ATTRIBUTES; }

bool RefreshExplorer() {
  // There is no shell and no shell windows collection here: nothing to tell.
  return false;
}

bool CreateEmptyZipFile(const String& AFileName) {
  win::HANDLE h = win::CreateFileW(AFileName.c_str(), win::GENERIC_WRITE, 0, nullptr,
                                   win::CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return false;
  uint8_t record[22] = {0x50, 0x4B, 0x05, 0x06};
  win::DWORD written = 0;
  const bool ok = win::WriteFile(h, record, 22, &written, nullptr) && written == 22;
  return win::CloseHandle(h) && ok;
}

namespace {

// One record of the open log, read the way the event-log facts read it: the size asked for first,
// then at most 64 KB; its generation time (UTC) when that worked.
bool ReadOneRecord(win::HANDLE h, win::DWORD flags, win::DWORD number, TDateTime& time) {
  std::vector<uint8_t> buf(65536);
  win::DWORD read = 0, needed = 0;
  win::ReadEventLogW(h, flags, number, buf.data(), 0, &read, &needed);
  if (needed == 0 ||
      !win::ReadEventLogW(h, flags, number, buf.data(), std::min<win::DWORD>(needed, 65536), &read,
                          &needed) ||
      read < 16)
    return false;
  time = UnixToDateTime(GetLE32(&buf[12]));
  return true;
}

}  // namespace

bool GetEventLogInfo(const String& ALogName, Integer& ACount, TDateTime& AOldest,
                     TDateTime& ANewest) {
  ACount = 0;
  AOldest = ANewest = 0;
  // The log is opened once: its structure (which a big file takes long to read) serves the count
  // and both records.
  win::HANDLE h = win::OpenEventLogW(nullptr, ALogName.c_str());
  if (!h) {
    // A file at the log's place that cannot be opened as one (a link, a device, no access) or
    // reads as no log is a log not read at all: said, counted.
    const platform::RefusedLogFile refused = platform::RefusedEventLogFile();
    if (!refused.file.empty()) {
      NoteNotRead();
      AddToLog((refused.opened ? u"$QVT6684 " : u"$QVT6850 ") + LogFileName(refused.file), 2);
    }
    return false;
  }
  // A stop asked for while its structure was read leaves the rest unread: said as such (it is no
  // damage), and the log's facts are not known.
  platform::EventLogFileState state;
  bool fromFile = platform::EventLogFileFacts(h, state);
  if (fromFile && state.stopped) {
    NoteNotRead();
    AddToLog(u"$QVT2525 " + LogFileName(state.file), 2);
    win::CloseEventLog(h);
    return false;
  }
  win::DWORD count = 0;
  if (win::GetNumberOfEventLogRecords(h, &count)) ACount = Integer(count);
  // The newest record read backwards from the end, the oldest sought by its number: the same
  // records a fresh handle would read forwards and backwards.
  const bool result =
      ReadOneRecord(h, win::EVENTLOG_SEQUENTIAL_READ | win::EVENTLOG_BACKWARDS_READ, 0, ANewest);
  win::DWORD oldest = 0;
  if (count > 0 && win::GetOldestEventLogRecord(h, &oldest))
    ReadOneRecord(h, win::EVENTLOG_SEEK_READ | win::EVENTLOG_FORWARDS_READ, oldest, AOldest);
  // A log file with parts that do not read (its records read here among them) is read in part,
  // and one whose file goes on past the largest log is not read to its end: each said, with the
  // file, and the log is an object of the run not read whole (the run's exit code says so).
  fromFile = platform::EventLogFileFacts(h, state);
  if (fromFile && (state.damaged > 0 || state.unread > 0)) NoteNotRead();
  // Damage where no record read (a log cut inside its first chunk) leaves nothing read at all.
  if (fromFile && state.damaged > 0)
    AddToLog((count == 0 ? u"$QVT7402 " : u"$QVT2482 ") + LogFileName(state.file) + u" (" +
                 IntToStr(Integer(state.damaged)) + u")",
             2);
  if (fromFile && state.unread > 0) AddToLog(u"$QVT6851 " + LogFileName(state.file), 2);
  win::CloseEventLog(h);
  return result;
}
