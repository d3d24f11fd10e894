#pragma once
// The Qt view of the keylogger manager: the tool bar (sbRefresh, sbSaveLog, sbRVWRep,
// sbCopyToQurantine, sbQuarantineAll), the grid dgKeyloggerModules (4 columns, first row fixed)
// and its pop-up menu pmKernelTablePopUp. InstallKeyloggerManagerView makes it the window service
// of ShowKeyloggerManager.

#include <QDialog>

#include "shell/uKeyloggerManager.h"

class QTableWidget;
class QToolButton;
class QMenu;

class TKeyloggerManagerView : public QDialog {
  Q_OBJECT
 public:
  explicit TKeyloggerManagerView(TKeyloggerManager& AManager, QWidget* parent = nullptr);
  // Shows the manager's list in the grid.
  void RefreshGrid();

  QToolButton *sbRefresh = nullptr, *sbSaveLog = nullptr, *sbRVWRep = nullptr,
              *sbCopyToQurantine = nullptr, *sbQuarantineAll = nullptr;
  QTableWidget* dgKeyloggerModules = nullptr;
  QMenu* pmKernelTablePopUp = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  TKeyloggerManager& FManager;
};

void InstallKeyloggerManagerView();
