// The Qt view of the main window.

#include "shell/uMainView.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "core/ui/zTranslateForm.h"
#include "core/zTranslateDB.h"
#include "shell/ZShellTreeWidget.h"
#include "shell/uGUIShared.h"
#include "shell/uMain.h"
#include "shell/uQtText.h"

namespace {

// Translation happens on the program's own String type and the result is converted last. Text that
// goes through plain QStr instead, such as log lines and status panels, is shown untranslated.
QString Tr(const String& s) { return QStr(TranslateStr(s)); }

QColor LogColor(TLogColor c) {
  switch (c) {
    case TLogColor::Red:
      return QColor(Qt::red);
    case TLogColor::Green:
      return QColor(0, 128, 0);
    case TLogColor::Grey:
      return QColor(128, 128, 128);
    default:
      return QColor(Qt::black);
  }
}

// Brings one widget in line with its model state. Visibility is read with isVisibleTo(parent), the
// widget's own show flag; isVisible() would report false for all controls on a tab that is not
// current, and each sync would then set them again.
void SyncBase(QWidget* w, const TControlState& s) {
  if (w->isEnabled() != s.Enabled) w->setEnabled(s.Enabled);
  // Visibility only matters once the window is shown; hidden controls stay hidden before that.
  if (w->isVisibleTo(w->parentWidget()) != s.Visible) w->setVisible(s.Visible);
  // An empty hint means "no change", not "no tooltip": a tooltip set by an earlier sync stays.
  if (!s.Hint.empty()) w->setToolTip(Tr(s.Hint));
}

}  // namespace

