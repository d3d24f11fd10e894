#include "core/zRegFacts.h"

#include <algorithm>

#include "core/zHash.h"
#include "core/zLogSystem.h"
#include "core/zNativeAPI.h"
#include "core/zPathMacros.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zSysFacts.h"
#include "platform/Machine.h"
#include "platform/WinSys.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

const char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\";
const char16_t kNativeServicesKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
constexpr int kMaxExportDepth = 512;  // Windows' own limit of key nesting

// Where the lines of an export go, one by one; Any: a line was written before.
struct TExportOut {
  const TRegExportLine& OnLine;
  bool Any;
  void Add(const String& ALine) {
    OnLine(ALine);
    Any = true;
  }
};

String Utf16Text(const TBytes& data) {
  return UTF16LEToString(data.data(), data.size() & ~size_t(1));
}

String HexByte(uint8_t b) {
  static const char16_t d[] = u"0123456789ABCDEF";
  return String{d[b >> 4], d[b & 15]};
}

// Two upper-case digits per byte joined by ","; the break comes before the 20th byte and before
// every 20th after it, so the first line holds 19 bytes and each following line 20.
String HexBytes(const uint8_t* p, size_t n) {
  String out;
  out.reserve(n * 3 + n / 20 * 4);
  for (size_t i = 0; i < n; ++i) {
    if (i) out += (i % 20 == 19) ? u",\\\r\n " : u",";
    out += HexByte(p[i]);
  }
  return out;
}

// A value name as the registry editor writes it: "@", or the name in quotes with "\" and """
// escaped (an unescaped quote would end the name early and the file would not read back).
String NamePart(const String& name) {
  if (name.empty()) return u"@";
  String out = u"\"";
  for (char16_t c : name) {
    if (c == u'\\' || c == u'"') out += u'\\';
    out += c;
  }
  return out + u"\"";
}

String EscapeStringData(const String& text) {
  String out;
  out.reserve(text.size() + 8);
  for (char16_t c : text) {
    if (c == u'\\' || c == u'"') out += u'\\';
    out += c;
  }
  return out;
}

// A text value's bytes in the hex form: the machine's ANSI code page where the value is whole
// UTF-16 characters that it holds every one of (what the registry editor writes in REGEDIT4),
// else the value's own bytes after the line ";QvtRaw", which the registry loader of this system
// reads back exactly. Either way the value comes back byte for byte, NULs and all.
void AddTextHex(TExportOut& lines, const String& prefix, const TBytes& data) {
  if (data.size() % 2 == 0) {
    const String text = Utf16Text(data);
    const Cardinal cp = GetAnsiCodePage();
    const AnsiString ansi = StringToCodePage(text, cp);
    if (CodePageToString(ansi, cp) == text) {
      lines.Add(prefix + HexBytes(reinterpret_cast<const uint8_t*>(ansi.data()), ansi.size()));
      return;
    }
  }
  lines.Add(u";QvtRaw");
  lines.Add(prefix + HexBytes(data.data(), data.size()));
}

bool InAnsiCodePage(const String& text) {
  const Cardinal cp = GetAnsiCodePage();
  return CodePageToString(StringToCodePage(text, cp), cp) == text;
}

// A key's name as its key line carries it: a line break would end the line (and the loader
// refuses the rest), so CR and LF are written as their bytes, "%0D" and "%0A", the way a name that
// does not decode is read from a hive.
String KeyLineName(const String& name) {
  if (name.find_first_of(u"\r\n") == String::npos) return name;
  String out;
  for (char16_t c : name)
    out += c == u'\r' ? String(u"%0D") : c == u'\n' ? String(u"%0A") : String(1, c);
  return out;
}

// A name the file's code page cannot hold ("?" in its place, so that two names may become one)
// is said when the export goes into the ANSI file (UnicodeDef off).
void SayNameNotCarried(const String& name, const String& place) {
  if (!ShellSettings().UnicodeDef && !InAnsiCodePage(name))
    AddToLog(u"$QVT7401 " + place, ltFinding);
}

