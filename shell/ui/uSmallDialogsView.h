#pragma once
// Qt views of the five small dialogs: select a file to delete, delete mode, start a program as
// trusted, text view, About with the database list. InstallSmallDialogsViews makes them the
// dialogs' services; where nobody can answer (ShellPlatform::NobodyCanAnswer) nothing is shown and
// the dialogs answer as cancelled.

#include <QDialog>

#include "shell/uAboutDLG.h"
#include "shell/uExecProcessDLG.h"
#include "shell/uFileDeleteModeDLG.h"
#include "shell/uSelectDeletedFile.h"
#include "shell/uTxtLogView.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

class TSelectDeletedFileView : public QDialog {
  Q_OBJECT
 public:
  explicit TSelectDeletedFileView(TSelectDeletedFile& AModel, QWidget* AParent = nullptr);
  QLineEdit* feFile = nullptr;
  QPushButton* sbBrowse = nullptr;
};

class TFileDeleteModeDLGView : public QDialog {
  Q_OBJECT
 public:
  explicit TFileDeleteModeDLGView(TFileDeleteModeDLG& AModel, QWidget* AParent = nullptr);
  QRadioButton* rbDelete = nullptr;
  QRadioButton* rbHDelete = nullptr;
  QCheckBox* cbQuarantine = nullptr;
};

class TExecProcessDLGView : public QDialog {
  Q_OBJECT
 public:
  explicit TExecProcessDLGView(TExecProcessDLG& AModel, QWidget* AParent = nullptr);
  QLineEdit* feProgramm = nullptr;
  QLineEdit* edCmdLine = nullptr;
  QPushButton* mbOk = nullptr;
};

class TTxtLogViewView : public QDialog {
  Q_OBJECT
 public:
  explicit TTxtLogViewView(TTxtLogView& AModel, QWidget* AParent = nullptr);
  QPlainTextEdit* TextMemo = nullptr;
};

class TAboutDLGView : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutDLGView(TAboutDLG& AModel, QWidget* AParent = nullptr);
  QTableWidget* vleBaseInfo = nullptr;
};

void InstallSmallDialogsViews();
