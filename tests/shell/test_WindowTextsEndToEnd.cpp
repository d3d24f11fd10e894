// The running program's windows as a user reads them and drives them (offscreen, on a simulated
// Windows machine, in English and in Russian): the scan zone takes a folder through a button below
// the tree, the counter under the scan says what its numbers are, the summary says how many files
// the settings left out and why, the detected objects before any scan say that nothing was
// detected yet (no error), the check commands of the lists are named by their ticks, the store
// says why a file did not go back and does not empty itself on Enter, the advanced mode is kept
// for the next start, and what cannot work on this machine (an update without a source, BITS
// without its service) says so; About shows the date this program was built and each of its rows
// once.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/ui/zAccessKeys.h"
#include "core/ui/zQtText.h"
#include "core/zBuildStamp.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "engine/zAutoUpdate.h"
#include "rtl/SysUtils.h"
#include "shell/uMain.h"
#include "shell/ui/ZShellTreeWidget.h"
#include "shell/ui/uMainView.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"
#include "support/WindowedProgramTest.h"

namespace fs = std::filesystem;

namespace {

QString T(const String& AText) { return QStr(TranslateStr(AText)); }

QString Shown(const QString& ACaption) { return WithoutAccessKey(ACaption); }

// The texts of the actions of a window, by their names.
QString ActionText(QWidget* AWindow, const char* AName) {
  auto* a = AWindow->findChild<QAction*>(QString::fromLatin1(AName));
  return a ? Shown(a->text()) : QStringLiteral("<no %1>").arg(QString::fromLatin1(AName));
}

class WindowTextsEndToEnd : public testsupport::WindowedProgramTest {
 protected:
  void SetUp() override {
    WindowedProgramTest::SetUp();
    sim->File('C', "Data/evil.com", testsupport::kEicar)
        .File('C', "Data/notes.txt", "notes")
        .File('C', "Data/photo.jpg", "a picture")
        .File('C', "Data/skip.tmp", "left out by a mask");
  }
  // A run after another in this process: the message box's captions (translated in place once a
  // run), the language and the translator start over, as in a new process.
  int RunIn(const char* ALang, const std::function<void(TMain&, TMainView&)>& AWork,
            const std::vector<String>& AArgs = {}) {
    MsgDlgCaptions() = {u"$QVT1594", u"$QVT1595", u"$QVT1596", u"$QVT1597"};
    MsgDlgButtonCaptions() = {u"&$QVT1585", u"&$QVT1586", u"&$QVT1587", u"&$QVT0612", u"&$QVT1588",
                              u"&$QVT1589", u"&$QVT1590", u"&$QVT0154", u"&$QVT1593"};
    LanguageCode = u"RU";
    SetThreadTranslator(nullptr);
    watch.steps.clear();
    watch.answers.clear();
    watch.met = nullptr;
    watch.answer = mrNo;
    return Run(AWork, ALang, AArgs);
  }
  std::string Settings() const { return testsupport::ReadHostFile((prog / "qvt.ini").string()); }
};

// A scan as a user makes it: the folder picked with the button below the tree, Start; what the
// counter and the summary then say; the detected objects before and after.
TEST_F(WindowTextsEndToEnd, TheScanZoneTheCounterAndTheSummarySayWhatTheyAre) {
  for (const char* lang : {"EN", "RU"}) {
    SCOPED_TRACE(lang);
    const int code = RunIn(
        lang,
        [&](TMain& main, TMainView& view) {
          // Before any scan: an information box, not an error.
          std::vector<QString> titles;
          watch.met = [&titles](QDialog* d) { titles.push_back(d->windowTitle()); };
          Choose(view, "mmExtLogView");
          watch.met = nullptr;
          ASSERT_EQ(watch.boxes.size(), 1u);
          EXPECT_EQ(QStr(watch.boxes[0]), T(u"$QVT7024"));
          EXPECT_EQ(titles, std::vector<QString>{T(MsgDlgCaption(mtInformation))});

          // The button below the tree, on the scan zone's page beside the tree.
          auto* select = view.findChild<QPushButton*>(QStringLiteral("sbSelectFolder"));
          ASSERT_NE(select, nullptr);
          EXPECT_TRUE(select->isVisible());
          EXPECT_EQ(Shown(select->text()), T(u"$QVT0217"));
          EXPECT_FALSE(select->toolTip().isEmpty());
          QWidget* page = view.findChild<QWidget*>(QStringLiteral("tsScanZone"));
          ASSERT_NE(page, nullptr);
          EXPECT_TRUE(page->isAncestorOf(select));
          EXPECT_TRUE(page->isAncestorOf(view.Tree()));
          watch.steps["SelectFolderDLG"] = [](QDialog* d) {
            auto* edit = d->findChild<QLineEdit*>(QStringLiteral("edFolder"));
            ASSERT_NE(edit, nullptr);
            QTest::keyClicks(edit, QStringLiteral("C:\\Data"));
            QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("mbOK")), Qt::LeftButton);
          };
          watch.Forget();
          watch.opened.clear();
          QTest::mouseClick(select, Qt::LeftButton);
          EXPECT_EQ(watch.opened, std::vector<std::string>{"SelectFolderDLG"});
          TZTreeNode* node = main.ZShellTreeView.SearchDirNode(u"C:\\Data");
          ASSERT_NE(node, nullptr);
          EXPECT_EQ(node->StateIndex, 2);

          QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("mbStart")),
                            Qt::LeftButton);  // the scan runs to its end inside the click
          ASSERT_FALSE(main.ScanInProgress);
          // The counter as the next tick of the progress display shows it, with its words.
          auto* panel = view.findChild<QLabel*>(QStringLiteral("StatusBarPanel1"));
          ASSERT_NE(panel, nullptr);
          main.StatusBar.Panels[1].clear();
          panel->clear();
          for (int i = 0; i < 500 && panel->text().isEmpty(); ++i) QTest::qWait(10);
          EXPECT_EQ(panel->text(), QStringLiteral("1/1/0"));
          EXPECT_EQ(panel->toolTip(), T(u"$QVT7025") + QStringLiteral(": 1/1/0"));
          // The summary: what the settings left out, and why.
          const QString log = view.LogMemo()->toPlainText();
          EXPECT_TRUE(log.contains(T(u"$QVT7026 2 ($QVT7027)"))) << log.toStdString();
          EXPECT_TRUE(log.contains(T(u"$QVT7029 1"))) << log.toStdString();

