// Every window of the running program, opened from its menu item on a simulated Windows machine
// whose lists all hold entries (offscreen), walked page by page and tab by tab in English and in
// Russian: every visible text (captions, labels, buttons, group titles, tabs, column headers,
// cells, menus, status lines, hints) is read, and none may be a raw message key or an unknown key's
// marker, none a component or action name, none empty where the window gives a text, and in
// Russian no caption and no cell the program writes may still be the English text of a key that
// has a Russian one. Every grid and list of every window shows rows, none without text, no column
// title and no cell cut, and no toolbar hides a button behind its arrow. Every window, on each of
// its pages, is also made as small as it lets a user make it: then every control it shows still
// has room for what it shows (no caption cut, no group's buttons squeezed out), stands inside its
// parent and over no sibling, and no tab or toolbar button hides behind an arrow. Every menu bar,
// menu and page gives each caption its own access key. Each window and each of its pages is
// also grabbed to a PNG in the test's output folder inside the build tree
// (test-output/WindowWalk/<language>/), kept for a look, not compared; scripts/screenshots runs
// this test on a real X display. On this computer (the Linux host) the list windows of Windows
// places say that there are none and how to examine a Windows installation. The saves that fail,
// the collectors' facts as shown, the empty detected objects and the first start's terminal are
// read through the shown windows too.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFocusFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRubberBand>
#include <QScreen>
#include <QScrollBar>
#include <QSizeGrip>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "core/ui/zAccessKeys.h"
#include "core/ui/zMsgDlgView.h"
#include "core/ui/zQtText.h"
#include "core/ui/zWindowPlace.h"
#include "core/zEngineContext.h"
#include "core/zHTMLXML.h"
#include "core/zMsgDlg.h"
#include "core/zRegistry.h"
#include "core/zRunShortfalls.h"
#include "core/zTranslateDB.h"
#include "engine/zVirFileList.h"
#include "platform/WinTaskSched.h"
#include "rtl/SysUtils.h"
#include "shell/uAutoUpdate.h"
#include "shell/uDeleteModeDLG.h"
#include "shell/uMain.h"
#include "shell/uShellPlatform.h"
#include "shell/uStart.h"
#include "shell/ui/uAutoUpdateView.h"
#include "shell/ui/uHelpViewerView.h"
#include "shell/ui/uMainView.h"
#include "shell/ui/uStartWindows.h"
#include "support/KeyloggerFixture.h"
#include "support/LnkWriter.h"
#include "support/ModalWatch.h"
#include "support/ProgramRun.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// ---- the message texts of both languages ----

// key -> text of one language file (quotes and escapes undone; texts holding keys left out).
std::map<int, QString> LangTexts(const std::string& ALang) {
  std::map<int, QString> out;
  std::ifstream in(testsupport::SourceDir() + "/data/lang/lang_" + ALang + ".txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 6 || line[4] != '=' || !isdigit(uint8_t(line[0]))) continue;
    std::string t = line.substr(5);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    QString q = QString::fromUtf8(t.data(), int(t.size()));
    q.replace(QStringLiteral("\\n"), QStringLiteral("\n")).replace(QStringLiteral("\\\\"), "\\");
    out[std::stoi(line.substr(0, 4))] = q;
  }
  return out;
}

// English captions that have a Russian text of their own: shown in the Russian windows they are
// left untranslated.
std::set<QString> EnglishOnlyInEnglish() {
  const auto en = LangTexts("EN"), ru = LangTexts("RU");
  std::set<QString> out;
  static const QRegularExpression letters(QStringLiteral("[A-Za-z]{3}"));
  for (const auto& [key, text] : en) {
    auto r = ru.find(key);
    const QString t = text.trimmed();
    if (r == ru.end() || r->second.trimmed() == t || t.contains(QStringLiteral("$QVT"))) continue;
    if (t.contains(letters)) out.insert(t);
  }
  return out;
}

// ---- reading a window ----

struct Seen {
  std::string where;  // window / control
  QString text;
  bool caption;  // a text of the window itself (not data it lists)
};

QString Plain(const QString& AText) {
  QString t =
      Qt::mightBeRichText(AText) ? QTextDocumentFragment::fromHtml(AText).toPlainText() : AText;
  t.remove(QLatin1Char('&'));
  return t;
}

class WindowReader {
 public:
  WindowReader(std::vector<Seen>& AOut, std::vector<std::string>& AEmpty)
      : FOut(AOut), FEmpty(AEmpty) {}

  // Every visible text of the window as it shows now.
  void Read(QWidget* AWindow, const std::string& AName) {
    FName = AName;
    Add(AWindow, AWindow->windowTitle(), true, "title");
    if (AWindow->windowTitle().trimmed().isEmpty()) FEmpty.push_back(AName + " (window title)");
    for (QWidget* w : AWindow->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(AWindow)) continue;
      ReadWidget(w);
    }
    for (QMenuBar* bar : AWindow->findChildren<QMenuBar*>())
      for (QAction* a : bar->actions())
        if (a->isVisible() && !a->isSeparator()) Add(bar, a->text(), true, "menu");
    // Menus (pop-up menus of grids and buttons, the main window's menus) are read whether open or
    // not.
    for (QMenu* m : AWindow->findChildren<QMenu*>()) {
      if (!m->menuAction() || m->objectName().startsWith(QStringLiteral("qt_"))) continue;
      for (QAction* a : m->actions()) {
        if (a->isSeparator() || !a->isVisible()) continue;
        Add(m, a->text(), true, "menu");
        if (Plain(a->text()).trimmed().isEmpty())
          FEmpty.push_back(FName + "/" + m->objectName().toStdString() + " (menu item)");
        Add(m, a->toolTip(), true, "hint");
      }
    }
  }

 private:
  void Add(QObject* AWhere, const QString& AText, bool ACaption, const char* AKind) {
    // A hint or a status line shows its text as written: an access key's mark would show there.
    if ((qstrcmp(AKind, "hint") == 0 || qstrcmp(AKind, "status") == 0) &&
        !AccessKeyOf(AText).isNull())
      FEmpty.push_back(FName + "/" + AWhere->objectName().toStdString() + " (" + AKind +
                       " shows an access key's mark: \"" + AText.toStdString() + "\")");
    const QString t = Plain(AText);
    if (t.trimmed().isEmpty()) return;
    FOut.push_back(
        {FName + "/" + AWhere->objectName().toStdString() + " (" + AKind + ")", t, ACaption});
  }
  void Empty(QObject* AWhere, const char* AKind) {
    FEmpty.push_back(FName + "/" + AWhere->objectName().toStdString() + " (" + AKind + ")");
  }
  void ReadWidget(QWidget* w) {
    if (!w->toolTip().isEmpty()) Add(w, w->toolTip(), true, "hint");
    if (auto* l = qobject_cast<QLabel*>(w)) {
      Add(l, l->text(), true, "label");
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      Add(b, b->text(), true, "button");
      // (neither the toolbar's own overflow button nor a grid's corner button)
      if (Plain(b->text()).trimmed().isEmpty() && b->icon().isNull() &&
          !b->objectName().startsWith(QStringLiteral("qt_")) &&
          qstrcmp(b->metaObject()->className(), "QTableCornerButton") != 0)
        Empty(b, "button");
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      Add(g, g->title(), true, "group");
    } else if (auto* tw = qobject_cast<QTabWidget*>(w)) {
      for (int i = 0; i < tw->count(); ++i) {
        Add(tw, tw->tabText(i), true, "tab");
        if (Plain(tw->tabText(i)).trimmed().isEmpty()) Empty(tw, "tab");
      }
    } else if (auto* t = qobject_cast<QTableWidget*>(w)) {
      if (t->horizontalHeader()->isVisible())
        for (int c = 0; c < t->columnCount(); ++c) {
          QTableWidgetItem* h = t->horizontalHeaderItem(c);
          const QString text = h ? h->text() : QString();
          Add(t, text, true, "column");
          if (text.trimmed().isEmpty() && !AllowedEmptyColumn(t, c)) Empty(t, "column");
        }
      for (int r = 0; r < t->rowCount(); ++r)
        for (int c = 0; c < t->columnCount(); ++c)
          if (QTableWidgetItem* i = t->item(r, c)) Add(t, i->text(), false, "cell");
    } else if (auto* tr = qobject_cast<QTreeWidget*>(w)) {
      if (!tr->isHeaderHidden() && tr->headerItem())
        for (int c = 0; c < tr->columnCount(); ++c) {
          Add(tr, tr->headerItem()->text(c), true, "column");
          if (tr->headerItem()->text(c).trimmed().isEmpty()) Empty(tr, "column");
        }
      std::function<void(QTreeWidgetItem*, int)> items = [&](QTreeWidgetItem* i, int depth) {
        for (int c = 0; c < tr->columnCount(); ++c) Add(tr, i->text(c), false, "cell");
        if (depth < 3)
          for (int k = 0; k < i->childCount() && k < 200; ++k) items(i->child(k), depth + 1);
      };
      for (int k = 0; k < tr->topLevelItemCount() && k < 200; ++k) items(tr->topLevelItem(k), 0);
    } else if (auto* lw = qobject_cast<QListWidget*>(w)) {
      for (int k = 0; k < lw->count(); ++k) Add(lw, lw->item(k)->text(), false, "cell");
    } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
      for (int k = 0; k < cb->count(); ++k) Add(cb, cb->itemText(k), true, "choice");
    } else if (auto* le = qobject_cast<QLineEdit*>(w)) {
      Add(le, le->text(), false, "value");
      Add(le, le->placeholderText(), true, "hint");
    } else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
      for (const QString& line : pe->toPlainText().split(QLatin1Char('\n')))
        Add(pe, line, false, "text");
    } else if (auto* te = qobject_cast<QTextEdit*>(w)) {
      for (const QString& line : te->toPlainText().split(QLatin1Char('\n')))
        Add(te, line, false, "text");
    } else if (auto* sb = qobject_cast<QStatusBar*>(w)) {
      Add(sb, sb->currentMessage(), true, "status");
    }
  }
  // The sixth column of the process viewer's window grid has no title.
  static bool AllowedEmptyColumn(QTableWidget* t, int c) {
    return t->objectName() == QLatin1String("dgWindowsList") && c == 5;
  }

  std::vector<Seen>& FOut;
  std::vector<std::string>& FEmpty;
  std::string FName;
};

// The tab pages that hold a widget, made current from the outside in, so that it shows.
void ShowPagesOf(QWidget* AWidget, QWidget* AWindow) {
  std::vector<std::pair<QTabWidget*, QWidget*>> chain;
  for (QWidget* p = AWidget; p && p != AWindow; p = p->parentWidget())
    if (auto* stack = qobject_cast<QStackedWidget*>(p->parentWidget()))
      if (auto* tw = qobject_cast<QTabWidget*>(stack->parentWidget())) chain.emplace_back(tw, p);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) it->first->setCurrentWidget(it->second);
}

// ---- a window at its smallest ----

// The widgets a window's layouts place: not the inner parts of lists, text boxes, boxes of
// choices, spin boxes and tab bars, nor the toolkit's own helpers.
bool Placed(QWidget* AWidget, QWidget* AWindow) {
  if (AWidget->isWindow() || !AWidget->isVisibleTo(AWindow) ||
      AWidget->objectName().startsWith(QStringLiteral("qt_")) ||
      qobject_cast<QSplitterHandle*>(AWidget) || qobject_cast<QSizeGrip*>(AWidget) ||
      qobject_cast<QScrollBar*>(AWidget) || qobject_cast<QRubberBand*>(AWidget) ||
      qobject_cast<QFocusFrame*>(AWidget))
    return false;
  for (QWidget* p = AWidget->parentWidget(); p && p != AWindow; p = p->parentWidget())
    if (qobject_cast<QAbstractScrollArea*>(p) || qobject_cast<QComboBox*>(p) ||
        qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QTabBar*>(p) ||
        qobject_cast<QFileDialog*>(p))
      return false;
  return true;
}

// What a window shows wrong as it stands: a control without room (no width or height, smaller
// than the least its content needs: a caption cut, a group's buttons squeezed out), out of its
// parent, over a sibling; tabs or toolbar buttons pushed behind arrows; a word-wrapped text
// without the height its lines need.
std::vector<std::string> LayoutFaults(QWidget* AWindow) {
  std::vector<std::string> out;
  auto name = [](QWidget* w) {
    const QString n = w->objectName();
    return (n.isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : n).toStdString();
  };
  std::map<QWidget*, std::vector<QWidget*>> children;
  for (QWidget* w : AWindow->findChildren<QWidget*>()) {
    if (!Placed(w, AWindow)) continue;
    QWidget* parent = w->parentWidget();
    const std::string at = name(parent) + "/" + name(w);
    const QRect g = w->geometry();
    if (g.width() <= 0 || g.height() <= 0) {
      out.push_back(at + ": no room (" + std::to_string(g.width()) + "x" +
                    std::to_string(g.height()) + ")");
      continue;
    }
    if (!parent->rect().contains(g)) out.push_back(at + ": out of its parent");
    // (a list, a text box or a tree scrolls what it cannot show; a panel's own controls say
    // what it cut)
    const bool shows = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
                       qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                       qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QGroupBox*>(w) ||
                       qobject_cast<QSlider*>(w) || qobject_cast<QTabBar*>(w);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w);
        area && (area->viewport()->width() <= 0 || area->viewport()->height() <= 0))
      out.push_back(at + ": nothing of its content shows");
    const QSize least = shows ? w->minimumSizeHint() : QSize();
    const QSizePolicy policy = w->sizePolicy();
    const bool wide = policy.horizontalPolicy() != QSizePolicy::Ignored && least.width() > 0 &&
                      g.width() < least.width();
    const bool high = policy.verticalPolicy() != QSizePolicy::Ignored && least.height() > 0 &&
                      g.height() < least.height();
    if (wide || high)
      out.push_back(at + ": smaller than its content needs (" + std::to_string(g.width()) + "x" +
                    std::to_string(g.height()) + ", needs " + std::to_string(least.width()) + "x" +
                    std::to_string(least.height()) + ")");
    if (auto* l = qobject_cast<QLabel*>(w);
        l && l->wordWrap() && !l->text().isEmpty() && g.height() < l->heightForWidth(g.width()))
      out.push_back(at + ": its lines cut");
    if (auto* bar = qobject_cast<QTabBar*>(w)) {
      for (QToolButton* arrow : bar->findChildren<QToolButton*>())
        if (arrow->isVisibleTo(AWindow)) {
          out.push_back(at + ": tabs hidden behind its arrows");
          break;
        }
      for (int i = 0; i < bar->count(); ++i)
        if (bar->isTabVisible(i) && !bar->rect().contains(bar->tabRect(i)))
          out.push_back(at + ": tab " + std::to_string(i + 1) + " out of sight");
    }
    if (auto* more = w->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"),
                                                Qt::FindDirectChildrenOnly);
        more && qobject_cast<QToolBar*>(w) && more->isVisibleTo(AWindow))
      out.push_back(at + ": buttons hidden behind its arrow");
    children[parent].push_back(w);
  }
  for (const auto& [parent, list] : children)
    for (size_t i = 0; i < list.size(); ++i)
      for (size_t j = i + 1; j < list.size(); ++j)
        if (list[i]->geometry().intersects(list[j]->geometry()))
          out.push_back(name(parent) + "/" + name(list[i]) + " and " + name(list[j]) +
                        ": drawn over each other");
  return out;
}

