#include "shell/ui/uProcessViewView.h"

#include <QAction>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/ui/zQtText.h"
#include "core/ui/zTranslateForm.h"
#include "core/ui/zWindowPlace.h"
#include "core/zHTMLXML.h"
#include "core/zTranslateDB.h"
#include "shell/uShellPlatform.h"

namespace {

// The colour of a row's state (green known good, red hidden), kept in each cell.
constexpr int kStateColorRole = Qt::UserRole + 1;

// Draws a selected cell on its state's colour, as the grid's owner drawing does; other cells
// keep their text in it.
class TStateColorDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const override {
    QStyledItemDelegate::initStyleOption(AOption, AIndex);
    const QVariant v = AIndex.data(kStateColorRole);
    if (!v.isValid() || !(AOption->state & QStyle::State_Selected)) return;
    AOption->palette.setColor(QPalette::Highlight, v.value<QColor>());
    AOption->palette.setColor(QPalette::HighlightedText, Qt::white);
  }
};

QTableWidget* Grid(QWidget* parent, const char* name, int cols) {
  auto* g = new QTableWidget(parent);
  g->setItemDelegate(new TStateColorDelegate(g));
  g->setObjectName(name);
  g->setColumnCount(cols);
  g->setSelectionBehavior(QAbstractItemView::SelectRows);
  g->setSelectionMode(QAbstractItemView::SingleSelection);
  g->setEditTriggers(QAbstractItemView::NoEditTriggers);
  g->verticalHeader()->hide();
  return g;
}

QColor ColorOf(TCellColor c) {
  return c == TCellColor::Red     ? QColor(Qt::red)
         : c == TCellColor::Green ? QColor(0, 128, 0)
                                  : QColor();
}

}  // namespace

