#include "core/zSysFacts.h"

#include <algorithm>

#include "core/zHash.h"
#include "core/zPEFile.h"
#include "core/zSharedFunctions.h"
#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"

namespace {

bool IsNT() {
  win::OSVERSIONINFOW vi;
  return win::GetVersionExW(&vi) && vi.dwPlatformId == win::VER_PLATFORM_WIN32_NT;
}

bool FileExistsW(const String& name) {
  const win::DWORD a = win::GetFileAttributesW(name.c_str());
  return a != win::INVALID_FILE_ATTRIBUTES && !(a & win::FILE_ATTRIBUTE_DIRECTORY);
}

// ---- calls on the path helpers ----

// The module's file as the command-line resolver finds it (default extension ".dll").
String ResolveModuleFile(const String& module) {
  String name = Trim(module);
  char16_t buf[1024] = {};
  const win::DWORD n = win::ExpandEnvironmentStringsW(name.c_str(), buf, 1024);
  if (n > 0 && n <= 1024) name = Trim(String(buf));
  if (FileExistsW(name)) return name;
  String found = SearchFilePath(name, u".dll");
  if (FileExistsW(found)) return found;
  return name;
}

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
  for (win::WORD lang : {win::GetUserDefaultLangID(), win::GetSystemDefaultLangID(), win::WORD(0x409)}) {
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

String DateTimeToText(TDateTime ADateTime) { return FormatDateTime(u"DD.MM.YYYY HH:NN:SS", ADateTime); }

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
  if (!IsNT()) return false;
  char16_t buf[256] = {};
  const win::DWORD n = win::GetEnvironmentVariableW(u"SESSIONNAME", buf, 256);
  if (n == 0 || n >= 256) return false;
  return UpperCase(Trim(String(buf, n))) != u"CONSOLE";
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
    const String file = ResolveModuleFile(AModule);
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

String GetComputerDomain() {
  // NETAPI32.DLL's workstation information is not part of the stand-in: no domain is known.
  return {};
}

bool GetFileStreamList(const String& AFileName, TStrings& AList) {
  AList.Clear();
  win::HANDLE h = win::CreateFileW(AFileName.c_str(), win::GENERIC_READ,
                                   win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                   win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return false;
  std::vector<platform::StreamInfo> streams;
  const uint32_t err = platform::FileStreams(h, streams);
  win::CloseHandle(h);
  if (err != 0) return false;
  for (const auto& s : streams) AList.Add(s.name);
  return true;
}

bool DirExists(const String& APath) {
  const win::DWORD a = win::GetFileAttributesW(APath.c_str());
  return a != win::INVALID_FILE_ATTRIBUTES && (a & win::FILE_ATTRIBUTE_DIRECTORY);
}

bool RefreshExplorer() {
  // There is no shell and no shell windows collection here: nothing to tell.
  return false;
}

String GetWindowTextTimeout(win::HWND) {
  // No window of another program exists here; its text is empty.
  return {};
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
