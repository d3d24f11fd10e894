#pragma once
// TStdManager: the generic list window. It shows the items of any collector through the item
// dataset; what it shows (caption, fields, columns, buttons, filter tree) comes from a manager
// configuration of the managers database. This class holds the window's state and logic without
// Qt; the Qt view (shell/uStdManagerView.h) shows it. ShowStdManager goes through a service that
// the shell sets to the Qt view; tests drive the model directly.

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "investigation/zInvestigate.h"
#include "investigation/zInvestigateDataset.h"
#include "shell/uControls.h"

// One node of the filter tree's rule.
class TFilterRule {
 public:
  String FilterField;
  String FilterMask;
};

struct TFilterNode {
  String Caption;
  std::unique_ptr<TFilterRule> Rule;
  bool Expanded = false;
  TFilterNode* Parent = nullptr;
  std::vector<std::unique_ptr<TFilterNode>> Children;
};

enum TColumnAlign { taLeftJustify, taCenter, taRightJustify };

struct TGridColumn {
  String FieldName;
  String Title;
  Integer Width = 50;
  TColumnAlign Alignment = taLeftJustify;
};

enum TStdCellColor { scNormal, scGood, scBad };

// The platform's file-name mask matching: "*", "?" and sets in brackets ("[a-c]", "[!x]"),
// without case.
bool MatchesFileMask(const String& AText, const String& AMask);

class TStdManager {
 public:
  TStdManager();
  ~TStdManager();
  TStdManager(const TStdManager&) = delete;
  TStdManager& operator=(const TStdManager&) = delete;

  // The collector shown (owned by the launcher).
  TBaseInvestigate* Investigate = nullptr;
  String LogFileName;
  String LogTitle;
  String SearchKeyAttrName;
  String HelpKeyword;

  String Caption = u"$QVT0135";
  // The collector lists places that exist only inside Windows (set by the launcher); on this
  // computer the window then says that it has none and how to examine a Windows installation.
  bool WindowsOnly = true;
  // A line the window shows above the grid (translated by Prepare; empty: none).
  String Notice;
  Integer ClientWidth = 977;
  Integer ClientHeight = 449;

  TButtonState tbRefresh{u"tbRefresh"}, tbSaveHTMLLog{u"tbSaveHTMLLog"},
      tbRVWReport{u"tbRVWReport"}, tbInetSearch{u"tbInetSearch"}, tbFilter{u"tbFilter"},
      tbCopyToQurantine{u"tbCopyToQurantine"}, tbQuarantineAll{u"tbQuarantineAll"},
      tbDivEnable{u"tbDivEnable"}, tbEnableItem{u"tbEnableItem"}, tbDisableItem{u"tbDisableItem"},
      tbRepair{u"tbRepair"}, tbDelete{u"tbDelete"};
  TMenuItemState pmiGoogle{u"pmiGoogle"}, pmiYandex{u"pmiYandex"}, pmiRambler{u"pmiRambler"};
  TPanelState pnlFilter{u"pnlFilter"}, Splitter{u"Splitter"};
  Integer FilterPanelWidth = 209;
  Integer SplitterLeft = 0;

  // The grid's columns and the filter tree (top-level nodes).
  std::vector<TGridColumn> Columns;
  std::vector<std::unique_ptr<TFilterNode>> FilterTree;
  TFilterNode* SelectedNode = nullptr;

  TInvestigateDataset InvestigateDataset;

  // The toolbar buttons in their order (tbDivEnable is a separator).
  std::vector<TButtonState*> ToolButtons();
  TButtonState* FindButton(const String& AName);
  // A button the configuration switched off (a BUTTON without Enabled): the current item never
  // switches it on again.
  bool ConfiguredOff(const TButtonState& AButton) const;

  void LoadConfig(const String& AXMLText);
  // Translates, refreshes the collector, opens the dataset and prepares the buttons: what Execute
  // does before showing the window.
  void Prepare();
  // Prepare, then shows the window through the view service; true only when it closed with OK.
  bool Execute();
  Word ModalResult = 0;

  // Actions of the controls. A registry error raised by an item operation is reported in
  // LastError (and through the message box) instead of leaving the window.
  // Reads the collector again; the item that was the target stays the target when it is still
  // listed (the same registration or file), else no row is.
  void tbRefreshClick();
  bool tbSaveHTMLLogClick();
  void tbRVWReportClick();
  void InetSearchClick(Integer ATag);  // 1, 2 or 3
  void tbFilterClick();                // after the view has set tbFilter.Down
  void tbCopyToQurantineClick();
  void tbQuarantineAllClick();
  void tbEnableItemClick();
  void tbDisableItemClick();
  // Asks before the item is deleted; No leaves it.
  void tbDeleteClick();
  // F1: the help topic of the configuration's HelpKeyword.
  void HelpClick();
  void GridTitleClick(Integer AColumn);
  void SelectFilterNode(TFilterNode* ANode);
  String LastError;

  // The current item's UID (empty without one, also while no row is the target).
  String CurrentUID() const;
  const TInvestigateItem* CurrentItem() const;
  // The user made the item of that index the current one (keys, mouse): it is the target again.
  void GoToItem(Integer AItemIndex);
  // False after a Delete took the current item away: no other row becomes the target on its
  // own, the item buttons are off until the user picks a row.
  bool HasTarget() const { return !FNoTarget; }
  // Rows that pass the filter, in order: the item indexes.
  std::vector<Integer> VisibleRows();
  // The text of a cell of the record with that item index (translated for a field the
  // configuration marks Translate="1").
  String CellText(Integer AItemIndex, const TGridColumn& AColumn);
  TStdCellColor CellColor(Integer AItemIndex);

  // Notifies the view that the grid must be repainted.
  std::function<void()> OnChanged;

 private:
  void FilterRecord(TInvestigateDataset& ADataSet, bool& Accept);
  void UpdateButtons();
  // Runs an item operation on the current item; a failure (result 1: the entry is still as it
  // was) and a registry error are reported in a message box and kept in LastError.
  void RunItemOp(const std::function<Integer(const String&)>& AOp, bool ARefresh);
  void Changed() {
    if (OnChanged) OnChanged();
  }
  bool HasField(const String& AName) const;
  // Enable or Disable of the current item, with a log line of what was switched.
  void SwitchCurrentItem(bool AEnable);
  // The current item's Delete removes its own file (BinFile), and that file is not there.
  bool TargetFileGone();
  bool AnyFileToQuarantine() const;
  bool FNoTarget = false;
  std::set<String> FConfiguredOff;     // upper-cased button names
  std::set<String> FTranslatedFields;  // upper-cased names of fields shown translated
  std::set<String> FYesNoFields;       // upper-cased names of switches shown as Yes or No
  Integer FieldIntOf(Integer AItemIndex, const String& AName) const;
};

// The view service: shows the prepared window modally and sets ModalResult.
using TStdManagerService = std::function<void(TStdManager& AWindow)>;
void SetStdManagerService(TStdManagerService AService);
bool HasStdManagerService();

// Creates the window for the collector, applies the named configuration from the managers
// database, runs Execute and frees the window; answers Execute's result. AWindowsOnly: the
// collector lists places that exist only inside Windows.
bool ShowStdManager(TBaseInvestigate& AInvestigate, const String& AConfigName,
                    bool AWindowsOnly = true);