TProcessViewView::TProcessViewView(TProcessView& AModel, QWidget* parent)
    : QDialog(parent), Model(AModel) {
  setObjectName("ProcessView");
  setProperty("HelpKeyword", QStringLiteral("t_process"));
  setWindowTitle("$QVT0211");
  resize(900, 600);

  pcMain = new QTabWidget(this);
  pcMain->setObjectName("pcMain");
  auto* tsProcess = new QWidget;
  tsProcess->setObjectName("tsProcess");
  auto* options = new QWidget;
  options->setObjectName("TabSheet1");
  pcMain->addTab(tsProcess, "$QVT0879");
  pcMain->addTab(options, "$QVT0695");

  auto button = [this](QWidget* parent, TButtonState& state, const String& hint,
                       void (TProcessView::*handler)()) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QStr(state.Name));
    b->setToolTip(QStr(hint));
    b->setText(QStr(hint));
    TProcessView* model = &Model;
    connect(b, &QToolButton::clicked, this, [this, model, handler] {
      (model->*handler)();
      RefreshGrids();
    });
    return b;
  };

  dgProcessList = Grid(tsProcess, "dgProcessList", 9);
  auto* prButtons = new QVBoxLayout;
  prButtons->addWidget(
      button(tsProcess, Model.sbRefreshPr, u"$QVT7621", &TProcessView::sbRefreshPrClick));
  prButtons->addWidget(
      button(tsProcess, Model.sbRVWRep, u"$QVT1797", &TProcessView::sbRVWRepClick));
  prButtons->addWidget(button(tsProcess, Model.sbTerminateProcess, u"$QVT0243",
                              &TProcessView::sbTerminateProcessClick));
  prButtons->addWidget(button(tsProcess, Model.sbCopyProcToQurantine, u"$QVT0360",
                              &TProcessView::sbCopyProcToQurantineClick));
  prButtons->addWidget(
      button(tsProcess, Model.sbQuarantineAll, u"$QVT0365", &TProcessView::sbQuarantineAllClick));
  prButtons->addWidget(
      button(tsProcess, Model.sbSaveProcLog, u"$QVT1032", &TProcessView::sbSaveProcLogClick));
  prButtons->addStretch(1);

  pbDetail = new QTabWidget;
  pbDetail->setObjectName("pbDetail");
  auto* tsModules = new QWidget;
  tsModules->setObjectName("TabSheet3");
  auto* tsWindows = new QWidget;
  tsWindows->setObjectName("tsWindowsList");
  pbDetail->addTab(tsModules, "$QVT0320");
  pbDetail->addTab(tsWindows, "$QVT0565");
  dgDLL = Grid(tsModules, "dgDLL", 7);
  auto* dllButtons = new QVBoxLayout;
  dllButtons->addWidget(
      button(tsModules, Model.sbRefreshDLL, u"$QVT0545", &TProcessView::sbRefreshDLLClick));
  dllButtons->addWidget(
      button(tsModules, Model.sbRVWRepDll, u"$QVT1797", &TProcessView::sbRVWRepDllClick));
  dllButtons->addWidget(button(tsModules, Model.sbCopyDllToQurantine, u"$QVT0360",
                               &TProcessView::sbCopyDllToQurantineClick));
  dllButtons->addWidget(button(tsModules, Model.sbCopyAllDllToQurantine, u"$QVT0361",
                               &TProcessView::sbCopyAllDllToQurantineClick));
  dllButtons->addWidget(
      button(tsModules, Model.sbSaveDLLLog, u"$QVT1032", &TProcessView::sbSaveDLLLogClick));
  dllButtons->addWidget(
      button(tsModules, Model.sbCreateDump, u"$QVT1007", &TProcessView::sbCreateDumpClick));
  dllButtons->addStretch(1);
  auto* ml = new QHBoxLayout(tsModules);
  ml->addWidget(dgDLL, 1);
  ml->addLayout(dllButtons);
  dgWindowsList = Grid(tsWindows, "dgWindowsList", 6);
  auto* wl = new QVBoxLayout(tsWindows);
  wl->addWidget(dgWindowsList);

  auto* top = new QWidget;
  auto* tv = new QVBoxLayout(top);
  tv->setContentsMargins(0, 0, 0, 0);
  auto* tl = new QHBoxLayout;
  tl->addWidget(dgProcessList, 1);
  tl->addLayout(prButtons);
  tv->addLayout(tl, 1);
  // What the colours of the rows mean, each said in its colour.
  lbLegend = new QWidget(top);
  lbLegend->setObjectName("lbLegend");
  auto* legend = new QVBoxLayout(lbLegend);
  legend->setContentsMargins(0, 0, 0, 0);
  legend->setSpacing(0);
  const std::pair<const char16_t*, TCellColor> colours[] = {{u"$QVT7108", TCellColor::Green},
                                                            {u"$QVT7109", TCellColor::Red},
                                                            {u"$QVT7110", TCellColor::Default}};
  for (const auto& [key, colour] : colours) {
    auto* line = new QLabel(QStr(TranslateStr(key)), lbLegend);
    line->setObjectName(colour == TCellColor::Green ? "lbLegendGood"
                        : colour == TCellColor::Red ? "lbLegendBad"
                                                    : "lbLegendUnknown");
    if (colour != TCellColor::Default) {
      QPalette p = line->palette();
      p.setColor(QPalette::WindowText, ColorOf(colour));
      line->setPalette(p);
    }
    legend->addWidget(line);
  }
  tv->addWidget(lbLegend);
  auto* splitter = new QSplitter(Qt::Vertical, tsProcess);
  splitter->setObjectName("Splitter1");
  splitter->addWidget(top);
  splitter->addWidget(pbDetail);
  auto* pl = new QVBoxLayout(tsProcess);
  pl->addWidget(splitter);

  auto check = [&](TCheckBoxState& state, const char* caption) {
    auto* c = new QCheckBox(caption, options);
    c->setObjectName(QStr(state.Name));
    c->setChecked(state.Checked);
    c->setEnabled(state.Enabled);
    connect(c, &QCheckBox::toggled, this, [&state](bool on) { state.Checked = on; });
    return c;
  };
  cbCalkMD5Summ = check(Model.cbCalkMD5Summ, "$QVT0197");
  connect(cbCalkMD5Summ, &QCheckBox::clicked, this, [this] { Model.cbCalkMD5SummClick(); });
  cbCheckFile = check(Model.cbCheckFile, "$QVT0844");
  cbCheckWinTrust = check(Model.cbCheckWinTrust, "$QVT0845");
  auto* ol = new QVBoxLayout(options);
  ol->addWidget(cbCalkMD5Summ);
  ol->addWidget(cbCheckFile);
  ol->addWidget(cbCheckWinTrust);
  ol->addStretch(1);

  auto item = [this](QMenu* menu, const char* name, const char* caption,
                     void (TProcessView::*handler)()) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    TProcessView* model = &Model;
    connect(a, &QAction::triggered, this, [this, model, handler] {
      (model->*handler)();
      RefreshGrids();
    });
    return a;
  };
  pmProcessPopUp = new QMenu(this);
  pmProcessPopUp->setObjectName("pmProcessPopUp");
  item(pmProcessPopUp, "N1", "$QVT0243", &TProcessView::sbTerminateProcessClick);
  pmProcessPopUp->addSeparator();
  item(pmProcessPopUp, "N3", "$QVT0360", &TProcessView::sbCopyProcToQurantineClick);
  pmProcessPopUp->addSeparator();
  // Each web search says what it searches and where (off where no host is set).
  auto search = [&](QMenu* menu, const char* name, int engine, void (TProcessView::*handler)()) {
    QAction* a = item(menu, name, "", handler);
    a->setText(QStr(WebSearchCaption(engine)));
    a->setEnabled(WebSearchOffered(engine));
  };
  search(pmProcessPopUp, "pmiGoogle", 1, &TProcessView::pmiGoogleClick);
  search(pmProcessPopUp, "pmiYandex", 2, &TProcessView::pmiYandexClick);
  search(pmProcessPopUp, "pmiRambler", 3, &TProcessView::pmiRamblerClick);
  pmProcessPopUp->addSeparator();
  item(pmProcessPopUp, "N6", "$QVT0755", &TProcessView::N6Click);
  item(pmProcessPopUp, "N7", "$QVT0756", &TProcessView::N7Click);
  pmProcessPopUp->addSeparator();
  item(pmProcessPopUp, "pmQVTGuard1", "$QVT0006", &TProcessView::pmQVTGuard1Click)
      ->setVisible(Model.pmQVTGuard1.Visible);
  pmDLLPopUp = new QMenu(this);
  pmDLLPopUp->setObjectName("pmDLLPopUp");
  item(pmDLLPopUp, "MenuItem3", "$QVT0360", &TProcessView::sbCopyDllToQurantineClick);
  pmDLLPopUp->addSeparator();
  search(pmDLLPopUp, "MenuItem5", 1, &TProcessView::MenuItem5Click);
  search(pmDLLPopUp, "MenuItem6", 2, &TProcessView::MenuItem6Click);
  search(pmDLLPopUp, "MenuItem7", 3, &TProcessView::MenuItem7Click);
  pmDLLPopUp->addSeparator();
  item(pmDLLPopUp, "N9", "$QVT0755", &TProcessView::N9Click);
  item(pmDLLPopUp, "N10", "$QVT0756", &TProcessView::N10Click);
  pmDLLPopUp->addSeparator();
  item(pmDLLPopUp, "DLL1", "$QVT0803", &TProcessView::DLL1Click);
  dgProcessList->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(dgProcessList, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    pmProcessPopUp->popup(dgProcessList->viewport()->mapToGlobal(p));
  });
  dgDLL->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(dgDLL, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmDLLPopUp->popup(dgDLL->viewport()->mapToGlobal(p)); });

  // The current row is the target of every action, whatever moved it (mouse, arrow keys, Page
  // Down, Home ...): each change reaches the model.
  connect(dgProcessList, &QTableWidget::currentCellChanged, this,
          [this](int row, int, int previous, int) {
            if (FSyncing || row < 0 || row == previous) return;
            Model.dgProcessList.Row = row + 1;
            Model.dgProcessListClick();
            RefreshGrids();
          });
  connect(dgDLL, &QTableWidget::currentCellChanged, this, [this](int row, int, int previous, int) {
    if (FSyncing || row < 0 || row == previous) return;
    Model.dgDLL.Row = row + 1;
    Model.dgDLLClick();
    RefreshGrids();
  });
  connect(dgProcessList->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int col) {
    Model.ProcessHeaderClick(col);
    RefreshGrids();
  });
  connect(dgDLL->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int col) {
    Model.ModuleHeaderClick(col);
    RefreshGrids();
  });
  connect(pbDetail, &QTabWidget::currentChanged, this, [this](int page) {
    Model.pbDetailChange(page);
    RefreshGrids();
  });
  connect(pcMain, &QTabWidget::currentChanged, this, [this](int page) {
    Model.pcMainPage = page;
    Model.pcMainChange();
  });

  auto* all = new QVBoxLayout(this);
  all->addWidget(pcMain);
  TranslateForm(this);
  Model.OnChanged = [this] { RefreshGrids(); };
  RefreshGrids();
  // No column cut at a grid's edge at first sight, where the screen has room for them.
  WidenToShowColumns(this, {dgProcessList, dgDLL});
}

