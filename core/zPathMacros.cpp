/*
 * Turns loosely written paths, file URLs and command lines into file paths, with registry,
 * privilege, folder and boot-time helpers beside them. ResolveCmdLineFile takes the longest route:
 * NormalizeFileName rewrites prefixes and macros and leaves remaining percent signs to
 * ExpandEnvPath, CmdLineToFile strips launchers and arguments, and shorter and shorter candidates
 * are then tested on disk. ExpandPathMacros is a separate route with its own macro names, based
 * mostly on the registry. The path functions return their best text even when no such file exists,
 * so a caller that needs a real file must test for it.
 */
#include "core/zPathMacros.h"

#include <iterator>
#include <vector>

#include "core/zNativeAPI.h"
#include "core/zRedirectors.h"
#include "core/zRegFacts.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "core/zShellFolders.h"
#include "core/zSysFacts.h"
#include "platform/WinSys.h"
#include "platform/WinToken.h"
#include "rtl/SysUtils.h"

namespace {

const String kProfileList = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

String ReplaceCI(const String& S, const String& Old, const String& New) {
  return StringReplace(S, Old, New, rfReplaceAll | rfIgnoreCase);
}

bool StartsCI(const String& S, const String& Prefix) {
  return S.size() >= Prefix.size() &&
         AnsiLowerCase(S.substr(0, Prefix.size())) == AnsiLowerCase(Prefix);
}

String NoDelim(const String& S) { return NormalizeDirNoDelim(S); }

// Short buffers of these texts lie on the stack: on the heap, a block of a kilobyte or more costs
// the allocator a sweep of its freed small blocks, at every path.
String EnvVar(const String& Name) {
  char16_t first[1024];
  win::DWORD n = win::GetEnvironmentVariableW(Name.c_str(), first, win::DWORD(std::size(first)));
  // On success the count leaves out the terminator, while a buffer that is too small gives the
  // needed size with it. A count below the buffer size is therefore a complete value, and 0 for a
  // missing variable gives an empty text.
  if (n < std::size(first)) return String(first, n);
  std::vector<char16_t> buf(n + 1);
  n = win::GetEnvironmentVariableW(Name.c_str(), buf.data(), win::DWORD(buf.size()));
  return n && n < buf.size() ? String(buf.data(), n) : String();
}

// The launcher prefixes, each tried once in this order, only on texts longer than 9 characters
// that contain a blank.
String RemoveLaunchers(String S) {
  if (S.size() <= 9 || S.find(u' ') == String::npos) return S;
  // For a prefix that ends in a blank, the number is one less than its length: "CMD.EXE " has 8
  // characters and 7 are dropped. Trim takes the blank that is left.
  static const std::pair<const char16_t*, size_t> kLaunchers[] = {
      {u"RUNDLL32.EXE ", 12}, {u"RUNDLL32 ", 8},      {u"CMD.EXE /C", 10},
      {u"CMD.EXE ", 7},       {u"EXPLORER.EXE ", 12}, {u"EXPLORER ", 8},
  };
  for (auto& [prefix, drop] : kLaunchers)
    if (StartsCI(S, prefix)) S = Trim(S.substr(drop));
  return S;
}

// Removes 800 characters from the first Needle on, when it stands at position 4 or later.
void CutAt(String& S, const String& Needle) {
  int p = Pos(Needle, S);
  if (p >= 4) S.erase(size_t(p - 1), 800);
}

// Ext carries a trailing blank, so only an extension followed by more text matches. The four
// characters of the extension itself stay: "C:\a.exe -x" matches at position 5 and is cut to its
// first 8 characters, "C:\a.exe".
void CutAfterExt(String& S, const String& Ext) {
  int p = Pos(Ext, UpperCase(S));
  if (p > 0) S.erase(size_t(p - 1) + 4, 800);
  S = Trim(S);
}

String FindOnSearchPath(const String& Name) {
  String found = SearchFilePath(Name, String());
  return FileExistsW(found) ? found : String();
}

}  // namespace

