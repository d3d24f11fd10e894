/*
 * Connects the widgets of a modal search window to a TFileSearchDLG that does the work. Values
 * cross in two directions: ReadControls copies options and row ticks into the model before a
 * start, copy, delete or sort, and Sync brings enabled states, tree states and result rows back
 * when the model reports a change. Log lines arrive through their own callbacks, and a timer polls
 * the counters. Result rows are matched to model records by index alone, so both lists must keep
 * the same order.
 */
#include "shell/ui/uFileSearchDLGView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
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
#include "shell/ui/zFilterEditView.h"

TFileSearchDLGView::TFileSearchDLGView(TFileSearchDLG& AModel, QWidget* AParent)
    : QDialog(AParent), FModel(AModel) {
  setObjectName("FileSearchDLG");
  setProperty("HelpKeyword", QStringLiteral("t_filesearch"));
  // Texts with a $QVT key, also inside other characters as in " $QVT0531 ", are placeholders until
  // TranslateForm runs at the end of the constructor.
  setWindowTitle("$QVT0776");
  auto* treeBox = new QGroupBox(" $QVT0531 ", this);
  ZShellTreeView = new TZShellTreeWidget(FModel.ZShellTreeView, treeBox);
  ZShellTreeView->setObjectName("ZShellTreeView");
  // GUIShared() is null before the resource form exists and after it is freed; the tree is then
  // built without these pictures.
  if (GUIShared()) ZShellTreeView->SetStateImages(GUIShared()->ilStateImageList);
  (new QVBoxLayout(treeBox))->addWidget(ZShellTreeView);
  edFilter = new QComboBox(this);
  edFilter->setObjectName("edFilter");
  edFilter->setEditable(true);
  for (const String& s : FModel.edFilter.Items) edFilter->addItem(QStr(s));
  // Must follow the addItem loop: the first item added to an empty combo box becomes current and
  // would replace the text set here.
  edFilter->setEditText(QStr(FModel.edFilter.Text));
  feSize = new TFilterEditView(FModel.feSize, this);
  feSize->setObjectName("feSize");
  feDateC = new TFilterEditView(FModel.feDateC, this);
  feDateC->setObjectName("feDateC");
  feDateM = new TFilterEditView(FModel.feDateM, this);
  feDateM->setObjectName("feDateM");
  for (TFilterEditView* f : {feSize, feDateC, feDateM}) f->setMinimumSize(460, 32);
  cbSearchText = new QCheckBox("$QVT1014", this);
  cbSearchText->setObjectName("cbSearchText");
  edText = new QLineEdit(this);
  edText->setObjectName("edText");
  cbExcludeGoodFiles = new QCheckBox("$QVT0315", this);
  cbExcludeGoodFiles->setObjectName("cbExcludeGoodFiles");
  cbExcludeWindowsTrusted = new QCheckBox("$QVT0316", this);
  cbExcludeWindowsTrusted->setObjectName("cbExcludeWindowsTrusted");
  cbExcludeWindowsTrusted->setToolTip("$QVT0838");
  cbAddFiles = new QCheckBox("$QVT0227", this);
  cbAddFiles->setObjectName("cbAddFiles");
  mbStart = new QPushButton("$QVT0882", this);
  mbStart->setObjectName("mbStart");
  mbStart->setToolTip("$QVT0280");
  mbStop = new QPushButton("$QVT1053", this);
  mbStop->setObjectName("mbStop");
  mbStop->setToolTip("$QVT0601");
  auto* pages = new QTabWidget(this);
  LogMemo = new QPlainTextEdit;
  LogMemo->setObjectName("LogMemo");
  LogMemo->setReadOnly(true);
  LogMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  pages->addTab(LogMemo, "$QVT0868");
  auto* results = new QWidget;
  lvFoundFiles = new QTreeWidget(results);
  lvFoundFiles->setObjectName("lvFoundFiles");
  lvFoundFiles->setRootIsDecorated(false);
  lvFoundFiles->setHeaderLabels({"$QVT1109", "$QVT0892", "$QVT0207", "$QVT0205"});
  lvFoundFiles->setColumnWidth(0, 400);
  lvFoundFiles->setColumnWidth(1, 100);
  lvFoundFiles->setColumnWidth(2, 100);
  // A tree header is not clickable by default, and sectionClicked would never fire. The widget's
  // own sorting stays off because it would move items away from the indexes of their model
  // records.
  lvFoundFiles->header()->setSectionsClickable(true);
  sbCopyToQurantine = new QPushButton("$QVT0371", results);
  sbCopyToQurantine->setObjectName("sbCopyToQurantine");
  mbDelete = new QPushButton("$QVT1088", results);
  mbDelete->setObjectName("mbDelete");
  auto* rl = new QVBoxLayout(results);
  rl->addWidget(lvFoundFiles, 1);
  auto* rb = new QHBoxLayout;
  rb->addWidget(sbCopyToQurantine);
  rb->addWidget(mbDelete);
  rb->addStretch(1);
  rl->addLayout(rb);
  pages->addTab(results, "$QVT0458");
  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName("StatusBar");

  auto* opts = new QVBoxLayout;
  auto* maskRow = new QHBoxLayout;
  maskRow->addWidget(new QLabel("$QVT0308:", this));
  maskRow->addWidget(edFilter, 1);
  opts->addLayout(maskRow);
  opts->addWidget(feSize);
  opts->addWidget(feDateC);
  opts->addWidget(feDateM);
  auto* textRow = new QHBoxLayout;
  textRow->addWidget(cbSearchText);
  textRow->addWidget(edText, 1);
  opts->addLayout(textRow);
  opts->addWidget(cbExcludeGoodFiles);
  opts->addWidget(cbExcludeWindowsTrusted);
  opts->addWidget(cbAddFiles);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(mbStart);
  buttons->addWidget(mbStop);
  buttons->addStretch(1);
  opts->addLayout(buttons);
  auto* top = new QHBoxLayout;
  top->addWidget(treeBox, 1);
  top->addLayout(opts, 1);
  auto* all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addWidget(pages, 1);
  all->addWidget(StatusBar);

  // The model sees typed text and ticks only after ReadControls, so it has to run before the
  // model's click method.
  connect(mbStart, &QPushButton::clicked, this, [this] {
    ReadControls();
    FModel.mbStartClick();
  });
  // Stop skips ReadControls, so option edits made meanwhile stay in the widgets until a later
  // action reads them.
  connect(mbStop, &QPushButton::clicked, this, [this] { FModel.mbStopClick(); });
  connect(sbCopyToQurantine, &QPushButton::clicked, this, [this] {
    ReadControls();
    FModel.sbCopyToQurantineClick();
  });
  connect(mbDelete, &QPushButton::clicked, this, [this] {
    ReadControls();
    FModel.mbDeleteClick();
  });
  // Ticks are stored by row number, so they are read before SortRows moves the records. Read
  // afterwards, the tick shown in row 0 would go to whichever record had moved there.
  connect(lvFoundFiles->header(), &QHeaderView::sectionClicked, this, [this](int c) {
    ReadControls();
    FModel.SortRows(c);
  });
  auto* timer = new QTimer(this);
  timer->setObjectName("Timer1");
  // Polls once a second instead of following every count change; a ScanCount of 120 and a
  // FoundCount of 3 end the text with "120/3". While a model call occupies this thread, the timer
  // can fire only when events are processed, as OnPump does.
  connect(timer, &QTimer::timeout, this, [this] {
    StatusBar->showMessage(QStr(FModel.StatusBar.Panels[0] + u"  " + IntToStr(FModel.ScanCount) +
                                u"/" + IntToStr(FModel.FoundCount)));
  });
  timer->start(1000);
  // Lets the model have waiting events handled in the middle of a long call, so that a click on
  // Stop or a repaint need not wait for its return. Other handlers of this window can therefore
  // run inside that call too.
  FModel.OnPump = [] { QApplication::processEvents(); };
  FModel.OnChanged = [this] { Sync(); };
  FModel.LogMemo.OnAppend = [this](const TLogLine& l) { LogMemo->appendPlainText(QStr(l.Text)); };
  FModel.LogMemo.OnClear = [this] { LogMemo->clear(); };
  // Runs once the widgets exist, so their keys can be replaced, and before Sync adds rows holding
  // file data.
  TranslateForm(this);
  Sync();
}