// ---- access keys ----

// The captions that take an access key as they show now: the window's buttons, check boxes and
// radio buttons with a letter or digit in their caption, and the titles of its menu bar (not the
// parts of lists, boxes and tab bars; not a toolbar's button that shows its action's text).
std::vector<std::pair<std::string, QString>> ShownCaptions(QWidget* AWindow) {
  std::vector<std::pair<std::string, QString>> out;
  static const QRegularExpression letter(QStringLiteral("[\\w]"));
  for (QMenuBar* bar : AWindow->findChildren<QMenuBar*>())
    if (bar->isVisible())
      for (QAction* a : bar->actions())
        if (a->isVisible() && !a->isSeparator()) out.emplace_back("menu bar", a->text());
  for (QAbstractButton* b : AWindow->findChildren<QAbstractButton*>()) {
    if (!b->isVisible() || b->window() != AWindow || !Placed(b, AWindow)) continue;
    if (!qobject_cast<QPushButton*>(b) && !qobject_cast<QCheckBox*>(b) &&
        !qobject_cast<QRadioButton*>(b) && !qobject_cast<QToolButton*>(b))
      continue;
    if (auto* tool = qobject_cast<QToolButton*>(b);
        tool && (tool->defaultAction() ||
                 (tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull())))
      continue;
    if (!WithoutAccessKey(b->text()).contains(letter)) continue;
    out.emplace_back(b->objectName().toStdString(), b->text());
  }
  return out;
}

// What is wrong with a set of captions shown together: a caption without a key while one of its
// letters is free, two captions with one key.
void CheckKeys(const std::vector<std::pair<std::string, QString>>& ACaptions,
               const std::string& AWhere, std::set<std::string>& AOut) {
  std::map<QChar, std::string> owner;
  std::set<QChar> used;
  for (const auto& [name, text] : ACaptions)
    if (QChar k = AccessKeyOf(text); !k.isNull()) used.insert(k);
  for (const auto& [name, text] : ACaptions) {
    const QString plain = WithoutAccessKey(text);
    const QChar k = AccessKeyOf(text);
    if (k.isNull()) {
      for (QChar c : plain)
        if (c.isLetterOrNumber() && !used.count(c.toLower())) {
          AOut.insert(AWhere + ": \"" + plain.toStdString() + "\" (" + name + ") has no key");
          break;
        }
      continue;
    }
    auto [it, fresh] = owner.emplace(k, name + " \"" + plain.toStdString() + "\"");
    if (!fresh)
      AOut.insert(AWhere + ": " + it->second + " and " + name + " \"" + plain.toStdString() +
                  "\" share the key " + QString(k).toStdString());
  }
}

// The keys of a window as it shows now, and of each of its menus.
void CheckAccessKeys(QWidget* AWindow, const std::string& AName, std::set<std::string>& AOut) {
  CheckKeys(ShownCaptions(AWindow), AName, AOut);
  QList<QMenu*> menus = AWindow->findChildren<QMenu*>();
  if (auto* m = qobject_cast<QMenu*>(AWindow)) menus.push_back(m);
  for (QMenu* m : menus) {
    std::vector<std::pair<std::string, QString>> items;
    for (QAction* a : m->actions())
      if (a->isVisible() && !a->isSeparator() && !a->text().isEmpty())
        items.emplace_back(a->objectName().toStdString(), a->text());
    CheckKeys(items, AName + " menu " + m->objectName().toStdString(), AOut);
  }
}

// ---- the walk of the program ----

// A control's name as a help page quotes it: one line, without the ":" or "..." after it.
QString NormalName(const QString& AText) {
  QString t = AText.simplified();
  for (bool cut = true; cut;) {
    cut = false;
    for (const QString& end :
         {QStringLiteral("..."), QStringLiteral("\u2026"), QStringLiteral(":")})
      if (t.endsWith(end)) {
        t.chop(end.size());
        t = t.trimmed();
        cut = true;
      }
  }
  return t;
}

struct Walk {
  std::vector<Seen> seen;
  std::vector<std::string> empty;
  std::vector<std::string> smallest;  // what a window shows wrong at its smallest size
  std::set<std::string> keys;         // what is wrong with the access keys
  std::vector<std::string> windows;   // every window walked, by name
  std::vector<std::string> skipped;   // the menu items that were off
  // The captions every window shows (buttons, boxes, labels, groups, tabs, columns, menus,
  // choices, titles), by the help topic it opens ("*": of all windows), as a help page quotes them.
  std::map<std::string, std::set<QString>> captions;
  std::set<std::string> noted;  // the faults of the lists, each said once
  bool withData = true;         // the machine's lists all hold entries
  // Windows larger than their screen (frame included): as they show, or at their smallest.
  std::vector<std::string> screen;
  std::string screenShown;  // "screen WxH at scale S", as the windows see it
};

// The text of a grid's or list's row: every column's (empty when none holds one).
QString RowText(QTableWidget* AGrid, int ARow) {
  QString t;
  for (int c = 0; c < AGrid->columnCount(); ++c)
    if (QTableWidgetItem* i = AGrid->item(ARow, c)) t += i->text().trimmed();
  return t;
}
QString RowText(QTreeWidgetItem* AItem) {
  QString t;
  for (int c = 0; c < AItem->columnCount(); ++c) t += AItem->text(c).trimmed();
  return t;
}

// What a window's lists show wrong, in every window and language: on this machine, whose lists
// all hold entries, a grid or list shows rows and none of them without text (a configuration or
// a view whose columns miss what its model fills); no toolbar hides a button behind its overflow
// arrow; no column title is cut. Each list is judged on the page that shows it.
void CheckLists(QWidget* AWindow, const std::string& AName, Walk& AWalk) {
  auto note = [&](QObject* AWhere, const std::string& AWhat) {
    const std::string f = AName + "/" + AWhere->objectName().toStdString() + " (" + AWhat + ")";
    if (AWalk.noted.insert(f).second) AWalk.empty.push_back(f);
  };
  for (QToolButton* more : AWindow->findChildren<QToolButton*>())
    if (more->objectName() == QLatin1String("qt_toolbar_ext_button") && more->isVisibleTo(AWindow))
      note(more->parentWidget(), "toolbar buttons hidden behind its arrow");
  auto titles = [&](QAbstractItemView* AView, QHeaderView* AHeader) {
    if (!AHeader || !AHeader->isVisibleTo(AWindow)) return;
    for (int c = 0; c < AHeader->count(); ++c)
      if (!AHeader->isSectionHidden(c) && AHeader->sectionSize(c) < AHeader->sectionSizeHint(c))
        note(AView, "column title " + std::to_string(c + 1) + " cut");
  };
  for (QAbstractItemView* v : AWindow->findChildren<QAbstractItemView*>()) {
    if (!v->isVisibleTo(AWindow) || v->objectName().startsWith(QStringLiteral("qt_"))) continue;
    int rows = -1;
    if (auto* t = qobject_cast<QTableWidget*>(v)) {
      titles(t, t->horizontalHeader());
      // Where the screen has room for every column, none is cut at the grid's edge at first
      // sight: the window opens as wide as its columns.
      QHeaderView* h = t->horizontalHeader();
      if (h->isVisibleTo(AWindow) && AWindow->screen()) {
        const int room = AWindow->screen()->availableGeometry().width() -
                         FrameAllowance(AWindow).left() - FrameAllowance(AWindow).right();
        const int beside = AWindow->width() - t->viewport()->width();
        if (h->length() + beside <= room)
          for (int c = 0; c < h->count(); ++c)
            if (!h->isSectionHidden(c) &&
                h->sectionViewportPosition(c) + h->sectionSize(c) > t->viewport()->width()) {
              note(t, "column " + std::to_string(c + 1) + " cut at the grid's edge");
              break;
            }
      }
      // A cell's text whole in its column (the column as wide as its texts): the style's
      // margins on both sides and the grid's line leave the rest to the text, which wraps when
      // it fills that rest to the pixel.
      const int margin =
          2 * (t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1) + 2;
      for (int c = 0; c < t->columnCount(); ++c) {
        if (t->isColumnHidden(c)) continue;
        for (int r = 0; r < t->rowCount(); ++r) {
          const QTableWidgetItem* i = t->item(r, c);
          if (!i || i->text().isEmpty()) continue;
          const QVariant font = i->data(Qt::FontRole);
          const QFontMetrics fm(font.isValid() ? font.value<QFont>() : t->font());
          int need = 0;
          for (const QString& line : i->text().split(QLatin1Char('\n')))
            need = std::max(need, fm.horizontalAdvance(line) + margin);
          if (need > t->columnWidth(c))
            note(t, "cells of column " + std::to_string(c + 1) + " cut (\"" +
                        i->text().toStdString() + "\")");
        }
      }
      rows = t->rowCount();
      for (int r = 0; r < rows; ++r)
        if (RowText(t, r).isEmpty()) note(t, "row " + std::to_string(r + 1) + " without text");
    } else if (auto* tr = qobject_cast<QTreeWidget*>(v)) {
      if (!tr->isHeaderHidden()) titles(tr, tr->header());
      rows = tr->topLevelItemCount();
      // A name the tree shows whole in its column: the indentation of its level, its check box
      // and icon where it has them, and the text (a tree whose column is wider than its view
      // scrolls to the rest).
      const int margin =
          2 * (tr->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tr) + 1);
      std::function<void(QTreeWidgetItem*, const std::string&, int)> items =
          [&](QTreeWidgetItem* i, const std::string& at, int depth) {
            if (RowText(i).isEmpty()) note(tr, "row " + at + " without text");
            const bool shown = !i->parent() || i->parent()->isExpanded();
            for (int c = 0; shown && c < tr->columnCount(); ++c) {
              if (i->text(c).isEmpty() || tr->isColumnHidden(c)) continue;
              const QFontMetrics fm(i->font(c));
              int need = fm.horizontalAdvance(i->text(c)) + margin;
              if (c == 0) need += tr->indentation() * (depth + (tr->rootIsDecorated() ? 1 : 0));
              if (!i->icon(c).isNull()) need += tr->iconSize().width() + 4;
              if (i->data(c, Qt::CheckStateRole).isValid())
                need += tr->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, tr) + 4;
              if (need > tr->header()->sectionSize(c)) {
                note(tr, "names of column " + std::to_string(c + 1) + " cut (\"" +
                             i->text(c).toStdString() + "\")");
                break;
              }
            }
            if (depth < 3)
              for (int k = 0; k < i->childCount() && k < 200; ++k)
                items(i->child(k), at + "." + std::to_string(k + 1), depth + 1);
          };
      for (int k = 0; k < rows && k < 200; ++k)
        items(tr->topLevelItem(k), std::to_string(k + 1), 0);
    } else if (auto* lw = qobject_cast<QListWidget*>(v)) {
      rows = lw->count();
      for (int k = 0; k < rows; ++k)
        if (lw->item(k)->text().trimmed().isEmpty())
          note(lw, "row " + std::to_string(k + 1) + " without text");
    }
    // (a grid of the machine's data: titled columns; a check list may start empty)
    const bool grid =
        qobject_cast<QTableWidget*>(v) ||
        (qobject_cast<QTreeWidget*>(v) && !qobject_cast<QTreeWidget*>(v)->isHeaderHidden());
    if (rows == 0 && grid && AWalk.withData) note(v, "no rows");
  }
}

