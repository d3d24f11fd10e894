/*
 * Saves script text and registry exports as new dated files of the backup store, and searches the
 * registry for a text. The saving functions share one path: a free file name is chosen, the lines
 * are written under it, and a failure is reported by backup name and answered with false. The
 * search walks a key tree depth first and logs hits as it finds them, until the tree is done or a
 * stop is requested.
 */
#include "scripting/zScriptFuncsRegBackup.h"

#include "core/zLogSystem.h"
#include "core/zQuarantine.h"
#include "core/zRegFacts.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zSysFacts.h"
#include "pascal/PascalStdLib.h"
#include "platform/WinFile.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

// A backup name as one file name of the store.
String SafeBackupName(const String& AName) {
  // Replaced one for one, so "a\b:c" becomes "a_b_c". Different names can end up equal; the
  // counter in NewBackupFileName then keeps their files apart.
  String r;
  for (char16_t ch : AName)
    r += (ch < 0x20 || String(u"\\/:*?\"<>|").find(ch) != String::npos) ? u'_' : ch;
  return r;
}

String Counter(int k) {
  String s = IntToStr(k);
  return s.size() < 2 ? u"0" + s : s;
}

// Lines end with CR LF; UTF-8 with a byte-order mark when UnicodeDef is on, else ANSI.
void SaveLines(const TStrings& ALines, const String& AFile) {
  // A copy is changed, because ALines can be the script's own list and must keep its line break.
  TStringList out;
  out.Assign(ALines);
  out.LineBreak = u"\r\n";
  out.SaveToFile(AFile, ShellSettings().UnicodeDef ? TEncoding::UTF8 : TEncoding::ANSI);
}

// A backup that is not in the store (the store cannot be made, the file cannot be written) is
// said by its name, and counts in the run's exit code.
bool NotBackedUp(const String& ABackupName) {
  ScriptOutputNotWritten(u"$QVT2524", ABackupName);
  return false;
}

Value BackupRegKeyFn(TQvtUserScript&, Call& c) {
  win::HKEY root = StrToRootKey(c[0].AsString());
  if (!root) return Value(false);
  try {
    TStringList lines;
    lines.Add(u"REGEDIT4");
    ExportRegKey(root, c[1].AsString(), lines);  // starts with the empty line after the header
    // An export that added nothing leaves only the header; the file then gets its empty line here,
    // is still saved and counts as a success.
    if (lines.Count() == 1) lines.Add(u"");
    String file = NewBackupFileName(c[2].AsString(), u".reg");
    if (file.empty()) return Value(NotBackedUp(c[2].AsString()));
    SaveLines(lines, file);
    return Value(true);
  } catch (const Exception&) {
    return Value(NotBackedUp(c[2].AsString()));
  }
}

bool SaveText(const TStrings& ALines, const String& ABackupName) {
  try {
    // With an empty extension, the one inside the backup name is used.
    String file = NewBackupFileName(ABackupName, String());
    if (file.empty()) return NotBackedUp(ABackupName);
    SaveLines(ALines, file);
    return true;
  } catch (const Exception&) {
    return NotBackedUp(ABackupName);
  }
}

Value SaveBackupDataFn(TQvtUserScript&, Call& c) {
  String data = c[0].AsString();
  if (data.empty()) return Value(false);
  TStringList lines;
  lines.SetText(data);
  return Value(SaveText(lines, c[1].AsString()));
}

Value SaveBackupDataStFn(TQvtUserScript&, Call& c) {
  TStrings* list = c[0].IsNil() || c[0].IsEmpty() ? nullptr : pascal::StringListOf(c[0]);
  if (!list || list->Text().empty()) return Value(false);
  return Value(SaveText(*list, c[1].AsString()));
}

// ---- RegSearch ----

struct TRegSearch {
  TQvtUserScript& Host;
  win::HKEY Root;
  String RootName;
  String Text;  // lower-cased
  // Counted over the whole recursion, so messages are processed after each tenth scanned key, at
  // whatever depth it lies.
  uint32_t Keys = 0;