          // The detected objects: the check commands say that they tick.
          QString all, invert;
          Choose(view, "mmExtLogView", [&](QDialog* d) {
            all = ActionText(d, "N8");
            invert = ActionText(d, "N7");
          });
          EXPECT_EQ(all, T(u"$QVT0177"));
          EXPECT_EQ(invert, T(u"$QVT7020"));
          view.findChild<QAction*>(QStringLiteral("mmExit"))->trigger();
        },
        {u"ScanProcess=N", u"RootKitDetect=N", u"KeyloggerSearch=N", u"SearchTrojanPorts=N",
         u"CheckLSP=N", u"ScanSystem=N", u"ScanSystemIPU=N", u"ExcludeFiles=*.tmp"});
    EXPECT_EQ(code, 1);
  }
}

// The advanced mode as the user left it: on at the next start, off after it was switched off; a
// settings file that cannot be written keeps it for the run and says so.
TEST_F(WindowTextsEndToEnd, TheAdvancedModeIsKeptForTheNextStart) {
  bool shownAtStart = false;
  RunIn("EN", [](TMain& main, TMainView&) { EXPECT_TRUE(main.mmAdvancedMode.Checked); });
  EXPECT_FALSE(advancedAtStart);  // switched on from the menu by this run
  EXPECT_NE(Settings().find("AdvancedMode=1"), std::string::npos) << Settings();
  RunIn("EN", [&](TMain& main, TMainView& view) {
    // The pages and menus of the mode are there from the start.
    auto* pages = view.findChild<QTabWidget*>(QStringLiteral("psScanZone"));
    auto* service = view.findChild<QAction*>(QStringLiteral("mmService"));
    shownAtStart = pages && pages->isTabVisible(1) && service && service->isVisible();
    Choose(view, "mmAdvancedMode");  // the user switches it off
    EXPECT_FALSE(main.mmAdvancedMode.Checked);
  });
  EXPECT_TRUE(advancedAtStart);
  EXPECT_TRUE(shownAtStart);
  EXPECT_NE(Settings().find("AdvancedMode=0"), std::string::npos) << Settings();
  RunIn("EN", [](TMain&, TMainView&) {});
  EXPECT_FALSE(advancedAtStart);

  // The settings file cannot be written (a folder stands at its name): the mode holds for the
  // run, and the log says that the next start will not know it.
  fs::remove(prog / "qvt.ini");
  fs::create_directory(prog / "qvt.ini");
  RunIn("EN", [](TMain& main, TMainView&) {
    EXPECT_TRUE(main.mmAdvancedMode.Checked);
    bool said = false;
    for (const TLogLine& l : main.reLogMemo.Lines)
      said = said || (l.Text.rfind(TranslateStr(u"$QVT7031 "), 0) == 0 &&
                      l.Text.find(u"qvt.ini") != String::npos && l.Color == TLogColor::Red);
    EXPECT_TRUE(said);
  });
}