// Model and widgets are joined in two directions. Builders create a widget, connect its signal to
// write into FMain, and push a lambda into FSyncers that copies the state back. Those lambdas hold
// references to FMain's fields, so AMain must outlive the view. AShared may be null; the window
// then simply has no pictures.
TMainView::TMainView(TMain& AMain, TGUIShared* AShared, QWidget* AParent)
    : QMainWindow(AParent), FMain(AMain), FShared(AShared) {
  setObjectName(QStringLiteral("Main"));
  setMinimumSize(700, 475);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize size = screen->size();
    // On a narrow screen the minimum must shrink or the window would not fit: a 640x480 screen
    // gives 630x470 in place of 700x475.
    if (size.width() < 650) setMinimumSize(size.width() - 10, size.height() - 10);
  }
  BuildMenus();

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* splitter = new QSplitter(Qt::Vertical, central);
  auto* top = new QWidget(splitter);
  auto* topLayout = new QHBoxLayout(top);
  topLayout->setContentsMargins(0, 0, 0, 0);
  FPages = new QTabWidget(top);
  FPages->setObjectName(QStringLiteral("psScanZone"));
  // The tab order is relied on elsewhere: BuildScanOptionsPage registers a syncer that addresses
  // "File types" as index 1 and "Treatment" as index 2. A tab inserted or moved here needs those
  // indexes changed too.
  FPages->addTab(BuildScanZonePage(), QStringLiteral("Scan zone"));
  FPages->addTab(BuildScanParamsPage(), QStringLiteral("File types"));
  FPages->addTab(BuildScanOptionsPage(), QStringLiteral("Treatment"));
  topLayout->addWidget(FPages, 1);
  topLayout->addWidget(BuildButtons());
  FLog = new QTextEdit(splitter);
  FLog->setObjectName(QStringLiteral("reLogMemo"));
  FLog->setReadOnly(true);
  FLog->setAcceptRichText(false);
  FLog->setLineWrapMode(QTextEdit::NoWrap);
  splitter->addWidget(top);
  splitter->addWidget(FLog);
  // The scan-zone pages keep their height; what the window grows by goes to the log.
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  layout->addWidget(splitter, 1);
  FProgress = new QProgressBar(central);
  FProgress->setObjectName(QStringLiteral("pbScanProgress"));
  FProgress->setTextVisible(false);
  layout->addWidget(FProgress);
  setCentralWidget(central);

  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("StatusBar"));
  const int widths[3] = {400, 90, 150};
  for (int i = 0; i < 3; ++i) {
    FPanels[i] = new QLabel(bar);
    FPanels[i]->setObjectName(QStringLiteral("StatusBarPanel%1").arg(i));
    // Panel 0 may shrink to 200 pixels and has stretch 1, so it takes the spare width; the other
    // two start from 90 and 150 and do not stretch.
    FPanels[i]->setMinimumWidth(i == 0 ? 200 : widths[i]);
    if (i == 1) FPanels[i]->setAlignment(Qt::AlignCenter);
    bar->addWidget(FPanels[i], i == 0 ? 1 : 0);
  }
  FSyncers.push_back([this] {
    for (int i = 0; i < 3; ++i) FPanels[i]->setText(QStr(FMain.StatusBar.Panels[i]));
    // The maximum goes first because QProgressBar ignores a value outside its range: moving from
    // 50 of 100 to 150 of 200 in the other order would lose the 150. A Max of zero or less becomes
    // 0, and Qt draws a 0 to 0 range as a busy bar.
    FProgress->setMaximum(FMain.pbScanProgress.Max > 0 ? FMain.pbScanProgress.Max : 0);
    FProgress->setValue(FMain.pbScanProgress.Position);
    const QString title = Tr(FMain.Main.Caption);
    if (windowTitle() != title) setWindowTitle(title);
    setEnabled(FMain.Main.Enabled);
  });

  // The log follows the memo state; the lines already there are shown first.
  for (const TLogLine& line : FMain.reLogMemo.Lines) AppendLogLine(line);
  // Connected after the replay above, so a line already in the memo is not shown twice. Both
  // callbacks capture this and are cleared in the destructor.
  FMain.reLogMemo.OnAppend = [this](const TLogLine& line) { AppendLogLine(line); };
  FMain.reLogMemo.OnClear = [this] { FLog->clear(); };

  // tProgress repeats for as long as its state is enabled. The other three fire once and must be
  // enabled again by the model to run again.
  BindTimer(
      FMain.tProgress, [this] { FMain.tProgressTimer(); }, false);
  BindTimer(
      FMain.tRunScan, [this] { FMain.tRunScanTimer(); }, true);
  BindTimer(
      FMain.tRunScript, [this] { FMain.tRunScriptTimer(); }, true);
  BindTimer(
      FMain.tWatchDog, [this] { FMain.tWatchDogTimer(); }, true);

  // The tray icon where the desktop offers one, with its menu.
  QMenu* trayMenu = BuildTrayMenu();
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    auto* tray = new QSystemTrayIcon(this);
    tray->setObjectName(QStringLiteral("TrayIcon"));
    if (FShared) tray->setIcon(QIcon(FShared->imgStart));
    tray->setContextMenu(trayMenu);
    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      // Other reasons, such as the right click that opens the context menu, must not count as a
      // click on the icon.
      if (r != QSystemTrayIcon::Trigger && r != QSystemTrayIcon::DoubleClick) return;
      FMain.TrayIconClick();
      Changed();
    });
    FSyncers.push_back([this, tray] {
      tray->setToolTip(Tr(FMain.TrayIcon.Hint));
      if (tray->isVisible() != FMain.TrayIcon.Visible) tray->setVisible(FMain.TrayIcon.Visible);
    });
    // Tells changeEvent that a hidden window can be brought back from the tray. It stays unset
    // when the desktop has no tray.
    FTrayAvailable = true;
  }
  // The application's help request: F1 in any window of the program opens the active window's
  // topic (its "HelpKeyword" property) and goes no further.
  qApp->installEventFilter(this);
  // The window itself is shown or hidden by the options (HiddenMode) once it has been shown.
  FSyncers.push_back([this] {
    // Without the FShown test, the first sync at the end of the constructor could already show the
    // window, before its owner asked for it.
    if (FShown && isVisible() != FMain.Main.Visible) setVisible(FMain.Main.Visible);
  });

  // Hooked only now, when the whole list of syncers is registered and the widgets they touch
  // exist. A notification during building would have run a partial list.
  FMain.OnStateChanged = [this] { SyncFromModel(); };
  SyncFromModel();
  // Comes after the first sync because the menus are created with empty titles and the buttons
  // without text; only the syncers fill these in.
  TranslateForm(this);
}