// A REG_SZ that the quoted form gives back exactly: whole characters ending in one NUL, with no
// other NUL and no line break in the text.
bool QuotedText(const TBytes& data, String& text) {
  if (data.size() < 2 || data.size() % 2 || data[data.size() - 1] || data[data.size() - 2])
    return false;
  text = Utf16Text(data);
  text.pop_back();
  for (char16_t c : text)
    if (c == 0 || c == u'\r' || c == u'\n') return false;
  return true;
}

String TypeHexPrefix(win::DWORD type) {
  if (type == win::REG_BINARY) return u"=hex:";
  return u"=hex(" + LowerCase(IntToHex(type, 1)) + u"):";
}

void ExportValue(const String& name, win::DWORD type, const TBytes& data, TExportOut& lines) {
  const String head = NamePart(name);
  // A value the text forms cannot carry exactly (a string of an odd size, with a NUL inside or
  // none at its end, a DWORD that is not 4 bytes long) goes in the hex form of its type.
  switch (DataTypeToRegData(type)) {
    case rdString: {
      // The quoted text goes into the file as it is saved: UTF-8 where the setting UnicodeDef
      // says so, else the machine's ANSI code page, which must then hold every character.
      String text;
      if (QuotedText(data, text) && (ShellSettings().UnicodeDef || InAnsiCodePage(text)))
        lines.Add(head + u"=\"" + EscapeStringData(text) + u"\"");
      else
        AddTextHex(lines, head + u"=hex(1):", data);
      break;
    }
    case rdExpandString:
      AddTextHex(lines, head + u"=hex(2):", data);
      break;
    case rdInteger:
      if (data.size() == 4)
        lines.Add(head + u"=dword:" + IntToHex(GetLE32(data.data()), 8));
      else
        lines.Add(head + u"=hex(4):" + HexBytes(data.data(), data.size()));
      break;
    case rdMultyString:
      AddTextHex(lines, head + u"=hex(7):", data);
      break;
    default:  // binary, and every other type under its own number
      lines.Add(head + TypeHexPrefix(type) + HexBytes(data.data(), data.size()));
      break;
  }
}

// A subkey of an open key, opened by its whole name: the native open counts the name, so a name
// that holds a NUL character (which the registry functions' texts would cut) is reached too.
win::HKEY OpenSubKey(win::HKEY parent, const String& name, win::DWORD access) {
  if (!ZwOpenKey) LoadNtdllAPI();
  win::HKEY key = nullptr;
  if (ZwOpenKey) {
    String buffer = name;
    win::UNICODE_STRING us;
    us.Buffer = buffer.data();
    us.Length = win::USHORT(std::min<size_t>(buffer.size() * 2, 0xFFFE));
    us.MaximumLength = us.Length;
    win::OBJECT_ATTRIBUTES attrs;
    attrs.RootDirectory = parent;
    attrs.ObjectName = &us;
    return ZwOpenKey(&key, access, &attrs) == win::STATUS_SUCCESS ? key : nullptr;
  }
  if (name.find(u'\0') != String::npos) return nullptr;
  return win::RegOpenKeyExW(parent, name.c_str(), 0, access, &key) == win::ERROR_SUCCESS ? key
                                                                                         : nullptr;
}