// The store: its check commands by their ticks, the reason a file did not go back in the box that
// says so (for one file, of one file), Enter on the question of emptying it answers No; the
// registry search and the wizard name their check commands by the ticks as well.
TEST_F(WindowTextsEndToEnd, ListsTickByNameAndTheStoreSaysWhyAFileStayed) {
  const fs::path day = prog / "Quarantine" / "2023-06-22";
  fs::create_directories(day);
  std::ofstream(day / "qvt00001.dta") << "older notes";
  std::ofstream(day / "qvt00001.ini") << "[InfectedFile]\r\nSrc=C:\\Data\\notes.txt\r\n"
                                         "Infected=qvt00001.dta\r\nVirus=Test\r\nSize=11\r\n";
  for (const char* lang : {"EN", "RU"}) {
    SCOPED_TRACE(lang);
    const int code = RunIn(lang, [&](TMain&, TMainView& view) {
      std::map<std::string, QString> menus;
      for (const char* item : {"mmRegSearch", "mmWizards"})
        Choose(view, item, [&](QDialog* d) {
          for (const char* a : {"pmSelectAll", "pmUnSelectAll", "pmInvertSelect"})
            menus[std::string(item) + "/" + a] = ActionText(d, a);
        });
      for (const char* item : {"mmRegSearch", "mmWizards"}) {
        EXPECT_EQ(menus[std::string(item) + "/pmSelectAll"], T(u"$QVT0177")) << item;
        EXPECT_EQ(menus[std::string(item) + "/pmUnSelectAll"], T(u"$QVT0613")) << item;
        EXPECT_EQ(menus[std::string(item) + "/pmInvertSelect"], T(u"$QVT7020")) << item;
      }

      // Restore of the one selected file: asked, then the box says why it stayed.
      watch.answer = mrYes;
      bool enterAnswered = false;
      watch.steps["MessageForm"] = [&](QDialog* d) {
        auto* message = d->findChild<QLabel*>(QStringLiteral("Message"));
        if (!message || !message->text().startsWith(T(u"$QVT0625"))) return;
        // Enter, as the keyboard gives it to the box.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus && focus->window() == d ? focus : static_cast<QWidget*>(d),
                        Qt::Key_Return);
        enterAnswered = !d->isVisible();
      };
      QString checkAll, invert;
      Choose(view, "mmShowQuarantine", [&](QDialog* d) {
        checkAll = ActionText(d, "pmCheckAll");
        invert = ActionText(d, "pmInvertChecks");
        auto* list = d->findChild<QTreeWidget*>(QStringLiteral("lvFiles"));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->topLevelItemCount(), 1);
        const QRect row = list->visualItemRect(list->topLevelItem(0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(row.left() + 80, row.center().y()));
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("sbRestoreFile")),
                          Qt::LeftButton);
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("mbClearQurantine")),
                          Qt::LeftButton);
      });
      EXPECT_EQ(checkAll, T(u"$QVT0177"));
      EXPECT_EQ(invert, T(u"$QVT7020"));
      ASSERT_EQ(watch.boxes.size(), 3u);
      EXPECT_EQ(QStr(watch.boxes[0]), T(u"$QVT0134 C:\\Data\\notes.txt?"));
      EXPECT_EQ(QStr(watch.boxes[1]), T(u"$QVT2230 C:\\Data\\notes.txt"));
      EXPECT_TRUE(QStr(watch.boxes[2]).endsWith(QStringLiteral(")?")))
          << UTF8Encode(watch.boxes[2]);
      EXPECT_TRUE(enterAnswered);
      view.findChild<QAction*>(QStringLiteral("mmExit"))->trigger();
    });
    EXPECT_EQ(code, 0);
    // Enter answered No: the store and its record are there; the file that stood is as it was.
    EXPECT_TRUE(fs::exists(day / "qvt00001.ini"));
    EXPECT_EQ(testsupport::ReadHostFile(sim->HostPath('C', "Data/notes.txt")), "notes");
  }
}

