// The main window's Qt view (offscreen): widgets follow the window's state, input goes back into
// it, the log is plain coloured text, the tree's state pictures toggle checks, the shared
// resources and the file-dialog service; and one screenshot of the main window.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/ui/zQtText.h"
#include "core/zEngineContext.h"
#include "core/zGUIShared.h"
#include "core/zLogSystem.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"
#include "shell/uMain.h"
#include "shell/uMainTimers.h"
#include "shell/ui/ZShellTreeWidget.h"
#include "shell/ui/uGUIShared.h"
#include "shell/ui/uMainView.h"
#include "support/QtTestApp.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedMachine;
using testsupport::SimMachine;
using testsupport::TempDir;

void Press(QWidget* w, QPoint pos) {
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), w->mapToGlobal(QPointF(pos)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), w->mapToGlobal(QPointF(pos)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

using testsupport::TestApp;

class MainView : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    SimMachine sim(dir.path());
    sim.Folder('C', "qvt/BASE").Folder('C', "Users/Public").Folder('C', "Windows");
    machine = std::make_unique<ScopedMachine>(sim.Load());
    ShellGlobals().ExeFileName = u"C:\\qvt\\qvt.exe";
    shared = std::make_unique<TGUIShared>();
    main = std::make_unique<TMain>();
    main->FormCreate({});
    view = std::make_unique<TMainView>(*main, shared.get());
    view->resize(820, 600);
    view->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    view.reset();
    main.reset();
    shared.reset();
    machine.reset();
    ShellGlobals().ExeFileName.clear();
  }
  template <class T>
  T* Find(const char* name) {
    return view->findChild<T*>(QString::fromLatin1(name));
  }

  TempDir dir;
  std::unique_ptr<ScopedMachine> machine;
  std::unique_ptr<TGUIShared> shared;
  std::unique_ptr<TMain> main;
  std::unique_ptr<TMainView> view;
};

TEST_F(MainView, WidgetsCarryTheControlNamesAndFollowTheState) {
  auto* rootkit = Find<QCheckBox>("cbCheckRootKit");
  auto* user = Find<QCheckBox>("cbAntiRootKitSystemUser");
  ASSERT_NE(rootkit, nullptr);
  ASSERT_NE(user, nullptr);
  EXPECT_TRUE(rootkit->isChecked());
  EXPECT_TRUE(user->isEnabled());
  rootkit->click();  // input goes to the state, then the interface state is refreshed
  EXPECT_FALSE(main->cbCheckRootKit.Checked);
  EXPECT_FALSE(user->isEnabled());
  main->cbCheckProcess.Checked = false;
  main->SetScanMode(true);
  EXPECT_FALSE(Find<QCheckBox>("cbCheckProcess")->isChecked());
  EXPECT_FALSE(Find<QPushButton>("mbStart")->isEnabled());
  EXPECT_TRUE(Find<QPushButton>("mbStop")->isEnabled());
  main->SetScanMode(false);
  ASSERT_NE(Find<QComboBox>("cbModeVirus"), nullptr);
  EXPECT_EQ(Find<QComboBox>("cbModeVirus")->currentIndex(), 1);
  EXPECT_FALSE(Find<QPushButton>("mbStopScript")->isVisible());
}

