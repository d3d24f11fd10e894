/*
 * Presents a TInfectedView model as a dialog and passes the user's actions back to it. The model
 * holds the state: Do runs one of its commands and SyncFromModel then refills both lists, while
 * picking a day or sorting refills only the records and the status text. Table rows stand in the
 * order of the model's records, so a row's index is also the record's index. FSyncing is on while
 * widgets are filled, so that the signals this raises are not taken for the user's actions.
 */
#include "shell/ui/uInfectedViewView.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/ui/zQtText.h"
#include "core/ui/zTranslateForm.h"
#include "core/ui/zWindowPlace.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "shell/uShellPlatform.h"

namespace {

// Reads the state once. Later changes of Enabled are followed only for the two folder buttons, in
// SyncFromModel.
QPushButton* Button(QWidget* AParent, const TButtonState& AState) {
  auto* b = new QPushButton(QStr(AState.Caption), AParent);
  b->setObjectName(QStr(AState.Name));
  b->setToolTip(QStr(AState.Hint));
  return b;
}

QAction* MenuItem(QMenu* AMenu, const TMenuItemState& AState) {
  QAction* a = AMenu->addAction(QStr(AState.Caption));
  a->setObjectName(QStr(AState.Name));
  return a;
}

}  // namespace

// The dialog keeps a reference to AModel, which must outlive it.
TInfectedViewView::TInfectedViewView(TInfectedView& AModel, QWidget* parent)
    : QDialog(parent), FModel(AModel) {
  setObjectName("InfectedView");
  // The main window's event filter reads this property from the window in which F1 was pressed.
  setProperty("HelpKeyword", QStr(FModel.HelpKeyword));
  setWindowTitle(QStr(FModel.Caption));
  setMinimumSize(TInfectedView::MinWidth, TInfectedView::MinHeight);

  // The day folders.
  auto* days = new QGroupBox(QStr(FModel.gbDirList.Caption), this);
  days->setObjectName(QStr(FModel.gbDirList.Name));
  lbDirList = new QListWidget(days);
  lbDirList->setObjectName(QStr(FModel.lbDirList.Name));
  lbDirList->setContextMenuPolicy(Qt::CustomContextMenu);
  pmDirList = new QMenu(this);
  pmDirList->setObjectName("pmDirList");
  QAction* dirRefresh = MenuItem(pmDirList, FModel.pmDirRefresh);
  dirRefresh->setShortcut(Qt::Key_F5);
  // F5 is bound twice, once for each list. With the widget context the list that has the focus
  // decides, and the two do not clash.
  dirRefresh->setShortcutContext(Qt::WidgetShortcut);
  // A widget shortcut works only on widgets the action was added to; being in the pop-up menu is
  // not enough.
  lbDirList->addAction(dirRefresh);
  mbDeleteFolder = Button(days, FModel.mbDeleteFolder);
  mbClearQurantine = Button(days, FModel.mbClearQurantine);
  auto* dl = new QVBoxLayout(days);
  dl->addWidget(lbDirList, 1);
  dl->addWidget(mbDeleteFolder);
  dl->addWidget(mbClearQurantine);

  // The records of the day.
  lvFiles = new QTreeWidget(this);
  lvFiles->setObjectName("lvFiles");
  lvFiles->setRootIsDecorated(false);
  lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  // One row at a time, matching the single Selected index of the model; several records are marked
  // with the check boxes instead.
  lvFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  lvFiles->setAllColumnsShowFocus(true);
  lvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  QStringList header;
  // ColumnTags gives the order on screen and Columns is indexed by tag. With tags {3, 1} the
  // headers are Columns[3], then Columns[1].
  for (Integer tag : FModel.ColumnTags) header << QStr(FModel.Columns[size_t(tag)]);
  lvFiles->setColumnCount(int(FModel.ColumnTags.size()));
  lvFiles->setHeaderLabels(header);
  lvFiles->header()->setSectionsClickable(true);
  // Every column as wide as its texts (a long path scrolls, it is never cut).
  lvFiles->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  lvFiles->header()->setStretchLastSection(false);
  lvFiles->setTextElideMode(Qt::ElideNone);
  lvFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  pmFiles = new QMenu(this);
  pmFiles->setObjectName("pmFiles");
  QAction* checkAll = MenuItem(pmFiles, FModel.pmCheckAll);
  QAction* uncheckAll = MenuItem(pmFiles, FModel.pmUncheckAll);
  QAction* invert = MenuItem(pmFiles, FModel.pmInvertChecks);
  pmFiles->addSeparator();
  QAction* filesRefresh = MenuItem(pmFiles, FModel.pmFilesRefresh);
  filesRefresh->setShortcut(Qt::Key_F5);
  filesRefresh->setShortcutContext(Qt::WidgetShortcut);
  lvFiles->addAction(filesRefresh);

  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName("StatusBar");
  StatusBar->setSizeGripEnabled(false);

  sbDeleteFiles = Button(this, FModel.sbDeleteFiles);
  sbCreateArchive = Button(this, FModel.sbCreateArchive);
  sbRunAutoqurantine = Button(this, FModel.sbRunAutoqurantine);
  sbRunAddByList = Button(this, FModel.sbRunAddByList);
  sbRestoreFile = Button(this, FModel.sbRestoreFile);

  auto* buttons = new QHBoxLayout;
  for (QPushButton* b :
       {sbRestoreFile, sbDeleteFiles, sbCreateArchive, sbRunAutoqurantine, sbRunAddByList})
    buttons->addWidget(b);
  buttons->addStretch(1);
  auto* middle = new QHBoxLayout;
  middle->addWidget(days, 0);
  middle->addWidget(lvFiles, 1);
  auto* all = new QVBoxLayout(this);
  all->addLayout(buttons);
  all->addLayout(middle, 1);
  all->addWidget(StatusBar);

  // What the user does.
  connect(lbDirList, &QListWidget::currentRowChanged, this, [this](int row) {
    if (FSyncing || row < 0) return;
    FModel.SelectDay(row);
    SyncFiles();
  });
  // The position arrives in the coordinates of the viewport, not of the list with its frame, so it
  // is mapped from there.
  connect(lbDirList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmDirList->popup(lbDirList->viewport()->mapToGlobal(p)); });
  connect(lvFiles, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmFiles->popup(lvFiles->viewport()->mapToGlobal(p)); });
  // The selected row, whichever way it moved (mouse, keys), is what Restore and Delete act on
  // when nothing is ticked.
  connect(lvFiles, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (FSyncing) return;
    // An empty selection is passed on as -1, so that the model does not keep acting on a row no
    // longer selected.
    const QList<QTreeWidgetItem*> rows = lvFiles->selectedItems();
    FModel.Select(rows.isEmpty() ? -1 : lvFiles->indexOfTopLevelItem(rows.first()));
  });
  // A tick reaches the model by row index. Only the status text is shown anew; refilling the table
  // from inside its own change signal would delete the item being handled.
  connect(lvFiles, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
    if (FSyncing) return;
    FModel.SetChecked(size_t(lvFiles->indexOfTopLevelItem(item)),
                      item->checkState(0) == Qt::Checked);
    StatusBar->showMessage(QStr(FModel.StatusBar));
  });
  // The model sorts, not the widget: if the table reordered its rows alone, row indexes would no
  // longer match the records. The column is turned into its tag first, since the two numbers can
  // differ.
  connect(lvFiles->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    if (column < 0 || size_t(column) >= FModel.ColumnTags.size()) return;
    FModel.SortBy(FModel.ColumnTags[size_t(column)]);
    SyncFiles();
  });
  connect(dirRefresh, &QAction::triggered, this, [this] { Do(&TInfectedView::RefreshDirList); });
  // Both refresh commands reread the day folders, and Do then refills the records too.
  connect(filesRefresh, &QAction::triggered, this, [this] { Do(&TInfectedView::RefreshDirList); });
  connect(checkAll, &QAction::triggered, this, [this] { Do(&TInfectedView::CheckAll); });
  connect(uncheckAll, &QAction::triggered, this, [this] { Do(&TInfectedView::UncheckAll); });
  connect(invert, &QAction::triggered, this, [this] { Do(&TInfectedView::InvertChecks); });
  connect(mbDeleteFolder, &QPushButton::clicked, this,
          [this] { Do(&TInfectedView::mbDeleteFolderClick); });
  connect(mbClearQurantine, &QPushButton::clicked, this,
          [this] { Do(&TInfectedView::mbClearQurantineClick); });
  connect(sbDeleteFiles, &QPushButton::clicked, this,
          [this] { Do(&TInfectedView::sbDeleteFilesClick); });
  connect(sbCreateArchive, &QPushButton::clicked, this,
          [this] { Do(&TInfectedView::sbCreateArchiveClick); });
  connect(sbRunAutoqurantine, &QPushButton::clicked, this,
          [this] { Do(&TInfectedView::sbRunAutoqurantineClick); });
  connect(sbRunAddByList, &QPushButton::clicked, this,
          [this] { Do(&TInfectedView::sbRunAddByListClick); });
  connect(sbRestoreFile, &QPushButton::clicked, this,
          [this] { Do(&TInfectedView::sbRestoreFileClick); });

  // Translation comes before the first fill, so that SyncFiles measures the columns with the
  // header texts it leaves.
  TranslateForm(this);
  SyncFromModel();
}