String ExpandPathMacros(const String& Path) {
  // Every macro begins with "%": a text without one (most paths) is its own expansion.
  if (Path.find(u'%') == String::npos) return Path;
  String S = Path;
  // This copy is made once from the original text. A macro name that only comes in with a replaced
  // value does not start a registry lookup in the tests below.
  const String L = AnsiLowerCase(Path);
  auto has = [&](const char16_t* m) { return L.find(m) != String::npos; };
  const win::HKEY hkcu = win::HKEY_CURRENT_USER, hklm = win::HKEY_LOCAL_MACHINE;
  // The user's shell folders as Windows finds them (the cache "Shell Folders", else "User Shell
  // Folders" expanded for the user, else the profile's standard folder).
  if (has(u"%appdata%"))
    S = ReplaceCI(S, u"%AppData%", NoDelim(ShellFolderPath(hkcu, String(), u"AppData")));
  if (has(u"%localsettings%")) {
    String v = ShellFolderPath(hkcu, String(), u"Local Settings");
    if (v.empty()) v = ShellFolderPath(hkcu, String(), u"Local AppData");
    S = ReplaceCI(S, u"%LocalSettings%", NoDelim(v));
  }
  if (has(u"%personal%"))
    S = ReplaceCI(S, u"%Personal%", NoDelim(ShellFolderPath(hkcu, String(), u"Personal")));
  if (has(u"%allusersprofile%")) {
    String all = Trim(ReadRegString(hklm, kProfileList, u"AllUsersProfile", -1));
    if (all.empty()) all = u"All Users";
    String dir = NormalizeDir(ReadRegString(hklm, kProfileList, u"ProfilesDirectory", -1));
    S = ReplaceCI(S, u"%allusersprofile%", NoDelim(dir + all));
  }
  if (has(u"%profiledir%"))
    S = ReplaceCI(S, u"%profiledir%",
                  NoDelim(ReadRegString(hklm, kProfileList, u"ProfilesDirectory", -1)));
  if (has(u"%userprofile%")) {
    // When a default user SID is set, the profile is that user's, read from the profile list; the
    // environment would name the profile of the account running this process.
    String v =
        !RegDefaultUserSID.empty()
            ? ReadRegString(hklm, kProfileList + u"\\" + RegDefaultUserSID, u"ProfileImagePath", -1)
            : EnvVar(u"USERPROFILE");
    S = ReplaceCI(S, u"%USERPROFILE%", NoDelim(v));
  }
  if (S.find(u'%') == String::npos) return S;
  const String sys = GetSystemDir(), win = GetWindowsDir();
  S = ReplaceCI(S, u"%SystemRoot%", NoDelim(win));
  S = ReplaceCI(S, u"%System32%", NoDelim(sys));
  S = ReplaceCI(S, u"%WinDir%", NoDelim(win));
  // The drive macros take two characters, such as "C:", because the path goes on with its own
  // backslash. The Program Files macros take three, "C:\", because the folder name is joined on
  // directly.
  S = ReplaceCI(S, u"%SysDisk%", sys.substr(0, 2));
  S = ReplaceCI(S, u"%SYSTEMDRIVE%", sys.substr(0, 2));
  S = ReplaceCI(S, u"%PF%", sys.substr(0, 3) + u"Program Files");
  S = ReplaceCI(S, u"%PF32%", sys.substr(0, 3) + u"Program Files (x86)");
  S = ReplaceCI(S, u"%Tmp%", NoDelim(GetMachineTempDir()));
  return S;
}

