/*
 * A window with two pages over the TZozizirDLG model: one takes a snapshot of files, the other
 * compares against one and lists the found files for quarantine or deletion. Handlers pass the
 * user's input to the model as it happens, and ReadControls copies the controls once more before a
 * command that depends on them. The way back is the model's OnChanged, which calls Sync; FSyncing
 * is set meanwhile, so that the handlers of the result list and the inner tabs don't take a
 * refresh for user input. A timer refreshes the status line between those calls. The callbacks are
 * hooked up once the widgets exist, and a first Sync ends the construction.
 */
#include "shell/ui/uZozizirDLGView.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/ui/zQtText.h"
#include "core/ui/zTranslateForm.h"
#include "core/zTranslateDB.h"
#include "shell/uShellPlatform.h"
#include "shell/ui/ZShellTreeWidget.h"
#include "shell/ui/uGUIShared.h"
#include "shell/ui/uHelpViewerView.h"

namespace {

// Builds a titled box with one radio button per item and returns the group. The ids count from 0
// in item order, so checkedId() and the model's ItemIndex are the same number: the third item has
// id 2. With nothing chosen checkedId() is -1. The group belongs to the box, so it goes away with
// the page.
QButtonGroup* RadioGroup(QWidget* parent, const char* name, const QString& caption,
                         const std::vector<String>& items, QVBoxLayout* into) {
  auto* box = new QGroupBox(caption, parent);
  box->setObjectName(name);
  auto* group = new QButtonGroup(box);
  auto* l = new QVBoxLayout(box);
  int i = 0;
  for (const String& s : items) {
    auto* r = new QRadioButton(QStr(s), box);
    group->addButton(r, i++);
    l->addWidget(r);
  }
  into->addWidget(box);
  return group;
}

QCheckBox* Check(QWidget* parent, const char* name, const QString& caption) {
  auto* c = new QCheckBox(caption, parent);
  c->setObjectName(name);
  return c;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  return b;
}

}  // namespace

