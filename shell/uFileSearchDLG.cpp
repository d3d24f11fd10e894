/*
 * Searches the folders checked in a tree for files by mask, size, dates, contained text and
 * signature, and keeps the hits as rows to sort, quarantine or delete. mbStartClick copies the
 * form into fields and validates it, ScanTreeDirs picks the checked folders, and ScanDir walks
 * them and puts each file through CheckFileFilter. It all runs on the caller's thread: OnPump
 * gives the window time between steps, and StopF, polled along the way, ends the search. Prepare
 * has to run before the dialog is used, as it stores the links and settles whether the trust check
 * is available.
 */
#include "shell/uFileSearchDLG.h"

#include <algorithm>
#include <cmath>

#include "core/zFileCache.h"
#include "core/zMsgDlg.h"
#include "core/zQuarantine.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "core/zWinTrust.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"
#include "shell/uFileCountThread.h"
#include "shell/uFileDeleteModeDLG.h"
#include "shell/uShellPlatform.h"

namespace {

// ANSI text lower-cased by the locale rules, back in the ANSI code page.
AnsiString AnsiLower(const AnsiString& s) { return StringToAnsi(AnsiLowerCase(AnsiToString(s))); }

// The whole part of a TDateTime is the day and the fraction the time, so 45000.75 becomes 45000
// and the date filters compare whole days.
Integer DayNumber(TDateTime dt) { return Integer(std::floor(dt)); }

// Text that is no date gives 0. For a filter that is on, mbStartClick validates the row before the
// value is used.
Integer DateValue(const String& s) {
  TDateTime dt;
  return TryStrToDate(Trim(s), dt) ? DayNumber(dt) : 0;
}

// Operators 0 to 3 use only a. With a = 10 and b = 20, the value 20 passes operator 4, whose
// bounds are inclusive, and fails operator 5. An unknown operator lets every value pass.
bool Matches(Integer op, Int64 v, Int64 a, Int64 b) {
  switch (op) {
    case 0:
      return v == a;
    case 1:
      return v != a;
    case 2:
      return v > a;
    case 3:
      return v < a;
    case 4:
      return a <= v && v <= b;
    case 5:
      return v < a || v > b;
    default:
      return true;
  }
}

TFileSearchDialogRunner& Runner() {
  static TFileSearchDialogRunner r;
  return r;
}

void SetupRow(TFilterEdit& fe, TFilterEditMode mode, const String& caption) {
  fe.FilterCaptionWidth = 130;
  fe.FilterComboWidth = 150;
  fe.FilterEditTranslateEvent = [](TFilterEdit*, const String& s) { return TranslateStr(s); };
  fe.SetFilterEditMode(mode);
  fe.SetCaption(caption);
  // A row restricts nothing until it is switched on; CheckFileFilter skips rows that are off.
  fe.SetFilterOn(false);
  fe.FilterReadOnly = false;
  fe.SetAutoValidate(true);
  fe.SetDefaultFilterItem(0);
  fe.SetFilterItemsNull(false);
  fe.ButtonsVisible = false;
}

}  // namespace

TFileSearchDLG::TFileSearchDLG() {
  OnAskDeleteMode = &AskFileDeleteMode;
  OnSystemClean = &CleanRegistryAfterDeletion;
  edFilter.Text = u"*.exe";
  edFilter.Items = {u"*.exe", u"*.dll", u"*.sys", u"*.exe *.dll *.sys *.ocx", u"*.cab", u"*.*"};
  SetupRow(feSize, femNumber, u"$QVT0894");
  SetupRow(feDateC, femDate, u"$QVT0207");
  SetupRow(feDateM, femDate, u"$QVT0204");
  mbStop.Enabled = false;
  // The handler captures this, so the dialog must stay at its address while the tree can call it.
  ZShellTreeView.OnTreeNodeStateIconClick = [this](TZCheckTreeView&, TZTreeNode& n) {
    TreeNodeStateIconClick(&n);
  };
  RefreshDrives();
}

void TFileSearchDLG::Prepare(const TGUILink& AGUILink, const TSetupLink& ASetupLink) {
  FGUILink = AGUILink;
  FSetupLink = ASetupLink;
  MackList.Clear();
  cbExcludeWindowsTrusted.Enabled = LoadWinTrustAPI();
  // CheckFileFilter looks at Checked and not at Enabled, so a disabled box has to be unticked as
  // well.
  if (!cbExcludeWindowsTrusted.Enabled) cbExcludeWindowsTrusted.Checked = false;
}

void TFileSearchDLG::RefreshDrives() {
  if (ZShellTreeView.AddDriveRoots()) Changed();
}

void TFileSearchDLG::TreeNodeStateIconClick(TZTreeNode* Node) {
  if (!Node) return;
  ZShellTreeView.ToggleNodeState(Node);
  Changed();
}

