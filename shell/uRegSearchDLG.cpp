#include "shell/uRegSearchDLG.h"

#include <algorithm>

#include "core/zGUIShared.h"
#include "core/zMsgDlg.h"
#include "core/zRegFacts.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "platform/WinReg.h"
#include "rtl/SysUtils.h"

namespace {

TRegSearchRunner& Runner() {
  static TRegSearchRunner r;
  return r;
}

// Windows keeps keys at most 512 levels deep; a deeper chain (a damaged hive) is not followed.
constexpr int kMaxKeyDepth = 512;
// Value data read for the search at most; a larger value is said and passed over.
constexpr win::DWORD kMaxValueData = 64u << 20;

// A text in a .reg line: backslashes and double quotes escaped, as the registry editor reads them.
String RegQuoted(const String& s) {
  String out = u"\"";
  for (char16_t c : s) {
    if (c == u'\\' || c == u'"') out += u'\\';
    out += c;
  }
  return out + u"\"";
}

// Whether a key is gone, rather than refused: a key that denies every access still exists.
bool KeyGone(win::HKEY ARoot, const String& APath) {
  const String sub = !APath.empty() && APath[0] == u'\\' ? APath.substr(1) : APath;
  win::HKEY h = nullptr;
  const win::LONG e =
      win::RegOpenKeyExW(ARoot, sub.c_str(), 0, win::MAXIMUM_ALLOWED | RegDefaultExtAccesFlags, &h);
  if (e == win::ERROR_SUCCESS) win::RegCloseKey(h);
  return e == win::ERROR_FILE_NOT_FOUND;
}

TEncoding SearchFileEncoding() {
  return ShellSettings().UnicodeDef ? TEncoding::UTF8 : TEncoding::ANSI;
}

void SaveLines(const TStrings& ALines, const String& ATitle, const String& AFilter,
               const String& AExt) {
  const String name = ExecuteFileSaveDialog(ATitle, AFilter, u"Export", AExt);
  if (name.empty()) return;
  try {
    ALines.SaveToFile(name, SearchFileEncoding());
  } catch (const Exception&) {
    TranslatedMessageDlg(u"$QVT2102 " + name, mtError, MsgDlgBit(mbOK), 0);
  }
}

}  // namespace

TRegSearchDLG::TRegSearchDLG() {
  for (TCheckBoxState* c : {&cbSearchInHKLM, &cbSearchInHKCU, &cbSearchInHKCR, &cbSearchInKeyName,
                            &cbSearchInParamName, &cbSearchInParamVal})
    c->Checked = true;
  cbSearchInHKLM.Caption = u"HKEY_LOCAL_MACHINE";
  cbSearchInHKCU.Caption = u"HKEY_CURRENT_USER";
  cbSearchInHKCR.Caption = u"HKEY_CLASSES_ROOT";
  cbSearchInHKUS.Caption = u"HKEY_USERS";
  mbStop.Enabled = false;
  // The registry editor is a Windows program, which no machine of this program runs: the command
  // is off and its hint says why.
  pmOpenRegEdit.Caption = u"$QVT0609";
  pmOpenRegEdit.Enabled = false;
  pmOpenRegEdit.Hint = u"$QVT7101";
}

String TRegSearchDLG::RootName(win::HKEY ARoot) { return RootKeyToStr(ARoot); }

bool TRegSearchDLG::Execute(const String& ASearchStr) {
  edSearchTest.Text = Trim(ASearchStr);
  ModalResult = 0;
  if (!Runner()) return false;
  Runner()(*this);
  return ModalResult == mrOk;
}

void TRegSearchDLG::AddToLog(const String& S) { LogMemo.Append(TranslateStr(S), TLogColor::Black); }