TZozizirDLGView::TZozizirDLGView(TZozizirDLG& AModel, QWidget* AParent)
    : QDialog(AParent), FModel(AModel) {
  setObjectName("ZozizirDLG");
  // The same topic that keyPressEvent opens; a change of one needs the other.
  setProperty("HelpKeyword", QStringLiteral("rev_about"));
  setWindowTitle("$QVT0907");
  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");
  // Page 1: take a snapshot.
  auto* p1 = new QWidget;
  p1->setObjectName("TabSheet1");
  auto* l1 = new QVBoxLayout(p1);
  auto* outRow = new QHBoxLayout;
  outRow->addWidget(new QLabel("$QVT1109:", p1));
  feZozizirFileOUT = new QLineEdit(p1);
  feZozizirFileOUT->setObjectName("feZozizirFileOUT");
  outRow->addWidget(feZozizirFileOUT, 1);
  l1->addLayout(outRow);
  // The folder tree takes the page's height, the settings stand beside it (on a small screen at a
  // large scale a tree below them would keep a few lines only).
  auto* body = new QHBoxLayout;
  auto* treeBox = new QGroupBox(" $QVT0531 ", p1);
  // The tree widget gets the model's own tree object, so the folder states don't pass through
  // ReadControls; Sync has it refresh them with SyncStates.
  ZShellTreeView = new TZShellTreeWidget(FModel.ZShellTreeView, treeBox);
  ZShellTreeView->setObjectName("ZShellTreeView");
  // The state images live in the shared form; without that form the tree is built with no image
  // list set.
  if (GUIShared()) ZShellTreeView->SetStateImages(GUIShared()->ilStateImageList);
  (new QVBoxLayout(treeBox))->addWidget(ZShellTreeView);
  body->addWidget(treeBox, 3);
  auto* settings = new QVBoxLayout;
  body->addLayout(settings, 2);
  l1->addLayout(body, 1);
  rgFileTypes = RadioGroup(p1, "rgFileTypes", " $QVT1064 ", FModel.rgFileTypes.Items, settings);
  cbIncludeFiles = Check(p1, "cbIncludeFiles", "$QVT0107:");
  edIncludeFiles = new QLineEdit(p1);
  edIncludeFiles->setObjectName("edIncludeFiles");
  cbExcludeFiles = Check(p1, "cbExcludeFiles", "$QVT0313:");
  edExcludeFiles = new QLineEdit(p1);
  edExcludeFiles->setObjectName("edExcludeFiles");
  // Each mask is a row of its own: the check box that switches it on and, taking the rest of the
  // width, the edit with its text.
  for (auto [c, e] :
       {std::pair{cbIncludeFiles, edIncludeFiles}, std::pair{cbExcludeFiles, edExcludeFiles}}) {
    auto* row = new QHBoxLayout;
    row->addWidget(c);
    row->addWidget(e, 1);
    settings->addLayout(row);
  }
  rgCreateDBMode =
      RadioGroup(p1, "rgCreateDBMode", " $QVT0912 ", FModel.rgCreateDBMode.Items, settings);
  settings->addStretch(1);
  auto* b1 = new QHBoxLayout;
  mbStart = Button(p1, "mbStart", "$QVT0882");
  mbStop = Button(p1, "mbStop", "$QVT1053");
  b1->addWidget(mbStart);
  b1->addWidget(mbStop);
  b1->addStretch(1);
  settings->addLayout(b1);
  // The page was made without a parent; addTab hands it to the tab widget, which owns it from here
  // on.
  PageControl->addTab(p1, "$QVT1020");
  // Page 2: compare.
  auto* p2 = new QWidget;
  p2->setObjectName("TabSheet2");
  auto* l2 = new QVBoxLayout(p2);
  auto* inRow = new QHBoxLayout;
  inRow->addWidget(new QLabel("$QVT1109:", p2));
  feZozizirFileIN = new QLineEdit(p2);
  feZozizirFileIN->setObjectName("feZozizirFileIN");
  inRow->addWidget(feZozizirFileIN, 1);
  mbStart1 = Button(p2, "mbStart1", "$QVT0882");
  mbStop1 = Button(p2, "mbStop1", "$QVT1053");
  inRow->addWidget(mbStart1);
  inRow->addWidget(mbStop1);
  l2->addLayout(inRow);
  pcCompareDiskDB = new QTabWidget(p2);
  pcCompareDiskDB->setObjectName("pcCompareDiskDB");
  auto* opts = new QWidget;
  auto* lo = new QVBoxLayout(opts);
  rgCompareMode = RadioGroup(opts, "rgCompareMode", " $QVT0913 ", FModel.rgCompareMode.Items, lo);
  cbExcludeGoodFiles = Check(opts, "cbExcludeGoodFiles", "$QVT0315");
  cbExcludeWindowsTrusted = Check(opts, "cbExcludeWindowsTrusted", "$QVT0316");
  cbExcludeWindowsTrusted->setToolTip("$QVT0838");
  lo->addWidget(cbExcludeGoodFiles);
  lo->addWidget(cbExcludeWindowsTrusted);
  lo->addStretch(1);
  pcCompareDiskDB->addTab(opts, "$QVT0461");
  CompareLogMemo = new QPlainTextEdit;
  CompareLogMemo->setObjectName("CompareLogMemo");
  // The log is filled from the model's OnAppend and OnClear below, never by typing.
  CompareLogMemo->setReadOnly(true);
  CompareLogMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  pcCompareDiskDB->addTab(CompareLogMemo, "$QVT0868");
  auto* res = new QWidget;
  auto* lr = new QVBoxLayout(res);
  lbResultNotice = new QLabel(res);
  lbResultNotice->setObjectName("lbResultNotice");
  lbResultNotice->setWordWrap(true);
  // Hidden until Sync finds a notice in the model, so an empty label takes no room above the list.
  lbResultNotice->setVisible(false);
  lr->addWidget(lbResultNotice);
  lvFoundFiles = new QTreeWidget(res);
  lvFoundFiles->setObjectName("lvFoundFiles");
  lvFoundFiles->setRootIsDecorated(false);
  lvFoundFiles->setHeaderLabels({"$QVT1109", "$QVT0892", "$QVT1009"});
  lvFoundFiles->setColumnWidth(0, 400);
  lvFoundFiles->setColumnWidth(1, 100);
  lr->addWidget(lvFoundFiles, 1);
  auto* rb = new QHBoxLayout;
  mbQurantineChecked = Button(res, "mbQurantineChecked", "$QVT0371");
  mbDeleteChecked = Button(res, "mbDeleteChecked", "$QVT1088");
  rb->addWidget(mbQurantineChecked);
  rb->addWidget(mbDeleteChecked);
  rb->addStretch(1);
  lr->addLayout(rb);
  pcCompareDiskDB->addTab(res, "$QVT0457");
  l2->addWidget(pcCompareDiskDB, 1);
  PageControl->addTab(p2, "$QVT1044");
  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName("StatusBar");
  auto* all = new QVBoxLayout(this);
  all->addWidget(PageControl, 1);
  all->addWidget(StatusBar);

  // A choice here can change which mask controls are usable, so the model first gets the current
  // state and then works out the mask controls from it. The signals connected below come from
  // clicks alone, so Sync setting the same controls does not run this again.
  auto masks = [this] {
    ReadControls();
    FModel.UpdateMaskControls();
  };
  connect(cbIncludeFiles, &QCheckBox::clicked, this, masks);
  connect(cbExcludeFiles, &QCheckBox::clicked, this, masks);
  connect(rgFileTypes, &QButtonGroup::idClicked, this, masks);
  connect(mbStart, &QPushButton::clicked, this, [this] {
    ReadControls();
    FModel.mbStartClick();
  });
  connect(mbStart1, &QPushButton::clicked, this, [this] {
    ReadControls();
    FModel.mbStart1Click();
  });
  // Both Stop buttons call the same model method, and neither reads the controls first, since
  // stopping needs no settings.
  connect(mbStop, &QPushButton::clicked, this, [this] { FModel.mbStopClick(); });
  connect(mbStop1, &QPushButton::clicked, this, [this] { FModel.mbStopClick(); });
  connect(mbQurantineChecked, &QPushButton::clicked, this, [this] {
    ReadControls();
    FModel.mbQurantineCheckedClick();
  });
  connect(mbDeleteChecked, &QPushButton::clicked, this, [this] {
    ReadControls();
    FModel.mbDeleteCheckedClick();
  });
  connect(PageControl, &QTabWidget::currentChanged, this, [this](int i) {
    // No page change while a snapshot or a comparison runs.
    if (!FModel.CanChangePage() && i != FModel.PageIndex) {
      // Turning the page back fires this signal again, this time with i equal to PageIndex, so the
      // nested call passes the test and ends there. With page 0 current and a run going, a click
      // on page 1 goes back to 0 and stores 0.
      PageControl->setCurrentIndex(FModel.PageIndex);
      return;
    }
    FModel.PageIndex = i;
  });
  // What the user sets reaches the model at once, so a later refresh of the window from the model
  // shows it as the user left it.
  connect(rgCreateDBMode, &QButtonGroup::idClicked, this,
          [this](int id) { FModel.rgCreateDBMode.ItemIndex = id; });
  connect(rgCompareMode, &QButtonGroup::idClicked, this,
          [this](int id) { FModel.rgCompareMode.ItemIndex = id; });
  connect(cbExcludeGoodFiles, &QCheckBox::toggled, this,
          [this](bool on) { FModel.cbExcludeGoodFiles.Checked = on; });
  connect(cbExcludeWindowsTrusted, &QCheckBox::toggled, this,
          [this](bool on) { FModel.cbExcludeWindowsTrusted.Checked = on; });
  // textEdited reports typing but not setText, so the texts that Sync and the constructor put in
  // don't come back through these handlers.
  connect(feZozizirFileOUT, &QLineEdit::textEdited, this,
          [this](const QString& t) { FModel.feZozizirFileOUT.Text = StrQ(t); });
  connect(feZozizirFileIN, &QLineEdit::textEdited, this, [this](const QString& t) {
    FModel.feZozizirFileIN.Text = StrQ(t);
    // Runs after the text is stored, so the model judges the new name and not the one before the
    // keystroke.
    FModel.FileInChanged();
  });
  connect(edIncludeFiles, &QLineEdit::textEdited, this,
          [this](const QString& t) { FModel.edIncludeFiles.Text = StrQ(t); });
  connect(edExcludeFiles, &QLineEdit::textEdited, this,
          [this](const QString& t) { FModel.edExcludeFiles.Text = StrQ(t); });
  connect(pcCompareDiskDB, &QTabWidget::currentChanged, this, [this](int i) {
    // During Sync the page is turned to follow the model, so only a change outside it is taken as
    // the user's choice.
    if (!FSyncing) FModel.CompareDiskDBPage = i;
  });
  connect(lvFoundFiles, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* it, int col) {
    // The row number is the index into the model's list, so the tree must keep the model's order;
    // sorting the tree would tick the wrong file. Changes during Sync, in other columns than the
    // check box's or beyond the model's list are ignored.
    const int i = lvFoundFiles->indexOfTopLevelItem(it);
    if (FSyncing || col != 0 || i < 0 || i >= int(FModel.lvFoundFiles.size())) return;
    FModel.lvFoundFiles[size_t(i)].Checked = it->checkState(0) == Qt::Checked;
  });
  // Timer1 shows the counters, nothing more: what the user set stays as it is.
  auto* timer = new QTimer(this);
  // Owned by the dialog, so it stops with the window and cannot tick into a destroyed view.
  timer->setObjectName("Timer1");
  connect(timer, &QTimer::timeout, this, [this] {
    FModel.TimerTick();
    ShowStatus();
  });
  timer->start(1000);
  // Whenever the model calls this during its work, waiting events are handled, among them a click
  // on Stop. Handlers can therefore run in the middle of a model call.
  FModel.OnPump = [] { QApplication::processEvents(); };
  FModel.OnChanged = [this] { Sync(); };
  // Log lines are added one at a time as they arrive, so a long comparison doesn't rewrite the
  // whole text and Sync leaves the log alone.
  FModel.CompareLogMemo.OnAppend = [this](const TLogLine& l) {
    CompareLogMemo->appendPlainText(QStr(l.Text));
  };
  FModel.CompareLogMemo.OnClear = [this] { CompareLogMemo->clear(); };
  feZozizirFileOUT->setText(QStr(FModel.feZozizirFileOUT.Text));
  feZozizirFileIN->setText(QStr(FModel.feZozizirFileIN.Text));
  cbExcludeGoodFiles->setChecked(FModel.cbExcludeGoodFiles.Checked);
  cbExcludeWindowsTrusted->setChecked(FModel.cbExcludeWindowsTrusted.Checked);
  // Translation comes after all the widgets are made, because their captions were set as raw
  // codes. Sync follows it and translates the model's hint and notice by itself, since those can
  // change later, when this pass is over.
  TranslateForm(this);
  Sync();
}