TEST_F(MainView, LogIsPlainTextColouredByLevel) {
  QTextEdit* log = view->LogMemo();
  ASSERT_NE(log, nullptr);
  main->reLogMemo.Clear();
  AddToLog(u"<b>not bold</b> &amp;", 0);
  AddToLog(u"found", 3);
  AddToLog(u"clean", 4);
  // The lines of one refresh go in as one edit.
  int edits = 0;
  QObject::connect(log->document(), &QTextDocument::contentsChanged, [&edits] { ++edits; });
  view->SyncFromModel();
  EXPECT_EQ(edits, 1);
  EXPECT_EQ(log->toPlainText(), QStringLiteral("<b>not bold</b> &amp;\nfound\nclean"));
  // Without a refresh they still come, shortly.
  AddToLog(u"later", 0);
  for (int i = 0; i < 50 && !log->toPlainText().endsWith(QStringLiteral("later")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    QApplication::processEvents();
  }
  EXPECT_TRUE(log->toPlainText().endsWith(QStringLiteral("\nlater")));
  auto colourOf = [log](int block) {
    QTextBlock b = log->document()->findBlockByNumber(block);
    return b.begin().fragment().charFormat().foreground().color();
  };
  EXPECT_EQ(colourOf(0), QColor(Qt::black));
  EXPECT_EQ(colourOf(1), QColor(Qt::red));
  EXPECT_EQ(colourOf(2), QColor(0, 128, 0));
  main->reLogMemo.Clear();
  EXPECT_TRUE(log->toPlainText().isEmpty());
}

// A long line does not scroll the starts of the other lines out of sight.
TEST_F(MainView, LogKeepsLineStartsInSight) {
  QTextEdit* log = view->LogMemo();
  main->reLogMemo.Clear();
  for (int i = 0; i < 40; ++i) AddToLog(u"line " + IntToStr(i), 0);
  AddToLog(u"C:\\" + String(400, u'x') + u"\\a.exe >>>>> Virus.X", 3);
  QApplication::processEvents();
  EXPECT_EQ(log->horizontalScrollBar()->value(), 0);
  EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
}

// The watchdog's timer: an interval of 0 never runs, one beyond a QTimer's range runs in steps
// and does not fire early.
TEST_F(MainView, WatchdogTimerRangeAndZero) {
  auto* timer = view->findChild<QTimer*>(QStringLiteral("tWatchDog"));
  ASSERT_NE(timer, nullptr);
  main->tWatchDog.Interval = 0;
  main->tWatchDog.Enabled = true;
  main->OnStateChanged();
  EXPECT_FALSE(timer->isActive());
  main->tWatchDog.Interval = 3000000000u;
  main->OnStateChanged();
  EXPECT_TRUE(timer->isActive());
  EXPECT_GT(timer->remainingTime(), 1000 * 3000);  // a step of the long wait, not the end
  EXPECT_LE(timer->remainingTime(), 1000 * 3800);  // (coarse timers may run a little late)
  main->tWatchDog.Enabled = false;
  main->OnStateChanged();
  EXPECT_FALSE(timer->isActive());
}

// A timer's state changed on another thread starts the timer on its own thread, through its loop:
// Qt says nothing of a timer used outside its thread, and the timer fires.
TEST_F(MainView, TimersStartOnlyOnTheirOwnThread) {
  static std::vector<QString> warnings;
  warnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& m) { warnings.push_back(m); });
  QObject owner;
  TTimerState state{u"tTest", 10, false};
  int fired = 0;
  auto sync = BindTimerState(
      &owner, state, [&fired] { ++fired; }, true, nullptr);
  std::thread([&] {
    state.Enabled = true;
    sync();
  }).join();
  for (int i = 0; i < 200 && fired == 0; ++i) QTest::qWait(5);
  qInstallMessageHandler(previous);
  EXPECT_EQ(fired, 1);
  for (const QString& w : warnings) EXPECT_FALSE(w.contains("QThread")) << w.toStdString();
}

TEST_F(MainView, StatePictureTogglesTheCheck) {
  TZShellTreeWidget* tree = view->Tree();
  ASSERT_NE(tree, nullptr);
  QApplication::processEvents();  // the queued rebuild after the drive list
  ASSERT_GT(tree->topLevelItemCount(), 0);
  QTreeWidgetItem* item = tree->topLevelItem(0);
  TZTreeNode* node = tree->NodeOf(item);
  ASSERT_NE(node, nullptr);
  const QRect r = tree->visualItemRect(item);
  Press(tree->viewport(), QPoint(r.left() + 6, r.center().y()));
  EXPECT_EQ(node->StateIndex, 2);
  // A click on the caption selects and does not toggle; the space key toggles.
  Press(tree->viewport(), QPoint(r.left() + 40, r.center().y()));
  EXPECT_EQ(node->StateIndex, 2);
  tree->setCurrentItem(item);
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QApplication::sendEvent(tree, &space);
  EXPECT_EQ(node->StateIndex, 1);
  // Expanding loads the subfolders into the view.
  item->setExpanded(true);
  EXPECT_GT(item->childCount(), 0);
}

