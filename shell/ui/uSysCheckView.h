#pragma once
// The Qt view of the system-check dialog (form "SysCheck"): the group of sections, the group of
// options, the progress bar and the buttons Start and Cancel.

#include <QDialog>
#include <vector>

#include "shell/uSysCheck.h"

class QCheckBox;
class QProgressBar;
class QPushButton;

class TSysCheckView : public QDialog {
  Q_OBJECT
 public:
  explicit TSysCheckView(TSysCheck& ADialog, QWidget* parent = nullptr);
  // Shows the dialog modally; true when it closed with OK (its own buttons never do).
  bool Execute();

  std::vector<std::pair<QCheckBox*, TCheckBoxState*>> Boxes;
  QProgressBar* ProgressBar = nullptr;
  QPushButton* mbStart = nullptr;
  QPushButton* mbCancel = nullptr;

  // Copies the boxes into the model (before a report runs).
  void StoreBoxes();

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  TSysCheck& FDialog;
};

// Makes the Qt view the dialog's service.
void InstallSysCheckView();