// Copies the controls into the model in one go, so that a command works with what the window
// shows. A radio group with no choice stores -1.
void TZozizirDLGView::ReadControls() {
  FModel.feZozizirFileOUT.Text = StrQ(feZozizirFileOUT->text());
  FModel.feZozizirFileIN.Text = StrQ(feZozizirFileIN->text());
  FModel.rgFileTypes.ItemIndex = rgFileTypes->checkedId();
  FModel.rgCreateDBMode.ItemIndex = rgCreateDBMode->checkedId();
  FModel.rgCompareMode.ItemIndex = rgCompareMode->checkedId();
  FModel.cbIncludeFiles.Checked = cbIncludeFiles->isChecked();
  FModel.edIncludeFiles.Text = StrQ(edIncludeFiles->text());
  FModel.cbExcludeFiles.Checked = cbExcludeFiles->isChecked();
  FModel.edExcludeFiles.Text = StrQ(edExcludeFiles->text());
  FModel.cbExcludeGoodFiles.Checked = cbExcludeGoodFiles->isChecked();
  FModel.cbExcludeWindowsTrusted.Checked = cbExcludeWindowsTrusted->isChecked();
  // The row count and the model's list can differ until the next Sync, so the loop stops at the
  // shorter one: 5 rows against 3 found files copies 3 marks.
  for (int i = 0; i < lvFoundFiles->topLevelItemCount() && i < int(FModel.lvFoundFiles.size()); ++i)
    FModel.lvFoundFiles[size_t(i)].Checked =
        lvFoundFiles->topLevelItem(i)->checkState(0) == Qt::Checked;
}

