/*
 * Lets scripts read, list, export, change and delete registry keys and values, mostly through one
 * registry object that belongs to the host and is shared by all calls. Such a call sets the
 * registry view for its own duration, resolves root and key to a target, and closes the key it
 * opened when it leaves. Calls that write, create or delete have the host record the earlier state
 * first, then log the change or report the refusal. Exports and the security reset go to the root
 * directly, without the view selector or the user SID rule.
 */
#include "scripting/zScriptFuncsRegistry.h"

#include "core/zLogSystem.h"
#include "core/zQuarantine.h"
#include "core/zRedirectors.h"
#include "core/zRegFacts.h"
#include "core/zRegistry.h"
#include "core/zRunShortfalls.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "pascal/PascalStdLib.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

// The Windows access flag that selects the 64-bit registry view, also for a 32-bit process.
constexpr Cardinal kWow64_64Key = 0x100;

// The view of one call: the process-wide default view flags are set from the selector text for
// the call and put back however it ends; the host's registry object takes the same flags.
class TViewScope {
 public:
  // The number may stand anywhere in the text, and "64" is looked for first: "x64" sets the flag,
  // "32" clears it, and other text, an empty one included, keeps the default already in force.
  TViewScope(TQvtUserScript& AHost, const String& ARedirMode) : FSaved(RegDefaultExtAccesFlags) {
    String m = UpperCase(Trim(ARedirMode));
    if (m.find(u"64") != String::npos)
      RegDefaultExtAccesFlags = kWow64_64Key;
    else if (m.find(u"32") != String::npos)
      RegDefaultExtAccesFlags = 0;
    // Set in each case, so that the shared object does not carry over the view of an earlier call.
    AHost.Reg().ExtAccesFlags = RegDefaultExtAccesFlags;
  }
  // Only the process-wide flags are put back; the host's object keeps this view until the next
  // scope sets it.
  ~TViewScope() { RegDefaultExtAccesFlags = FSaved; }
  // A copy would put the flags back a second time, possibly in the middle of a later call.
  TViewScope(const TViewScope&) = delete;
  TViewScope& operator=(const TViewScope&) = delete;

 private:
  Cardinal FSaved;
};

// Root and key of a call after the user SID rule; false for an invalid root or an empty key.
struct TTarget {
  win::HKEY Root = nullptr;
  String Key;
  // Built from the resolved root, so a current-user call moved by the SID rule is named in logs
  // and backups by the users root.
  String RootName() const { return RootKeyToStr(Root); }
};

bool Resolve(TQvtUserScript& h, const String& ARoot, const String& AName, TTarget& t) {
  t.Root = StrToRootKey(ARoot);
  if (!t.Root) return false;
  t.Key = AName;
  // With UserSID "S-1-5-21-1", HKEY_CURRENT_USER and "Software\X" become HKEY_USERS and
  // "S-1-5-21-1\Software\X".
  if (!h.UserSID.empty() && t.Root == win::HKEY_CURRENT_USER) {
    t.Key = h.UserSID + u"\\" + AName;
    t.Root = win::HKEY_USERS;
  }
  h.Reg().SetRootKey(t.Root);
  // Tests AName and not t.Key, which the SID rule has already made non-empty. A lone "\" passes,
  // and for deletion NamesARoot catches it.
  return !Trim(AName).empty();
}

String Arg(Call& c, size_t i) { return c[i].AsString(); }

// A key that is a whole root or the root of a hive ("\", "HKLM\SOFTWARE", "HKU\<SID>",
// HKEY_CURRENT_USER through the user SID rule): never deleted.
bool NamesARoot(const TTarget& t) {
  // Blank parts are dropped, so extra separators cannot disguise a root: "\SOFTWARE\\" still
  // counts as the single part "SOFTWARE".
  std::vector<String> parts;
  size_t start = 0;
  while (start <= t.Key.size()) {
    size_t end = t.Key.find(u'\\', start);
    if (end == String::npos) end = t.Key.size();
    const String part = Trim(t.Key.substr(start, end - start));
    if (!part.empty()) parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty()) return true;
  // Under these two roots a single part is a hive. "S-1-5-21-1" below HKEY_USERS is refused, while
  // "S-1-5-21-1\Software" has two parts and is allowed.
  return parts.size() == 1 && (t.Root == win::HKEY_LOCAL_MACHINE || t.Root == win::HKEY_USERS);
}

