/*
 * Collects what Windows starts by itself from registry values, startup folders, INI files and a
 * batch file, and deletes, resets or switches the entries found. Refresh clears the list and runs
 * the scan steps under changing redirector modes; the readers below them build items and hand them
 * to AddAutorunItem, while FirstSight keeps an entry reached twice from being listed twice.
 * Switched-off entries live in a twin key, section or folder whose name ends in "-". The mode
 * attributes stored during the scan later decide what DeleteItem, EnableItem and DisableItem may
 * do, and the reports read the same items.
 */
#include "investigation/zInvAutorun.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/zBackupEngine.h"
#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zPathMacros.h"
#include "core/zQuarantine.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "core/zShellFolders.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zUserSID.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "platform/WinShellLink.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"

namespace {

// Key constants of the location tables.
const String WNT = u"Software\\Microsoft\\Windows NT\\CurrentVersion";
const String WL = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
const String SVC = u"SYSTEM\\CurrentControlSet\\Services";
const String CTL = u"System\\CurrentControlSet\\Control";
const String CV = u"Software\\Microsoft\\Windows\\CurrentVersion";

// Operation strings.
const String OP_VALUE = u"GetStatus=1|Enable=1|Disable=1|Delete=1";
const String OP_FILE = u"GetStatus=2|Enable=2|Disable=2|Delete=2";
const String OP_INI = u"GetStatus=3|Enable=3|Disable=3|Delete=3";
// A name left out of such a string leaves its mode attribute unset, and the matching action is
// then refused. Here there is no Enable or Disable, so SwitchItem finds no mode and fails, while
// DeleteItem can still cut one entry out of the list.
const String OP_LIST = u"GetStatus=1|Delete=11";
const String OP_PLAINLIST = u"Delete=11";
const String OP_MULTISZ = u"GetStatus=1|Enable=0|Disable=0|Delete=12";
const String OP_KEY = u"GetStatus=1|Delete=14";
const String OP_BATCH = u"GetStatus=2|Delete=2";
// The default runs to the next "|" and may itself hold "=". OpReset(u"cmd.exe") gives
// "Restore=1|DefVal=cmd.exe": the item gets a RestoreMode and no DeleteMode, so DeleteItem writes
// the default back instead of removing the value.
String OpReset(const String& ADefault) { return u"Restore=1|DefVal=" + ADefault; }

// The empty suffix stands for the plain key and comes first, so entries that are on are read
// before those of the "-" key. ScanEventLogKeys also ties work to the pass with the empty suffix.
const String kSuffixes[] = {String(), u"-"};

String Twin(const String& AKey) { return AKey + u"-"; }

// Runs AFn; an exception becomes the debug line APrefix + message and the answer false.
template <class F>
bool Guarded(const String& APrefix, F&& AFn) {
  // The readers run their whole body in here, so an unreadable key or a broken file costs its own
  // entries and the loop around it goes on. A plain false from AFn passes through without a debug
  // line.
  try {
    return AFn();
  } catch (const std::exception& e) {
    AddToDebugLog(APrefix + ExceptionMessage(e));
  } catch (...) {
    AddToDebugLog(APrefix + u"?");
  }
  return false;
}

// The subkey names of a key, read-only; empty when it cannot be opened.
void SubKeyNames(win::HKEY ARoot, const String& AKey, TStrings& ANames) {
  // Cleared before the key is opened, so a list that the caller uses again carries no names over
  // from an earlier key.
  ANames.Clear();
  TRegistry reg;
  reg.SetRootKey(ARoot);
  if (reg.OpenKeyReadOnly(AKey)) reg.GetKeyNames(ANames);
}

// BinFile by the value reading mode.
String BinFileByMode(Integer AMode, const String& AValueName, const String& AData) {
  // Modes 1 and 2 look up the server file of a CLSID held in the data or in the value name; mode 3
  // takes the value name itself as the file. Mode 4 completes a bare driver name: "abc" becomes
  // "abc.dll", "abc.drv" stays, and empty data stays empty.
  switch (AMode) {
    case 1:
      return GetCLSIDServerFile(AData);
    case 2:
      return GetCLSIDServerFile(AValueName);
    case 3:
      return Trim(AValueName);
    case 4: {
      String s = Trim(AData);
      if (!s.empty() && ExtractFileExt(s).empty()) s += u".dll";
      return s;
    }
    default:
      return Trim(AData);
  }
}

// The data of a value as ScanRegValue reads it: text of string values, binary data of at most
// 2048 UTF-16 characters as text, nothing for other types; read failures give empty text.
String ReadValueText(TRegistry& AReg, const String& AName) {
  try {
    const TRegDataType t = AReg.GetDataType(AName);
    if (t == rdString || t == rdExpandString) return AReg.ReadString(AName);
    if (t == rdBinary) {
      std::vector<char16_t> buf(2048, u'\0');
      // The buffer of 2048 characters is passed as 4096 bytes and the byte count that comes back
      // is halved again, so 10 bytes give 5 characters and an odd last byte is dropped.
      const Integer n = AReg.ReadBinaryData(AName, buf.data(), Integer(buf.size() * 2));
      if (n > 0) return String(buf.data(), size_t(n) / 2);
    }
  } catch (const std::exception&) {
  }
  return String();
}

// X1, X2 and X3 are how DeleteStep, ResetStep and MoveRegistryEntry find the value again. AKey
// must therefore be the path that was really read, with the "-" when it is the twin key.
std::unique_ptr<TInvestigateItem> RegItem(Integer AType, win::HKEY ARoot, const String& AKey,
                                          const String& AValueName) {
  auto item = std::make_unique<TInvestigateItem>();
  item->SetAttrAsInt(u"AUTORUNTYPE", AType);
  item->SetAttrAsString(u"X1", RootKeyToStr(ARoot));
  item->SetAttrAsString(u"X2", AKey);
  item->SetAttrAsString(u"X3", AValueName);
  return item;
}

// Gives message keys, which CreateHTMLReport translates before it escapes the text. The INI case
// adds the file name, because entries of win.ini and system.ini share one type.
String TypeText(const TInvestigateItem& AItem) {
  switch (AItem.GetAttrAsInt(u"AUTORUNTYPE")) {
    case AR_TYPE_REGVALUE:
    case AR_TYPE_LIST:
    case AR_TYPE_MULTISZ:
      return u"$QVT0338";
    case AR_TYPE_SHORTCUT:
      return u"$QVT1158";
    case AR_TYPE_FILE:
      return u"$QVT1114";
    case AR_TYPE_INI:
      return u"$QVT1109 " + ExtractFileName(AItem.GetAttrAsString(u"X1"));
    default:
      return u"?";
  }
}

// Where a switched-off entry is, as the user knows it: its key, INI section or startup folder
// without the "-" of the twin location that holds it. AX1 and AX2 are the entry's X1 and X2 in
// that form (unchanged for an entry that is on); true for an entry that is switched off.
bool KnownPlace(const TInvestigateItem& AItem, String& AX1, String& AX2) {
  // Both outputs are filled before the first return, so an entry that is on, or one that has no
  // Enabled attribute at all, comes back with its stored place and the answer false.
  AX1 = AItem.GetAttrAsString(u"X1");
  AX2 = AItem.GetAttrAsString(u"X2");
  if (!AItem.AttrExists(u"Enabled") || AItem.GetAttrAsInt(u"Enabled") != 0) return false;
  const String list = AItem.GetAttrAsString(u"ListKey");
  switch (AItem.GetAttrAsInt(u"AUTORUNTYPE")) {
    case AR_TYPE_REGVALUE:
    case AR_TYPE_LIST:
    case AR_TYPE_MULTISZ: {
      // With ListKey "A\Run" and X2 "A\Run-\Setup" the twin is "A\Run-", and dropping its "-"
      // gives "A\Run\Setup". The test for the end of the text or a backslash after the twin keeps
      // a longer name such as "A\Run-Old" from being taken for it.
      const String twin = list + u"-";
      if (!list.empty() && AX2.size() >= twin.size() &&
          AnsiSameText(AX2.substr(0, twin.size()), twin) &&
          (AX2.size() == twin.size() || AX2[twin.size()] == u'\\'))
        AX2 = AX2.substr(0, list.size()) + AX2.substr(twin.size());
      break;
    }
    case AR_TYPE_INI:
      // An INI section has nothing below it, so the whole name must equal the twin: "windows-"
      // becomes "windows".
      if (!list.empty() && SameText(AX2, list + u"-")) AX2 = AX2.substr(0, list.size());
      break;
    case AR_TYPE_SHORTCUT:
    case AR_TYPE_FILE: {
      // Folder entries carry no ListKey, so the "-" is read off X1 itself: "C:\X\Startup-\"
      // becomes "C:\X\Startup\". X2 follows when the file lies directly in that folder; otherwise
      // it is left as it is.
      const String folder = NormalizeDir(AX1);
      const String base = ExcludeTrailingPathDelimiter(folder);
      if (base.size() > 1 && base.back() == u'-') {
        const String known = base.substr(0, base.size() - 1) + u"\\";
        if (AnsiSameText(ExtractFilePath(AX2), folder)) AX2 = known + ExtractFileName(AX2);
        AX1 = known;
      }
      break;
    }
    default:
      break;
  }
  return true;
}

// The place the list window shows (X1Shown, X2Shown): the known place of the entry, the path
// with the word that it is switched off.
void SetShownPlace(TInvestigateItem& AItem) {
  // X1 and X2 keep the real location, which the operations need; the two shown attributes are
  // derived from it. They depend on Enabled, X1 and X2, so this has to run again whenever one of
  // these changes, as SwitchItem does after a move.
  String x1, x2;
  const bool off = KnownPlace(AItem, x1, x2);
  AItem.SetAttrAsString(u"X1Shown", x1);
  AItem.SetAttrAsString(u"X2Shown", off ? x2 + u" " + TranslateStr(u"$QVT7100") : x2);
}

// Where an autostart entry is, as a user reads it: the registry key and value, the file, or the
// INI file with its section and key, as the user knows them, and that it is switched off; then
// what the entry starts, when it holds that apart.
String EntryPlace(const TInvestigateItem& AItem) {
  String x1, x2;
  const bool off = KnownPlace(AItem, x1, x2);
  const String x3 = AItem.GetAttrAsString(u"X3");
  const String x4 = AItem.GetAttrAsString(u"X4");
  String place;
  switch (AItem.GetAttrAsInt(u"AUTORUNTYPE")) {
    case AR_TYPE_REGVALUE:
    case AR_TYPE_LIST:
    case AR_TYPE_MULTISZ:
      place = RegValuePlace(x1 + u"\\" + x2, x3);
      break;
    case AR_TYPE_SHORTCUT:
    case AR_TYPE_FILE:
      // X2 of a shortcut or file is already the full path, so its folder in X1 is left out.
      place = EscapeControlChars(x2);
      break;
    case AR_TYPE_INI:
      place = EscapeControlChars(x1 + u", [" + x2 + u"] " + x3);
      break;
    default:
      // Joins the parts that are not empty with backslashes: "A", "" and "C" give "A\C", without a
      // doubled or leading separator.
      for (const String& part : {x1, x2, x3})
        if (!part.empty()) place += (place.empty() ? String() : String(u"\\")) + part;
      place = EscapeControlChars(place);
  }
  if (off) place += u" $QVT7100";
  // Startup folder entries set no X4 and so end with the path; a blank X4 adds no dangling colon
  // either.
  if (!Trim(x4).empty()) place += u": " + EscapeControlChars(x4);
  return place;
}

// Gives a finished XML attribute with its quotes, which CreateXMLReport appends as it stands. A
// new entry type needs a case here and in TypeText, or it is shown as "?".
String XMLTypePiece(const TInvestigateItem& AItem) {
  switch (AItem.GetAttrAsInt(u"AUTORUNTYPE")) {
    case AR_TYPE_REGVALUE:
    case AR_TYPE_LIST:
    case AR_TYPE_MULTISZ:
      return u"Type=\"REG\"";
    case AR_TYPE_SHORTCUT:
      return u"Type=\"LNK\"";
    case AR_TYPE_FILE:
      return u"Type=\"FILE\"";
    case AR_TYPE_INI:
      return u"Type=\"INI\"";
    default:
      return u"Type=\"?\"";
  }
}

// Parses "Name=Value|Name=Value" into the mode attributes and DefVal.
void ApplyOperationString(TInvestigateItem& AItem, const String& AOps) {
  // Cuts one pair off the front per round. "Restore=1|DefVal=x=y" sets RestoreMode to 1 and DefVal
  // to "x=y", since each pair is split at its first "=". A piece without "=" is skipped, and an
  // empty string sets nothing, which leaves the item without operations.
  String rest = AOps;
  while (!rest.empty()) {
    const size_t bar = rest.find(u'|');
    const String pair = rest.substr(0, bar);
    rest = bar == String::npos ? String() : rest.substr(bar + 1);
    const size_t eq = pair.find(u'=');
    if (eq == String::npos) continue;
    const String name = UpperCase(Trim(pair.substr(0, eq)));
    const String value = pair.substr(eq + 1);
    // Worked out for every pair, also for DEFVAL, whose text is no number and simply yields 0
    // here. The default itself is stored untrimmed, so a closing comma like the one in the
    // Userinit default survives.
    const Cardinal mode = Cardinal(StrToIntDef(Trim(value), 0));
    if (name == u"ENABLE")
      AItem.SetAttrAsDword(u"EnableMode", mode);
    else if (name == u"DISABLE")
      AItem.SetAttrAsDword(u"DisableMode", mode);
    else if (name == u"DELETE")
      AItem.SetAttrAsDword(u"DeleteMode", mode);
    else if (name == u"RESTORE")
      AItem.SetAttrAsDword(u"RestoreMode", mode);
    else if (name == u"DEFVAL")
      AItem.SetAttrAsString(u"DefVal", value);
  }
}

// The strings of a multi-string text (up to the first empty string).
std::vector<String> SplitMultiSZ(const String& AText) {
  // "a", zero, "b", zero, zero, "c" gives "a" and "b": a zero at the start of a piece ends the
  // list. A last string that lacks its zero is still taken.
  std::vector<String> out;
  size_t start = 0;
  while (start < AText.size()) {
    size_t z = AText.find(u'\0', start);
    if (z == String::npos) z = AText.size();
    if (z == start) break;
    out.push_back(AText.substr(start, z - start));
    start = z + 1;
  }
  return out;
}

// Moves the value AName, with its type and data as stored, from the key AFrom to ATo (created
// when missing) below the root named by ARoot. False, with nothing changed, when the value is
// missing or ATo holds one of that name already; a copy whose source stayed is undone.
bool MoveRegValue(const String& ARoot, const String& AFrom, const String& ATo, const String& AName,
                  TZBackupEngine* ABackup) {
  const win::HKEY root = StrToRootKey(ARoot);
  if (!root) return false;
  TRegistry src;
  src.SetRootKey(root);
  // One handle reads the value and later deletes it, so the source key is opened with full access
  // from the start and a key that cannot be changed fails before anything is written.
  src.SetAccess(win::KEY_ALL_ACCESS);
  if (!src.OpenKey(AFrom, false)) return false;
  win::DWORD type = 0, size = 0;
  if (win::RegQueryValueExW(src.CurrentKey(), AName.c_str(), nullptr, &type, nullptr, &size) != 0)
    return false;
  // The first query only told the size. The two spare bytes keep the buffer from being empty for a
  // value without data, and the second query sets size again, which is the length written to the
  // target.
  std::vector<win::BYTE> data(size_t(size) + 2, 0);
  if (win::RegQueryValueExW(src.CurrentKey(), AName.c_str(), nullptr, &type, data.data(), &size) !=
      0)
    return false;
  TRegistry dst;
  dst.SetRootKey(root);
  dst.SetAccess(win::KEY_ALL_ACCESS);
  // Asked before OpenKey below creates the key; afterwards the key would exist in either case and
  // the backup would lack the line about its creation.
  const bool created = !dst.KeyExists(ATo);
  if (ABackup && created) ABackup->AddBackupCreateKey(ARoot, ATo);
  if (!dst.OpenKey(ATo, true) || dst.ValueExists(AName)) return false;
  // Both changes are noted before the first of them is made, the write in the target key and the
  // removal from the source key.
  if (ABackup) {
    ABackup->AddBackupChangeParam(ARoot, ATo, AName);
    ABackup->AddBackupDeleteParam(ARoot, AFrom, AName);
  }
  if (win::RegSetValueExW(dst.CurrentKey(), AName.c_str(), 0, type, data.data(), size) != 0)
    return false;
  // Copying comes before deleting, so a failure in between leaves the entry at its old place. When
  // the source cannot be deleted the copy is taken back, or the entry would stand in both keys, on
  // and off at once.
  if (!src.DeleteValue(AName)) {
    dst.DeleteValue(AName);
    return false;
  }
  return true;
}

// Moves AFile into the folder ATarget (created when missing) as ANewPath: never over a file that
// is there and never into a folder that is a link (an examined disk may be hostile).
bool MoveFileInto(const String& AFile, const String& ATarget, const String& ANewPath) {
  // A path that is missing or names a directory is refused, so a folder is never moved as if it
  // were an entry.
  const win::DWORD fa = win::GetFileAttributesW(AFile.c_str());
  if (fa == win::INVALID_FILE_ATTRIBUTES || (fa & win::FILE_ATTRIBUTE_DIRECTORY)) return false;
  const String folder = ExcludeTrailingPathDelimiter(ATarget);
  win::DWORD ta = win::GetFileAttributesW(folder.c_str());
  // CreateDirectoryW makes a single level, so the parent folder has to exist. The attributes are
  // read again because the test below needs those of the new folder.
  if (ta == win::INVALID_FILE_ATTRIBUTES) {
    if (!win::CreateDirectoryW(folder.c_str(), nullptr)) return false;
    ta = win::GetFileAttributesW(folder.c_str());
  }
  if (ta == win::INVALID_FILE_ATTRIBUTES || !(ta & win::FILE_ATTRIBUTE_DIRECTORY) ||
      (ta & win::FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  // With flags 0 MoveFileExW neither replaces a file nor copies to another volume, so a file that
  // turns up under this name after the test still makes the move fail.
  if (win::GetFileAttributesW(ANewPath.c_str()) != win::INVALID_FILE_ATTRIBUTES) return false;
  return win::MoveFileExW(AFile.c_str(), ANewPath.c_str(), 0) != 0;
}

}  // namespace

// Finds whole entries in any letter case, bounded by a blank, comma, semicolon or an end of the
// text. Taking "b.dll" out of "a.dll,b.dll c.dll" hits position 6, erases the entry with the blank
// after it and leaves "a.dll,c.dll" with ARemoved 1. In "ab.dll" the same name is passed over,
// because "a" is no separator. An empty entry removes nothing.
String RemoveListEntry(const String& AText, const String& AEntry, int& ARemoved) {
  ARemoved = 0;
  String s = AText;
  if (AEntry.empty()) return Trim(s);
  const String entry = AnsiLowerCase(AEntry);
  auto isSep = [](char16_t c) { return c == u' ' || c == u',' || c == u';'; };
  size_t pos = 0;
  while (pos < s.size()) {
    // Lowered anew in each round, because s shrinks with every removal and the position found here
    // is used as an index into s.
    const String low = AnsiLowerCase(s);
    const size_t f = low.find(entry, pos);
    if (f == String::npos) break;
    const size_t e = f + entry.size();
    if ((f == 0 || isSep(s[f - 1])) && (e >= s.size() || isSep(s[e]))) {
      // One separator behind the entry goes with it. At the end of the text there is none, and the
      // one in front stays: "a.dll,b.dll" without "b.dll" becomes "a.dll,".
      s.erase(f, entry.size() + (e < s.size() ? 1 : 0));
      ++ARemoved;
      // The next entry has moved up to f, so the search goes on there and repeats in a row are
      // caught: "x x x" without "x" counts 3 and leaves nothing.
      pos = f;
    } else {
      pos = f + 1;
    }
  }
  return Trim(s);
}

// ---- Scanning steps ---------------------------------------------------------------------------

void TAutorunInvestigate::ApplyTwin(TInvestigateItem& AItem, const TTwinInfo& ATwin) {
  // A negative Enabled means that the place has no on or off state; the attribute then stays unset
  // and KnownPlace treats the entry as not switched off. Without a ListKey, MoveRegistryEntry and
  // MoveIniEntry refuse the entry.
  if (ATwin.Enabled >= 0) AItem.SetAttrAsBool(u"Enabled", ATwin.Enabled == 1);
  if (!ATwin.ListKey.empty()) AItem.SetAttrAsString(u"ListKey", ATwin.ListKey);
}

// Gives the identity under which the values of the key are remembered, or an empty string when the
// 64-bit pass is still to come and reaches the very same key. The readers take the empty answer as
// "read, nothing to add" and return true, so a shared key is listed once, as an entry of the later
// pass.
String TAutorunInvestigate::KeyToRead(TRegistry& AReg, win::HKEY ARoot, const String& AKey) {
  const String id = RegKeyIdentity(AReg, ARoot, AKey);
  if (FSharedToLaterPass && RegKeyIdentity64(ARoot, AKey) == id) return String();
  return id;
}

// The last step for each item found. The type, X1 to X4, Enabled and ListKey must be set by now,
// because the type text and the shown place are derived from them here. A null item is ignored.
void TAutorunInvestigate::AddAutorunItem(std::unique_ptr<TInvestigateItem> AItem, Cardinal AGroup,
                                         const String& AOps) {
  if (!AItem) return;
  AItem->SetAttrAsDword(u"GROUPID", AGroup);
  ApplyOperationString(*AItem, AOps);
  AItem->SetAttrAsString(u"AUTORUNTYPETXT", TypeText(*AItem));
  SetShownPlace(*AItem);
  AddCmdLineItem(AItem);
}

bool TAutorunInvestigate::ScanRegKeyOnce(win::HKEY ARoot, const String& AKey, Integer AMode,
                                         const String& AOps, Cardinal AGroup,
                                         const TTwinInfo& ATwin) {
  return Guarded(u"$QVT0650+" + AKey + u": ", [&] {
    TRegistry reg;
    reg.SetRootKey(ARoot);
    // False stands for a key that cannot be opened. A key that opens but gives no items answers
    // true, and ScanRegKey passes that difference on.
    if (!reg.OpenKeyReadOnly(AKey)) return false;
    const String id = KeyToRead(reg, ARoot, AKey);
    if (id.empty()) return true;
    TStringList names;
    reg.GetValueNames(names);
    for (int i = 0; i < names.Count(); ++i) {
      const String& name = names[i];
      // The type and the text in one question.
      TRegDataType t = rdUnknown;
      String data;
      if (!reg.ReadTextValue(name, t, data) || (t != rdString && t != rdExpandString)) continue;
      // Registry value names ignore letter case, so the name is raised to capitals before it is
      // remembered. The key part is its identity rather than its path, so two paths that lead to
      // one key give one entry.
      if (!FirstSight(id + u"\n" + AnsiUpperCase(name))) continue;
      auto item = RegItem(AR_TYPE_REGVALUE, ARoot, AKey, name);
      ApplyTwin(*item, ATwin);
      item->SetAttrAsString(u"X4", data);
      // A result that still holds braces is taken for a CLSID and looked up once more. This serves
      // keys read with mode 0 whose data is a CLSID, such as ShellServiceObjectDelayLoad.
      String bin = BinFileByMode(AMode, name, data);
      if (bin.find(u'{') != String::npos && bin.find(u'}') != String::npos)
        bin = GetCLSIDServerFile(bin);
      item->SetAttrAsString(u"BinFile", bin);
      AddAutorunItem(std::move(item), AGroup, AOps);
    }
    return true;
  });
}

// Reads the plain key and then its "-" twin; true when at least one of them could be opened.
// Callers pass the plain key and must not add the suffix themselves.
bool TAutorunInvestigate::ScanRegKey(win::HKEY ARoot, const String& AKey, Integer AMode,
                                     const String& AOps, Cardinal AGroup) {
  bool result = false;
  Guarded(u"ScanRegKey error = ", [&] {
    result = ScanRegKeyOnce(ARoot, AKey, AMode, AOps, AGroup, Main(AKey));
    // The call stands to the left of "||" so that the twin is read even when the plain key has
    // already given true.
    result = ScanRegKeyOnce(ARoot, Twin(AKey), AMode, AOps, AGroup, TwinOf(AKey)) || result;
    return true;
  });
  return result;
}

// Unlike ScanRegKeyOnce this takes the value whatever its type is: ReadValueText turns binary data
// into text and gives empty text for other types, and the item is listed in either case.
bool TAutorunInvestigate::ScanRegValueOnce(win::HKEY ARoot, const String& AKey, Integer AMode,
                                           const String& AOps, Cardinal AGroup,
                                           const String& AValueName, const TTwinInfo& ATwin) {
  return Guarded(u"$QVT0652+" + AKey + u" " + AValueName + u": ", [&] {
    TRegistry reg;
    reg.SetRootKey(ARoot);
    if (!reg.OpenKeyReadOnly(AKey)) return false;
    // A missing value still answers true, since the result tells whether the key could be opened
    // and read.
    if (!reg.ValueExists(AValueName)) return true;
    const String id = KeyToRead(reg, ARoot, AKey);
    // The remembered text is built as in ScanRegKeyOnce. A value that one table row names and
    // another row reaches by reading the whole key therefore appears once, with the group and
    // operations of the row that came first.
    if (id.empty() || !FirstSight(id + u"\n" + AnsiUpperCase(AValueName))) return true;
    auto item = RegItem(AR_TYPE_REGVALUE, ARoot, AKey, AValueName);
    ApplyTwin(*item, ATwin);
    const String data = ReadValueText(reg, AValueName);
    item->SetAttrAsString(u"X4", data);
    item->SetAttrAsString(u"BinFile", BinFileByMode(AMode, AValueName, data));
    AddAutorunItem(std::move(item), AGroup, AOps);
    return true;
  });
}

bool TAutorunInvestigate::ScanRegValue(win::HKEY ARoot, const String& AKey, Integer AMode,
                                       const String& AOps, Cardinal AGroup,
                                       const String& AValueName) {
  bool result = false;
  Guarded(u"ScanRegValue error = ", [&] {
    result = ScanRegValueOnce(ARoot, AKey, AMode, AOps, AGroup, AValueName, Main(AKey));
    result = ScanRegValueOnce(ARoot, Twin(AKey), AMode, AOps, AGroup, AValueName, TwinOf(AKey)) ||
             result;
    return true;
  });
  return result;
}

// Splits the text of one value at the separators and makes an item for each entry. All of them
// share X1, X2 and X3 and differ in X4, by which DeleteStep later finds the entry to cut out of
// the list.
bool TAutorunInvestigate::ScanRegMultyValueOnce(win::HKEY ARoot, const String& AKey,
                                                const String& ASeparators, const String& AOps,
                                                Cardinal AGroup, const String& AValueName,
                                                const TTwinInfo& ATwin) {
  return Guarded(u"$QVT0652+" + AKey + u" " + AValueName + u": ", [&] {
    TRegistry reg;
    reg.SetRootKey(ARoot);
    if (!reg.OpenKeyReadOnly(AKey)) return false;
    if (!reg.ValueExists(AValueName)) return true;
    const String id = KeyToRead(reg, ARoot, AKey);
    if (id.empty()) return true;
    // The value name is part of the remembered text, so one file named in two values is listed for
    // each of them, while a repeat inside one value is dropped.
    const String value = id + u"\n" + AnsiUpperCase(AValueName) + u"\n";
    auto templ = RegItem(AR_TYPE_LIST, ARoot, AKey, AValueName);
    ApplyTwin(*templ, ATwin);
    // The blank added at the end is the character on which the last round stops. With separators
    // ",;" the text "a,b " gives "a" and leaves "b "; there i stops at 1, the last index, the
    // entry is "b", and erasing two characters empties the text.
    String text = Trim(ReadValueText(reg, AValueName)) + u" ";
    while (!text.empty()) {
      size_t i = 0;
      while (i + 1 < text.size() && ASeparators.find(text[i]) == String::npos) ++i;
      const String entry = Trim(text.substr(0, i));
      // Two separators in a row, or one at the end as in "userinit.exe,", leave an empty entry,
      // which is skipped.
      if (!entry.empty() && FirstSight(value + AnsiUpperCase(entry))) {
        auto item = std::make_unique<TInvestigateItem>();
        item->Assign(*templ);
        item->SetAttrAsString(u"X4", entry);
        item->SetAttrAsString(u"BinFile", entry);
        AddAutorunItem(std::move(item), AGroup, AOps);
      }
      text.erase(0, i + 1);
    }
    return true;
  });
}

bool TAutorunInvestigate::ScanRegMultyValue(win::HKEY ARoot, const String& AKey,
                                            const String& ASeparators, const String& AOps,
                                            Cardinal AGroup, const String& AValueName) {
  bool result = false;
  Guarded(u"ScanRegMultyValue error = ", [&] {
    result = ScanRegMultyValueOnce(ARoot, AKey, ASeparators, AOps, AGroup, AValueName, Main(AKey));
    result = ScanRegMultyValueOnce(ARoot, Twin(AKey), ASeparators, AOps, AGroup, AValueName,
                                   TwinOf(AKey)) ||
             result;
    return true;
  });
  return result;
}

// Makes one item for each string that resolves to a file. A string without a file is passed over
// without an item.
bool TAutorunInvestigate::ScanRegMultySZValueOnce(win::HKEY ARoot, const String& AKey,
                                                  const String& AOps, Cardinal AGroup,
                                                  const String& AValueName,
                                                  const TTwinInfo& ATwin) {
  return Guarded(u"$QVT0652+" + AKey + u" " + AValueName + u": ", [&] {
    TRegistry reg;
    reg.SetRootKey(ARoot);
    if (!reg.OpenKeyReadOnly(AKey)) return false;
    // ReadMultiSZString below is meant for multi-string data, so a value of another type counts as
    // read and gives nothing.
    if (!reg.ValueExists(AValueName) || reg.GetDataType(AValueName) != rdMultyString) return true;
    const String id = KeyToRead(reg, ARoot, AKey);
    if (id.empty()) return true;
    const String value = id + u"\n" + AnsiUpperCase(AValueName) + u"\n";
    auto templ = RegItem(AR_TYPE_MULTISZ, ARoot, AKey, AValueName);
    ApplyTwin(*templ, ATwin);
    const String raw = reg.ReadMultiSZString(AValueName);
    size_t start = 0;
    // The bound includes raw.size(), so the piece behind the last zero is looked at too. It is
    // empty at most; start then becomes size + 1 and the loop ends.
    while (start <= raw.size()) {
      size_t z = raw.find(u'\0', start);
      if (z == String::npos) z = raw.size();
      const String s = Trim(raw.substr(start, z - start));
      // The Lsa values read this way usually hold bare package names such as "msv1_0", hence the
      // ".dll" handed to the resolver.
      const String bin = ResolveCmdLineFile(s, u".dll");
      if (!bin.empty() && FirstSight(value + AnsiUpperCase(s))) {
        auto item = std::make_unique<TInvestigateItem>();
        item->Assign(*templ);
        // X4 keeps the string as registered, trimmed, and not the resolved file: DeleteStep
        // compares it with the strings of the value.
        item->SetAttrAsString(u"X4", s);
        item->SetAttrAsString(u"BinFile", bin);
        AddAutorunItem(std::move(item), AGroup, AOps);
      }
      start = z + 1;
    }
    return true;
  });
}

bool TAutorunInvestigate::ScanRegMultySZValue(win::HKEY ARoot, const String& AKey,
                                              const String& AOps, Cardinal AGroup,
                                              const String& AValueName) {
  bool result = false;
  Guarded(u"ScanRegMultySZValue error = ", [&] {
    result = ScanRegMultySZValueOnce(ARoot, AKey, AOps, AGroup, AValueName, Main(AKey));
    result = ScanRegMultySZValueOnce(ARoot, Twin(AKey), AOps, AGroup, AValueName, TwinOf(AKey)) ||
             result;
    return true;
  });
  return result;
}

// Returns true only when the file was read as a shortcut with a target and an item was made. Each
// false, also one from an exception, makes ScanDir list the file as an ordinary one, so a damaged
// link is not lost from view.
bool TAutorunInvestigate::ScanShellLink(const String& AFileName, Cardinal AGroup,
                                        const String& AOps, bool AEnabled) {
  return Guarded(u"$QVT0647 [" + AFileName + u"]: ", [&] {
    platform::ShellLinkData link;
    if (!platform::LoadShellLink(AFileName, link)) return false;
    // Target and arguments are cut to 1024 characters each, which bounds the command line that a
    // link file can put into the list.
    const String target =
        Trim(platform::ShellLinkTargetPath(link, win::SLGP_UNCPRIORITY).substr(0, 1024));
    if (target.empty()) return false;
    const String args = Trim(link.arguments.substr(0, 1024));
    auto item = std::make_unique<TInvestigateItem>();
    item->SetAttrAsInt(u"AUTORUNTYPE", AR_TYPE_SHORTCUT);
    // Target and arguments are joined to one command line for AddAutorunItem. The link itself is
    // kept in X2, so deleting or switching the entry acts on the link and not on the program it
    // starts.
    item->SetAttrAsString(u"BinFile", target + u" " + args);
    item->SetAttrAsBool(u"Enabled", AEnabled);
    item->SetAttrAsString(u"X1", ExtractFilePath(AFileName));
    item->SetAttrAsString(u"X2", AFileName);
    AddAutorunItem(std::move(item), AGroup, AOps);
    return true;
  });
}

// Lists the files that lie directly in the folder. A folder that cannot be searched answers false,
// which is the normal case for a "-" twin that was never created.
bool TAutorunInvestigate::ScanDir(const String& AFolder, Cardinal AGroup, const String& AOps,
                                  bool AEnabled) {
  const String folder = NormalizeDir(AFolder);
  return Guarded(u"$QVT0651+" + folder + u": ", [&] {
    AddToDebugLog(u"ScanDir: path " + folder);
    win::WIN32_FIND_DATAW fd;
    const String mask = folder + u"*.*";
    win::HANDLE h = win::FindFirstFileW(mask.c_str(), &fd);
    if (h == win::INVALID_HANDLE_VALUE) return false;
    // Closes the search handle on every way out of the lambda, including an exception thrown while
    // an item is built.
    struct Closer {
      win::HANDLE h;
      ~Closer() { win::FindClose(h); }
    } closer{h};
    // A folder named twice (two settings naming one folder, in any letter case) gives its files
    // once: the folder is known by where it is on the disk, each file by its exact name, so that
    // two files whose names differ only in case are two entries.
    platform::ResolvedPath where;
    // When the folder cannot be resolved on the disk its path in capitals stands in, so the same
    // folder written in two letter cases is still recognised.
    const String place = platform::ResolveHostPath(folder, where) == 0
                             ? platform::HostPathToString(where.host)
                             : AnsiUpperCase(folder);
    do {
      if (fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) continue;
      const String name(fd.cFileName);
      AddToDebugLog(u"ScanDir: file " + name);
      const String full = folder + name;
      // Asked before the file is looked at, so a file that has been met once is neither parsed nor
      // listed again when another setting leads to the same folder. The group and state of the
      // first visit stay.
      if (!FirstSight(u"FILE\n" + place + u"\n" + name)) continue;
      if (ScanShellLink(full, AGroup, AOps, AEnabled)) continue;
      // Explorer keeps folder settings in desktop.ini, which is no startup entry. The test comes
      // after the shortcut attempt, so it concerns files that are not links.
      if (AnsiLowerCase(name) == u"desktop.ini") continue;
      auto item = std::make_unique<TInvestigateItem>();
      item->SetAttrAsInt(u"AUTORUNTYPE", AR_TYPE_FILE);
      item->SetAttrAsString(u"BinFile", full);
      item->SetAttrAsString(u"X2", full);
      item->SetAttrAsString(u"X1", folder);
      item->SetAttrAsBool(u"Enabled", AEnabled);
      AddAutorunItem(std::move(item), AGroup, AOps);
    } while (win::FindNextFileW(h, &fd));
    return true;
  });
}

// Lists one key of one section. False means that the file, section or key is missing; a key that
// is empty or already seen answers true without an item.
bool TAutorunInvestigate::ScanIniValue(const String& AIniFile, const String& ASection,
                                       const String& AOps, Cardinal AGroup, const String& AKey) {
  return Guarded(u"$QVT0649+" + AIniFile + u": ", [&] {
    if (!FileExistsW(AIniFile)) return false;
    TIniFile ini(AIniFile);
    if (!ini.SectionExists(ASection) || !ini.ValueExists(ASection, AKey)) return false;
    // Section and key names of INI files ignore letter case, and so do Windows paths, so the whole
    // text is raised to capitals.
    if (!FirstSight(u"INI\n" + AnsiUpperCase(AIniFile + u"\n" + ASection + u"\n" + AKey)))
      return true;
    const String value = ini.ReadString(ASection, AKey, String());
    auto item = std::make_unique<TInvestigateItem>();
    item->SetAttrAsInt(u"AUTORUNTYPE", AR_TYPE_INI);
    // The section's twin is the section name with "-".
    const bool twin = !ASection.empty() && ASection.back() == u'-';
    ApplyTwin(*item, twin ? TwinOf(ASection.substr(0, ASection.size() - 1)) : Main(ASection));
    item->SetAttrAsString(u"X1", AIniFile);
    item->SetAttrAsString(u"X2", ASection);
    item->SetAttrAsString(u"X3", AKey);
    item->SetAttrAsString(u"X4", value);
    item->SetAttrAsString(u"BinFile", Trim(value));
    // A key such as "run=" with nothing behind it starts nothing and gets no item.
    if (Trim(value).empty()) return true;
    AddAutorunItem(std::move(item), AGroup, AOps);
    return true;
  });
}

// Walks each subkey of AKey, each path of ASubPaths below it and each value name. With AKey "S",
// subkey "Foo" and path "Performance" it opens "S\Foo\Performance"; an empty path means the subkey
// itself. ATwin describes AKey, not the subkey, so a later move puts the "-" on the parent:
// "S-\Foo\Performance".
void TAutorunInvestigate::ScanSubKeys(win::HKEY ARoot, const String& AKey,
                                      const std::vector<String>& ASubPaths,
                                      const std::vector<String>& AValues, Integer AMode,
                                      const String& ASeparators, const String& AOps,
                                      Cardinal AGroup, const TTwinInfo& ATwin) {
  TStringList names;
  SubKeyNames(ARoot, AKey, names);
  for (int i = 0; i < names.Count(); ++i) {
    const String name = names[i];
    for (const String& sub : ASubPaths) {
      const String key = AKey + u"\\" + name + (sub.empty() ? String() : u"\\" + sub);
      Guarded(u"$QVT0652+" + AKey + u" " + name + u": ", [&] {
        TRegistry reg;
        reg.SetRootKey(ARoot);
        if (!reg.OpenKeyReadOnly(key)) return false;
        for (const String& value : AValues) {
          if (!reg.ValueExists(value)) continue;
          // Empty separators mean that the value holds one command line; otherwise it is split and
          // each entry becomes an item.
          if (ASeparators.empty())
            ScanRegValueOnce(ARoot, key, AMode, AOps, AGroup, value, ATwin);
          else
            ScanRegMultyValueOnce(ARoot, key, ASeparators, AOps, AGroup, value, ATwin);
        }
        return true;
      });
    }
  }
}

// Reads one value from each direct subkey. It differs from ScanSubKeys in that an empty value
// gives no item and that the data can be resolved to a file first. The operations are fixed to
// those of a registry value.
void TAutorunInvestigate::ScanSubKeyItems(win::HKEY ARoot, const String& AKey,
                                          const String& AValueName, bool AResolveDll,
                                          Cardinal AGroup, const String& AExceptionTag,
                                          const TTwinInfo& ATwin) {
  TStringList names;
  SubKeyNames(ARoot, AKey, names);
  for (int i = 0; i < names.Count(); ++i) {
    const String name = names[i];
    const String key = AKey + u"\\" + name;
    Guarded(AExceptionTag + AKey + u" " + name + u": ", [&] {
      TRegistry reg;
      reg.SetRootKey(ARoot);
      if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(AValueName)) return false;
      const String id = KeyToRead(reg, ARoot, key);
      if (id.empty()) return true;
      String bin = ReadValueText(reg, AValueName);
      if (AResolveDll) bin = ResolveCmdLineFile(bin, u".dll");
      // The order of the two tests matters: a value without a file is not marked as seen, so
      // another step can still list it.
      if (bin.empty() || !FirstSight(id + u"\n" + AnsiUpperCase(AValueName))) return false;
      auto item = RegItem(AR_TYPE_REGVALUE, ARoot, key, AValueName);
      item->SetAttrAsString(u"BinFile", bin);
      ApplyTwin(*item, ATwin);
      item->SetAttrAsString(u"X4", bin);
      AddAutorunItem(std::move(item), AGroup, OP_VALUE);
      return true;
    });
  }
}

// ---- Group A: services, read without redirection ---------------------------------------------

void TAutorunInvestigate::ScanServiceDllKeys(const String& ASuffix) {
  // The suffix belongs to the Services key itself, so the second pass reads "Services-\Foo" and
  // not "Foo-".
  const String key = SVC + ASuffix;
  AddToDebugLog(u"ScanServiceDllRegKeys " + key);
  TStringList names;
  SubKeyNames(win::HKEY_LOCAL_MACHINE, key, names);
  AddToDebugLog(u"ScanServiceDllRegKeys " + IntToStr(names.Count()));
  for (int i = 0; i < names.Count(); ++i) {
    // A service may hold these values in its own key or in its Parameters subkey, so both are
    // opened; a missing one is skipped by the guard.
    for (const String& sub : {String(), String(u"Parameters")}) {
      AddToDebugLog(u"ScanService " + names[i]);
      const String path = key + u"\\" + names[i] + (sub.empty() ? String() : u"\\" + sub);
      Guarded(u"$QVT0652+" + key + u" " + names[i] + u": ", [&] {
        TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        if (!reg.OpenKeyReadOnly(path)) return false;
        for (const String& value : {String(u"ServiceDll"), String(u"ServiceManifest")})
          if (reg.ValueExists(value))
            ScanRegValueOnce(win::HKEY_LOCAL_MACHINE, path, 0, OP_VALUE, 70100, value,
                             BySuffix(ASuffix, SVC));
        return true;
      });
    }
  }
}

void TAutorunInvestigate::ScanEventLogKeys(const String& ASuffix) {
  // Works on two levels: the log keys below Eventlog and the source keys below each log. The
  // suffix goes on the log key, for example "Eventlog\Application-", because ScanSubKeys moves
  // sources and not whole logs.
  const String root = SVC + u"\\Eventlog";
  const std::vector<String> values = {u"DisplayNameFile", u"EventMessageFile",
                                      u"CategoryMessageFile"};
  TStringList logs;
  SubKeyNames(win::HKEY_LOCAL_MACHINE, root, logs);
  int sources = 0;
  for (int i = 0; i < logs.Count(); ++i) {
    const String log = root + u"\\" + logs[i];
    // The log key's own values have no twin: they are read in the first suffix pass only.
    if (ASuffix.empty())
      Guarded(u"$QVT0652+" + root + u" " + logs[i] + u": ", [&] {
        TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        if (!reg.OpenKeyReadOnly(log)) return false;
        for (const String& value : values)
          if (reg.ValueExists(value))
            ScanRegMultyValueOnce(win::HKEY_LOCAL_MACHINE, log, u",;", OP_LIST, 70300, value,
                                  TTwinInfo());
        return true;
      });
    TStringList names;
    SubKeyNames(win::HKEY_LOCAL_MACHINE, log + ASuffix, names);
    sources += names.Count();
    // A message file value can name several files separated by "," or ";", so it is read as a
    // list.
    ScanSubKeys(win::HKEY_LOCAL_MACHINE, log + ASuffix, {String()}, values, 0, u",;", OP_LIST,
                70300, BySuffix(ASuffix, log));
  }
  AddToDebugLog(u"ScanServiceELDllRegKeys " + IntToStr(logs.Count()) + u" " + IntToStr(sources));
}

void TAutorunInvestigate::ScanServiceLocations() {
  const win::HKEY hklm = win::HKEY_LOCAL_MACHINE;
  // Each round reads the plain or the twin form of every location. Where the suffix sits differs:
  // for time providers it follows TimeProviders, for the other subkey readers it follows the
  // Services key.
  for (const String& s : kSuffixes) {
    AddToDebugLog(u"RefreshREG [7]");
    ScanServiceDllKeys(s);
    AddToDebugLog(u"RefreshREG [7.1]");
    ScanSubKeys(hklm, SVC + s, {u"Performance"}, {u"Library"}, 0, String(), OP_VALUE, 70200,
                BySuffix(s, SVC));
    AddToDebugLog(u"RefreshREG [7.2]");
    ScanEventLogKeys(s);
    AddToDebugLog(u"RefreshREG [7.3]");
    ScanSubKeys(hklm, SVC + s, {u"NetworkProvider"}, {u"ProviderPath"}, 0, String(), OP_VALUE,
                70400, BySuffix(s, SVC));
    const String timeProviders = SVC + u"\\W32Time\\TimeProviders";
    ScanSubKeys(hklm, timeProviders + s, {String()}, {u"DllName"}, 0, String(), OP_VALUE, 10212,
                BySuffix(s, timeProviders));
  }
}

// ---- Group B: startup folders of the shell-folder settings -----------------------------------

void TAutorunInvestigate::ScanStartupFolderPair(const String& AFolder, Cardinal AGroup,
                                                Cardinal ATwinGroup) {
  // Brings the folder to the form with a closing backslash, so the twin name is built by taking it
  // off and adding "-": "C:\X\Startup\" is paired with "C:\X\Startup-". Files of the twin are
  // listed as switched off and may go to another group.
  const String folder = NormalizeDir(AFolder);
  ScanDir(folder, AGroup, OP_FILE, true);
  ScanDir(ExcludeTrailingPathDelimiter(folder) + u"-", ATwinGroup, OP_FILE, false);
}

void TAutorunInvestigate::ScanShellFolderStartups() {
  const win::HKEY hklm = win::HKEY_LOCAL_MACHINE;
  // A folder as Windows finds it (the cache "Shell Folders", else "User Shell Folders" expanded
  // for its user, else the profile's standard one); one that nothing gives is said.
  auto folderOf = [](win::HKEY ARoot, const String& AUser, const char16_t* AName) {
    const TShellFolder f = GetShellFolder(ARoot, AUser, AName);
    if (f.NotFound)
      AddToLog(
          u"$QVT7403 " +
              String(ARoot == win::HKEY_USERS ? u"HKEY_USERS\\" + AUser : u"HKEY_LOCAL_MACHINE") +
              u" \"" + AName + u"\"",
          ltFinding);
    return f.Path;
  };
  struct MachineRow {
    const char16_t* value;
    Cardinal group, twin;
    const char16_t* debug;
  };
  // Each row gives the folder setting, the group of its files and the group of the files in its
  // twin. A null debug text writes no debug line.
  const MachineRow rows[] = {{u"Startup", 10101, 10103, u"AutorunManager.Refresh [0]"},
                             {u"Common Startup", 10101, 10101, u"AutorunManager.Refresh [1]"},
                             {u"Common AltStartup", 10102, 10102, nullptr}};
  for (const MachineRow& r : rows) {
    if (r.debug) AddToDebugLog(r.debug);
    const String folder = folderOf(hklm, String(), r.value);
    // A drive root such as "C:\" has 3 characters. An unset folder or a bare root is not scanned,
    // or every file of the root would be listed as a startup entry.
    if (NormalizeDir(folder).size() > 3) ScanStartupFolderPair(folder, r.group, r.twin);
  }

  AddToDebugLog(u"AutorunManager.Refresh [2]");
  TStringList users;
  // The subkeys of HKEY_USERS are the user hives loaded at this moment; a user whose hive is not
  // loaded is not covered here.
  SubKeyNames(win::HKEY_USERS, String(), users);
  // For users the plain folder must exist before the pair is scanned, so the twin is looked at
  // only beside an existing plain folder. The machine rows above test just the length of the path.
  auto existing = [](const String& AFolder) {
    return !Trim(AFolder).empty() && DirExists(AFolder);
  };
  for (int i = 0; i < users.Count(); ++i) {
    const String startup = folderOf(win::HKEY_USERS, users[i], u"Startup");
    if (existing(startup)) ScanStartupFolderPair(startup, 10103, 10103);
    const String alt = folderOf(win::HKEY_USERS, users[i], u"AltStartup");
    if (existing(alt)) ScanStartupFolderPair(alt, 10104, 10104);
  }
  AddToDebugLog(u"AutorunManager.Refresh [3]");
  for (int i = 0; i < users.Count(); ++i) {
    const String appData = ShellFolderPath(win::HKEY_USERS, users[i], u"AppData");
    // Without this test an empty setting would turn into a path that does not belong to the user.
    if (Trim(appData).empty()) continue;
    const String quick = NormalizeDir(appData) + u"Microsoft\\Internet Explorer\\Quick Launch";
    if (existing(quick)) ScanStartupFolderPair(quick, 110000, 110000);
  }
  AddToDebugLog(u"AutorunManager.Refresh [4]");
}

// ---- Group C: the registry locations ---------------------------------------------------------

void TAutorunInvestigate::ScanAutorunRegKeys(win::HKEY ARoot, const String& APrefix,
                                             Cardinal AGroup) {
  // Two base keys with six subkeys each make 12 keys, and ScanRegKey reads each with its twin.
  // APrefix is empty or a user's name with a closing backslash, so the same paths work below
  // HKEY_USERS.
  for (const String& base : {CV, WNT})
    for (const char16_t* sub : {u"\\Run", u"\\RunOnce", u"\\RunOnce\\Setup", u"\\RunOnceEx",
                                u"\\RunServices", u"\\RunServicesOnce"})
      ScanRegKey(ARoot, APrefix + base + sub, 0, OP_VALUE, AGroup);
}

void TAutorunInvestigate::ScanSystemValues(win::HKEY ARoot, const String& APrefix,
                                           Cardinal AGroup) {
  // Selects the reader in the switch below: one value as a command line, one value split at
  // separators, or each value of a key.
  enum Step { V, L, K };
  struct Row {
    String key;
    const char16_t* value;  // null: every value (step K)
    Step step;
    Integer mode;          // V and K
    const char16_t* seps;  // L
    String ops;
    Cardinal group;  // 0: the group of the call
  };
  // Rows with this empty string get no mode attributes: their entries are listed for information,
  // and DeleteItem, EnableItem and DisableItem all answer INV_OP_FAILED for them.
  const String none;
  // The order of the rows counts, because the first row that reaches a value sets its group and
  // operations. "Taskman" of Winlogon, for example, keeps the reset of the early row, as the later
  // "TaskMan" differs just in letter case. Paths must not start with a backslash, since APrefix is
  // put in front of them.
  const std::vector<Row> rows = {
      {WL, u"Userinit", L, 0, u",;", OpReset(GetSystemDir() + u"userinit.exe,"), 20100},
      {WL, u"Taskman", V, 0, nullptr, OpReset(u"TASKMAN.EXE"), 20100},
      {WL, u"UIHost", V, 0, nullptr, OpReset(u"logonui.exe"), 20100},
      {WL, u"GinaDLL", V, 0, nullptr, OpReset(u"MSGina.dll"), 20100},
      {WL, u"Shell", L, 0, u" ,", OpReset(u"Explorer.exe"), 20100},
      {WL, u"ShellAppRuntime", L, 0, u" ,", OpReset(u"ShellAppRuntime.exe"), 20100},
      {WL, u"ShellInfrastructure", L, 0, u" ,", OpReset(u"sihost.exe"), 20100},
      {WL, u"VmApplet", V, 0, nullptr, none, 20100},
      {CTL + u"\\SafeBoot", u"AlternateShell", V, 0, nullptr, OpReset(u"cmd.exe"), 0},
      {CTL + u"\\Session Manager\\Environment", u"ComSpec", V, 0, nullptr,
       OpReset(u"%SystemRoot%\\system32\\cmd.exe"), 0},
      {CTL + u"\\Session Manager\\", u"BootShell", V, 0, nullptr,
       OpReset(u"%SystemRoot%\\system32\\bootim.exe"), 0},
      {CTL + u"\\Session Manager\\SubSystems", u"Posix", V, 0, nullptr,
       OpReset(u"%SystemRoot%\\system32\\psxss.exe"), 0},
      {CTL + u"\\Session Manager\\SubSystems", u"Kmode", V, 0, nullptr,
       OpReset(u"\\SystemRoot\\System32\\win32k.sys"), 0},
      {WL, u"AppSetup", V, 0, nullptr, OP_VALUE, 10202},
      {WL, u"TaskMan", V, 0, nullptr, OP_VALUE, 10202},
      {WL, u"System", V, 0, nullptr, OP_VALUE, 10202},
      {u"Control Panel\\Desktop", u"scrnsave.exe", V, 0, nullptr, OP_VALUE, 0},
      {CTL + u"\\BootVerificationProgram", u"ImageName", V, 0, nullptr, OP_VALUE, 0},
      {CTL + u"\\Lsa\\AccessProviders\\Windows NT Access Provider", u"ProviderPath", V, 0, nullptr,
       OpReset(u"%SystemRoot%\\system32\\ntmarta.dll"), 0},
      {u"Software\\Microsoft\\Command Processor", u"AutoRun", V, 0, nullptr, OP_VALUE, 0},
      {WNT + u"\\Event Viewer", u"MicrosoftRedirectionProgram", V, 0, nullptr, OP_VALUE, 0},
      {CV + u"\\Explorer\\SharedTaskScheduler", nullptr, K, 2, nullptr, OP_VALUE, 10205},
      {CV + u"\\Explorer\\ShellExecuteHooks", nullptr, K, 2, nullptr, OP_VALUE, 10206},
      {u"Control Panel\\IOProcs", nullptr, K, 0, nullptr, OP_VALUE, 10221},
      {CV + u"\\Policies\\System", u"Shell", V, 0, nullptr, none, 0},
      {u"Software\\Microsoft\\Command Processor\\", u"Autorun", V, 0, nullptr, OP_VALUE, 0},
      {CV + u"\\Internet Settings", u"AutoConfigProxy", V, 0, nullptr, OP_VALUE, 0},
      {CV + u"\\ShellServiceObjectDelayLoad", nullptr, K, 0, nullptr, OP_VALUE, 10203},
      {WNT + u"\\Windows", u"Run", V, 0, nullptr, none, 0},
      {WNT + u"\\Windows", u"Load", V, 0, nullptr, none, 0},
      {u"Software\\Policies\\Microsoft\\Windows\\System", u"Scripts", V, 0, nullptr, OP_VALUE, 0},
      {CV + u"\\Policies\\Explorer", u"Run", V, 0, nullptr, OP_VALUE, 0},
      {CV + u"\\Policies\\Explorer\\Run", u"system", V, 0, nullptr, OP_VALUE, 0},
      {CV + u"\\Policies\\Explorer\\Run", nullptr, K, 0, nullptr, OP_VALUE, 0},
      {CTL + u"\\Session Manager", u"BootExecute", V, 0, nullptr, OpReset(u"autocheck autochk *"),
       0},
      {WNT + u"\\Terminal Server\\Install\\Software\\Microsoft\\Windows\\CurrentVersion\\Runonce",
       nullptr, K, 0, nullptr, OP_VALUE, 10204},
      {WNT + u"\\Terminal Server\\Install\\Software\\Microsoft\\Windows\\CurrentVersion\\RunonceEx",
       nullptr, K, 0, nullptr, OP_VALUE, 10204},
      {WNT + u"\\Terminal Server\\Install\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
       nullptr, K, 0, nullptr, OP_VALUE, 10204},
      {CTL + u"\\Terminal Server\\Wds\\rdpwd", u"StartupPrograms", V, 0, nullptr, OP_VALUE, 10204},
      {SVC + u"\\NetBIOS\\Parameters\\Winsock", u"HelperDllName", V, 0, nullptr, OP_VALUE, 10210},
      {WNT + u"\\Windows", u"AppInit_DLLs", L, 0, u", ", OP_PLAINLIST, 10207},
      {CV + u"\\Explorer\\MyComputer\\BackupPath", u"", V, 0, nullptr,
       OpReset(u"%SystemRoot%\\system32\\ntbackup.exe"), 0},
      {CV + u"\\Explorer\\MyComputer\\cleanuppath", u"", V, 0, nullptr,
       OpReset(u"%SystemRoot%\\system32\\cleanmgr.exe /D %c"), 0},
      {CV + u"\\Explorer\\MyComputer\\DefragPath", u"", V, 0, nullptr,
       OpReset(u"%systemroot%\\system32\\dfrg.msc %c:"), 0},
      {WNT + u"\\AeDebug", u"Debugger", V, 0, nullptr, OpReset(u"drwtsn32 -p %ld -e %ld -g"), 0},
      {u"SOFTWARE\\Microsoft\\Windows Scripting Host\\Locations", u"CScript", V, 0, nullptr,
       OpReset(u"%SystemRoot%\\System32\\cscript.exe"), 10208},
      {u"SOFTWARE\\Microsoft\\Windows Scripting Host\\Locations", u"WScript", V, 0, nullptr,
       OpReset(u"%SystemRoot%\\System32\\wscript.exe"), 10208},
      {WNT + u"\\Drivers32", nullptr, K, 0, nullptr, OP_VALUE, 10215},
      {WNT + u"\\Drivers32\\Terminal Server\\RDP", nullptr, K, 0, nullptr, OP_VALUE, 10216},
      {WNT + u"\\Drivers", nullptr, K, 0, nullptr, OP_VALUE, 10217},
      {WNT + u"\\Asr\\Commands", nullptr, K, 0, nullptr, OP_VALUE, 10218},
      {WNT + u"\\WOW\\boot", nullptr, K, 0, nullptr, OP_VALUE, 10219},
      {CV + u"\\Control Panel\\Cpls", nullptr, K, 0, nullptr, OP_VALUE, 10222},
  };
  for (const Row& r : rows) {
    const String key = APrefix + r.key;
    // The Winlogon rows give 20100 and keep it, while a row with 0 such as SafeBoot takes the
    // group of the call, 10202 in ScanRegistryLocations.
    const Cardinal group = r.group ? r.group : AGroup;
    switch (r.step) {
      case V:
        ScanRegValue(ARoot, key, r.mode, r.ops, group, r.value);
        break;
      case L:
        ScanRegMultyValue(ARoot, key, r.seps, r.ops, group, r.value);
        break;
      case K:
        ScanRegKey(ARoot, key, r.mode, r.ops, group);
        break;
    }
  }
}

void TAutorunInvestigate::ScanMiscLocations() {
  const win::HKEY hklm = win::HKEY_LOCAL_MACHINE;
  // These keys hold what MSConfig has switched off, one subkey per entry. They have no "-" twin
  // and the whole subkey is the entry, hence OP_KEY, by which DeleteStep removes the key and not
  // just its "command" value.
  const String msconfig = u"SOFTWARE\\Microsoft\\Shared Tools\\MSConfig\\";
  ScanSubKeys(hklm, msconfig + u"startupreg", {String()}, {u"command"}, 0, String(), OP_KEY, 120100,
              TTwinInfo());
  ScanSubKeys(hklm, msconfig + u"startupfolder", {String()}, {u"command"}, 0, String(), OP_KEY,
              120200, TTwinInfo());
  ScanRegMultyValue(hklm, CTL + u"\\SecurityProviders", u",;", OP_PLAINLIST, 50000,
                    u"SecurityProviders");
  AddToDebugLog(u"RefreshREG [6]");
  // Direct subkey items are active entries; no twin of these keys is read.
  ScanSubKeyItems(hklm, WL + u"\\Notify", u"DLLName", false, 20101, u"$QVT0652+", Main(String()));
  ScanSubKeyItems(hklm, WL + u"\\GPExtensions", u"DLLName", true, 20201, u"$QVT0652+",
                  Main(String()));
  AddToDebugLog(u"RefreshREG [8]");
  // One reader serves three values of the same key. OP_MULTISZ sets Enable and Disable to 0, which
  // SwitchItem treats like a missing mode, so a package can be deleted from the list but not
  // switched.
  ScanRegMultySZValue(hklm, CTL + u"\\Lsa", OP_MULTISZ, 90100, u"Authentication Packages");
  ScanRegMultySZValue(hklm, CTL + u"\\Lsa", OP_MULTISZ, 90200, u"Notification Packages");
  ScanRegMultySZValue(hklm, CTL + u"\\Lsa", OP_MULTISZ, 90300, u"Security Packages");
  // Below this point single values and subkey values come with OP_VALUE again, so their entries
  // can be both deleted and switched.
  ScanRegValue(hklm, CTL + u"\\Lsa\\AccessProviders", 0, OP_VALUE, 90400, u"MartaExtension");

  // Subkey readers read in two suffix passes; each row's key gets the suffix.
  struct SubRow {
    const char16_t* debug;
    String key;
    std::vector<String> values;
    Integer mode;
    Cardinal group;
  };
  // A row gives the debug line, the parent key, the values read in each subkey, the reading mode
  // and the group. Mode 4 is used where the data may be a file name without an extension.
  const std::vector<SubRow> subRows1 = {
      {nullptr, WNT + u"\\OpenGLDrivers", {u"DLL"}, 4, 10214},
      {u"RefreshREG [9]", WNT + u"\\WUDF\\Services", {u"HostProcessImagePath"}, 4, 10220},
      {nullptr, SVC + u"\\RemoteAccess\\Accounting\\Providers", {u"Path"}, 0, 10211},
      {nullptr, SVC + u"\\RemoteAccess\\Authentication\\Providers", {u"Path"}, 0, 10211},
      {u"RefreshREG [10]", SVC + u"\\WinTrust\\SubjectPackages", {u"$DLL"}, 0, 10213},
      {nullptr, SVC + u"\\WinTrust\\TrustProviders", {u"$DLL"}, 0, 10213},
  };
  for (const SubRow& r : subRows1) {
    if (r.debug) AddToDebugLog(r.debug);
    for (const String& s : kSuffixes)
      ScanSubKeys(hklm, r.key + s, {String()}, r.values, r.mode, String(), OP_VALUE, r.group,
                  BySuffix(s, r.key));
  }

  AddToDebugLog(u"RefreshREG [11]");
  const String i8042 = SVC + u"\\i8042prt\\Parameters";
  for (const String& s : kSuffixes) {
    const String key = i8042 + s;
    TStringList names;
    {
      // Names are gathered in a block of their own, so the key is closed before ScanRegValueOnce
      // opens it again for each match.
      TRegistry reg;
      reg.SetRootKey(hklm);
      if (reg.OpenKeyReadOnly(key)) reg.GetValueNames(names);
    }
    // The values have varying ends, such as "LayerDriver JPN", so they are picked by their start
    // in any letter case: rfind with position 0 can match at the beginning only.
    for (int i = 0; i < names.Count(); ++i)
      if (AnsiLowerCase(names[i]).rfind(u"layerdriver", 0) == 0)
        ScanRegValueOnce(hklm, key, 0, OP_VALUE, 10223, names[i], BySuffix(s, i8042));
  }

  const std::vector<SubRow> subRows2 = {
      {nullptr, SVC + u"\\RemoteAccess\\RouterManagers", {u"DLLPath"}, 0, 10224},
      {nullptr, u"SOFTWARE\\Microsoft\\ASP.NET", {u"DllFullPath"}, 0, 10225},
      {u"RefreshREG [12]", SVC + u"\\RasMan\\PPP\\ControlProtocols", {u"Path"}, 0, 80100},
      {nullptr,
       SVC + u"\\RasMan\\PPP\\EAP",
       {u"ConfigUiPath", u"IdentityPath", u"InteractiveUIPath", u"Path"},
       0,
       80200},
  };
  for (const SubRow& r : subRows2) {
    if (r.debug) AddToDebugLog(r.debug);
    for (const String& s : kSuffixes)
      ScanSubKeys(hklm, r.key + s, {String()}, r.values, r.mode, String(), OP_VALUE, r.group,
                  BySuffix(s, r.key));
  }

  AddToDebugLog(u"RefreshREG [13]");
  ScanSubKeyItems(hklm, WNT + u"\\Accessibility\\Utility Manager", u"Application path", false,
                  40001, u"$QVT0652 ", Main(String()));
  const String mpr = CTL + u"\\MPRServices";
  // The suffix is added here by hand, since ScanSubKeyItems reads exactly the key it is given and
  // knows nothing of twins.
  for (const String& s : kSuffixes)
    ScanSubKeyItems(hklm, mpr + s, u"DLLName", false, 30101, u"$QVT0652+", BySuffix(s, mpr));

  AddToDebugLog(u"RefreshREG [14]");
  const std::vector<SubRow> subRows3 = {
      {nullptr,
       u"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider",
       {u"Image Path"},
       4,
       100100},
      {nullptr,
       u"SOFTWARE\\Microsoft\\Cryptography\\Protect\\Providers",
       {u"Image Path"},
       4,
       100200},
  };
  for (const SubRow& r : subRows3)
    for (const String& s : kSuffixes)
      ScanSubKeys(hklm, r.key + s, {String()}, r.values, r.mode, String(), OP_VALUE, r.group,
                  BySuffix(s, r.key));
}

void TAutorunInvestigate::ScanTailLocations() {
  const win::HKEY hklm = win::HKEY_LOCAL_MACHINE;
  // ScanRegKey reads each key's twin itself.
  ScanRegKey(hklm, CTL + u"\\Session Manager\\AppCertDlls", 0, OP_VALUE, 10226);
  // The value names of this key are CLSIDs and the data is a description, hence mode 2, which
  // looks up the file by the name.
  ScanRegKey(hklm, CV + u"\\Shell Extensions\\Approved", 2, OP_VALUE, 10227);
}

void TAutorunInvestigate::ScanRegistryLocations() {
  const win::HKEY hklm = win::HKEY_LOCAL_MACHINE;
  AddToDebugLog(u"RefreshREG [1]");
  ScanAutorunRegKeys(hklm, String(), 10201);
  AddToDebugLog(u"RefreshREG [2]");
  ScanAutorunRegKeys(win::HKEY_CURRENT_USER, String(), 10201);

  AddToDebugLog(u"RefreshREG [3]");
  TStringList users;
  SubKeyNames(win::HKEY_USERS, String(), users);
  // HKEY_CURRENT_USER shows the same hive that lies under the current user's SID in HKEY_USERS.
  // The SID is needed to leave that hive out of the loop below; a RegDefaultUserSID that is set
  // takes the place of the one asked from the system.
  const String currentUser = !RegDefaultUserSID.empty() ? RegDefaultUserSID : GetCurrentUserSID();
  AddToDebugLog(u"RefreshREG [4]");
  AddToDebugLog(u"RefreshREG [5]");

  ScanSystemValues(hklm, String(), 10202);
  ScanMiscLocations();
  ScanSystemValues(win::HKEY_CURRENT_USER, String(), 10202);
  AddToDebugLog(u"RefreshREG [15]");
  ScanTailLocations();

  for (int i = 0; i < users.Count(); ++i) {
    const String name = users[i];
    // With no SID known nobody is left out, and entries met twice are then held back by FirstSight
    // alone.
    if (!currentUser.empty() && SameText(name, currentUser)) continue;
    AddToDebugLog(u"RefreshREG ScanAutorunRegKeys " + name);
    // The user's subkey name becomes the prefix: "S-1-5-18\" in front of "Software\..." addresses
    // that user's hive below HKEY_USERS.
    ScanAutorunRegKeys(win::HKEY_USERS, name + u"\\", 10201);
    ScanSystemValues(win::HKEY_USERS, name + u"\\", 10202);
  }
}

// ---- Group D and the legacy files ------------------------------------------------------------

void TAutorunInvestigate::ScanIniLocations() {
  const String win = GetWindowsDir() + u"win.ini";
  const String sys = GetWindowsDir() + u"system.ini";
  const String iniDelete = OP_INI;
  // This reset has no Delete part, because the shell line must not simply vanish: ResetStep writes
  // Explorer.exe back.
  const String shellReset = u"Restore=3|DefVal=Explorer.exe";
  // The plain section is read before its twin. ScanIniValue tells the two apart by the closing
  // "-", so the state need not be passed.
  for (const char16_t* section : {u"windows", u"windows-"}) {
    ScanIniValue(win, section, iniDelete, 10209, u"load");
    ScanIniValue(win, section, iniDelete, 10209, u"run");
    ScanIniValue(sys, section, iniDelete, 10209, u"load");
    ScanIniValue(sys, section, iniDelete, 10209, u"run");
    // The boot section belongs to the round of the plain section, so it is read once and not
    // twice.
    if (String(section) == u"windows") {
      ScanIniValue(sys, u"boot", shellReset, 10209, u"shell");
      ScanIniValue(sys, u"boot", iniDelete, 10209, u"SCRNSAVE.EXE");
    }
  }
  ScanIniValue(sys, u"boot-", shellReset, 10209, u"shell");
}

void TAutorunInvestigate::ScanLegacyBatchFile() {
  const String file = GetWindowsDir() + u"winstart.bat";
  if (!FileExistsW(file)) return;
  // Built without asking FirstSight, so this method must run once per Refresh; registryPass sees
  // to that by calling it with the files of the last pass alone.
  auto item = std::make_unique<TInvestigateItem>();
  item->SetAttrAsInt(u"AUTORUNTYPE", AR_TYPE_FILE);
  item->SetAttrAsString(u"BinFile", file);
  item->SetAttrAsString(u"X2", file);
  item->SetAttrAsBool(u"Enabled", true);
  item->SetAttrAsString(u"X1", GetWindowsDir());
  // OP_BATCH has no Enable or Disable, so the batch file can be deleted but not moved to a twin
  // folder.
  AddAutorunItem(std::move(item), 10103, OP_BATCH);
}

void TAutorunInvestigate::ScanLegacyStartupFolders() {
  // The older fixed locations below the Windows folder. When a shell folder setting has already
  // led to one of them, its files are known to FirstSight and are not listed again.
  const String e1 = NormalizeDir(GetWindowsDir() + u"start menu\\programs\\startup");
  if (e1.size() > 3) ScanStartupFolderPair(e1, 10103, 10101);
  AddToDebugLog(u"AutorunManager.Refresh [5]");
  const String e2 = NormalizeDir(GetWindowsDir() + u"All Users\\Start Menu\\Programs\\StartUp");
  if (e2.size() > 3) ScanStartupFolderPair(e2, 10103, 10101);
  AddToDebugLog(u"AutorunManager.Refresh [8]");
}

// ---- Refresh ----------------------------------------------------------------------------------

bool TAutorunInvestigate::Refresh() {
  DefQRComment = u"$QVT0984";
  Items->Clear();
  // Without this a second Refresh would take every entry for already seen and leave the list
  // empty.
  FSeen.clear();
  FSharedToLaterPass = false;
  AddToDebugLog(u"AutorunManager.Refresh");
  // Wraps each step in its own guard, so an exception in one location group is logged and the
  // groups after it are still read.
  auto pass = [](const char16_t* name, auto&& fn) {
    Guarded(String(name) + u": ", [&] {
      fn();
      return true;
    });
  };

  // Services and shell folders are read in one view only: the 64-bit one when the program runs
  // under Wow64 and mode 3 could be set, otherwise the one of mode 0.
  bool x64 = IsWow64() && SetRedirectorsMode(3);
  if (!x64) SetRedirectorsMode(0);
  AddToDebugLog(x64 ? u"RefreshREG NoRedirect x64" : u"RefreshREG NoRedirect x32");
  pass(u"AutorunManager.Refresh services", [this] { ScanServiceLocations(); });
  pass(u"AutorunManager.Refresh folders", [this] { ScanShellFolderStartups(); });

  // The INI files and the batch file lie in the Windows folder, which both views share: they are
  // read in the last pass only. Under Wow64 the 32-bit pass leaves the keys both views share to
  // the 64-bit pass (the programs that read them run in the 64-bit view).
  auto registryPass = [&](bool AFiles) {
    pass(u"AutorunManager.Refresh registry", [this] { ScanRegistryLocations(); });
    if (!AFiles) return;
    pass(u"AutorunManager.Refresh ini", [this] { ScanIniLocations(); });
    pass(u"AutorunManager.Refresh winstart", [this] { ScanLegacyBatchFile(); });
  };
  if (SetRedirectorsMode(0)) {
    AddToDebugLog(u"RefreshREG x32");
    // With x64 true this pass leaves out shared keys and the files, because the 64-bit pass
    // follows. With x64 false it is the only registry pass and reads everything.
    FSharedToLaterPass = x64;
    registryPass(!x64);
    // Has to be cleared before the next pass, or KeyToRead would hold back the shared keys there
    // as well and nobody would list them.
    FSharedToLaterPass = false;
  }
  if (IsWow64() && SetRedirectorsMode(3)) {
    AddToDebugLog(u"RefreshREG x64");
    registryPass(true);
  }
  // Puts mode 0 back after the 64-bit pass; the legacy folders are read in that mode.
  SetRedirectorsMode(0);
  pass(u"AutorunManager.Refresh legacy folders", [this] { ScanLegacyStartupFolders(); });
  return true;
}

// ---- Item operations --------------------------------------------------------------------------

bool TAutorunInvestigate::DeleteStep(TInvestigateItem& AItem) {
  // Carries out the deletion that DeleteMode names and returns true only when it took place.
  // DeleteItem sets Deleted on that answer, so every doubtful case, an exception included, has to
  // end in false. The caller must have set the redirector mode of the item.
  const String x1 = AItem.GetAttrAsString(u"X1");
  const String x2 = AItem.GetAttrAsString(u"X2");
  const String x3 = AItem.GetAttrAsString(u"X3");
  const String x4 = AItem.GetAttrAsString(u"X4");
  try {
    switch (AItem.GetAttrAsDword(u"DeleteMode")) {
      case AR_OP_REGVALUE: {
        const win::HKEY root = StrToRootKey(x1);
        if (!root) return false;
        TRegistry reg;
        reg.SetRootKey(root);
        reg.SetAccess(win::KEY_ALL_ACCESS);
        // Opened without creating: when the key is gone the step fails and leaves no empty key
        // behind.
        if (!reg.OpenKey(x2, false)) return false;
        // The backup line comes before the deletion, while the value can still be read.
        if (BackupEngine) BackupEngine->AddBackupDeleteParam(x1, x2, x3);
        return reg.DeleteValue(x3);
      }
      case AR_OP_FILE:
        // The order protects the file: when KeepCopyBeforeDelete gives false, QVTDeleteFile is not
        // called at all.
        return KeepCopyBeforeDelete(AItem, x2) && QVTDeleteFile(x2, true);
      case AR_OP_INI: {
        TIniFile ini(x1);
        if (!ini.ValueExists(x2, x3)) return false;
        ini.DeleteKey(x2, x3);
        // Asked again after the deletion, so a file that could not be written is not reported as
        // done.
        return !ini.ValueExists(x2, x3);
      }
      case AR_OP_LIST: {
        const win::HKEY root = StrToRootKey(x1);
        if (!root) return false;
        TRegistry reg;
        reg.SetRootKey(root);
        if (!reg.OpenKey(x2, true)) return false;
        const String text = reg.ReadString(x3);
        int removed = 0;
        // Works on the text as it is now, not as it was scanned. When the entry has gone
        // meanwhile, removed is 0 and neither a backup line nor a write follows.
        const String rest = RemoveListEntry(text, x4, removed);
        if (removed == 0) return false;
        if (BackupEngine) BackupEngine->AddBackupChangeParam(x1, x2, x3);
        reg.WriteString(x3, rest);
        return true;
      }
      case AR_OP_MULTISZ: {
        const win::HKEY root = StrToRootKey(x1);
        if (!root) return false;
        TRegistry reg;
        reg.SetRootKey(root);
        if (!reg.OpenKey(x2, true)) return false;
        std::vector<char16_t> buf(2048, u'\0');
        // The buffer takes 4096 bytes. When nothing can be read the list stays empty, the entry is
        // not found and the value is left alone instead of being overwritten with an empty list.
        const Integer n = reg.ReadBinaryData(x3, buf.data(), Integer(buf.size() * 2));
        std::vector<String> strings = SplitMultiSZ(String(buf.data(), size_t(n > 0 ? n : 0) / 2));
        // An exact match goes first. The scan stored X4 trimmed, so the second search trims each
        // string as well and finds one registered with blanks around it.
        auto it = std::find(strings.begin(), strings.end(), x4);
        if (it == strings.end())
          it = std::find_if(strings.begin(), strings.end(),
                            [&x4](const String& s) { return Trim(s) == x4; });
        if (it == strings.end()) return false;
        // One occurrence is removed and the rest keeps its order. From "a", "b", "c" without "b"
        // the text becomes "a", zero, "c", zero.
        strings.erase(it);
        String rest;
        for (const String& s : strings) rest += s + String(1, u'\0');
        if (BackupEngine) BackupEngine->AddBackupChangeParam(x1, x2, x3);
        reg.WriteMultySZString(x3, rest);
        return true;
      }
      case AR_OP_KEY: {
        const win::HKEY root = StrToRootKey(x1);
        // An empty path names no key below the root, so it is refused before anything is opened or
        // deleted.
        if (!root || Trim(x2).empty()) return false;
        TRegistry reg;
        reg.SetRootKey(root);
        reg.SetAccess(win::KEY_ALL_ACCESS);
        if (!reg.KeyExists(x2)) return false;
        // The whole key is backed up, since DeleteKey takes all its values with it and not just
        // the one that was listed.
        if (BackupEngine) BackupEngine->BackupRegKey(x1, x2);
        return reg.DeleteKey(x2);
      }
      default:
        return false;
    }
  } catch (const std::exception&) {
    return false;
  }
}

bool TAutorunInvestigate::ResetStep(TInvestigateItem& AItem) {
  // Replaces the whole value by DefVal. For a value read as a list, such as Userinit, this resets
  // all its entries together, whichever item was chosen.
  const String x1 = AItem.GetAttrAsString(u"X1");
  const String x2 = AItem.GetAttrAsString(u"X2");
  const String x3 = AItem.GetAttrAsString(u"X3");
  const String def = AItem.GetAttrAsString(u"DefVal");
  try {
    switch (AItem.GetAttrAsDword(u"RestoreMode")) {
      case AR_OP_REGVALUE: {
        const win::HKEY root = StrToRootKey(x1);
        if (!root) return false;
        TRegistry reg;
        reg.SetRootKey(root);
        // Creates the key when it is missing: a reset should end with the default in place even if
        // the key is gone.
        if (!reg.OpenKey(x2, true)) return false;
        if (BackupEngine) BackupEngine->AddBackupChangeParam(x1, x2, x3);
        reg.WriteString(x3, def);
        return true;
      }
      case AR_OP_INI: {
        TIniFile ini(x1);
        ini.WriteString(x2, x3, def);
        // Brings the item in line with the file, so the log line that DeleteItem writes afterwards
        // names the default.
        AItem.SetAttrAsString(u"X4", def);
        return true;
      }
      default:
        return false;
    }
  } catch (const std::exception&) {
    return false;
  }
}

TBaseInvestigate::TDeleteTarget TAutorunInvestigate::DeleteItemTarget(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->AttrExists(u"Is64")) return {};
  // DeleteItem logs "$QVT0422 ..."; an entry that is a file (a shortcut or a program of a Startup
  // folder) is that file, and a program that is its own entry leaves nothing behind.
  const bool file = item->AttrExists(u"DeleteMode") && !item->AttrExists(u"Deleted") &&
                    item->GetAttrAsDword(u"DeleteMode") == AR_OP_FILE;
  const bool itself = file && item->GetAttrAsInt(u"AUTORUNTYPE") == AR_TYPE_FILE;
  // Tells in advance what DeleteItem would act on. The path at the end is filled for entries
  // deleted as files; for registry and INI entries it stays empty, because their program file is
  // not touched.
  return {u"$QVT2805", EntryPlace(*item), itself ? String() : String(u"$QVT2804"), true,
          file ? item->GetAttrAsString(u"X2") : String()};
}