void TMainView::showEvent(QShowEvent* e) {
  // The model is told that the window is visible even when something other than the model showed
  // it. Otherwise the next sync would find Main.Visible false and hide the window again.
  FShown = true;
  FMain.Main.Visible = true;
  QMainWindow::showEvent(e);
}

void TMainView::BuildTreeMenu() {
  // The tree's popup menu: drive types, a folder typed by the user, this folder alone, refresh.
  auto* menu = new QMenu(FTree);
  menu->setObjectName(QStringLiteral("pmDirTreeMenu"));
  for (TMenuItemState* item : {&FMain.mmSelectHDD, &FMain.mmSelectCDROM, &FMain.mmSelectFDD}) {
    // The tag is copied while the menu is built, so a Tag changed later in the model does not
    // reach this handler.
    const Integer tag = item->Tag;
    menu->addAction(Action(*item, [this, tag] { FMain.SelectDrivesByTag(tag); }));
  }
  menu->addSeparator();
  menu->addAction(Action(FMain.N49, [this] {
    bool ok = false;
    const QString name = QInputDialog::getText(this, Tr(u"$QVT0226"), Tr(u"$QVT0883:"),
                                               QLineEdit::Normal, QString(), &ok);
    // Only Cancel is filtered out here. Confirming an empty field still passes an empty name to
    // CheckFolderByName.
    if (ok) FMain.CheckFolderByName(StrQ(name));
  }));
  menu->addAction(Action(FMain.N50, [this] { FMain.CheckSelectedAlone(); }));
  menu->addSeparator();
  QAction* refresh = Action(FMain.mmRefresh, [this] { FMain.RefreshDirInfo(); });
  refresh->setShortcut(QKeySequence(Qt::Key_F5));
  // The shortcut works only while the tree or one of its children has the focus. For that the
  // action must belong to the tree itself, hence FTree->addAction as well as the menu entry.
  refresh->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  FTree->addAction(refresh);
  menu->addAction(refresh);
  // The model updates its item states first, then Changed() copies them to the actions, so the
  // menu opens with current states.
  connect(menu, &QMenu::aboutToShow, this, [this] {
    FMain.PopupMenuPopup();
    Changed();
  });
  FTree->setContextMenuPolicy(Qt::CustomContextMenu);
  // For a scroll area such as a tree, Qt gives this position in viewport coordinates, so it is
  // mapped through the viewport and not through the widget.
  connect(FTree, &QWidget::customContextMenuRequested, this,
          [this, menu](const QPoint& pos) { menu->popup(FTree->viewport()->mapToGlobal(pos)); });
}

// FMain lives longer than the view. OnStateChanged and the two memo callbacks capture this, and
// left in place they would call into a destroyed window.
TMainView::~TMainView() {
  FMain.OnStateChanged = nullptr;
  FMain.reLogMemo.OnAppend = nullptr;
  FMain.reLogMemo.OnClear = nullptr;
  FMain.ZShellTreeView.OnStructureChanged = nullptr;
}

// Called by widget handlers after they have changed the model, so that side effects on other
// controls become visible. During a sync it does nothing.
void TMainView::Changed() {
  if (!FSyncing) SyncFromModel();
}

// Setting a widget makes it emit its change signal. FSyncing lets the handlers recognise that echo
// and leave the model alone, and it also stops a syncer from starting a nested run. A state
// changed during the run, after its syncer has passed, shows only at the next sync.
void TMainView::SyncFromModel() {
  if (FSyncing) return;
  FSyncing = true;
  for (auto& sync : FSyncers) sync();
  FSyncing = false;
}