TEST_F(MainView, CloseRequestIsTheExitCommand) {
  int terminations = 0;
  main->OnTerminateRequest = [&terminations] { ++terminations; };
  main->SetVirCount(2);
  EXPECT_FALSE(view->close());  // the window stays until Exit has run
  QApplication::processEvents();
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(main->FormDestroy(), 1);
  ShellGlobals().CloseLock = true;
  view->close();
  QApplication::processEvents();
  EXPECT_EQ(terminations, 1);
  ShellGlobals().CloseLock = false;
}

// The tray menu's items in their order follow the buttons when it opens; F1 anywhere in the window
// is the help request and goes no further.
TEST_F(MainView, TrayMenuAndHelpKey) {
  QMenu* menu = Find<QMenu>("pmQVTTrayPopup");
  ASSERT_NE(menu, nullptr);
  QStringList names;
  for (QAction* a : menu->actions())
    names << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
  EXPECT_EQ(names.join(','), QStringLiteral("pmShowWindow,-,pmStart,pmPause,pmStop,-,pmExit"));
  EXPECT_EQ(menu->defaultAction()->objectName(), QStringLiteral("pmShowWindow"));
  main->mbStop.Enabled = true;
  emit menu->aboutToShow();
  EXPECT_TRUE(menu->actions()[4]->isEnabled());
  EXPECT_FALSE(menu->actions()[3]->isEnabled());

  std::vector<AnsiString> topics;
  SetHtmlHelpHandler([&topics](void*, const AnsiString& file, Cardinal, uintptr_t) {
    topics.push_back(file);
    return Integer(0);
  });
  // The window's own page, not the help's contents.
  view->activateWindow();
  QApplication::setActiveWindow(view.get());
  QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  QApplication::sendEvent(view->LogMemo(), &f1);
  SetHtmlHelpHandler(nullptr);
  ASSERT_EQ(topics.size(), 1u);
  EXPECT_NE(topics[0].find("::/t_main_1.htm"), AnsiString::npos) << topics[0];
  main->mbStop.Enabled = false;
}

TEST_F(MainView, SharedResources) {
  EXPECT_EQ(shared->imgStart.size(), QSize(60, 20));
  EXPECT_EQ(shared->imgCancel.size(), QSize(36, 18));
  ASSERT_EQ(shared->ilStateImageList.size(), 5u);
  EXPECT_NE(shared->ilStateImageList[2].toImage(), shared->ilStateImageList[1].toImage());
  EXPECT_GE(shared->ilButtons.size(), 10u);
  EXPECT_EQ(GUIShared(), shared.get());
}

// The tree's "Select a folder..." box takes a path typed or picked with the button beside it (the
// program's folder dialog, answered here through the service); OK ticks that folder. The tree's
// hint says how a folder joins the zone.
TEST_F(MainView, TheFolderBoxHasABrowseButton) {
  TFileDialogService service;
  String start;
  service.Folder = [&start](const String&, const String& AStart) {
    start = AStart;
    return String(u"C:\\Users\\Public");
  };
  SetFileDialogService(service);
  auto* tree = view->findChild<TZShellTreeWidget*>();
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(StrQ(tree->toolTip()).find(u"$QVT0217"), String::npos);  // translated, not a key
  EXPECT_FALSE(tree->toolTip().isEmpty());
  QAction* select = Find<QAction>("N49");
  ASSERT_NE(select, nullptr);
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->objectName(), QStringLiteral("SelectFolderDLG"));
    auto* edit = box->findChild<QLineEdit*>(QStringLiteral("edFolder"));
    auto* browse = box->findChild<QPushButton*>(QStringLiteral("edFolderButton"));
    ASSERT_TRUE(edit && browse);
    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(edit->text(), QStringLiteral("C:\\Users\\Public"));
    seen = true;
    QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("mbOK")), Qt::LeftButton);
  });
  select->trigger();
  SetFileDialogService({});
  EXPECT_TRUE(seen);
  TZTreeNode* node = main->ZShellTreeView.SearchDirNode(u"C:\\Users\\Public");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->StateIndex, 2);
}

