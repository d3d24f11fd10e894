/*
 * Shows the detections of the engine's list as a grid and lets the user mark, quarantine, delete
 * or export them. The grid keeps no copy of the records: cells, marks and sorting work on the
 * shared list, which List fetches anew for each operation. Row 0 is the header, so row n stands
 * for entry n - 1. The quarantine and delete commands get their targets from PickTargets, and
 * Timer1Timer rebuilds the grid when the list reports a change.
 */
#include "shell/uExtLogView.h"

#include "core/zEngineContext.h"
#include "core/zGUIShared.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zQuarantine.h"
#include "core/zSharedFunctions.h"
#include "core/zTranslateDB.h"
#include "engine/zVirFileList.h"
#include "rtl/Classes.h"
#include "shell/uFileDeleteModeDLG.h"

namespace {
TExtLogViewService& Service() {
  static TExtLogViewService s;
  return s;
}
}  // namespace

TExtLogView& ExtLogView() {
  static TExtLogView view;
  return view;
}

void SetExtLogViewService(TExtLogViewService AService) { Service() = std::move(AService); }
bool HasExtLogViewService() { return bool(Service()); }

TExtLogView::TExtLogView() {
  mbCopyToQurantine.Caption = u"$QVT0371";
  mbDelete.Caption = u"$QVT1088";
  mbSaveAsCSV.Caption = u"$QVT1031";
  N4.Caption = u"$QVT0618";
  N3.Caption = u"$QVT0617";
  Keylogger1.Caption = u"$QVT0616";
  N1.Caption = u"$QVT0615";
  N2.Caption = u"$QVT0614";
  N8.Caption = u"$QVT0177";
  N9.Caption = u"$QVT0613";
  N7.Caption = u"$QVT7020";
}

// The pointer is borrowed from the engine context and may be null, so callers check it and do not
// free it.
TVirFileList* TExtLogView::List() { return EngineContext().VirFileList.get(); }

bool TExtLogView::Execute(const TGUILink& AGUILink, const TSetupLink& ASetupLink) {
  FGUILink = AGUILink;
  FSetupLink = ASetupLink;
  TVirFileList* list = List();
  // Nothing detected yet is no error: the box says so and where the list comes from.
  if (!list || list->VirFileCount() == 0) {
    TranslatedMessageDlg(u"$QVT7024", mtInformation, MsgDlgBit(mbOK), 0);
    return false;
  }
  SetupGrid();
  ModalResult = 0;
  if (Service()) Service()(*this);
  return true;
}

void TExtLogView::SetupGrid() {
  TVirFileList* list = List();
  const Integer n = list ? list->VirFileCount() : 0;
  // One row is added for the header: three entries give four rows. An empty list still gets two,
  // so that row 1 exists for the selection, and a selected row 7 moves to 3 when only three
  // entries are left.
  RowCount = n > 0 ? n + 1 : 2;
  if (Row >= RowCount) Row = RowCount - 1;
  if (Row < 1) Row = 1;
  Changed();
}

TVirusRec* TExtLogView::Entry(Integer ARow) const {
  TVirFileList* list = List();
  if (!list || ARow < 1 || ARow > list->VirFileCount()) return nullptr;
  // The pointer leads into the list itself, so changes such as Checked take effect there; it must
  // not be kept once entries are removed or sorted.
  return &list->VirFileList[size_t(ARow - 1)];
}

String TExtLogView::KindText(Integer AVirType) {
  static const char16_t* kKinds[5] = {u"$QVT0150", u"$QVT0739", u"$QVT0740", u"$QVT0729",
                                      u"$QVT0725"};
  // Types count from 1 and the table from 0: type 4 reads kKinds[3]. Other values give an empty
  // cell.
  if (AVirType < 1 || AVirType > 5) return String();
  return TranslateStr(kKinds[AVirType - 1]);
}

