/*
 * Puts a script list model on screen as a modal dialog: a check list with run, stop and close
 * buttons below it. The run button copies the ticks into the model and calls RunClick from inside
 * the click handler. Whenever the model calls OnChanged, Refresh copies its button states and
 * hourglass back to the widgets. FRunning spans that call, so reject can tell a running list from
 * an idle one.
 */
#include "shell/ui/uScriptListDLGView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/ui/zQtText.h"
#include "core/ui/zTranslateForm.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "shell/uShellPlatform.h"
#include "shell/ui/uControlsView.h"
#include "shell/ui/uGUIShared.h"

TScriptListDLGView::TScriptListDLGView(TScriptListDLG& AModel, QWidget* AParent)
    : QDialog(AParent), Model(AModel) {
  setObjectName(QStr(Model.ObjectName));
  setProperty("HelpKeyword", QStr(Model.HelpKeyword));
  setWindowTitle(QStr(Model.Caption));
  resize(520, 380);

  cbRepairScriptList = new QListWidget(this);
  cbRepairScriptList->setObjectName(QStringLiteral("cbRepairScriptList"));
  RunButton = StateButton(Model.RunButton, this);
  mbStopScript = StateButton(Model.mbStopScript, this);
  CloseButton = StateButton(Model.CloseButton, this);
  if (TGUIShared* g = GUIShared()) {
    RunButton->setIcon(QIcon(g->imgStart));
    mbStopScript->setIcon(QIcon(g->imgStop));
    CloseButton->setIcon(QIcon(g->imgCancel));
  }

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(RunButton);
  buttons->addWidget(mbStopScript);
  buttons->addStretch(1);
  buttons->addWidget(CloseButton);
  auto* all = new QVBoxLayout(this);
  all->addWidget(cbRepairScriptList, 1);
  all->addLayout(buttons);

  connect(RunButton, &QPushButton::clicked, this, [this] {
    // The model learns of the ticks only here, so this has to come before RunClick; closing
    // without a run leaves its list as it was.
    ReadCheckList(cbRepairScriptList, Model.cbRepairScriptList);
    FRunning = true;
    Model.RunClick();
    FRunning = false;
    Refresh();
  });
  connect(mbStopScript, &QPushButton::clicked, this, [this] { Model.mbStopScriptClick(); });
  connect(CloseButton, &QPushButton::clicked, this, [this] { reject(); });

  // Set after the buttons are made, because Refresh dereferences them.
  Model.OnChanged = [this] { Refresh(); };
  TranslateForm(this);
  FillCheckList(cbRepairScriptList, Model.cbRepairScriptList);
  Refresh();
}

void TScriptListDLGView::Refresh() {
  RunButton->setEnabled(Model.RunButton.Enabled);
  mbStopScript->setEnabled(Model.mbStopScript.Enabled);
  if (Model.BusyCursor) {
    // Qt stacks override cursors. Pushing only when none is set means that three busy calls in a
    // row push once, and the first call that is not busy pops it again.
    if (!QApplication::overrideCursor()) QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (QApplication::overrideCursor()) {
    QApplication::restoreOverrideCursor();
  }
}

void TScriptListDLGView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    ShowHelpTopic(Model.HelpKeyword);
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void TScriptListDLGView::reject() {
  // Closing while the scripts run stops them (where a stop exists); the window closes afterwards.
  if (FRunning) {
    if (Model.mbStopScript.Visible) Model.mbStopScriptClick();
    return;
  }
  QDialog::reject();
}

namespace {

void ShowScriptListView(TScriptListDLG& AModel) {
  if (ShellPlatform::NobodyCanAnswer()) return;
  AModel.Execute([](TScriptListDLG& AModel) {
    TScriptListDLGView view(AModel);
    const int r = view.exec();
    // The callback holds a pointer to the view, which dies at the end of this lambda while the
    // model lives on.
    AModel.OnChanged = nullptr;
    return Word(r == QDialog::Rejected ? mrCancel : r);
  });
}

}  // namespace

void InstallScriptListDialogView() { SetScriptListDialogService(&ShowScriptListView); }