// On this computer, "Select a folder..." with the program's own folder dialog: the folder is picked
// by typing its name (the dialog's completer offers it) and Choose; the Path box then shows this
// computer's path of it, and no completion list stays on the screen. OK ticks it, and the tree
// opens down to it: the chosen folder is shown ticked, selected and in sight.
TEST(MainViewOnThisComputer, AFolderChosenInTheBoxIsShownTickedInTheTree) {
  TestApp();
  ASSERT_EQ(platform::Current().kind, platform::MachineKind::Host);
  TempDir dir;
  const fs::path parent = fs::path(dir.path()) / "zone";
  fs::create_directories(parent / "chosen" / "below");
  fs::create_directories(parent / "other");
  fs::create_directories(fs::path(dir.path()) / "prog");
  ShellGlobals().ExeFileName = testsupport::HostDrivePath(dir.path() + "/prog/qvt");
  TGUIShared shared;
  shared.RegisterFileDialogService();
  TMain main;
  main.FormCreate({});
  TMainView view(main, &shared);
  view.resize(820, 600);
  view.show();
  QApplication::processEvents();
  auto wait = [](const std::function<bool()>& ADone) {
    for (int i = 0; i < 500 && !ADone(); ++i) QTest::qWait(10);
    return ADone();
  };
  QString shown;
  bool popupAfter = true;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    auto* edit = box->findChild<QLineEdit*>(QStringLiteral("edFolder"));
    ASSERT_NE(edit, nullptr);
    edit->setText(QString::fromStdString(parent.string()));
    QTimer::singleShot(0, [&] {
      auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_TRUE(name && name->completer());
      QAbstractItemView* popup = name->completer()->popup();
      // (the dialog reads the folder in the background: typed once it lists the two folders)
      auto* list = d->findChild<QAbstractItemView*>(QStringLiteral("listView"));
      ASSERT_NE(list, nullptr);
      EXPECT_TRUE(wait([list] { return list->model()->rowCount(list->rootIndex()) >= 2; }));
      name->setFocus();
      QTest::keyClicks(name, QStringLiteral("chose"));
      EXPECT_TRUE(wait([popup] { return popup->isVisible(); })) << "no completion offered";
      QTest::keyClick(name, Qt::Key_N);
      auto* buttons = d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
      ASSERT_NE(buttons, nullptr);
      QPushButton* choose = nullptr;
      for (QAbstractButton* b : buttons->buttons())
        if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
          choose = qobject_cast<QPushButton*>(b);
      ASSERT_NE(choose, nullptr);
      QTest::mouseClick(choose, Qt::LeftButton);
      QTimer::singleShot(0, [&, popup, box, edit] {
        QApplication::processEvents();
        popupAfter = popup->isVisible();
        shown = edit->text();
        QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("mbOK")), Qt::LeftButton);
      });
    });
    QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("edFolderButton")),
                      Qt::LeftButton);
  });
  view.findChild<QAction*>(QStringLiteral("N49"))->trigger();
  SetFileDialogService({});
  EXPECT_EQ(shown.toStdString(), (parent / "chosen").string());
  EXPECT_FALSE(popupAfter) << "the completion list stayed on the screen";

  TZTreeNode* node = main.ZShellTreeView.SearchDirNode(
      platform::HostPathToDrivePath((parent / "chosen").string()));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->StateIndex, 2);
  TZShellTreeWidget* tree = view.Tree();
  ASSERT_TRUE(
      wait([&] { return tree->currentItem() && tree->NodeOf(tree->currentItem()) == node; }));
  QTreeWidgetItem* item = tree->currentItem();
  for (QTreeWidgetItem* up = item->parent(); up; up = up->parent())
    EXPECT_TRUE(up->isExpanded()) << up->text(0).toStdString();
  EXPECT_TRUE(tree->viewport()->rect().intersects(tree->visualItemRect(item)));
  EXPECT_EQ(item->text(0), QStringLiteral("chosen"));
  ShellGlobals().ExeFileName.clear();
}

