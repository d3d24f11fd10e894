#include "shell/ui/uStdManagerView.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QScreen>
#include <QSplitter>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <limits>

#include "core/ui/zQtText.h"
#include "core/ui/zTranslateForm.h"
#include "core/ui/zWindowPlace.h"
#include "core/zMsgDlg.h"
#include "rtl/SysUtils.h"
#include "shell/uShellPlatform.h"

TStdManagerView::TStdManagerView(TStdManager& AModel, QWidget* parent)
    : QDialog(parent), FModel(AModel) {
  setObjectName("StdManager");
  // The program's help request (F1 in any of its windows) opens this window's topic.
  setProperty("HelpKeyword", QStr(FModel.HelpKeyword));
  resize(int(FModel.ClientWidth), int(FModel.ClientHeight));
  auto* layout = new QVBoxLayout(this);
  ToolBar1 = new QToolBar(this);
  ToolBar1->setObjectName("ToolBar1");
  layout->addWidget(ToolBar1);
  // The buttons left to right; null: a separator (tbDivEnable is the named one).
  const std::vector<std::pair<TButtonState*, std::function<void()>>> actions = {
      {&FModel.tbRefresh, [this] { FModel.tbRefreshClick(); }},
      {nullptr, nullptr},
      {&FModel.tbSaveHTMLLog, [this] { FModel.tbSaveHTMLLogClick(); }},
      {&FModel.tbRVWReport, [this] { FModel.tbRVWReportClick(); }},
      {&FModel.tbInetSearch, nullptr},
      {nullptr, nullptr},
      {&FModel.tbFilter, nullptr},
      {nullptr, nullptr},
      {&FModel.tbCopyToQurantine, [this] { FModel.tbCopyToQurantineClick(); }},
      {&FModel.tbQuarantineAll, [this] { FModel.tbQuarantineAllClick(); }},
      {&FModel.tbDivEnable, nullptr},
      {&FModel.tbEnableItem, [this] { FModel.tbEnableItemClick(); }},
      {&FModel.tbDisableItem, [this] { FModel.tbDisableItemClick(); }},
      {&FModel.tbRepair, nullptr},
      {nullptr, nullptr},
      {&FModel.tbDelete, [this] { FModel.tbDeleteClick(); }},
  };
  int separators = 0;
  for (const auto& [state, action] : actions) {
    if (!state || state == &FModel.tbDivEnable) {
      // A separator of its own (a line), not the toolbar's: it moves between the rows with the
      // buttons, as the same widget.
      const String name = state ? state->Name : u"-" + IntToStr(++separators);
      auto* line = new QFrame(ToolBar1);
      line->setObjectName(QStr(name));
      line->setFrameShape(QFrame::VLine);
      line->setFrameShadow(QFrame::Sunken);
      QAction* sep = ToolBar1->addWidget(line);
      sep->setObjectName(QStr(name));
      Actions[name] = sep;
      FTools.push_back({state, sep, true});
      continue;
    }
    auto* b = new QToolButton(ToolBar1);
    b->setObjectName(QStr(state->Name));
    b->setText(QStr(state->Caption));
    b->setToolTip(QStr(state->Hint));
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // A toolbar hides a widget through the action it answers for it, never through the widget.
    QAction* a = ToolBar1->addWidget(b);
    a->setObjectName(QStr(state->Name));
    Actions[state->Name] = a;
    Buttons[state->Name] = b;
    FTools.push_back({state, a, false});
    if (action)
      connect(b, &QToolButton::clicked, this, [this, action = action] {
        action();
        Sync();
      });
  }
  QToolButton* filter = Buttons[u"tbFilter"];
  filter->setCheckable(true);
  connect(filter, &QToolButton::toggled, this, [this](bool on) {
    FModel.tbFilter.Down = on;
    FModel.tbFilterClick();
    Sync();
  });
  auto* menu = new QMenu(this);
  menu->setObjectName("pmGridPopUp");
  for (TMenuItemState* m : {&FModel.pmiGoogle, &FModel.pmiYandex, &FModel.pmiRambler}) {
    QAction* a = menu->addAction(QStr(m->Caption));
    a->setObjectName(QStr(m->Name));
    a->setEnabled(m->Enabled);
    Integer tag = m->Tag;
    connect(a, &QAction::triggered, this, [this, tag] { FModel.InetSearchClick(tag); });
  }
  Buttons[u"tbInetSearch"]->setMenu(menu);
  Buttons[u"tbInetSearch"]->setPopupMode(QToolButton::InstantPopup);

  lbNotice = new QLabel(QStr(FModel.Notice), this);
  lbNotice->setObjectName("lbNotice");
  lbNotice->setWordWrap(true);
  lbNotice->setVisible(!FModel.Notice.empty());
  layout->addWidget(lbNotice);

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
  // The filter tree keeps the width its configuration gives it; what the window grows by goes
  // to the grid.
  Splitter = splitter;
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);

  connect(
      tvFilter, &QTreeWidget::currentItemChanged, this,
      [this](QTreeWidgetItem* cur, QTreeWidgetItem*) {
        if (FFilling) return;
        FModel.SelectFilterNode(
            cur ? static_cast<TFilterNode*>(cur->data(0, Qt::UserRole).value<void*>()) : nullptr);
        FillGrid();
      });
  connect(dgData, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
    if (FFilling || row < 0 || row >= int(FRows.size())) return;
    FModel.GoToItem(FRows[size_t(row)]);
    Sync();
  });
  connect(dgData->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int col) {
    FModel.GridTitleClick(col);
    FillGrid();
  });
  FSecondRow = FTools.size();
  FillTree();
  FillGrid();
  Sync();
  FitToolBar();
}

