/*
 * A toolbox of helpers for folders, file names, masks, registry root names, file writing and small
 * text or variant values. The folder getters share one cache behind a mutex, refilled when the
 * current machine changes or when InitSystemFolders is called. The display functions turn drive
 * paths into the host paths behind them and escape characters that would spoil a line of text.
 * Files are written so that a failed write is not taken for a finished one: WriteWholeFile goes
 * through a temporary name, and TNewFileStream removes its file unless Commit or Release was
 * called.
 */
#include "core/zSharedFunctions.h"

#include <algorithm>
#include <mutex>

#include "core/zLogSystem.h"
#include "core/zRunShortfalls.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "platform/WinMessage.h"
#include "platform/WinReg.h"
#include "platform/WinShell.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"

namespace {

// Each Windows-1251 byte as a code page 866 byte; characters 866 lacks become near forms or "?".
const uint8_t kWinToDos[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    0x3F, 0x3F, 0x27, 0x3F, 0x22, 0x3A, 0xC5, 0xD8, 0x3F, 0x25, 0x3F, 0x3C, 0x3F, 0x3F, 0x3F, 0x3F,
    0x3F, 0x27, 0x27, 0x22, 0x22, 0x07, 0x2D, 0x2D, 0x3F, 0x54, 0x3F, 0x3E, 0x3F, 0x3F, 0x3F, 0x3F,
    0xFF, 0xF6, 0xF7, 0x3F, 0xFD, 0x3F, 0xB3, 0x15, 0xF0, 0x63, 0xF2, 0x3C, 0xBF, 0x2D, 0x52, 0xF4,
    0xF8, 0x2B, 0x49, 0x69, 0x3F, 0xE7, 0x14, 0xFA, 0xF1, 0xFC, 0xF3, 0x3E, 0x3F, 0x3F, 0x3F, 0xF5,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
};

// The mutex guards all the other fields: Cached and InitSystemFolders hold it while they read or
// fill them.
struct FolderCache {
  std::mutex mu;
  uint64_t machine = 0;  // instanceId of the machine the cache was filled from
  String system, windows, temp, machineTemp, profile;
};

// A static inside the function is built on first use, so the cache also works when another file's
// static initializer asks for a folder.
FolderCache& Cache() {
  static FolderCache c;
  return c;
}

// A Get...W call's text: the buffer grows when the first 260 characters are not enough.
template <class F>
String ReadPathText(F get) {
  // These calls return the length without the final zero when the text fits, and the size needed
  // when it does not. A path of 300 characters first gives 301, which is not below 260, so the
  // buffer grows to 302 and the second call returns 300. A value that grew again in between gives
  // an empty text, as does a failed call, which returns 0.
  std::vector<char16_t> buf(win::MAX_PATH, 0);
  win::DWORD n = get(buf.data(), win::DWORD(buf.size()));
  if (n >= buf.size()) {
    buf.assign(n + 1, 0);
    n = get(buf.data(), win::DWORD(buf.size()));
    if (n >= buf.size()) return {};
  }
  return String(buf.data(), n);
}

String EnvText(const char16_t* name) {
  return ReadPathText(
      [&](char16_t* b, win::DWORD n) { return win::GetEnvironmentVariableW(name, b, n); });
}

// The caller must hold c.mu. The profile has to be read before the Windows folder is checked
// against it further down.
void FillCache(FolderCache& c) {
  c.machine = platform::Current().instanceId;
  c.profile = NormalizeDir(EnvText(u"USERPROFILE"));
  c.temp =
      NormalizeDir(ReadPathText([](char16_t* b, win::DWORD n) { return win::GetTempPathW(n, b); }));
  // An examined machine's own temporary folder is its user's, not the one the program writes its
  // own files to (on Windows and on this computer they are the same).
  c.machineTemp = NormalizeDir(EnvText(u"TEMP"));
  if (c.machineTemp.empty()) c.machineTemp = c.temp;
  c.windows = NormalizeDir(
      ReadPathText([](char16_t* b, win::DWORD n) { return win::GetWindowsDirectoryW(b, n); }));
  c.system = NormalizeDir(
      ReadPathText([](char16_t* b, win::DWORD n) { return win::GetSystemDirectoryW(b, n); }));
  // A Windows folder inside the user's profile (a redirected or virtualised one): SystemRoot wins
  // when it names an existing folder.
  if (Pos(AnsiLowerCase(c.profile), AnsiLowerCase(c.windows)) > 0) {
    String root = NormalizeDir(EnvText(u"SystemRoot"));
    if (!root.empty() && DirExists(root)) c.windows = root;
  }
}

// Takes the wanted field as a member pointer, so all getters share one check. The machine is
// compared on each call; the text is copied while the lock is still held, so a refill by another
// thread cannot change it under the caller.
String Cached(String FolderCache::*field) {
  FolderCache& c = Cache();
  std::lock_guard<std::mutex> g(c.mu);
  if (c.machine != platform::Current().instanceId) FillCache(c);
  return c.*field;
}

// Two characters the same without case (as platform::FoldChar folds them; ASCII inline).
inline bool SameFoldedChar(char16_t a, char16_t b) {
  if (a == b) return true;
  if (a < 0x80 && b < 0x80) {
    // The lower-case ASCII letters lie 32 above the upper-case ones, so 'a' (97) becomes 'A' (65)
    // without a call to FoldChar.
    if (a >= u'a' && a <= u'z') a = char16_t(a - 32);
    if (b >= u'a' && b <= u'z') b = char16_t(b - 32);
    return a == b;
  }
  return platform::FoldChar(a) == platform::FoldChar(b);
}

// "*" any run, "?" one character, without case.
bool WildMatch(StringView name, StringView mask) {
  // starM remembers the last "*" seen and starN the place in the name where its run began; npos
  // means that no star has come yet.
  size_t n = 0, m = 0, starM = StringView::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == u'*') {
      starM = m++;
      starN = n;
    } else if (m < mask.size() && (mask[m] == u'?' || SameFoldedChar(mask[m], name[n]))) {
      ++m;
      ++n;
    } else if (starM != StringView::npos) {
      // On a mismatch the last star takes one more character and matching restarts behind it. With
      // "abcb" and "*b" the first "b" fits but "c" is left over, so the star grows to "abc" and
      // the last "b" matches. Earlier stars need no second try, so no recursion is needed.
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  // Stars left at the end stand for an empty run, so "*" matches an empty name. Any other rest of
  // the mask, a "?" included, means no match.
  return m == mask.size();
}

template <class Get>
bool MatchesAny(const String& Name, int count, Get get) {
  // The comparison with the lower-cased name is a quick way out for lists kept in lower case;
  // entries in other case still match through WildMatch.
  String lower = AnsiLowerCase(Name);
  for (int i = 0; i < count; ++i) {
    const String& e = get(i);
    if (e == lower || WildMatch(Name, e)) return true;
  }
  return false;
}

bool IsBlank(const String& s) { return Trim(s).empty(); }

}  // namespace

