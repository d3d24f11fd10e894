// The running program on a simulated Windows machine, its list windows opened from the menu and
// driven with the mouse as a user drives them (offscreen), read as they show, in English and in
// Russian: the autostart list says whether an entry is active in words and names a switched-off
// entry by the key the user knows, also in its Delete question, and offers the reputation
// look-up again after Refresh; the HOSTS list numbers its lines from 1 and offers nothing for
// files; the open ports' Delete is named for what it does, the port of a process this run found
// is marked as the process is, the category tree keeps its width and the web searches say what
// they search; the process viewer spells paths as the disk does, says why a row has no digest
// and what its colours mean; the registry search shows the value of a find by name, keeps the
// text as typed and shows its finds; the Windows tools are off and say why.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <map>

#include "core/ui/zAccessKeys.h"
#include "core/ui/zQtText.h"
#include "core/zEngineContext.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "engine/zVirFileList.h"
#include "rtl/SysUtils.h"
#include "shell/uMain.h"
#include "shell/ui/uMainView.h"
#include "support/WindowedProgramTest.h"

namespace fs = std::filesystem;

namespace {

class ListsSayWhatTheyHold : public testsupport::WindowedProgramTest {
 protected:
  void SetUp() override {
    WindowedProgramTest::SetUp();
    testsupport::SimMachine& s = *sim;
    s.Set("Machine", "UserName", "Tester");
    for (const char* f : {"Tools/run.exe", "Tools/old.exe", "Tools/Evil.exe"})
      s.File('C', f, std::string("MZ-") + f);
    s.File('C', "Windows/system32/svchost.exe", "MZ svchost");
    // A comment, a blank line, then two entries: the third line of the file is the first entry.
    s.File('C', "Windows/system32/drivers/etc/hosts",
           "# the local names\r\n\r\n127.0.0.1 localhost\r\n10.1.1.1 update.example.com\r\n");
    s.Set("Process.1000", "PID", "1000")
        .Set("Process.1000", "Image", "C:\\Windows\\system32\\svchost.exe");
    s.Set("Process.1300", "PID", "1300").Set("Process.1300", "Image", "C:\\Tools\\Evil.exe");
    s.Set("Process.1400", "PID", "1400").Set("Process.1400", "Image", "C:\\Tools\\gone.exe");
    s.Set("Process.1500", "PID", "1500")
        .Set("Process.1500", "Image", "C:\\Tools\\locked.exe")
        .Set("Process.1500", "Access", "none");
    s.Set("Tcp.1", "Local", "0.0.0.0:135")
        .Set("Tcp.1", "State", "LISTEN")
        .Set("Tcp.1", "PID", "1000");
    s.Set("Tcp.2", "Local", "0.0.0.0:4444")
        .Set("Tcp.2", "State", "LISTEN")
        .Set("Tcp.2", "PID", "1300");
    const std::string run =
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    s.RegFile("machine.reg", "REGEDIT4\r\n\r\n" + run +
                                 "]\r\n\"Tool\"=\"C:\\\\Tools\\\\run.exe\"\r\n\r\n" + run +
                                 "-]\r\n\"Old\"=\"C:\\\\Tools\\\\old.exe\"\r\n\r\n");
  }
  void TearDown() override {
    WindowedProgramTest::TearDown();
    SetHtmlHelpHandler(nullptr);
  }

  // Runs the program in the language; the message box's captions and the translator are the
  // process's: a second run starts from the keys, as a new process does.
  int RunIn(const char* ALanguage, const std::function<void(TMain&, TMainView&)>& AWork) {
    MsgDlgCaptions() = {u"$QVT1594", u"$QVT1595", u"$QVT1596", u"$QVT1597"};
    MsgDlgButtonCaptions() = {u"&$QVT1585", u"&$QVT1586", u"&$QVT1587", u"&$QVT0612", u"&$QVT1588",
                              u"&$QVT1589", u"&$QVT1590", u"&$QVT0154", u"&$QVT1593"};
    SetThreadTranslator(nullptr);
    return Run(
        [&](TMain& AMain, TMainView& AView) {
          SetHtmlHelpHandler([](void*, const AnsiString&, Cardinal, uintptr_t) { return 0; });
          AWork(AMain, AView);
        },
        ALanguage);
  }