String ExpandEnvPath(const String& Path) {
  String S = Trim(Path);
  // In a 32-bit process on 64-bit Windows the environment gives the x86 folders for these two
  // names. They must be replaced before the system call below expands them. If no folder is found,
  // the macro stays in the text for that call.
  if (Is64BitFileView()) {
    // The folders the registry names; without them (a damaged or partial hive) the 64-bit ones of
    // the environment, never an empty text in place of the folder.
    auto folder = [](const String& AFromRegistry, const char16_t* AVariable) {
      const String dir = NoDelim(AFromRegistry);
      return dir.empty() ? NoDelim(EnvVar(AVariable)) : dir;
    };
    // Each folder is read only for a text that names it (as the replacement finds it).
    auto names = [](const String& AText, const char16_t* AUpper) {
      return AnsiUpperCase(AText).find(AUpper) != String::npos;
    };
    if (names(S, u"%PROGRAMFILES%")) {
      const String pf = folder(GetProgramFilesDir(), u"ProgramW6432");
      if (!pf.empty()) S = ReplaceCI(S, u"%programfiles%", pf);
    }
    if (names(S, u"%COMMONPROGRAMFILES%")) {
      const String cf = folder(GetCommonFilesDir(), u"CommonProgramW6432");
      if (!cf.empty()) S = ReplaceCI(S, u"%commonprogramfiles%", cf);
    }
  }
  if (S.find(u'%') == String::npos) return S;
  // A 520-character buffer first; a longer expansion gets the room it asks for.
  char16_t first[520];
  win::DWORD n = win::ExpandEnvironmentStringsW(S.c_str(), first, win::DWORD(std::size(first)));
  // The count includes the terminator, so a count equal to the buffer size still fits. A count of
  // 0 means failure, and the text is then returned unexpanded.
  if (n > 0 && n <= std::size(first)) return Trim(String(first));
  if (n == 0) return S;
  std::vector<char16_t> buf(n);
  n = win::ExpandEnvironmentStringsW(S.c_str(), buf.data(), win::DWORD(buf.size()));
  if (n == 0 || n > buf.size()) return S;
  return Trim(String(buf.data()));
}

String NormalizeFileName(const String& FileName) {
  String S = Trim(FileName);
  // Prefixes, each tested once in this order. A file URL becomes the path it names:
  // "file:///C:/dir/x" and "file://C:/dir/x" give "C:\dir\x", "file://server/share/x" gives
  // "\\server\share\x", "file:///dir/x" gives "\dir\x".
  if (StartsCI(S, u"file://") || StartsCI(S, u"file:\\\\")) {
    // Both spellings of the prefix are 7 characters long. At most 500 characters of the rest are
    // kept.
    S = S.substr(7, 500);
    for (char16_t& c : S)
      if (c == u'/') c = u'\\';
    if (S.size() >= 3 && S[0] == u'\\' && S[2] == u':')
      S.erase(0, 1);
    else if (!S.empty() && S[0] != u'\\' && !(S.size() >= 2 && S[1] == u':'))
      S = u"\\\\" + S;
  }
  for (const char16_t* prefix : {u"\\??\\", u"\\?\\\\", u"\\\\?\\", u"\\\\.\\"})
    if (S.compare(0, 4, prefix) == 0) S = S.substr(4, 500);
  // The leading pair of a network path is set aside while doubled separators are collapsed, since
  // it would otherwise shrink to one. "\\server\\share" becomes "\\server\share".
  bool unc = S.compare(0, 2, u"\\\\") == 0 || S.compare(0, 2, u"//") == 0;
  if (unc) S.erase(0, 2);
  S = ReplaceAll(S, u"\\\\", u"\\");
  S = ReplaceAll(S, u"//", u"\\");
  S = ReplaceAll(S, u"\\/", u"\\");
  if (unc) S = u"\\\\" + S;

  const String sys = GetSystemDir(), win = GetWindowsDir();
  S = ReplaceCI(S, u"$(runtime.windows)", win);
  S = ReplaceCI(S, u"$(runtime.system32)", sys);
  S = ReplaceCI(S, u"$(runtime.drivers)", sys + u"\\drivers");

  // Each drop count is one more than the length of its root, so the separator after the root goes
  // too: "\SystemRoot\System32\x.sys" leaves "System32\x.sys" to be joined to the Windows folder.
  // This relies on the folder texts ending in a separator.
  static const struct {
    const char16_t* root;
    size_t drop;
    bool system;
  } kRoots[] = {
      {u"\\SYSTEMROOT", 12, false}, {u"/SYSTEMROOT", 12, false}, {u"SYSTEM32", 9, true},
      {u"\\SYSTEM32", 10, true},    {u"/SYSTEM32", 10, true},    {u"\\WINDOWS", 9, false},
      {u"/WINDOWS", 9, false},      {u"\\WINNT", 7, false},      {u"/WINNT", 7, false},
      {u"\\WINXP", 7, false},       {u"/WINXP", 7, false},       {u"\\WIN_XP", 8, false},
      {u"/WIN_XP", 8, false},
  };
  const String U = UpperCase(S);
  for (auto& r : kRoots)
    if (U.compare(0, std::char_traits<char16_t>::length(r.root), r.root) == 0) {
      // The size test keeps substr from throwing when the text is the bare root with nothing after
      // it. The loop stops at the first match, because U no longer describes the changed S.
      S = (r.system ? sys : win) + (S.size() > r.drop ? S.substr(r.drop, 500) : String());
      break;
    }

  S = ReplaceCI(S, u"%SystemRoot%", NoDelim(win));
  S = ReplaceCI(S, u"%System32%", NoDelim(sys));
  S = ReplaceCI(S, u"%WinDir%", NoDelim(win));
  S = ReplaceCI(S, u"%SysDisk%", sys.substr(0, 2));
  // The folder without its trailing separator (the path goes on with one); a folder the registry
  // does not name is left to the environment below.
  if (Pos(u"%programfiles%", AnsiLowerCase(S)) > 0) {
    const String pf = NoDelim(GetProgramFilesDir());
    if (!pf.empty()) S = ReplaceCI(S, u"%ProgramFiles%", pf);
  }
  if (S.find(u'%') != String::npos) S = ExpandEnvPath(S);
  return S;
}

