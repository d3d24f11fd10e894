#pragma once
// The Qt view of the snapshot tool window (form "ZozizirDLG") over TZozizirDLG: page 1 with the
// output file, the drive tree, the file choices and Start/Stop; page 2 with the input file, the
// options, the compare log and the result list. InstallZozizirDialogView makes it the way
// ShowZozizirDialog shows the window.

#include <QDialog>

#include "shell/uZozizirDLG.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QPlainTextEdit;
class QTreeWidget;
class QTabWidget;
class QButtonGroup;
class QStatusBar;
class TZShellTreeWidget;

class TZozizirDLGView : public QDialog {
  Q_OBJECT
 public:
  explicit TZozizirDLGView(TZozizirDLG& AModel, QWidget* AParent = nullptr);
  void Sync();

  QTabWidget* PageControl = nullptr;
  QLineEdit *feZozizirFileOUT = nullptr, *feZozizirFileIN = nullptr;
  TZShellTreeWidget* ZShellTreeView = nullptr;
  QButtonGroup *rgFileTypes = nullptr, *rgCreateDBMode = nullptr, *rgCompareMode = nullptr;
  QCheckBox *cbIncludeFiles = nullptr, *cbExcludeFiles = nullptr, *cbExcludeGoodFiles = nullptr,
            *cbExcludeWindowsTrusted = nullptr;
  QLineEdit *edIncludeFiles = nullptr, *edExcludeFiles = nullptr;
  QPushButton *mbStart = nullptr, *mbStop = nullptr, *mbStart1 = nullptr, *mbStop1 = nullptr;
  QTabWidget* pcCompareDiskDB = nullptr;
  QPlainTextEdit* CompareLogMemo = nullptr;
  QTreeWidget* lvFoundFiles = nullptr;
  QLabel* lbResultNotice = nullptr;  // says why the result list is empty or short
  QPushButton *mbQurantineChecked = nullptr, *mbDeleteChecked = nullptr;
  QStatusBar* StatusBar = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void ReadControls();
  void ShowStatus();
  TZozizirDLG& FModel;
  bool FSyncing = false;  // the widgets are being set from the model
};

void InstallZozizirDialogView();
