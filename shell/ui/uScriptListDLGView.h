#pragma once
// The Qt view of the three script list dialogs (forms "StdScriptsDLG", "BackupScriptsDLG" and
// "SysRepair"): the check list of scripts and, along the bottom, the run button, the stop button
// (standard and backup scripts) and the close button.

#include <QDialog>

#include "shell/uScriptListDLG.h"

class QListWidget;
class QPushButton;

class TScriptListDLGView : public QDialog {
 public:
  explicit TScriptListDLGView(TScriptListDLG& AModel, QWidget* AParent = nullptr);
  // Shows the model's states.
  void Refresh();

  TScriptListDLG& Model;
  QListWidget* cbRepairScriptList = nullptr;
  QPushButton* RunButton = nullptr;
  QPushButton* mbStopScript = nullptr;
  QPushButton* CloseButton = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void reject() override;

 private:
  bool FRunning = false;
};

// Makes the view the script lists' service (nothing is shown where nobody can answer).
void InstallScriptListDialogView();
