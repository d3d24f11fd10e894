#pragma once
// Qt views of the update window (form "AutoUpdate") and the connection dialog (form
// "AutoUpdateSetup"); they show the models of shell/uAutoUpdate.h and write input back.
// InstallAutoUpdateViews makes them the models' services.

#include <QDialog>

#include "shell/uAutoUpdate.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

class TAutoUpdateSetupView : public QDialog {
  Q_OBJECT
 public:
  explicit TAutoUpdateSetupView(TAutoUpdateSetup& AModel, QWidget* parent = nullptr);
  // Shows the dialog modally; on OK the model's Accept has run.
  bool Execute();

  QGroupBox* rgMode = nullptr;
  QButtonGroup* modeButtons = nullptr;
  QLineEdit* edProxy = nullptr;
  QLineEdit* edProxyUser = nullptr;
  QLineEdit* edProxyPasswd = nullptr;
  QLabel* lbProxy = nullptr;
  QLabel* lbProxyUser = nullptr;
  QLabel* lbProxyPasswd = nullptr;
  QCheckBox* cbSaveSetup = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Show();
  TAutoUpdateSetup& M;
};

class TAutoUpdateView : public QDialog {
  Q_OBJECT
 public:
  explicit TAutoUpdateView(TAutoUpdate& AModel, QWidget* parent = nullptr);
  bool Execute();

  QComboBox* cbSourceURL = nullptr;
  QLabel* lbNoSource = nullptr;  // in the sources' place when none is set
  QLineEdit* ceSetup = nullptr;
  QToolButton* ceSetupButton = nullptr;
  QLabel* lbStep[4] = {nullptr, nullptr, nullptr, nullptr};
  QLabel* lbAnalizResult = nullptr;
  QLabel* lbCurrentFile = nullptr;
  QProgressBar* pbCurrentOp = nullptr;
  QProgressBar* pbFullProgress = nullptr;
  QPushButton* btnStart = nullptr;
  QPushButton* btnExit = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Show();
  TAutoUpdate& M;
};

void InstallAutoUpdateViews();