  static QTableWidget* Grid(QDialog* d, const char* AName = "dgData") {
    return d->findChild<QTableWidget*>(QString::fromLatin1(AName));
  }
  // The column whose title is the message's text (-1 without one).
  static int Column(QTableWidget* g, const char16_t* AKey) {
    for (int c = 0; c < g->columnCount(); ++c)
      if (g->horizontalHeaderItem(c) &&
          StrQ(g->horizontalHeaderItem(c)->text()) == TranslateStr(AKey))
        return c;
    return -1;
  }
  static QString Cell(QTableWidget* g, int r, int c) {
    return g->item(r, c) ? g->item(r, c)->text() : QString();
  }
  // The row that holds the text in one of its cells (-1 without one).
  static int RowWith(QTableWidget* g, const QString& AText) {
    for (int r = 0; r < g->rowCount(); ++r)
      for (int c = 0; c < g->columnCount(); ++c)
        if (Cell(g, r, c).contains(AText)) return r;
    return -1;
  }
  static void ClickRow(QTableWidget* g, int ARow) {
    const QRect cell = g->visualRect(g->model()->index(ARow, 0));
    QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  }
  static void Click(QDialog* d, const char* AName) {
    auto* b = d->findChild<QAbstractButton*>(QString::fromLatin1(AName));
    ASSERT_NE(b, nullptr) << AName;
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << AName;
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
  }
  static QToolButton* Tool(QDialog* d, const char* AName) {
    return d->findChild<QToolButton*>(QString::fromLatin1(AName));
  }
  static QString Shown(const String& AKey) { return QStr(TranslateStr(AKey)); }
};

// Active in words, a switched-off entry at the key the user knows (the list and its Delete
// question), the reputation look-up after Refresh for the file that is there.
TEST_F(ListsSayWhatTheyHold, TheAutostartListNamesEntriesAsTheUserKnowsThem) {
  for (const char* language : {"EN", "RU"}) {
    SCOPED_TRACE(language);
    bool shown = false;
    const QString key = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    const int code = RunIn(language, [&](TMain& main, TMainView& view) {
      Choose(view, "mmAutoruns", [&](QDialog* d) {
        QTableWidget* g = Grid(d);
        ASSERT_NE(g, nullptr);
        shown = true;
        const int active = Column(g, u"$QVT0052"), path = Column(g, u"$QVT0883");
        ASSERT_GE(active, 0);
        ASSERT_GE(path, 0);
        const int on = RowWith(g, "run.exe"), off = RowWith(g, "old.exe");
        ASSERT_GE(on, 0);
        ASSERT_GE(off, 0);
        EXPECT_EQ(Cell(g, on, active), Shown(u"$QVT1585"));   // Yes
        EXPECT_EQ(Cell(g, off, active), Shown(u"$QVT1586"));  // No
        EXPECT_EQ(Cell(g, on, path), key);
        EXPECT_EQ(Cell(g, off, path), key + " " + Shown(u"$QVT7100"));
        for (int r = 0; r < g->rowCount(); ++r)
          for (int c = 0; c < g->columnCount(); ++c)
            EXPECT_FALSE(Cell(g, r, c).contains("Run-")) << Cell(g, r, c).toStdString();
        // Its Delete question names that key and says the entry is switched off (answered No).
        ClickRow(g, off);
        watch.boxes.clear();
        Click(d, "tbDelete");
        ASSERT_EQ(watch.boxes.size(), 1u);
        const QString box = QStr(watch.boxes[0]);
        EXPECT_TRUE(box.contains("HKEY_LOCAL_MACHINE\\" + key + ", ")) << box.toStdString();
        EXPECT_TRUE(box.contains("\"Old\" " + Shown(u"$QVT7100") + ": C:\\Tools\\old.exe?"))
            << box.toStdString();
        EXPECT_FALSE(box.contains("Run-")) << box.toStdString();
        EXPECT_TRUE(fs::exists(sim->HostPath('C', "Tools/old.exe")));
        // After Refresh the row of the file that is there offers its reputation look-up again.
        Click(d, "tbRefresh");
        ClickRow(g, RowWith(g, "run.exe"));
        EXPECT_TRUE(Tool(d, "tbRVWReport")->isEnabled());
        // Switched off and on again: the log names the entry where it is on, both times.
        Click(d, "tbDisableItem");
        EXPECT_EQ(Cell(g, RowWith(g, "run.exe"), path), key + " " + Shown(u"$QVT7100"));
        ClickRow(g, RowWith(g, "run.exe"));
        Click(d, "tbEnableItem");
        EXPECT_EQ(Cell(g, RowWith(g, "run.exe"), path), key);
      });
      for (const char16_t* switched : {u"$QVT6834", u"$QVT6835"}) {
        const String line = TranslateStr(switched) + u" " + TranslateStr(u"$QVT2805") +
                            u" HKEY_LOCAL_MACHINE\\" + StrQ(key);
        bool found = false;
        for (const TLogLine& l : main.reLogMemo.Lines)
          if (l.Text.rfind(line, 0) == 0) {
            found = true;
            EXPECT_EQ(l.Text.find(TranslateStr(u"$QVT7100")), String::npos) << UTF8Encode(l.Text);
          }
        EXPECT_TRUE(found) << UTF8Encode(line);
      }
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(shown);
  }
}

// The HOSTS list: lines numbered as an editor numbers them, no identifier column, no buttons of
// files (quarantine, reputation, the known-good filter).
TEST_F(ListsSayWhatTheyHold, TheHostsListNumbersLinesFromOneAndOffersNothingForFiles) {
  bool shown = false;
  const int code = RunIn("EN", [&](TMain&, TMainView& view) {
    Choose(view, "mmHostsManager", [&](QDialog* d) {
      QTableWidget* g = Grid(d);
      ASSERT_NE(g, nullptr);
      shown = true;
      QStringList titles;
      for (int c = 0; c < g->columnCount(); ++c) titles << g->horizontalHeaderItem(c)->text();
      EXPECT_EQ(titles, (QStringList{Shown(u"$QVT2506"), QStringLiteral("HOSTS")}));
      const int line = Column(g, u"$QVT2506");
      ASSERT_EQ(line, 0);
      EXPECT_EQ(Cell(g, RowWith(g, "# the local names"), line), QStringLiteral("1"));
      EXPECT_EQ(Cell(g, RowWith(g, "127.0.0.1 localhost"), line), QStringLiteral("3"));
      EXPECT_EQ(Cell(g, RowWith(g, "update.example.com"), line), QStringLiteral("4"));
      for (const char* b : {"tbCopyToQurantine", "tbQuarantineAll", "tbRVWReport", "tbFilter"})
        EXPECT_FALSE(Tool(d, b)->isVisibleTo(d)) << b;
    });
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(shown);
}

// The open ports: Delete is End the process; the port of the process this run found is red as the
// process viewer shows it; the category tree (as the services') keeps its configured width; the
// web searches say what they search and where.
TEST_F(ListsSayWhatTheyHold, OpenPortsNameTheirButtonsForWhatTheyDoAndMarkAFlaggedOwner) {
  for (const char* language : {"EN", "RU"}) {
    SCOPED_TRACE(language);
    std::map<std::string, int> trees;  // the tree's width, by window
    std::map<std::string, int> windows;
    const int code = RunIn(language, [&](TMain&, TMainView& view) {
      EngineContext().VirFileList->AddVir(u"C:\\Tools\\Evil.exe", u"Trojan.Port", 1, -1);
      Choose(view, "mmOpenPortsManager", [&](QDialog* d) {
        QTableWidget* g = Grid(d);
        ASSERT_NE(g, nullptr);
        trees["ports"] = d->findChild<QWidget*>(QStringLiteral("pnlFilter"))->width();
        windows["ports"] = d->width();
        // (on two lines where the window is narrow)
        EXPECT_EQ(WithoutAccessKey(Tool(d, "tbDelete")->text()).replace('\n', ' '),
                  Shown(u"$QVT2650"));
        const int port = Column(g, u"$QVT0783");
        ASSERT_GE(port, 0);
        int flagged = -1, plain = -1;
        for (int r = 0; r < g->rowCount(); ++r) {
          if (Cell(g, r, port) == "4444") flagged = r;
          if (Cell(g, r, port) == "135") plain = r;
        }
        ASSERT_GE(flagged, 0);
        ASSERT_GE(plain, 0);
        EXPECT_EQ(g->item(flagged, port)->foreground().color(), QColor(Qt::red));
        EXPECT_NE(g->item(plain, port)->foreground().color(), QColor(Qt::red));
        EXPECT_GE(RowWith(g, "C:\\Tools\\Evil.exe"), 0);  // as the disk spells it
        auto* search = d->findChild<QMenu*>(QStringLiteral("pmGridPopUp"));
        ASSERT_NE(search, nullptr);
        QStringList hosts;
        for (QAction* a : search->actions()) {
          const QString caption = WithoutAccessKey(a->text());
          EXPECT_TRUE(caption.startsWith(Shown(u"$QVT7102"))) << caption.toStdString();
          hosts << caption.mid(Shown(u"$QVT7102").size()).trimmed();
        }
        EXPECT_EQ(hosts, (QStringList{"www.google.com", "yandex.ru", "nova.rambler.ru"}));
      });
      Choose(view, "mmServiceView", [&](QDialog* d) {
        trees["services"] = d->findChild<QWidget*>(QStringLiteral("pnlFilter"))->width();
        windows["services"] = d->width();
      });
    });
    EXPECT_EQ(code, 0);
    // The widths the configurations give the trees (120 and 160), not half the window.
    ASSERT_EQ(trees.size(), 2u);
    EXPECT_LE(trees["ports"], 130);
    EXPECT_LE(trees["services"], 170);
    for (const auto& [name, width] : trees) EXPECT_LT(width * 3, windows[name]) << name;
  }
}

// The process viewer: a path as the disk spells it (the process list gives it in lower case), the
// digest column says why a row has none (no file, a file not found, not computed), a legend of the
// colours in their colours.
TEST_F(ListsSayWhatTheyHold, TheProcessViewerSpellsPathsSaysWhyThereIsNoDigestAndWhatColoursMean) {
  for (const char* language : {"EN", "RU"}) {
    SCOPED_TRACE(language);
    bool shown = false;
    const int code = RunIn(language, [&](TMain&, TMainView& view) {
      Choose(view, "mmProcessView", [&](QDialog* d) {
        QTableWidget* g = Grid(d, "dgProcessList");
        ASSERT_NE(g, nullptr);
        shown = true;
        const int evil = RowWith(g, "1300"), gone = RowWith(g, "1400"), locked = RowWith(g, "1500");
        ASSERT_GE(evil, 0);
        EXPECT_EQ(Cell(g, evil, 0), QStringLiteral("Evil.exe"));
        EXPECT_EQ(Cell(g, evil, 5), QStringLiteral("C:\\Tools\\Evil.exe"));
        EXPECT_EQ(Cell(g, evil, 4).size(), 32);
        EXPECT_EQ(Cell(g, RowWith(g, "1000"), 5),
                  QStringLiteral("C:\\Windows\\system32\\svchost.exe"));
        EXPECT_EQ(Cell(g, gone, 4), Shown(u"$QVT7104"));    // file not found
        EXPECT_EQ(Cell(g, locked, 4), Shown(u"$QVT7107"));  // no file
        for (int r = 0; r < g->rowCount(); ++r) EXPECT_NE(Cell(g, r, 4), QStringLiteral("X"));
        // The legend, each line in the colour it explains.
        for (const auto& [name, key, colour] :
             {std::tuple{"lbLegendGood", u"$QVT7108", QColor(0, 128, 0)},
              std::tuple{"lbLegendBad", u"$QVT7109", QColor(Qt::red)}}) {
          auto* l = d->findChild<QLabel*>(QString::fromLatin1(name));
          ASSERT_NE(l, nullptr) << name;
          EXPECT_TRUE(l->isVisibleTo(d)) << name;
          EXPECT_EQ(l->text(), Shown(key));
          EXPECT_EQ(l->palette().color(QPalette::WindowText), colour) << name;
        }
        EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("lbLegendUnknown"))->text(),
                  Shown(u"$QVT7110"));
        // Without MD5 computing, a row says that it was not computed.
        auto* md5 = d->findChild<QCheckBox*>(QStringLiteral("cbCalkMD5Summ"));
        ASSERT_NE(md5, nullptr);
        d->findChild<QTabWidget*>(QStringLiteral("pcMain"))->setCurrentIndex(1);
        QTest::mouseClick(md5, Qt::LeftButton, Qt::NoModifier, QPoint(8, md5->height() / 2));
        ASSERT_FALSE(md5->isChecked());
        d->findChild<QTabWidget*>(QStringLiteral("pcMain"))->setCurrentIndex(0);
        Click(d, "sbRefreshPr");
        EXPECT_EQ(Cell(g, RowWith(g, "1300"), 4), Shown(u"$QVT7106"));
      });
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(shown);
  }
}

// The registry search: the text stays as typed, a find by a value's name shows the value (in the
// list and the log), the finds page shows when the search is over; opening the registry editor
// is off and says why, as the Windows tools of the main menu are.
TEST_F(ListsSayWhatTheyHold, TheRegistrySearchShowsTheValueOfANameAndItsFinds) {
  for (const char* language : {"EN", "RU"}) {
    SCOPED_TRACE(language);
    bool shown = false;
    const int code = RunIn(language, [&](TMain&, TMainView& view) {
      for (const char* name : {"N21", "MsConfig1", "QVT016351"}) {
        QAction* tool = view.findChild<QAction*>(QString::fromLatin1(name));
        ASSERT_NE(tool, nullptr) << name;
        EXPECT_FALSE(tool->isEnabled()) << name;
        EXPECT_EQ(tool->toolTip(), Shown(u"$QVT7101")) << name;
      }
      Choose(view, "mmRegSearch", [&](QDialog* d) {
        auto* text = d->findChild<QLineEdit*>(QStringLiteral("edSearchTest"));
        ASSERT_NE(text, nullptr);
        shown = true;
        text->setFocus();
        QTest::keyClicks(text, QStringLiteral("TooL"));
        Click(d, "mbStart");
        EXPECT_EQ(text->text(), QStringLiteral("TooL"));
        auto* pages = d->findChild<QTabWidget*>(QStringLiteral("PageControl1"));
        auto* finds = d->findChild<QTreeWidget*>(QStringLiteral("lvFoundKeys"));
        ASSERT_TRUE(pages && finds);
        EXPECT_TRUE(finds->isVisibleTo(d));  // the finds page is the one shown
        QTreeWidgetItem* byName = nullptr;
        for (int i = 0; i < finds->topLevelItemCount(); ++i)
          if (finds->topLevelItem(i)->text(1) == QStringLiteral("Tool") &&
              finds->topLevelItem(i)->text(0).endsWith(QStringLiteral("CurrentVersion\\Run")))
            byName = finds->topLevelItem(i);
        ASSERT_NE(byName, nullptr);
        EXPECT_EQ(byName->text(2), QStringLiteral("C:\\Tools\\run.exe"));
        const QString log = d->findChild<QPlainTextEdit*>(QStringLiteral("LogMemo"))->toPlainText();
        EXPECT_TRUE(log.contains("CurrentVersion\\Run\\Tool = C:\\Tools\\run.exe"))
            << log.toStdString();
        EXPECT_FALSE(log.contains(QRegularExpression(QStringLiteral("= *\\n"))))
            << log.toStdString();
        auto* menu = d->findChild<QMenu*>(QStringLiteral("PopupMenu1"));
        ASSERT_NE(menu, nullptr);
        QAction* regedit = menu->findChild<QAction*>(QStringLiteral("pmOpenRegEdit"));
        ASSERT_NE(regedit, nullptr);
        EXPECT_FALSE(regedit->isEnabled());
        EXPECT_EQ(regedit->toolTip(), Shown(u"$QVT7101"));
      });
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(shown);
  }
}

}  // namespace
