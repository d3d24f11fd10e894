/*
 * Builds a dialog over a TRepairWizard and keeps the two in step: widgets send clicks and check
 * marks to the model, and Refresh copies the model's state back into the widgets. The model asks
 * for that copy through OnChanged, which holds a closure over the view. FRefreshing is set during
 * a copy so that the signals Qt sends for programmatic changes are not taken for user actions.
 * Check marks live in the list widgets until ReadChecks moves them to the model, so it has to run
 * before a model action that uses them and before a Refresh that may refill the lists.
 */
#include "shell/ui/uRepairWizardView.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <functional>

#include "core/ui/zQtText.h"
#include "core/ui/zTranslateForm.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "shell/uShellPlatform.h"
#include "shell/ui/uControlsView.h"
#include "shell/ui/uGUIShared.h"

namespace {}  // namespace

TRepairWizardView::TRepairWizardView(TRepairWizard& AModel, QWidget* parent)
    : QDialog(parent), Model(AModel) {
  setObjectName("RepairWizard");
  setProperty("HelpKeyword", QStringLiteral("t_Wizard"));
  setWindowTitle("$QVT1245");
  resize(601, 399);

  auto* lbCategory = new QLabel("$QVT1244:", this);
  lbCategory->setObjectName("Label1");
  cbCategory = new QComboBox(this);
  cbCategory->setObjectName("cbCategory");
  for (const String& s : Model.cbCategory.Items) cbCategory->addItem(QStr(s));
  auto* lbLevel = new QLabel("$QVT1052:", this);
  lbLevel->setObjectName("Label2");
  cbLevel = new QComboBox(this);
  cbLevel->setObjectName("cbLevel");
  for (const String& s : Model.cbLevel.Items) cbLevel->addItem(QStr(s));

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  // Both pages are made without a parent; addTab below gives them to the tab widget, which then
  // owns them.
  tsCheckFix = new QWidget;
  tsCheckFix->setObjectName("tsCheckFix");
  tsUndo = new QWidget;
  tsUndo->setObjectName("tsUndo");
  PageControl1->addTab(tsCheckFix, "$QVT1606");
  PageControl1->addTab(tsUndo, "$QVT1607");

  mbStart = StateButton(Model.mbStart, tsCheckFix);
  mbStop = StateButton(Model.mbStop, tsCheckFix);
  // The shared images may be absent, in which case the buttons keep their captions and simply have
  // no icons.
  if (TGUIShared* g = GUIShared()) {
    mbStart->setIcon(QIcon(g->imgStart));
    mbStop->setIcon(QIcon(g->imgStop));
  }
  clProblems = new QListWidget(tsCheckFix);
  clProblems->setObjectName("clProblems");
  clProblems->setContextMenuPolicy(Qt::CustomContextMenu);
  pmListMenu = new QMenu(this);
  pmListMenu->setObjectName("pmListMenu");
  auto* pmSelectAll = pmListMenu->addAction("$QVT0177");
  pmSelectAll->setObjectName("pmSelectAll");
  auto* pmUnSelectAll = pmListMenu->addAction("$QVT0613");
  pmUnSelectAll->setObjectName("pmUnSelectAll");
  auto* pmInvertSelect = pmListMenu->addAction("$QVT7020");
  pmInvertSelect->setObjectName("pmInvertSelect");
  mbFixProblems = StateButton(Model.mbFixProblems, tsCheckFix);
  mbCancel = StateButton(Model.mbCancel, tsCheckFix);
  if (TGUIShared* g = GUIShared()) mbCancel->setIcon(QIcon(g->imgCancel));
  pReboot = new QWidget(tsCheckFix);
  pReboot->setObjectName("pReboot");
  lbReboot = new QLabel(QStr(Model.lbReboot.Caption), pReboot);
  lbReboot->setObjectName("lbReboot");
  lbReboot->setStyleSheet("color: blue; text-decoration: underline;");
  lbReboot->setCursor(Qt::PointingHandCursor);
  auto* rl = new QHBoxLayout(pReboot);
  rl->addWidget(lbReboot);

  auto* top1 = new QHBoxLayout;
  top1->addWidget(mbStart);
  top1->addWidget(mbStop);
  top1->addStretch(1);
  auto* bottom1 = new QHBoxLayout;
  bottom1->addWidget(mbFixProblems);
  bottom1->addStretch(1);
  bottom1->addWidget(mbCancel);
  auto* l1 = new QVBoxLayout(tsCheckFix);
  l1->addLayout(top1);
  l1->addWidget(clProblems, 1);
  l1->addLayout(bottom1);
  l1->addWidget(pReboot);

  clUndo = new QListWidget(tsUndo);
  clUndo->setObjectName("clUndo");
  mbUndo = StateButton(Model.mbUndo, tsUndo);
  mbClose = StateButton(Model.mbClose, tsUndo);
  auto* bottom2 = new QHBoxLayout;
  bottom2->addWidget(mbUndo);
  bottom2->addStretch(1);
  bottom2->addWidget(mbClose);
  auto* l2 = new QVBoxLayout(tsUndo);
  l2->addWidget(clUndo, 1);
  l2->addLayout(bottom2);

  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setTextVisible(false);

  auto* top = new QHBoxLayout;
  top->addWidget(lbCategory);
  top->addWidget(cbCategory, 1);
  top->addWidget(lbLevel);
  top->addWidget(cbLevel, 1);
  auto* all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addWidget(PageControl1, 1);
  all->addWidget(ProgressBar);

  connect(mbStart, &QPushButton::clicked, this, [this] { Model.mbStartClick(); });
  connect(mbStop, &QPushButton::clicked, this, [this] { Model.mbStopClick(); });
  // The user's latest check marks are read first, because the model works from its own copy of the
  // list.
  connect(mbFixProblems, &QPushButton::clicked, this, [this] {
    ReadChecks();
    Model.mbFixProblemsClick();
  });
  connect(mbUndo, &QPushButton::clicked, this, [this] {
    ReadChecks();
    Model.mbUndoClick();
  });
  connect(mbCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(mbClose, &QPushButton::clicked, this, [this] { done(mrCancel); });
  // A category change makes the model react at once, while a new level below is just stored. The
  // guard matters because setCurrentIndex in Refresh raises this same signal.
  connect(cbCategory, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (FRefreshing) return;
    Model.cbCategory.ItemIndex = i;
    Model.cbCategoryChange();
  });
  connect(cbLevel, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!FRefreshing) Model.cbLevel.ItemIndex = i;
  });
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int i) {
    if (!FRefreshing) Model.PageControl1Change(i);
  });
  // Fires for a check mark set by the user, but also for each row that FillCheckList alters, hence
  // the guard. The marks go to the model before its handler runs, and Refresh then shows what the
  // handler made of them, such as a button that has become enabled.
  connect(clProblems, &QListWidget::itemChanged, this, [this](QListWidgetItem*) {
    if (FRefreshing) return;
    ReadChecks();
    Model.clProblemsClickCheck();
    Refresh();
  });
  connect(clUndo, &QListWidget::itemChanged, this, [this](QListWidgetItem*) {
    if (FRefreshing) return;
    ReadChecks();
    Model.clUndoClickCheck();
    Refresh();
  });
  // For a scrolling widget Qt reports the point in viewport coordinates, so the viewport does the
  // mapping to the screen.
  connect(clProblems, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmListMenu->popup(clProblems->viewport()->mapToGlobal(p)); });
  // Each command is handed over as a closure of its own (no member pointer beside `this` in a
  // slot: GCC 12 with the sanitizers reads such slots past their end).
  auto menu = [this](std::function<void()> fn) {
    // The inner closure copies fn and the view pointer, because the helper and its argument are
    // gone when the constructor returns while the menu actions live on. The marks are read before
    // fn, so that an inversion, for example, starts from what the user sees, and Refresh then
    // redraws the lists.
    return [this, fn] {
      ReadChecks();
      fn();
      Refresh();
    };
  };
  connect(pmSelectAll, &QAction::triggered, this, menu([this] { Model.pmSelectAllClick(); }));
  connect(pmUnSelectAll, &QAction::triggered, this, menu([this] { Model.pmUnSelectAllClick(); }));
  connect(pmInvertSelect, &QAction::triggered, this, menu([this] { Model.pmInvertSelectClick(); }));
  connect(lbReboot, &QLabel::linkActivated, this, [this] { Model.lbRebootClick(); });
  // A QLabel emits linkActivated only for a link in rich text, so the caption is wrapped in one.
  // Escaping keeps a caption character such as an ampersand from being read as markup.
  lbReboot->setText("<a href=\"#\" style=\"color: blue\">" + lbReboot->text().toHtmlEscaped() +
                    "</a>");

  // The closure holds a bare pointer to this view, so whoever owns both objects must clear
  // OnChanged before the model can outlive the view.
  Model.OnChanged = [this] { Refresh(); };
  // Runs after the last widget and menu action is made, as their captions are set above as raw
  // keys such as $QVT1245.
  TranslateForm(this);
  Refresh();
}

