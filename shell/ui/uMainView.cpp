// The Qt view of the main window.

#include "shell/ui/uMainView.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "core/ui/zAccessKeys.h"
#include "core/ui/zQtText.h"
#include "core/ui/zTranslateForm.h"
#include "core/zGUIShared.h"
#include "core/zSharedFunctions.h"
#include "core/zTranslateDB.h"
#include "engine/zQVTDriverN.h"
#include "shell/uMain.h"
#include "shell/uMainTimers.h"
#include "shell/uShellPlatform.h"
#include "shell/ui/ZShellTreeWidget.h"
#include "shell/ui/uGUIShared.h"

namespace {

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

void SyncBase(QWidget* w, const TControlState& s) {
  if (w->isEnabled() != s.Enabled) w->setEnabled(s.Enabled);
  // Visibility only matters once the window is shown; hidden controls stay hidden before that.
  if (w->isVisibleTo(w->parentWidget()) != s.Visible) w->setVisible(s.Visible);
  if (!s.Hint.empty()) w->setToolTip(Tr(s.Hint));
}

}  // namespace

TMainView::TMainView(TMain& AMain, TGUIShared* AShared, QWidget* AParent)
    : QMainWindow(AParent), FMain(AMain), FShared(AShared) {
  setObjectName(QStringLiteral("Main"));
  // F1 here opens the main window's page (the Help menu's first item opens the same).
  setProperty("HelpKeyword", QStringLiteral("t_main_1"));
  FLeastSize = QSize(700, 475);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize size = screen->size();
    if (size.width() < 650) FLeastSize = QSize(size.width() - 10, size.height() - 10);
  }
  setMinimumSize(FLeastSize);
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
  // Message keys: TranslateForm below gives the titles in the interface language.
  FPages->addTab(BuildScanZonePage(), QStringLiteral("$QVT3320"));
  FPages->addTab(BuildScanParamsPage(), QStringLiteral("$QVT3324"));
  FPages->addTab(BuildScanOptionsPage(), QStringLiteral("$QVT3325"));
  topLayout->addWidget(FPages, 1);
  topLayout->addWidget(BuildButtons());
  auto* logPanel = new QWidget(splitter);
  auto* logLayout = new QVBoxLayout(logPanel);
  logLayout->setContentsMargins(0, 0, 0, 0);
  logLayout->setSpacing(2);
  logLayout->addLayout(BuildLogTools());
  FLog = new QTextEdit(logPanel);
  logLayout->addWidget(FLog, 1);
  FLog->setObjectName(QStringLiteral("reLogMemo"));
  FLog->setReadOnly(true);
  FLog->setAcceptRichText(false);
  FLog->setLineWrapMode(QTextEdit::NoWrap);
  // The window keeps the newest lines; the whole log stays with the window's state (saved, sent
  // to the reports).
  FLog->document()->setMaximumBlockCount(int(kShownLogLines));
  splitter->addWidget(top);
  splitter->addWidget(logPanel);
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
    FPanels[i]->setMinimumWidth(i == 0 ? 200 : widths[i]);
    if (i == 1) FPanels[i]->setAlignment(Qt::AlignCenter);
    bar->addWidget(FPanels[i], i == 0 ? 1 : 0);
  }
  FSyncers.push_back([this] {
    for (int i = 0; i < 3; ++i) {
      const TStatusBarState& bar = FMain.StatusBar;
      FPanels[i]->setText(QStr(bar.Panels[i]));
      // A panel whose text needs its words says them in its tooltip ("Files scanned / viruses /
      // suspicious objects: 447/1/0").
      const QString hint = bar.PanelHints[i].empty() ? QString() : Tr(bar.PanelHints[i]);
      const QString tip = hint.isEmpty() || bar.Panels[i].empty()
                              ? hint
                              : hint + QStringLiteral(": ") + QStr(bar.Panels[i]);
      if (FPanels[i]->toolTip() != tip) FPanels[i]->setToolTip(tip);
    }
    FProgress->setMaximum(FMain.pbScanProgress.Max > 0 ? FMain.pbScanProgress.Max : 0);
    FProgress->setValue(FMain.pbScanProgress.Position);
    const QString title = Tr(FMain.Main.Caption);
    if (windowTitle() != title) setWindowTitle(title);
    setEnabled(FMain.Main.Enabled);
  });

  // The log follows the memo state; the lines already there are shown first.
  // The lines that came since the last refresh are appended in one edit (at a refresh of the
  // window, or shortly after the first of them), never one by one.
  FLogFlush = new QTimer(this);
  FLogFlush->setSingleShot(true);
  FLogFlush->setInterval(50);
  connect(FLogFlush, &QTimer::timeout, this, [this] { FlushLog(); });
  FMain.reLogMemo.OnAppend = [this](const TLogLine&) {
    if (!FLogFlush->isActive()) FLogFlush->start();
  };
  FMain.reLogMemo.OnClear = [this] {
    FLog->clear();
    FLogShown = 0;
  };
  FlushLog();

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
      if (r != QSystemTrayIcon::Trigger && r != QSystemTrayIcon::DoubleClick) return;
      FMain.TrayIconClick();
      Changed();
    });
    FSyncers.push_back([this, tray] {
      tray->setToolTip(Tr(FMain.TrayIcon.Hint));
      if (tray->isVisible() != FMain.TrayIcon.Visible) tray->setVisible(FMain.TrayIcon.Visible);
    });
    FTrayAvailable = true;
  }
  // The application's help request: F1 in any window of the program opens the active window's
  // topic (its "HelpKeyword" property) and goes no further.
  qApp->installEventFilter(this);
  // The window itself is shown or hidden by the options (HiddenMode) once it has been shown.
  FSyncers.push_back([this] {
    if (FShown && isVisible() != FMain.Main.Visible) setVisible(FMain.Main.Visible);
  });

  FMain.OnStateChanged = [this] { SyncFromModel(); };
  SyncFromModel();
  TranslateForm(this);
}