// Closes the registry object's key when a call ends.
struct TKeyCloser {
  // A reference to the host's object, which lives on after the call; only its open key is given
  // up.
  TRegistry& Reg;
  ~TKeyCloser() {
    try {
      // An exception leaving a destructor would end the program, so a failed close is dropped.
      Reg.CloseKey();
    } catch (...) {
    }
  }
};

// A check that fails counts as "not there", and RegKeyDelOp then reports no refusal.
bool KeyStillThere(TRegistry& reg, const String& key) {
  try {
    return reg.KeyExists(key);
  } catch (const Exception&) {
    return false;
  }
}

// Turns an exception into false, so that the caller can reset the key's security and try once
// more.
bool DeleteKeyOnce(TRegistry& reg, const String& key) {
  try {
    return reg.DeleteKey(key);
  } catch (const Exception&) {
    return false;
  }
}

enum class TWriteKind { Str, ExpandStr, Int, MultiSz };

// The error line of a value change that did not happen: the value and the key it was meant for,
// and why the machine refused it (what it said while AWatch looked on). Refusals are always said,
// whatever the script chose for its own log lines, and count in the run's exit code.
void LogValueNotChanged(const char16_t* AKey, const String& AParam, const String& AWhere,
                        const TRefusalWatch& AWatch) {
  SayChangeRefused(String(AKey) + u" " + AParam + u" ($QVT0336 " + AWhere + u")",
                   RefusalWhy(AWatch, 0));
}

// Opens (creating) the key, records the value's state and writes it. The log line says what
// happened: "value written" only when the registry took the value, else "value not written" (also
// when the key cannot be opened or the type is unknown).
bool WriteValue(TQvtUserScript& h, const String& ARoot, const String& AName, const String& AParam,
                const String& ARedirMode, const String& ALogRoot,
                const std::function<void(TRegistry&)>& AWrite) {
  TViewScope view(h, ARedirMode);
  // Created before the key is opened, so that a refusal of the open is noticed as well as one of
  // the write.
  const TRefusalWatch watch;
  TTarget t;
  if (!Resolve(h, ARoot, AName, t)) return false;
  // ALogRoot changes only the text of the log line; the key that is written comes from t.
  const String where = (ALogRoot.empty() ? t.RootName() : ALogRoot) + u"\\" + t.Key;
  TRegistry& reg = h.Reg();
  TKeyCloser closer{reg};
  reg.SetAccess(win::KEY_ALL_ACCESS);
  bool opened = false;
  try {
    // The second argument creates a missing key, which stays even when the value is then not
    // written.
    opened = reg.OpenKey(t.Key, true);
  } catch (const Exception&) {
  }
  if (!opened) {
    LogValueNotChanged(u"$QVT2016", AParam, where, watch);
    return false;
  }
  // Recorded before the write, while the old value can still be read. An empty AWrite means an
  // unknown type: nothing will change, so nothing is recorded.
  if (AWrite) h.DoAddBackupChangeParam(t.RootName(), reg.CurrentPath(), AParam);
  bool ok = false;
  try {
    if (AWrite) {
      AWrite(reg);
      ok = true;
    }
  } catch (const Exception&) {
    ok = false;
  }
  if (ok)
    h.AddChangeToLog(u"$QVT0413 " + AParam + u" $QVT0339 " + where);
  else
    LogValueNotChanged(u"$QVT2016", AParam, where, watch);
  return ok;
}