// Joins the first two panels into one message with two blanks between them; the model must have at
// least these two panels.
void TZozizirDLGView::ShowStatus() {
  StatusBar->showMessage(QStr(FModel.StatusBar.Panels[0] + u"  " + FModel.StatusBar.Panels[1]));
}

// Shows the model in the controls. It can be entered again through OnChanged, so the old value of
// FSyncing is restored at the end instead of false: an inner call then leaves the flag set for the
// outer one.
void TZozizirDLGView::Sync() {
  const bool was = FSyncing;
  FSyncing = true;
  // An ItemIndex with no button, such as -1, gives null here and leaves the group as it is.
  if (auto* b = rgFileTypes->button(FModel.rgFileTypes.ItemIndex)) b->setChecked(true);
  if (auto* b = rgCreateDBMode->button(FModel.rgCreateDBMode.ItemIndex)) b->setChecked(true);
  if (auto* b = rgCompareMode->button(FModel.rgCompareMode.ItemIndex)) b->setChecked(true);
  cbIncludeFiles->setChecked(FModel.cbIncludeFiles.Checked);
  cbIncludeFiles->setEnabled(FModel.cbIncludeFiles.Enabled);
  edIncludeFiles->setEnabled(FModel.edIncludeFiles.Enabled);
  edExcludeFiles->setEnabled(FModel.edExcludeFiles.Enabled);
  cbExcludeGoodFiles->setChecked(FModel.cbExcludeGoodFiles.Checked);
  cbExcludeWindowsTrusted->setChecked(FModel.cbExcludeWindowsTrusted.Checked);
  ZShellTreeView->setEnabled(FModel.TreeEnabled);
  ZShellTreeView->SyncStates();
  feZozizirFileOUT->setEnabled(FModel.feZozizirFileOUT.Enabled);
  for (QAbstractButton* b : rgFileTypes->buttons()) b->setEnabled(FModel.rgFileTypes.Enabled);
  mbStart->setEnabled(FModel.mbStart.Enabled);
  mbStop->setEnabled(FModel.mbStop.Enabled);
  mbStart1->setEnabled(FModel.mbStart1.Enabled);
  mbStart1->setToolTip(QStr(TranslateStr(FModel.mbStart1.Hint)));
  // setText moves the cursor to the end, so it is called only for a different text. Otherwise a
  // refresh set off by typing in the middle of the name would throw the cursor out of place.
  if (feZozizirFileIN->text() != QStr(FModel.feZozizirFileIN.Text))
    feZozizirFileIN->setText(QStr(FModel.feZozizirFileIN.Text));
  // The empty field shows the Start button's translated hint, so this has to follow the line that
  // sets the tooltip.
  feZozizirFileIN->setPlaceholderText(mbStart1->toolTip());
  lbResultNotice->setText(QStr(TranslateStr(FModel.ResultNotice)));
  lbResultNotice->setVisible(!FModel.ResultNotice.empty());
  mbStop1->setEnabled(FModel.mbStop1.Enabled);
  // The page the user chose is the model's page; the model turns it only to show something there
  // (a comparison starts on the log page).
  if (pcCompareDiskDB->currentIndex() != FModel.CompareDiskDBPage)
    pcCompareDiskDB->setCurrentIndex(FModel.CompareDiskDBPage);
  // Rows are rebuilt when the counts differ or the model's list is empty: 0 rows against 5 found
  // files are filled anew, 5 against 5 stay, with their selection and scroll position.
  if (lvFoundFiles->topLevelItemCount() != int(FModel.lvFoundFiles.size()) ||
      FModel.lvFoundFiles.empty()) {
    lvFoundFiles->clear();
    for (const auto& r : FModel.lvFoundFiles) {
      auto* it = new QTreeWidgetItem(lvFoundFiles, {QStr(r.Caption), QStr(r.Size), QStr(r.Change)});
      // Setting the mark fires itemChanged for a row just added; FSyncing keeps that from being
      // written back to the model.
      it->setCheckState(0, r.Checked ? Qt::Checked : Qt::Unchecked);
    }
  }
  ShowStatus();
  FSyncing = was;
}

// F1 is accepted here so that it goes no further up to a parent. The other keys keep QDialog's
// handling, where Escape rejects.
void TZozizirDLGView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    ShowHelpTopic(u"rev_about");
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void InstallZozizirDialogView() {
  SetZozizirDialogRunner([](TZozizirDLG& dlg) {
    // Where nobody can answer, a modal window would wait forever, so the runner returns false
    // before building one.
    if (ShellPlatform::NobodyCanAnswer()) return false;
    // The view lives on the stack for the length of exec(), while the model belongs to the caller
    // and still holds the settings afterwards.
    TZozizirDLGView view(dlg, DialogParentWindow());
    return view.exec() == QDialog::Accepted;
  });
}
