/*
 * Presents a TKeyloggerManager as a dialog with a grid of modules, and forwards buttons and menu
 * commands to it. The manager's table has its titles in row 0, so grid row r is the manager's row
 * r + 1 wherever the two meet. Moving in the grid tells the manager which row is selected, and
 * only the refresh button reads the list into the grid again.
 */
#include "shell/ui/uKeyloggerManagerView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/ui/zQtText.h"
#include "core/ui/zTranslateForm.h"
#include "core/ui/zWindowPlace.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "shell/uShellPlatform.h"

namespace {
// A button without a caption shows its hint as text, so that it is not left blank.
QToolButton* Button(QWidget* parent, const TButtonState& s) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QStr(s.Name));
  b->setToolTip(QStr(s.Hint));
  b->setText(QStr(s.Caption.empty() ? s.Hint : s.Caption));
  return b;
}
}  // namespace

// AManager is kept by reference and has to outlive the dialog.
TKeyloggerManagerView::TKeyloggerManagerView(TKeyloggerManager& AManager, QWidget* parent)
    : QDialog(parent), FManager(AManager) {
  setObjectName("KeyloggerManager");
  setProperty("HelpKeyword", QStringLiteral("t_InjectedDll"));
  // A message key, not a title: TranslateForm below puts in the text of the interface language.
  setWindowTitle("$QVT0394");
  resize(760, 420);
  sbRefresh = Button(this, AManager.sbRefresh);
  sbSaveLog = Button(this, AManager.sbSaveLog);
  sbRVWRep = Button(this, AManager.sbRVWRep);
  sbCopyToQurantine = Button(this, AManager.sbCopyToQurantine);
  sbQuarantineAll = Button(this, AManager.sbQuarantineAll);
  dgKeyloggerModules = new QTableWidget(this);
  dgKeyloggerModules->setObjectName("dgKeyloggerModules");
  // RefreshGrid fills the same four columns with a fixed count, so both places change together.
  dgKeyloggerModules->setColumnCount(4);
  dgKeyloggerModules->setEditTriggers(QAbstractItemView::NoEditTriggers);
  dgKeyloggerModules->setSelectionBehavior(QAbstractItemView::SelectRows);
  dgKeyloggerModules->setContextMenuPolicy(Qt::CustomContextMenu);
  pmKernelTablePopUp = new QMenu(this);
  pmKernelTablePopUp->setObjectName("pmKernelTablePopUp");
  // Enabled is read once, when the menu is built; the view does not follow later changes of it.
  auto addItem = [this](const TMenuItemState& s, void (TKeyloggerManager::*fn)()) {
    QAction* a = pmKernelTablePopUp->addAction(QStr(s.Caption));
    a->setObjectName(QStr(s.Name));
    a->setEnabled(s.Enabled);
    TKeyloggerManager* manager = &FManager;
    // fn is captured by copy because it is a parameter of addItem, gone by the time the action
    // fires.
    connect(a, &QAction::triggered, this, [manager, fn] { (manager->*fn)(); });
  };
  addItem(AManager.mmQurantine, &TKeyloggerManager::sbCopyToQurantineClick);
  pmKernelTablePopUp->addSeparator();
  addItem(AManager.MenuItem5, &TKeyloggerManager::MenuItem5Click);
  addItem(AManager.MenuItem6, &TKeyloggerManager::MenuItem6Click);
  addItem(AManager.MenuItem7, &TKeyloggerManager::MenuItem7Click);
  connect(dgKeyloggerModules, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    pmKernelTablePopUp->popup(dgKeyloggerModules->viewport()->mapToGlobal(p));
  });
  // The first grid row, 0, selects the manager's row 1. With no current cell the row is -1, which
  // selects 0, the title row. The manager decides whether a copy is possible, so its button state
  // is read after SelectRow.
  connect(dgKeyloggerModules, &QTableWidget::currentCellChanged, this,
          [this](int row, int, int, int) {
            FManager.SelectRow(row + 1);
            sbCopyToQurantine->setEnabled(FManager.sbCopyToQurantine.Enabled);
          });
  // The manager rebuilds its list first; the grid only shows what is there.
  connect(sbRefresh, &QToolButton::clicked, this, [this] {
    FManager.sbRefreshClick();
    RefreshGrid();
  });
  connect(sbSaveLog, &QToolButton::clicked, this, [this] { FManager.sbSaveLogClick(); });
  connect(sbRVWRep, &QToolButton::clicked, this, [this] { FManager.sbRVWRepClick(); });
  connect(sbCopyToQurantine, &QToolButton::clicked, this,
          [this] { FManager.sbCopyToQurantineClick(); });
  connect(sbQuarantineAll, &QToolButton::clicked, this,
          [this] { FManager.sbQuarantineAllClick(); });

  auto* bar = new QHBoxLayout;
  for (QToolButton* b : {sbRefresh, sbSaveLog, sbRVWRep, sbCopyToQurantine, sbQuarantineAll})
    bar->addWidget(b);
  bar->addStretch(1);
  auto* all = new QVBoxLayout(this);
  all->addLayout(bar);
  all->addWidget(dgKeyloggerModules, 1);
  // Translated before RefreshGrid, which takes the column titles from the manager and sets them
  // itself.
  TranslateForm(this);
  RefreshGrid();
  // Every column whole at first sight (the titles of every language), where the screen has room.
  WidenToShowColumns(this, {dgKeyloggerModules});
}

// With three modules the grid has rows 0 to 2, filled from the manager's rows 1 to 3, while its
// row 0 supplies the titles.
void TKeyloggerManagerView::RefreshGrid() {
  QStringList header;
  for (int c = 0; c < 4; ++c) header << QStr(FManager.CellText(c, 0));
  dgKeyloggerModules->setHorizontalHeaderLabels(header);
  const int rows = int(FManager.FModulesList.size());
  // Rows beyond the new count are dropped here, with their items; an empty list leaves only the
  // titles.
  dgKeyloggerModules->setRowCount(rows);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 4; ++c) {
      auto* item = new QTableWidgetItem(QStr(FManager.CellText(c, r + 1)));
      // Each fill makes new items, so green from an earlier list cannot stay on a row that is no
      // longer good.
      if (FManager.RowIsGood(r + 1)) item->setForeground(QColor(0, 128, 0));
      // The table takes ownership of the item and deletes the one that was in the cell.
      dgKeyloggerModules->setItem(r, c, item);
    }
  // The titles come after the window's translation: each column is at least as wide as its title
  // and its texts, in every language.
  FitColumnsToTexts(dgKeyloggerModules);
}

// Opens the same topic as the HelpKeyword property set in the constructor; the two are separate
// texts and have to agree.
void TKeyloggerManagerView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    ShowHelpTopic(u"t_InjectedDll");
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

// Returns false at once when nobody can answer, instead of waiting in a dialog. Otherwise the view
// lives on the stack for one modal run, and the result is true only if the dialog was accepted.
void InstallKeyloggerManagerView() {
  SetKeyloggerManagerService([](TKeyloggerManager& m) {
    if (ShellPlatform::NobodyCanAnswer()) return false;
    TKeyloggerManagerView view(m);
    return view.exec() == QDialog::Accepted;
  });
}