// The simulated machine: entries in every list.
class WindowWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<testsupport::SimMachine>((fs::path(tmp.path()) / "m").string());
    Build(*sim);
    sim->WriteIni();
    const fs::path prog = sim->HostPath('C', "QVT");
    fs::create_directories(prog);
    const fs::path base = fs::path(testsupport::BuildDir()) / "BASE";
    if (fs::exists(base)) fs::copy(base, prog / "BASE", fs::copy_options::recursive);
    // A record in each store of the quarantine browser.
    for (const char* store : {"Quarantine", "Infected"}) {
      const fs::path day = prog / store / "2023-06-22";
      fs::create_directories(day);
      std::ofstream(day / "qvt00001.dta") << "MZ stored";
      std::ofstream(day / "qvt00001.ini")
          << "[InfectedFile]\r\nSrc=C:\\Tools\\old.exe\r\nInfected=qvt00001.dta\r\n"
             "Virus=Trojan.Test\r\nSize=9\r\n";
    }
    ShellGlobals().ExeFileName = u"C:\\QVT\\qvt";
    // The message box's captions are translated in place once a run, and the language code and
    // the translator are process-wide: a second run of the program in this process starts from
    // the keys, the default language and no translator again, as a new process does.
    MsgDlgCaptions() = {u"$QVT1594", u"$QVT1595", u"$QVT1596", u"$QVT1597"};
    MsgDlgButtonCaptions() = {u"&$QVT1585", u"&$QVT1586", u"&$QVT1587", u"&$QVT0612", u"&$QVT1588",
                              u"&$QVT1589", u"&$QVT1590", u"&$QVT0154", u"&$QVT1593"};
    LanguageCode = u"RU";
    SetThreadTranslator(nullptr);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    unsetenv("QVT_MACHINE");
    ShellPlatform::SetNobodyCanAnswerOverride(0);  // the windows show; the test answers them
    ResetRunShortfalls();  // (what a program run before this one met is not this run's)
    // Every modal window the watch meets is walked once its own step is done (unless the step
    // closed it), before it is closed.
    watch.each = [this](QDialog* d) {
      WalkWindow(d, current + "-" + d->objectName().toStdString() +
                        (++shown > 1 ? "-" + std::to_string(shown) : ""));
    };
  }
  void TearDown() override {
    ShellPlatform::SetNobodyCanAnswerOverride(-1);
    ShellGlobals().ExeFileName.clear();
    SetHtmlHelpHandler(nullptr);
  }

  static void Build(testsupport::SimMachine& s) {
    const std::string sid = "S-1-5-21-1-2-3-1001";
    s.Set("Machine", "ComputerName", "SIMPC").Set("Machine", "UserName", "Tester");
    s.Set("Machine", "UserSid", sid);
    for (const char* f : {"run.exe", "user.exe", "good.dll", "tool.dll", "ext.dll", "load.exe"})
      s.File('C', std::string("Tools/") + f, std::string("MZ-") + f);
    s.File('C', "Windows/system32/ntoskrnl.exe", "MZ kernel");
    s.File('C', "Windows/system32/drivers/tcpip.sys", "MZ tcpip");
    s.File('C', "Windows/system32/svchost.exe", "MZ svchost");
    s.File('C', "Windows/system32/spoolsv.exe", "MZ spooler");
    s.File('C', "Windows/system32/localspl.dll", "MZ-localspl");
    s.File('C', "Windows/system32/timedate.cpl", "MZ-timedate");
    s.File('C', "Windows/system32/mswsock.dll", "MZ-mswsock");
    s.File('C', "Windows/system32/napinsp.dll", "MZ-napinsp");
    s.File('C', "Windows/system32/ie4uinit.exe", "MZ-ie4uinit");
    s.File('C', "Windows/explorer.exe", "MZ explorer");
    s.File('C', "Windows/win.ini", "[windows]\r\nload=C:\\Tools\\load.exe\r\n");
    s.File('C', "Windows/system32/drivers/etc/hosts",
           "127.0.0.1 localhost\r\n10.1.1.1 update.example.com\r\n");
    testsupport::LnkSpec lnk;
    lnk.localPath = "C:\\Tools\\run.exe";
    s.File('C', "Users/Tester/Startup/tool.lnk", testsupport::MakeLnk(lnk));
    s.File('C', "Users/Tester/Startup/plain.exe", "MZ-plain");
    s.File('C', "Users/Tester/Cookies/tester@ads[1].txt", "trackid\nTRACKER-1\nads.example/\n");
    {
      platform::JobFileFacts job;
      job.productVersion = 0x0501;
      job.status = win::SCHED_S_TASK_HAS_NOT_RUN;
      job.applicationName = u"C:\\Tools\\run.exe";
      job.parameters = u"/backup";
      const std::vector<uint8_t> b = platform::BuildJobFile(job);
      s.File('C', "Windows/Tasks/Backup.job", std::string(b.begin(), b.end()));
    }
    // The program's own process (the keylogger manager lists what is loaded into it) and others.
    s.File('C', "Spy/klog.dll", testsupport::Dll("klog.dll", 0x10000000, {"InstallHook"}));
    s.Set("Processes", "Self", "500");
    s.Set("Process.500", "PID", "500")
        .Set("Process.500", "Image", "C:\\QVT\\qvt")
        .Set("Process.500", "Module1", "C:\\Spy\\klog.dll");
    s.Set("Process.4", "PID", "4")
        .Set("Process.4", "Image", "C:\\Windows\\system32\\ntoskrnl.exe")
        .Set("Process.4", "Module1", "C:\\Windows\\system32\\ntoskrnl.exe");
    s.Set("Process.1000", "PID", "1000")
        .Set("Process.1000", "Image", "C:\\Windows\\system32\\svchost.exe")
        .Set("Process.1000", "Module1", "C:\\Tools\\tool.dll");
    s.Set("Process.1200", "PID", "1200").Set("Process.1200", "Image", "C:\\Windows\\explorer.exe");
    s.Set("Window.1", "PID", "1200")
        .Set("Window.1", "Title", "Desktop")
        .Set("Window.1", "Class", "Progman")
        .Set("Window.1", "Rect", "0,0,800,600");
    s.Set("Window.2", "PID", "1200").Set("Window.2", "Title", "").Set("Window.2", "Minimized", "1");
    s.Set("Drivers", "Driver1", "\\SystemRoot\\system32\\drivers\\tcpip.sys")
        .Set("Drivers", "Driver1.Base", "0xF7500000");
    s.Set("Tcp.1", "Local", "0.0.0.0:135")
        .Set("Tcp.1", "State", "LISTEN")
        .Set("Tcp.1", "PID", "1000");
    s.Set("Tcp.2", "Local", "0.0.0.0:31337").Set("Tcp.2", "State", "LISTEN");
    s.Set("Share.1", "Name", "Public").Set("Share.1", "Path", "C:\\Public");
    s.Set("Share.1", "Remark", "shared files").Set("Share.1", "Users", "2");
    s.Set("Bits", "Service", "1");
    s.Set("BitsJob.1", "ID", "{AAAAAAAA-1111-2222-3333-444444444444}")
        .Set("BitsJob.1", "DisplayName", "Updater job")
        .Set("BitsJob.1", "State", "TRANSFERRED")
        .Set("BitsJob.1", "NotifyProgram", "C:\\Tools\\run.exe")
        .Set("BitsJob.1", "File1.Local", "C:\\Temp\\a.bin")
        .Set("BitsJob.1", "File1.Remote", "http://example.invalid/a.bin");

    const std::string lm = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\";
    const std::string cu = "[HKEY_USERS\\" + sid + "\\Software\\";
    const std::string cv = "Microsoft\\Windows\\CurrentVersion\\";
    const std::string good = "{11111111-0000-0000-0000-000000000001}";
    const std::string tool = "{11111111-0000-0000-0000-000000000003}";
    std::string r = "REGEDIT4\r\n\r\n";
    auto cls = [&r, &lm](const std::string& id, const std::string& file) {
      r += lm + "Classes\\CLSID\\" + id + "\\InprocServer32]\r\n@=\"" + file + "\"\r\n\r\n";
    };
    cls(good, "C:\\\\Tools\\\\good.dll");
    r += lm + "Classes\\CLSID\\" + good + "]\r\n@=\"Good control\"\r\n\r\n";
    cls(tool, "C:\\\\Tools\\\\tool.dll");
    r += lm + cv + "Run]\r\n\"Tool\"=\"C:\\\\Tools\\\\run.exe\"\r\n\r\n";
    r += cu + cv + "Run]\r\n\"UserTool\"=\"C:\\\\Tools\\\\user.exe\"\r\n\r\n";
    r += cu + cv +
         "Explorer\\Shell Folders]\r\n\"Startup\"=\"C:\\\\Users\\\\Tester\\\\Startup\"\r\n"
         "\"Cookies\"=\"C:\\\\Users\\\\Tester\\\\Cookies\"\r\n\r\n";
    r += cu + cv + "Explorer\\Advanced]\r\n\"HideFileExt\"=dword:00000001\r\n\r\n";
    r += lm + "Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid +
         "]\r\n\"ProfileImagePath\"=\"C:\\\\Users\\\\Tester\"\r\n\r\n";
    r += lm + cv + "Explorer\\Browser Helper Objects\\" + good + "]\r\n\r\n";
    r += lm + "Microsoft\\Internet Explorer\\Toolbar]\r\n\"" + tool + "\"=\"\"\r\n\r\n";
    r += lm + cv + "Shell Extensions\\Approved]\r\n\"" + good + "\"=\"Good extension\"\r\n\r\n";
    r += lm + "Classes\\PROTOCOLS\\Handler\\about]\r\n\"CLSID\"=\"" + tool + "\"\r\n\r\n";
    r += lm + "Microsoft\\Code Store Database\\Distribution Units\\" + good +
         "\\DownloadInformation]\r\n\"CODEBASE\"=\"http://example.test/a.cab\"\r\n\r\n";
    r += lm + "Microsoft\\Active Setup\\Installed Components\\" + good +
         "]\r\n\"StubPath\"=\"C:\\\\Windows\\\\System32\\\\ie4uinit.exe -UserConfig\"\r\n\r\n";
    r += lm + cv +
         "Uninstall\\Alpha]\r\n\"DisplayName\"=\"Alpha\"\r\n\"Publisher\"=\"A & Co\"\r\n"
         "\"UninstallString\"=\"C:\\\\Tools\\\\run.exe /uninstall\"\r\n\r\n";
    const std::string sys = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\";
    r += sys +
         "Control\\Print\\Monitors\\Local Port]\r\n"
         "\"Driver\"=\"C:\\\\Windows\\\\System32\\\\localspl.dll\"\r\n\r\n";
    r += sys +
         "Services\\Tcpip]\r\n\"Type\"=dword:00000001\r\n\"Start\"=dword:00000001\r\n"
         "\"ImagePath\"=\"System32\\\\drivers\\\\tcpip.sys\"\r\n\"Group\"=\"PNP_TDI\"\r\n"
         "\"DisplayName\"=\"TCP/IP Protocol Driver\"\r\n\r\n";
    r += sys +
         "Services\\Spooler]\r\n\"Type\"=dword:00000110\r\n\"Start\"=dword:00000002\r\n"
         "\"ImagePath\"=\"C:\\\\Windows\\\\System32\\\\spoolsv.exe\"\r\n"
         "\"DisplayName\"=\"Print Spooler\"\r\n\r\n";
    r += sys +
         "Services\\WinSock2\\Parameters]\r\n"
         "\"Current_Protocol_Catalog\"=\"Protocol_Catalog9\"\r\n"
         "\"Current_NameSpace_Catalog\"=\"NameSpace_Catalog5\"\r\n\r\n";
    s.RegFile("machine.reg", r);
  }

  // The Winsock catalogs: one provider each (a binary packed item), written into the machine's
  // registry once the program runs on it.
  static void WinsockCatalogs() {
    const String params = u"SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters";
    auto write = [](const String& key, const std::function<void(TRegistry&)>& f) {
      TRegistry r;
      r.SetRootKey(win::HKEY_LOCAL_MACHINE);
      ASSERT_TRUE(r.OpenKey(key, true)) << UTF8Encode(key);
      f(r);
    };
    std::vector<uint8_t> item(1024, 0);
    const std::string path = "%SystemRoot%\\system32\\mswsock.dll";
    std::copy(path.begin(), path.end(), item.begin());
    const String name = u"MSAFD Tcpip [TCP/IP]";
    for (size_t i = 0; i < name.size(); ++i) PutLE16(&item[376 + 2 * i], uint16_t(name[i]));
    write(params + u"\\Protocol_Catalog9",
          [](TRegistry& r) { r.WriteInteger(u"Num_Catalog_Entries", 1); });
    write(params + u"\\Protocol_Catalog9\\Catalog_Entries\\000000000001", [&](TRegistry& r) {
      r.WriteBinaryData(u"PackedCatalogItem", item.data(), Integer(item.size()));
    });
    write(params + u"\\NameSpace_Catalog5",
          [](TRegistry& r) { r.WriteInteger(u"Num_Catalog_Entries", 1); });
    write(params + u"\\NameSpace_Catalog5\\Catalog_Entries\\000000000001", [](TRegistry& r) {
      r.WriteString(u"LibraryPath", u"%SystemRoot%\\system32\\napinsp.dll");
      r.WriteString(u"DisplayString", u"Network Location Awareness");
      r.WriteInteger(u"Enabled", 1);
    });
  }

  // Reads the window on each page of each of its tab controls and grabs it.
  void WalkWindow(QWidget* AWindow, const std::string& AName) {
    WindowReader reader(walk->seen, walk->empty);
    walk->windows.push_back(AName);
    QApplication::processEvents();
    const size_t first = walk->seen.size();
    ForEachPage(AWindow, [&](const std::string& APage) {
      reader.Read(AWindow, AName);
      CheckLists(AWindow, AName, *walk);
      CheckAccessKeys(AWindow, AName + APage, walk->keys);
      Grab(AWindow, AName + APage);
    });
    const std::string topic = AWindow->property("HelpKeyword").toString().toStdString();
    for (size_t i = first; i < walk->seen.size(); ++i) {
      const Seen& seen = walk->seen[i];
      if (!seen.caption || seen.where.find(" (hint)") != std::string::npos ||
          seen.where.find(" (status)") != std::string::npos)
        continue;
      if (!topic.empty()) walk->captions[topic].insert(NormalName(seen.text));
      walk->captions["*"].insert(NormalName(seen.text));
    }
    // The same pages at the window's smallest size (the least its layout or its own minimum
    // lets a user make it); the toolkit's file dialogs are its own.
    if (qobject_cast<QFileDialog*>(AWindow)) return;
    NoteLargerThanTheScreen(AWindow, AName + " as it shows", false);
    const QSize size = AWindow->size();
    AWindow->resize(1, 1);
    QApplication::processEvents();
    NoteLargerThanTheScreen(AWindow, AName + " at its smallest", true);
    const std::string at =
        " at " + std::to_string(AWindow->width()) + "x" + std::to_string(AWindow->height());
    std::set<std::string> said;
    ForEachPage(AWindow, [&](const std::string& APage) {
      for (const std::string& f : LayoutFaults(AWindow))
        if (said.insert(f).second) walk->smallest.push_back(AName + APage + at + ": " + f);
      Grab(AWindow, AName + APage + "-smallest");
    });
    AWindow->resize(size);
    QApplication::processEvents();
  }

  // A window, its frame included, that the screen cannot hold as it is now; at its smallest one
  // that the smallest screen it must fit on cannot hold (1600x1000 at the scale 1.5, 1067x667 of
  // its own pixels), whatever the screen it shows on: a window that only a large screen holds at
  // its smallest cannot be made smaller there either.
  void NoteLargerThanTheScreen(QWidget* AWindow, const std::string& AWhere, bool ASmallest) {
    const QScreen* screen = AWindow->screen();
    if (!screen) return;
    QSize room = screen->availableGeometry().size();
    char shown[80];
    std::snprintf(shown, sizeof shown, "screen %dx%d at scale %.2f", room.width(), room.height(),
                  screen->devicePixelRatio());
    walk->screenShown = shown;
    if (ASmallest) room = room.boundedTo(QSize(1067, 667));
    const QSize frame = AWindow->size().grownBy(FrameAllowance(AWindow));
    if (frame.width() > room.width() || frame.height() > room.height())
      walk->screen.push_back(AWhere + ": " + std::to_string(frame.width()) + "x" +
                             std::to_string(frame.height()) + " with its frame, for a room of " +
                             std::to_string(room.width()) + "x" + std::to_string(room.height()));
  }

  // Calls AStep with the window as it shows, then on each page of each of its tab controls
  // ("-1", "-2" ... in the order of the tab controls and their pages).
  static void ForEachPage(QWidget* AWindow, const std::function<void(const std::string&)>& AStep) {
    AStep(std::string());
    int page = 0;
    for (QTabWidget* tw : AWindow->findChildren<QTabWidget*>()) {
      for (int i = 0; i < tw->count(); ++i) {
        ShowPagesOf(tw, AWindow);
        tw->setCurrentIndex(i);
        QApplication::processEvents();
        AStep("-" + std::to_string(++page));
      }
      tw->setCurrentIndex(0);
    }
  }

  void Grab(QWidget* AWindow, const std::string& AName) {
    const fs::path dir = fs::path(testsupport::BuildDir()) / "test-output" / "WindowWalk" / lang;
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::string file;
    for (char c : AName) file += std::isalnum(uint8_t(c)) || c == '-' ? c : '_';
    AWindow->grab().save(QString::fromStdString((dir / (file + ".png")).string()));
  }

  // Opens the window of a menu item as the user does.
  void Open(TMainView& AView, const char* AItem) {
    QAction* a = AView.findChild<QAction*>(QString::fromLatin1(AItem));
    ASSERT_NE(a, nullptr) << AItem;
    EXPECT_TRUE(a->isVisible()) << AItem;
    if (!a->isEnabled()) {
      skipped.push_back(AItem);
      return;
    }
    current = AItem;
    shown = 0;
    watch.Forget();
    watch.opened.clear();
    a->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(watch.opened.empty()) << AItem << " opened no window";
  }

  static QPushButton* Button(QDialog* d, const char* name) {
    return d->findChild<QPushButton*>(QString::fromLatin1(name));
  }
  static void Type(QDialog* d, const char* edit, const QString& text) {
    if (auto* e = d->findChild<QLineEdit*>(QString::fromLatin1(edit))) e->setText(text);
  }
  // Ticks the first root of a scan-zone tree with the keyboard (the space bar).
  static void TickFirstRoot(QDialog* d) {
    auto* tree = d->findChild<QTreeWidget*>(QStringLiteral("ZShellTreeView"));
    if (!tree || tree->topLevelItemCount() == 0) return;
    ShowPagesOf(tree, d);
    tree->setCurrentItem(tree->topLevelItem(0));
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Space);
  }

  // The windows' own steps: what fills their lists before they are read.
  void Steps() {
    watch.steps["RegSearchDLG"] = [](QDialog* d) {
      Type(d, "edSearchTest", QStringLiteral("Tools"));
      Button(d, "mbStart")->click();
    };
    watch.steps["CookiesSearch"] = [](QDialog* d) {
      Type(d, "edSearchTest", QStringLiteral("tracker"));
      Button(d, "mbStart")->click();
      auto* list = d->findChild<QTreeWidget*>(QStringLiteral("lvFoundCookies"));
      if (list && list->topLevelItemCount() > 0) {
        list->setCurrentItem(list->topLevelItem(0));
        if (QPushButton* show = Button(d, "BitBtn1")) show->click();  // the text report window
      }
    };
    watch.steps["FileSearchDLG"] = [](QDialog* d) {
      TickFirstRoot(d);
      if (auto* mask = d->findChild<QComboBox*>(QStringLiteral("edFilter")))
        mask->setEditText(QStringLiteral("*.exe"));
      Button(d, "mbStart")->click();
    };
    watch.steps["ZozizirDLG"] = [this](QDialog* d) {
      // A snapshot of the drive, a new file, then the comparison: one difference listed.
      const QString snap = QStringLiteral("C:\\QVT\\walk.frz");
      Type(d, "feZozizirFileOUT", snap);
      TickFirstRoot(d);
      Button(d, "mbStart")->click();
      std::ofstream(sim->HostPath('C', "Tools/new.exe")) << "MZ new";
      Type(d, "feZozizirFileIN", snap);
      if (auto* tabs = d->findChild<QTabWidget*>(QStringLiteral("PageControl")))
        tabs->setCurrentIndex(1);
      if (QPushButton* compare = Button(d, "mbStart1")) compare->click();
    };
    watch.steps["RepairWizard"] = [](QDialog* d) {
      if (QPushButton* start = Button(d, "mbStart")) start->click();
    };
    watch.steps["AutoUpdate"] = [](QDialog* d) {
      if (auto* setup = d->findChild<QAbstractButton*>(QStringLiteral("ceSetupButton")))
        setup->click();  // the connection window
    };
    watch.steps["ProcessView"] = [](QDialog* d) {
      auto* grid = d->findChild<QTableWidget*>(QStringLiteral("dgProcessList"));
      if (grid && grid->rowCount() > 0) grid->selectRow(grid->rowCount() - 1);  // explorer
    };
    watch.steps["InfectedView"] = [](QDialog* d) {
      if (auto* days = d->findChild<QListWidget*>(QStringLiteral("lbDirList")))
        if (days->count() > 0) days->setCurrentRow(0);
    };
    watch.steps["SelectDeletedFile"] = [](QDialog* d) {
      Type(d, "feFile", QStringLiteral("C:\\Tools\\load.exe"));
    };
    // OK: the deletion mode dialog comes next (and is cancelled).
    watch.answers["SelectDeletedFile"] = [](QDialog* d) { d->done(mrOk); };
    watch.steps["StdManager"] = [this](QDialog* d) {
      auto* grid = d->findChild<QTableWidget*>(QStringLiteral("dgData"));
      // (its rows, toolbar and titles are read with every other window's lists: CheckLists)
      if (grid && grid->rowCount() > 0) grid->selectRow(0);
      // The autostart window's questions (answered No): quarantine all, delete the entry.
      if (current == "mmAutoruns")
        for (const char* name : {"tbQuarantineAll", "tbDelete"})
          if (auto* b = d->findChild<QToolButton*>(QString::fromLatin1(name));
              b && b->isVisible() && b->isEnabled())
            b->click();
    };
  }

  // Runs the program on the machine in the language, its modal windows noted and answered
  // (`watch`) while ABody drives the main window; the program's exit code.
  int RunOnMachine(const char* ALang, const std::function<void(TMain&, TMainView&)>& ABody) {
    return RunWindowedProgram(
        (fs::path(testsupport::BuildDir()) / "qvt").string(),
        {u"MACHINE=" + UTF8ToString(sim->folder()), u"LANG=" + UTF8ToString(ALang)},
        [&](TMain& AMain, TMainView& AView) {
          testsupport::ModalWatch::Looking looking(watch);
          ABody(AMain, AView);
        });
  }

  // Runs the program in the language and walks every window; the findings are the answer.
  Walk RunWalk(const char* ALang) {
    Walk result;
    walk = &result;
    lang = std::string(ALang) + pictures;
    Steps();
    const int code =
        RunOnMachine(ALang, [&](TMain& main, TMainView& view) {
          SetHtmlHelpHandler([](void*, const AnsiString&, Cardinal, uintptr_t) { return 0; });
          WinsockCatalogs();
          EngineContext().VirFileList->AddVir(u"C:\\Tools\\run.exe", u"Trojan.Walk", 1, -1);
          view.findChild<QAction*>(QStringLiteral("mmAdvancedMode"))->trigger();
          current = "Main";
          WalkWindow(&view, "Main");
          for (const char* item : {"mmSysCheck",
                                   "mmRepairSystem",
                                   "mmBackup",
                                   "mmZozizir",
                                   "mmWizards",
                                   "mmStdScripts",
                                   "mmRunScript",
                                   "mmAutoUpdate",
                                   "mmExtLogView",
                                   "mmShowInfected",
                                   "mmShowQuarantine",
                                   "mmQrByList",
                                   "mmAutoQurantine",
                                   "mmDelFile",
                                   "mmProcessView",
                                   "mmServiceView",
                                   "mmKernelModules",
                                   "mmKeyloggerManager",
                                   "mmRegSearch",
                                   "mmFileSearch",
                                   "mmCookiesSearch",
                                   "mmAutoruns",
                                   "mmBHOManager",
                                   "mmCplManager",
                                   "mmExplorerExtManager",
                                   "mmPrintExtManager",
                                   "mmTaskScheduler",
                                   "mmProtocol",
                                   "mmDownloadedProgramFiles",
                                   "mmActiveSetup",
                                   "mmBITS",
                                   "mmInstalledProg",
                                   "mmLSPNameSpace",
                                   "mmLSPProtocol",
                                   "mmHostsManager",
                                   "mmOpenPortsManager",
                                   "mmNetShares",
                                   "mmAbout"})
            Open(view, item);
          // The program run as trusted, offered while the self-guard is on (its questions,
          // which name the driver file it writes and removes, answered Yes).
          watch.answers["MessageForm"] = [](QDialog* d) { d->done(mrYes); };
          Open(view, "mmSG_TurnOn");
          if (view.findChild<QAction*>(QStringLiteral("mmSG_TrustedRun"))->isEnabled()) {
            Open(view, "mmSG_TrustedRun");
            Open(view, "mmSG_TurnOff");
          }
          watch.answers.erase("MessageForm");
          // The detection action dialog, which a scan asks in treatment mode "ask".
          current = "DeleteModeDLG";
          watch.Forget();
          ShowDeleteModeDLG(u"C:\\Tools\\run.exe", u"Trojan.Walk");
          QApplication::processEvents();
          main.reLogMemo.Clear();
          view.findChild<QAction*>(QStringLiteral("mmExit"))->trigger();
        });
    EXPECT_EQ(code, 0);
    walk = nullptr;
    result.skipped = skipped;
    // Every text read, for a look beside the pictures.
    std::ofstream texts(fs::path(testsupport::BuildDir()) / "test-output" / "WindowWalk" / lang /
                        "texts.txt");
    std::set<std::string> once;
    for (const Seen& seen : result.seen)
      if (once.insert(seen.where + "\t" + seen.text.toStdString()).second)
        texts << seen.where << "\t" << seen.text.toStdString() << "\n";
    return result;
  }

  // The walk of a language, made once a run of this test file (the tests that read it share it).
  const Walk& WalkOf(const char* ALang) {
    static std::map<std::string, Walk> walks;
    auto it = walks.find(ALang);
    if (it == walks.end()) it = walks.emplace(ALang, RunWalk(ALang)).first;
    return it->second;
  }

  // What the walk of one language found wrong.
  static std::vector<std::string> Findings(const Walk& w, bool ARussian) {
    std::vector<std::string> out;
    static const QRegularExpression rawKey(QStringLiteral("\\$QVT\\d"));
    static const QRegularExpression unknownKey(QStringLiteral("\\[\\?[A-Z]*\\d+\\?\\]"));
    static const QRegularExpression component(QStringLiteral(
        "^((tb|mb|sb|cb|rb|lb|ed|fe|gb|pm|pmi|mm|ts|dg|lv|tv|pc|pb|rg|se|ce|cl|pnl|btn)[A-Z]"
        "[A-Za-z0-9_]*|(N|TabSheet|Label|Button|BitBtn|SpeedButton|MenuItem|CheckBox|GroupBox|"
        "Panel|Memo|Edit)\\d+)$"));
    const std::set<QString> english = ARussian ? EnglishOnlyInEnglish() : std::set<QString>();
    auto say = [&out](const Seen& s, const char* why) {
      out.push_back(std::string(why) + ": " + s.where + ": \"" + s.text.toStdString() + "\"");
    };
    for (const Seen& s : w.seen) {
      if (s.text.contains(rawKey)) say(s, "raw message key");
      // a window's title is no command: the ellipsis of the menu item that opens it stays there
      if (s.where.find(" (title)") != std::string::npos && s.text.trimmed().endsWith("..."))
        say(s, "title of a command");
      if (s.text.contains(unknownKey)) say(s, "unknown message key");
      // (the script editor's command reference lists the script language's own names)
      if (s.text.trimmed().contains(component) && s.where.find("/tvCommands ") == std::string::npos)
        say(s, "component name");
      // The program's internal names where a user reads words (a folder's name in a path, and
      // the script language's own names, aside).
      static const QRegularExpression internal(QStringLiteral(
          "\\b(QVTGuard|QVTPM|Zozizir|IPU|AdvWare|AdWare|PornWare|HackTools?|RiskWare|Spy/)"));
      static const QRegularExpression inPath(QStringLiteral("\\S*[\\\\/]\\w\\S*"));
      if (s.where.find("/tvCommands ") == std::string::npos &&
          QString(s.text).replace(inPath, QStringLiteral(" ")).contains(internal))
        say(s, "internal name");
      static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
      if (!ARussian && s.caption && s.text.contains(cyrillic))
        say(s, "Russian text in the English window");
      if (ARussian && s.caption) {
        QString t = s.text.trimmed();
        while (t.endsWith(QLatin1Char(':')) || t.endsWith(QLatin1Char('.'))) t.chop(1);
        if (english.count(t.trimmed()) || english.count(s.text.trimmed()))
          say(s, "English text in the Russian window");
        // A caption of English words (a program's name aside), and an English word inside a
        // Russian caption that is the English text of a message translated elsewhere ("Infected"
        // beside the window called "Инфицированные файлы"); the names that Russian keeps as
        // they are (of Windows and its parts) aside.
        static const std::set<QString> programs = {QStringLiteral("Internet Explorer"),
                                                   QStringLiteral("Mozilla Firefox")};
        static const QRegularExpression words(
            QStringLiteral("^[A-Za-z]{2,}( [A-Za-z]{2,})+( \\([A-Za-z]+\\))?$"));
        if (words.match(t).hasMatch() && !programs.count(t))
          say(s, "English caption in the Russian window");
        QString rest = t;
        for (const QString& n : {QStringLiteral("Active Setup"), QStringLiteral("Windows")})
          rest.replace(n, QStringLiteral(" "));
        static const QRegularExpression path(QStringLiteral("\\S*[\\\\/]\\S*"));
        rest.replace(path, QStringLiteral(" "));  // (a file's path is as it is)
        if (t.contains(cyrillic)) {
          static const QRegularExpression latin(QStringLiteral("[A-Za-z]{3,}"));
          for (auto m = latin.globalMatch(rest); m.hasNext();)
            if (english.count(m.next().captured())) say(s, "English word in the Russian window");
        }
      }
      // A grid's cell the program writes itself (a state, a kind) left in English: a cell that
      // is the English text of a message with a Russian text of its own.
      static const std::string cell = " (cell)";
      // (not the machine's folder names in a scan-zone tree, nor the script language's own
      // names in the editor's command reference)
      if (ARussian && !s.caption && s.where.size() > cell.size() &&
          s.where.find("/ZShellTreeView ") == std::string::npos &&
          s.where.find("/tvCommands ") == std::string::npos &&
          s.where.compare(s.where.size() - cell.size(), cell.size(), cell) == 0 &&
          english.count(s.text.trimmed()))
        say(s, "English text in a Russian grid");
    }
    for (const std::string& e : w.empty) out.push_back("empty: " + e);
    return out;
  }

  testsupport::TempDir tmp;
  std::unique_ptr<testsupport::SimMachine> sim;
  // The modal windows: each one's own step (its actions), then the walk of every page, then its
  // answer (`watch.answers` by name; a message box No, any other window closed).
  testsupport::ModalWatch watch{mrNo};
  std::vector<std::string> skipped;
  std::string current, lang;
  std::string pictures;  // added to the pictures' folder of a walk (the screen it ran on)
  int shown = 0;  // windows walked for the current menu item
  Walk* walk = nullptr;
};

