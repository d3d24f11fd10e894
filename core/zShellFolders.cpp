#include "core/zShellFolders.h"

#include <vector>

#include "core/zPathMacros.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"

namespace {

const String kExplorer = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";
const String kProfileList = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// Windows Vista and later keep the profile's folders below AppData, the older ones below the
// profile itself.
bool ProfilesOfVista() {
  win::OSVERSIONINFOW vi = {};
  vi.dwOSVersionInfoSize = sizeof vi;
  return win::GetVersionExW(&vi) && vi.dwMajorVersion >= 6;
}

// The standard folders of a profile (below it; the first of several that exists, else the first)
// and of the machine (with its environment's variables), by Windows version.
struct TStandard {
  const char16_t* name;
  bool common;  // a folder of the machine (HKEY_LOCAL_MACHINE)
  std::vector<const char16_t*> vista, older;
};

const std::vector<TStandard>& Standards() {
  static const std::vector<TStandard> k = {
      {u"Startup",
       false,
       {u"AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
       {u"Start Menu\\Programs\\Startup"}},
      {u"AppData", false, {u"AppData\\Roaming"}, {u"Application Data"}},
      {u"Local AppData", false, {u"AppData\\Local"}, {u"Local Settings\\Application Data"}},
      {u"Local Settings", false, {}, {u"Local Settings"}},
      {u"Personal", false, {u"Documents"}, {u"My Documents"}},
      {u"Cookies",
       false,
       {u"AppData\\Local\\Microsoft\\Windows\\INetCookies",
        u"AppData\\Roaming\\Microsoft\\Windows\\Cookies"},
       {u"Cookies"}},
      {u"Common Startup",
       true,
       {u"%ProgramData%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
       {u"%ALLUSERSPROFILE%\\Start Menu\\Programs\\Startup"}},
      {u"Common AppData", true, {u"%ProgramData%"}, {u"%ALLUSERSPROFILE%\\Application Data"}},
  };
  return k;
}

const TStandard* StandardOf(const String& AName, bool ACommon) {
  for (const TStandard& s : Standards())
    if (s.common == ACommon && SameText(AName, s.name)) return &s;
  return nullptr;
}

// A variable of the machine's environment; empty when it has none.
String EnvVar(const String& AName) {
  const String v = ExpandEnvPath(u"%" + AName + u"%");
  return v.find(u'%') == String::npos ? v : String();
}

// The user a hive belongs to, as the profile list names it: HKEY_USERS\.DEFAULT is the system's
// account (S-1-5-18); HKEY_CURRENT_USER the registry class's user when it has one.
String ProfileSid(win::HKEY ARoot, const String& AUser) {
  if (ARoot == win::HKEY_CURRENT_USER) return RegDefaultUserSID;
  if (SameText(AUser, u".DEFAULT")) return u"S-1-5-18";
  return AUser;
}

// The profile folder of the hive's user, without a trailing separator; empty when not known.
String ProfileFolder(win::HKEY ARoot, const String& AUser) {
  const String sid = ProfileSid(ARoot, AUser);
  if (!sid.empty()) {
    const String p = ExpandEnvPath(ReadRegString(
        win::HKEY_LOCAL_MACHINE, kProfileList + u"\\" + sid, u"ProfileImagePath", -1));
    if (!p.empty()) return NormalizeDirNoDelim(p);
  }
  if (ARoot == win::HKEY_CURRENT_USER) return NormalizeDirNoDelim(EnvVar(u"USERPROFILE"));
  // A hive mounted under its profile folder's name (an image without a profile list): the folder
  // of that name in the profiles folder, Users or Documents and Settings.
  if (ARoot == win::HKEY_USERS && !AUser.empty() && !StartsText(u"S-1-", AUser)) {
    const String drive = NormalizeDir(ExpandEnvPath(u"%SystemDrive%"));
    for (const String& dir : {ExpandEnvPath(ReadRegString(win::HKEY_LOCAL_MACHINE, kProfileList,
                                                          u"ProfilesDirectory", -1)),
                              drive + u"Users", drive + u"Documents and Settings"})
      if (!dir.empty() && dir.find(u'%') == String::npos && DirExists(NormalizeDir(dir) + AUser))
        return NormalizeDir(dir) + AUser;
  }
  return String();
}

// The registry key of the hive's user below ARoot ("" or "<user>\").
String HivePrefix(win::HKEY ARoot, const String& AUser) {
  return ARoot == win::HKEY_USERS && !AUser.empty() ? AUser + u"\\" : String();
}

// A standard folder below ABase: the first of the Windows version's list that exists, else the
// first of the other version's list that exists (a profile carried over from an older Windows),
// else the first of the version's list; empty when the version has none.
String FirstStandard(const String& ABase, const TStandard& AStandard, bool AVista) {
  const std::vector<const char16_t*>& own = AVista ? AStandard.vista : AStandard.older;
  const std::vector<const char16_t*>& other = AVista ? AStandard.older : AStandard.vista;
  for (const std::vector<const char16_t*>* list : {&own, &other})
    for (const char16_t* rel : *list) {
      const String path = ExpandEnvPath(ABase + rel);
      if (path.find(u'%') == String::npos && DirExists(path)) return path;
    }
  return own.empty() ? String() : ExpandEnvPath(ABase + own.front());
}

// A source value ("%USERPROFILE%\AppData\Roaming\...") with the user's own variables: the
// profile's (USERPROFILE, APPDATA, LOCALAPPDATA, USERNAME, HOMEDRIVE, HOMEPATH) and those of the
// user's Environment key; what remains is expanded from the machine's environment.
String ExpandForUser(win::HKEY ARoot, const String& AUser, const String& AText,
                     const String& AProfile, bool AVista) {
  String out;
  for (size_t i = 0; i < AText.size();) {
    const size_t open = AText.find(u'%', i);
    const size_t close = open == String::npos ? String::npos : AText.find(u'%', open + 1);
    if (close == String::npos) {
      out += AText.substr(i);
      break;
    }
    out += AText.substr(i, open - i);
    const String name = AText.substr(open + 1, close - open - 1);
    // A variable of the user's profile while the profile is not known: never the machine's own
    // (the current user's), the folder is not known.
    static const char16_t* const kOfProfile[] = {u"USERPROFILE", u"APPDATA",   u"LOCALAPPDATA",
                                                 u"USERNAME",    u"HOMEDRIVE", u"HOMEPATH"};
    bool ofProfile = false;
    for (const char16_t* v : kOfProfile) ofProfile = ofProfile || SameText(name, v);
    if (ofProfile && AProfile.empty() && ARoot != win::HKEY_LOCAL_MACHINE) return String();
    String value;
    if (!AProfile.empty()) {
      if (SameText(name, u"USERPROFILE"))
        value = AProfile;
      else if (SameText(name, u"APPDATA"))
        value = AProfile + (AVista ? u"\\AppData\\Roaming" : u"\\Application Data");
      else if (SameText(name, u"LOCALAPPDATA"))
        value = AProfile + (AVista ? u"\\AppData\\Local" : u"\\Local Settings\\Application Data");
      else if (SameText(name, u"USERNAME"))
        value = ExtractFileName(AProfile);
      else if (SameText(name, u"HOMEDRIVE") && AProfile.size() >= 2 && AProfile[1] == u':')
        value = AProfile.substr(0, 2);
      else if (SameText(name, u"HOMEPATH") && AProfile.size() >= 2 && AProfile[1] == u':')
        value = AProfile.substr(2);
    }
    if (value.empty() && !name.empty() && ARoot != win::HKEY_LOCAL_MACHINE)
      value = ReadRegString(ARoot, HivePrefix(ARoot, AUser) + u"Environment", name, -1);
    if (value.empty()) {
      out += AText.substr(open, close - open + 1);  // for the machine's environment
      i = close + 1;
      continue;
    }
    out += value;
    i = close + 1;
  }
  return ExpandEnvPath(out);
}

}  // namespace

TShellFolder GetShellFolder(win::HKEY ARoot, const String& AUser, const String& AName) {
  TShellFolder r;
  const String prefix = HivePrefix(ARoot, AUser);
  // The user's classes (HKEY_USERS\<SID>_Classes) keep no shell folders.
  if (ARoot == win::HKEY_USERS && EndsText(u"_Classes", AUser)) return r;
  r.Path = Trim(ReadRegString(ARoot, prefix + kExplorer + u"\\Shell Folders", AName, -1));
  if (!r.Path.empty()) return r;
  const bool common = ARoot == win::HKEY_LOCAL_MACHINE;
  const bool vista = ProfilesOfVista();
  const String profile = common ? String() : ProfileFolder(ARoot, AUser);
  const String source =
      Trim(ReadRegString(ARoot, prefix + kExplorer + u"\\User Shell Folders", AName, -1));
  if (!source.empty()) {
    r.Path = ExpandForUser(ARoot, AUser, source, profile, vista);
    // A variable that nothing here gives leaves the folder unknown.
    if (!r.Path.empty() && r.Path.find(u'%') == String::npos) return r;
    r.Path.clear();
  }
  const TStandard* standard = StandardOf(AName, common);
  if (!standard || (vista ? standard->vista : standard->older).empty()) return r;
  if (common) {
    // Below the machine's common folders (ProgramData, All Users) as its environment names them;
    // not known when the environment lacks them.
    r.Path = FirstStandard(String(), *standard, vista);
    if (r.Path.find(u'%') != String::npos) {
      r.Path.clear();
      r.NotFound = true;
    }
    return r;
  }
  if (!profile.empty()) {
    r.Path = FirstStandard(profile + u"\\", *standard, vista);
    return r;
  }
  // Windows keeps the folder for a user's hive (one with the shell's settings): here nothing
  // gives it.
  TRegistry reg;
  reg.SetRootKey(ARoot);
  r.NotFound = reg.KeyExists(prefix + kExplorer);
  return r;
}

String ShellFolderPath(win::HKEY ARoot, const String& AUser, const String& AName) {
  return GetShellFolder(ARoot, AUser, AName).Path;
}