String ReplaceAll(const String& S, const String& OldPattern, const String& NewPattern) {
  // An empty pattern would be found at every position without moving on, so the loop would not
  // end.
  if (OldPattern.empty()) return S;
  size_t p = S.find(OldPattern);
  if (p == String::npos) return S;
  String out;
  out.reserve(S.size());
  size_t from = 0;
  while (p != String::npos) {
    out.append(S, from, p - from);
    out += NewPattern;
    // The search goes on behind the replaced piece, and inserted text is not searched again: "aaa"
    // with "aa" to "b" gives "ba".
    from = p + OldPattern.size();
    p = S.find(OldPattern, from);
  }
  out.append(S, from, String::npos);
  return out;
}

// Brings a folder name to one form with backslashes and one at the end, so that a file name can be
// appended directly. "C:/Temp" becomes "C:\Temp\"; an empty path stays empty and does not turn
// into the root.
String NormalizeDir(const String& Path) {
  if (Path.empty()) return Path;
  String s = Path;
  for (auto& c : s)
    if (c == u'/') c = u'\\';
  if (s.back() != u'\\') {
    char16_t c = s[0];
    // A single letter is taken as a drive: "c" gives "c:\". "C:" has its colon already and only
    // gets the backslash.
    bool letter = s.size() == 1 && ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'));
    s += letter ? u":\\" : u"\\";
  }
  // Has to be tested after the slashes are turned and before doubled backslashes are merged:
  // "//srv/x" is a network name too, and merging takes one of its two leading backslashes, which
  // is put back below.
  bool unc = s.size() >= 2 && s[0] == u'\\' && s[1] == u'\\';
  s = ReplaceAll(s, u"\\\\", u"\\");
  if (unc) s.insert(s.begin(), u'\\');
  return s;
}