// Runs the command to its end and then refills everything, because a command may change days,
// records and buttons alike.
void TInfectedViewView::Do(void (TInfectedView::*ACommand)()) {
  (FModel.*ACommand)();
  SyncFromModel();
}

void TInfectedViewView::SyncFromModel() {
  FSyncing = true;
  lbDirList->clear();
  for (const String& day : FModel.lbDirList.Items) lbDirList->addItem(QStr(day));
  // Set under FSyncing, so the row handler does not call SelectDay again. An ItemIndex of -1
  // leaves no day current.
  lbDirList->setCurrentRow(FModel.lbDirList.ItemIndex);
  mbDeleteFolder->setEnabled(FModel.mbDeleteFolder.Enabled);
  mbClearQurantine->setEnabled(FModel.mbClearQurantine.Enabled);
  // Cleared before the call because SyncFiles sets and clears the flag itself. The flag does not
  // nest: after that call it is off, whatever it was before.
  FSyncing = false;
  SyncFiles();
}

// Rebuilds the whole table from the model's records, then restores the selected row and the status
// text.
void TInfectedViewView::SyncFiles() {
  FSyncing = true;
  lvFiles->clear();
  for (const TInfectedRecord& r : FModel.lvFiles) {
    QStringList cells;
    for (Integer tag : FModel.ColumnTags) {
      // Any tag other than 1 to 4 shows r.Shown. With ColumnTags {0, 1, 3} a row reads Shown,
      // Virus, SizeShown.
      const String& text = tag == 1   ? r.Virus
                           : tag == 2 ? r.Infected
                           : tag == 3 ? r.SizeShown
                           : tag == 4 ? r.Machine
                                      : r.Shown;
      cells << QStr(text);
    }
    auto* item = new QTreeWidgetItem(cells);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // The check box sits in the first column on screen, whatever tag that column has; the
    // itemChanged handler reads column 0 for the same reason.
    item->setCheckState(0, r.Checked ? Qt::Checked : Qt::Unchecked);
    // Sizes line up on the right. The test goes by tag, so the alignment follows the column if the
    // order changes.
    for (int c = 0; c < cells.size(); ++c)
      if (FModel.ColumnTags[size_t(c)] == 3)
        item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    lvFiles->addTopLevelItem(item);
  }
  // The index is checked against the new rows, since the list may have become shorter than the old
  // selection. Out of range, no row is made current.
  if (FModel.Selected >= 0 && FModel.Selected < lvFiles->topLevelItemCount())
    lvFiles->setCurrentItem(lvFiles->topLevelItem(FModel.Selected));
  StatusBar->showMessage(QStr(FModel.StatusBar));
  // Every column whole (the virus names are long), as far as the screen allows.
  lvFiles->header()->resizeSections(QHeaderView::ResizeToContents);
  WidenToShowColumns(this, {lvFiles});
  // Dropped only after selecting and resizing, since setCurrentItem also raises the selection
  // signal.
  FSyncing = false;
}

// The event is accepted so that F1 does not travel on and open help a second time.
void TInfectedViewView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    ShowHelpTopic(FModel.HelpKeyword);
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

// The service returns false without opening a window when nobody can answer; exec would otherwise
// wait without end. When it does open, it blocks until the dialog closes, so the model needs to
// live only for the length of the call.
void InstallInfectedViewView() {
  SetInfectedViewService([](TInfectedView& m) {
    if (ShellPlatform::NobodyCanAnswer()) return false;
    TInfectedViewView view(m);
    return view.exec() == QDialog::Accepted;
  });
}