namespace {

// A caption of several words on two lines (the blank nearest its middle breaks it), or on one.
QString CaptionLines(const QString& AText, bool ATwo) {
  QString t = AText;
  t.replace(u'\n', u' ');
  if (!ATwo) return t;
  const int mid = int(t.size()) / 2;
  int cut = -1;
  for (int i = 0; i < t.size(); ++i)
    if (t[i] == u' ' && (cut < 0 || std::abs(i - mid) < std::abs(cut - mid))) cut = i;
  if (cut > 0) t[cut] = u'\n';
  return t;
}

}  // namespace

int TStdManagerView::RowWidth(QToolBar* ABar) const {
  const QMargins m = layout()->contentsMargins();
  return ABar->sizeHint().width() + m.left() + m.right() + 16;
}

void TStdManagerView::PlaceToolBar(bool ATwoLines, size_t ASecondRow) {
  for (auto& [name, b] : Buttons) {
    const QString t = CaptionLines(b->text(), ATwoLines);
    if (t != b->text()) b->setText(t);
  }
  FTwoLines = ATwoLines;
  if (ASecondRow != FSecondRow) {
    // (an action added by addWidget moves with its button)
    for (const TToolEntry& t : FTools) {
      ToolBar1->removeAction(t.Action);
      ToolBar2->removeAction(t.Action);
    }
    for (size_t i = 0; i < FTools.size(); ++i)
      (i < ASecondRow ? ToolBar1 : ToolBar2)->addAction(FTools[i].Action);
    FSecondRow = ASecondRow;
  }
  ToolBar2->setVisible(FSecondRow < FTools.size());
  Sync();
}

int TStdManagerView::ArrangedWidth() const {
  return FSecondRow < FTools.size() ? std::max(RowWidth(ToolBar1), RowWidth(ToolBar2))
                                    : RowWidth(ToolBar1);
}

void TStdManagerView::ArrangeToolBar(int AWidth) {
  // The captions on one line in one row where the width holds them; else on two lines; else the
  // last groups in a second row, which begins at a separator (which it does not show), with as
  // many groups in the first row as it holds; where no split holds both rows the one whose wider
  // row is the narrowest.
  if (FArranging) return;
  FArranging = true;
  const size_t all = FTools.size();
  PlaceToolBar(false, all);
  if (ArrangedWidth() > AWidth) PlaceToolBar(true, all);
  if (ArrangedWidth() > AWidth) {
    size_t best = all;
    int bestWidth = std::numeric_limits<int>::max();
    for (size_t split = all - 1; split > 1; --split) {
      if (!FTools[split].Separator) continue;
      PlaceToolBar(true, split);
      const int w = ArrangedWidth();
      if (w <= AWidth) {
        best = split;
        break;
      }
      if (w < bestWidth) {
        bestWidth = w;
        best = split;
      }
    }
    PlaceToolBar(true, best);
  }
  FArranging = false;
}

void TStdManagerView::FitToolBar() {
  // No button hides behind the toolbar's overflow arrow, at any width of the window: the window
  // is never narrower than the toolbar's most compact arrangement (captions on two lines, two
  // rows), whatever the screen, and opens as wide as its buttons in one row where the screen
  // allows it; every width between gets the arrangement it holds (ArrangeToolBar).
  ensurePolished();
  ToolBar2 = new QToolBar(this);
  ToolBar2->setObjectName("ToolBar2");
  ToolBar2->setVisible(false);
  static_cast<QBoxLayout*>(layout())->insertWidget(1, ToolBar2);
  ArrangeToolBar(0);
  const int least = ArrangedWidth();
  ArrangeToolBar(std::numeric_limits<int>::max());
  const int full = ArrangedWidth();
  int room = std::numeric_limits<int>::max();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    room = screen->availableGeometry().width();
  setMinimumWidth(std::min(least, room));
  const int width = std::max(this->width(), std::min(full, room));
  if (width != this->width()) resize(width, height());
  // The filter tree at the width its configuration gives it, the grid beside it as wide as its
  // columns where the screen allows that too (no title cut at the grid's edge at first sight).
  if (FModel.pnlFilter.Visible)
    Splitter->setSizes(
        {int(FModel.FilterPanelWidth), std::max(1, width - int(FModel.FilterPanelWidth))});
  WidenToShowColumns(this, {dgData});
  ArrangeToolBar(this->width());
}