std::string Join(const std::vector<std::string>& AItems) {
  std::string s;
  for (const std::string& i : AItems) s += "\n  " + i;
  return s;
}

TEST_F(WindowWalk, EveryWindowSpeaksEnglish) {
  const Walk& w = WalkOf("EN");
  EXPECT_GT(w.windows.size(), 40u) << Join(w.windows);
  EXPECT_TRUE(w.skipped.empty()) << Join(w.skipped);
  const std::vector<std::string> f = Findings(w, false);
  EXPECT_TRUE(f.empty()) << f.size() << " findings:" << Join(f);
  EXPECT_TRUE(w.smallest.empty()) << w.smallest.size() << " at the smallest:" << Join(w.smallest);
  EXPECT_TRUE(w.keys.empty()) << w.keys.size()
                              << " access keys:" << Join({w.keys.begin(), w.keys.end()});
}

TEST_F(WindowWalk, EveryWindowSpeaksRussian) {
  const Walk& w = WalkOf("RU");
  EXPECT_GT(w.windows.size(), 40u) << Join(w.windows);
  const std::vector<std::string> f = Findings(w, true);
  EXPECT_TRUE(f.empty()) << f.size() << " findings:" << Join(f);
  EXPECT_TRUE(w.smallest.empty()) << w.smallest.size() << " at the smallest:" << Join(w.smallest);
  EXPECT_TRUE(w.keys.empty()) << w.keys.size()
                              << " access keys:" << Join({w.keys.begin(), w.keys.end()});
}

