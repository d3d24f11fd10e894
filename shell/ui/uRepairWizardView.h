#pragma once
// The Qt view of the troubleshooting wizard window (form "RepairWizard"): category and severity
// on top, the check-and-fix page with the problem list and the undo page with the undo list, the
// progress bar along the bottom. It shows a TRepairWizard and forwards the user's actions to it.

#include <QDialog>

#include "shell/uRepairWizard.h"

class QComboBox;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QLabel;
class QTabWidget;
class QWidget;

class TRepairWizardView : public QDialog {
 public:
  explicit TRepairWizardView(TRepairWizard& AModel, QWidget* parent = nullptr);
  // Shows the model's states (called by the model whenever they change).
  void Refresh();

  TRepairWizard& Model;
  QComboBox* cbCategory = nullptr;
  QComboBox* cbLevel = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QWidget* tsCheckFix = nullptr;
  QWidget* tsUndo = nullptr;
  QPushButton *mbStart = nullptr, *mbStop = nullptr, *mbFixProblems = nullptr, *mbCancel = nullptr,
              *mbUndo = nullptr, *mbClose = nullptr;
  QListWidget* clProblems = nullptr;
  QListWidget* clUndo = nullptr;
  QWidget* pReboot = nullptr;
  QLabel* lbReboot = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QMenu* pmListMenu = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void ReadChecks();
  bool FRefreshing = false;
};

// Makes the view the window's service (nothing is shown where nobody can answer).
void InstallRepairWizardView();