void TRegSearchDLG::mbStartClick() {
  // The text stays as the user typed it (trimmed); the search compares without case.
  edSearchTest.Text = Trim(edSearchTest.Text);
  SearchText = AnsiLowerCase(edSearchTest.Text);
  if (SearchText.empty()) {
    Changed();
    TranslatedMessageDlg(u"$QVT0489", mtError, MsgDlgBit(mbOK), 0);
    return;
  }
  LogMemo.Clear();
  lvFoundKeys.clear();
  Selected = -1;
  SortedByCaption = false;
  StopF = false;
  edSearchTest.Enabled = false;
  mbStart.Enabled = false;
  mbStop.Enabled = true;
  Changed();
  try {
    AddToLog(u"$QVT0438");
    AddToLog(u"$QVT0286 \"" + edSearchTest.Text + u"\"");
    const std::pair<const TCheckBoxState*, win::HKEY> roots[] = {
        {&cbSearchInHKLM, win::HKEY_LOCAL_MACHINE},
        {&cbSearchInHKCU, win::HKEY_CURRENT_USER},
        {&cbSearchInHKCR, win::HKEY_CLASSES_ROOT},
        {&cbSearchInHKUS, win::HKEY_USERS}};
    for (const auto& [box, root] : roots) {
      if (!box->Checked || StopF) continue;
      AddToLog(u"-- $QVT0751 " + RootName(root) + u" --");
      ScanRegistryKey(root, String());
    }
    AddToLog(StopF ? String(u"$QVT0774") : String(u"-- $QVT0759 --"));
    AddToLog(u"$QVT0866: " + IntToStr(GlobalKeyCounter));
  } catch (const Exception& e) {
    AddToLog(e.Message);
  }
  StatusBar1.Panels[0].clear();
  edSearchTest.Enabled = true;
  mbStart.Enabled = true;
  mbStop.Enabled = false;
  // Sorted by caption: the finds of one key stand together, in the order they were found.
  std::stable_sort(lvFoundKeys.begin(), lvFoundKeys.end(),
                   [](const TRegSearchFind& a, const TRegSearchFind& b) {
                     return AnsiCompareText(a.Caption, b.Caption) < 0;
                   });
  SortedByCaption = true;
  Changed();
}

bool TRegSearchDLG::ScanRegistryKey(win::HKEY ARootKey, const String& APath) {
  return ScanKey(ARootKey, APath, AnsiLowerCase(APath), 0);
}