namespace {
// Control characters, line and paragraph separators and the marks that switch the writing
// direction: in a shown name they could break the line or make its text appear in another order.
bool ShownEscaped(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
         c == 0x200F || c == 0x061C;
}
}  // namespace

// Writes such characters as their hexadecimal code, two digits up to FF and four above: a tab
// becomes "<09>", U+202E becomes "<202E>". The result is meant for showing and may no longer open
// the file. A name without them is returned unchanged.
String EscapeControlChars(const String& AName) {
  size_t i = 0;
  while (i < AName.size() && !ShownEscaped(AName[i])) ++i;
  if (i == AName.size()) return AName;
  String out = AName.substr(0, i);
  for (; i < AName.size(); ++i) {
    const char16_t c = AName[i];
    if (ShownEscaped(c))
      out += u"<" + IntToHex(Integer(c), c > 0xFF ? 4 : 2) + u">";
    else
      out += c;
  }
  return out;
}

namespace {

// A name of this computer's files that does not resolve (a folder on its way is missing, or is a
// file): the path it names below its drive's root, as it was written.
String UnresolvedHostName(const platform::Machine& AMachine, const String& AName) {
  const platform::Volume* v = AMachine.FindVolume(AName[0]);
  if (!v) return AName;
  // The rest of the name begins with its own slash, so those at the end of the root go: "/mnt/c/"
  // and "C:\a\b" give "/mnt/c/a/b". A root of "/" becomes empty, and "C:\a" gives "/a".
  String root = platform::HostTextToString(v->hostRoot);
  while (!root.empty() && root.back() == u'/') root.pop_back();
  String rest = AName.substr(2);
  for (char16_t& c : rest)
    if (c == u'\\') c = u'/';
  return root + rest;
}

// The host path a drive path of the machine names, archive chain and stream name kept: resolved
// as far as it is there, the rest as written; on the program's drives below their gate. Empty
// when it is no drive path of the machine.
String HostNameOf(const platform::Machine& AMachine, const String& AName) {
  if (AName.size() < 3 || AName[1] != u':' || AName[2] != u'\\') return String();
  // The file itself ends at the archive chain ("/{") or at a stream name (":" after the drive).
  size_t end = AName.find(u'/');
  // The search starts at index 2 to skip the drive's own colon. For "C:\d\f.txt:s" the file is
  // "C:\d\f.txt" and the tail ":s".
  const size_t stream = AName.find(u':', 2);
  // npos is the largest value, so this picks the nearer of the two ends even when only one was
  // found.
  if (stream < end) end = stream;
  const String tail = end == String::npos ? String() : AName.substr(end);
  platform::ResolvedPath rp;
  if (platform::ResolveHostPath(AMachine, AName.substr(0, end), rp) == 0 && !rp.host.empty()) {
    // A path beyond the system's length limit is reached through an open folder: shown as named.
    return platform::HostTextToString(rp.anchor ? rp.logical : rp.host) + tail;
  }
  // A path that is not there (a folder on the way missing) is still the host path it names:
  // below its drive's gate on the program's drives, never by the gate.
  std::string host;
  if (platform::GatedHostPath(AMachine, AName.substr(0, end), host))
    return platform::HostTextToString(host) + tail;
  const platform::Volume* v = AMachine.FindVolume(AName[0]);
  // A drive with a gate gets no fallback: its name must come from GatedHostPath above, so an
  // ungated path is not handed out for it.
  if (!v || !v->gate.empty()) return String();
  return UnresolvedHostName(AMachine, AName.substr(0, end)) + tail;
}

}  // namespace

String LogFileName(const String& AName) { return VerbatimName(DisplayFileName(AName)); }