Integer TAutorunInvestigate::DeleteItem(const String& AItemUID) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->AttrExists(u"Is64")) return INV_OP_FAILED;
  // The item must be handled in the view it was found in. Under Wow64 the same key or System32
  // path can mean something else in the other view, and the wrong entry would be changed.
  SetRedirectorsMode(item->GetAttrAsInt(u"Is64") == 1 ? 3 : 0);
  auto logLine = [item](const char16_t* key) {
    LogRegistryChange(String(key) + EntryPlace(*item), 1);
  };
  try {
    // The attribute Deleted marks the step as done, so a second call does not repeat it.
    // DeleteStep stands last in the condition and runs only when the item offers deletion.
    if (item->AttrExists(u"DeleteMode") && !item->AttrExists(u"Deleted") && DeleteStep(*item)) {
      item->SetAttrAsBool(u"Deleted", true);
      logLine(u"$QVT0422 ");
    }
    // A separate step rather than an alternative: an item that carried both modes would go through
    // both. The scan strings set one or the other.
    if (item->AttrExists(u"RestoreMode") && !item->AttrExists(u"Restored") && ResetStep(*item)) {
      item->SetAttrAsBool(u"Restored", true);
      logLine(u"$QVT1881 ");
    }
  } catch (const std::exception&) {
  }
  // Stands behind the catch, so mode 0 is set again after a failure too.
  SetRedirectorsMode(0);
  // Done once the entry is gone or back at its default, now or by an earlier call.
  return item->AttrExists(u"Deleted") || item->AttrExists(u"Restored") ? INV_OP_DONE
                                                                       : INV_OP_FAILED;
}