void TMainView::showEvent(QShowEvent* e) {
  FShown = true;
  FMain.Main.Visible = true;
  QMainWindow::showEvent(e);
}

QString TMainView::AskFolder() {
  // The folder box: a path typed, or picked with the button beside it.
  QDialog box(this);
  box.setObjectName(QStringLiteral("SelectFolderDLG"));
  box.setWindowTitle(Tr(u"$QVT0226"));
  auto* layout = new QVBoxLayout(&box);
  layout->addWidget(new QLabel(Tr(u"$QVT0883:"), &box));
  auto* row = new QHBoxLayout;
  auto* edit = new QLineEdit(&box);
  edit->setObjectName(QStringLiteral("edFolder"));
  edit->setMinimumWidth(360);
  auto* browse = new QPushButton(QStringLiteral("..."), &box);
  browse->setObjectName(QStringLiteral("edFolderButton"));
  browse->setToolTip(Tr(u"$QVT2822"));
  row->addWidget(edit, 1);
  row->addWidget(browse);
  layout->addLayout(row);
  auto* buttons = new QDialogButtonBox(&box);
  QPushButton* ok = buttons->addButton(Tr(u"$QVT1587"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("mbOK"));
  ok->setDefault(true);
  buttons->addButton(Tr(u"$QVT0612"), QDialogButtonBox::RejectRole)
      ->setObjectName(QStringLiteral("mbCancel"));
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
  connect(browse, &QPushButton::clicked, &box, [edit] {
    const String folder = ExecuteFolderDialog(
        u"$QVT2822", ShellPlatform::UserPathToDrivePath(StrQ(edit->text().trimmed())));
    // The folder is shown as the log shows it: a folder of this computer by its own path.
    if (!folder.empty()) edit->setText(QStr(DisplayFileName(folder)));
  });
  if (box.exec() != QDialog::Accepted) return QString();
  return edit->text();
}

void TMainView::SelectFolderByName() {
  const QString name = AskFolder();
  if (!name.isNull()) FMain.CheckFolderByName(StrQ(name));
}

void TMainView::BuildTreeMenu() {
  // The tree's popup menu: drive types, a folder typed by the user, this folder alone, refresh.
  auto* menu = new QMenu(FTree);
  menu->setObjectName(QStringLiteral("pmDirTreeMenu"));
  for (TMenuItemState* item : {&FMain.mmSelectHDD, &FMain.mmSelectCDROM, &FMain.mmSelectFDD}) {
    const Integer tag = item->Tag;
    menu->addAction(Action(*item, [this, tag] { FMain.SelectDrivesByTag(tag); }));
  }
  menu->addSeparator();
  menu->addAction(Action(FMain.N49, [this] { SelectFolderByName(); }));
  menu->addAction(Action(FMain.N50, [this] { FMain.CheckSelectedAlone(); }));
  menu->addSeparator();
  QAction* refresh = Action(FMain.mmRefresh, [this] { FMain.RefreshDirInfo(); });
  refresh->setShortcut(QKeySequence(Qt::Key_F5));
  refresh->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  FTree->addAction(refresh);
  menu->addAction(refresh);
  connect(menu, &QMenu::aboutToShow, this, [this] {
    FMain.PopupMenuPopup();
    Changed();
  });
  FTree->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FTree, &QWidget::customContextMenuRequested, this,
          [this, menu](const QPoint& pos) { menu->popup(FTree->viewport()->mapToGlobal(pos)); });
}