String DisplayFileName(const String& AName) {
  const platform::Machine& m = platform::Current();
  // Anything that does not start like "C:\", such as a network name or a bare file name, has no
  // host path and is only escaped.
  if (AName.size() < 3 || AName[1] != u':' || AName[2] != u'\\') return EscapeControlChars(AName);
  // On an examined machine the drives of this computer's folders (the temporary and program
  // drives, the view of what the user named) are shown as those folders; the machine's own
  // volumes as written.
  if (m.kind != platform::MachineKind::Host) {
    const platform::Volume* v = m.FindVolume(AName[0]);
    if (!v || v->gate.empty()) return EscapeControlChars(AName);
  }
  const String host = HostNameOf(m, AName);
  // A name that cannot be mapped is shown as the drive path it came as, so the result does not
  // turn empty because the mapping failed.
  return EscapeControlChars(host.empty() ? AName : host);
}

// Unlike DisplayFileName this returns the host path without escaping, and an empty text when there
// is none, which the caller has to check.
String HostFileName(const String& AName) { return HostNameOf(platform::Current(), AName); }

// Turns a host path typed by the user, such as "/home/x", into a drive path. The trimmed copy
// serves only the test and the conversion: any other input, or a path that maps to no drive, comes
// back exactly as given.
String UserFileName(const String& AName, bool AFolder) {
  const String name = Trim(AName);
  // "//server/share" is a network name, as Windows reads it.
  if (name.empty() || name[0] != u'/' || (name.size() > 1 && name[1] == u'/')) return AName;
  const String drive = platform::UserHostPathToDrivePath(platform::StringToHostName(name), AFolder);
  return drive.empty() ? AName : drive;
}

// Separates "not there" from "could not look". Codes outside this list, such as access denied,
// give false, because the file may well exist.
bool IsMissingFileError(const String& AFileName, uint32_t AError) {
  switch (AError) {
    case win::ERROR_FILE_NOT_FOUND:
    case win::ERROR_PATH_NOT_FOUND:
    case win::ERROR_INVALID_DRIVE:
    case win::ERROR_BAD_NETPATH:
    case win::ERROR_BAD_NET_NAME:
    case win::ERROR_BAD_PATHNAME:
      return true;
    // For a text that is no drive path, an invalid name means that no such file can exist, so it
    // counts as missing. A full path like "C:\a?b" does not: the name was refused, which says
    // nothing about absence.
    case win::ERROR_INVALID_NAME: {
      const String n = Trim(AFileName);
      const bool drivePath = n.size() >= 3 && n[1] == u':' && (n[2] == u'\\' || n[2] == u'/');
      return !drivePath;
    }
    default:
      return false;
  }
}

// False means that the file exists or that its state could not be found out, so it is no proof
// that the file can be opened. The error code is read directly after the failed call.
bool FileIsMissing(const String& AFileName) {
  if (Trim(AFileName).empty()) return true;
  if (win::GetFileAttributesW(AFileName.c_str()) != win::INVALID_FILE_ATTRIBUTES) return false;
  return IsMissingFileError(AFileName, win::GetLastError());
}

// All backslashes at the end go, so "C:\" becomes "C:", which Windows reads as the current folder
// of that drive, and "\" becomes empty. Callers that need a root have to put the backslash back.
String NormalizeDirNoDelim(const String& Path) {
  String s = NormalizeDir(Path);
  while (!s.empty() && s.back() == u'\\') s.pop_back();
  return s;
}

// Refills the cache even when the machine is the same. Cached does not notice a changed TEMP or
// USERPROFILE, so this call is what brings such a change in.
void InitSystemFolders() {
  FolderCache& c = Cache();
  std::lock_guard<std::mutex> g(c.mu);
  FillCache(c);
}

// These getters return folders that end in a backslash, or an empty text when the system gave
// none.
String GetSystemDir() { return Cached(&FolderCache::system); }
String GetWindowsDir() { return Cached(&FolderCache::windows); }
String GetTempDir() { return Cached(&FolderCache::temp); }
String GetMachineTempDir() { return Cached(&FolderCache::machineTemp); }
String GetUserProfileDir() { return Cached(&FolderCache::profile); }

void ShellExecuteFile(const String& FileName, const String& Parameters, const String& Directory,
                      int ShowCmd) {
  win::ShellExecuteW(nullptr, u"open", FileName.c_str(), Parameters.c_str(), Directory.c_str(),
                     ShowCmd);
}