// The walk on the screen this process was given (the test below starts it with one, a process
// for each language): every window and each of its pages stands whole on it as it shows and at
// its smallest, with no control squeezed or cut and no text cut there either.
void WalkOnTheGivenScreen(const Walk& w, const std::vector<std::string>& AFindings) {
  std::printf("%s\n", w.screenShown.c_str());
  EXPECT_GT(w.windows.size(), 40u) << Join(w.windows);
  EXPECT_TRUE(w.screen.empty()) << w.screen.size() << " larger than the screen:" << Join(w.screen);
  EXPECT_TRUE(w.smallest.empty()) << w.smallest.size() << " at the smallest:" << Join(w.smallest);
  EXPECT_TRUE(AFindings.empty()) << AFindings.size() << " findings:" << Join(AFindings);
}

TEST_F(WindowWalk, DISABLED_OnTheScreenItWasGivenInEnglish) {
  pictures = "-screen";
  WalkOnTheGivenScreen(WalkOf("EN"), Findings(WalkOf("EN"), false));
}

TEST_F(WindowWalk, DISABLED_OnTheScreenItWasGivenInRussian) {
  pictures = "-screen";
  WalkOnTheGivenScreen(WalkOf("RU"), Findings(WalkOf("RU"), true));
}

// Every window fits a screen of 1366x768 at the scale 1 and one of 1600x1000 at the scale 1.5
// (1067x667 of the windows' own pixels), in both languages, and on a large screen it can be made
// as small as that: the walk above, run in a process of its own on each screen.
TEST_F(WindowWalk, EveryWindowFitsASmallScreenAtScaleOneAndOneAndAHalf) {
  struct Screen {
    int width, height;
    const char* scale;
    const char* shown;  // the screen the windows see
  };
  for (const Screen& s : {Screen{1366, 768, "1", "screen 1366x768 at scale 1.00"},
                          Screen{1600, 1000, "1.5", "screen 1067x667 at scale 1.50"},
                          Screen{1920, 1080, "1", "screen 1920x1080 at scale 1.00"}})
    for (const char* language : {"English", "Russian"}) {
      SCOPED_TRACE(std::string(s.shown) + ", " + language);
      const fs::path config =
          fs::path(tmp.path()) / ("screen-" + std::to_string(s.width) + ".json");
      std::ofstream(config) << "{\"screens\": [{\"name\": \"walk\", \"x\": 0, \"y\": 0, "
                               "\"width\": "
                            << s.width << ", \"height\": " << s.height
                            << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}";
      testsupport::ProgramRun run;
      run.args = {
          "--qvt-file=test_WindowWalk", "--gtest_also_run_disabled_tests",
          std::string("--gtest_filter=WindowWalk.DISABLED_OnTheScreenItWasGivenIn") + language};
      run.env = {{"QT_QPA_PLATFORM", "offscreen:configfile=" + config.string()},
                 {"QT_SCALE_FACTOR", s.scale}};
      const testsupport::ProgramResult r =
          testsupport::RunProgram(fs::read_symlink("/proc/self/exe"), run);
      EXPECT_NE(r.out.find(s.shown), std::string::npos) << r.out.substr(0, 2000);
      EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
      EXPECT_EQ(r.exitCode, 0);
    }
}

// How the help pages quote the controls of a window: in bold, as the window shows them (the case
// aside, as a sentence may begin with it), without the ":" or "..." after a caption
// ("<b>Save</b>"); a key is <kbd>, a term <em>. A page names the controls of its window (the window
// that opens it as its help topic), of the main window (the menus that lead there) and of the
// windows whose pages it links to; a page no window opens (a term, a class of objects, the command
// line) the controls of any window.
std::vector<std::string> HelpPageFindings(const Walk& AWalk, const std::string& ALanguage) {
  std::vector<std::string> out;
  const fs::path dir = fs::path(testsupport::SourceDir()) / "data" / "help" / ALanguage;
  static const QRegularExpression bold(QStringLiteral("<b>(.*?)</b>"),
                                       QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression link(QStringLiteral("href=\"([A-Za-z0-9_]+)\\.htm"));
  auto names = [&AWalk](const std::string& ATopic, std::set<QString>& AInto) {
    auto it = AWalk.captions.find(ATopic);
    if (it == AWalk.captions.end()) return false;
    for (const QString& n : it->second) AInto.insert(n.toLower());
    return true;
  };
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".htm") continue;
    const std::string topic = entry.path().stem().string();
    const QString page = QString::fromStdString(testsupport::ReadHostFile(entry.path().string()));
    std::set<QString> shown;
    if (names(topic, shown)) {
      names("t_main_1", shown);
      for (auto m = link.globalMatch(page); m.hasNext();)
        names(m.next().captured(1).toStdString(), shown);
    } else {
      names("*", shown);
    }
    for (auto m = bold.globalMatch(page); m.hasNext();) {
      const QString quoted =
          NormalName(QTextDocumentFragment::fromHtml(m.next().captured(1)).toPlainText());
      if (!shown.count(quoted.toLower()))
        out.push_back(ALanguage + "/" + entry.path().filename().string() + ": \"" +
                      quoted.toStdString() + "\" is no control that its windows show");
    }
  }
  return out;
}

// Every help page names the controls as the windows show them, in both languages.
TEST_F(WindowWalk, EveryHelpPageNamesTheControlsAsTheWindowShowsThem) {
  for (const auto& [language, folder] : {std::pair{"EN", "en"}, std::pair{"RU", "ru"}}) {
    const Walk& w = WalkOf(language);
    ASSERT_TRUE(w.captions.count("*")) << language;
    EXPECT_TRUE(w.captions.count("t_process")) << "the process viewer was not read";
    const std::vector<std::string> f = HelpPageFindings(w, folder);
    EXPECT_TRUE(f.empty()) << f.size() << " quotes:" << Join(f);
  }
}

// Presses an access key as the keyboard sends it (the letter's capital as the key code, the
// letter as the text), with the modifiers.
void PressKey(QWidget* AWidget, QChar AKey, Qt::KeyboardModifiers AModifiers) {
  const auto code = Qt::Key(AKey.toUpper().unicode());
  QTest::sendKeyEvent(QTest::Press, AWidget, code, QString(AKey), AModifiers);
  QTest::sendKeyEvent(QTest::Release, AWidget, code, QString(AKey), AModifiers);
}