// Bytes of "01, 02,FF": pieces between commas, each hexadecimal (modulo 256); false for a piece
// that is not.
bool ParseHexBytes(const String& AValue, TBytes& AOut) {
  String s;
  for (char16_t ch : Trim(AValue))
    if (ch != u' ') s += ch;
  // The added comma closes the last piece, so the loop needs no extra step for it. A text such as
  // "01,02," gets an empty last piece from this and is refused, as is an empty text.
  s += u',';
  AOut.clear();
  size_t start = 0;
  for (size_t p = s.find(u','); p != String::npos; start = p + 1, p = s.find(u',', start)) {
    String piece = s.substr(start, p - start);
    if (piece.empty()) return false;
    uint32_t v = 0;
    for (char16_t ch : piece) {
      int d;
      if (ch >= u'0' && ch <= u'9')
        d = ch - u'0';
      else if ((ch | 0x20) >= u'a' && (ch | 0x20) <= u'f')
        d = (ch | 0x20) - u'a' + 10;
      else
        return false;
      // Kept to 24 bits, so a piece of many digits cannot overflow; the low 8 bits survive below,
      // and "1FF" gives FF.
      v = ((v << 4) | uint32_t(d)) & 0xFFFFFFu;
    }
    AOut.push_back(uint8_t(v & 0xFF));
  }
  return !AOut.empty();
}

bool BinWrite(TQvtUserScript& h, const String& ARoot, const String& AName, const String& AParam,
              const String& AValue, const String& ARedirMode) {
  TViewScope view(h, ARedirMode);
  const TRefusalWatch watch;
  TTarget t;
  if (!Resolve(h, ARoot, AName, t)) return false;
  const String where = ARoot + u"\\" + t.Key;
  TBytes bytes;
  // Parsed before the key is opened, because opening creates a missing key; a bad text thus leaves
  // the registry untouched.
  if (!ParseHexBytes(AValue, bytes)) {
    LogValueNotChanged(u"$QVT2016", AParam, where, watch);
    return false;
  }
  TRegistry& reg = h.Reg();
  TKeyCloser closer{reg};
  reg.SetAccess(win::KEY_ALL_ACCESS);
  try {
    if (reg.OpenKey(t.Key, true)) {
      // The old state has to be recorded before the next line replaces it.
      h.DoAddBackupChangeParam(t.RootName(), reg.CurrentPath(), AParam);
      reg.WriteBinaryData(AParam, bytes.data(), Integer(bytes.size()));
      h.AddChangeToLog(u"$QVT0413 " + AParam + u" $QVT0339 " + where);
      return true;
    }
  } catch (const Exception&) {
  }
  // Reached when the open answers false and when any step above throws a registry exception.
  LogValueNotChanged(u"$QVT2016", AParam, where, watch);
  return false;
}

// ---- script functions ----

Value RegKeyDel(TQvtUserScript& h, Call& c) {
  // The outcome is dropped: the script gets an empty Value, and learns of a refusal from the log
  // only.
  return RegKeyDelOp(h, Arg(c, 0), Arg(c, 1), Arg(c, 2)), Value();
}

Value RegKeyCreate(TQvtUserScript& h, Call& c) {
  TViewScope view(h, Arg(c, 2));
  TTarget t;
  if (!Resolve(h, Arg(c, 0), Arg(c, 1), t)) return Value();
  // Recorded ahead of the attempt, so the entry exists even when the key is then not created.
  h.DoAddBackupCreateKey(Arg(c, 0), t.Key);
  TRegistry& reg = h.Reg();
  reg.SetAccess(win::KEY_ALL_ACCESS);
  const TRefusalWatch watch;
  bool created = false;
  try {
    created = reg.CreateKey(t.Key);
  } catch (const Exception&) {
  }
  if (created)
    h.AddChangeToLog(u"$QVT0414 " + t.RootName() + u"\\" + t.Key);
  else
    SayChangeRefused(u"$QVT2017 " + t.RootName() + u"\\" + t.Key, RefusalWhy(watch, 0));
  return Value();
}

Value RegKeyParamDel(TQvtUserScript& h, Call& c) {
  return RegKeyParamDelOp(h, Arg(c, 0), Arg(c, 1), Arg(c, 2), Arg(c, 3)), Value();
}

Value RegKeyStrParamWrite(TQvtUserScript& h, Call& c) {
  String v = Arg(c, 3);
  String param = Arg(c, 2);
  // The lambda refers to locals of this function; that works because WriteValue runs it before it
  // returns and does not keep it.
  WriteValue(h, Arg(c, 0), Arg(c, 1), param, Arg(c, 4), String(),
             [&](TRegistry& r) { r.WriteString(param, v); });
  return Value();
}