// Takes the long names and the usual short forms, without regard to case or outer blanks. An
// unknown name gives a null key, which callers must test before use.
win::HKEY StrToRootKey(const String& Name) {
  String n = UpperCase(Trim(Name));
  if (n == u"HKEY_LOCAL_MACHINE" || n == u"HKLM") return win::HKEY_LOCAL_MACHINE;
  if (n == u"HKEY_CLASSES_ROOT" || n == u"HKCR") return win::HKEY_CLASSES_ROOT;
  if (n == u"HKEY_CURRENT_USER" || n == u"HKCU") return win::HKEY_CURRENT_USER;
  if (n == u"HKEY_CURRENT_CONFIG" || n == u"HKCC") return win::HKEY_CURRENT_CONFIG;
  if (n == u"HKEY_USERS" || n == u"HKUS" || n == u"HKU") return win::HKEY_USERS;
  if (n == u"HKEY_PERFORMANCE_DATA") return win::HKEY_PERFORMANCE_DATA;
  if (n == u"HKEY_DYN_DATA") return win::HKEY_DYN_DATA;
  return nullptr;
}

// Gives the long form only, so "HKLM" sent through both functions comes back as
// "HKEY_LOCAL_MACHINE". A key that is not a predefined root gives an empty text.
String RootKeyToStr(win::HKEY Key) {
  if (Key == win::HKEY_CLASSES_ROOT) return u"HKEY_CLASSES_ROOT";
  if (Key == win::HKEY_CURRENT_USER) return u"HKEY_CURRENT_USER";
  if (Key == win::HKEY_LOCAL_MACHINE) return u"HKEY_LOCAL_MACHINE";
  if (Key == win::HKEY_USERS) return u"HKEY_USERS";
  if (Key == win::HKEY_PERFORMANCE_DATA) return u"HKEY_PERFORMANCE_DATA";
  if (Key == win::HKEY_CURRENT_CONFIG) return u"HKEY_CURRENT_CONFIG";
  if (Key == win::HKEY_DYN_DATA) return u"HKEY_DYN_DATA";
  return {};
}

// Pads but does not cut: 7 becomes "07" and 123 stays "123".
String TwoDigits(Int64 AValue) {
  String s = IntToStr(AValue);
  return s.size() < 2 ? u"0" + s : s;
}

// Splits a duration, not a time of day, so hours run past 24: 90000000 gives "25:00:00". With
// milliseconds, 3725042 gives "01:02:05.042"; the fraction is padded to three digits, or 42 would
// read as 420.
String MSecToTimeStr(Integer MSec, bool WithMSec) {
  Int64 ms = MSec;
  String s = TwoDigits(ms / 3600000) + u":" + TwoDigits(ms % 3600000 / 60000) + u":" +
             TwoDigits(ms % 60000 / 1000);
  if (WithMSec) {
    String z = IntToStr(ms % 1000);
    while (z.size() < 3) z.insert(z.begin(), u'0');
    s += u"." + z;
  }
  return s;
}

bool MatchesMaskList(const String& Name, const TStrings& List) {
  return MatchesAny(Name, List.Count(), [&](int i) -> const String& { return List[i]; });
}

bool MatchesMaskList(const String& Name, const std::vector<String>& List) {
  return MatchesAny(Name, int(List.size()),
                    [&](int i) -> const String& { return List[size_t(i)]; });
}

// Returns 0 for a time that cannot be converted or encoded, so callers should take 0 as unknown.
TDateTime FileTimeToLocalDateTime(const win::FILETIME& FileTime) {
  win::FILETIME local;
  win::SYSTEMTIME st;
  if (!win::FileTimeToLocalFileTime(&FileTime, &local) || !win::FileTimeToSystemTime(&local, &st))
    return 0;
  TDateTime d = 0, t = 0;
  if (!TryEncodeDate(st.wYear, st.wMonth, st.wDay, d) ||
      !TryEncodeTime(st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, t))
    return 0;
  // In a TDateTime before day 0 the fraction still counts forward within the day, so it has to be
  // subtracted: day -1 at 06:00 is -1.25, whereas adding would give -0.75.
  return d >= 0 ? d + t : d - t;
}

