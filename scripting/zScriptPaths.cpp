#include "scripting/zScriptPaths.h"

#include <vector>

#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"

namespace qvtscript {

namespace {

// Replaces every occurrence of AMacro in S, ignoring case.
void ReplaceMacro(String& S, const String& AMacro, const String& AValue) {
  String upper = AnsiUpperCase(S);
  String key = AnsiUpperCase(AMacro);
  if (upper.find(key) == String::npos) return;
  String out;
  size_t i = 0;
  while (i < S.size()) {
    size_t p = upper.find(key, i);
    if (p == String::npos) {
      out.append(S, i, String::npos);
      break;
    }
    out.append(S, i, p - i);
    out += AValue;
    i = p + key.size();
  }
  S = out;
}

String ReadRegText(win::HKEY ARoot, const String& AKey, const String& AName) {
  try {
    TRegistry reg;
    reg.SetRootKey(ARoot);
    if (!reg.OpenKeyReadOnly(AKey)) return String();
    if (!reg.ValueExists(AName)) return String();
    return reg.ReadString(AName);
  } catch (const Exception&) {
    return String();
  }
}

String EnvVar(const String& AName) {
  std::vector<char16_t> buf(1024);
  win::DWORD n = win::GetEnvironmentVariableW(AName.c_str(), buf.data(), win::DWORD(buf.size()));
  if (n == 0 || n >= buf.size()) return String();
  return String(buf.data(), n);
}

const char16_t kShellFolders[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char16_t kProfileList[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

bool StartsUpper(const String& s, const char16_t* prefix) {
  return StartsStr(prefix, UpperCase(s));
}

}  // namespace

String ExpandPathMacros(const String& APath) {
  String s = APath;
  String lower = AnsiLowerCase(s);
  auto has = [&](const char16_t* m) { return lower.find(m) != String::npos; };
  if (has(u"%appdata%"))
    ReplaceMacro(
        s, u"%AppData%",
        NormalizeDirNoDelim(ReadRegText(win::HKEY_CURRENT_USER, kShellFolders, u"AppData")));
  if (has(u"%localsettings%")) {
    String v = ReadRegText(win::HKEY_CURRENT_USER, kShellFolders, u"Local Settings");
    if (v.empty()) v = ReadRegText(win::HKEY_CURRENT_USER, kShellFolders, u"Local AppData");
    ReplaceMacro(s, u"%LocalSettings%", NormalizeDirNoDelim(v));
  }
  if (has(u"%personal%"))
    ReplaceMacro(
        s, u"%Personal%",
        NormalizeDirNoDelim(ReadRegText(win::HKEY_CURRENT_USER, kShellFolders, u"Personal")));
  if (has(u"%allusersprofile%")) {
    String all = Trim(ReadRegText(win::HKEY_LOCAL_MACHINE, kProfileList, u"AllUsersProfile"));
    if (all.empty()) all = u"All Users";
    String dir =
        NormalizeDir(ReadRegText(win::HKEY_LOCAL_MACHINE, kProfileList, u"ProfilesDirectory"));
    ReplaceMacro(s, u"%allusersprofile%", NormalizeDirNoDelim(dir + all));
  }
  if (has(u"%profiledir%"))
    ReplaceMacro(s, u"%profiledir%",
                 NormalizeDirNoDelim(
                     ReadRegText(win::HKEY_LOCAL_MACHINE, kProfileList, u"ProfilesDirectory")));
  if (has(u"%userprofile%")) {
    String v =
        RegDefaultUserSID.empty()
            ? EnvVar(u"USERPROFILE")
            : ReadRegText(win::HKEY_LOCAL_MACHINE, String(kProfileList) + u"\\" + RegDefaultUserSID,
                          u"ProfileImagePath");
    ReplaceMacro(s, u"%USERPROFILE%", NormalizeDirNoDelim(v));
  }
  String win = NormalizeDirNoDelim(GetWindowsDir());
  String sys = GetSystemDir();
  ReplaceMacro(s, u"%SystemRoot%", win);
  ReplaceMacro(s, u"%System32%", NormalizeDirNoDelim(sys));
  ReplaceMacro(s, u"%WinDir%", win);
  ReplaceMacro(s, u"%SysDisk%", Copy(sys, 1, 2));
  ReplaceMacro(s, u"%SYSTEMDRIVE%", Copy(sys, 1, 2));
  ReplaceMacro(s, u"%PF%", Copy(sys, 1, 3) + u"Program Files");
  ReplaceMacro(s, u"%PF32%", Copy(sys, 1, 3) + u"Program Files (x86)");
  ReplaceMacro(s, u"%Tmp%", NormalizeDirNoDelim(GetTempDir()));
  return s;
}

String NormalizeFileName(const String& AFileName) {
  String s = Trim(AFileName);
  String lower = LowerCase(s);
  if (StartsStr(u"file://", lower) || StartsStr(u"file:\\\\", lower)) s = Copy(s, 7, 500);
  for (const char16_t* p : {u"\\??\\", u"\\?\\\\", u"\\\\?\\", u"\\\\.\\"})
    if (StartsStr(p, s)) s = Copy(s, 5, 500);
  bool unc = StartsStr(u"\\\\", s) || StartsStr(u"//", s);
  if (unc) s.erase(0, 2);
  s = ReplaceAll(s, u"\\\\", u"\\");
  s = ReplaceAll(s, u"//", u"\\");
  s = ReplaceAll(s, u"\\/", u"\\");
  if (unc) s = u"\\\\" + s;
  ReplaceMacro(s, u"$(runtime.windows)", GetWindowsDir());
  ReplaceMacro(s, u"$(runtime.system32)", GetSystemDir());
  ReplaceMacro(s, u"$(runtime.drivers)", GetSystemDir() + u"drivers");
  struct Root {
    const char16_t* Prefix;
    int Drop;
    bool System;
  };
  static const Root roots[] = {
      {u"\\SYSTEMROOT", 12, false}, {u"/SYSTEMROOT", 12, false}, {u"SYSTEM32", 9, true},
      {u"\\SYSTEM32", 10, true},    {u"/SYSTEM32", 10, true},    {u"\\WINDOWS", 9, false},
      {u"/WINDOWS", 9, false},      {u"\\WINNT", 7, false},      {u"/WINNT", 7, false},
      {u"\\WINXP", 7, false},       {u"/WINXP", 7, false},       {u"\\WIN_XP", 8, false},
      {u"/WIN_XP", 8, false}};
  for (const auto& r : roots)
    if (StartsUpper(s, r.Prefix)) {
      s = (r.System ? GetSystemDir() : GetWindowsDir()) + Copy(s, r.Drop + 1, 500);
      break;
    }
  ReplaceMacro(s, u"%SystemRoot%", NormalizeDirNoDelim(GetWindowsDir()));
  ReplaceMacro(s, u"%System32%", NormalizeDirNoDelim(GetSystemDir()));
  ReplaceMacro(s, u"%WinDir%", NormalizeDirNoDelim(GetWindowsDir()));
  ReplaceMacro(s, u"%SysDisk%", Copy(GetSystemDir(), 1, 2));
  if (s.find(u'%') != String::npos) {
    std::vector<char16_t> buf(520);
    win::DWORD n =
        win::ExpandEnvironmentStringsW(Trim(s).c_str(), buf.data(), win::DWORD(buf.size()));
    if (n > 0 && n <= buf.size()) s = Trim(String(buf.data()));
  }
  return s;
}

String CmdLineToFile(const String& ACmdLine) {
  String s = Trim(ReplaceAll(ACmdLine, u"\"", u""));
  auto exists = [](const String& f) {
    win::DWORD a = win::GetFileAttributesW(f.c_str());
    return a != win::INVALID_FILE_ATTRIBUTES && !(a & win::FILE_ATTRIBUTE_DIRECTORY);
  };
  if (exists(ACmdLine)) return s;
  auto removePrefixes = [](String& t) {
    if (t.size() <= 9 || t.find(u' ') == String::npos) return;
    struct P {
      const char16_t* Text;
      int Len;
    };
    static const P prefixes[] = {{u"RUNDLL32.EXE ", 12}, {u"RUNDLL32 ", 8},
                                 {u"CMD.EXE /C", 10},    {u"CMD.EXE ", 7},
                                 {u"EXPLORER.EXE ", 12}, {u"EXPLORER ", 8}};
    for (const auto& p : prefixes)
      if (StartsUpper(t, p.Text)) t = Trim(Copy(t, p.Len + 1));
  };
  removePrefixes(s);
  for (const char16_t* cut : {u",", u";", u"?", u" /"}) {
    size_t p = s.find(cut);
    if (p != String::npos && p >= 3) s.erase(p);
  }
  removePrefixes(s);
  for (const char16_t* ext : {u".EXE ", u".DLL ", u".SYS "}) {
    size_t p = UpperCase(s).find(ext);
    if (p != String::npos) s = Trim(s.substr(0, p + 4));
  }
  return s;
}

}  // namespace qvtscript