// What cannot work on this machine says so where it stands: the updater without a source says
// that none is set and where to set it, and tries nothing; BITS without its service says it is
// not available here, no error; About shows this build's date and each of its rows once.
TEST_F(WindowTextsEndToEnd, WhatCannotWorkHereSaysSoAndAboutShowsThisBuild) {
  for (const char* lang : {"EN", "RU"}) {
    SCOPED_TRACE(lang);
    const int code = RunIn(lang, [&](TMain& main, TMainView& view) {
      Choose(view, "mmAutoUpdate", [&](QDialog* d) {
        auto* line = d->findChild<QLabel*>(QStringLiteral("lbNoSource"));
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(line->text(), T(NoUpdateSourceText()));
        EXPECT_TRUE(line->text().startsWith(T(u"$QVT7032")));
        EXPECT_TRUE(line->text().endsWith(QStringLiteral("C:\\QVT\\qvt.ini")))
            << line->text().toStdString();
        EXPECT_FALSE(d->findChild<QComboBox*>(QStringLiteral("cbSourceURL"))->isVisible());
        EXPECT_FALSE(d->findChild<QPushButton*>(QStringLiteral("btnStart"))->isEnabled());
      });
      QString notice;
      Choose(view, "mmBITS", [&](QDialog* d) {
        auto* label = d->findChild<QLabel*>(QStringLiteral("lbNotice"));
        notice = label && label->isVisible() ? label->text() : QString();
      });
      EXPECT_EQ(notice, T(u"$QVT7033"));
      bool said = false;
      for (const TLogLine& l : main.reLogMemo.Lines) {
        EXPECT_EQ(l.Text.find(TranslateStr(u"$QVT1917")), String::npos) << UTF8Encode(l.Text);
        if (l.Text == TranslateStr(u"$QVT7033")) said = l.Color != TLogColor::Red;
      }
      EXPECT_TRUE(said);

      std::vector<QString> labels;
      QString version;
      Choose(view, "mmAbout", [&](QDialog* d) {
        for (QLabel* l : d->findChildren<QLabel*>())
          if (l->isVisibleTo(d) && !l->text().isEmpty()) labels.push_back(l->text());
        if (auto* v = d->findChild<QLabel*>(QStringLiteral("lbAbout"))) version = v->text();
      });
      EXPECT_EQ(version, T(ProgramVersionText));
      EXPECT_TRUE(version.endsWith(QStr(ProgramBuildDate()))) << version.toStdString();
      EXPECT_NE(T(u"$QVT1108"), T(u"$QVT0897"));
      std::map<QString, int> seen;
      for (const QString& l : labels) ++seen[l];
      for (const auto& [text, n] : seen) EXPECT_EQ(n, 1) << text.toStdString();
      for (const char16_t* shown : {u"$QVT1108", u"$QVT0897", u"$QVT7034:", u"$QVT7035:"})
        EXPECT_EQ(seen[T(shown)], 1) << UTF8Encode(shown);
      view.findChild<QAction*>(QStringLiteral("mmExit"))->trigger();
    });
    EXPECT_EQ(code, 0);
  }
}

}  // namespace