TMainView::~TMainView() {
  FMain.OnStateChanged = nullptr;
  FMain.reLogMemo.OnAppend = nullptr;
  FMain.reLogMemo.OnClear = nullptr;
  FMain.ZShellTreeView.OnStructureChanged = nullptr;
}

void TMainView::Changed() {
  if (!FSyncing) SyncFromModel();
}

void TMainView::SyncFromModel() {
  if (FSyncing) return;
  FSyncing = true;
  FlushLog();
  for (auto& sync : FSyncers) sync();
  FSyncing = false;
}

void TMainView::FlushLog() {
  const TLogLines& lines = FMain.reLogMemo.Lines;
  if (FLogShown > lines.size()) {  // the lines were replaced without a clear
    FLog->clear();
    FLogShown = 0;
  }
  if (FLogShown == lines.size()) return;
  // Lines that the window would drop again at once are not set.
  if (lines.size() - FLogShown > kShownLogLines) FLogShown = lines.size() - kShownLogLines;
  QTextCursor cursor(FLog->document());
  cursor.beginEditBlock();
  cursor.movePosition(QTextCursor::End);
  for (; FLogShown < lines.size(); ++FLogShown) {
    const TLogLine line = lines[FLogShown];
    if (!FLog->document()->isEmpty()) cursor.insertBlock();
    QTextCharFormat format;
    format.setForeground(LogColor(line.Color));
    cursor.setCharFormat(format);
    cursor.insertText(QStr(line.Text));  // plain text: markup in the data is shown as it is
  }
  cursor.endEditBlock();
  // The view follows the newest line downwards but keeps its horizontal place: a long line must
  // not scroll the starts of all lines out of sight.
  QScrollBar* horizontal = FLog->horizontalScrollBar();
  const int x = horizontal->value();
  FLog->verticalScrollBar()->setValue(FLog->verticalScrollBar()->maximum());
  horizontal->setValue(x);
}

QHBoxLayout* TMainView::BuildLogTools() {
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  struct Tool {
    TButtonState* state;
    void (TMain::*click)();
    QStyle::StandardPixmap icon;
  } tools[] = {
      {&FMain.sbDetailLogView, &TMain::mmExtLogViewClick, QStyle::SP_FileDialogDetailedView},
      {&FMain.sbAutoUpdate, &TMain::mmAutoUpdateClick, QStyle::SP_BrowserReload},
      {&FMain.SpeedButton1, &TMain::mmCleanLogClick, QStyle::SP_DialogResetButton},
      {&FMain.SpeedButton2, &TMain::mmSaveLogClick, QStyle::SP_DialogSaveButton}};
  for (const Tool& t : tools) {
    auto click = t.click;
    TMain* main = &FMain;
    QPushButton* b = Button(*t.state, [main, click] { (main->*click)(); });
    b->setIcon(style()->standardIcon(t.icon));
    b->setFlat(true);
    row->addWidget(b);
  }
  row->addStretch(1);
  return row;
}

void TMainView::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  // The first panel takes the width the window gives it, but never the room of the others.
  if (FPanels[0]) FPanels[0]->setMaximumWidth(int(TMain::StatusPanelWidth(width())));
}

bool TMainView::event(QEvent* e) {
  const bool done = QMainWindow::event(e);
  // The window is never made smaller than its controls need, in whatever language they speak:
  // the least size grows to what the layout needs (every page of the scan settings whole).
  if (e->type() == QEvent::LayoutRequest && layout()) {
    const QSize least = FLeastSize.expandedTo(layout()->totalMinimumSize());
    if (least != minimumSize()) setMinimumSize(least);
  }
  return done;
}