// The key, its values and its subtree, from the open key. Values and subkeys are taken by their
// index, names whole: a name holding a NUL character is written as it is, as the other readers
// of hives write it.
void ExportOpenKey(win::HKEY key, const String& header, TExportOut& lines, int depth) {
  if (lines.Any) lines.Add(String());
  lines.Add(u"[" + header + u"]");
  win::DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxData = 0;
  if (win::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values,
                            &maxName, &maxData, nullptr, nullptr) != win::ERROR_SUCCESS)
    return;
  std::vector<char16_t> name(size_t(std::max(maxName, maxSubKey)) + 1);
  TBytes data;
  for (win::DWORD i = 0; i < values; ++i) {
    try {
      win::DWORD len = win::DWORD(name.size()), type = 0, size = 0;
      if (win::RegEnumValueW(key, i, name.data(), &len, nullptr, &type, nullptr, &size) !=
          win::ERROR_SUCCESS)
        continue;  // a value that cannot be read is skipped
      const String valueName(name.data(), len);
      data.assign(size, 0);
      len = win::DWORD(name.size());
      if (win::RegEnumValueW(key, i, name.data(), &len, nullptr, &type, data.data(), &size) !=
          win::ERROR_SUCCESS)
        continue;
      data.resize(size);
      SayNameNotCarried(valueName, u"[" + header + u"] " + NamePart(valueName));
      ExportValue(valueName, type, data, lines);
    } catch (const Exception&) {
    }
  }
  std::vector<String> subkeys;
  for (win::DWORD i = 0; i < subKeys; ++i) {
    win::DWORD len = win::DWORD(name.size());
    if (win::RegEnumKeyExW(key, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr) ==
        win::ERROR_SUCCESS)
      subkeys.emplace_back(name.data(), len);
  }
  if (depth >= kMaxExportDepth) return;
  // The accesses a read-only open tries, as the registry class does.
  const win::DWORD masks[] = {
      win::KEY_READ, win::READ_CONTROL | win::KEY_ENUMERATE_SUB_KEYS | win::KEY_QUERY_VALUE,
      win::KEY_QUERY_VALUE};
  for (const String& sub : subkeys) {
    if (sub.empty()) continue;  // an empty name would open the key itself again
    win::HKEY child = nullptr;
    for (win::DWORD mask : masks)
      if ((child = OpenSubKey(key, sub, mask | RegDefaultExtAccesFlags))) break;
    if (!child) continue;
    const String childHeader = header + u"\\" + KeyLineName(sub);
    SayNameNotCarried(sub, u"[" + childHeader + u"]");
    ExportOpenKey(child, childHeader, lines, depth + 1);
    win::RegCloseKey(child);
  }
}

void ExportKey(win::HKEY root, String key, TExportOut& lines) {
  key = Trim(key);
  // Only "\" separates keys: a "/" ending the text is the last character of a key's name.
  if (key.empty() || key.back() != u'\\') key += u'\\';
  TRegistry reg;
  reg.SetRootKey(root);
  if (!reg.OpenKeyReadOnly(key)) return;
  // The key line names the key as a registry editor imports it: no separator before the "]".
  const String shown = KeyLineName(key.substr(0, key.size() - 1));
  const String header = RootKeyToStr(root) + (shown.empty() ? String() : u"\\" + shown);
  SayNameNotCarried(shown, u"[" + header + u"]");
  ExportOpenKey(reg.CurrentKey(), header, lines, 0);
}

// The standard time-zone bias of this machine in minutes (UTC = local + bias), without daylight
// saving: the smaller of the offsets in January and July.
Integer StandardBiasMinutes() {
  const Word y = YearOf(Now());
  const int jan = LocalTimeOffsetMinutes(EncodeDate(y, 1, 15));
  const int jul = LocalTimeOffsetMinutes(EncodeDate(y, 7, 15));
  return -std::min(jan, jul);
}

// ---- calls on the native binding ----

// The native name of an open key: the native key query, class 3, into a 1028-byte buffer; the
// name from byte 4, at most 512 characters. False when the query is unbound or fails.
bool QueryNativeKeyName(win::HKEY key, String& name) {
  if (!ZwQueryKey) LoadNtdllAPI();
  if (!ZwQueryKey) return false;
  alignas(4) uint8_t buf[1028] = {};
  win::ULONG len = 0;
  if (ZwQueryKey(key, win::KeyNameInformation, buf, sizeof buf, &len) != win::STATUS_SUCCESS)
    return false;
  const size_t chars = std::min<size_t>({GetLE32(buf) / 2, 512, (sizeof buf - 4) / 2});
  name = UTF16LEToString(buf + 4, chars * 2);
  return true;
}

win::LONG CallNativeDriverLoad(const String& path, bool load) {
  String text = path;
  win::UNICODE_STRING us;
  us.Buffer = text.data();
  us.Length = win::USHORT(std::min<size_t>(text.size() * 2, 0xFFFE));
  us.MaximumLength = us.Length;
  return load ? CallZwLoadDriver(&us) : CallZwUnloadDriver(&us);
}

}  // namespace

