/*
 * Shows two modal dialogs over models that hold the state: the update window and the connection
 * settings. A constructor builds the widgets from the model's captions and names, the private Show
 * copies model state into them, and the signal handlers write input back and call the model's
 * methods. While an update runs, the model calls back through OnChanged to have the window redrawn
 * and through ProcessMessages to let Qt handle events. InstallAutoUpdateViews registers the
 * functions that build a view for a given model, run it and return whether it was accepted.
 */
#include "shell/ui/uAutoUpdateView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/ui/zQtText.h"
#include "core/ui/zTranslateForm.h"
#include "core/zTranslateDB.h"
#include "shell/uShellPlatform.h"

// ---- Connection dialog --------------------------------------------------------------------------

TAutoUpdateSetupView::TAutoUpdateSetupView(TAutoUpdateSetup& AModel, QWidget* parent)
    : QDialog(parent), M(AModel) {
  setObjectName("AutoUpdateSetup");
  setProperty("HelpKeyword", QStringLiteral("qvt_avupdate"));
  setWindowTitle("$QVT0466");
  rgMode = new QGroupBox(QStr(M.rgMode.Caption), this);
  rgMode->setObjectName("rgMode");
  modeButtons = new QButtonGroup(this);
  auto* ml = new QVBoxLayout(rgMode);
  // The button id is the item's position, so ids and M.rgMode.ItemIndex can be exchanged directly:
  // the third item gets id 2 and the name rgMode2. Show and Execute depend on this match.
  for (size_t i = 0; i < M.rgMode.Items.size(); ++i) {
    auto* rb = new QRadioButton(QStr(M.rgMode.Items[i]), rgMode);
    rb->setObjectName(QString("rgMode%1").arg(i));
    modeButtons->addButton(rb, int(i));
    ml->addWidget(rb);
  }
  auto* proxyBox = new QGroupBox(" $QVT0695 ", this);
  proxyBox->setObjectName("gbProxy");
  auto* grid = new QGridLayout(proxyBox);
  // Builds one label and edit pair in the given grid row. The widget pointers come in by
  // reference, so the call fills the dialog's own fields; the texts, names and hints come from the
  // two model states.
  auto edit = [&](QLineEdit*& e, QLabel*& l, const TEditState& es, const TPanelState& ls, int row) {
    l = new QLabel(QStr(ls.Caption), proxyBox);
    l->setObjectName(QStr(ls.Name));
    e = new QLineEdit(proxyBox);
    e->setObjectName(QStr(es.Name));
    e->setToolTip(QStr(es.Hint));
    grid->addWidget(l, row, 0);
    grid->addWidget(e, row, 1);
  };
  edit(edProxy, lbProxy, M.edProxy, M.lbProxy, 0);
  edit(edProxyUser, lbProxyUser, M.edProxyUser, M.lbProxyUser, 1);
  edit(edProxyPasswd, lbProxyPasswd, M.edProxyPasswd, M.lbProxyPasswd, 2);
  edProxyPasswd->setEchoMode(QLineEdit::Password);
  cbSaveSetup = new QCheckBox(QStr(M.cbSaveSetup.Caption), this);
  cbSaveSetup->setObjectName("cbSaveSetup");
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton("$QVT0612", this);
  btnCancel->setObjectName("btnCancel");
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // idClicked comes from a user's click and not from setChecked, so the Show call in here cannot
  // start the handler again. The model gets the new mode first, then SetupInterface runs, and Show
  // brings the resulting Enabled flags to the edits and labels.
  connect(modeButtons, &QButtonGroup::idClicked, this, [this](int id) {
    M.rgMode.ItemIndex = id;
    M.SetupInterface();
    Show();
  });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* all = new QVBoxLayout(this);
  all->addWidget(rgMode);
  all->addWidget(proxyBox);
  all->addWidget(cbSaveSetup);
  all->addLayout(buttons);
  // Comes last, when the widgets carrying the $QVT captions exist under the dialog.
  TranslateForm(this);
}

// Copies the chosen mode and the Enabled flags from the model; it does not open the window, which
// exec does. Texts are left alone, so switching the mode keeps what the user has typed. An
// ItemIndex without a button, such as -1, finds no button and leaves the radio buttons as they
// are.
void TAutoUpdateSetupView::Show() {
  if (auto* b = modeButtons->button(M.rgMode.ItemIndex)) b->setChecked(true);
  edProxy->setEnabled(M.edProxy.Enabled);
  lbProxy->setEnabled(M.lbProxy.Enabled);
  edProxyUser->setEnabled(M.edProxyUser.Enabled);
  lbProxyUser->setEnabled(M.lbProxyUser.Enabled);
  edProxyPasswd->setEnabled(M.edProxyPasswd.Enabled);
  lbProxyPasswd->setEnabled(M.lbProxyPasswd.Enabled);
}