Integer TAutorunInvestigate::EnableItem(const String& AItemUID) {
  return SwitchItem(AItemUID, true);
}

Integer TAutorunInvestigate::DisableItem(const String& AItemUID) {
  return SwitchItem(AItemUID, false);
}

Integer TAutorunInvestigate::SwitchItem(const String& AItemUID, bool AEnable) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"Enabled:N, BinFile:S")) return INV_OP_FAILED;
  // Asking for the state the entry already has is a failure and not a silent success, so
  // INV_OP_DONE means that something was moved.
  if (item->GetAttrAsInt(u"Enabled") == (AEnable ? 1 : 0)) return INV_OP_FAILED;
  if (item->AttrExists(u"Deleted")) return INV_OP_FAILED;
  const TAttrName modeName = AEnable ? TAttrName(u"EnableMode") : TAttrName(u"DisableMode");
  // A mode that is missing becomes 0, for which the switch below has no case; moved then stays
  // false.
  const Cardinal mode = item->AttrExists(modeName) ? item->GetAttrAsDword(modeName) : 0;
  // The items of one entry (the files of one command line) move with it.
  auto location = [](const TInvestigateItem& AItem) {
    return AItem.GetAttrAsString(u"X1") + u"\n" + AItem.GetAttrAsString(u"X2") + u"\n" +
           AItem.GetAttrAsString(u"X3") + u"\n" + AItem.GetAttrAsString(u"Is64");
  };
  // Collected before the move, while all items of the entry still carry the old location. Is64 is
  // part of the comparison, as one path in two views means two entries.
  std::vector<TInvestigateItem*> entry;
  for (int i = 0; i < Items->Count(); ++i)
    if (location(*Items->Items(i)) == location(*item)) entry.push_back(Items->Items(i));
  // Kept because x2 is overwritten by the move, while the loop below still has to compare BinFile
  // with the old path.
  const String oldX2 = item->GetAttrAsString(u"X2");
  String x1 = item->GetAttrAsString(u"X1"), x2 = oldX2;
  bool moved = false;
  {
    TNativeRedirectorsAtEnd native;
    SetRedirectorsMode(item->GetAttrAsInt(u"Is64") == 1 ? 3 : 0);
    try {
      switch (mode) {
        case AR_OP_REGVALUE:
          moved = MoveRegistryEntry(*item, AEnable, x2);
          break;
        case AR_OP_FILE:
          moved = MoveFolderEntry(*item, AEnable, x1, x2);
          break;
        case AR_OP_INI:
          moved = MoveIniEntry(*item, AEnable, x2);
          break;
        default:
          break;
      }
    } catch (const std::exception& e) {
      AddToDebugLog(u"Autorun switch: " + ExceptionMessage(e));
      moved = false;
    }
  }
  // Up to here no item has been changed, so after a failed move the list still describes what is
  // on the disk.
  if (!moved) return INV_OP_FAILED;
  for (TInvestigateItem* e : entry) {
    // For a shortcut BinFile is the program it starts, which has not moved, so it differs from
    // oldX2 and stays.
    if (mode == AR_OP_FILE && e->GetAttrAsString(u"BinFile") == oldX2)
      e->SetAttrAsString(u"BinFile", x2);  // a plain file is its own entry
    e->SetAttrAsString(u"X1", x1);
    e->SetAttrAsString(u"X2", x2);
    e->SetAttrAsBool(u"Enabled", AEnable);
    SetShownPlace(*e);
  }
  return INV_OP_DONE;
}