// The shared dialogs as the user sees them: the title says what is chosen (a default where the
// caller gave none), each filter shows its masks once, a save starts in the program's folder (not
// on the examined disk), and a file chosen outside the examined machine's drives is that file of
// this computer, written where the user chose.
TEST_F(MainView, SharedFileDialogsAsTheUserSeesThem) {
  // The program lives in a folder of this computer, outside the examined machine (which gives it
  // a drive of its own), as an installed program examining a disk does.
  const std::string program = platform::ProgramHostFolder();
  const String programDrive = platform::HostPathToDrivePath(program);
  ASSERT_FALSE(programDrive.empty()) << program;
  ASSERT_NE(programDrive.substr(0, 2), u"C:");
  ShellGlobals().ExeFileName = NormalizeDir(programDrive) + u"qvt";
  shared->RegisterFileDialogService();
  const fs::path outside = fs::path(dir.path()) / "outside";
  fs::create_directories(outside);
  QString title, folder;
  QStringList filters;
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    title = d->windowTitle();
    filters = d->nameFilters();
    folder = d->directory().absolutePath();
    d->selectFile(QString::fromStdString((outside / "log.txt").string()));
    QMetaObject::invokeMethod(d, "accept");
  });
  const String chosen = ExecuteFileSaveDialog(
      String(), u"Profiles (*.prf)|*.prf|All files (*.*)|*.*", u"qvt_log", u"txt");
  EXPECT_EQ(StrQ(title), TranslateStr(u"$QVT2821"));
  ASSERT_EQ(filters.size(), 2);
  EXPECT_EQ(filters[0].count(QStringLiteral("(*.prf)")), 1) << filters[0].toStdString();
  // The save starts in the program's folder, off the examined disk (never its C: drive).
  EXPECT_EQ(fs::path(folder.toStdString()), fs::path(program)) << folder.toStdString();
  const std::string examined = (fs::path(dir.path()) / "drive_c").string();
  EXPECT_NE(folder.toStdString().rfind(examined, 0), 0u) << folder.toStdString();
  // (A name of the machine's view of the files the user names: it reaches that file.)
  EXPECT_EQ(DisplayFileName(chosen), UTF8ToString((outside / "log.txt").string()));
  ASSERT_TRUE(WriteFileBytes(chosen, reinterpret_cast<const uint8_t*>("log"), 3));
  EXPECT_EQ(testsupport::ReadHostFile((outside / "log.txt").string()), "log");
  SetFileDialogService({});
}

TEST(FileDialogs, FileTypesOfAFilter) {
  auto types = FillFileTypes(u"Text files (*.txt)|*.txt|All files|*.*");
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0], TFileType(u"Text files (*.txt)", u"*.txt"));
  EXPECT_EQ(types[1], TFileType(u"All files", u"*.*"));
  types = FillFileTypes(u"Reports");
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0], TFileType(u"Reports", u"Reports"));
  types = FillFileTypes(u"Logs|*.log|Scripts|");
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[1], TFileType(u"Scripts", u"Scripts"));
  EXPECT_TRUE(FillFileTypes(u"   ").empty());
}