// The menus and the main window's controls answer their access keys, in both languages, as the
// user presses them: Alt and a menu's key opens that menu (Alt+F the File menu in English), a
// letter in an open menu runs its item (About from the Help menu), Alt and a check box's key ticks
// it.
TEST_F(WindowWalk, AltAndTheKeyOfAMenuOpenItInBothLanguages) {
  QChar toolsKeySwitchedOn, toolsKeyAtStart;
  for (const char* language : {"EN", "RU"}) {
    SCOPED_TRACE(language);
    Walk w;
    walk = &w;
    lang = std::string("keys-") + language;
    std::map<std::string, bool> opens;  // menu -> opened by Alt and its key
    QChar fileKey, processKey;
    bool processTicked = false, processBefore = false;
    const int code = RunOnMachine(language, [&](TMain& main, TMainView& view) {
      view.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
      // The Tools menu shows in the advanced mode: its key, switched on now, is the one it has
      // when the mode is on from the start (read below), and switching off leaves no trace.
      if (std::string(language) == "EN") {
        QAction* advanced = view.findChild<QAction*>(QStringLiteral("mmAdvancedMode"));
        QAction* tools = view.findChild<QAction*>(QStringLiteral("mmService"));
        ASSERT_TRUE(advanced && tools && !tools->isVisible());
        advanced->trigger();
        QApplication::processEvents();
        QApplication::processEvents();
        toolsKeySwitchedOn = AccessKeyOf(tools->text());
        advanced->trigger();
        QApplication::processEvents();
      }
      for (QAction* a : view.menuBar()->actions()) {
        if (!a->isVisible() || !a->menu()) continue;
        const std::string name = a->objectName().toStdString();
        const QChar key = AccessKeyOf(a->text());
        if (name == "mmFile") fileKey = key;
        if (key.isNull()) {
          opens[name] = false;
          continue;
        }
        PressKey(&view, key, Qt::AltModifier);
        QApplication::processEvents();
        opens[name] = QApplication::activePopupWidget() == a->menu();
        if (QWidget* popup = QApplication::activePopupWidget())
          QTest::keyClick(popup, Qt::Key_Escape);
        QTest::keyClick(view.menuBar(), Qt::Key_Escape);
        QApplication::processEvents();
      }
      // The Help menu by its key, then About by its own.
      QMenu* help = view.findChild<QMenu*>(QStringLiteral("mmHelp"));
      QAction* about = view.findChild<QAction*>(QStringLiteral("mmAbout"));
      ASSERT_TRUE(help && about);
      current = "mmAbout";
      watch.Forget();
      watch.opened.clear();
      PressKey(&view, AccessKeyOf(help->title()), Qt::AltModifier);
      QApplication::processEvents();
      if (QApplication::activePopupWidget() == help)
        PressKey(help, AccessKeyOf(about->text()), Qt::NoModifier);
      QApplication::processEvents();
      // A check box of the scan zone by its key, back in the main window.
      view.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
      auto* box = view.findChild<QCheckBox*>(QStringLiteral("cbCheckProcess"));
      ASSERT_NE(box, nullptr);
      processKey = AccessKeyOf(box->text());
      processBefore = main.cbCheckProcess.Checked;
      PressKey(&view, processKey, Qt::AltModifier);
      // (a button's key clicks it a moment later, as the mouse would)
      processTicked =
          QTest::qWaitFor([&] { return main.cbCheckProcess.Checked != processBefore; }, 5000);
      view.findChild<QAction*>(QStringLiteral("mmExit"))->trigger();
    });
    walk = nullptr;
    EXPECT_EQ(code, 0);
    EXPECT_GE(opens.size(), 2u);
    for (const auto& [menu, opened] : opens) EXPECT_TRUE(opened) << menu;
    if (std::string(language) == "EN") {
      EXPECT_EQ(fileKey, QChar(u'f'));
    }
    EXPECT_TRUE(std::find(watch.opened.begin(), watch.opened.end(), "AboutDLG") !=
                watch.opened.end())
        << "About did not open from the Help menu's keys";
    EXPECT_FALSE(processKey.isNull());
    EXPECT_TRUE(processTicked) << "Alt+" << QString(processKey).toStdString();
  }
  // The advanced mode on from the start (kept in the settings file): Tools has the same key.
  std::ofstream(sim->HostPath('C', "QVT/qvt.ini")) << "[Main]\r\nAdvancedMode=1\r\n";
  const int code = RunOnMachine("EN", [&](TMain&, TMainView& view) {
    QAction* tools = view.findChild<QAction*>(QStringLiteral("mmService"));
    ASSERT_TRUE(tools && tools->isVisible());
    QApplication::processEvents();
    toolsKeyAtStart = AccessKeyOf(tools->text());
    view.findChild<QAction*>(QStringLiteral("mmExit"))->trigger();
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(toolsKeyAtStart.isNull());
  EXPECT_EQ(QString(toolsKeySwitchedOn).toStdString(), QString(toolsKeyAtStart).toStdString());
}

// The room a title bar takes above a window: the style's bar (offscreen there is no window system
// to draw one, so a window must leave at least that much room above it).
int TitleBarRoom(const QWidget* AWindow) {
  return AWindow->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, AWindow);
}

// Whether a window stands whole on its screen, with room for its title bar above it.
std::string OffScreen(const QWidget* AWindow) {
  const QRect room = AWindow->screen()->availableGeometry();
  const QRect frame = AWindow->frameGeometry(), client = AWindow->geometry();
  std::ostringstream o;
  if (!room.contains(frame) || client.top() - room.top() < TitleBarRoom(AWindow))
    o << AWindow->objectName().toStdString() << " at " << client.x() << "," << client.y() << " "
      << client.width() << "x" << client.height() << " on a screen of " << room.width() << "x"
      << room.height();
  return o.str();
}

// The help opens whole on the screen with its title bar, over the window it was asked from; a
// file dialog and a tool window open over the window they are opened from, never at the corner of
// the screen.
TEST_F(WindowWalk, TheHelpFileDialogsAndToolWindowsOpenOverTheirWindowWholeOnTheScreen) {
  Walk w;
  walk = &w;
  lang = "placed";
  const fs::path chm = fs::path(testsupport::BuildDir()) / "qvt_en.chm";
  ASSERT_TRUE(fs::exists(chm));
  fs::copy_file(chm, sim->HostPath('C', "QVT/qvt_en.chm"));
  std::vector<std::string> faults;
  QRect owner, dialog;
  int tolerance = 0;
  watch.steps["FileSaveDialog"] = [&](QDialog* d) {
    dialog = d->frameGeometry();
    tolerance = TitleBarRoom(d);
    if (const std::string f = OffScreen(d); !f.empty()) faults.push_back(f);
  };
  // The tool windows opened from the menus: over the main window, as near its middle as the
  // screen lets them stand whole (never at the screen's corner).
  std::map<std::string, QRect> tools;
  for (const char* window : {"ProcessView", "StdManager", "ZozizirDLG"})
    watch.steps[window] = [&](QDialog* d) { tools[current] = d->frameGeometry(); };
  std::string help;
  bool helpShown = false;
  const int code = RunOnMachine("EN", [&](TMain&, TMainView& view) {
    // The main window where the user moved it: away from the screen's middle and corner.
    const QRect room = view.screen()->availableGeometry();
    view.move(room.right() + 1 - view.frameGeometry().width(),
              room.bottom() + 1 - view.frameGeometry().height());
    QApplication::processEvents();
    owner = view.frameGeometry();
    view.findChild<QAction*>(QStringLiteral("mmAdvancedMode"))->trigger();
    for (const char* item : {"mmProcessView", "mmAutoruns", "mmZozizir"}) Open(view, item);
    for (const auto& [item, frame] : tools) {
      QRect want(QPoint(), frame.size());
      want.moveCenter(owner.center());
      want.moveLeft(std::clamp(want.left(), room.left(), room.right() + 1 - want.width()));
      want.moveTop(std::clamp(want.top(), room.top(), room.bottom() + 1 - want.height()));
      const int tolerance = TitleBarRoom(&view);
      EXPECT_LE(std::abs(frame.center().x() - want.center().x()), tolerance)
          << item << " at " << frame.x() << "," << frame.y();
      EXPECT_LE(std::abs(frame.center().y() - want.center().y()), tolerance)
          << item << " at " << frame.x() << "," << frame.y();
    }
    Open(view, "mmSaveLog");
    const QRect main = view.frameGeometry();
    // The help from the Help menu.
    view.findChild<QAction*>(QStringLiteral("mmHelp1"))->trigger();
    QApplication::processEvents();
    if (THelpViewerView* v = HelpViewerWindow()) {
      helpShown = v->isVisible();
      help = OffScreen(v);
      EXPECT_TRUE(v->frameGeometry().intersects(main)) << "the help is away from its window";
      WalkWindow(v, "Help");  // whole at its smallest too
    }
    DynHtmlHelpA(nullptr, AnsiString(), HH_CLOSE_ALL, 0);
    view.findChild<QAction*>(QStringLiteral("mmExit"))->trigger();
  });
  walk = nullptr;
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(helpShown);
  EXPECT_EQ(tools.size(), 3u) << "a tool window did not show";
  EXPECT_EQ(help, "") << "the help's title bar is off the screen";
  EXPECT_TRUE(w.smallest.empty()) << Join(w.smallest);
  ASSERT_FALSE(dialog.isEmpty()) << "the save dialog did not show";
  EXPECT_TRUE(faults.empty()) << Join(faults);
  // Over its window: the middles meet (within the title bar the window system adds, which the
  // program can only estimate before the dialog first shows).
  EXPECT_LE(std::abs(dialog.center().x() - owner.center().x()), tolerance)
      << dialog.center().x() << " " << owner.center().x();
  EXPECT_LE(std::abs(dialog.center().y() - owner.center().y()), tolerance)
      << dialog.center().y() << " " << owner.center().y();
}

// With a window manager (an X display that frames windows, as scripts/screenshots gives when one
// runs there) the frames it draws stand on the screen too: a narrow message box's and the help's.
// Offscreen, or on a display without a window manager, there are no frames to see.
TEST_F(WindowWalk, UnderAWindowManagerTheFramesStandOnTheScreen) {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    GTEST_SKIP() << "not available here: the windows show offscreen, with no window manager to "
                    "frame them";
  const fs::path chm = fs::path(testsupport::BuildDir()) / "qvt_en.chm";
  ASSERT_TRUE(fs::exists(chm));
  fs::copy_file(chm, sim->HostPath('C', "QVT/qvt_en.chm"));
  bool framed = false;
  std::vector<std::string> faults;
  const int code = RunOnMachine("EN", [&](TMain&, TMainView& view) {
    TMessageForm box(u"OK", mtInformation, MsgDlgBit(mbOK), 0);
    box.PlaceAt(-1, -1);
    box.show();
    if (QTest::qWaitForWindowExposed(&box) && box.windowHandle() &&
        !box.windowHandle()->frameMargins().isNull()) {
      framed = true;
      const QRect room = box.screen()->availableGeometry();
      if (!room.contains(box.frameGeometry())) faults.push_back("the message box's frame");
      view.findChild<QAction*>(QStringLiteral("mmHelp1"))->trigger();
      QApplication::processEvents();
      if (THelpViewerView* v = HelpViewerWindow()) {
        if (!QTest::qWaitForWindowExposed(v)) faults.push_back("the help never shown");
        if (!room.contains(v->frameGeometry())) faults.push_back("the help's frame");
      }
      DynHtmlHelpA(nullptr, AnsiString(), HH_CLOSE_ALL, 0);
    }
    box.close();
    view.findChild<QAction*>(QStringLiteral("mmExit"))->trigger();
  });
  EXPECT_EQ(code, 0);
  if (!framed) GTEST_SKIP() << "not available here: no window manager frames the windows";
  EXPECT_TRUE(faults.empty()) << Join(faults);
}

// On this computer the list windows of places that exist only inside Windows open with a line
// that says so and how to examine a Windows installation (and, empty, offer no Quarantine all);
// the kernel modules and open ports are this computer's own and say so only when they find
// nothing.
TEST_F(WindowWalk, OnThisComputerListWindowsSayWhyTheyAreEmpty) {
  std::map<std::string, String> notices;
  std::string current;
  std::set<std::string> quarantineAllOn;  // the windows that offered Quarantine all
  watch.steps["StdManager"] = [&](QDialog* d) {
    auto* label = d->findChild<QLabel*>(QStringLiteral("lbNotice"));
    notices[current] = label && label->isVisibleTo(d) ? StrQ(label->text()) : String();
    auto* all = d->findChild<QAbstractButton*>(QStringLiteral("tbQuarantineAll"));
    auto* grid = d->findChild<QTableWidget*>(QStringLiteral("dgData"));
    if (all && all->isVisible() && all->isEnabled() && grid && RowText(grid, 0).isEmpty())
      quarantineAllOn.insert(current);
  };
  unsetenv("QVT_MACHINE");
  // The program's folder on this computer, with the built databases.
  const fs::path prog = fs::path(tmp.path()) / "prog";
  fs::create_directories(prog);
  const fs::path base = fs::path(testsupport::BuildDir()) / "BASE";
  if (fs::exists(base)) fs::copy(base, prog / "BASE", fs::copy_options::recursive);
  ShellGlobals().ExeFileName = testsupport::HostDrivePath((prog / "qvt").string());
  Walk host;  // the windows are read and grabbed here too
  host.withData = false;
  bool delOff = false;
  String delHint;
  walk = &host;
  lang = "host";
  const std::vector<const char*> windowsOnly = {"mmServiceView",
                                                "mmAutoruns",
                                                "mmBHOManager",
                                                "mmCplManager",
                                                "mmExplorerExtManager",
                                                "mmPrintExtManager",
                                                "mmTaskScheduler",
                                                "mmProtocol",
                                                "mmDownloadedProgramFiles",
                                                "mmActiveSetup",
                                                "mmBITS",
                                                "mmInstalledProg",
                                                "mmLSPNameSpace",
                                                "mmLSPProtocol",
                                                "mmHostsManager",
                                                "mmNetShares"};
  const int code =
      RunWindowedProgram((fs::path(testsupport::BuildDir()) / "qvt").string(), {u"LANG=EN"},
                         [&](TMain&, TMainView& view) {
                           testsupport::ModalWatch::Looking looking(watch);
                           view.findChild<QAction*>(QStringLiteral("mmAdvancedMode"))->trigger();
                           // No deletion at reboot here: the command is off and says why.
                           QAction* del = view.findChild<QAction*>(QStringLiteral("mmDelFile"));
                           delOff = del && del->isVisible() && !del->isEnabled();
                           delHint = del ? StrQ(del->toolTip()) : String();
                           for (const char* item : windowsOnly) {
                             current = item;
                             Open(view, item);
                           }
                           for (const char* item : {"mmKernelModules", "mmOpenPortsManager"}) {
                             current = item;
                             Open(view, item);
                           }
                           view.findChild<QAction*>(QStringLiteral("mmExit"))->trigger();
                         });
  walk = nullptr;
  EXPECT_EQ(code, 0);
  const std::vector<std::string> f = Findings(host, false);
  EXPECT_TRUE(f.empty()) << f.size() << " findings:" << Join(f);
  EXPECT_TRUE(delOff);
  EXPECT_EQ(delHint, TranslateStr(u"$QVT2813"));
  const String none = TranslateStr(u"$QVT2500");
  EXPECT_NE(none.find(u"MACHINE="), String::npos) << UTF8Encode(none);
  for (const char* item : windowsOnly) EXPECT_EQ(notices[item], none) << item;
  // An empty list has nothing to quarantine: the button is off.
  EXPECT_TRUE(quarantineAllOn.empty()) << Join({quarantineAllOn.begin(), quarantineAllOn.end()});
  for (const char* item : {"mmKernelModules", "mmOpenPortsManager"}) {
    EXPECT_NE(notices.count(item), 0u) << item;
    EXPECT_NE(notices[item], none) << item;
  }
}

// The text of a message box as it shows (its labels).
QString BoxText(QDialog* ABox) {
  QString t;
  for (QLabel* l : ABox->findChildren<QLabel*>())
    if (!l->text().isEmpty()) t += l->text() + "\n";
  return t.trimmed();
}

// The row of a grid whose first column holds the text (-1 without one).
int RowWith(QTableWidget* AGrid, const QString& AText) {
  for (int r = 0; r < AGrid->rowCount(); ++r)
    for (int c = 0; c < AGrid->columnCount(); ++c)
      if (AGrid->item(r, c) && AGrid->item(r, c)->text().contains(AText, Qt::CaseInsensitive))
        return r;
  return -1;
}

// Clicks a grid's row with the mouse, as the user picks it.
void ClickRow(QTableWidget* AGrid, int ARow) {
  const QRect cell = AGrid->visualRect(AGrid->model()->index(ARow, 1));
  QTest::mouseClick(AGrid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

bool Logged(TMain& AMain, const String& AText) {
  for (const TLogLine& l : AMain.reLogMemo.Lines)
    if (l.Text.find(AText) != String::npos) return true;
  return false;
}

// Delete in a list window names what it removes (the file of a service, the registry key of a
// protocol handler) and what stays; Yes removes that and only that, the log says what went, the
// list is read again, and where the row went no other row becomes the target. Terminate in the
// process viewer names the process and its ID first; after it ends no other process is the
// target. Quarantine in the detected objects with nothing ticked names the selected row's file.
// Every question whose Yes removes or discards answers No to Enter, and says what goes: a list's
// Delete, a stored copy and a day of the quarantine, the script editor's typed text, the
// registry search's finds (how many, the first ones), a module unloaded from its process (never
// from the system process of Windows); the detected objects' Delete keeps a copy unless the user
// says otherwise, and the log names the file that went. Buttons without a target are off.
TEST_F(WindowWalk, DestructiveButtonsSayWhatTheyRemoveAndRemoveOnlyThat) {
  Walk w;
  walk = &w;
  lang = "delete";
  std::vector<QString> boxes;
  Word answer = mrYes;
  bool enter = false;  // the box is answered with the Enter key, as it stands
  watch.answers["MessageForm"] = [&](QDialog* d) {
    boxes.push_back(BoxText(d));
    if (!enter) {
      d->done(answer);
      return;
    }
    QWidget* focus = d->focusWidget();
    QTest::keyClick(focus ? focus : d, Qt::Key_Return);
    EXPECT_FALSE(d->isVisible()) << "Enter answered nothing";
    if (d->isVisible()) d->done(mrNo);
  };
  std::map<std::string, std::function<void(QDialog*)>> actions;
  std::set<std::string> acted;  // the windows whose actions ran
  watch.steps["StdManager"] = watch.steps["ProcessView"] = [&](QDialog* d) {
    if (auto it = actions.find(current); it != actions.end()) {
      acted.insert(current);
      it->second(d);
    }
  };
  for (const char* window : {"ExtLogView", "InfectedView", "RunScriptDLG", "RegSearchDLG"})
    watch.steps[window] = [&](QDialog* d) {
      if (auto it = actions.find(current); it != actions.end()) {
        acted.insert(current);
        it->second(d);
      }
    };
  bool keepCopy = false;  // the deletion mode dialog's quarantine box as it opened
  watch.answers["FileDeleteModeDLG"] = [&](QDialog* d) {
    auto* copy = d->findChild<QCheckBox*>(QStringLiteral("cbQuarantine"));
    keepCopy = copy && copy->isChecked();
    d->findChild<QAbstractButton*>(QStringLiteral("rbDelete"))->click();
    d->findChild<QAbstractButton*>(QStringLiteral("mbOk"))->click();
  };
  auto click = [](QDialog* d, const char* name) {
    auto* b = d->findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(b, nullptr) << name;
    ASSERT_TRUE(b->isEnabled()) << name;
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
  };
  TMain* mainForm = nullptr;
  const fs::path spooler = sim->HostPath('C', "Windows/system32/spoolsv.exe");

  actions["mmServiceView"] = [&](QDialog* d) {
    auto* grid = d->findChild<QTableWidget*>(QStringLiteral("dgData"));
    const int row = RowWith(grid, "spoolsv.exe");
    ASSERT_GE(row, 0);
    ClickRow(grid, row);
    boxes.clear();
    click(d, "tbDelete");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains("Delete the file C:\\Windows\\System32\\spoolsv.exe?",
                                  Qt::CaseInsensitive))
        << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains("its registration stays")) << boxes[0].toStdString();
    EXPECT_FALSE(fs::exists(spooler));
    EXPECT_TRUE(Logged(*mainForm, TranslateStr(u"$QVT2807 $QVT2800 "))) << "the deletion is logged";
    // The service stays registered and listed, and it is still the current row.
    const int still = RowWith(grid, "spoolsv.exe");
    EXPECT_GE(still, 0);
    EXPECT_EQ(grid->currentRow(), still);
  };
  actions["mmProtocol"] = [&](QDialog* d) {
    auto* grid = d->findChild<QTableWidget*>(QStringLiteral("dgData"));
    const int rows = grid->rowCount();
    const int row = RowWith(grid, "tool.dll");
    ASSERT_GE(row, 0);
    ClickRow(grid, row);
    boxes.clear();
    enter = true;
    click(d, "tbDelete");
    enter = false;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains("Delete the registry key HKEY_LOCAL_MACHINE\\") &&
                boxes[0].contains("PROTOCOLS\\Handler\\about?", Qt::CaseInsensitive))
        << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains("the file it names stays")) << boxes[0].toStdString();
    EXPECT_EQ(grid->rowCount(), rows);  // Enter, No: nothing goes
    answer = mrYes;
    click(d, "tbDelete");
    EXPECT_EQ(grid->rowCount(), rows - 1);
    EXPECT_LT(RowWith(grid, "tool.dll"), 0);
    EXPECT_TRUE(fs::exists(sim->HostPath('C', "Tools/tool.dll")));  // the file stays
    // No other row became the target: nothing is current and Delete is off.
    EXPECT_LT(grid->currentRow(), 0);
    EXPECT_FALSE(d->findChild<QAbstractButton*>(QStringLiteral("tbDelete"))->isEnabled());
  };
  actions["mmProcessView"] = [&](QDialog* d) {
    auto* grid = d->findChild<QTableWidget*>(QStringLiteral("dgProcessList"));
    const int row = RowWith(grid, "explorer.exe");
    ASSERT_GE(row, 0);
    ClickRow(grid, row);
    boxes.clear();
    answer = mrYes;
    click(d, "sbTerminateProcess");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains("explorer.exe (PID 1200)")) << boxes[0].toStdString();
    EXPECT_LT(RowWith(grid, "explorer.exe"), 0);
    EXPECT_TRUE(Logged(*mainForm, TranslateStr(u"$QVT2653 "))) << "the end is logged";
    EXPECT_TRUE(grid->selectedItems().isEmpty());
    EXPECT_FALSE(d->findChild<QAbstractButton*>(QStringLiteral("sbTerminateProcess"))->isEnabled());
    // Unload: the module and its process named, Enter keeps it; never from the system process.
    auto* modules = d->findChild<QTableWidget*>(QStringLiteral("dgDLL"));
    QAction* unload = d->findChild<QAction*>(QStringLiteral("DLL1"));
    ASSERT_TRUE(modules && unload);
    // Picks a process's row, then one of its modules on the modules page, with the mouse.
    auto pick = [&](const char* AProcess, const char* AModule) {
      ClickRow(grid, RowWith(grid, AProcess));
      ShowPagesOf(modules, d);
      QApplication::processEvents();
      const int row = RowWith(modules, AModule);
      if (row >= 0) ClickRow(modules, row);
      return row >= 0;
    };
    ASSERT_TRUE(pick("svchost.exe", "tool.dll"));
    boxes.clear();
    enter = true;
    unload->trigger();
    enter = false;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].startsWith("Unload the module C:\\Tools\\tool.dll from the process "
                                    "svchost.exe (PID 1000)?"))
        << boxes[0].toStdString();
    EXPECT_GE(RowWith(modules, "tool.dll"), 0);
    ASSERT_TRUE(pick("ntoskrnl.exe", "ntoskrnl.exe"));
    boxes.clear();
    unload->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(StrQ(boxes[0]), TranslateStr(u"$QVT7610"));
    // A reputation look-up that cannot run says why.
    const String host = WebLookupHosts().Reputation;
    WebLookupHosts().Reputation.clear();
    boxes.clear();
    click(d, "sbRVWRep");
    WebLookupHosts().Reputation = host;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(StrQ(boxes[0]), TranslateStr(u"$QVT7631"));
  };
  actions["mmShowQuarantine"] = [&](QDialog* d) {
    auto* days = d->findChild<QListWidget*>(QStringLiteral("lbDirList"));
    auto* files = d->findChild<QTreeWidget*>(QStringLiteral("lvFiles"));
    ASSERT_TRUE(days && files);
    ASSERT_GE(days->count(), 1);
    days->setCurrentRow(0);
    ASSERT_EQ(files->topLevelItemCount(), 1);
    QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::NoModifier,
                      files->visualItemRect(files->topLevelItem(0)).center());
    const fs::path day = sim->HostPath('C', "QVT/Quarantine/2023-06-22");
    boxes.clear();
    enter = true;
    click(d, "sbDeleteFiles");
    click(d, "mbDeleteFolder");
    enter = false;
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[0].startsWith("Delete the stored copy of C:\\Tools\\old.exe from the "
                                    "store? Only the copy goes"))
        << boxes[0].toStdString();
    EXPECT_TRUE(boxes[1].contains("2023-06-22")) << boxes[1].toStdString();
    EXPECT_EQ(files->topLevelItemCount(), 1);
    EXPECT_TRUE(fs::exists(day / "qvt00001.dta"));
  };
  actions["mmRunScript"] = [&](QDialog* d) {
    auto* memo = d->findChild<QPlainTextEdit*>(QStringLiteral("mmSyntax"));
    ASSERT_NE(memo, nullptr);
    memo->setFocus();
    QTest::keyClicks(memo, "begin end.");
    boxes.clear();
    enter = true;
    QTest::keyClick(memo, Qt::Key_Escape);
    enter = false;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(StrQ(boxes[0]), TranslateStr(u"$QVT2814"));
    EXPECT_TRUE(d->isVisible());  // Enter kept the text
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("begin end."));
    answer = mrYes;  // (closed after this step: the text may go then)
  };
  actions["mmRegSearch"] = [&](QDialog* d) {
    auto* text = d->findChild<QLineEdit*>(QStringLiteral("edSearchTest"));
    auto* finds = d->findChild<QTreeWidget*>(QStringLiteral("lvFoundKeys"));
    ASSERT_TRUE(text && finds);
    text->setText(QStringLiteral("Tools"));
    click(d, "mbStart");
    ASSERT_TRUE(QTest::qWaitFor([&] { return finds->topLevelItemCount() > 5; }, 10000))
        << finds->topLevelItemCount();
    const int count = finds->topLevelItemCount();
    for (int i = 0; i < count; ++i) finds->topLevelItem(i)->setCheckState(0, Qt::Checked);
    boxes.clear();
    enter = true;
    click(d, "mbDelKey");
    enter = false;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Delete the checked registry entries (%1)? ")
                                        .arg(count)))
        << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(finds->topLevelItem(0)->text(0))) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("and more: %1").arg(count - 5)))
        << boxes[0].toStdString();
    EXPECT_EQ(finds->topLevelItemCount(), count);
  };
  actions["mmNetShares"] = actions["mmInstalledProg"] = [&](QDialog* d) {
    auto* grid = d->findChild<QTableWidget*>(QStringLiteral("dgData"));
    ASSERT_TRUE(grid && grid->rowCount() > 0);
    ClickRow(grid, 0);
    for (const char* name : {"tbCopyToQurantine", "tbQuarantineAll"})
      if (auto* b = d->findChild<QAbstractButton*>(QString::fromLatin1(name)))
        EXPECT_FALSE(b->isVisible() && b->isEnabled()) << current << " " << name;
  };
  actions["mmExtLogView"] = [&](QDialog* d) {
    boxes.clear();
    answer = mrNo;
    click(d, "mbCopyToQurantine");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains("C:\\Tools\\run.exe")) << boxes[0].toStdString();
    // One row per file, whatever case another finding wrote it in.
    auto* grid = d->findChild<QTableWidget*>(QStringLiteral("dgLog"));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->rowCount(), 1);
    // Delete: Enter keeps the file; Yes asks the mode, whose copy box is ticked from the start.
    boxes.clear();
    enter = true;
    click(d, "mbDelete");
    enter = false;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains("C:\\Tools\\run.exe")) << boxes[0].toStdString();
    EXPECT_TRUE(fs::exists(sim->HostPath('C', "Tools/run.exe")));
    answer = mrYes;
    click(d, "mbDelete");
    EXPECT_TRUE(keepCopy) << "the deletion keeps no copy unless told";
    EXPECT_FALSE(fs::exists(sim->HostPath('C', "Tools/run.exe")));
    EXPECT_TRUE(Logged(*mainForm, TranslateStr(u"$QVT2807 $QVT2800 ") + u"C:\\Tools\\run.exe"))
        << "the log names the file that went";
  };

  const int code = RunOnMachine("EN", [&](TMain& main, TMainView& view) {
    mainForm = &main;
    SetHtmlHelpHandler([](void*, const AnsiString&, Cardinal, uintptr_t) { return 0; });
    EngineContext().VirFileList->AddVir(u"C:\\Tools\\run.exe", u"Trojan.Walk", 1, -1);
    EngineContext().VirFileList->AddVir(u"c:\\tools\\run.exe", u"Trojan.Walk", 1, -1);
    view.findChild<QAction*>(QStringLiteral("mmAdvancedMode"))->trigger();
    for (const char* item :
         {"mmServiceView", "mmProtocol", "mmProcessView", "mmShowQuarantine", "mmRunScript",
          "mmRegSearch", "mmNetShares", "mmInstalledProg", "mmExtLogView"}) {
      answer = mrYes;
      Open(view, item);
    }
    view.findChild<QAction*>(QStringLiteral("mmExit"))->trigger();
  });
  walk = nullptr;
  EXPECT_EQ(code, 0);
  for (const auto& [item, action] : actions) EXPECT_TRUE(acted.count(item)) << item << " not shown";
}