void TMainView::AppendLogLine(const TLogLine& ALine) {
  // A cursor on the document can write although the widget is read-only for the user.
  QTextCursor cursor(FLog->document());
  cursor.movePosition(QTextCursor::End);
  // The break goes before a line, not after it, so the log has no blank line at its end: three
  // lines of text make three blocks.
  if (!FLog->document()->isEmpty()) cursor.insertBlock();
  QTextCharFormat format;
  format.setForeground(LogColor(ALine.Color));
  cursor.setCharFormat(format);
  cursor.insertText(QStr(ALine.Text));  // plain text: markup in the data is shown as it is
  // Moving the visible cursor to the end makes the view follow the newest line, and drops any
  // selection the user had in the log.
  FLog->setTextCursor(cursor);
  FLog->ensureCursorVisible();
}

QCheckBox* TMainView::Check(TCheckBoxState& AState, std::function<void()> AAfter) {
  auto* box = new QCheckBox(this);
  box->setObjectName(QStr(AState.Name));
  // The new value is stored before AAfter runs, because handlers such as RefreshInterface work on
  // the model. AState is held by reference and must be a field that outlives the box, not a local.
  connect(box, &QCheckBox::toggled, this, [this, &AState, AAfter](bool on) {
    if (FSyncing) return;
    AState.Checked = on;
    if (AAfter) AAfter();
    Changed();
  });
  FSyncers.push_back([box, &AState] {
    SyncBase(box, AState);
    box->setText(Tr(AState.Caption));
    if (box->isChecked() != AState.Checked) box->setChecked(AState.Checked);
  });
  return box;
}

QComboBox* TMainView::Combo(TComboBoxState& AState) {
  auto* combo = new QComboBox(this);
  combo->setObjectName(QStr(AState.Name));
  // The items are added before the signal is connected. Adding the first one moves the current
  // index from -1 to 0, and with FSyncing not set the handler would overwrite the model's
  // ItemIndex. The list is read once, so items added to the state later do not appear.
  for (const String& item : AState.Items) combo->addItem(Tr(item));
  connect(combo, &QComboBox::currentIndexChanged, this, [this, &AState](int index) {
    if (FSyncing) return;
    AState.ItemIndex = index;
    Changed();
  });
  FSyncers.push_back([combo, &AState] {
    SyncBase(combo, AState);
    if (combo->currentIndex() != AState.ItemIndex) combo->setCurrentIndex(AState.ItemIndex);
  });
  return combo;
}

QPushButton* TMainView::Button(TButtonState& AState, std::function<void()> AClick) {
  auto* button = new QPushButton(this);
  button->setObjectName(QStr(AState.Name));
  // No FSyncing test is needed: clicked comes from a click, not from the setChecked call in the
  // syncer.
  connect(button, &QPushButton::clicked, this, [this, AClick] {
    if (AClick) AClick();
    Changed();
  });
  FSyncers.push_back([button, &AState] {
    SyncBase(button, AState);
    button->setText(Tr(AState.Caption));
    // Asked at each sync because the caller makes the button checkable only after this method
    // returns. A click flips such a button at once; the sync that follows sets it to Down, so the
    // model decides whether it stays pressed.
    if (button->isCheckable() && button->isChecked() != AState.Down)
      button->setChecked(AState.Down);
  });
  return button;
}

QAction* TMainView::Action(TMenuItemState& AState, std::function<void()> ATrigger) {
  auto* action = new QAction(this);
  action->setObjectName(QStr(AState.Name));
  connect(action, &QAction::triggered, this, [this, ATrigger] {
    if (ATrigger) ATrigger();
    Changed();
  });
  FSyncers.push_back([action, &AState] {
    action->setEnabled(AState.Enabled);
    action->setVisible(AState.Visible);
    // An empty caption keeps the text the action already has.
    if (!AState.Caption.empty()) action->setText(Tr(AState.Caption));
  });
  return action;
}