void TFileSearchDLG::SetParentStatus(TZTreeNode* ANode) { TZShellTreeView::SetParentStates(ANode); }

// Tags 1 to 3 stand for fixed, CD and removable drives; other tags change nothing. Drives of other
// types keep their state, so repeated calls add to the selection. State 2 makes ScanTreeDirs take
// the whole drive, whatever its child nodes show.
void TFileSearchDLG::SelectDrivesByTag(Integer ATag) {
  const uint32_t type = ATag == 1   ? win::DRIVE_FIXED
                        : ATag == 2 ? win::DRIVE_CDROM
                        : ATag == 3 ? win::DRIVE_REMOVABLE
                                    : 0;
  if (!type) return;
  for (auto& root : ZShellTreeView.Roots)
    if (root->DriveType == type) root->StateIndex = 2;
  Changed();
}

bool TFileSearchDLG::CreateMaskList() {
  MackList.Clear();
  String t = Trim(edFilter.Text);
  // Semicolons and spaces both become commas: "*.exe; *.dll" turns into "*.exe,,*.dll", and the
  // empty piece is dropped below. A mask therefore cannot contain a space.
  t = ReplaceStr(ReplaceStr(t, u";", u","), u" ", u",");
  for (const String& piece : SplitString(t, u",")) {
    const String m = LowerCase(Trim(piece));
    if (!m.empty()) MackList.Add(m);
  }
  return MackList.Count() > 0;
}

bool TFileSearchDLG::MatchesMask(const String& AFileName, const TStringList& AMackList) const {
  return MatchesMaskList(AFileName, AMackList);
}

void TFileSearchDLG::AddToLogMemo(const String& S) {
  LogMemo.Append(TranslateStr(S), TLogColor::Black);
}

void TFileSearchDLG::mbStartClick() {
  // FoundCount covers this search only, even when the rows of earlier searches are kept.
  ScanCount = FoundCount = 0;
  if (!cbAddFiles.Checked) lvFoundFiles.clear();
  LogMemo.Clear();
  StopF = false;
  try {
    CreateMaskList();
    // The trimmed text serves to refuse a search for blanks alone. FileContainsText reads edText
    // itself, so spaces around the text count in the comparison.
    TextStr = Trim(AnsiLowerCase(edText.Text));
    edFilter.Enabled = false;
    mbStart.Enabled = false;
    mbStop.Enabled = true;
    Changed();
    Integer v = 0;
    SizeMin = TryStrToInt(Trim(feSize.FilterText1()), v) ? v : 0;
    SizeMax = TryStrToInt(Trim(feSize.FilterText2()), v) ? v : 0;
    DateCMin = DateValue(feDateC.FilterText1());
    DateCMax = DateValue(feDateC.FilterText2());
    DateMMin = DateValue(feDateM.FilterText1());
    DateMMax = DateValue(feDateM.FilterText2());
    // The first reason found wins and nothing is scanned. The filter rows are validated only when
    // on, so leftover text in an unused row does not block the search.
    String refusal;
    if (MackList.Count() == 0)
      refusal = u"$QVT0472";
    else if (cbSearchText.Checked && TextStr.empty())
      refusal = u"$QVT0470";
    else if (feSize.FilterOn() && !feSize.ValidateValue())
      refusal = u"$QVT0513 " + feSize.ErrorMessage;
    else if (feDateC.FilterOn() && !feDateC.ValidateValue())
      refusal = u"$QVT0508 " + feDateC.ErrorMessage;
    else if (feDateM.FilterOn() && !feDateM.ValidateValue())
      refusal = u"$QVT0508 " + feDateM.ErrorMessage;
    if (!refusal.empty()) {
      TranslatedMessageDlg(refusal, mtError, MsgDlgBit(mbOK), 0);
    } else {
      AddToLogMemo(u"$QVT0777 " + edFilter.Text);
      // Cleared once per search and not per root: roots that overlap are walked once, and a later
      // search can walk them again.
      FVisited.clear();
      for (int i = 0; i < ZShellTreeView.RootCount(); ++i) ScanTreeDirs(ZShellTreeView.Root(i));
    }
  } catch (const EAbort&) {
  } catch (const Exception& e) {
    TranslatedMessageDlg(e.Message, mtError, MsgDlgBit(mbOK), 0);
  }
  AddToLogMemo(u"$QVT0775");
  AddToLogMemo(u"$QVT0864 " + IntToStr(ScanCount) + u", $QVT0459 " + IntToStr(FoundCount));
  StatusBar.Panels[0].clear();
  edFilter.Enabled = true;
  mbStart.Enabled = true;
  mbStop.Enabled = false;
  Changed();
}