String CmdLineToFile(const String& CmdLine) {
  String Result = ReplaceAll(Trim(CmdLine), u"\"", u"");
  // A text that already names an existing file is returned before any cutting, so a comma or
  // semicolon inside its name is not taken for the start of arguments.
  if (FileExistsW(CmdLine)) return Result;
  Result = RemoveLaunchers(Result);
  for (const char16_t* cut : {u",", u";", u"?", u" /"}) CutAt(Result, cut);
  // The second pass catches a launcher that was behind another one. "cmd.exe /c rundll32.exe
  // x.dll,Run" loses CMD in the first pass, ",Run" in the cuts and RUNDLL32 here, which leaves
  // "x.dll".
  Result = RemoveLaunchers(Result);
  for (const char16_t* ext : {u".EXE ", u".DLL ", u".SYS "}) CutAfterExt(Result, ext);
  if ((Result.size() < 2 || Result[1] != u':') && !FileExistsW(Result)) {
    String found = FindOnSearchPath(Result);
    if (!found.empty()) Result = found;
  }
  return Result;
}

String ResolveCmdLineFile(const String& CmdLine, const String& DefaultExt) {
  String S = CmdLine;
  // Zero characters become blanks, because a zero inside the text would end it early for system
  // calls that take a zero-terminated pointer.
  for (char16_t& c : S)
    if (c == 0) c = u' ';
  S = Trim(S);
  if (S.empty()) return S;
  S = Trim(NormalizeFileName(ReplaceAll(S, u"\"", u"")));
  if (FileExistsW(S)) return S;
  S = Trim(CmdLineToFile(S));
  if (FileExistsW(S)) return S;

  // Split from the right at ".", "\", ":" and blanks, trying each head with the piece after it.
  // Only a candidate no longer than any real path is asked about, and at most a few hundred of
  // them: a line of thousands of pieces costs what its length does, not its length squared.
  constexpr size_t kMaxCandidatePath = 2048;
  constexpr int kMaxCandidates = 512;
  const String delims = u".\\: ";
  String Result = S, lastTail;
  size_t lastHead = S.size();  // the head is S's first lastHead characters
  if (S.find_first_of(delims) == String::npos) {
    Result = S + DefaultExt;
    lastTail = DefaultExt;
  } else {
    size_t head = S.size();
    int asked = 0;
    for (;;) {
      // With ".exe" as the default extension, "C:\Tools\My App -run" is first split before "
      // -run". That piece starts with a blank and is replaced by the extension, so the first
      // candidate is "C:\Tools\My App.exe" and the next is "C:\Tools\My.exe".
      const size_t p = head == 0 ? String::npos : S.find_last_of(delims, head - 1);
      if (p == String::npos) break;
      String tail = S.substr(p, head - p);
      head = p;
      lastHead = head;
      lastTail = tail;
      // A head this short is at most a drive such as "C:", so no candidate is built from it. The
      // head and tail are already recorded for the attempts after the loop.
      if (head < 3) break;
      size_t blank = tail.find(u' ');
      // Blanks are delimiters too, so a blank can only be the first character of the piece. The
      // piece is either kept whole or emptied.
      if (blank != String::npos) tail.resize(blank);
      if (tail.empty()) tail = DefaultExt;
      lastTail = tail;
      // An overlong candidate is passed over without counting as asked, since the heads still to
      // come are shorter and may fit.
      if (head + tail.size() > kMaxCandidatePath) continue;
      if (++asked > kMaxCandidates) break;
      String candidate = S.substr(0, head) + tail;
      if (FileExistsW(candidate)) return candidate;
      String found = FindOnSearchPath(candidate);
      if (!found.empty()) return found;
    }
  }
  const String lastS = S.substr(0, lastHead);
  Result = Trim(Result);
  if (FileExistsW(Result)) return Result;
  const String sys = GetSystemDir(), win = GetWindowsDir();
  String wow = GetSysWow64Folder();
  // The last attempts look in the system folders. For a bare "foo" with the default extension
  // ".sys", both driver entries name foo.sys in the Drivers folder. When none exists, the caller
  // gets Result untested.
  std::vector<String> tries = {sys + u"Drivers\\" + lastS + lastTail, sys + Result, win + Result,
                               sys + u"Drivers\\" + Result};
  if (!wow.empty()) tries.push_back(NormalizeDir(wow) + Result);
  for (const String& t : tries)
    if (FileExistsW(t)) return t;
  return Result;
}

