#pragma once
// The Qt view of the file search window (form "FileSearchDLG") over TFileSearchDLG: the drive
// tree, the masks, the three filter rows, the text and exclusion options, Start and Stop, the log
// and the result list with its tick menu. InstallFileSearchDialogView makes it the way
// ShowFileSearchDialog shows the window.

#include <QDialog>

#include "shell/uFileSearchDLG.h"

class QComboBox;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QPlainTextEdit;
class QTreeWidget;
class QStatusBar;
class TZShellTreeWidget;
class TFilterEditView;

class TFileSearchDLGView : public QDialog {
  Q_OBJECT
 public:
  explicit TFileSearchDLGView(TFileSearchDLG& AModel, QWidget* AParent = nullptr);
  void Sync();

  TZShellTreeWidget* ZShellTreeView = nullptr;
  QComboBox* edFilter = nullptr;
  TFilterEditView *feSize = nullptr, *feDateC = nullptr, *feDateM = nullptr;
  QCheckBox *cbSearchText = nullptr, *cbExcludeGoodFiles = nullptr,
            *cbExcludeWindowsTrusted = nullptr, *cbAddFiles = nullptr;
  QLineEdit* edText = nullptr;
  QPushButton *mbStart = nullptr, *mbStop = nullptr, *sbCopyToQurantine = nullptr,
              *mbDelete = nullptr;
  QPlainTextEdit* LogMemo = nullptr;
  QTreeWidget* lvFoundFiles = nullptr;
  QStatusBar* StatusBar = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void ReadControls();
  TFileSearchDLG& FModel;
};

void InstallFileSearchDialogView();