String TExtLogView::CellText(Integer ACol, Integer ARow) const {
  if (ARow == 0) {
    static const char16_t* kHeader[3] = {u"$QVT1109", u"$QVT0581", u"$QVT1062"};
    return ACol >= 0 && ACol < 3 ? TranslateStr(kHeader[ACol]) : String();
  }
  const TVirusRec* r = Entry(ARow);
  if (!r) return String();
  switch (ACol) {
    case 0:
      return DisplayFileName(r->FileName);
    case 1:
      return r->Descr;
    case 2:
      return KindText(r->VirType);
    default:
      return String();
  }
}

void TExtLogView::GridMouseDown(Integer ACol, Integer ARow, Integer AX) {
  Col = ACol;
  Row = ARow;
  // Only a click on x positions 2 to 11 of the first column toggles the mark; elsewhere it just
  // moves the selection. On the header row Entry gives null, so nothing is toggled.
  if (ACol == 0 && AX >= 2 && AX <= 11)
    if (TVirusRec* r = Entry(ARow)) r->Checked = !r->Checked;
  Changed();
}

void TExtLogView::GridSpace() {
  if (Col == 0)
    if (TVirusRec* r = Entry(Row)) r->Checked = !r->Checked;
  Changed();
}

void TExtLogView::HeaderClick(Integer ACol) {
  if (TVirFileList* list = List()) list->SortData(ACol);
  Changed();
}

// Marks are only added, so several kinds can be ticked one after the other; N9Click takes them all
// off.
void TExtLogView::CheckWhere(const std::function<bool(const TVirusRec&)>& APick) {
  if (TVirFileList* list = List())
    for (TVirusRec& r : list->VirFileList)
      if (APick(r)) r.Checked = true;
  Changed();
}

void TExtLogView::N4Click() {
  CheckWhere([](const TVirusRec& r) { return r.VirType == 2; });
}
void TExtLogView::N3Click() {
  CheckWhere([](const TVirusRec& r) { return r.VirType == 4; });
}
void TExtLogView::Keylogger1Click() {
  CheckWhere([](const TVirusRec& r) { return r.VirType == 5; });
}
void TExtLogView::N1Click() {
  CheckWhere([](const TVirusRec& r) { return r.VirType != 1; });
}
void TExtLogView::N2Click() {
  CheckWhere([](const TVirusRec& r) { return r.VirType == 1; });
}
void TExtLogView::N8Click() {
  CheckWhere([](const TVirusRec&) { return true; });
}
void TExtLogView::N9Click() {
  if (TVirFileList* list = List())
    for (TVirusRec& r : list->VirFileList) r.Checked = false;
  Changed();
}
void TExtLogView::N7Click() {
  if (TVirFileList* list = List())
    for (TVirusRec& r : list->VirFileList) r.Checked = !r.Checked;
  Changed();
}

// Marked entries come before the selected row. The choice is returned as a test on a record, not
// as indices, so it holds while entries are removed. An empty AName on success tells the caller
// that several entries are marked.
bool TExtLogView::PickTargets(std::function<bool(const TVirusRec&)>& APick, String& AName) {
  TVirFileList* list = List();
  if (!list) return false;
  AName.clear();
  Integer checked = 0;
  for (const TVirusRec& r : list->VirFileList)
    if (r.Checked && ++checked == 1) AName = DisplayFileName(r.FileName);
  if (checked > 0) {
    // A question on one file names that file.
    if (checked > 1) AName.clear();
    APick = [](const TVirusRec& e) { return e.Checked; };
    return true;
  }
  if (const TVirusRec* r = Entry(Row)) {
    const String file = r->FileName;
    const Integer type = r->VirType;
    AName = DisplayFileName(file);
    // The lambda holds copies of the name and type, because r may no longer be valid when it runs.
    // Entries that agree in both are all picked.
    APick = [file, type](const TVirusRec& e) { return e.FileName == file && e.VirType == type; };
    return true;
  }
  TranslatedMessageDlg(u"$QVT2812", mtInformation, MsgDlgBit(mbOK), 0);
  return false;
}