// Copies both lists, whichever page is showing, so callers need not know which one was touched.
void TRepairWizardView::ReadChecks() {
  ReadCheckList(clProblems, Model.clProblems);
  ReadCheckList(clUndo, Model.clUndo);
}

void TRepairWizardView::Refresh() {
  // Stays set until the last line of the method; every setter in between may raise a signal whose
  // handler would otherwise write a half-updated window back to the model.
  FRefreshing = true;
  cbCategory->setCurrentIndex(Model.cbCategory.ItemIndex);
  cbLevel->setCurrentIndex(Model.cbLevel.ItemIndex);
  cbLevel->setEnabled(Model.cbLevel.Enabled);
  PageControl1->setCurrentIndex(Model.ActivePage);
  mbStart->setEnabled(Model.mbStart.Enabled);
  mbStop->setEnabled(Model.mbStop.Enabled);
  mbFixProblems->setEnabled(Model.mbFixProblems.Enabled);
  mbUndo->setEnabled(Model.mbUndo.Enabled);
  // While the model is busy, a list is refilled only if a row count differs. With 5 rows on both
  // sides nothing is rebuilt, so frequent progress updates leave the rows alone; a sixth problem
  // in the model triggers a refill of both lists. When the model is idle the lists are refilled on
  // each call, which also brings in changed check marks.
  if (clProblems->count() != int(Model.clProblems.Items.size()) ||
      clUndo->count() != int(Model.clUndo.Items.size()) || !Model.BusyCursor) {
    FillCheckList(clProblems, Model.clProblems);
    FillCheckList(clUndo, Model.clUndo);
  }
  pReboot->setVisible(Model.pReboot.Visible);
  // A QProgressBar with minimum and maximum both 0 turns into an endless busy indicator, so a Max
  // of 0 is raised to 1 and the bar stays empty.
  ProgressBar->setMaximum(std::max(1, int(Model.ProgressBar.Max)));
  ProgressBar->setValue(int(Model.ProgressBar.Position));
  if (Model.BusyCursor) {
    // Override cursors form a stack for the whole application. Testing for one first keeps
    // repeated refreshes during a run from pushing a new wait cursor each time.
    if (!QApplication::overrideCursor()) QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (QApplication::overrideCursor()) {
    QApplication::restoreOverrideCursor();
  }
  FRefreshing = false;
}

// F1 is handled here; other keys go to QDialog, which keeps Esc closing the window.
void TRepairWizardView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    ShowHelpTopic(u"t_Wizard");
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

namespace {

void ShowRepairWizardView() {
  if (ShellPlatform::NobodyCanAnswer()) return;
  // The model is declared before the view because the view keeps a reference to it, and locals are
  // destroyed in reverse order.
  TRepairWizard model;
  TRepairWizardView view(model);
  model.Execute([&view](TRepairWizard&) {
    // Picks up whatever the model has set since the view was constructed.
    view.Refresh();
    int r = view.exec();
    // Esc and the window's close button end exec with Rejected, which is turned into mrCancel;
    // other results pass through unchanged.
    return Word(r == QDialog::Rejected ? mrCancel : r);
  });
  // The view is destroyed before the model, so the callback into it is dropped while both still
  // exist.
  model.OnChanged = nullptr;
}

}  // namespace

void InstallRepairWizardView() { SetRepairWizardService(&ShowRepairWizardView); }