Integer RegisterDriverService(const String& AFileName, const String& AServiceName,
                              const String& ADisplayName, Byte AStart) {
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  if (!reg.OpenKey(kServicesKey + AServiceName, true)) return 1;
  reg.WriteString(u"DisplayName", ADisplayName);
  reg.WriteString(u"ImagePath", u"\\??\\" + AFileName);
  reg.WriteInteger(u"Start", AStart);
  reg.WriteInteger(u"Type", 1);
  reg.WriteInteger(u"ErrorControl", 0);
  reg.CloseKey();
  return 0;
}

Integer UnregisterDriverService(const String& AServiceName) {
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  const String key = kServicesKey + AServiceName;
  // A service that is not registered has nothing to remove; one whose key stays is not removed.
  if (reg.DeleteKey(key) || !reg.KeyExists(key)) return 0;
  return win::ERROR_ACCESS_DENIED;
}

AnsiString GetQVTSvcName(Integer ALength, Integer ADriverIndex) {
  // The names belong to the drivers 1 to 4; 0 names no driver (the formula would divide by it).
  if (ADriverIndex == 0)
    throw EQVTSvcName(
        u"0 is not a driver number (1 main, 2 self-guard, 3 process monitor, 4 boot "
        u"cleaner)");
  // Step 1: the low 32 bits of the size of the system folder's drive (-1 when unknown).
  const String sys = GetSystemDir();
  const char16_t letter = sys.empty() ? u'C' : sys[0];
  Int64 diskSize = -1;
  const int drive = int(letter) - 64;
  if (drive >= 1 && drive <= 26) {
    const String root = String(1, char16_t(u'A' + drive - 1)) + u":\\";
    win::ULARGE_INTEGER avail, total, free;
    if (win::GetDiskFreeSpaceExW(root.c_str(), &avail, &total, &free))
      diskSize = Int64(total.QuadPart);
  }
  uint32_t s = uint32_t(uint64_t(diskSize));
  // Step 2: 32-bit arithmetic with wrap, as the names of installed drivers were made with it.
  const int32_t product = int32_t(uint32_t(ADriverIndex) * 6410u);
  const int32_t quotient =
      (ADriverIndex == -1) ? int32_t(0u - uint32_t(product)) : product / ADriverIndex;
  s ^= uint32_t(quotient) * 107u;
  // Step 3: the first N bytes of the UTF-16 form of the N-character computer name.
  char16_t name[100] = {};
  win::DWORD n = 100;
  if (win::GetComputerNameW(name, &n)) {
    const size_t chars = std::min<size_t>(n, 100);
    for (size_t i = 0; i < chars; ++i) {
      const char16_t c = name[i / 2];
      s += (i % 2 == 0) ? uint8_t(c & 0xFF) : uint8_t(c >> 8);
    }
  }
  // Steps 4 and 5.
  const AnsiString dec = std::to_string(s);
  AnsiString text(1, char(uint8_t(80 + ADriverIndex)));
  text += dec.substr(0, 2) + std::to_string(s % 1000000u);
  AnsiString b64 = EncodeBase64(text);
  if (ALength < 0) ALength = 0;
  b64 = b64.substr(0, size_t(ALength));
  return LowerCase(b64);
}

win::LONG LoadDriverNative(const String& AServiceName) {
  return CallNativeDriverLoad(kNativeServicesKey + AServiceName, true);
}

win::LONG UnloadDriverNative(const String& AServiceName) {
  return CallNativeDriverLoad(kNativeServicesKey + AServiceName, false);
}

String RegPathToNative(const String& AKeyPath) {
  const size_t sep = AKeyPath.find(u'\\');
  if (sep == String::npos) return AKeyPath;
  const String root = UpperCase(Trim(AKeyPath.substr(0, sep)));
  String prefix;
  if (root == u"HKLM" || root == u"HKEY_LOCAL_MACHINE")
    prefix = u"\\Registry\\Machine\\";
  else if (root == u"HKCU" || root == u"HKEY_CURRENT_USER")
    prefix = u"\\Registry\\User\\";
  return prefix + AKeyPath.substr(sep + 1);
}

