/*
 * Shows a TStdManager as a modal Qt dialog with a toolbar, a filter tree and a grid. User actions
 * go to the model first; then Sync copies button and panel state back to the widgets, or FillGrid
 * rebuilds the rows. The model can ask for a repaint itself through OnChanged, which Sync connects
 * to FillGrid. FRows links grid rows to item indexes, and FFilling mutes the selection handlers
 * while the widgets are being filled. The view keeps a reference to the model, which must outlive
 * it.
 */
#include "shell/uStdManagerView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QSplitter>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/ui/zQtText.h"
#include "core/zMsgDlg.h"
#include "shell/uShellPlatform.h"

TStdManagerView::TStdManagerView(TStdManager& AModel, QWidget* parent)
    : QDialog(parent), FModel(AModel) {
  setObjectName("StdManager");
  resize(int(FModel.ClientWidth), int(FModel.ClientHeight));
  auto* layout = new QVBoxLayout(this);
  ToolBar1 = new QToolBar(this);
  ToolBar1->setObjectName("ToolBar1");
  layout->addWidget(ToolBar1);
  const std::vector<std::pair<TButtonState*, std::function<void()>>> actions = {
      {&FModel.tbRefresh, [this] { FModel.tbRefreshClick(); }},
      {&FModel.tbSaveHTMLLog, [this] { FModel.tbSaveHTMLLogClick(); }},
      {&FModel.tbRVWReport, [this] { FModel.tbRVWReportClick(); }},
      {&FModel.tbInetSearch, nullptr},
      {&FModel.tbFilter, nullptr},
      {&FModel.tbCopyToQurantine, [this] { FModel.tbCopyToQurantineClick(); }},
      {&FModel.tbQuarantineAll, [this] { FModel.tbQuarantineAllClick(); }},
      {&FModel.tbDivEnable, nullptr},
      {&FModel.tbEnableItem, [this] { FModel.tbEnableItemClick(); }},
      {&FModel.tbDisableItem, [this] { FModel.tbDisableItemClick(); }},
      {&FModel.tbRepair, nullptr},
      {&FModel.tbDelete, [this] { FModel.tbDeleteClick(); }},
  };
  for (const auto& [state, action] : actions) {
    auto* b = new QToolButton(ToolBar1);
    b->setObjectName(QStr(state->Name));
    // Drops the "tb" prefix: "tbRefresh" is shown as "Refresh".
    b->setText(QStr(state->Name.substr(2)));
    b->setToolTip(QStr(state->Hint));
    ToolBar1->addWidget(b);
    Buttons[state->Name] = b;
    // Entries without an action get no click handler here; tbFilter and tbInetSearch are wired
    // separately below.
    if (action)
      connect(b, &QToolButton::clicked, this, [this, action = action] {
        action();
        Sync();
      });
  }
  QToolButton* filter = Buttons[u"tbFilter"];
  filter->setCheckable(true);
  connect(filter, &QToolButton::toggled, this, [this](bool on) {
    // Down must be set before tbFilterClick, which relies on the new state. Sync then shows or
    // hides the panel accordingly.
    FModel.tbFilter.Down = on;
    FModel.tbFilterClick();
    Sync();
  });
  auto* menu = new QMenu(this);
  menu->setObjectName("pmGridPopUp");
  for (TMenuItemState* m : {&FModel.pmiGoogle, &FModel.pmiYandex, &FModel.pmiRambler}) {
    QAction* a = menu->addAction(QStr(m->Caption));
    a->setObjectName(QStr(m->Name));
    // The tag is copied when the menu is built, so a later change of the model's Tag does not
    // reach this handler.
    Integer tag = m->Tag;
    connect(a, &QAction::triggered, this, [this, tag] { FModel.InetSearchClick(tag); });
  }
  Buttons[u"tbInetSearch"]->setMenu(menu);
  Buttons[u"tbInetSearch"]->setPopupMode(QToolButton::MenuButtonPopup);

  auto* splitter = new QSplitter(this);
  splitter->setObjectName("Splitter");
  pnlFilter = new QWidget(splitter);
  pnlFilter->setObjectName("pnlFilter");
  pnlFilter->setMinimumSize(40, 40);
  auto* pl = new QVBoxLayout(pnlFilter);
  pl->setContentsMargins(0, 0, 0, 0);
  tvFilter = new QTreeWidget(pnlFilter);
  tvFilter->setObjectName("tvFilter");
  tvFilter->setHeaderHidden(true);
  pl->addWidget(tvFilter);
  dgData = new QTableWidget(splitter);
  dgData->setObjectName("dgData");
  dgData->setSelectionBehavior(QAbstractItemView::SelectRows);
  dgData->setSelectionMode(QAbstractItemView::SingleSelection);
  dgData->setEditTriggers(QAbstractItemView::NoEditTriggers);
  dgData->setAlternatingRowColors(true);
  layout->addWidget(splitter, 1);

  connect(
      tvFilter, &QTreeWidget::currentItemChanged, this,
      [this](QTreeWidgetItem* cur, QTreeWidgetItem*) {
        // Filling the tree also changes its current item; without this check that would count as a
        // user's choice and refilter the grid.
        if (FFilling) return;
        FModel.SelectFilterNode(
            cur ? static_cast<TFilterNode*>(cur->data(0, Qt::UserRole).value<void*>()) : nullptr);
        FillGrid();
      });
  connect(dgData, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
    // Qt reports row -1 when no cell is current. The bounds check also keeps a row that FRows does
    // not cover from being used as an index.
    if (FFilling || row < 0 || row >= int(FRows.size())) return;
    FModel.InvestigateDataset.GotoBookmark(FRows[size_t(row)]);
    Sync();
  });
  connect(dgData->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int col) {
    // Grid columns are created in the order of FModel.Columns, so the clicked section's index is
    // also the model's column index.
    FModel.GridTitleClick(col);
    FillGrid();
  });
  // Sync runs last because it connects OnChanged to FillGrid, which needs the finished grid.
  FillTree();
  FillGrid();
  Sync();
}