// A save that cannot reach the disk says so, in a box and in the log, naming the file and why:
// the process viewer's two reports, the keylogger manager's report, a list window's HTML page
// and the system check's report, each saved through the file dialog as the user does, to a file
// no one can create (its folder is a file).
TEST_F(WindowWalk, ASaveThatFailsSaysWhyInABoxAndInTheLog) {
  Walk w;
  walk = &w;
  lang = "save";
  const fs::path blocker = fs::path(tmp.path()) / "blocker";
  std::ofstream(blocker) << "a file, not a folder";
  const fs::path target = blocker / "report.htm";  // (the dialog keeps the name it suggests)
  const QString folder = QString::fromStdString(blocker.string()) + "/";
  std::vector<QString> boxes;
  int dialogs = 0;
  auto answerDialog = [&](QDialog* d) {
    auto* fd = qobject_cast<QFileDialog*>(d);
    ASSERT_NE(fd, nullptr);
    ++dialogs;
    fd->selectFile(QString::fromStdString(target.string()));
    QMetaObject::invokeMethod(fd, "accept");
    // (the program keeps its save dialog for the next save: answered again then)
    watch.Forget(d);
  };
  watch.steps["FileSaveDialog"] = watch.steps["SaveDialog"] = answerDialog;
  watch.steps["MessageForm"] = [&](QDialog* d) {
    boxes.push_back(BoxText(d));
    d->done(mrOk);
  };
  // Clicks a save button where it shows; the box that follows is the answer.
  auto save = [&](QDialog* d, const char* AButton) {
    auto* b = d->findChild<QAbstractButton*>(QString::fromLatin1(AButton));
    ASSERT_NE(b, nullptr) << AButton;
    ShowPagesOf(b, d);
    QApplication::processEvents();
    ASSERT_TRUE(b->isVisibleTo(d) && b->isEnabled()) << AButton;
    boxes.clear();
    dialogs = 0;
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
    EXPECT_EQ(dialogs, 1) << AButton;
  };
  std::map<std::string, std::vector<QString>> said;
  std::vector<QString> log;
  std::map<std::string, std::function<void(QDialog*)>> actions;
  actions["mmProcessView"] = [&](QDialog* d) {
    auto* grid = d->findChild<QTableWidget*>(QStringLiteral("dgProcessList"));
    ASSERT_NE(grid, nullptr);
    const int row = RowWith(grid, "explorer.exe");
    ASSERT_GE(row, 0);
    ClickRow(grid, row);
    save(d, "sbSaveProcLog");
    said["sbSaveProcLog"] = boxes;
    save(d, "sbSaveDLLLog");
    said["sbSaveDLLLog"] = boxes;
  };
  actions["mmKeyloggerManager"] = [&](QDialog* d) {
    save(d, "sbSaveLog");
    said["sbSaveLog"] = boxes;
  };
  actions["mmServiceView"] = [&](QDialog* d) {
    save(d, "tbSaveHTMLLog");
    said["tbSaveHTMLLog"] = boxes;
  };
  actions["mmSysCheck"] = [&](QDialog* d) {
    // (no section: the report is written at once)
    for (QCheckBox* box : d->findChildren<QCheckBox*>()) box->setChecked(false);
    save(d, "mbStart");
    said["mbStart"] = boxes;
  };
  for (const char* window : {"ProcessView", "KeyloggerManager", "StdManager", "SysCheck"})
    watch.steps[window] = [&](QDialog* d) {
      if (auto it = actions.find(current); it != actions.end()) it->second(d);
    };
  const int code = RunOnMachine("EN", [&](TMain& main, TMainView& view) {
    view.findChild<QAction*>(QStringLiteral("mmAdvancedMode"))->trigger();
    for (const char* item : {"mmProcessView", "mmKeyloggerManager", "mmServiceView", "mmSysCheck"})
      Open(view, item);
    for (const TLogLine& l : main.reLogMemo.Lines) log.push_back(QStr(l.Text));
    view.findChild<QAction*>(QStringLiteral("mmExit"))->trigger();
  });
  walk = nullptr;
  EXPECT_EQ(code, 8);  // a write not done
  // "The file could not be written: <the file chosen, as this computer names it> (<why>)"
  const QRegularExpression named(
      "^" + QRegularExpression::escape(QStr(TranslateStr(u"$QVT2102")) + " " + folder) +
      "[^/ ]+\\.htm \\(.+\\)$");
  for (const char* button :
       {"sbSaveProcLog", "sbSaveDLLLog", "sbSaveLog", "tbSaveHTMLLog", "mbStart"}) {
    if (said[button].size() != 1u) {
      ADD_FAILURE() << button << ": " << said[button].size() << " boxes, not one that says why";
      continue;
    }
    const QString box = said[button][0];
    EXPECT_TRUE(named.match(box).hasMatch()) << button << ": " << box.toStdString();
    // ... and the log keeps what the box said.
    EXPECT_TRUE(std::find(log.begin(), log.end(), box) != log.end())
        << button << ": not in the log: " << box.toStdString();
  }
  EXPECT_TRUE(fs::is_regular_file(blocker));
}