namespace {

String ReplacePrefixText(const String& s, const String& prefix, const String& by) {
  if (!prefix.empty() && s.size() >= prefix.size() &&
      AnsiSameText(s.substr(0, prefix.size()), prefix))
    return by + s.substr(prefix.size());
  return s;
}

String NativeNameOf(win::HKEY key, const String& userPrefix) {
  String name;
  if (!QueryNativeKeyName(key, name)) return {};
  name = Trim(name.substr(0, std::min<size_t>(name.size(), 512)));
  name = ReplacePrefixText(name, userPrefix, u"HKCU\\");
  name = ReplacePrefixText(name, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes\\", u"HKCR\\");
  name = ReplacePrefixText(name, u"\\REGISTRY\\MACHINE\\", u"HKLM\\");
  return name;
}

}  // namespace

String CurrentUserRegPrefix() {
  static uint64_t machineId = 0;
  static String prefix;
  const platform::Machine& m = platform::Current();
  if (machineId == m.instanceId) return prefix;
  machineId = m.instanceId;
  prefix.clear();
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_CURRENT_USER, u"Software", 0, win::KEY_READ, &key) ==
      win::ERROR_SUCCESS) {
    String name = NativeNameOf(key, String());
    if (name.size() > 8) prefix = name.substr(0, name.size() - 8);
    win::RegCloseKey(key);
  } else if (win::RegOpenKeyExW(win::HKEY_CURRENT_USER, u"", 0, win::KEY_READ, &key) ==
             win::ERROR_SUCCESS) {
    // A user hive without "Software" (an almost empty simulated machine): the hive's own name.
    String name = NativeNameOf(key, String());
    if (!name.empty()) prefix = IncludeTrailingPathDelimiter(name);
    win::RegCloseKey(key);
  }
  return prefix;
}

String GetRegKeyNameByHandle(win::HKEY AKey) { return NativeNameOf(AKey, CurrentUserRegPrefix()); }

Integer ExportRegKey(win::HKEY ARoot, const String& AKey, TStrings& ALines) {
  const TRegExportLine add = [&ALines](const String& ALine) { ALines.Add(ALine); };
  TExportOut out{add, ALines.Count() > 0};
  ExportKey(ARoot, AKey, out);
  return 0;
}

Integer ExportRegKey(win::HKEY ARoot, const String& AKey, const TRegExportLine& AOnLine,
                     bool AAfterOtherLines) {
  TExportOut out{AOnLine, AAfterOtherLines};
  ExportKey(ARoot, AKey, out);
  return 0;
}

void OpenRegeditAtKey(bool, const String&, const String&) {
  // The registry editor's main window ("RegEdit_RegEdit") is never found here: there is no
  // Windows desktop to hold it, so the routine ends at its first step, as it does on Windows when
  // the editor is missing and may not be started.
}

String GetProgramFilesDir() {
  return NormalizeDir(ReadRegString(win::HKEY_LOCAL_MACHINE,
                                    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                                    u"ProgramFilesDir", -1));
}

String GetCommonFilesDir() {
  return NormalizeDir(ReadRegString(win::HKEY_LOCAL_MACHINE,
                                    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                                    u"CommonFilesDir", -1));
}

TDateTime GetWindowsInstallDate() {
  const Integer v =
      ReadRegInteger(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                     u"InstallDate", win::KEY_WOW64_64KEY);
  if (v == -1 || v == 0) return 0;
  const Integer hours = StandardBiasMinutes() / -60;
  return UnixToDateTime(Int64(uint32_t(v)) + Int64(hours) * 3600);
}

String GetHostsFileName() {
  if (!IsWinNT()) return GetWindowsDir() + u"hosts";
  String result = GetSystemDir() + u"Drivers\\Etc\\hosts";
  const String db =
      ReadRegString(win::HKEY_LOCAL_MACHINE,
                    u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", u"DataBasePath", -1);
  if (!db.empty()) {
    const String dir = NormalizeFileName(db);
    if (DirExists(dir)) result = NormalizeDir(dir) + u"hosts";
  }
  return result;
}