TEST(FileDialogs, TestsAnswerThroughTheService) {
  TFileDialogService service;
  String seenFilter, seenExt;
  service.Save = [&](const String&, const String& filter, const String& name, const String& ext) {
    seenFilter = filter;
    seenExt = ext;
    return u"C:\\out\\" + name + u".htm";
  };
  SetFileDialogService(service);
  EXPECT_EQ(ExecuteHTMLSaveDialog(u"report"), u"C:\\out\\report.htm");
  EXPECT_EQ(seenFilter, u"$QVT0015");
  EXPECT_EQ(seenExt, u"htm");
  EXPECT_TRUE(ExecuteFileOpenDialog(u"t", u"f", u"e").empty());  // no open answer: cancelled
  SetFileDialogService({});
}

// The texts of a language ("EN", "RU") from the language source, so that the window shows words,
// not keys.
std::unique_ptr<TTranslate> LanguageTexts(const std::string& ACode) {
  auto t = std::make_unique<TTranslate>(String());
  std::ifstream in(testsupport::SourceDir() + "/data/lang/lang_" + ACode + ".txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 6 || line[4] != '=' || !std::isdigit(uint8_t(line[0]))) continue;
    std::string text = line.substr(5);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
      text = text.substr(1, text.size() - 2);
    t->Translates.push_back({Word(std::stoi(line.substr(0, 4))), UTF8ToString(text)});
  }
  t->BuildClusters();
  return t;
}

// The scan-zone pages are titled in the interface language, as every other text of the window.
TEST_F(MainView, PageTitlesInTheInterfaceLanguage) {
  const struct {
    const char* code;
    const char* titles[3];
  } cases[] = {{"EN", {"Scan zone", "File types", "Treatment"}},
               {"RU", {"Область проверки", "Типы файлов", "Лечение"}}};
  TTranslate* before = EngineContext().Translator;
  for (const auto& c : cases) {
    auto texts = LanguageTexts(c.code);
    SetThreadTranslator(texts.get());
    view.reset();
    view = std::make_unique<TMainView>(*main, shared.get());
    auto* pages = Find<QTabWidget>("psScanZone");
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pages->tabText(i).toStdString(), c.titles[i]) << c.code;
    SetThreadTranslator(before);
  }
}

TEST_F(MainView, Screenshot) {
  auto texts = LanguageTexts("EN");
  TTranslate* before = EngineContext().Translator;
  SetThreadTranslator(texts.get());
  main->RefreshInterface();
  main->mmFile.Caption = TranslateStr(u"$QVT1109");
  main->mmHelp.Caption = TranslateStr(u"$QVT1041");
  main->CheckDirectory(u"C:\\Users", 2);
  AddToLog(u"Scan started", 1);
  AddToLog(u"C:\\Users\\Public\\eicar.com >>>>> Virus.DOS.EICAR-Test-File.a", 3);
  AddToLog(u"C:\\Users\\Public\\tool.exe >>> suspicious", 2);
  AddToLog(u"Nothing found in the registry", 4);
  AddToDebugLog(u"debug line");
  main->StatusBar.Panels[0] = u"C:\\Users\\Public\\";
  main->StatusBar.Panels[1] = u"12/1/1";
  if (main->OnStateChanged) main->OnStateChanged();
  QApplication::processEvents();
  QApplication::processEvents();
  const std::string path = dir / "main_window.png";
  ASSERT_TRUE(view->grab().save(QString::fromStdString(path)));
  EXPECT_GT(std::filesystem::file_size(path), 1000u);
  SetThreadTranslator(before);
  const char* keep = std::getenv("QVT_SCREENSHOT");
  if (keep && *keep)
    std::filesystem::copy_file(path, keep, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

namespace {

TEST_F(MainView, TitleNamesTheMachineAndTheLogTakesTheWindowsGrowth) {
  EXPECT_TRUE(view->windowTitle().contains(QString::fromStdString(dir.path())))
      << view->windowTitle().toStdString();
  auto* log = Find<QTextEdit>("reLogMemo");
  ASSERT_NE(log, nullptr);
  QApplication::processEvents();
  const int before = log->height();
  view->resize(820, 1000);
  QApplication::processEvents();
  EXPECT_GE(log->height() - before, 350) << before << " -> " << log->height();
}

}  // namespace