bool TAutorunInvestigate::MoveRegistryEntry(const TInvestigateItem& AItem, bool AEnable,
                                            String& AKey) {
  // Finds the twin by swapping the front part of the path. With ListKey "S" the key
  // "S\Foo\Parameters" goes to "S-\Foo\Parameters" when switched off and back again when switched
  // on. The value name stays the same.
  const String root = AItem.GetAttrAsString(u"X1");
  const String key = AItem.GetAttrAsString(u"X2");
  const String name = AItem.GetAttrAsString(u"X3");
  const String list = AItem.GetAttrAsString(u"ListKey");
  // Entries read without a ListKey end here, because nothing tells which part of their path should
  // carry the "-".
  if (list.empty() || !StrToRootKey(root)) return false;
  // The entry lies in the list key (or below it) or in the twin, the same place with "-".
  const String from = AEnable ? list + u"-" : list;
  // The entry must lie where its wanted state says it comes from. The test for a backslash below
  // keeps "RunOnce" from passing as something inside "Run".
  if (key.size() < from.size() || !AnsiSameText(key.substr(0, from.size()), from)) return false;
  const String rest = key.substr(from.size());
  if (!rest.empty() && rest[0] != u'\\') return false;
  const String to = (AEnable ? list : list + u"-") + rest;
  if (!MoveRegValue(root, key, to, name, BackupEngine)) return false;
  // The output is set after the move alone, so on failure the caller's path is still the old one.
  AKey = to;
  return true;
}