// State 2 searches the folder with all its subfolders. State 3 means only part of it is checked:
// the walk goes on to the children in state 2 or 3, and the folder's own files are not searched.
// Other states are skipped.
bool TFileSearchDLG::ScanTreeDirs(TZTreeNode* ARootNode) {
  if (!ARootNode) return true;
  if (ARootNode->StateIndex == 2)
    return ScanDir(NormalizeDir(ZShellTreeView.GetPath(ARootNode)), true);
  if (ARootNode->StateIndex == 3) {
    // The children are taken by index each time: a refilled tree only ends the walk early.
    for (int i = 0; i < ARootNode->Count(); ++i)
      if (ARootNode->Item(i)->StateIndex > 1) ScanTreeDirs(ARootNode->Item(i));
  }
  return true;
}

// Answers false when the folder is refused or cannot be listed. The recursion ignores that, so one
// unreadable folder does not end the search.
bool TFileSearchDLG::ScanDir(const String& ADir, bool AScanSubdir) {
  const String dir = NormalizeDir(ADir);
  // Never the host's kernel folders, never a host folder twice in one search.
  if (!EnterHostFolderOnce(dir, FVisited)) return false;
  win::WIN32_FIND_DATAW fd;
  const String mask = dir + u"*.*";
  win::HANDLE h = win::FindFirstFileW(mask.c_str(), &fd);
  if (OnPump) OnPump();
  StatusBar.Panels[0] = dir;
  if (h == win::INVALID_HANDLE_VALUE) return false;
  // Abort throws through every level of the recursion, and this closes each level's find handle on
  // the way out.
  struct Guard {
    win::HANDLE h;
    ~Guard() { win::FindClose(h); }
  } guard{h};
  int n = 0;
  do {
    ++n;
    if (StopF) {
      AddToLogMemo(u"$QVT0580");
      Abort();
    }
    // Pumping on every 32nd entry keeps the window responsive without slowing each step.
    if (n % 32 == 0 && OnPump) OnPump();
    const String name = ShellPlatform::FindDataName(fd);
    const bool isDir = fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY;
    if (!isDir) {
      ++ScanCount;
      if (CheckFileFilter(dir, fd)) {
        AddToLogMemo(dir + name);
        ++FoundCount;
        TFileSearchRow row;
        row.Caption = dir + name;
        // The size comes as two 32-bit halves: high 1 and low 0 make 4294967296.
        row.Size = IntToStr(Int64((uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow));
        row.Created = DateTimeToText(FileTimeToLocalDateTime(fd.ftCreationTime));
        row.Modified = DateTimeToText(FileTimeToLocalDateTime(fd.ftLastWriteTime));
        lvFoundFiles.push_back(row);
        Changed();
      }
    } else if (AScanSubdir && name != u"." && name != u".." &&
               !(fd.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT)) {
      // "." and ".." would lead back to this folder or its parent, and reparse points can lead
      // anywhere, so none of them is entered.
      ScanDir(NormalizeDir(dir + name), true);
    }
  } while (win::FindNextFileW(h, &fd));
  return true;
}

// The tests run from cheap to costly: name, size and dates come from the directory entry, and only
// files that pass them are opened for the text search and the signature checks.
bool TFileSearchDLG::CheckFileFilter(const String& APath, const win::WIN32_FIND_DATAW& SR) {
  const String name = ShellPlatform::FindDataName(SR);
  if (!MatchesMask(name, MackList)) return false;
  const Int64 size = Int64((uint64_t(SR.nFileSizeHigh) << 32) | SR.nFileSizeLow);
  if (feSize.FilterOn() && !Matches(feSize.TekFilterItemIndex(), size, SizeMin, SizeMax))
    return false;
  if (feDateC.FilterOn() &&
      !Matches(feDateC.TekFilterItemIndex(), DayNumber(FileTimeToLocalDateTime(SR.ftCreationTime)),
               DateCMin, DateCMax))
    return false;
  if (feDateM.FilterOn() &&
      !Matches(feDateM.TekFilterItemIndex(), DayNumber(FileTimeToLocalDateTime(SR.ftLastWriteTime)),
               DateMMin, DateMMax))
    return false;
  const String path = APath + name;
  if (cbSearchText.Checked && !FileContainsText(path)) return false;
  if (cbExcludeGoodFiles.Checked && CachedCheckFileSign(path, false, false) == 0) return false;
  if (cbExcludeWindowsTrusted.Checked) {
    try {
      if (WinTrustCheckFile(path, -1)) return false;
    } catch (const Exception& e) {
      // When the trust check fails with an exception, the file stays in the results: only a
      // positive answer hides it.
      AddToLog(path + u" = " + e.Message, 10);
    }
  }
  return true;
}

// Text and file are both compared as lower-cased ANSI bytes, so case does not matter. A file that
// cannot be opened or read counts as not containing the text.
bool TFileSearchDLG::FileContainsText(const String& AFileName) const {
  const AnsiString needle = AnsiLower(StringToAnsi(edText.Text));
  if (needle.empty()) return false;
  // Asked before opening, since opening a FIFO or a device could block the search.
  if (!MayOpenHostFile(AFileName)) return false;
  win::HANDLE h = win::CreateFileW(AFileName.c_str(), win::GENERIC_READ,
                                   win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                   win::OPEN_EXISTING, win::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return false;
  win::LARGE_INTEGER li{};
  Int64 fileSize = win::GetFileSizeEx(h, &li) ? Int64(li.QuadPart) : 0;
  // Blocks of 65000 bytes, overlapping by the text's length; a very long text gets larger blocks
  // so that every block still advances.
  const size_t block = std::max<size_t>(65000, needle.size() * 2);
  std::string buf(block, '\0');
  Int64 pos = 0;
  bool found = false;
  while (!found && pos < fileSize) {
    // Stop is seen inside a large file as well.
    if (OnPump) OnPump();
    // Leaves found false; ScanDir sees the same flag at its next entry and aborts.
    if (StopF) break;
    // Steps back by the text's length so that a match across two blocks is found: with a text of 5
    // bytes, the first block covers 0 to 64999 and the second starts at 64995.
    pos = std::max<Int64>(0, pos - Int64(needle.size()));
    win::LARGE_INTEGER to{};
    to.QuadPart = pos;
    if (!win::SetFilePointerEx(h, to, nullptr, win::FILE_BEGIN)) break;
    win::DWORD got = 0;
    if (!win::ReadFile(h, buf.data(), win::DWORD(block), &got, nullptr) || got == 0) break;
    // Only the bytes just read are searched; the rest of the buffer may still hold the previous
    // block.
    found = AnsiLower(buf.substr(0, got)).find(needle) != AnsiString::npos;
    // A short block is the end of the file, also of one that shrank since its size was read: the
    // loop goes only as far as the reads reach.
    if (got < block) break;
    pos += got;
  }
  win::CloseHandle(h);
  return found;
}

void TFileSearchDLG::SortRows(Integer AColumn) {
  OrderField = AColumn;
  // Sizes are stored as text but compared as numbers, so 9 sorts before 10. Text that is no number
  // counts as 0.
  auto key64 = [](const String& s) {
    Int64 v = 0;
    return TryStrToInt64(s, v) ? v : Int64(0);
  };
  auto keyDate = [](const String& s) { return TextToDateTime(s); };
  // The stable sort keeps the earlier order among equal rows: sorting by name and then by size
  // leaves files of one size in name order.
  std::stable_sort(lvFoundFiles.begin(), lvFoundFiles.end(),
                   [&](const TFileSearchRow& a, const TFileSearchRow& b) {
                     switch (AColumn) {
                       case 1:
                         return key64(a.Size) < key64(b.Size);
                       case 2:
                         return keyDate(a.Created) < keyDate(b.Created);
                       case 3:
                         return keyDate(a.Modified) < keyDate(b.Modified);
                       default:
                         return a.Caption < b.Caption;
                     }
                   });
  Changed();
}

void TFileSearchDLG::CheckAll(int AHow) {
  // 0 ticks every row, 1 unticks every row, and other values invert each mark.
  for (auto& r : lvFoundFiles) r.Checked = AHow == 0 ? true : AHow == 1 ? false : !r.Checked;
  Changed();
}

void TFileSearchDLG::sbCopyToQurantineClick() {
  for (const auto& r : lvFoundFiles) {
    if (!r.Checked) continue;
    CopyToInfected(r.Caption, u"$QVT0223", u"Quarantine");
    AddToLogMemo(u"$QVT1109 " + r.Caption + u" $QVT0980");
  }
}

void TFileSearchDLG::mbDeleteClick() {
  // The links stored by Prepare go along for the registry clean-up. Rows are erased only for files
  // that are gone, so those waiting for a later deletion stay listed.
  DeleteTickedRows(lvFoundFiles, OnAskDeleteMode, OnSystemClean, FSetupLink, FGUILink,
                   [this](const String& S) { AddToLogMemo(S); });
  Changed();
}

void SetFileSearchDialogRunner(TFileSearchDialogRunner ARunner) { Runner() = std::move(ARunner); }

// Each call builds a new dialog, so no rows or settings carry over. It lives on the stack, so the
// runner must not keep the reference after it returns.
bool ShowFileSearchDialog(const TGUILink& AGUILink, const TSetupLink& ASetupLink) {
  TFileSearchDLG dlg;
  dlg.Prepare(AGUILink, ASetupLink);
  if (!Runner()) return false;
  return Runner()(dlg);
}

bool HasFileSearchDialogRunner() { return bool(Runner()); }
