#pragma once
// The script list dialogs, Qt-free part: the standard scripts (TStdScriptsDLG), the backup scripts
// (TBackupScriptsDLG) and the system repair scripts (TSysRepair) of their script databases, listed
// for the user to tick and run one after the other on the main script host. The three share one
// design and differ in the points their constructor sets. The Qt view
// (shell/uScriptListDLGView.h) mirrors the states; the Show... functions open them.

#include <functional>
#include <memory>
#include <vector>

#include "core/zLogSystem.h"
#include "rtl/RtlTypes.h"
#include "shell/uControls.h"

class TScriptDatabase;
struct TQVTSysChkScript;

class TScriptListDLG {
 public:
  enum class TKind { Std, Backup, Repair };
  explicit TScriptListDLG(TKind AKind);
  virtual ~TScriptListDLG();
  TScriptListDLG(const TScriptListDLG&) = delete;
  TScriptListDLG& operator=(const TScriptListDLG&) = delete;

  // Stop disabled, the list built, the window shown through AShowModal, then the main script
  // host's log switched on; true when it closed with OK (the dialogs never set it).
  bool Execute(const std::function<Word(TScriptListDLG&)>& AShowModal);
  // Empties the list, reloads the database from disk and lists its scripts ("n. name", each line
  // carrying the script's position from 0); the database load's answer.
  bool RefreshList();
  // Runs the ticked scripts after the question (the run button).
  void RunClick();
  // Sets the main script host's stop request and the engine's STOP flag.
  void mbStopScriptClick();

  TKind Kind;
  String Caption, HelpKeyword, ObjectName;
  TCheckListBoxState cbRepairScriptList{u"cbRepairScriptList"};
  TButtonState RunButton, CloseButton, mbStopScript{u"mbStopScript"};
  bool BusyCursor = false;
  // The settings link the repair dialog gives the main script host before its run.
  TSetupLink FSetupLink;
  // Called when the states changed during a run (the view repaints).
  std::function<void()> OnChanged;

 private:
  TScriptDatabase& Database();
  const std::vector<TQVTSysChkScript>& Scripts();
  void Changed();

  std::unique_ptr<TScriptDatabase> FOwnDatabase;  // when the engine has none
};

class TStdScriptsDLG : public TScriptListDLG {
 public:
  TStdScriptsDLG() : TScriptListDLG(TKind::Std) {}
};

class TBackupScriptsDLG : public TScriptListDLG {
 public:
  TBackupScriptsDLG() : TScriptListDLG(TKind::Backup) {}
};

class TSysRepair : public TScriptListDLG {
 public:
  TSysRepair() : TScriptListDLG(TKind::Repair) {}
};

// Create the dialog, show it modally through the lists' service (the windowed program's view,
// shell/ui/uScriptListDLGView.cpp; where there is none, nothing is shown) and free it. The repair
// dialog takes the main window's settings receiver.
using TScriptListDialogService = std::function<void(TScriptListDLG& ADialog)>;
void SetScriptListDialogService(TScriptListDialogService AService);
bool HasScriptListDialogService();
void ShowStdScriptsDialog();
void ShowBackupScriptsDialog();
void ShowSysRepairDialog(const TSetupLink& ASetupLink);
