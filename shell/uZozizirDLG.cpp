/*
 * Runs both snapshot jobs on the one Zozizir object: mbStartClick gives it the ticked folders,
 * refreshes it and saves it, while mbStart1Click loads a file into it and compares. The object
 * calls back into the filter, scan and compare handlers wired in the constructor, which count
 * files, pump the window and add result rows. Stopping goes through StopF: the filter and scan
 * handlers turn it into an Abort, which the run catches as EAbort. CreateMaskList has to run after
 * the masks are in Zozizir and before the walk, because the filter reads only the parsed lists.
 */
#include "shell/uZozizirDLG.h"

#include <algorithm>

#include "core/zFileCache.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zQuarantine.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "core/zWinTrust.h"
#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"
#include "shell/uFileDeleteModeDLG.h"

namespace {

TZozizirDialogRunner& Runner() {
  static TZozizirDialogRunner r;
  return r;
}

// Semicolons, spaces and commas all separate masks, so a mask cannot contain a space. "*.exe;
// *.DLL" becomes "*.exe,,*.DLL", and the empty piece is dropped, leaving "*.exe" and "*.dll".
void MaskListFrom(const String& AText, TStringList& AList) {
  AList.Clear();
  String t = ReplaceStr(ReplaceStr(Trim(AText), u";", u","), u" ", u",");
  for (const String& piece : SplitString(t, u",")) {
    const String m = LowerCase(Trim(piece));
    if (!m.empty()) AList.Add(m);
  }
}

// A folder as the field shows it: its path as the log shows it, with the separator after it that
// the user types a name after.
String ShownFolder(const String& AFolder) {
  const String shown = DisplayFileName(AFolder);
  // The empty test comes first because back() and front() need at least one character. The path's
  // first character decides the separator: one that starts with "/" gets "/", any other a
  // backslash.
  if (shown.empty() || shown.back() == u'/' || shown.back() == u'\\') return shown;
  return shown + (shown.front() == u'/' ? u"/" : u"\\");
}

}  // namespace

TZozizirDLG::TZozizirDLG() {
  // Default callbacks for the delete question and the registry clean-up; mbDeleteCheckedClick
  // passes on whatever is set at that time.
  OnAskDeleteMode = &AskFileDeleteMode;
  OnSystemClean = &CleanRegistryAfterDeletion;
  rgFileTypes.Items = {u"$QVT0790", u"$QVT0158", u"$QVT1127"};
  rgFileTypes.ItemIndex = 0;
  edIncludeFiles.Enabled = false;
  edExcludeFiles.Enabled = false;
  rgCreateDBMode.Items = {u"$QVT1049", u"$QVT0084"};
  rgCreateDBMode.ItemIndex = 0;
  rgCompareMode.Items = {u"$QVT1049", u"$QVT0085"};
  rgCompareMode.ItemIndex = 0;
  cbExcludeGoodFiles.Checked = true;
  cbExcludeWindowsTrusted.Checked = true;
  mbStop.Enabled = false;
  mbStop1.Enabled = false;
  // These callbacks capture this, so the dialog must stay at the address where it was built for as
  // long as Zozizir can call them.
  Zozizir.OnScanFile = [this](TZozizirDir* d, const String& n, TZozizirFile* f) {
    ZozizirScanFile(d, n, f);
  };
  Zozizir.OnFilterFile = [this](const String& n) { return ZozizirFilterFile(n); };
  Zozizir.OnCmpFile = [this](TZozizirDir* d, const String& n, Integer c, TZozizirFile* f1,
                             TZozizirFile* f2) { ZozizirCmpFile(d, n, c, f1, f2); };
  ZShellTreeView.OnTreeNodeStateIconClick = [this](TZCheckTreeView&, TZTreeNode& n) {
    TreeNodeStateIconClick(&n);
  };
  ZShellTreeView.AddDriveRoots();
  // The Windows folder starts ticked, when the tree finds it.
  if (TZTreeNode* node = ZShellTreeView.SearchDirNode(GetWindowsDir())) {
    // State 2 is a fully ticked folder. The children take the same state, and the parents are then
    // worked out again so that they show a partly ticked branch.
    node->StateIndex = 2;
    ZShellTreeView.SetChildNodesState(node, 2);
    SetParentStatus(node->Parent);
  }
}