bool TRegSearchDLG::ScanKey(win::HKEY ARootKey, const String& APath, const String& ALowerPath,
                            int ADepth) {
  if (StopF) return false;
  StatusBar1.Panels[0] = APath;
  // The whole path counts, so every key below a matching key matches too.
  if (cbSearchInKeyName.Checked && ALowerPath.find(SearchText) != String::npos)
    AddFoundKey(ARootKey, APath, 0, String(), String());
  TRegistry reg;
  reg.SetRootKey(ARootKey);
  // Read access is all a search needs: keys that deny writing are searched too.
  if (!reg.OpenKeyReadOnly(APath)) {
    AddToLog(RootName(ARootKey) + APath + u" - $QVT2161");
    return true;
  }
  const win::HKEY key = reg.CurrentKey();
  if (ADepth >= kMaxKeyDepth) {
    AddToLog(RootName(ARootKey) + APath + u" - $QVT2045");
  } else {
    std::vector<String> names;
    win::WCHAR buf[256];
    for (win::DWORD i = 0;; ++i) {
      win::DWORD len = 256;
      const win::LONG e = win::RegEnumKeyExW(key, i, buf, &len, nullptr, nullptr, nullptr, nullptr);
      if (e == win::ERROR_NO_MORE_ITEMS) break;
      if (e == win::ERROR_SUCCESS && len > 0) names.emplace_back(buf, len);
      if (e != win::ERROR_SUCCESS && e != win::ERROR_MORE_DATA) break;
    }
    for (const String& name : names) {
      const String path = APath + u"\\" + name;
      if (!ScanKey(ARootKey, path, ALowerPath + u"\\" + AnsiLowerCase(name), ADepth + 1))
        return false;
    }
  }
  // The values: each read once, only string and expandable string values are searched. The
  // buffers serve every key of the search.
  std::vector<win::WCHAR>& name = FValueName;
  std::vector<win::BYTE>& data = FValueData;
  if (name.empty()) name.resize(16384);
  if (data.empty()) data.resize(65536);
  for (win::DWORD i = 0;;) {
    win::DWORD nameLen = win::DWORD(name.size()), dataLen = win::DWORD(data.size()), type = 0;
    const win::LONG e =
        win::RegEnumValueW(key, i, name.data(), &nameLen, nullptr, &type, data.data(), &dataLen);
    if (e == win::ERROR_MORE_DATA) {
      const bool grows = size_t(nameLen) + 1 > name.size() || dataLen > data.size();
      if (!grows || dataLen > kMaxValueData || nameLen >= 65536) {
        AddToLog(RootName(ARootKey) + APath + u" - $QVT2003");
        ++i;
      } else {  // the same value again with room for it
        name.resize(std::max<size_t>(name.size(), nameLen + 1));
        data.resize(std::max<size_t>(data.size(), dataLen));
      }
      continue;
    }
    if (e != win::ERROR_SUCCESS) break;
    if (++i % 255 == 0) Pump();
    if (type != win::REG_SZ && type != win::REG_EXPAND_SZ) continue;
    const String valueName(name.data(), nameLen);
    const String text = UTF16LEToString(data.data(), dataLen & ~win::DWORD(1), true);
    // A find by the value's name holds its data too: the list and the log show what the value
    // is, and an export writes it back as it was.
    if (cbSearchInParamName.Checked && AnsiLowerCase(valueName).find(SearchText) != String::npos)
      AddFoundKey(ARootKey, APath, 1, text, valueName);
    if (cbSearchInParamVal.Checked && AnsiLowerCase(text).find(SearchText) != String::npos)
      AddFoundKey(ARootKey, APath, 2, text, valueName);
  }
  if (++GlobalKeyCounter % 10 == 0) Pump();
  return true;
}

void TRegSearchDLG::AddFoundKey(win::HKEY ARoot, const String& AKeyPath, Integer AFindType,
                                const String& AValueData, const String& AValueName) {
  TRegSearchFind f;
  f.Caption = RootName(ARoot) + AKeyPath;
  f.Root = ARoot;
  f.ValueName = AValueName;
  f.ValueData = AValueData;
  f.KeyPath = AKeyPath;
  f.FindType = AFindType;
  AddToLog(f.Caption + u"\\" + AValueName + u" = " + AValueData);
  lvFoundKeys.push_back(std::move(f));
  if (OnFoundAdded) OnFoundAdded(lvFoundKeys.back());
}

void TRegSearchDLG::ExportLines(TStrings& ALines) const {
  ALines.Clear();
  ALines.Add(u"REGEDIT4");
  const String* last = nullptr;
  for (const TRegSearchFind& f : lvFoundKeys) {
    if (!f.Checked) continue;
    if (!last || *last != f.Caption) {
      ALines.Add(String());
      ALines.Add(u"[" + f.Caption + u"]");
      last = &f.Caption;
    }
    const String name = f.ValueName.empty() ? String(u"@") : RegQuoted(f.ValueName);
    ALines.Add(name + u"=" + RegQuoted(f.ValueData));
  }
}

void TRegSearchDLG::mbExpRegClick() {
  TStringList lines;
  ExportLines(lines);
  SaveLines(lines, u"$QVT1154", u"$QVT1130", u"reg");
}

void TRegSearchDLG::mbSaveClick() { SaveSearchLog(LogMemo); }

void SaveSearchLog(const TLogMemoState& ALog) {
  TStringList lines;
  for (const TLogLine& l : ALog.Lines) lines.Add(l.Text);
  SaveLines(lines, u"$QVT1027", u"$QVT1057", u"txt");
}