bool TAutorunInvestigate::MoveFolderEntry(const TInvestigateItem& AItem, bool AEnable,
                                          String& AFolder, String& AFile) {
  const String folder = NormalizeDir(AItem.GetAttrAsString(u"X1"));
  const String file = AItem.GetAttrAsString(u"X2");
  const String base = ExcludeTrailingPathDelimiter(folder);
  // The folder name itself tells the state. Switching on needs a folder ending in "-", switching
  // off one without it, so a file is not moved into a "Startup--".
  const bool inTwin = !base.empty() && base.back() == u'-';
  if (inTwin != AEnable || ExtractFileName(file).empty() ||
      !AnsiSameText(ExtractFilePath(file), folder))
    return false;
  // "C:\X\Startup-" gives "C:\X\Startup\" when switching on, and "C:\X\Startup" gives
  // "C:\X\Startup-\" when switching off. Cutting the last character is possible because the test
  // above made sure that it is a "-".
  const String target = AEnable ? base.substr(0, base.size() - 1) + u"\\" : base + u"-\\";
  const String moved = target + ExtractFileName(file);
  if (!MoveFileInto(file, target, moved)) return false;
  AFolder = target;
  AFile = moved;
  return true;
}

bool TAutorunInvestigate::MoveIniEntry(const TInvestigateItem& AItem, bool AEnable,
                                       String& ASection) {
  const String file = AItem.GetAttrAsString(u"X1");
  const String section = AItem.GetAttrAsString(u"X2");
  const String key = AItem.GetAttrAsString(u"X3");
  const String list = AItem.GetAttrAsString(u"ListKey");
  // The section must be the one that fits the present state, compared in any letter case as INI
  // files do.
  if (list.empty() || !SameText(section, AEnable ? list + u"-" : list)) return false;
  const String target = AEnable ? list : list + u"-";
  TIniFile ini(file);
  // A key of that name in the target section is kept: the move fails rather than overwrite it.
  if (!ini.ValueExists(section, key) || ini.ValueExists(target, key)) return false;
  const String value = ini.ReadString(section, key, String());
  ini.WriteString(target, key, value);
  // The copy is confirmed before the original is deleted, so a file that cannot be written does
  // not cost the entry.
  if (!ini.ValueExists(target, key)) return false;
  ini.DeleteKey(section, key);
  if (ini.ValueExists(section, key)) {
    ini.DeleteKey(target, key);  // the copy of an entry that stayed is undone
    return false;
  }
  ASection = target;
  return true;
}