// Rebuilds the tree recursively from the model's nodes, restoring expansion and selection.
// FFilling stays set throughout, so restoring the selection does not call SelectFilterNode.
void TStdManagerView::FillTree() {
  FFilling = true;
  tvFilter->clear();
  std::function<void(TFilterNode&, QTreeWidgetItem*)> add = [&](TFilterNode& n,
                                                                QTreeWidgetItem* parent) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvFilter);
    item->setText(0, QStr(n.Caption));
    // The item holds a bare pointer to a node owned by the model's FilterTree. If those nodes are
    // ever replaced, the tree must be refilled before the user can select an item.
    item->setData(0, Qt::UserRole, QVariant::fromValue<void*>(&n));
    for (auto& c : n.Children) add(*c, item);
    item->setExpanded(n.Expanded);
    if (&n == FModel.SelectedNode) tvFilter->setCurrentItem(item);
  };
  for (auto& n : FModel.FilterTree) add(*n, nullptr);
  FFilling = false;
}

void TStdManagerView::FillGrid() {
  FFilling = true;
  // FRows must be renewed together with the grid, since the selection handler translates rows
  // through it. With visible items 0, 3 and 7, grid row 1 stands for item 3.
  FRows = FModel.VisibleRows();
  dgData->clear();
  // Columns must exist before their widths and titles can be set; clear has also removed the old
  // header labels.
  dgData->setColumnCount(int(FModel.Columns.size()));
  dgData->setRowCount(int(FRows.size()));
  QStringList titles;
  for (size_t c = 0; c < FModel.Columns.size(); c++) {
    titles << QStr(FModel.Columns[c].Title);
    dgData->setColumnWidth(int(c), int(FModel.Columns[c].Width));
  }
  dgData->setHorizontalHeaderLabels(titles);
  for (size_t r = 0; r < FRows.size(); r++) {
    // The colour belongs to the item, so it is asked for once per row and applied to each of its
    // cells. scNormal leaves the default text colour.
    TStdCellColor color = FModel.CellColor(FRows[r]);
    for (size_t c = 0; c < FModel.Columns.size(); c++) {
      const TGridColumn& col = FModel.Columns[c];
      auto* cell = new QTableWidgetItem(QStr(FModel.CellText(FRows[r], col)));
      Qt::Alignment align = col.Alignment == taCenter         ? Qt::AlignHCenter
                            : col.Alignment == taRightJustify ? Qt::AlignRight
                                                              : Qt::AlignLeft;
      // setTextAlignment replaces both directions at once, so vertical centring has to be added to
      // the horizontal flag.
      cell->setTextAlignment(align | Qt::AlignVCenter);
      if (color == scGood) cell->setForeground(Qt::darkGreen);
      if (color == scBad) cell->setForeground(Qt::red);
      dgData->setItem(int(r), int(c), cell);
    }
  }
  // Puts the selection back on the dataset's active record, whose row may have moved through
  // sorting or filtering. If the filter hides that record, no row matches and no cell is made
  // current here. FFilling is still set, so the dataset is not moved in return.
  Integer current = FModel.InvestigateDataset.ActiveIndex();
  for (size_t r = 0; r < FRows.size(); r++)
    if (FRows[r] == current) dgData->setCurrentCell(int(r), 0);
  FFilling = false;
}

void TStdManagerView::Sync() {
  setWindowTitle(QStr(FModel.Caption));
  for (TButtonState* b : FModel.ToolButtons()) {
    QToolButton* w = Buttons[b->Name];
    // A model button for which the constructor made no widget looks up as null and is skipped.
    if (!w) continue;
    w->setEnabled(b->Enabled);
    w->setVisible(b->Visible);
  }
  pnlFilter->setVisible(FModel.pnlFilter.Visible);
  // Connects only when nothing is set, so repeated calls do no harm and a handler installed by
  // someone else is kept.
  if (FModel.OnChanged == nullptr) FModel.OnChanged = [this] { FillGrid(); };
}

void InstallStdManagerView() {
  SetStdManagerService([](TStdManager& w) {
    // Returning here leaves ModalResult as it was, and no dialog is created that would wait for an
    // answer.
    if (ShellPlatform::NobodyCanAnswer()) return;
    TStdManagerView view(w);
    view.exec();
    w.ModalResult = view.result() == QDialog::Accepted ? mrOk : mrCancel;
    // The handler set by Sync captures the view, which is destroyed when this function ends.
    // Clearing it keeps the model from calling a dead view and lets a later view connect its own.
    w.OnChanged = nullptr;
  });
}