QCheckBox* TMainView::Check(TCheckBoxState& AState, std::function<void()> AAfter) {
  auto* box = new QCheckBox(this);
  box->setObjectName(QStr(AState.Name));
  connect(box, &QCheckBox::toggled, this, [this, &AState, AAfter](bool on) {
    if (FSyncing) return;
    AState.Checked = on;
    if (AAfter) AAfter();
    Changed();
  });
  FSyncers.push_back([box, &AState] {
    SyncBase(box, AState);
    SetCaption(box, Tr(AState.Caption));
    if (box->isChecked() != AState.Checked) box->setChecked(AState.Checked);
  });
  return box;
}

QComboBox* TMainView::Combo(TComboBoxState& AState) {
  auto* combo = new QComboBox(this);
  combo->setObjectName(QStr(AState.Name));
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
  connect(button, &QPushButton::clicked, this, [this, AClick] {
    if (AClick) AClick();
    Changed();
  });
  FSyncers.push_back([button, &AState] {
    SyncBase(button, AState);
    SetCaption(button, Tr(AState.Caption));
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
    if (!AState.Caption.empty()) SetCaption(action, Tr(AState.Caption));
    // A command that is off says why (in its menu's tooltip and the status line).
    const QString hint = AState.Hint.empty() ? QString() : Tr(AState.Hint);
    action->setToolTip(hint.isEmpty() ? WithoutAccessKey(action->text()) : hint);
    action->setStatusTip(hint);
  });
  return action;
}

void TMainView::BindTimer(TTimerState& AState, std::function<void()> AFire, bool ASingleShot) {
  FSyncers.push_back(
      BindTimerState(this, AState, std::move(AFire), ASingleShot, [this] { Changed(); }));
}