void TMainView::BindTimer(TTimerState& AState, std::function<void()> AFire, bool ASingleShot) {
  auto* timer = new QTimer(this);
  timer->setObjectName(QStr(AState.Name));
  timer->setSingleShot(ASingleShot);
  connect(timer, &QTimer::timeout, this, [this, &AState, AFire, ASingleShot] {
    // Cleared before AFire so that the handler can arm the timer again by setting Enabled. Cleared
    // afterwards, that request would be lost; not cleared at all, the sync in Changed() would find
    // an enabled state with a stopped timer and start it again.
    if (ASingleShot) AState.Enabled = false;
    AFire();
    Changed();
  });
  FSyncers.push_back([timer, &AState] {
    // An interval of zero or less becomes 1 ms, since a zero QTimer would fire on each pass of the
    // event loop.
    const int interval = AState.Interval > 0 ? AState.Interval : 1;
    if (!AState.Enabled) {
      if (timer->isActive()) timer->stop();
    } else if (!timer->isActive() || timer->interval() != interval) {
      // A running timer with the right interval is left alone. Restarting it at each sync would
      // begin its countdown again, and a 1000 ms timer synced every 500 ms would never fire.
      timer->start(interval);
    }
  });
}

void TMainView::BuildMenus() {
  QMenuBar* bar = menuBar();
  QMenu* file = bar->addMenu(QString());
  file->setObjectName(QStringLiteral("mmFile"));
  file->addAction(Action(FMain.mmStart, [this] {
    // The menu item has an enabled state of its own, so the button's state is tested as well: the
    // menu cannot start a scan while the Start button is off. Pause and Stop follow the same rule.
    if (FMain.mbStart.Enabled) FMain.mbStartClick();
  }));
  file->addAction(Action(FMain.mmPause, [this] {
    if (FMain.mbPause.Enabled) FMain.mbPauseClick();
  }));
  file->addAction(Action(FMain.mmStop, [this] {
    if (FMain.mbStop.Enabled) FMain.mbStopClick();
  }));
  file->addSeparator();
  file->addAction(Action(FMain.mmExit, [this] { FMain.mmExitClick(); }));
  QMenu* service = bar->addMenu(QString());
  service->setObjectName(QStringLiteral("mmService"));
  service->addAction(Action(FMain.mmCheckWintrust, {}));
  QMenu* help = bar->addMenu(QString());
  help->setObjectName(QStringLiteral("mmHelp"));
  FSyncers.push_back([this, file, service, help] {
    file->setTitle(QStr(FMain.mmFile.Caption));
    service->setTitle(QStr(FMain.mmService.Caption));
    service->menuAction()->setVisible(FMain.mmService.Visible);
    help->setTitle(QStr(FMain.mmHelp.Caption));
  });
}

QWidget* TMainView::BuildScanZonePage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("tsScanZone"));
  auto* layout = new QHBoxLayout(page);
  FTree = new TZShellTreeWidget(FMain.ZShellTreeView, page);
  if (FShared) FTree->SetStateImages(FShared->ilStateImageList);
  // Needs FTree, which it uses as parent of the menu and as owner of the refresh shortcut.
  BuildTreeMenu();
  layout->addWidget(FTree, 1);
  auto* options = new QVBoxLayout();
  auto refresh = [this] { FMain.RefreshInterface(); };
  options->addWidget(Check(FMain.cbCheckRootKit, refresh));
  options->addWidget(Check(FMain.cbAntiRootKitSystemUser));
  QCheckBox* kernel = Check(FMain.cbAntiRootKitSystemKernel);
  kernel->setStyleSheet(QStringLiteral("color: red"));
  options->addWidget(kernel);
  options->addWidget(Check(FMain.cbCheckProcess));
  options->addWidget(Check(FMain.cbEvSysCheck));
  options->addWidget(Check(FMain.cbEvSysIPU));
  options->addWidget(Check(FMain.cbCheckLSP, [this] { FMain.cbCheckLSPClick(); }));
  options->addWidget(Check(FMain.cbAutoRepairLSP));
  options->addWidget(Check(FMain.cbKeyloggerSearch));
  options->addWidget(Check(FMain.cbSearchTrojanPorts));
  options->addWidget(Check(FMain.cbAutoFixSysProblems));
  options->addStretch(1);
  layout->addLayout(options);
  FSyncers.push_back([this] { FTree->SyncStates(); });
  return page;
}