void TZozizirDLG::Prepare(const TGUILink& AGUILink, const TSetupLink& ASetupLink) {
  FGUILink = AGUILink;
  FSetupLink = ASetupLink;
  // The fields show this computer's path of the program's folder, as the log does (never the
  // drive the examined machine is given for it); what the user types there is read back the same
  // way (UserFileName).
  const String base = ShellSettings().ProgramFolder + u"Zozizir\\";
  // The name holds only the day, so a second snapshot on the same day is offered the same file.
  feZozizirFileOUT.Text = DisplayFileName(base + FormatDateTime(u"yyyy-mm-dd", Now()) + u".frz");
  // The comparison starts from the newest snapshot there is; without one the field shows the
  // folder they are kept in, and Start waits for a file.
  const String newest = NewestSnapshot(base);
  feZozizirFileIN.Text = newest.empty() ? ShownFolder(base) : DisplayFileName(newest);
  FileInChanged();
}

// AFolder must end with a separator, since the mask and the found name are simply appended to it.
// The result is a full path.
String TZozizirDLG::NewestSnapshot(const String& AFolder) {
  String best;
  win::FILETIME bestTime{};
  win::WIN32_FIND_DATAW fd;
  win::HANDLE h = win::FindFirstFileW((AFolder + u"*.frz").c_str(), &fd);
  if (h == win::INVALID_HANDLE_VALUE) return best;
  do {
    // In a do-while, continue goes on to the FindNextFileW test, so a skipped folder or reparse
    // point does not stall the search.
    if (fd.dwFileAttributes & (win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    const String name = platform::FindDataName(fd);
    // The newest by its time of writing; of two written at once, the later name.
    const int64_t t = (int64_t(fd.ftLastWriteTime.dwHighDateTime) << 32) |
                      fd.ftLastWriteTime.dwLowDateTime;
    // High and low halves are joined into one number before comparing; the low half alone would
    // rank files wrongly whenever the high halves differ.
    const int64_t b = (int64_t(bestTime.dwHighDateTime) << 32) | bestTime.dwLowDateTime;
    // The empty test accepts the first file whatever its time is. ExtractFileName is needed
    // because best holds the full path while name does not.
    if (best.empty() || t > b || (t == b && AnsiCompareText(name, ExtractFileName(best)) > 0)) {
      best = AFolder + name;
      bestTime = fd.ftLastWriteTime;
    }
  } while (win::FindNextFileW(h, &fd));
  win::FindClose(h);
  return best;
}

void TZozizirDLG::FileInChanged() {
  // Start compares a snapshot file: off until the field names one that is there.
  const String file = UserFileName(Trim(feZozizirFileIN.Text));
  // A blank field counts as no file without asking the disk about it.
  const win::DWORD attrs = Trim(feZozizirFileIN.Text).empty()
                               ? win::INVALID_FILE_ATTRIBUTES
                               : win::GetFileAttributesW(file.c_str());
  const bool chosen =
      attrs != win::INVALID_FILE_ATTRIBUTES && !(attrs & win::FILE_ATTRIBUTE_DIRECTORY);
  // mbStop1 is on while a comparison runs, and Start must then stay off whatever the field says;
  // only the hint follows the field.
  if (!mbStop1.Enabled) mbStart1.Enabled = chosen;
  mbStart1.Hint = chosen ? String() : String(u"$QVT7635");
  Changed();
}

void TZozizirDLG::TreeNodeStateIconClick(TZTreeNode* Node) {
  if (!Node) return;
  ZShellTreeView.ToggleNodeState(Node);
  Changed();
}

void TZozizirDLG::SetParentStatus(TZTreeNode* ANode) { TZShellTreeView::SetParentStates(ANode); }

void TZozizirDLG::UpdateMaskControls() {
  // Choice 1 already scans "*.*", so extra include masks would add nothing: the box is unticked
  // and locked. The exclude box stays usable with each choice.
  if (rgFileTypes.ItemIndex == 1) {
    cbIncludeFiles.Checked = false;
    cbIncludeFiles.Enabled = false;
  } else {
    cbIncludeFiles.Enabled = true;
  }
  edIncludeFiles.Enabled = cbIncludeFiles.Checked;
  edExcludeFiles.Enabled = cbExcludeFiles.Checked;
  Changed();
}

// Reads the masks held by Zozizir, not the edit fields, so the caller decides their source:
// mbStartClick sets them from page 1, while mbStart1Click calls this after loading the snapshot.
void TZozizirDLG::CreateMaskList() {
  MaskListFrom(Zozizir.ScanMask, MackList);
  MaskListFrom(Zozizir.ExcludeMask, ExcludeMackList);
}

// Writes to the window's own memo. It hides the global function of the same name, which
// mbStartClick therefore calls as ::AddToLog.
void TZozizirDLG::AddToLog(const String& S) {
  CompareLogMemo.Append(TranslateStr(S), TLogColor::Black);
}

bool TZozizirDLG::ZozizirFilterFile(const String& AName) {
  bool res = MatchesMaskList(AName, MackList);
  // Exclusion wins over inclusion: with "*.exe" included and "setup*.exe" excluded, setup1.exe is
  // refused.
  if (res && ExcludeMackList.Count() > 0 && MatchesMaskList(AName, ExcludeMackList)) res = false;
  if (StopF) Abort();
  return res;
}

void TZozizirDLG::ZozizirScanFile(TZozizirDir*, const String& ObjName, TZozizirFile*) {
  if (StopF) Abort();
  ++ScanCount;
  // The window is refreshed at files 32, 64, 96 and so on, to keep the scan fast. The pump is what
  // lets a click on Stop be handled; the next callback then sees StopF and aborts.
  if (ScanCount % 32 == 0) {
    StatusBar.Panels[0] = ObjName;
    if (OnPump) OnPump();
  }
}

void TZozizirDLG::ZozizirCmpFile(TZozizirDir* Sender, const String& ObjName, Integer ACode,
                                 TZozizirFile* F1, TZozizirFile* F2) {
  const String path = NormalizeDir(Sender->FullDirName()) + ObjName;
  // Counted before the exclusions below, so FoundCount also includes differences that never become
  // a row.
  ++FoundCount;
  String text;
  switch (ACode) {
    case zcFileDeleted:
      text = u"$QVT1125";
      break;
    case zcFileNew:
      text = u"$QVT1124";
      break;
    case zcFileChanged:
      text = u"$QVT1115";
      // F2 holds the old record and F1 the new one: sizes 100 in F2 and 250 in F1 give "100 ->
      // 250". Either pointer may be null, so both are tested first.
      if (F1 && F2 && F1->Size != F2->Size)
        text += u", $QVT0893 " + IntToStr(F2->Size) + u" -> " + IntToStr(F1->Size);
      if (F1 && F2 && F1->CRC != F2->CRC) text += u", $QVT0296 ";
      break;
    case zcDirDeleted:
      text = u"$QVT0330";
      break;
    case zcDirNew:
      text = u"$QVT0329";
      break;
    default:
      text = u"?";
  }
  // Only new and changed files are checked against the good-file and signature tests; a deleted
  // file is no longer there to check, and folders have no signature.
  if (ACode == zcFileNew || ACode == zcFileChanged) {
    if (cbExcludeGoodFiles.Checked && CachedCheckFileSign(path, false, false) == 0) {
      ++LeftOutCount;
      return;
    }
    if (cbExcludeWindowsTrusted.Checked) {
      // A trust check that throws does not stop the comparison; the file simply stays in the list.
      try {
        if (WinTrustCheckFile(path, -1)) {
          ++LeftOutCount;
          return;
        }
      } catch (const Exception&) {
      }
    }
  }
  const String translated = TranslateStr(text);
  AddToLog(path + u" = " + translated);
  TZozizirRow row;
  row.Caption = path;
  // Prefers the new size, falls back to the old one, and shows "-" when there is no record at all.
  row.Size = F1 ? IntToStr(F1->Size) : F2 ? IntToStr(F2->Size) : String(u"-");
  row.Change = translated;
  // Finds the place after any equal caption, which keeps the list sorted without sorting it again
  // for each difference.
  auto at = std::upper_bound(lvFoundFiles.begin(), lvFoundFiles.end(), row,
                             [](const TZozizirRow& a, const TZozizirRow& b) {
                               return AnsiCompareText(a.Caption, b.Caption) < 0;
                             });
  lvFoundFiles.insert(at, row);
  Changed();
}

void TZozizirDLG::AddTreeDirs(TZTreeNode* ANode) {
  if (!ANode) return;
  // A fully ticked folder is added once as a root, without going into its children. For a partly
  // ticked one only the ticked branches are followed: C: in state 3 with Windows in state 2 and
  // Temp in state 1 adds just the Windows folder.
  if (ANode->StateIndex == 2) {
    Zozizir.AddRootDir(NormalizeDir(ZShellTreeView.GetPath(ANode)));
  } else if (ANode->StateIndex == 3) {
    for (int i = 0; i < ANode->Count(); ++i)
      if (ANode->Item(i)->StateIndex > 1) AddTreeDirs(ANode->Item(i));
  }
}

void TZozizirDLG::mbStartClick() {
  // Drops what an earlier run left in the object, so old root folders do not join the new
  // snapshot.
  Zozizir.Clear();
  feZozizirFileOUT.Text = Trim(feZozizirFileOUT.Text);
  if (feZozizirFileOUT.Text.empty()) {
    TranslatedMessageDlg(u"$QVT0473", mtError, MsgDlgBit(mbOK), 0);
    return;
  }
  StopF = false;
  // Turning mbStart off also makes CanChangePage refuse, so the page cannot change during the run.
  TreeEnabled = feZozizirFileOUT.Enabled = mbStart.Enabled = rgFileTypes.Enabled = false;
  mbStop.Enabled = true;
  ScanCount = FoundCount = 0;
  Changed();
  try {
    // Choice 2 leaves the mask empty, so only the user's own include masks count. With choice 0
    // and "*.js" included, the list is the ten fixed masks plus "*.js".
    String mask;
    if (rgFileTypes.ItemIndex == 0)
      mask = u"*.exe *.dll *.ocx *.sys *.cpl *.pif *.inf *.lnk *.bat *.cmd";
    if (rgFileTypes.ItemIndex == 1) mask = u"*.*";
    if (cbIncludeFiles.Checked) mask += u" " + edIncludeFiles.Text;
    Zozizir.ScanMask = mask;
    Zozizir.ExcludeMask = cbExcludeFiles.Checked ? edExcludeFiles.Text : String();
    CreateMaskList();
    for (int i = 0; i < ZShellTreeView.RootCount(); ++i) AddTreeDirs(ZShellTreeView.Root(i));
    Zozizir.Refresh(rgCreateDBMode.ItemIndex == 1);
    // The snapshot is built in memory first, so a scan that is stopped or fails never touches an
    // existing file of that name.
    TMemoryStream ms;
    Zozizir.SaveToStream(ms);
    const String file = UserFileName(feZozizirFileOUT.Text);
    if (!SafeForceDirectories(ExtractFilePath(file)))
      throw Exception(u"$QVT0473 " + feZozizirFileOUT.Text);
    ms.SaveToFile(file);
    // The snapshot's end is said, with the file it is in and how many files it holds.
    const String done =
        u"$QVT2855 " + DisplayFileName(file) + u" (" + IntToStr(Int64(ScanCount)) + u" $QVT2856)";
    ::AddToLog(done, ltGood);
    // The new snapshot is the one to compare with, unless another file is chosen there.
    if (!mbStart1.Enabled) {
      feZozizirFileIN.Text = DisplayFileName(file);
      FileInChanged();
    }
    TranslatedMessageDlg(done, mtInformation, MsgDlgBit(mbOK), 0);
  } catch (const EAbort&) {
  } catch (const Exception& e) {
    TranslatedMessageDlg(e.Message, mtError, MsgDlgBit(mbOK), 0);
  }
  // Also reached after a stop or a reported error, so the controls come back then too.
  StatusBar.Panels[0].clear();
  TreeEnabled = feZozizirFileOUT.Enabled = mbStart.Enabled = rgFileTypes.Enabled = true;
  mbStop.Enabled = false;
  Changed();
}

void TZozizirDLG::mbStart1Click() {
  StopF = false;
  Zozizir.Clear();
  feZozizirFileIN.Text = Trim(feZozizirFileIN.Text);
  if (feZozizirFileIN.Text.empty()) {
    TranslatedMessageDlg(u"$QVT0473", mtError, MsgDlgBit(mbOK), 0);
    return;
  }
  const String file = UserFileName(feZozizirFileIN.Text);
  // Checked again here because the file may have gone since FileInChanged last looked.
  const win::DWORD attrs = win::GetFileAttributesW(file.c_str());
  if (attrs == win::INVALID_FILE_ATTRIBUTES || (attrs & win::FILE_ATTRIBUTE_DIRECTORY)) {
    TranslatedMessageDlg(u"$QVT0478 " + feZozizirFileIN.Text, mtError, MsgDlgBit(mbOK), 0);
    return;
  }
  ScanCount = 0;
  LeftOutCount = 0;
  ResultNotice.clear();
  bool compared = false;
  mbStart1.Enabled = false;
  mbStop1.Enabled = true;
  lvFoundFiles.clear();
  CompareLogMemo.Clear();
  AddToLog(u"$QVT0288 ");
  Changed();
  try {
    TMemoryStream ms;
    ms.LoadFromFile(file);
    // Shows the log page while the comparison runs.
    CompareDiskDBPage = 1;
    if (!Zozizir.LoadFromStream(ms)) {
      TranslatedMessageDlg(u"$QVT0656 " + feZozizirFileIN.Text, mtError, MsgDlgBit(mbOK), 0);
    } else {
      AddToLog(u"$QVT0072 " + DateTimeToText(Zozizir.ZozizirHDR.DateTime));
      // The loaded bytes are no longer needed once they are parsed, so they are released before
      // the long comparison.
      ms.Clear();
      CreateMaskList();
      // Bit 0 of the snapshot's mode overrides the user's choice. The radio group itself is
      // changed, so the window shows the mode really used.
      if (Zozizir.ZozizirHDR.Mode & 1) {
        AddToLog(u"$QVT0249");
        rgCompareMode.ItemIndex = 1;
      }
      if (rgCompareMode.ItemIndex == 1) {
        AddToLog(u"$QVT0121");
        Zozizir.Compare(true);
      } else {
        AddToLog(u"$QVT1043");
        Zozizir.Compare(false);
      }
      // Stays false after a failed load, a stop or an error, so none of these can be announced as
      // "nothing changed".
      compared = true;
    }
  } catch (const EAbort&) {
  } catch (const Exception& e) {
    TranslatedMessageDlg(e.Message, mtError, MsgDlgBit(mbOK), 0);
  }
  // A comparison that lists nothing says why: nothing changed, or what changed is left out.
  if (compared && !StopF && lvFoundFiles.empty()) {
    // With three differences, all of them left out, the notice is the second text followed by 3.
    ResultNotice = LeftOutCount == 0 ? String(u"$QVT7633")
                                     : u"$QVT7634 " + IntToStr(Int64(LeftOutCount));
    AddToLog(ResultNotice);
  }
  AddToLog(StopF ? u"$QVT1045" : u"$QVT1046");
  StatusBar.Panels[0].clear();
  mbStart1.Enabled = true;
  mbStop1.Enabled = false;
  Changed();
}

void TZozizirDLG::mbQurantineCheckedClick() {
  for (const auto& r : lvFoundFiles) {
    // Only ticked rows are handled; rows and ticks stay as they are afterwards.
    if (!r.Checked) continue;
    CopyToInfected(r.Caption, TranslateStr(u"$QVT0222"), u"Quarantine");
    AddToLog(u"$QVT1109 " + r.Caption + u" $QVT0980");
  }
}

void TZozizirDLG::mbDeleteCheckedClick() {
  DeleteTickedRows(lvFoundFiles, OnAskDeleteMode, OnSystemClean, FSetupLink, FGUILink,
                   [this](const String& S) { AddToLog(S); });
  Changed();
}

void TZozizirDLG::TimerTick() {
  // The counters only: the rest of the window stays as the user set it.
  StatusBar.Panels[1] = IntToStr(ScanCount) + u"/" + IntToStr(FoundCount);
}

void SetZozizirDialogRunner(TZozizirDialogRunner ARunner) { Runner() = std::move(ARunner); }

bool ShowZozizirDialog(const TGUILink& AGUILink, const TSetupLink& ASetupLink) {
  // The dialog lives on this stack frame, so the runner must be finished with it before returning.
  TZozizirDLG dlg;
  dlg.Prepare(AGUILink, ASetupLink);
  if (!Runner()) return false;
  return Runner()(dlg);
}

bool HasZozizirDialogRunner() { return bool(Runner()); }