void TMainView::BuildMenus() {
  QMenuBar* bar = menuBar();
  // A menu (of the bar or a submenu) named and shown after its state.
  auto bind = [this](QMenu* m, TMenuItemState& state) {
    m->setObjectName(QStr(state.Name));
    m->menuAction()->setObjectName(QStr(state.Name));
    m->setToolTipsVisible(true);  // a command that is off says why
    FSyncers.push_back([m, &state] {
      SetCaption(m->menuAction(), Tr(state.Caption));
      m->menuAction()->setVisible(state.Visible);
      m->menuAction()->setEnabled(state.Enabled);
    });
    return m;
  };
  auto menu = [bind](QMenu* parent, TMenuItemState& state) {
    return bind(parent->addMenu(QString()), state);
  };
  auto top = [bind, bar](TMenuItemState& state) { return bind(bar->addMenu(QString()), state); };
  // A separator that follows the visibility of a hidden group (mmDelFileDiv, mmSetupProfileDiv).
  auto divider = [this](QMenu* m, TMenuItemState& state) {
    QAction* sep = m->addSeparator();
    sep->setObjectName(QStr(state.Name));
    FSyncers.push_back([sep, &state] { sep->setVisible(state.Visible); });
  };
  // The closures capture the main window through a pointer of their own, not `this`: GCC 12 with
  // the sanitizers reads a `this` captured beside a member pointer from the wrong place.
  auto add = [this](QMenu* m, TMenuItemState& state, void (TMain::*click)()) {
    TMain* main = &FMain;
    m->addAction(Action(state, [main, click] { (main->*click)(); }));
  };

  QMenu* file = top(FMain.mmFile);
  file->addAction(Action(FMain.mmStart, [this] {
    if (FMain.mbStart.Enabled) FMain.mbStartClick();
  }));
  file->addAction(Action(FMain.mmPause, [this] {
    if (FMain.mbPause.Enabled) FMain.mbPauseClick();
  }));
  file->addAction(Action(FMain.mmStop, [this] {
    if (FMain.mbStop.Enabled) FMain.mbStopClick();
  }));
  file->addSeparator();
  add(file, FMain.mmSysCheck, &TMain::mmSysCheckClick);
  add(file, FMain.mmRepairSystem, &TMain::mmRepairSystemClick);
  add(file, FMain.mmBackup, &TMain::mmBackupClick);
  add(file, FMain.mmZozizir, &TMain::mmZozizirClick);
  add(file, FMain.mmWizards, &TMain::mmWizardsClick);
  add(file, FMain.mmStdScripts, &TMain::mmStdScriptsClick);
  add(file, FMain.mmRunScript, &TMain::mmRunScriptClick);
  file->addSeparator();
  add(file, FMain.mmAutoUpdate, &TMain::mmAutoUpdateClick);
  add(file, FMain.mmExtLogView, &TMain::mmExtLogViewClick);
  add(file, FMain.mmSaveLog, &TMain::mmSaveLogClick);
  add(file, FMain.mmCleanLog, &TMain::mmCleanLogClick);
  file->addSeparator();
  add(file, FMain.mmShowInfected, &TMain::mmShowInfectedClick);
  add(file, FMain.mmShowQuarantine, &TMain::mmShowQuarantineClick);
  add(file, FMain.mmQrByList, &TMain::mmQrByListClick);
  add(file, FMain.mmAutoQurantine, &TMain::mmAutoQurantineClick);
  divider(file, FMain.mmDelFileDiv);
  add(file, FMain.mmDelFile, &TMain::mmDelFileClick);
  divider(file, FMain.mmSetupProfileDiv);
  add(file, FMain.mmSaveSetupProfile, &TMain::mmSaveSetupProfileClick);
  add(file, FMain.mmLoadProfile, &TMain::mmLoadProfileClick);
  file->addSeparator();
  QAction* advanced = Action(FMain.mmAdvancedMode, [this] { FMain.mmAdvancedModeClick(); });
  advanced->setCheckable(true);
  FSyncers.push_back([this, advanced] { advanced->setChecked(FMain.mmAdvancedMode.Checked); });
  file->addAction(advanced);
  file->addSeparator();
  file->addAction(Action(FMain.mmExit, [this] { FMain.mmExitClick(); }));

  QMenu* service = top(FMain.mmService);
  add(service, FMain.mmProcessView, &TMain::mmProcessViewClick);
  add(service, FMain.mmServiceView, &TMain::mmServiceViewClick);
  add(service, FMain.mmKernelModules, &TMain::mmKernelModulesClick);
  add(service, FMain.mmKeyloggerManager, &TMain::mmKeyloggerManagerClick);
  service->addSeparator();
  add(service, FMain.mmRegSearch, &TMain::mmRegSearchClick);
  add(service, FMain.mmFileSearch, &TMain::mmFileSearchClick);
  add(service, FMain.mmCookiesSearch, &TMain::mmCookiesSearchClick);
  service->addSeparator();
  add(service, FMain.mmAutoruns, &TMain::mmAutorunsClick);
  add(service, FMain.mmBHOManager, &TMain::mmBHOManagerClick);
  add(service, FMain.mmCplManager, &TMain::mmCplManagerClick);
  add(service, FMain.mmExplorerExtManager, &TMain::mmExplorerExtManagerClick);
  add(service, FMain.mmPrintExtManager, &TMain::mmPrintExtManagerClick);
  add(service, FMain.mmTaskScheduler, &TMain::mmTaskSchedulerClick);
  add(service, FMain.mmProtocol, &TMain::mmProtocolClick);
  add(service, FMain.mmDownloadedProgramFiles, &TMain::mmDownloadedProgramFilesClick);
  add(service, FMain.mmActiveSetup, &TMain::mmActiveSetupClick);
  add(service, FMain.mmBITS, &TMain::mmBITSClick);
  add(service, FMain.mmInstalledProg, &TMain::mmInstalledProgClick);
  QMenu* lsp = menu(service, FMain.mmLSPView);
  add(lsp, FMain.mmLSPNameSpace, &TMain::mmLSPNameSpaceClick);
  add(lsp, FMain.mmLSPProtocol, &TMain::mmLSPProtocolClick);
  add(service, FMain.mmHostsManager, &TMain::mmHostsManagerClick);
  add(service, FMain.mmOpenPortsManager, &TMain::mmOpenPortsManagerClick);
  add(service, FMain.mmNetShares, &TMain::mmNetSharesClick);
  service->addSeparator();
  QMenu* tools = menu(service, FMain.N19);
  add(tools, FMain.N21, &TMain::N21Click);
  add(tools, FMain.MsConfig1, &TMain::MsConfig1Click);
  add(tools, FMain.QVT016351, &TMain::QVT016351Click);
  service->addSeparator();
  add(service, FMain.mmGoodCheck, &TMain::mmGoodCheckClick);
  add(service, FMain.mmCheckWintrust, &TMain::mmCheckWintrustClick);
  QMenu* hash = menu(service, FMain.mmCalkHash);
  add(hash, FMain.mmMD5, &TMain::mmMD5Click);
  add(hash, FMain.mmSHA1, &TMain::mmSHA1Click);
  add(hash, FMain.mmSHA256, &TMain::mmSHA256Click);

  QMenu* guard = top(FMain.mmSG);
  add(guard, FMain.mmSG_TurnOn, &TMain::mmSG_TurnOnClick);
  add(guard, FMain.mmSG_TrustedRun, &TMain::mmSG_TrustedRunClick);
  add(guard, FMain.mmSG_TurnOff, &TMain::mmSG_TurnOffClick);
  QMenu* pm = top(FMain.mmPMControl);
  // The driver commands show the wait cursor while they run.
  auto busy = [this](QMenu* m, TMenuItemState& state, void (TMain::*click)()) {
    TMain* main = &FMain;
    m->addAction(Action(state, [main, click] {
      QApplication::setOverrideCursor(Qt::WaitCursor);
      (main->*click)();
      QApplication::restoreOverrideCursor();
    }));
  };
  busy(pm, FMain.mmPMDriverInstall, &TMain::mmPMDriverInstallClick);
  busy(pm, FMain.mmPMDriverRemove, &TMain::mmPMDriverRemoveClick);
  busy(pm, FMain.mmPMDriverUnloadRemove, &TMain::mmPMDriverUnloadRemoveClick);

  QMenu* help = top(FMain.mmHelp);
  add(help, FMain.mmHelp1, &TMain::mmHelp1Click);
  add(help, FMain.mmHelp2, &TMain::mmHelp2Click);
  help->addSeparator();
  add(help, FMain.mmAbout, &TMain::mmAboutClick);
}