QWidget* TMainView::BuildScanParamsPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("tsScanParams"));
  auto* layout = new QVBoxLayout(page);
  auto* group = new QGroupBox(page);
  group->setObjectName(QStringLiteral("rgFileTypes"));
  auto* groupLayout = new QVBoxLayout(group);
  auto* buttons = new QButtonGroup(group);
  for (size_t i = 0; i < FMain.rgFileTypes.Items.size(); ++i) {
    auto* radio = new QRadioButton(Tr(FMain.rgFileTypes.Items[i]), group);
    radio->setObjectName(QStringLiteral("rgFileTypes_%1").arg(i));
    buttons->addButton(radio, int(i));
    groupLayout->addWidget(radio);
  }
  // Without exclusivity Qt no longer clears the previous button on a click. The sync after the
  // click does, by checking only the button whose id equals ItemIndex; an index of -1 leaves all
  // of them clear.
  buttons->setExclusive(false);  // lets the view show "no mode selected"
  connect(buttons, &QButtonGroup::idClicked, this, [this](int id) {
    if (FSyncing) return;
    FMain.rgFileTypes.ItemIndex = id;
    FMain.RefreshInterface();
    Changed();
  });
  FSyncers.push_back([this, group, buttons] {
    group->setTitle(Tr(FMain.rgFileTypes.Caption));
    for (QAbstractButton* b : buttons->buttons())
      b->setChecked(buttons->id(b) == FMain.rgFileTypes.ItemIndex);
  });
  layout->addWidget(group);
  auto refresh = [this] { FMain.RefreshInterface(); };
  auto edit = [this](TEditState& state) {
    auto* line = new QLineEdit(this);
    line->setObjectName(QStr(state.Name));
    // textEdited reports only the user's typing, not setText, so the syncer cannot trigger it and
    // no FSyncing test is needed. The captured state refers to the field in FMain, not to this
    // lambda's parameter.
    connect(line, &QLineEdit::textEdited, this,
            [&state](const QString& text) { state.Text = StrQ(text); });
    FSyncers.push_back([line, &state] {
      SyncBase(line, state);
      // Equal text is not set again, because setText moves the caret to the end and would disturb
      // a user typing in the middle.
      if (StrQ(line->text()) != state.Text) line->setText(QStr(state.Text));
    });
    return line;
  };
  auto* masks = new QGridLayout();
  masks->addWidget(Check(FMain.cbIncludeFiles, refresh), 0, 0);
  masks->addWidget(edit(FMain.edIncludeFiles), 0, 1);
  masks->addWidget(Check(FMain.cbExcludeFiles, refresh), 1, 0);
  masks->addWidget(edit(FMain.edExcludeFiles), 1, 1);
  layout->addLayout(masks);
  layout->addWidget(Check(FMain.cbRepGood, [this] { FMain.cbRepGoodClick(); }));
  layout->addWidget(Check(FMain.cbRepGoodCheck));
  layout->addWidget(Check(FMain.cbCheckArchives, [this] { FMain.cbCheckArchivesClick(); }));
  auto* arc = new QHBoxLayout();
  arc->addWidget(Check(FMain.cbMaxArcSize));
  auto* spin = new QSpinBox(this);
  spin->setObjectName(QStringLiteral("seMaxArcSize"));
  spin->setRange(0, 1000000);
  connect(spin, &QSpinBox::valueChanged, this, [this](int v) {
    // The test also protects values outside the range: a model value of 2000000 is shown as
    // 1000000, and the resulting signal does not write the clamped number back.
    if (!FSyncing) FMain.seMaxArcSize.Value = v;
  });
  FSyncers.push_back([this, spin] {
    SyncBase(spin, FMain.seMaxArcSize);
    if (spin->value() != FMain.seMaxArcSize.Value) spin->setValue(FMain.seMaxArcSize.Value);
  });
  arc->addWidget(spin);
  arc->addStretch(1);
  layout->addLayout(arc);
  layout->addWidget(Check(FMain.cbCheckNTFSStream));
  layout->addWidget(Check(FMain.cbExtEv));
  layout->addStretch(1);
  return page;
}