String PathAsSpelledOnDisk(const String& APath) {
  const bool drive =
      APath.size() >= 3 && APath[1] == u':' && APath[2] == u'\\' &&
      ((APath[0] >= u'a' && APath[0] <= u'z') || (APath[0] >= u'A' && APath[0] <= u'Z'));
  if (!drive) return APath;
  String out = UpperCase(APath.substr(0, 2));
  bool found = true;
  // The position may equal the length, so that a trailing backslash yields one last empty part and
  // is kept: "c:\" comes back as "C:\".
  for (size_t pos = 3; pos <= APath.size();) {
    size_t next = APath.find(u'\\', pos);
    if (next == String::npos) next = APath.size();
    String part = APath.substr(pos, next - pos);
    // After the first part that cannot be looked up, the rest is copied as given, because its
    // parent is not confirmed. Wildcards are not looked up, since they would bring back the name
    // of some other entry.
    if (found && !part.empty() && part != u"." && part != u".." &&
        part.find_first_of(u"*?") == String::npos) {
      win::WIN32_FIND_DATAW data{};
      const String asked = out + u"\\" + part;
      const win::HANDLE h = win::FindFirstFileW(asked.c_str(), &data);
      if (h != win::INVALID_HANDLE_VALUE) {
        const String listed(data.cFileName);
        // A lookup by short 8.3 name returns the long name. The listed spelling is taken only when
        // it differs in case alone, so a short name stays as it was written.
        if (SameText(listed, part)) part = listed;
        win::FindClose(h);
      } else {
        found = false;
      }
    } else {
      found = false;
    }
    out += u"\\" + part;
    pos = next + 1;
  }
  return out;
}