void TStdManagerView::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  if (ToolBar2) ArrangeToolBar(width());
}

void TStdManagerView::FillTree() {
  FFilling = true;
  tvFilter->clear();
  std::function<void(TFilterNode&, QTreeWidgetItem*)> add = [&](TFilterNode& n,
                                                                QTreeWidgetItem* parent) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvFilter);
    item->setText(0, QStr(n.Caption));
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
  FRows = FModel.VisibleRows();
  dgData->clear();
  dgData->setColumnCount(int(FModel.Columns.size()));
  dgData->setRowCount(int(FRows.size()));
  QStringList titles;
  for (size_t c = 0; c < FModel.Columns.size(); c++) titles << QStr(FModel.Columns[c].Title);
  dgData->setHorizontalHeaderLabels(titles);
  for (size_t c = 0; c < FModel.Columns.size(); c++)
    dgData->setColumnWidth(int(c), int(FModel.Columns[c].Width));
  for (size_t r = 0; r < FRows.size(); r++) {
    TStdCellColor color = FModel.CellColor(FRows[r]);
    for (size_t c = 0; c < FModel.Columns.size(); c++) {
      const TGridColumn& col = FModel.Columns[c];
      auto* cell = new QTableWidgetItem(QStr(FModel.CellText(FRows[r], col)));
      Qt::Alignment align = col.Alignment == taCenter         ? Qt::AlignHCenter
                            : col.Alignment == taRightJustify ? Qt::AlignRight
                                                              : Qt::AlignLeft;
      cell->setTextAlignment(align | Qt::AlignVCenter);
      if (color == scGood) cell->setForeground(Qt::darkGreen);
      if (color == scBad) cell->setForeground(Qt::red);
      dgData->setItem(int(r), int(c), cell);
    }
  }
  // A column is at least as wide as its title and its texts, in every language.
  FitColumnsToTexts(dgData);
  // After a Delete took the current item away no row is the target until the user picks one.
  Integer current = FModel.HasTarget() ? FModel.InvestigateDataset.ActiveIndex() : -1;
  dgData->setCurrentItem(nullptr);
  dgData->clearSelection();
  for (size_t r = 0; r < FRows.size(); r++)
    if (FRows[r] == current) dgData->setCurrentCell(int(r), 0);
  FFilling = false;
}

void TStdManagerView::Sync() {
  setWindowTitle(QStr(FModel.Caption));
  for (TButtonState* b : FModel.ToolButtons()) {
    if (auto w = Buttons.find(b->Name); w != Buttons.end()) w->second->setEnabled(b->Enabled);
    if (auto a = Actions.find(b->Name); a != Actions.end()) a->second->setEnabled(b->Enabled);
  }
  // A button shows as its model says; a separator only between two groups that each show a
  // button.
  bool before = false;
  QAction* pending = nullptr;
  for (size_t i = 0; i < FTools.size(); ++i) {
    const TToolEntry& t = FTools[i];
    if (i == FSecondRow) {  // a row begins with a button
      before = false;
      pending = nullptr;
    }
    if (t.Separator) {
      t.Action->setVisible(false);
      if (before && (!t.State || t.State->Visible) && !pending) pending = t.Action;
      continue;
    }
    t.Action->setVisible(t.State->Visible);
    if (!t.State->Visible) continue;
    if (pending) pending->setVisible(true);
    pending = nullptr;
    before = true;
  }
  pnlFilter->setVisible(FModel.pnlFilter.Visible);
  if (FModel.OnChanged == nullptr) FModel.OnChanged = [this] { FillGrid(); };
}

void TStdManagerView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    FModel.HelpClick();
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void InstallStdManagerView() {
  SetStdManagerService([](TStdManager& w) {
    if (ShellPlatform::NobodyCanAnswer()) return;
    TStdManagerView view(w);
    view.exec();
    w.ModalResult = view.result() == QDialog::Accepted ? mrOk : mrCancel;
    w.OnChanged = nullptr;
  });
}