void TRegSearchDLG::mbDelKeyClick() {
  // The ticked finds go, else the selected one; the question says how many and names the first
  // ones, and answers No on Enter: nothing is backed up.
  bool ticked = false;
  for (const TRegSearchFind& f : lvFoundKeys) ticked = ticked || f.Checked;
  if (!ticked) {
    if (Selected < 0 || size_t(Selected) >= lvFoundKeys.size()) {
      TranslatedMessageDlg(u"$QVT2812", mtInformation, MsgDlgBit(mbOK), 0);
      return;
    }
    lvFoundKeys[size_t(Selected)].Checked = true;
    Changed();
  }
  std::vector<String> names;
  for (const TRegSearchFind& f : lvFoundKeys)
    if (f.Checked)
      names.push_back(f.FindType <= 0 ? f.Caption : f.Caption + u", $QVT0694 " + f.ValueName);
  if (!ConfirmLoss(u"$QVT7605" + IntToStr(Integer(names.size())) + u"$QVT7606" +
                   QuestionList(names))) {
    if (!ticked) {
      lvFoundKeys[size_t(Selected)].Checked = false;
      Changed();
    }
    return;
  }
  Busy = true;
  Changed();
  AddToLog(u"-- $QVT1077 --");
  for (size_t i = 0; i < lvFoundKeys.size();) {
    const TRegSearchFind f = lvFoundKeys[i];
    if (!f.Checked) {
      ++i;
      continue;
    }
    bool remove = false;
    TRegistry reg;
    reg.SetRootKey(f.Root);
    const String key = u"$QVT0336 " + f.Caption;
    if (f.FindType <= 0) {
      if (reg.DeleteKey(f.KeyPath)) {
        AddToLog(key + u" $QVT1070");
        remove = true;
      } else if (KeyGone(f.Root, f.KeyPath)) {
        AddToLog(key + u" - $QVT0337");
        remove = true;
      } else {
        AddToLog(key + u" - $QVT0683");
      }
    } else if (reg.OpenKey(f.KeyPath, false)) {
      const String value = key + u", $QVT0694 " + f.ValueName;
      if (reg.DeleteValue(f.ValueName)) {
        AddToLog(value + u" $QVT1070");
        remove = true;
      } else if (reg.ValueExists(f.ValueName)) {
        AddToLog(value + u" - $QVT0683");
      } else {
        AddToLog(value + u" - $QVT0622");
        remove = true;
      }
      reg.CloseKey();
    } else if (KeyGone(f.Root, f.KeyPath)) {
      AddToLog(u"$QVT0336 " + f.KeyPath + u" - $QVT0337");
      remove = true;
    } else {
      AddToLog(u"$QVT0336 " + f.KeyPath + u" - $QVT0683");
    }
    if (remove)
      lvFoundKeys.erase(lvFoundKeys.begin() + long(i));
    else
      ++i;
  }
  Selected = -1;
  AddToLog(u"-- $QVT1076 --");
  Busy = false;
  Changed();
}

void TRegSearchDLG::CheckAll(int AHow) {
  for (TRegSearchFind& f : lvFoundKeys)
    f.Checked = AHow == 0 ? true : AHow == 1 ? false : !f.Checked;
  Changed();
}

void TRegSearchDLG::pmOpenRegEditClick() {
  if (Selected < 0 || size_t(Selected) >= lvFoundKeys.size()) return;
  if (!pmOpenRegEdit.Enabled) return;
  const TRegSearchFind& f = lvFoundKeys[size_t(Selected)];
  OpenRegeditAtKey(true, f.Caption, f.ValueName);
  // The registry editor is a Windows program: it cannot be started on this machine.
  AddToLog(u"$QVT2105 regedit.exe " + f.Caption);
}

void SetRegSearchRunner(TRegSearchRunner ARunner) { Runner() = std::move(ARunner); }
bool HasRegSearchRunner() { return bool(Runner()); }

bool ShowRegSearch(const String& AText) {
  TRegSearchDLG dlg;
  return dlg.Execute(AText);
}