String CLSIDWithoutBraces(const String& ACLSID) {
  String id = Trim(ACLSID);
  // The braces are tested separately, so a missing one does no harm. The second emptiness test is
  // needed because a lone "{" is already empty by then.
  if (!id.empty() && id.front() == u'{') id.erase(0, 1);
  if (!id.empty() && id.back() == u'}') id.pop_back();
  return id;
}

// Returns the first non-empty default value among the subkeys, in the order given. A registry
// exception counts as an empty value, so the search goes on with the next subkey. With ATrimmed
// set, a value made only of blanks is passed over as well.
String ReadCLSIDServer(win::HKEY ARoot, const String& AClassKey,
                       std::span<const char16_t* const> ASubkeys, bool ATrimmed) {
  for (const char16_t* sub : ASubkeys) {
    String v;
    try {
      TRegistry reg;
      reg.SetRootKey(ARoot);
      if (reg.OpenKeyReadOnly(AClassKey + u"\\" + sub) && reg.ValueExists(String()))
        v = reg.ReadString(String());
    } catch (const Exception&) {
      v.clear();
    }
    if (ATrimmed) v = Trim(v);
    if (!v.empty()) return v;
  }
  return String();
}

String GetCLSIDServerFile(const String& CLSID) {
  static constexpr std::array<const char16_t*, 3> kSubkeys = {u"InprocServer32", u"LocalServer32",
                                                              u"InprocServer"};
  const String id = CLSIDWithoutBraces(CLSID);
  if (id.empty()) return String();
  // The current user's registration is asked first and wins over the one in the classes root.
  // Within each root an in-process server comes before a local one.
  const String v = ReadCLSIDServer(win::HKEY_CURRENT_USER,
                                   u"Software\\Classes\\CLSID\\{" + id + u"}", kSubkeys, true);
  if (!v.empty()) return v;
  return ReadCLSIDServer(win::HKEY_CLASSES_ROOT, u"CLSID\\{" + id + u"}", kSubkeys, true);
}

namespace {

template <class T, class Read>
T ReadRegValue(win::HKEY Root, const String& Key, const String& ValueName, Integer Flags, T Missing,
               Read read) {
  try {
    TRegistry reg;
    // The access flags must be set before the key is opened to have an effect on it; -1 leaves the
    // registry object's own setting. The read callback runs inside the try block, so an exception
    // from it also gives Missing.
    if (Flags != -1) reg.ExtAccesFlags = Cardinal(Flags);
    reg.SetRootKey(Root);
    if (!reg.OpenKeyReadOnly(Key) || !reg.ValueExists(ValueName)) return Missing;
    return read(reg);
  } catch (const Exception&) {
    return Missing;
  }
}

}  // namespace

String ReadRegString(win::HKEY Root, const String& Key, const String& ValueName, Integer Flags) {
  return ReadRegValue<String>(Root, Key, ValueName, Flags, String(), [&](TRegistry& reg) {
    TRegDataType t = reg.GetDataType(ValueName);
    return t == rdString || t == rdExpandString ? reg.ReadString(ValueName) : String();
  });
}

Integer ReadRegInteger(win::HKEY Root, const String& Key, const String& ValueName, Integer Flags) {
  return ReadRegValue<Integer>(Root, Key, ValueName, Flags, -1, [&](TRegistry& reg) {
    // A value of another type gives -1, as a missing one does. A stored number that reads as -1
    // cannot be told apart from these.
    return reg.GetDataType(ValueName) == rdInteger ? reg.ReadInteger(ValueName) : Integer(-1);
  });
}