void TFileSearchDLGView::ReadControls() {
  FModel.edFilter.Text = StrQ(edFilter->currentText());
  FModel.cbSearchText.Checked = cbSearchText->isChecked();
  FModel.edText.Text = StrQ(edText->text());
  FModel.cbExcludeGoodFiles.Checked = cbExcludeGoodFiles->isChecked();
  FModel.cbExcludeWindowsTrusted.Checked = cbExcludeWindowsTrusted->isChecked();
  FModel.cbAddFiles.Checked = cbAddFiles->isChecked();
  // Stops at the shorter list: with 3 items shown and 5 records, records 0 to 2 take the ticks and
  // the last two keep theirs.
  for (int i = 0; i < lvFoundFiles->topLevelItemCount() && i < int(FModel.lvFoundFiles.size()); ++i)
    FModel.lvFoundFiles[size_t(i)].Checked =
        lvFoundFiles->topLevelItem(i)->checkState(0) == Qt::Checked;
}

// Leaves the option values alone, so a call during a search does not undo what the user has typed
// or ticked since the last read.
void TFileSearchDLGView::Sync() {
  edFilter->setEnabled(FModel.edFilter.Enabled);
  mbStart->setEnabled(FModel.mbStart.Enabled);
  mbStop->setEnabled(FModel.mbStop.Enabled);
  cbExcludeWindowsTrusted->setEnabled(FModel.cbExcludeWindowsTrusted.Enabled);
  ZShellTreeView->SyncStates();
  // A different row count, or an empty model list, rebuilds the list; with no records that simply
  // leaves it cleared.
  if (lvFoundFiles->topLevelItemCount() != int(FModel.lvFoundFiles.size()) ||
      FModel.lvFoundFiles.empty()) {
    lvFoundFiles->clear();
    QList<QTreeWidgetItem*> rows;
    for (const auto& r : FModel.lvFoundFiles) {
      // Passing the tree as parent appends the item at once, which gives it the same index as its
      // record.
      auto* it = new QTreeWidgetItem(
          lvFoundFiles, {QStr(r.Caption), QStr(r.Size), QStr(r.Created), QStr(r.Modified)});
      it->setCheckState(0, r.Checked ? Qt::Checked : Qt::Unchecked);
      rows.push_back(it);
    }
    FitTreeColumnsToRows(lvFoundFiles, rows);  // no name and no date cut
  } else {
    // With equal counts the items are rewritten in place, which keeps the scroll position and also
    // shows a new order after a sort. Column widths are not fitted again here.
    for (int i = 0; i < lvFoundFiles->topLevelItemCount(); ++i) {
      const auto& r = FModel.lvFoundFiles[size_t(i)];
      QTreeWidgetItem* it = lvFoundFiles->topLevelItem(i);
      it->setText(0, QStr(r.Caption));
      it->setText(1, QStr(r.Size));
      it->setText(2, QStr(r.Created));
      it->setText(3, QStr(r.Modified));
      it->setCheckState(0, r.Checked ? Qt::Checked : Qt::Unchecked);
    }
  }
}

// Other keys must reach QDialog, which closes the window on Escape and presses the default button
// on Enter.
void TFileSearchDLGView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    ShowHelpTopic(u"t_filesearch");
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void InstallFileSearchDialogView() {
  SetFileSearchDialogRunner([](TFileSearchDLG& dlg) {
    // Returns before any window is built, since exec would wait for an answer that cannot come.
    // The caller gets the same false as for a window closed without being accepted.
    if (ShellPlatform::NobodyCanAnswer()) return false;
    TFileSearchDLGView view(dlg, DialogParentWindow());
    return view.exec() == QDialog::Accepted;
  });
}