bool TAutorunInvestigate::DeleteByBinaryName(const String& ABinaryName) {
  // A blank name is refused first, so it cannot match items whose BinFile is blank.
  if (Trim(ABinaryName).empty()) return false;
  // The matches are gathered by UID before the first deletion, so choosing them does not depend on
  // what DeleteItem changes in the items.
  std::vector<String> uids;
  for (int i = 0; i < Items->Count(); ++i) {
    const TInvestigateItem* item = Items->Items(i);
    if (SameBinaryName(item->GetAttrAsString(u"BinFile"), ABinaryName)) uids.push_back(item->UID);
  }
  bool any = false;
  for (const String& uid : uids) {
    const TInvestigateItem* item = Items->GetItemByUID(uid);
    // The state before the call is compared with the one after it, so an entry deleted or reset
    // earlier does not count and the result tells whether this call achieved something.
    const bool before = item->AttrExists(u"Deleted") || item->AttrExists(u"Restored");
    DeleteItem(uid);
    if (!before && (item->AttrExists(u"Deleted") || item->AttrExists(u"Restored"))) any = true;
  }
  return any;
}

// ---- Reports ----------------------------------------------------------------------------------

bool TAutorunInvestigate::CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) {
  // Writes a header row, a row for each item and a total row. Rows and cells are opened without
  // closing tags, which HTML allows, so pieces can simply be put one after another.
  ALines.Add(u"<TABLE " + HTMLTableAttrs + u">");
  ALines.Add(u"<TR " + HTMLHeaderRowColor + u">");
  // The fourth column is where the entry is registered.
  for (const char16_t* caption : {u"$QVT0307", u"$QVT1834", u"$QVT0407", u"$QVT0895"})
    AddHTMLHeaderCell(ALines, caption);
  for (int i = 0; i < Items->Count(); ++i) {
    const TInvestigateItem& item = *Items->Items(i);
    const Integer check = item.GetAttrAsInt(u"CheckResult");
    // A CheckResult of 0 marks a good file. Hidden rows still count in the total row, which uses
    // Items->Count().
    if (AHideGoodFiles && check == 0) continue;
    const String x1 = item.GetAttrAsString(u"X1");
    const String x2 = item.GetAttrAsString(u"X2");
    const String x3 = item.GetAttrAsString(u"X3");
    const String is64txt = item.GetAttrAsString(u"Is64txt");
    const Integer type = item.GetAttrAsInt(u"AUTORUNTYPE");
    const Cardinal deleteMode =
        item.AttrExists(u"DeleteMode") ? item.GetAttrAsDword(u"DeleteMode") : 0;
    // Stays empty for entries whose deletion is not a plain value or key deletion, so list, INI
    // and file entries get no registry link. The unnamed default value of a key gets none either,
    // because x3 must not be empty.
    String link;
    if ((type == AR_TYPE_REGVALUE || type == AR_TYPE_LIST) && deleteMode == AR_OP_REGVALUE &&
        !x1.empty() && !x2.empty() && !x3.empty())
      MakeRegValueScriptLink(x1, x2, x3, is64txt, link);
    else if (deleteMode == AR_OP_KEY && !x1.empty() && !x2.empty())
      MakeRegKeyScriptLink(x1, x2, is64txt, link);
    String color, facts, links;
    AppendCheckResultColor(check, color);
    MakeItemFileInfoHTML(item, facts);
    MakeItemScriptLinks(&item, HTML_LINK_DELETE | HTML_LINK_QUARANTINE | HTML_LINK_BOOTDELETE,
                        links);
    const String file = HTMLScrollText(item.GetAttrAsString(u"BinFile"));
    // (The kind is the program's own text: its message keys are replaced before it is escaped.)
    const String kind = HTMLScrollText(TranslateStr(item.GetAttrAsString(u"AUTORUNTYPETXT")));
    const String place = HTMLScrollText(JoinPieces({x1, u", ", x2, u", ", x3}));
    ALines.Add(JoinPieces({u"<TR ", color, u"><TD>", file, facts, links, u"<TD>", is64txt, u"<TD>",
                           kind, u"<TD>", place, link}));
  }
  ALines.Add(u"<TR bgColor=" + HTMLTotalRowColor + u"><TD colspan=4> $QVT0541 - " +
             IntToStr(Items->Count()) + u", $QVT0586 - " + IntToStr(GoodFilesCount()));
  ALines.Add(u"</TABLE>");
  // The lines hold message keys such as "$QVT0307" up to this point; they are replaced in one go
  // once the table is complete.
  TranslateStrings(&ALines);
  return false;
}

bool TAutorunInvestigate::CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) {
  // WriteXMLSection calls the function with an item and the text to extend; this adds the
  // attributes of autostart entries. X1 and X2 go out as stored, so a switched-off entry shows its
  // real "-" location together with Enabled.
  WriteXMLSection(ALines, AHideGoodFiles, u"AUTORUN", true, true,
                  [](const TInvestigateItem& item, String& text) {
                    for (const char16_t* name : {u"Enabled", u"X1", u"X2", u"X3", u"X4"})
                      item.AppendAttrAsXMLValue(text, StringView(name));
                    AppendWithBlank(text, XMLTypePiece(item));
                  });
  return false;
}