void TProcessViewView::RefreshGrids() {
  const bool was = FSyncing;
  FSyncing = true;
  auto fill = [](QTableWidget* g, int rows, int cols, auto text, auto color) {
    QStringList headers;
    for (int c = 0; c < cols; ++c) headers << QStr(text(c, 0));
    g->setHorizontalHeaderLabels(headers);
    g->setRowCount(rows);
    for (int r = 0; r < rows; ++r) {
      QColor col = color(r + 1);
      for (int c = 0; c < cols; ++c) {
        auto* it = new QTableWidgetItem(QStr(text(c, r + 1)));
        if (col.isValid()) {
          it->setForeground(col);
          it->setData(kStateColorRole, col);
        }
        g->setItem(r, c, it);
      }
    }
    FitColumnsToTexts(g);  // no title and no text cut, in any language
  };
  // The model's current row is the grid's current row.
  auto current = [](QTableWidget* g, Integer row) {
    if (row < 1 || row > g->rowCount()) {
      g->setCurrentItem(nullptr);
      g->clearSelection();
      return;
    }
    if (g->currentRow() != int(row - 1))
      g->setCurrentCell(int(row - 1), std::max(0, g->currentColumn()));
    g->selectRow(int(row - 1));
  };
  const TProcessView& m = Model;
  fill(
      dgProcessList, int(m.FProcessList.size()), 9,
      [&m](int c, int r) { return m.ProcessCellText(c, r); },
      [&m](int r) { return ColorOf(m.ProcessCellColor(r)); });
  fill(
      dgDLL, int(m.FModulesList.size()), 7, [&m](int c, int r) { return m.ModuleCellText(c, r); },
      [&m](int r) { return ColorOf(m.ModuleCellColor(r)); });
  fill(
      dgWindowsList, int(m.WindowsList.size()), 6,
      [&m](int c, int r) { return m.WindowCellText(c, r); }, [](int) { return QColor(); });
  current(dgProcessList, m.dgProcessList.Row);
  current(dgDLL, m.dgDLL.Row);
  if (auto* b = findChild<QToolButton*>("sbCopyProcToQurantine"))
    b->setEnabled(m.sbCopyProcToQurantine.Enabled);
  if (auto* b = findChild<QToolButton*>("sbTerminateProcess"))
    b->setEnabled(m.sbTerminateProcess.Enabled);
  // The list's menu offers what the buttons offer.
  if (auto* a = pmProcessPopUp->findChild<QAction*>("N1"))
    a->setEnabled(m.sbTerminateProcess.Enabled);
  if (auto* a = pmProcessPopUp->findChild<QAction*>("N3"))
    a->setEnabled(m.sbCopyProcToQurantine.Enabled);
  for (const TButtonState* state :
       {&m.sbCopyDllToQurantine, &m.sbCopyAllDllToQurantine, &m.sbCreateDump, &m.sbRVWRepDll})
    if (auto* b = findChild<QToolButton*>(QStr(state->Name))) b->setEnabled(state->Enabled);
  // The module list's menu offers what its buttons offer.
  if (auto* a = pmDLLPopUp->findChild<QAction*>("MenuItem3"))
    a->setEnabled(m.sbCopyDllToQurantine.Enabled);
  FSyncing = was;
}

void TProcessViewView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    ShowHelpTopic(u"t_process");
    e->accept();
    return;
  }
  if (e->key() == Qt::Key_F5) {
    Model.sbRefreshPrClick();
    RefreshGrids();
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void InstallProcessViewView() {
  SetProcessViewService([](TProcessView& model) {
    if (ShellPlatform::NobodyCanAnswer()) return false;
    TProcessViewView view(model);
    bool ok = view.exec() == QDialog::Accepted;
    model.OnChanged = nullptr;
    return ok;
  });
}