  void Found(const String& AKey, const String& AName, const String& AData) {
    Host.AddToLog(u"[RegSearch]: " + RootName + u"\\" + AKey + u" " + AName + u"=\"" + AData +
                  u"\"");
  }
  // Lowers only S; Text must already be lower-cased, as RegSearchFn passes it.
  bool Has(const String& S) const { return AnsiLowerCase(S).find(Text) != String::npos; }

  void Walk(const String& AKey) {
    if (Host.StopF()) return;
    TRegistry reg;
    // Each level needs its own object: the key stays open while its subkeys are walked, and its
    // values are read afterwards.
    reg.SetRootKey(Root);
    // AKey is the full path below the root, so a text found in a parent's name is reported again
    // for each subkey reached. A key that cannot be opened is still tested here.
    if (Has(AKey)) Found(AKey, String(), String());
    bool opened = false;
    try {
      opened = reg.OpenKeyReadOnly(AKey);
    } catch (const Exception&) {
      opened = false;
    }
    if (!opened) return;
    TStringList names;
    reg.GetKeyNames(names);
    for (int i = 0; i < names.Count(); ++i)
      if (!names[i].empty()) Walk(AKey.empty() ? names[i] : AKey + u"\\" + names[i]);
    // The stop may have come while the subkeys were walked; the values are then skipped.
    if (Host.StopF()) return;
    names.Clear();
    reg.GetValueNames(names);
    uint32_t values = 0;
    for (int i = 0; i < names.Count(); ++i) {
      const String& name = names[i];
      TRegDataType t = reg.GetDataType(name);
      if (t != rdString && t != rdExpandString && t != rdMultyString) continue;
      String data;
      try {
        if (t == rdMultyString) {
          data = reg.ReadMultiSZString(name);
          // Zero characters separate the strings; as blanks they fit one log line, so "a", "b" is
          // searched and shown as "a b".
          for (auto& ch : data)
            if (ch == u'\0') ch = u' ';
          data = Trim(data);
        } else {
          data = reg.ReadString(name);
        }
      } catch (const Exception&) {
        // An unreadable value counts as empty data, and its name is still tested.
        data.clear();
      }
      if (Has(name)) Found(AKey, name, String());
      // A value that matches by name and by data gives two log lines.
      if (Has(data)) Found(AKey, name, data);
      if (++values % 255 == 0) ProcessAppMessages();
    }
    if (++Keys % 10 == 0) ProcessAppMessages();
    reg.CloseKey();
  }
};

Value RegSearchFn(TQvtUserScript& h, Call& c) {
  win::HKEY root = StrToRootKey(Trim(c[0].AsString()));
  String text = AnsiLowerCase(Trim(c[2].AsString()));
  if (!root || text.empty()) return Value(true);  // an empty text matches nothing
  TRegSearch s{h, root, RootKeyToStr(root), text};
  s.Walk(Trim(c[1].AsString()));
  return Value(true);
}

}  // namespace

String NewBackupFileName(const String& ABackupName, const String& AExt) {
  String dir = GetQuarantineDir(u"Backup", false);
  if (!SafeForceDirectories(dir)) return String();
  String name = SafeBackupName(ABackupName);
  String ext = AExt;
  if (ext.empty()) {
    // With AExt empty, "my.cfg" splits into "my" and ".cfg", so the time stamp goes between them.
    ext = ExtractFileExt(name);
    name = name.substr(0, name.size() - ext.size());
  }
  // The name is only tested, not reserved: a caller must write the file before it asks for the
  // next one. The time is read anew in each round, and after 10000 taken names the result is
  // empty, which the callers report as not backed up.
  for (int k = 0; k < 10000; ++k) {
    TDateTime now = Now();
    String file = dir + name + u"_" + FormatDateTime(u"yyyymmdd", now) + u"-" +
                  FormatDateTime(u"hhnnss", now) + (k ? u"_" + Counter(k) : String()) + ext;
    if (!PathExists(file)) return file;
  }
  return String();
}

void AddRegBackupScriptFunctions(TScriptBranchTable& t) {
  t[u"BACKUPREGKEY"] = {BackupRegKeyFn};
  t[u"SAVEBACKUPDATAST"] = {SaveBackupDataStFn};
  t[u"SAVEBACKUPDATA"] = {SaveBackupDataFn};
  t[u"REGSEARCH"] = {RegSearchFn};
}