bool AdjustProcessPrivilege(const String& Name, bool Enable, win::DWORD& LastError) {
  win::HANDLE token = nullptr;
  if (!win::OpenProcessToken(win::GetCurrentProcess(),
                             win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY, &token))
    return false;
  win::TOKEN_PRIVILEGES tp;
  tp.PrivilegeCount = 1;
  if (!win::LookupPrivilegeValueW(nullptr, Name.c_str(), &tp.Privileges[0].Luid)) {
    win::CloseHandle(token);
    return false;
  }
  // Disabling removes the privilege from the process token instead of switching it off, and a
  // removed privilege cannot be enabled again in that token.
  tp.Privileges[0].Attributes = Enable ? win::SE_PRIVILEGE_ENABLED : win::SE_PRIVILEGE_REMOVED;
  bool ok =
      win::AdjustTokenPrivileges(token, win::FALSE, &tp, sizeof tp, nullptr, nullptr) != win::FALSE;
  // The call succeeds even when the token does not hold the privilege, and only the last error
  // tells. It must be read before CloseHandle can change it, and SetPrivilege relies on it being
  // 0.
  LastError = win::GetLastError();
  win::CloseHandle(token);
  return ok;
}

bool SetPrivilege(const String& Name, bool Enable) {
  win::DWORD e = 0;
  return AdjustProcessPrivilege(Name, Enable, e) && e == 0;
}

bool IsFolderEmpty(const String& Folder) {
  win::WIN32_FIND_DATAW fd;
  String mask = NormalizeDir(Folder) + u"*.*";
  win::HANDLE h = win::FindFirstFileW(mask.c_str(), &fd);
  // A folder that cannot be listed, for example because it does not exist, also counts as empty.
  if (h == win::INVALID_HANDLE_VALUE) return true;
  bool empty = true;
  do {
    String n = fd.cFileName;
    if (n != u"." && n != u"..") {
      empty = false;
      break;
    }
  } while (win::FindNextFileW(h, &fd));
  win::FindClose(h);
  return empty;
}

// Opens the volume itself, not a folder on it, so the flush covers the whole volume. Windows
// requires write access and administrator rights for this; when the open fails, the function
// returns without a report.
void FlushVolumeBuffers(char16_t DriveLetter) {
  String name = String(u"\\\\.\\") + DriveLetter + u":";
  win::HANDLE h = win::CreateFileW(name.c_str(), win::GENERIC_READ | win::GENERIC_WRITE,
                                   win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                   win::OPEN_EXISTING, 0, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return;
  win::FlushFileBuffers(h);
  win::CloseHandle(h);
}

// Reads the data from the directory entry without opening the file. A name with wildcards gives
// the first match, and SearchRec stays untouched on failure.
bool FindFileInfo(const String& FileName, TSearchRec& SearchRec) {
  win::WIN32_FIND_DATAW fd;
  win::HANDLE h = win::FindFirstFileW(FileName.c_str(), &fd);
  if (h == win::INVALID_HANDLE_VALUE) return false;
  win::FindClose(h);
  SearchRec.FindData = fd;
  SearchRec.Attr = Integer(fd.dwFileAttributes);
  // The high half is widened before the shift, so sizes of 4 GB and more survive: high 1 and low 0
  // give 4294967296.
  SearchRec.Size = Int64((uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
  SearchRec.Name = fd.cFileName;
  return true;
}

TDateTime ConvertFileTimeToLocal(const win::FILETIME& FileTime) {
  return FileTimeToLocalDateTime(FileTime);
}

TDateTime GetSystemBootTime() {
  if (!NtQuerySystemInformation) LoadNtdllAPI();
  if (!NtQuerySystemInformation) return 0;
  uint8_t buf[28] = {};
  win::ULONG got = 0;
  if (NtQuerySystemInformation(win::SystemTimeOfDayInformation, buf, sizeof buf, &got) != 0)
    return 0;
  win::FILETIME ft;
  // The answer starts with the boot time as a 64-bit count in FILETIME units, low half first.
  // Failures before this point return 0 instead of a date.
  ft.dwLowDateTime = GetLE32(buf);
  ft.dwHighDateTime = GetLE32(buf + 4);
  return FileTimeToLocalDateTime(ft);
}
