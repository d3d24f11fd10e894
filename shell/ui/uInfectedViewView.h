#pragma once
// The Qt view of the quarantine and infected-files browser (form "InfectedView"): the day folders
// lbDirList with mbDeleteFolder and mbClearQurantine, the records lvFiles with check boxes and
// their pop-up menu, the status bar, and the command buttons. InstallInfectedViewView makes it
// the window service of ShowInfectedView.

#include <QDialog>

#include "shell/uInfectedView.h"

class QListWidget;
class QMenu;
class QPushButton;
class QStatusBar;
class QTreeWidget;

class TInfectedViewView : public QDialog {
  Q_OBJECT
 public:
  explicit TInfectedViewView(TInfectedView& AModel, QWidget* parent = nullptr);
  // Shows the model's days, records, check marks, status and button states.
  void SyncFromModel();

  QListWidget* lbDirList = nullptr;
  QTreeWidget* lvFiles = nullptr;
  QStatusBar* StatusBar = nullptr;
  QMenu *pmDirList = nullptr, *pmFiles = nullptr;
  QPushButton *mbDeleteFolder = nullptr, *mbClearQurantine = nullptr, *sbDeleteFiles = nullptr,
              *sbCreateArchive = nullptr, *sbRunAutoqurantine = nullptr, *sbRunAddByList = nullptr,
              *sbRestoreFile = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void SyncFiles();
  // Runs a command of the model and shows what it changed.
  void Do(void (TInfectedView::*ACommand)());

  TInfectedView& FModel;
  bool FSyncing = false;
};

void InstallInfectedViewView();