QWidget* TMainView::BuildScanOptionsPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("tsScanOptions"));
  auto* layout = new QVBoxLayout(page);
  auto* setup = new QGroupBox(page);
  setup->setObjectName(QStringLiteral("gbSetup"));
  auto* grid = new QGridLayout(setup);
  grid->addWidget(Check(FMain.cbDeleteVirus, [this] { FMain.RefreshInterface(); }), 0, 0, 1, 2);
  int row = 1;
  for (TComboBoxState* c : {&FMain.cbModeVirus, &FMain.cbModeAdvWare, &FMain.cbModeSpy,
                            &FMain.cbModePornWare, &FMain.cbModeRiskWare, &FMain.cbModeHackTools}) {
    // Drops the first six characters, the length of "cbMode": a state named cbModeVirus gets the
    // label "Virus". A combo added to this list needs a name with a prefix of that length.
    auto* label = new QLabel(QStr(c->Name.substr(6)), setup);
    grid->addWidget(label, row, 0);
    grid->addWidget(Combo(*c), row, 1);
    ++row;
  }
  // The six combos fill rows 1 to 6, so these boxes land in rows 7, 8 and 9, each across both
  // columns.
  grid->addWidget(Check(FMain.cbExtFileDelete), row++, 0, 1, 2);
  grid->addWidget(Check(FMain.cbInfected), row++, 0, 1, 2);
  grid->addWidget(Check(FMain.cbQuarantine), row++, 0, 1, 2);
  FSyncers.push_back([this, setup] { SyncBase(setup, FMain.gbSetup); });
  layout->addWidget(setup);
  layout->addStretch(1);
  // Positions of the tabs as the constructor adds them. The lambda runs only after that, when both
  // pages are in FPages.
  const int params = 1, options = 2;
  FSyncers.push_back([this, params, options] {
    FPages->setTabVisible(params, FMain.tsScanParams.Visible);
    FPages->setTabVisible(options, FMain.tsScanOptions.Visible);
    FPages->setEnabled(FMain.psScanZone.Enabled);
  });
  return page;
}

QWidget* TMainView::BuildButtons() {
  auto* panel = new QWidget(this);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  QPushButton* start = Button(FMain.mbStart, [this] { FMain.mbStartClick(); });
  QPushButton* pause = Button(FMain.mbPause, [this] { FMain.mbPauseClick(); });
  pause->setCheckable(true);
  QPushButton* stop = Button(FMain.mbStop, [this] { FMain.mbStopClick(); });
  QPushButton* stopScript = Button(FMain.mbStopScript, [this] { FMain.mbStopScriptClick(); });
  stopScript->setText(QStringLiteral("Stop script"));
  if (FShared) {
    start->setIcon(QIcon(FShared->imgStart));
    pause->setIcon(QIcon(FShared->imgPause));
    stop->setIcon(QIcon(FShared->imgStop));
    stopScript->setIcon(QIcon(FShared->imgStop));
    for (QPushButton* b : {start, pause, stop, stopScript}) b->setIconSize(QSize(60, 20));
  }
  for (QPushButton* b : {start, pause, stop, stopScript}) layout->addWidget(b);
  layout->addStretch(1);
  auto* level = new QSlider(Qt::Vertical, panel);
  level->setObjectName(QStringLiteral("tbEvLevel"));
  level->setRange(0, 3);
  // A vertical slider normally has its maximum at the top; inverted, 0 is at the top and 3 at the
  // bottom.
  level->setInvertedAppearance(true);
  level->setTickPosition(QSlider::TicksBothSides);
  connect(level, &QSlider::valueChanged, this, [this](int v) {
    if (FSyncing) return;
    // The position is stored first because RefreshInterface works on the model, not on the slider.
    FMain.tbEvLevel.Position = v;
    FMain.RefreshInterface();
  });
  auto* levelLabel = new QLabel(panel);
  levelLabel->setObjectName(QStringLiteral("lbEvLevel"));
  levelLabel->setAlignment(Qt::AlignCenter);
  FSyncers.push_back([this, level, levelLabel] {
    SyncBase(level, FMain.tbEvLevel);
    if (level->value() != FMain.tbEvLevel.Position) level->setValue(FMain.tbEvLevel.Position);
    levelLabel->setText(QStr(FMain.lbEvLevel.Caption));
  });
  layout->addWidget(level, 0, Qt::AlignHCenter);
  layout->addWidget(levelLabel);
  return panel;
}

