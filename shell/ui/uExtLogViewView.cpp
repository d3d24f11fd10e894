/*
 * Shows the entries of a log model in a three-column table with check pictures, a context menu,
 * action buttons and a timer. The window holds no log data of its own: clicks, keys and timer
 * ticks go to the model, which calls OnChanged, and Refresh then reads the cells again. Row 0 of
 * the model is the header, so table row r stands for model row r + 1 wherever the two meet. One
 * window is built by the caller and shown again on each service call.
 */
#include "shell/ui/uExtLogViewView.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "core/ui/zQtText.h"
#include "core/ui/zTranslateForm.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "engine/zVirFileList.h"
#include "shell/uExtLogView.h"
#include "shell/uShellPlatform.h"
#include "shell/ui/uGUIShared.h"

namespace {

QString Tr(const String& s) { return QStr(TranslateStr(s)); }

// Column 0: the check picture at the cell's left, the file name 16 pixels further.
class TCheckCellDelegate : public QStyledItemDelegate {
 public:
  TCheckCellDelegate(TExtLogView& AModel, TGUIShared* AShared, QObject* AParent)
      : QStyledItemDelegate(AParent), FModel(AModel), FShared(AShared) {}
  // Paints a cell in three layers: the style's background and selection, the check picture, then
  // the name. The check state is read from the model at paint time and is not kept in the table
  // item.
  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem o(option);
    initStyleOption(&o, index);
    const TVirusRec* r = FModel.Entry(index.row() + 1);
    if (!r) return;  // the empty list's one row draws nothing
    // With the text emptied, the style draws the cell without the name, which would otherwise
    // appear a second time at the unshifted place.
    o.text.clear();
    o.widget->style()->drawControl(QStyle::CE_ItemViewItem, &o, p, o.widget);
    // Picture 2 is the checked box and 1 the unchecked one; a list too short for the index leaves
    // the box out.
    const size_t pic = r->Checked ? 2 : 1;
    // The box stands in the middle of the row's height, as the name beside it does.
    if (FShared && FShared->ilStateImageList.size() > pic) {
      const QPixmap& box = FShared->ilStateImageList[pic];
      // A pixmap counts device pixels, the cell logical ones. A picture 32 high at ratio 2 takes
      // 16, so in a row 20 high it starts 2 below the top.
      const int h = int(box.height() / box.devicePixelRatio());
      p->drawPixmap(option.rect.left(), option.rect.top() + (option.rect.height() - h) / 2, box);
    }
    QRect text = option.rect.adjusted(16, 0, 0, 0);
    // The name as the log gives it (on this computer its own path): the cell's text.
    p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
  }

 private:
  TExtLogView& FModel;
  TGUIShared* FShared;
};

}  // namespace

TExtLogViewView::TExtLogViewView(TExtLogView& AModel, TGUIShared* AShared, QWidget* AParent)
    : QDialog(AParent), FModel(AModel), FShared(AShared) {
  setObjectName(QStringLiteral("ExtLogView"));
  setWindowTitle(Tr(FModel.Caption));
  setProperty("HelpKeyword", QStr(FModel.HelpKeyword));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  dgLog = new QTableWidget(this);
  dgLog->setObjectName(QStringLiteral("dgLog"));
  dgLog->setColumnCount(3);
  dgLog->verticalHeader()->hide();
  dgLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
  dgLog->setSelectionMode(QAbstractItemView::SingleSelection);
  dgLog->setSelectionBehavior(QAbstractItemView::SelectItems);
  dgLog->horizontalHeader()->setSectionsClickable(true);
  dgLog->horizontalHeader()->setStretchLastSection(true);
  dgLog->setColumnWidth(0, 320);
  dgLog->setColumnWidth(1, 260);
  dgLog->setItemDelegateForColumn(0, new TCheckCellDelegate(FModel, FShared, dgLog));
  // Mouse presses arrive at the viewport and keys at the table itself, so eventFilter has to watch
  // both.
  dgLog->viewport()->installEventFilter(this);
  dgLog->installEventFilter(this);
  layout->addWidget(dgLog, 1);
  connect(dgLog->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int col) { FModel.HeaderClick(col); });

  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("PopupMenu1"));
  // Lists the menu entries in display order, each with its model state and the method its click
  // calls.
  struct Item {
    TMenuItemState* state;
    void (TExtLogView::*click)();
    bool separatorAfter;
  } items[] = {{&FModel.N4, &TExtLogView::N4Click, false},
               {&FModel.N3, &TExtLogView::N3Click, false},
               {&FModel.Keylogger1, &TExtLogView::Keylogger1Click, false},
               {&FModel.N1, &TExtLogView::N1Click, false},
               {&FModel.N2, &TExtLogView::N2Click, true},
               {&FModel.N8, &TExtLogView::N8Click, false},
               {&FModel.N9, &TExtLogView::N9Click, false},
               {&FModel.N7, &TExtLogView::N7Click, false}};
  for (const Item& it : items) {
    QAction* a = menu->addAction(Tr(it.state->Caption));
    a->setObjectName(QStr(it.state->Name));
    // Copied into a local because the connected lambda outlives the items array; capturing the
    // loop reference would leave it dangling.
    auto click = it.click;
    TExtLogView* model = &FModel;
    connect(a, &QAction::triggered, this, [model, click] { (model->*click)(); });
    if (it.separatorAfter) menu->addSeparator();
  }
  dgLog->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position is given in viewport coordinates, so the viewport and not the table maps it to
  // the screen.
  connect(dgLog, &QWidget::customContextMenuRequested, this,
          [this, menu](const QPoint& pos) { menu->popup(dgLog->viewport()->mapToGlobal(pos)); });

  auto* buttons = new QHBoxLayout;
  // Adds a button for a model state. A picture of -1 means no icon, and the sign is tested before
  // the cast, which would turn -1 into a huge index.
  auto button = [this, buttons](TButtonState& state, int picture, void (TExtLogView::*click)()) {
    auto* b = new QPushButton(Tr(state.Caption), this);
    b->setObjectName(QStr(state.Name));
    if (picture >= 0 && FShared && size_t(picture) < FShared->ilButtons.size())
      b->setIcon(QIcon(FShared->ilButtons[size_t(picture)]));
    TExtLogView* model = &FModel;
    connect(b, &QPushButton::clicked, this, [model, click] { (model->*click)(); });
    buttons->addWidget(b);
  };
  button(FModel.mbCopyToQurantine, 3, &TExtLogView::mbCopyToQurantineClick);
  button(FModel.mbDelete, 6, &TExtLogView::mbDeleteClick);
  button(FModel.mbSaveAsCSV, -1, &TExtLogView::mbSaveAsCSVClick);
  buttons->addStretch(1);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("OKButton"));
  connect(ok, &QPushButton::clicked, this, [this] { done(mrOk); });
  buttons->addWidget(ok);
  layout->addLayout(buttons);
  resize(760, 420);

  FTimer = new QTimer(this);
  FTimer->setObjectName(QStr(FModel.Timer1.Name));
  connect(FTimer, &QTimer::timeout, this, [this] { FModel.Timer1Timer(); });
  // Runs only if the model has the timer enabled when the window is built.
  if (FModel.Timer1.Enabled) FTimer->start(FModel.Timer1.Interval);
  // Set after the table exists, since Refresh works on it.
  FModel.OnChanged = [this] { Refresh(); };
  TranslateForm(this);
  Refresh();
}

