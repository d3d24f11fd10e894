/*
 * Asks what to do with a detected file and reports the answer through a TDeleteModeDLG state.
 * Execute copies names and preset choice into the widgets, runs the dialog, and stores the closing
 * button and the choice back. The installed service builds a new view for each question, or
 * answers without a window when nobody could respond.
 */
#include "shell/ui/uDeleteModeDLGView.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "core/ui/zQtText.h"
#include "core/ui/zTranslateForm.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "shell/uShellPlatform.h"

namespace {}  // namespace

TDeleteModeDLGView::TDeleteModeDLGView(QWidget* parent) : QDialog(parent) {
  setObjectName("DeleteModeDLG");
  setProperty("HelpKeyword", QStringLiteral("t_deletemode"));
  setWindowTitle("$QVT0533");
  // Naming the title hint alone removes the close button, so the user leaves by the three buttons
  // or by Esc.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  // Equal minimum and maximum heights fix the height at 225, while the width can vary from 500 to
  // 700.
  setMinimumSize(500, 225);
  setMaximumSize(700, 225);
  setModal(true);

  auto* picture = new QLabel(this);
  picture->setObjectName("Image1");
  picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
  picture->setAlignment(Qt::AlignTop);

  QFont bold = font();
  bold.setBold(true);
  auto* lbFile = new QLabel("$QVT1109:", this);
  lbFile->setObjectName("Label1");
  lbFileName = new QLabel(this);
  lbFileName->setObjectName("lbFileName");
  lbFileName->setFont(bold);
  // File and virus names are shown literally, even if they contain something like markup.
  lbFileName->setTextFormat(Qt::PlainText);
  auto* lbVirus = new QLabel("$QVT0533:", this);
  lbVirus->setObjectName("Label2");
  lbVirusName = new QLabel(this);
  lbVirusName->setObjectName("lbVirusName");
  lbVirusName->setFont(bold);
  lbVirusName->setTextFormat(Qt::PlainText);

  auto* group = new QGroupBox(" $QVT0208 ", this);
  group->setObjectName("GroupBox1");
  rbLog = new QRadioButton("$QVT1067", group);
  rbLog->setObjectName("rbLog");
  rbLog->setChecked(true);
  rbDelete = new QRadioButton("$QVT1084", group);
  rbDelete->setObjectName("rbDelete");
  auto* gl = new QHBoxLayout(group);
  gl->addWidget(rbLog);
  gl->addWidget(rbDelete);

  mbOK = new QPushButton("OK", this);
  mbOK->setObjectName("mbOK");
  mbOK->setDefault(true);
  mbCancel = new QPushButton("$QVT0612", this);
  mbCancel->setObjectName("mbCancel");
  mbStop = new QPushButton("$QVT1053", this);
  mbStop->setObjectName("mbStop");
  // The buttons end the dialog with the modal result itself, which exec then returns to Execute.
  connect(mbOK, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(mbCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(mbStop, &QPushButton::clicked, this, [this] { done(mrNo); });

  auto* text = new QVBoxLayout;
  text->addWidget(lbFile);
  text->addWidget(lbFileName);
  text->addWidget(lbVirus);
  text->addWidget(lbVirusName);
  text->addWidget(group);
  auto* top = new QHBoxLayout;
  top->addWidget(picture);
  top->addLayout(text, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(mbOK);
  buttons->addWidget(mbCancel);
  buttons->addWidget(mbStop);
  auto* all = new QVBoxLayout(this);
  all->addLayout(top, 1);
  all->addLayout(buttons);

  TranslateForm(this);
}

// Fills the dialog, waits for the answer and writes it back. The radio choice is stored even after
// Cancel or Stop, so a caller has to look at ModalResult first.
void TDeleteModeDLGView::Execute(TDeleteModeDLG& ADialog) {
  lbFileName->setText(QStr(ADialog.lbFileName));
  lbVirusName->setText(QStr(ADialog.lbVirusName));
  // Qt ignores unchecking the checked button of an exclusive pair, so setting rbDelete is what
  // moves the mark. If both flags are false, rbLog stays checked from the constructor; if both are
  // true, rbDelete wins.
  rbLog->setChecked(ADialog.rbLog);
  rbDelete->setChecked(ADialog.rbDelete);
  int r = exec();
  // Esc ends in QDialog::Rejected, which is none of the buttons' results, so it is reported as
  // Cancel.
  ADialog.ModalResult = r == QDialog::Rejected ? mrCancel : Word(r);
  ADialog.rbLog = rbLog->isChecked();
  ADialog.rbDelete = rbDelete->isChecked();
}

void TDeleteModeDLGView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    ShowHelpTopic(u"t_deletemode");
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void InstallDeleteModeDLGView() {
  SetDeleteModeDLGService([](TDeleteModeDLG& dlg) {
    // Tested before the view is created, as a modal dialog would wait here without end.
    if (ShellPlatform::NobodyCanAnswer()) {
      AnswerDeleteModeUnattended(dlg);
      return;
    }
    TDeleteModeDLGView view;
    view.Execute(dlg);
  });
}