void TMainView::closeEvent(QCloseEvent* e) {
  // A close request from the window manager (the title bar's close button, Alt+F4, or another
  // program asking it) goes through the window's message filter as the close command: the close
  // lock and the self-guard refuse it, otherwise the program ends on confirmation.
  e->ignore();
  // Put off until the close event has returned, so that a confirmation or the end of the program
  // does not run inside Qt's close handling. With this as context, the call is dropped if the
  // window is destroyed first.
  QTimer::singleShot(0, this, [this] {
    TMessage msg;
    msg.Msg = 0x0112;      // WM_SYSCOMMAND
    msg.WParam = 0xF060;   // SC_CLOSE
    FMain.ProtectedWndProc(msg);
    Changed();
  });
}

void TMainView::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  // Minimising hides the window in the tray; without a tray the window minimises as usual (a
  // hidden window without an icon could not be brought back).
  if (e->type() != QEvent::WindowStateChange || !FTrayAvailable || !isMinimized()) return;
  // The minimised flag is removed so that the window returns at its usual size when the tray
  // brings it back. The change raises another WindowStateChange, which ends at the test above
  // because the window is no longer minimised.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  TMessage msg;
  msg.Msg = 0x0112;     // WM_SYSCOMMAND
  msg.WParam = 0xF020;  // SC_MINIMIZE
  FMain.ProtectedWndProc(msg);
  Changed();
}

// Installed on the application, so it sees the events of all its objects, not just this window's.
// Anything but an F1 key press goes on unchanged.
bool TMainView::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F1) {
    QWidget* active = QApplication::activeWindow();
    // With no active window, or one without the property, the keyword is empty and AppHelp is
    // still asked. Its result decides whether the key press is swallowed.
    const QString keyword = active ? active->property("HelpKeyword").toString() : QString();
    return FMain.AppHelp(StrQ(keyword));
  }
  return QMainWindow::eventFilter(watched, e);
}

QMenu* TMainView::BuildTrayMenu() {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("pmQVTTrayPopup"));
  QAction* show = Action(FMain.pmShowWindow, [this] { FMain.pmShowWindowClick(); });
  menu->addAction(show);
  menu->setDefaultAction(show);
  menu->addSeparator();
  menu->addAction(Action(FMain.pmStart, [this] { FMain.pmStartClick(); }));
  menu->addAction(Action(FMain.pmPause, [this] { FMain.pmPauseClick(); }));
  menu->addAction(Action(FMain.pmStop, [this] { FMain.pmStopClick(); }));
  menu->addSeparator();
  menu->addAction(Action(FMain.pmExit, [this] { FMain.pmExitClick(); }));
  // Same order as in the tree's menu: the model adjusts its items, then Changed() copies them to
  // the actions before the menu appears.
  connect(menu, &QMenu::aboutToShow, this, [this] {
    FMain.PopupMenuPopup();
    Changed();
  });
  return menu;
}
