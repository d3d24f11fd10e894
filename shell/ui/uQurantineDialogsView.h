#pragma once
// Qt views of the quarantine-by-list dialog and the automatic quarantine dialog.

#include <QDialog>

#include "shell/uAutoQurantine.h"
#include "shell/uQurantineByList.h"

class QPlainTextEdit;
class QCheckBox;
class QComboBox;
class QProgressBar;
class QPushButton;

class TQurantineByListView : public QDialog {
  Q_OBJECT
 public:
  explicit TQurantineByListView(TQurantineByList& AModel, QWidget* parent = nullptr);
  QPlainTextEdit* mmFileList = nullptr;
  QPlainTextEdit* mmLog = nullptr;
  QPushButton* mbStart = nullptr;
  QPushButton* mbCancel = nullptr;

 private:
  TQurantineByList& FModel;
};

class TAutoQurantineView : public QDialog {
  Q_OBJECT
 public:
  explicit TAutoQurantineView(TAutoQurantine& AModel, QWidget* parent = nullptr);
  QProgressBar* ProgressBar = nullptr;
  QComboBox* cbServiceMode = nullptr;
  QPushButton* btnStart = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TAutoQurantine& FModel;
};

// Makes the Qt views the dialogs' services (nothing is shown on the offscreen platform).
void InstallQurantineDialogsView();