Value RegKeyIntParamWrite(TQvtUserScript& h, Call& c) {
  // Cut to 32 bits: -1 and 4294967295 both store FFFFFFFF.
  auto v = uint32_t(c[3].AsInteger());
  String param = Arg(c, 2);
  WriteValue(h, Arg(c, 0), Arg(c, 1), param, Arg(c, 4), Arg(c, 0),
             [&](TRegistry& r) { r.WriteInteger(param, Integer(v)); });
  return Value();
}

Value RegKeyBinParamWrite(TQvtUserScript& h, Call& c) {
  BinWrite(h, Arg(c, 0), Arg(c, 1), Arg(c, 2), Arg(c, 3), Arg(c, 4));
  return Value();
}

Value RegKeyParamWrite(TQvtUserScript& h, Call& c) {
  String root = Arg(c, 0), name = Arg(c, 1), param = Arg(c, 2), value = Arg(c, 4),
         redir = Arg(c, 5);
  String type = UpperCase(Trim(Arg(c, 3)));
  // Binary data takes its own path, since its text must be checked before the key is opened.
  if (type == u"REG_BINARY") return Value(BinWrite(h, root, name, param, value, redir));
  // Stays empty for a type not handled below; WriteValue then reports the value as not written.
  std::function<void(TRegistry&)> write;
  if (type == u"REG_SZ") {
    write = [&](TRegistry& r) { r.WriteString(param, value); };
  } else if (type == u"REG_EXPAND_SZ") {
    write = [&](TRegistry& r) { r.WriteExpandString(param, value); };
  } else if (type == u"REG_DWORD") {
    String v = UpperCase(Trim(value));
    if (StartsStr(u"0X", v)) {
      // Turns the C form into the Pascal one that StrToIntDef reads: "0X1F" becomes "0$1F" and,
      // after the erase, "$1F", which is 31.
      v[1] = u'$';
      v.erase(0, 1);
    }
    // A text that is no number becomes 0, and that 0 is written.
    Integer n = StrToIntDef(v, 0);
    // n is captured by value because it goes out of scope with this branch, before WriteValue runs
    // the lambda.
    write = [&, n](TRegistry& r) { r.WriteInteger(param, n); };
  } else if (type == u"REG_MULTI_SZ") {
    write = [&](TRegistry& r) { r.WriteMultySZString(param, value); };
  }
  return Value(WriteValue(h, root, name, param, redir, String(), write));
}

Value RegKeyStrParamRead(TQvtUserScript& h, Call& c) {
  return Value(RegKeyStrParamReadOp(h, Arg(c, 0), Arg(c, 1), Arg(c, 2), Arg(c, 3)));
}

Value RegKeyIntParamRead(TQvtUserScript& h, Call& c) {
  TViewScope view(h, Arg(c, 3));
  TTarget t;
  // Also the answer on failure, so a stored FFFFFFFF looks the same as a missing value;
  // RegKeyParamExists can tell them apart.
  uint32_t res = 0xFFFFFFFFu;
  if (!Resolve(h, Arg(c, 0), Arg(c, 1), t)) return Value(res);
  TRegistry& reg = h.Reg();
  TKeyCloser closer{reg};
  try {
    if (reg.OpenKeyReadOnly(t.Key)) res = uint32_t(reg.ReadInteger(Arg(c, 2)));
  } catch (const Exception&) {
    res = 0xFFFFFFFFu;
  }
  return Value(res);
}

Value RegKeyExists(TQvtUserScript& h, Call& c) {
  TViewScope view(h, Arg(c, 2));
  TTarget t;
  if (!Resolve(h, Arg(c, 0), Arg(c, 1), t)) return Value(false);
  try {
    return Value(h.Reg().KeyExists(t.Key));
  } catch (const Exception&) {
    return Value(false);
  }
}

Value RegKeyParamExists(TQvtUserScript& h, Call& c) {
  TViewScope view(h, Arg(c, 3));
  TTarget t;
  if (!Resolve(h, Arg(c, 0), Arg(c, 1), t)) return Value(false);
  TRegistry& reg = h.Reg();
  TKeyCloser closer{reg};
  try {
    // The value is asked for only once the key is open, as ValueExists refers to the object's
    // current key.
    return Value(reg.OpenKeyReadOnly(t.Key) && reg.ValueExists(Arg(c, 2)));
  } catch (const Exception&) {
    return Value(false);
  }
}