// Loads the model's texts into the edits, runs the dialog and returns true after OK. The edits and
// the save box go back to the model before M.Accept runs, so Accept works on the entered values.
// Cancel and Esc return false without calling it.
bool TAutoUpdateSetupView::Execute() {
  edProxy->setText(QStr(M.edProxy.Text));
  edProxyUser->setText(QStr(M.edProxyUser.Text));
  edProxyPasswd->setText(QStr(M.edProxyPasswd.Text));
  cbSaveSetup->setChecked(M.cbSaveSetup.Checked);
  Show();
  if (exec() != QDialog::Accepted) return false;
  // checkedId gives -1 when no mode is checked, the same value Show tolerates.
  M.rgMode.ItemIndex = modeButtons->checkedId();
  M.edProxy.Text = StrQ(edProxy->text());
  M.edProxyUser.Text = StrQ(edProxyUser->text());
  M.edProxyPasswd.Text = StrQ(edProxyPasswd->text());
  M.cbSaveSetup.Checked = cbSaveSetup->isChecked();
  M.Accept();
  return true;
}

void TAutoUpdateSetupView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    // F1 is consumed here; other keys go to QDialog, which needs them for Esc and Enter.
    ShowHelpTopic(u"qvt_avupdate");
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

// ---- Update window
// --------------------------------------------------------------------------------

TAutoUpdateView::TAutoUpdateView(TAutoUpdate& AModel, QWidget* parent)
    : QDialog(parent), M(AModel) {
  setObjectName("AutoUpdate");
  setProperty("HelpKeyword", QStringLiteral("qvt_avupdate"));
  setWindowTitle("$QVT0578");
  auto* grid = new QGridLayout;
  auto* lbSource = new QLabel("$QVT0324:", this);
  lbSource->setObjectName("lbSource");
  cbSourceURL = new QComboBox(this);
  cbSourceURL->setObjectName("cbSourceURL");
  // Filled before the change signal is connected: adding the first entry to an empty combo box
  // makes it current, and with the handler in place that would overwrite the model's ItemIndex
  // with 0.
  for (const auto& s : M.cbSourceURL.Items) cbSourceURL->addItem(QStr(s));
  cbSourceURL->setCurrentIndex(M.cbSourceURL.ItemIndex);
  // The source the user picks is the window's at once: what else the window does (the connection
  // dialog, a run) shows it as picked.
  connect(cbSourceURL, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Index -1 means that no entry is current; the model then keeps its last choice.
    if (index >= 0) M.cbSourceURL.ItemIndex = index;
  });
  auto* lbSetup = new QLabel("$QVT0461:", this);
  lbSetup->setObjectName("lbSetup");
  ceSetup = new QLineEdit(this);
  ceSetup->setObjectName("ceSetup");
  ceSetup->setReadOnly(true);
  ceSetupButton = new QToolButton(this);
  ceSetupButton->setObjectName("ceSetupButton");
  ceSetupButton->setText("...");
  ceSetupButton->setToolTip(QStr(M.ceSetup.Hint));
  // Where the settings name no update server: that none is set, and where to set it.
  lbNoSource = new QLabel(this);
  lbNoSource->setObjectName("lbNoSource");
  // Plain text keeps Qt from reading markup into the caption, so characters such as < appear as
  // they are.
  lbNoSource->setTextFormat(Qt::PlainText);
  lbNoSource->setWordWrap(true);
  lbNoSource->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid->addWidget(lbSource, 0, 0);
  grid->addWidget(cbSourceURL, 0, 1, 1, 2);
  // Takes the same grid cells as cbSourceURL. Show sets the visibility of both from the model,
  // which decides which one fills the place.
  grid->addWidget(lbNoSource, 0, 1, 1, 2);
  grid->addWidget(lbSetup, 1, 0);
  grid->addWidget(ceSetup, 1, 1);
  grid->addWidget(ceSetupButton, 1, 2);
  auto* steps = new QVBoxLayout;
  for (int i = 0; i < 4; ++i) {
    lbStep[i] = new QLabel(QStr(M.lbStep[i].Caption), this);
    lbStep[i]->setObjectName(QStr(M.lbStep[i].Name));
    lbStep[i]->setProperty("Tag", i + 1);
    steps->addWidget(lbStep[i]);
  }
  lbAnalizResult = new QLabel(this);
  lbAnalizResult->setObjectName("lbAnalizResult");
  lbAnalizResult->setTextFormat(Qt::PlainText);
  auto* lbFile = new QLabel("$QVT0554:", this);
  lbFile->setObjectName("lbFile");
  lbCurrentFile = new QLabel(this);
  lbCurrentFile->setObjectName("lbCurrentFile");
  lbCurrentFile->setTextFormat(Qt::PlainText);
  pbCurrentOp = new QProgressBar(this);
  pbCurrentOp->setObjectName("pbCurrentOp");
  pbFullProgress = new QProgressBar(this);
  pbFullProgress->setObjectName("pbFullProgress");
  btnStart = new QPushButton(QStr(M.btnStart.Caption), this);
  btnStart->setObjectName("btnStart");
  btnExit = new QPushButton(QStr(M.btnExit.Caption), this);
  btnExit->setObjectName("btnExit");
  connect(btnExit, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnStart, &QPushButton::clicked, this, [this] {
    M.cbSourceURL.ItemIndex = cbSourceURL->currentIndex();
    // Start runs inside the click handler, and the window closes as accepted when it returns true.
    // On false it stays open with the state last shown.
    if (M.Start()) accept();
  });
  connect(ceSetupButton, &QToolButton::clicked, this, [this] {
    // EditSetup may change the connection text, so the window is read again from the model
    // afterwards.
    M.EditSetup();
    Show();
  });
  // Lets the window repaint and take clicks while the model is busy inside Start. Input is
  // delivered in the middle of that call, so the Enabled flags that Show applies matter during a
  // run.
  M.ProcessMessages = [] { QCoreApplication::processEvents(); };
  M.OnChanged = [this] { Show(); };

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnStart);
  buttons->addWidget(btnExit);
  auto* all = new QVBoxLayout(this);
  all->addLayout(grid);
  all->addLayout(steps);
  all->addWidget(lbAnalizResult);
  all->addWidget(lbFile);
  all->addWidget(lbCurrentFile);
  all->addWidget(pbCurrentOp);
  all->addWidget(pbFullProgress);
  all->addLayout(buttons);
  TranslateForm(this);
  Show();
  // The wrapped line of a missing source takes more lines in a narrower window: the least size
  // holds it whole, with the steps below it.
  lbNoSource->setMinimumWidth(lbNoSource->fontMetrics().averageCharWidth() * 48);
  // Must follow Show, because the height depends on the text and visibility that Show gave to
  // lbNoSource.
  setMinimumHeight(heightForWidth(minimumSizeHint().width()));
}

