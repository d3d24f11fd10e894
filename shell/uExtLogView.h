#pragma once
// TExtLogView: the detected-objects view over the engine's detected-objects list (TVirFileList of
// the engine thread context), which scans and scripts fill. One row per object with its check
// mark; the selection menu checks objects by kind; the checked objects are quarantined or deleted
// (optionally with the registry clean-up); a header click sorts the list itself; the list is
// saved as a CSV file. The window lives for the whole run (ExtLogView()); Execute shows it
// modally through its service.

#include <functional>

#include "core/zLogSystem.h"
#include "rtl/RtlTypes.h"
#include "shell/uControls.h"

class TVirFileList;
struct TVirusRec;

class TExtLogView {
 public:
  TExtLogView();

  TGUILink FGUILink;
  TSetupLink FSetupLink;
  String Caption = u"$QVT0862";
  String HelpKeyword = u"t_extlog";
  // The grid dgLog: 3 columns, one header row; the rows follow the list (row r is entry r - 1).
  Integer RowCount = 2;
  Integer Col = 0, Row = 1;  // the current cell
  TButtonState mbCopyToQurantine{u"mbCopyToQurantine"}, mbDelete{u"mbDelete"},
      mbSaveAsCSV{u"mbSaveAsCSV"};
  TTimerState Timer1{u"Timer1", 5000, true};
  // The popup menu PopupMenu1, in menu order.
  TMenuItemState N4{u"N4"}, N3{u"N3"}, Keylogger1{u"Keylogger1"}, N1{u"N1"}, N2{u"N2"}, N8{u"N8"},
      N9{u"N9"}, N7{u"N7"};
  Word ModalResult = 0;
  // Called after the rows changed (the view repaints).
  std::function<void()> OnChanged;

  // The engine thread's list (nullptr before the engine starts).
  static TVirFileList* List();
  // Stores the links; an empty list gives the error box "$QVT1037" and false; otherwise the grid
  // is set up and the window shown modally; true when it closed.
  bool Execute(const TGUILink& AGUILink, const TSetupLink& ASetupLink);
  // One data row more than entries, two for an empty list (the grid keeps one data row).
  void SetupGrid();
  // The entry of a grid row, nullptr for the header and for the empty list's one row.
  TVirusRec* Entry(Integer ARow) const;
  // Header texts, then per entry: file name, description, kind text (all translated).
  String CellText(Integer ACol, Integer ARow) const;
  static String KindText(Integer AVirType);

  // A mouse press at the pointer's horizontal position AX (in the grid) on the cell: in column 0
  // of an entry's row with AX from 2 to 11 (the check picture), the entry's mark is inverted.
  void GridMouseDown(Integer ACol, Integer ARow, Integer AX);
  // The space key on the current cell: column 0 of an entry's row inverts its mark.
  void GridSpace();
  // A header click sorts the list by that column.
  void HeaderClick(Integer ACol);

  // The selection menu: checks the entries of a kind (N1: every kind but viruses), all (N8),
  // none (N9) or inverts every mark (N7).
  void N4Click();
  void N3Click();
  void Keylogger1Click();
  void N1Click();
  void N2Click();
  void N8Click();
  void N9Click();
  void N7Click();

  void mbCopyToQurantineClick();
  void mbDeleteClick();
  void mbSaveAsCSVClick();
  // Every 5 seconds: when the list changed, the grid follows and the change flag is cleared.
  void Timer1Timer();

 private:
  void CheckWhere(const std::function<bool(const TVirusRec&)>& APick);
  // What Quarantine and Delete act on: the ticked entries; with none ticked, the entry of the
  // current row; with neither, nothing, and a box says that nothing is chosen (false). AName is
  // the file of the one entry acted on, for the question (empty for several).
  bool PickTargets(std::function<bool(const TVirusRec&)>& APick, String& AName);
  void Changed() {
    if (OnChanged) OnChanged();
  }
};

// The one detected-objects view of the run.
TExtLogView& ExtLogView();

using TExtLogViewService = std::function<void(TExtLogView& AWindow)>;
void SetExtLogViewService(TExtLogViewService AService);
bool HasExtLogViewService();