bool EnumNames(TQvtUserScript& h, const String& ARoot, const String& AName, TStrings* AList,
               const String& ARedirMode, bool AKeys) {
  if (!AList) return false;
  // Cleared before anything can fail, so that after a false answer the script does not find names
  // from an earlier call.
  AList->Clear();
  TViewScope view(h, ARedirMode);
  TTarget t;
  if (!Resolve(h, ARoot, AName, t)) return false;
  TRegistry& reg = h.Reg();
  TKeyCloser closer{reg};
  try {
    if (!reg.OpenKeyReadOnly(t.Key)) return false;
    if (AKeys)
      reg.GetKeyNames(*AList);
    else
      reg.GetValueNames(*AList);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

Value RegKeyEnumKey(TQvtUserScript& h, Call& c) {
  return Value(EnumNames(h, Arg(c, 0), Arg(c, 1), ScriptListArg(c, 2), Arg(c, 3), true));
}

Value RegKeyEnumVal(TQvtUserScript& h, Call& c) {
  return Value(EnumNames(h, Arg(c, 0), Arg(c, 1), ScriptListArg(c, 2), Arg(c, 3), false));
}

// Looks for the name among the parent's subkeys instead of opening the key, so a key that itself
// refuses to open can still be found.
Value RegKeyExistsEx(TQvtUserScript& h, Call& c) {
  String name = Trim(Arg(c, 1));
  while (!name.empty() && (name.back() == u'\\' || name.back() == u'/')) name.pop_back();
  if (name.empty()) return Value(false);
  // Used for a name without "\": the root's own subkeys are listed. The parent has to be "\",
  // because Resolve refuses an empty key.
  String parent = u"\\", child = name;
  size_t p = name.rfind(u'\\');
  if (p != String::npos) {
    // "Software\X" gives the parent "Software\" and the child "X".
    parent = name.substr(0, p + 1);
    child = name.substr(p + 1);
  }
  TStringList keys;
  // The answer may be dropped: after a failed listing the list is empty, and the result is false.
  EnumNames(h, Arg(c, 0), parent, &keys, Arg(c, 2), true);
  for (int i = 0; i < keys.Count(); ++i)
    if (SameText(keys[i], child)) return Value(true);
  return Value(false);
}

Value ExpRegKeyEx(TQvtUserScript&, Call& c) {
  TStrings* lines = ScriptListArg(c, 2);
  if (!lines) return Value(false);
  win::HKEY root = StrToRootKey(Arg(c, 0));
  if (!root) return Value(false);
  try {
    // The export is appended to what the list already holds, so success is judged by its growth
    // and not by its size.
    int before = lines->Count();
    ExportRegKey(root, Arg(c, 1), *lines);
    return Value(lines->Count() > before);
  } catch (const Exception&) {
    return Value(false);
  }
}

Value ExpRegKey(TQvtUserScript& h, Call& c) {
  win::HKEY root = StrToRootKey(Arg(c, 0));
  if (!root) {
    h.AddToLog(u"$QVT0630 [2, EXPREGKEY]");
    return Value(false);
  }
  // The script's own output: a path of this computer ("/tmp/out/x.reg") is that file on every
  // machine.
  String file = UserFileName(Arg(c, 2));
  try {
    // The folder the file goes into, split at "\" and "/" alike, as the path is resolved: a host
    // path ("/tmp/out/x.reg") gets its missing folder made as well.
    const size_t cut = file.find_last_of(u"\\/:");
    const String dir = cut == String::npos ? String() : file.substr(0, cut + 1);
    if (!dir.empty()) SafeForceDirectories(dir);
    // The text goes to the file as it is made, in pieces: a whole hive is never held as text.
    const TEncoding encoding = ShellSettings().UnicodeDef ? TEncoding::UTF8 : TEncoding::ANSI;
    TFileStream out(file, fmCreate);
    // Bytes for the next write. The UTF-8 byte-order mark is put in once, ahead of the first text.
    TBytes piece;
    if (encoding == TEncoding::UTF8) piece = {0xEF, 0xBB, 0xBF};
    String text;
    auto flush = [&] {
      // Encoded without a mark, or each further piece would put one into the middle of the file.
      const TBytes bytes =
          EncodeText(text, encoding == TEncoding::UTF8 ? TEncoding::UTF8NoBOM : encoding);
      piece.insert(piece.end(), bytes.begin(), bytes.end());
      text.clear();
      if (!piece.empty()) out.WriteBuffer(piece.data(), Int64(piece.size()));
      piece.clear();
    };
    size_t count = 0;
    const TRegExportLine add = [&](const String& ALine) {
      text += ALine;
      text += u"\r\n";
      ++count;
      // Checked after whole lines only, so no character is split between two separately encoded
      // pieces.
      if (text.size() >= 32768) flush();
    };
    add(u"REGEDIT4");
    // The export of a key starts with the empty line after the header; a missing key leaves the
    // header and that line alone.
    ExportRegKey(root, Arg(c, 1), add, true);
    if (count == 1) add(u"");
    // Writes what stayed below the limit; a short export reaches the file only through this call.
    flush();
    return Value(true);
  } catch (const Exception&) {
    ScriptOutputNotWritten(u"$QVT2102", file);
    return Value(false);
  }
}

Value RegKeyResetSecurity(TQvtUserScript&, Call& c) {
  win::HKEY root = StrToRootKey(Arg(c, 0));
  // An empty key would mean the whole root, whose security is left alone.
  if (!root || Trim(Arg(c, 1)).empty()) return Value(false);
  return Value(ResetRegKeySecurity(root, Arg(c, 1)));
}

Value GetRedirectorsModeFn(TQvtUserScript&, Call&) { return Value(int(GetRedirectorsMode())); }

}  // namespace

// An empty answer can mean an empty value or any failure; scripts that must know ask
// RegKeyParamExists.
String RegKeyStrParamReadOp(TQvtUserScript& h, const String& ARoot, const String& AName,
                            const String& AParam, const String& ARedirMode) {
  TViewScope view(h, ARedirMode);
  TTarget t;
  if (!Resolve(h, ARoot, AName, t)) return String();
  TRegistry& reg = h.Reg();
  TKeyCloser closer{reg};
  try {
    if (!reg.OpenKeyReadOnly(t.Key)) return String();
    return reg.ReadString(AParam);
  } catch (const Exception&) {
    return String();
  }
}

bool RegKeyDelOp(TQvtUserScript& h, const String& ARoot, const String& AName,
                 const String& ARedirMode) {
  TViewScope view(h, ARedirMode);
  String root = ARoot, name = AName;
  // The user's virtual store copy of a machine key is the one deleted.
  const String upperRoot = UpperCase(Trim(ARoot));
  // With the setting on, HKLM and "Software\X" become HKEY_CURRENT_USER and
  // "Software\Classes\VirtualStore\MACHINE\Software\X". Resolve runs afterwards, so the SID rule
  // applies to the new root too.
  if (ShellSettings().UAC_VirtualStore &&
      (upperRoot == u"HKLM" || upperRoot == u"HKEY_LOCAL_MACHINE") &&
      StartsStr(u"SOFTWARE", UpperCase(AName))) {
    root = u"HKEY_CURRENT_USER";
    name = u"Software\\Classes\\VirtualStore\\MACHINE\\" + AName;
  }
  TTarget t;
  if (!Resolve(h, root, name, t)) return false;
  // Asked after Resolve, because the SID rule turns HKEY_CURRENT_USER with the key "\" into a bare
  // SID, which is a hive root. It also comes before the backup and the security reset, so a
  // refused call does neither.
  if (NamesARoot(t)) {  // refused, and said
    ::AddToLog(u"$QVT2018 " + t.RootName() + u"\\" + t.Key, ltError);
    return false;
  }
  // Must come before the deletion, while the key's contents still exist to be recorded.
  h.DoAddBackupDeleteKey(t.RootName(), t.Key);
  TRegistry& reg = h.Reg();
  reg.SetAccess(win::KEY_ALL_ACCESS);
  const TRefusalWatch watch;
  bool deleted = DeleteKeyOnce(reg, t.Key);
  // The second try happens only when the host allows security to be reset. The watch has been
  // running since before the first try and covers both.
  if (!deleted && h.isAutoResetACL) {
    ResetRegKeySecurity(t.Root, t.Key);
    deleted = DeleteKeyOnce(reg, t.Key);
  }
  if (deleted)
    h.AddChangeToLog(u"$QVT0417 " + t.RootName() + u"\\" + t.Key);
  else if (KeyStillThere(reg, t.Key))  // a key that is not there was not refused
    SayChangeRefused(u"$QVT2018 " + t.RootName() + u"\\" + t.Key, RefusalWhy(watch, 0));
  return deleted;
}

bool RegKeyParamDelOp(TQvtUserScript& h, const String& ARoot, const String& AName,
                      const String& AParam, const String& ARedirMode) {
  if (Trim(AName).empty()) return false;
  TViewScope view(h, ARedirMode);
  TTarget t;
  if (!Resolve(h, ARoot, AName, t)) return false;
  TRegistry& reg = h.Reg();
  TKeyCloser closer{reg};
  reg.SetAccess(win::KEY_ALL_ACCESS);
  const TRefusalWatch watch;
  AddToDebugLog(u"RegKeyParamDel " + t.RootName() + u"\\" + t.Key + u"\\" + AParam);
  bool deleted = false;
  try {
    // Opened without creating: a missing key must not appear just because a value was to be
    // deleted from it.
    if (reg.OpenKey(t.Key, false)) {
      // Recorded while the value still exists; afterwards there would be nothing left to restore
      // it from.
      h.DoAddBackupDeleteParam(t.RootName(), reg.CurrentPath(), AParam);
      deleted = reg.DeleteValue(AParam);
      AddToDebugLog(String(u"RegKeyParamDel=") + (deleted ? u"True" : u"False"));
      if (deleted)
        h.AddChangeToLog(u"$QVT0418 " + AParam + u" $QVT0339 " + t.RootName() + u"\\" + t.Key);
    }
  } catch (const Exception&) {
  }
  // A value that is not there was not refused; one that stays was.
  if (!deleted) {
    bool there = false;
    try {
      // Opened anew for reading only, since the open with full access may have been refused where
      // reading is allowed. If this look fails too, no refusal is reported.
      reg.CloseKey();
      there = reg.OpenKeyReadOnly(t.Key) && reg.ValueExists(AParam);
    } catch (const Exception&) {
    }
    if (there) LogValueNotChanged(u"$QVT2019", AParam, t.RootName() + u"\\" + t.Key, watch);
  }
  return deleted;
}

void AddRegistryScriptFunctions(TScriptBranchTable& t) {
  t[u"REGKEYDEL"] = {RegKeyDel};
  t[u"REGKEYCREATE"] = {RegKeyCreate};
  t[u"REGKEYPARAMDEL"] = {RegKeyParamDel};
  t[u"REGKEYSTRPARAMWRITE"] = {RegKeyStrParamWrite};
  t[u"REGKEYINTPARAMWRITE"] = {RegKeyIntParamWrite};
  t[u"REGKEYBINPARAMWRITE"] = {RegKeyBinParamWrite};
  t[u"REGKEYPARAMWRITE"] = {RegKeyParamWrite};
  t[u"REGKEYSTRPARAMREAD"] = {RegKeyStrParamRead};
  t[u"REGKEYINTPARAMREAD"] = {RegKeyIntParamRead};
  t[u"REGKEYEXISTS"] = {RegKeyExists};
  t[u"REGKEYEXISTSEX"] = {RegKeyExistsEx};
  t[u"REGKEYPARAMEXISTS"] = {RegKeyParamExists};
  t[u"EXPREGKEY"] = {ExpRegKey};
  t[u"EXPREGKEYEX"] = {ExpRegKeyEx};
  t[u"REGKEYENUMVAL"] = {RegKeyEnumVal};
  t[u"REGKEYENUMKEY"] = {RegKeyEnumKey};
  t[u"REGKEYRESETSECURITY"] = {RegKeyResetSecurity};
  // The one entry here that sets its own stop test; the others keep the table's default.
  t[u"GETREDIRECTORSMODE"] = {GetRedirectorsModeFn, TStopTest::None};
}