// Creates the missing parents first by calling itself: for "C:\a\b" it makes "C:\a" and then
// "C:\a\b", and it stops at "C:", which cannot be created. Exceptions become false; parents
// already made stay when a later step fails.
bool SafeForceDirectories(const String& Path) {
  try {
    String dir = NormalizeDirNoDelim(Path);
    if (dir.empty()) return false;
    if (DirExists(dir)) return true;
    size_t k = dir.find_last_of(u'\\');
    if (k != String::npos && k > 0) {
      String parent = dir.substr(0, k);
      bool driveRoot = parent.size() == 2 && parent[1] == u':';
      bool uncRoot = parent.size() <= 1;
      if (!driveRoot && !uncRoot && !SafeForceDirectories(parent)) return false;
    }
    if (win::CreateDirectoryW(dir.c_str(), nullptr)) return true;
    // Another thread or process may have made the folder since the check above, which is as good
    // as success. DirExists rules out a file of that name.
    return win::GetLastError() == win::ERROR_ALREADY_EXISTS && DirExists(dir);
  } catch (...) {
    return false;
  }
}

bool WriteWholeFile(const String& AFileName, const uint8_t* AData, size_t ASize, bool AReplace,
                    win::DWORD* AError) {
  // The data goes to a neighbouring name first and takes the real name only once it is complete
  // and flushed, so a write that breaks off leaves the old file as it was. Being in the same
  // folder, the file can simply be renamed.
  const String temp = AFileName + u".new";
  // Each failure passes through here, so it is noted as a shortfall, and the caller gets a nonzero
  // code even if Windows reported none.
  auto fail = [&](win::DWORD e) {
    if (AError) *AError = e ? e : win::ERROR_CANTWRITE;
    NoteNotWritten();  // a record, a report or an undo file that is not on disk
    return false;
  };
  const win::DWORD left = win::GetFileAttributesW(temp.c_str());
  if (left != win::INVALID_FILE_ATTRIBUTES && !(left & win::FILE_ATTRIBUTE_DIRECTORY))
    win::DeleteFileW(temp.c_str());  // what a write that was cut off left
  // CREATE_NEW fails if the temporary name is still taken, for instance by a folder or by another
  // writer, so nothing foreign is overwritten.
  win::HANDLE h = win::CreateFileW(temp.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW,
                                   win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return fail(win::GetLastError());
  bool ok = true;
  for (size_t done = 0; ok && done < ASize;) {
    // WriteFile takes a 32-bit length, so large data goes out in parts of at most 1 GiB: 2.5 GiB
    // takes three calls if each part is written fully.
    const win::DWORD part = win::DWORD(std::min<size_t>(ASize - done, size_t(1) << 30));
    win::DWORD n = 0;
    // A call that succeeds but writes nothing counts as a failure; otherwise the loop would repeat
    // the same part forever.
    ok = win::WriteFile(h, AData + done, part, &n, nullptr) && n > 0;
    done += n;
  }
  win::DWORD e = ok ? 0 : win::GetLastError();
  // Flushed before the rename, so the final name does not come to stand for data that is still
  // only in memory.
  if (ok && !win::FlushFileBuffers(h)) {
    ok = false;
    e = win::GetLastError();
  }
  // The close comes first in the condition, so the handle is closed after an error too; the
  // earlier error code is then kept.
  if (!win::CloseHandle(h) && ok) {
    ok = false;
    e = win::GetLastError();
  }
  // Without AReplace an existing target makes the move fail: the old file stays and the temporary
  // one is deleted below.
  if (ok && !win::MoveFileExW(
                temp.c_str(), AFileName.c_str(),
                win::MOVEFILE_WRITE_THROUGH | (AReplace ? win::MOVEFILE_REPLACE_EXISTING : 0))) {
    ok = false;
    e = win::GetLastError();
  }
  if (ok) return true;
  win::DeleteFileW(temp.c_str());
  return fail(e);
}

TNewFileStream::TNewFileStream(const String& AFileName) : FName(AFileName) {
  // CREATE_NEW refuses an existing file, so the file removed later by Discard is one this object
  // made. Sharing is 0, so nobody else can open it while it is being written.
  FHandle = win::CreateFileW(FName.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW,
                             win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (FHandle == win::INVALID_HANDLE_VALUE) {
    FLastError = win::GetLastError();
    throw EFCreateError(u"Cannot create file \"" + FName + u"\" (" + ErrorCodeText(FLastError) +
                        u")");
  }
  Opened();
}

TNewFileStream::TNewFileStream(const String& AFileName, std::nothrow_t) : FName(AFileName) {
  FHandle = win::CreateFileW(FName.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW,
                             win::FILE_ATTRIBUTE_NORMAL, nullptr);
  // Failure is left in FHandle and FLastError instead of being raised; Create reads both.
  if (FHandle == win::INVALID_HANDLE_VALUE)
    FLastError = win::GetLastError();
  else
    Opened();
}

// Remembers the volume and file index, which identify the file itself whatever its name. If they
// cannot be read, FKnown is not set and Discard has only the name to go by.
void TNewFileStream::Opened() {
  win::BY_HANDLE_FILE_INFORMATION info{};
  if (!win::GetFileInformationByHandle(FHandle, &info)) return;
  FKnown = true;
  FVolume = info.dwVolumeSerialNumber;
  FIndexHigh = info.nFileIndexHigh;
  FIndexLow = info.nFileIndexLow;
}

std::unique_ptr<TNewFileStream> TNewFileStream::Create(const String& AFileName,
                                                       win::DWORD& AError) {
  auto f = std::make_unique<TNewFileStream>(AFileName, std::nothrow);
  AError = f->FLastError;
  // The stream is destroyed on this return, but its handle is invalid, so the destructor does not
  // touch a file that already stood under the name.
  if (f->FHandle == win::INVALID_HANDLE_VALUE) {
    if (!AError) AError = win::ERROR_CANTWRITE;
    return nullptr;
  }
  return f;
}

TNewFileStream::~TNewFileStream() {
  // A handle still open means that neither Commit nor Release was called, for example because an
  // exception is passing through; the unfinished file is then removed.
  if (FHandle != win::INVALID_HANDLE_VALUE) Discard();
}

void TNewFileStream::Discard() {
  // The own handle has to be closed first, because it was opened without sharing and would block
  // the open below.
  Release();
  // The name goes only while it names this file: another writer may have made it anew since
  // (the file was removed meanwhile).
  win::HANDLE h =
      win::CreateFileW(FName.c_str(), win::FILE_READ_ATTRIBUTES,
                       win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                       nullptr, win::OPEN_EXISTING, win::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return;
  win::BY_HANDLE_FILE_INFORMATION info{};
  // If the name now leads to another file, the index or the volume differs and that file stays.
  // The reparse flag above makes the check look at a link itself and not at its target.
  const bool ours =
      !FKnown ||
      (win::GetFileInformationByHandle(h, &info) && info.dwVolumeSerialNumber == FVolume &&
       info.nFileIndexHigh == FIndexHigh && info.nFileIndexLow == FIndexLow);
  win::CloseHandle(h);
  if (ours) win::DeleteFileW(FName.c_str());
}

// Does not raise: on an error it stops, keeps the code in FLastError and returns the bytes written
// so far, so callers must compare the result with ACount. FWritten grows by that same number.
Int64 TNewFileStream::Write(const void* ABuffer, Int64 ACount) {
  const uint8_t* p = static_cast<const uint8_t*>(ABuffer);
  Int64 left = ACount;
  while (left > 0) {
    win::DWORD n = 0;
    const win::DWORD part = win::DWORD(std::min<Int64>(left, 1 << 30));
    if (!win::WriteFile(FHandle, p, part, &n, nullptr) || n == 0) {
      FLastError = win::GetLastError();
      if (!FLastError) FLastError = win::ERROR_CANTWRITE;
      break;
    }
    p += n;
    left -= n;
  }
  FWritten += ACount - left;
  return ACount - left;
}

// The file is only appended to, so FWritten is both position and size. Asking for the position or
// seeking to where the stream already stands works; after 100 bytes a seek to 100 from the
// beginning is accepted and one to 0 raises.
Int64 TNewFileStream::Seek(Int64 AOffset, TSeekOrigin AOrigin) {
  if (AOrigin == soEnd || (AOrigin == soCurrent && AOffset == 0)) return FWritten + AOffset;
  if (AOrigin == soBeginning && AOffset == FWritten) return FWritten;
  throw EStreamError(u"A new file is written in order");
}

void TNewFileStream::Commit() {
  const bool flushed = win::FlushFileBuffers(FHandle) != win::FALSE;
  // An error code kept from an earlier write is not overwritten, so the message names the first
  // cause.
  if (!flushed && !FLastError) FLastError = win::GetLastError();
  // Closed even when the flush failed; otherwise the handle would stay open and block the deletion
  // below.
  const bool closed = win::CloseHandle(FHandle) != win::FALSE;
  if (!closed && !FLastError) FLastError = win::GetLastError();
  // Marks the file as finished: from here on the destructor leaves it alone.
  FHandle = win::INVALID_HANDLE_VALUE;
  if (!flushed || !closed) {
    win::DeleteFileW(FName.c_str());
    throw EWriteError(u"Cannot write file \"" + FName + u"\" (" + ErrorCodeText(FLastError) + u")");
  }
}

// Closes the file and keeps it without flushing or checking. A second call does nothing.
void TNewFileStream::Release() {
  if (FHandle != win::INVALID_HANDLE_VALUE) win::CloseHandle(FHandle);
  FHandle = win::INVALID_HANDLE_VALUE;
}

// Makes one folder or file name out of any text, so separators and characters Windows forbids
// become "_": "a/b:c" gives "a_b_c", ".." gives "._" and an empty or blank text gives "_".
// Different texts can end up with the same name, so callers that need distinct ones must see to
// that themselves.
String SafePathComponent(const String& AName) {
  String out;
  for (char16_t c : AName) {
    if (c < 32 || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' ||
        c == u'|' || c == u'\\' || c == u'/')
      out += u'_';
    else
      out += c;
  }
  out = Trim(out);
  // Windows drops a dot or blank at the end: "..", ". ." and "x." would name another folder.
  if (!out.empty() && (out.back() == u'.' || out.back() == u' ')) out.back() = u'_';
  if (out.empty()) out = u"_";
  return out;
}

String ErrorCodeText(win::DWORD AError) {
  String text = u"error " + IntToStr(Int64(AError));
  char16_t buf[512] = {};
  const win::DWORD n =
      win::FormatMessageW(win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_IGNORE_INSERTS,
                          nullptr, AError, 0, buf, 511, nullptr);
  // The system text ends with a line break, so it is trimmed before the full stop is looked for.
  // Code 5 gives "error 5, Access is denied" on an English system; without a system text only
  // "error 5" remains.
  String message = Trim(String(buf, n));
  if (!message.empty() && message.back() == u'.') message.pop_back();
  return message.empty() ? text : text + u", " + message;
}

String RefusalWhy(const TRefusalWatch& AWatch, win::DWORD AError) {
  // An AError of 0 means that no Windows code is known, and a general message key takes the place
  // of the error text.
  return AWatch.Why(AError ? ErrorCodeText(AError) : String(u"$QVT7201"));
}

void SayChangeRefused(const String& AText, const String& AWhy) {
  NoteNotWritten(AWhy);
  AddToLog(AText + u" (" + AWhy + u")", ltError);
}

// True means that the refusal is already noted and logged, so the caller should not report it
// again; false leaves no trace.
bool SayIfRefused(const TRefusalWatch& AWatch, const String& AText) {
  if (!AWatch.Refused()) return false;
  SayChangeRefused(AText, RefusalWhy(AWatch, 0));
  return true;
}

AnsiString ConvertWinToDos(const AnsiString& S) {
  AnsiString r(S);
  // The cast to uint8_t matters: where char is signed, bytes from 0x80 up would give a negative
  // index. One byte becomes one byte, so the length stays the same.
  for (auto& c : r) c = char(kWinToDos[uint8_t(c)]);
  return r;
}

// Covers both the null and the unassigned variant. An empty string is neither, so NVL and NVLStr
// return it unchanged.
bool VarIsNullOrEmpty(const Variant& V) { return VarIsNull(V) || VarIsEmpty(V); }
bool VarNotNull(const Variant& V) { return !VarIsNullOrEmpty(V); }
Variant NVLStr(const Variant& V) { return VarIsNullOrEmpty(V) ? Variant(String()) : V; }
Variant NVL(const Variant& V, const Variant& Default) { return VarIsNullOrEmpty(V) ? Default : V; }

// Builds a list without stray separators: "a" and "b" with ", " give "a, b", while a blank S gets
// no separator in front. A blank Text leaves S untouched and returns false.
bool AppendWithSeparator(String& S, const String& Text, const String& Separator) {
  if (IsBlank(Text)) return false;
  if (!IsBlank(S)) S += Separator;
  S += Text;
  return true;
}