// Brings the whole window in line with the model and may be called as often as needed, also in the
// middle of a run. Setting the combo box index can fire its change handler, which merely writes
// the same index back.
void TAutoUpdateView::Show() {
  cbSourceURL->setCurrentIndex(M.cbSourceURL.ItemIndex);
  ceSetup->setText(QStr(M.ceSetup.Text));
  for (int i = 0; i < 4; ++i) {
    // Changes a copy of the label's own font, so family and size stay and the bold mark alone
    // moves between the steps.
    QFont f = lbStep[i]->font();
    f.setBold(M.lbStepBold[i]);
    lbStep[i]->setFont(f);
  }
  lbAnalizResult->setText(QStr(M.lbAnalizResult.Caption));
  lbCurrentFile->setText(QStr(M.lbCurrentFile.Caption));
  // A QProgressBar with the range 0 to 0 shows an endless busy animation, so a Max of 0 or less
  // becomes 1.
  pbCurrentOp->setMaximum(M.pbCurrentOp.Max > 0 ? M.pbCurrentOp.Max : 1);
  // QProgressBar ignores a value beyond its maximum and would keep the old one, so the position is
  // capped: Max 0 and Position 5 give a maximum of 1 and a value of 1.
  pbCurrentOp->setValue(std::min(M.pbCurrentOp.Position, pbCurrentOp->maximum()));
  pbFullProgress->setMaximum(M.pbFullProgress.Max);
  // A negative position, which the bar would ignore, is shown as 0.
  pbFullProgress->setValue(std::max(0, M.pbFullProgress.Position));
  btnStart->setEnabled(M.btnStart.Enabled);
  btnStart->setToolTip(QStr(M.btnStart.Hint));
  btnExit->setEnabled(M.btnExit.Enabled);
  lbNoSource->setText(QStr(M.lbNoSource.Caption));
  lbNoSource->setVisible(M.lbNoSource.Visible);
  cbSourceURL->setVisible(M.cbSourceURL.Visible);
}

// True means that M.Start returned true and closed the window; leaving by Exit or Esc gives false.
bool TAutoUpdateView::Execute() {
  Show();
  return exec() == QDialog::Accepted;
}

void TAutoUpdateView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    ShowHelpTopic(u"qvt_avupdate");
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

// Registers both dialogs with their models. Where nobody can answer, the services return false
// before a widget is created, as a modal dialog would wait forever. Otherwise the view lives on
// the stack for one call.
void InstallAutoUpdateViews() {
  SetAutoUpdateService([](TAutoUpdate& w) {
    if (ShellPlatform::NobodyCanAnswer()) return false;
    TAutoUpdateView view(w);
    return view.Execute();
  });
  SetAutoUpdateSetupService([](TAutoUpdateSetup& d) {
    if (ShellPlatform::NobodyCanAnswer()) return false;
    TAutoUpdateSetupView view(d);
    return view.Execute();
  });
}
