#pragma once
// The troubleshooting wizard window, Qt-free part: the user picks a category (a wizard database)
// and a severity, searches the problems on the main script host, fixes the checked ones (each
// script's registry changes recorded under its backup id "<DB>.<ID>" in the backup store's
// "<db>.zbk") and undoes earlier fixes of the category, its own and those the wizard engine made
// unasked (the system-check report's categories, the clean-up's). The Qt view shows the states.

#include <functional>
#include <memory>
#include <vector>

#include "rtl/RtlTypes.h"
#include "shell/uControls.h"

class TCustomScripts;
class TQvtUserScript;

class TRepairWizard {
 public:
  TRepairWizard();  // FormCreate
  ~TRepairWizard();
  TRepairWizard(const TRepairWizard&) = delete;
  TRepairWizard& operator=(const TRepairWizard&) = delete;

  // Category 0, severity index 1, the main host's log off while AShowModal shows the window; true
  // when it closed with OK.
  bool Execute(const std::function<Word(TRepairWizard&)>& AShowModal);

  bool SearchProblems(const String& ADBName);
  bool FixProblems();
  bool SearchUndo(const String& ADBName);
  bool UndoProblems();

  void mbStartClick();
  void mbStopClick() { StopF = true; }
  void mbFixProblemsClick();
  void mbUndoClick();
  void PageControl1Change(Integer APageIndex);
  void cbCategoryChange();
  void clProblemsClickCheck();
  void clUndoClickCheck();
  void lbRebootClick();
  void pmSelectAllClick();
  void pmUnSelectAllClick();
  void pmInvertSelectClick();

  // The database file of the selected category.
  String CategoryDB() const;
  String BackUpFile() const;
  String BackupId(Cardinal AScriptID) const;

  bool StopF = false;
  String DBName;
  std::unique_ptr<TCustomScripts> CustomScripts;
  Integer MinLevel = 2;
  Integer ActivePage = 0;  // 0 tsCheckFix, 1 tsUndo
  bool BusyCursor = false;
  Word ModalResult = 0;

  TComboBoxState cbCategory{u"cbCategory"};
  TComboBoxState cbLevel{u"cbLevel"};
  TButtonState mbStart{u"mbStart"}, mbStop{u"mbStop"}, mbFixProblems{u"mbFixProblems"},
      mbCancel{u"mbCancel"}, mbUndo{u"mbUndo"}, mbClose{u"mbClose"};
  TCheckListBoxState clProblems{u"clProblems"}, clUndo{u"clUndo"};
  TPanelState pReboot{u"pReboot"}, lbReboot{u"lbReboot"};
  TProgressBarState ProgressBar{u"ProgressBar"};
  // Called whenever the states changed during a run (the view repaints).
  std::function<void()> OnChanged;

 private:
  void Changed();
  TQvtUserScript* Host() const;
};

// Shows the window modally through its service (the windowed program's view,
// shell/ui/uRepairWizardView.cpp); where there is none, nothing is shown.
using TRepairWizardService = std::function<void()>;
void SetRepairWizardService(TRepairWizardService AService);
bool HasRepairWizardService();
void ShowRepairWizard();