QLabel* TMainView::HelpLabel(TLabelState& AState, QWidget* AParent) {
  auto* label = new QLabel(AParent);
  label->setObjectName(QStr(AState.Name));
  label->setProperty("HelpTag", int(AState.Tag));
  label->setCursor(Qt::WhatsThisCursor);
  label->installEventFilter(this);
  FSyncers.push_back([label, &AState] {
    SyncBase(label, AState);
    label->setText(Tr(AState.Caption));
  });
  return label;
}

QWidget* TMainView::BuildScanZonePage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("tsScanZone"));
  auto* layout = new QHBoxLayout(page);
  FTree = new TZShellTreeWidget(FMain.ZShellTreeView, page);
  if (FShared) FTree->SetStateImages(FShared->ilStateImageList);
  // How a folder joins the zone besides ticking it: the tree's menu.
  FSyncers.push_back([this] { FTree->setToolTip(Tr(u"$QVT2823")); });
  BuildTreeMenu();
  // Below the tree, in plain sight: a folder joins the zone by its path (as the tree's menu
  // offers too).
  auto* treeColumn = new QVBoxLayout();
  treeColumn->addWidget(FTree, 1);
  auto* treeButtons = new QHBoxLayout();
  QPushButton* select = Button(FMain.sbSelectFolder, [this] { SelectFolderByName(); });
  select->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  treeButtons->addWidget(select);
  treeButtons->addStretch(1);
  treeColumn->addLayout(treeButtons);
  layout->addLayout(treeColumn, 1);
  auto* options = new QVBoxLayout();
  auto refresh = [this] { FMain.RefreshInterface(); };
  auto withHelp = [this](QWidget* AControl, TLabelState& ALabel) {
    auto* row = new QHBoxLayout();
    row->addWidget(AControl);
    row->addWidget(HelpLabel(ALabel, this));
    row->addStretch(1);
    return row;
  };
  options->addLayout(withHelp(Check(FMain.cbCheckRootKit, refresh), FMain.Label1));
  options->addWidget(Check(FMain.cbAntiRootKitSystemUser));
  QCheckBox* kernel = Check(FMain.cbAntiRootKitSystemKernel);
  kernel->setStyleSheet(QStringLiteral("color: red"));
  options->addWidget(kernel);
  options->addWidget(Check(FMain.cbCheckProcess));
  options->addWidget(Check(FMain.cbEvSysCheck));
  options->addWidget(Check(FMain.cbEvSysIPU));
  options->addLayout(
      withHelp(Check(FMain.cbCheckLSP, [this] { FMain.cbCheckLSPClick(); }), FMain.Label9));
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
    connect(line, &QLineEdit::textEdited, this,
            [&state](const QString& text) { state.Text = StrQ(text); });
    FSyncers.push_back([line, &state] {
      SyncBase(line, state);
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
  // The class labels carry their captions and open the class's help topic when clicked.
  std::pair<TLabelState*, TComboBoxState*> classes[] = {
      {&FMain.lbClassVir, &FMain.cbModeVirus}, {&FMain.Label3, &FMain.cbModeAdvWare},
      {&FMain.Label4, &FMain.cbModeSpy},       {&FMain.Label8, &FMain.cbModePornWare},
      {&FMain.Label5, &FMain.cbModeHackTools}, {&FMain.Label6, &FMain.cbModeRiskWare}};
  for (auto& [label, combo] : classes) {
    grid->addWidget(HelpLabel(*label, setup), row, 0);
    grid->addWidget(Combo(*combo), row, 1);
    ++row;
  }
  grid->addWidget(Check(FMain.cbExtFileDelete), row++, 0, 1, 2);
  grid->addWidget(Check(FMain.cbInfected), row++, 0, 1, 2);
  grid->addWidget(Check(FMain.cbQuarantine), row++, 0, 1, 2);
  FSyncers.push_back([this, setup] { SyncBase(setup, FMain.gbSetup); });
  layout->addWidget(setup);
  layout->addStretch(1);
  FSyncers.push_back([this] {
    constexpr int params = 1, options = 2;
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
  level->setInvertedAppearance(true);
  level->setTickPosition(QSlider::TicksBothSides);
  connect(level, &QSlider::valueChanged, this, [this](int v) {
    if (FSyncing) return;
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
  layout->addWidget(HelpLabel(FMain.Label2, panel), 0, Qt::AlignHCenter);
  return panel;
}

void TMainView::closeEvent(QCloseEvent* e) {
  // A close request from the window manager (the title bar's close button, Alt+F4, or another
  // program asking it) goes through the window's message filter as the close command: the close
  // lock and the self-guard refuse it, otherwise the program ends on confirmation.
  e->ignore();
  QTimer::singleShot(0, this, [this] {
    TMessage msg;
    msg.Msg = 0x0112;     // WM_SYSCOMMAND
    msg.WParam = 0xF060;  // SC_CLOSE
    FMain.ProtectedWndProc(msg);
    Changed();
  });
}

void TMainView::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  // Minimising hides the window in the tray; without a tray the window minimises as usual (a
  // hidden window without an icon could not be brought back).
  if (e->type() != QEvent::WindowStateChange || !FTrayAvailable || !isMinimized()) return;
  setWindowState(windowState() & ~Qt::WindowMinimized);
  TMessage msg;
  msg.Msg = 0x0112;     // WM_SYSCOMMAND
  msg.WParam = 0xF020;  // SC_MINIMIZE
  FMain.ProtectedWndProc(msg);
  Changed();
}

bool TMainView::eventFilter(QObject* watched, QEvent* e) {
  // The self-guard's message filter, over every window of the program: while its driver is
  // loaded, a quit request and a close request from outside (the window system's, which reaches a
  // window marked spontaneous; the program's own close does not) are dropped.
  if ((e->type() == QEvent::Quit && QVTGuardMessageFilter(0x12)) ||
      (e->type() == QEvent::Close && e->spontaneous() && watched->isWidgetType() &&
       QVTGuardMessageFilter(0x10)))
    return true;
  if (e->type() == QEvent::MouseButtonPress) {
    const QVariant tag = watched->property("HelpTag");
    if (tag.isValid() && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
      FMain.HelpLabelClick(tag.toInt());
      return true;
    }
  }
  // The application's hint hide pause: a widget without a duration of its own keeps its hint that
  // long (the tool tip is shown by the widget itself, after this filter).
  if (e->type() == QEvent::ToolTip && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    if (w->toolTipDuration() < 0 && ShellGlobals().HintHidePause > 0)
      w->setToolTipDuration(ShellGlobals().HintHidePause);
  }
  if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F1) {
    // The window the key was pressed in (the active one only where no widget received it).
    QWidget* active = watched->isWidgetType() ? static_cast<QWidget*>(watched)->window()
                                              : QApplication::activeWindow();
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
  connect(menu, &QMenu::aboutToShow, this, [this] {
    FMain.PopupMenuPopup();
    Changed();
  });
  return menu;
}