void TExtLogView::mbCopyToQurantineClick() {
  std::function<bool(const TVirusRec&)> pick;
  String name;
  if (!PickTargets(pick, name)) return;
  const String question = name.empty() ? String(u"$QVT0371?") : u"$QVT0371 " + name + u"?";
  if (TranslatedMessageDlg(question, mtConfirmation, mbYesNo, 0) != mrYes) return;
  TVirFileList* list = List();
  if (!list) return;
  // A copy that fails is logged by the quarantine routine; the list and its marks stay.
  const std::deque<TVirusRec> entries = list->VirFileList;
  // The loop runs over a copy, so a change to the list during copying cannot disturb it.
  for (const TVirusRec& r : entries)
    if (pick(r)) CopyToInfected(r.FileName, r.Descr, u"Quarantine");
}

void TExtLogView::mbDeleteClick() {
  // The flag is cleared first so that the reboot message at the end speaks of this deletion and
  // not an earlier one.
  ClearRebootNeeded();
  std::function<bool(const TVirusRec&)> pick;
  String name;
  if (!PickTargets(pick, name)) return;
  // The question names the files that go, and answers No on Enter.
  String question = u"$QVT1096 " + name + u"?";
  if (name.empty()) {
    std::vector<String> names;
    if (const TVirFileList* list = List())
      for (const TVirusRec& r : list->VirFileList)
        if (pick(r)) names.push_back(DisplayFileName(r.FileName));
    question = u"$QVT7611" + IntToStr(Integer(names.size())) + u"$QVT7612" + QuestionList(names);
  }
  if (!ConfirmLoss(question)) return;
  Integer mode = 0;
  bool quarantine = false;
  ShowFileDeleteModeDialog(mode, quarantine);
  // Mode 0 means no deletion was chosen, so the list is left as it is even after the confirmation.
  if (mode == 0) return;
  TVirFileList* list = List();
  if (!list) return;
  TStringList names;
  Integer i = 0;
  // The index moves on only past entries that stay. With A, B, C and A and C picked, A goes at 0,
  // B moves there and is passed, and C goes at 1.
  while (i < list->VirFileCount()) {
    // The record is copied because its file name is still needed after the deletion call and
    // DeleteVir removes the original.
    const TVirusRec r = list->VirFileList[size_t(i)];
    if (!pick(r)) {
      ++i;
      continue;
    }
    names.Add(r.FileName);
    // A file whose quarantine copy failed is not deleted: nothing goes that was not kept first.
    if (quarantine && !CopyToInfected(r.FileName, u"$QVT0376", u"Quarantine")) {
      ++i;
      continue;
    }
    // A negative Script becomes 0 before the cast; -1 would otherwise turn into 4294967295 as an
    // unsigned number.
    const bool deleted =
        DeleteInfectedFile(r.FileName, r.Descr, Cardinal(r.Script > 0 ? r.Script : 0), false);
    // The log names the file that went (one left for the reboot, and one that stays, say so
    // themselves).
    if (deleted && FileIsMissing(r.FileName))
      AddToLog(u"$QVT2807 $QVT2800 " + LogFileName(r.FileName), ltInfo);
    if (deleted)
      list->DeleteVir(i);  // the next entry takes this index
    else
      ++i;
  }
  // Registry cleaning waits until the loop is done and gets all collected names in one call.
  if (mode == 2 && names.Count() > 0) CleanRegistryAfterDeletion(names, FSetupLink, FGUILink);
  if (IsRebootNeeded()) TranslatedMessageDlg(u"$QVT0213", mtInformation, MsgDlgBit(mbOK), 0);
  SetupGrid();
}

void TExtLogView::mbSaveAsCSVClick() {
  const String name = ExecuteFileSaveDialog(u"$QVT1027", u"$QVT1058", u"qvt_log", u"csv");
  // An empty name means that no target file was chosen, so nothing is written.
  if (name.empty()) return;
  TVirFileList* list = List();
  // A file that did not reach the disk is said, never left for a saved one.
  if (list && !list->SaveAsCSV(name)) AddToLog(u"$QVT2102 " + LogFileName(name), ltError);
}

void TExtLogView::Timer1Timer() {
  TVirFileList* list = List();
  // The list raises ChangeFlg and this timer lowers it after the rebuild, so ticks without a
  // change cost almost nothing.
  if (!list || !list->ChangeFlg) return;
  SetupGrid();
  list->ChangeFlg = false;
}