TExtLogViewView::~TExtLogViewView() {
  // The callback captures this window, and the model may live on after it.
  FModel.OnChanged = nullptr;
  SetExtLogViewService(nullptr);  // the service shows this window
}

// Brings the table in line with the model, reusing existing items so that selection and scroll
// position survive.
void TExtLogViewView::Refresh() {
  // RowCount includes the header row: a model with RowCount 2 gives one table row.
  const int rows = int(FModel.RowCount) - 1;
  if (dgLog->rowCount() != rows) dgLog->setRowCount(rows);
  for (int c = 0; c < 3; ++c)
    dgLog->setHorizontalHeaderItem(c, new QTableWidgetItem(QStr(FModel.CellText(c, 0))));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 3; ++c) {
      const QString text = QStr(FModel.CellText(c, r + 1));
      QTableWidgetItem* item = dgLog->item(r, c);
      // Rows just added have no items yet; the table takes ownership of the new one.
      if (!item) dgLog->setItem(r, c, item = new QTableWidgetItem);
      // Unchanged cells are skipped, which saves change signals and repaints.
      if (item->text() != text) item->setText(text);
      if (c == 0) item->setToolTip(QStr(FModel.CellText(0, r + 1)));
    }
  // A changed check mark alters no item text, so the repaint has to be requested here.
  dgLog->viewport()->update();
}

// Passes presses and the space key to the model. A press is forwarded and still reaches the table,
// whereas space is consumed.
bool TExtLogViewView::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == dgLog->viewport() && AEvent->type() == QEvent::MouseButtonPress) {
    auto* e = static_cast<QMouseEvent*>(AEvent);
    const QModelIndex index = dgLog->indexAt(e->position().toPoint());
    if (index.isValid()) {
      // The model gets the distance from the cell's left edge: a press at 330 in a cell starting
      // at 320 gives 10.
      const int x = e->position().toPoint().x() - dgLog->visualRect(index).left();
      FModel.GridMouseDown(index.column(), index.row() + 1, x);
    }
    return false;  // the grid still selects the cell
  }
  if (AWatched == dgLog && AEvent->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(AEvent)->key() == Qt::Key_Space) {
    const QModelIndex index = dgLog->currentIndex();
    if (index.isValid()) {
      // The current cell may have moved by the arrow keys, which this filter does not report, so
      // the model's position is set before GridSpace uses it. Without a current cell it stays as
      // it was.
      FModel.Col = index.column();
      FModel.Row = index.row() + 1;
    }
    FModel.GridSpace();
    return true;
  }
  return QDialog::eventFilter(AWatched, AEvent);
}

// The service keeps a reference to AView, so the window has to stay alive while it is registered;
// its destructor removes the service. The window shows the model it was built with, and m receives
// the result.
void InstallExtLogViewView(TExtLogViewView& AView) {
  SetExtLogViewService([&AView](TExtLogView& m) {
    // Returns with ModalResult untouched when nobody could close the window.
    if (ShellPlatform::NobodyCanAnswer()) return;
    AView.Refresh();
    // Closing by Esc or the title bar gives Rejected and becomes mrCancel; the OK button gives
    // mrOk.
    m.ModalResult = Word(AView.exec() == QDialog::Rejected ? mrCancel : mrOk);
  });
}