// What the collectors fill reaches the shown lists in the user's language: the kernel modules
// window gives each module its kind (the kernel, a driver; never the same word for all) and its
// address in hexadecimal; the open ports window shows the state translated; BITS jobs, protocol
// handlers, downloaded programs and print extensions show the entry's own name first (a job its
// state in words and its addresses); the update window's
// error for a server name that does not resolve (0x2EE7) says so in words (the code is the debug
// log's).
TEST_F(WindowWalk, ListsShowTheCollectorsFactsInTheUsersLanguage) {
  Walk w;
  walk = &w;
  lang = "facts";
  std::map<std::string, std::function<void(QDialog*)>> actions;
  std::vector<QString> boxes;
  watch.steps["StdManager"] = [&](QDialog* d) {
    if (auto it = actions.find(current); it != actions.end()) it->second(d);
  };
  watch.steps["AutoUpdate"] = [&](QDialog* d) {
    auto* start = d->findChild<QPushButton*>(QStringLiteral("btnStart"));
    ASSERT_NE(start, nullptr);
    QTest::mouseClick(start, Qt::LeftButton);
  };
  watch.steps["MessageForm"] = [&](QDialog* d) {
    boxes.push_back(BoxText(d));
    d->done(mrOk);
  };
  // The column of a grid whose title is the message's text (-1 without one).
  auto column = [](QTableWidget* g, const char16_t* AKey) {
    for (int c = 0; c < g->columnCount(); ++c)
      if (g->horizontalHeaderItem(c) &&
          StrQ(g->horizontalHeaderItem(c)->text()) == TranslateStr(AKey))
        return c;
    return -1;
  };
  auto cell = [](QTableWidget* g, int r, int c) {
    return g->item(r, c) ? g->item(r, c)->text() : QString();
  };
  actions["mmKernelModules"] = [&](QDialog* d) {
    auto* g = d->findChild<QTableWidget*>(QStringLiteral("dgData"));
    ASSERT_NE(g, nullptr);
    const int kind = column(g, u"$QVT1062"), base = column(g, u"$QVT0073");
    ASSERT_GE(kind, 0);
    ASSERT_GE(base, 0);
    const int kernel = RowWith(g, "ntoskrnl.exe"), driver = RowWith(g, "tcpip.sys");
    ASSERT_GE(kernel, 0);
    ASSERT_GE(driver, 0);
    EXPECT_EQ(StrQ(cell(g, kernel, kind)), TranslateStr(u"$QVT2824"));
    EXPECT_EQ(StrQ(cell(g, driver, kind)), TranslateStr(u"$QVT2826"));
    EXPECT_EQ(cell(g, driver, base), QStringLiteral("F7500000"));
    static const QRegularExpression hex(QStringLiteral("^[0-9A-F]{8}$"));
    EXPECT_TRUE(hex.match(cell(g, kernel, base)).hasMatch()) << cell(g, kernel, base).toStdString();
    for (int r = 0; r < g->rowCount(); ++r)
      EXPECT_NE(cell(g, r, kind), QStringLiteral("UserMode API"));
  };
  // BITS jobs, protocol handlers, downloaded programs and print extensions: the entry's own name
  // in the first column; a job's state in words, its addresses.
  struct First {
    const char* item;
    const char16_t* title;
    const char* name;
  };
  for (const First& f : {First{"mmBITS", u"$QVT1913", "Updater job"},
                         First{"mmProtocol", u"$QVT0245", "about"},
                         First{"mmDownloadedProgramFiles", u"$QVT0245", "Good control"},
                         First{"mmPrintExtManager", u"$QVT0245", "Local Port"}})
    actions[f.item] = [&, f](QDialog* d) {
      auto* g = d->findChild<QTableWidget*>(QStringLiteral("dgData"));
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(column(g, f.title), 0) << f.item;
      EXPECT_GE(RowWith(g, QString::fromUtf8(f.name)), 0) << f.item;
      EXPECT_EQ(cell(g, RowWith(g, QString::fromUtf8(f.name)), 0), QString::fromUtf8(f.name))
          << f.item;
      if (std::string(f.item) != "mmBITS") return;
      const int row = RowWith(g, QString::fromUtf8(f.name));
      EXPECT_EQ(StrQ(cell(g, row, column(g, u"$QVT1051"))), TranslateStr(u"$QVT7628"));
      EXPECT_EQ(cell(g, row, column(g, u"$QVT1914")),
                QStringLiteral("http://example.invalid/a.bin"));
      EXPECT_EQ(cell(g, row, column(g, u"$QVT1915")), QStringLiteral("C:\\Temp\\a.bin"));
    };
  actions["mmOpenPortsManager"] = [&](QDialog* d) {
    auto* g = d->findChild<QTableWidget*>(QStringLiteral("dgData"));
    ASSERT_NE(g, nullptr);
    const int state = column(g, u"$QVT1051");
    ASSERT_GE(state, 0);
    const int row = RowWith(g, "135");
    ASSERT_GE(row, 0);
    const QString shown = cell(g, row, state);
    EXPECT_EQ(StrQ(shown), TranslateStr(u"$QVT2832"));  // listening
    EXPECT_NE(shown, QStringLiteral("LISTENING"));
    static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    EXPECT_TRUE(shown.contains(cyrillic)) << shown.toStdString();
  };
  // The update server the settings name (none is built in).
  std::ofstream(sim->HostPath('C', "QVT/qvt.ini")) << "[Update]\r\nServer=update.test.invalid\r\n";
  const int code =
      RunOnMachine("RU", [&](TMain&, TMainView& view) {
        // The update server's name does not resolve: the loader answers as the system's resolver
        // makes it answer (nothing leaves this computer).
        SetAutoUpdateService([](TAutoUpdate& AWindow) {
          struct TNoSuchHost : TCustomFileLoader {
            bool LoadFile(const String&, const String&, Integer) override {
              LoadStep = 21;
              GetLastErrorCode = ERROR_INTERNET_NAME_NOT_RESOLVED;
              return false;
            }
          };
          AWindow.CreateLoader = [] { return std::make_unique<TNoSuchHost>(); };
          TAutoUpdateView shown(AWindow);
          return shown.Execute();
        });
        view.findChild<QAction*>(QStringLiteral("mmAdvancedMode"))->trigger();
        for (const char* item :
             {"mmKernelModules", "mmOpenPortsManager", "mmBITS", "mmProtocol",
              "mmDownloadedProgramFiles", "mmPrintExtManager", "mmAutoUpdate"})
          Open(view, item);
        view.findChild<QAction*>(QStringLiteral("mmExit"))->trigger();
      });
  walk = nullptr;
  EXPECT_EQ(code, 0);
  ASSERT_EQ(boxes.size(), 1u) << "the update's error box";
  const QString words = QStr(TranslateStr(u"$QVT2849"));
  EXPECT_GE(boxes[0].indexOf(words), 0) << boxes[0].toStdString();
  EXPECT_FALSE(boxes[0].contains(QStringLiteral("00002EE7"))) << boxes[0].toStdString();
}

// The detected objects with nothing to act on (the last entry deleted, the list empty): Quarantine
// says in a box that nothing is chosen and how to choose, and asks nothing.
TEST_F(WindowWalk, TheDetectedObjectsSayWhenNothingIsChosen) {
  Walk w;
  walk = &w;
  lang = "nothing";
  std::vector<QString> boxes;
  watch.steps["MessageForm"] = [&](QDialog* d) {
    boxes.push_back(BoxText(d));
    d->done(mrYes);
  };
  watch.steps["FileDeleteModeDLG"] = [](QDialog* d) {
    d->findChild<QAbstractButton*>(QStringLiteral("rbDelete"))->click();
    d->findChild<QAbstractButton*>(QStringLiteral("mbOk"))->click();
  };
  int rowsLeft = -1;
  watch.steps["ExtLogView"] = [&](QDialog* d) {
    auto click = [d](const char* AName) {
      auto* b = d->findChild<QAbstractButton*>(QString::fromLatin1(AName));
      ASSERT_NE(b, nullptr) << AName;
      QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
    };
    click("mbDelete");  // the only entry, the selected row: deleted
    auto* grid = d->findChild<QTableWidget*>(QStringLiteral("dgLog"));
    ASSERT_NE(grid, nullptr);
    rowsLeft = 0;
    for (int r = 0; r < grid->rowCount(); ++r) rowsLeft += RowText(grid, r).isEmpty() ? 0 : 1;
    boxes.clear();
    click("mbCopyToQurantine");
  };
  const int code = RunOnMachine("EN", [&](TMain&, TMainView& view) {
    EngineContext().VirFileList->AddVir(u"C:\\Tools\\run.exe", u"Trojan.Walk", 1, -1);
    view.findChild<QAction*>(QStringLiteral("mmAdvancedMode"))->trigger();
    Open(view, "mmExtLogView");
    view.findChild<QAction*>(QStringLiteral("mmExit"))->trigger();
  });
  walk = nullptr;
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fs::exists(sim->HostPath('C', "Tools/run.exe")));
  EXPECT_EQ(rowsLeft, 0);
  ASSERT_EQ(boxes.size(), 1u) << "one box, no question";
  EXPECT_EQ(StrQ(boxes[0]), TranslateStr(u"$QVT2812"));
}

// What the process writes to its standard error while AStep runs (caught in AFile, and passed on
// to the terminal afterwards).
std::string StandardErrorOf(const fs::path& AFile, const std::function<void()>& AStep) {
  std::fflush(stderr);
  const int saved = dup(2);
  const int fd = open(AFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (saved < 0 || fd < 0) {
    ADD_FAILURE() << "standard error cannot be caught";
    AStep();
    return std::string();
  }
  dup2(fd, 2);
  close(fd);
  AStep();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  const std::string text = testsupport::ReadHostFile(AFile.string());
  std::fputs(text.c_str(), stderr);
  return text;
}

// The program's first start on a machine, with its windows, as a user makes it: a program folder
// with nothing written beside the databases yet, the save, open and folder dialogs opened and
// closed, then Exit. Qt says nothing of timers on the terminal, on the way or at the end (a file
// dialog watches its folder with timers: taken down after the application object, it would).
TEST_F(WindowWalk, TheFirstStartLeavesNoTimerWarningOnTheTerminal) {
  Walk w;
  walk = &w;
  lang = "first";
  ASSERT_FALSE(fs::exists(sim->HostPath('C', "QVT/qvt.ini")));
  watch.steps["SelectFolderDLG"] = [](QDialog* d) {
    if (auto* browse = d->findChild<QPushButton*>(QStringLiteral("edFolderButton")))
      browse->click();  // the folder dialog
  };
  int code = -1;
  const std::string err = StandardErrorOf(fs::path(tmp.path()) / "stderr.txt", [&] {
    code = RunOnMachine("EN", [&](TMain&, TMainView& view) {
      view.findChild<QAction*>(QStringLiteral("mmAdvancedMode"))->trigger();
      for (const char* item : {"mmSaveLog", "mmLoadProfile", "N49"}) Open(view, item);
      view.findChild<QAction*>(QStringLiteral("mmExit"))->trigger();
    });
  });
  walk = nullptr;
  EXPECT_EQ(code, 0);
  std::set<std::string> seen(w.windows.begin(), w.windows.end());
  for (const char* dialog :
       {"mmSaveLog-FileSaveDialog", "mmLoadProfile-FileOpenDialog", "N49-FolderDialog"})
    EXPECT_TRUE(seen.count(dialog)) << dialog << " was not shown:" << Join(w.windows);
  for (const std::string& line : testsupport::Lines(err))
    EXPECT_TRUE(line.find("QBasicTimer") == std::string::npos &&
                line.find("startTimer") == std::string::npos &&
                line.find("Timers cannot") == std::string::npos &&
                line.find("Timers can only") == std::string::npos)
        << line;
}

}  // namespace
