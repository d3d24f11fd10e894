#include "core/ui/zAccessKeys.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace {

bool IsKeyChar(QChar c) { return c.isLetterOrNumber(); }

bool HasKeyChar(const QString& AText) { return std::any_of(AText.begin(), AText.end(), IsKeyChar); }

// A caption read as the toolkit shows it: its plain text, and the place of its key in it (-1
// without one). "&&" is one "&"; an "&" before anything but a letter or digit is shown as it is.
struct TCaption {
  QString Plain;
  qsizetype Key = -1;
};

TCaption ReadCaption(const QString& AText) {
  TCaption c;
  for (qsizetype i = 0; i < AText.size(); ++i) {
    if (AText[i] == u'&' && i + 1 < AText.size()) {
      if (AText[i + 1] == u'&') {
        c.Plain += u'&';
        ++i;
        continue;
      }
      if (c.Key < 0 && IsKeyChar(AText[i + 1])) {
        c.Key = c.Plain.size();
        continue;
      }
    }
    c.Plain += AText[i];
  }
  return c;
}

// The caption with its key at APlace of the plain text (none when negative).
QString WriteCaption(const QString& APlain, qsizetype APlace) {
  QString out;
  for (qsizetype i = 0; i < APlain.size(); ++i) {
    if (i == APlace) out += u'&';
    if (APlain[i] == u'&') out += u'&';
    out += APlain[i];
  }
  return out;
}

// One caption that takes a key: how it is read and written.
struct TKeyed {
  std::function<QString()> Get;
  std::function<void(const QString&)> Set;
};

// The places of a caption's possible keys, best first: the first letter of each word, then its
// other letters and digits.
std::vector<qsizetype> KeyPlaces(const QString& APlain) {
  std::vector<qsizetype> places;
  for (int pass = 0; pass < 2; ++pass)
    for (qsizetype p = 0; p < APlain.size(); ++p) {
      if (!IsKeyChar(APlain[p])) continue;
      const bool wordStart = p == 0 || !IsKeyChar(APlain[p - 1]);
      if (wordStart == (pass == 0)) places.push_back(p);
    }
  return places;
}

// Gives each caption of a group a key that none of ATaken holds, keeping the ones they bring
// while unique; the keys given are added to ATaken. Where the best letters clash the captions
// trade (the most captions get a key); a caption is left without one only when every letter it
// has is another's.
void AssignGroup(const std::vector<TKeyed>& AGroup, std::set<QChar>& ATaken) {
  std::vector<TCaption> captions;
  for (const TKeyed& k : AGroup) captions.push_back(ReadCaption(k.Get()));
  std::vector<bool> kept(captions.size(), false);
  for (size_t i = 0; i < captions.size(); ++i) {
    const TCaption& c = captions[i];
    if (c.Key >= 0 && ATaken.insert(c.Plain[c.Key].toLower()).second) kept[i] = true;
  }
  std::map<QChar, size_t> owner;  // the keys given now, and to which caption
  std::function<bool(size_t, std::set<QChar>&)> give = [&](size_t i, std::set<QChar>& tried) {
    for (qsizetype p : KeyPlaces(captions[i].Plain)) {
      const QChar key = captions[i].Plain[p].toLower();
      auto o = owner.find(key);
      if ((o == owner.end() && ATaken.count(key)) || !tried.insert(key).second) continue;
      if (o != owner.end() && !give(o->second, tried)) continue;
      owner[key] = i;
      captions[i].Key = p;
      return true;
    }
    return false;
  };
  for (size_t i = 0; i < captions.size(); ++i) {
    if (kept[i]) continue;
    captions[i].Key = -1;
    // The best free letter at once; a trade only where none is free.
    bool given = false;
    for (qsizetype p : KeyPlaces(captions[i].Plain)) {
      const QChar key = captions[i].Plain[p].toLower();
      if (ATaken.count(key) || owner.count(key)) continue;
      owner[key] = i;
      captions[i].Key = p;
      given = true;
      break;
    }
    std::set<QChar> tried;
    if (!given) give(i, tried);
  }
  for (const auto& [key, i] : owner) ATaken.insert(key);
  for (size_t i = 0; i < captions.size(); ++i) {
    const QString text = WriteCaption(captions[i].Plain, captions[i].Key);
    if (text != AGroup[i].Get()) AGroup[i].Set(text);
  }
}

TKeyed KeyedAction(QAction* AAction) {
  return {[AAction] { return AAction->text(); },
          [AAction](const QString& t) { AAction->setText(t); }};
}

// The actions of a menu or a menu bar that take a key; AWithHidden counts the hidden ones too
// (a menu bar's titles: a menu that appears later, such as one of the advanced mode, finds its key
// kept for it, and the others keep theirs).
std::vector<TKeyed> KeyedActions(QWidget* AMenu, bool AWithHidden = false) {
  std::vector<TKeyed> out;
  for (QAction* a : AMenu->actions()) {
    if (a->isSeparator() || (!AWithHidden && !a->isVisible()) || qobject_cast<QWidgetAction*>(a))
      continue;
    if (!HasKeyChar(ReadCaption(a->text()).Plain)) continue;
    out.push_back(KeyedAction(a));
  }
  return out;
}

// The control takes a key: a button, check box or radio button of the window's own with a
// caption, not hidden (a page of a tab control counts as shown), not part of a list, a box or a
// tab bar.
bool TakesKey(QAbstractButton* AButton, QWidget* AWindow) {
  if (AButton->objectName().startsWith(QStringLiteral("qt_"))) return false;
  if (!qobject_cast<QPushButton*>(AButton) && !qobject_cast<QCheckBox*>(AButton) &&
      !qobject_cast<QRadioButton*>(AButton) && !qobject_cast<QToolButton*>(AButton))
    return false;
  if (auto* tool = qobject_cast<QToolButton*>(AButton)) {
    if (tool->defaultAction()) return false;  // it shows its action's text, without a key
    if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull()) return false;
  }
  if (!HasKeyChar(ReadCaption(AButton->text()).Plain)) return false;
  for (QWidget* w = AButton; w && w != AWindow; w = w->parentWidget()) {
    if (w != AButton && (qobject_cast<QAbstractItemView*>(w) || qobject_cast<QTabBar*>(w) ||
                         qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                         qobject_cast<QFileDialog*>(w)))
      return false;
    const bool page = qobject_cast<QStackedWidget*>(w->parentWidget()) != nullptr;
    if (!page && w->isHidden()) return false;
  }
  return true;
}

// The pages (children of stacked widgets) that hold a widget, outermost first.
std::vector<QWidget*> PagesOf(QWidget* AWidget, QWidget* AWindow) {
  std::vector<QWidget*> pages;
  for (QWidget* w = AWidget; w && w != AWindow; w = w->parentWidget())
    if (qobject_cast<QStackedWidget*>(w->parentWidget())) pages.push_back(w);
  std::reverse(pages.begin(), pages.end());
  return pages;
}

void AssignWindow(QWidget* AWindow) {
  // Groups of what shows together, by the pages they stand on: the menu bar and what stands on
  // no page first.
  struct TGroup {
    std::vector<QWidget*> Pages;
    std::vector<TKeyed> Items;
    std::set<QChar> Keys;
  };
  std::vector<TGroup> groups(1);
  for (QMenuBar* bar : AWindow->findChildren<QMenuBar*>())
    if (bar->window() == AWindow)
      for (TKeyed& k : KeyedActions(bar, true)) groups[0].Items.push_back(std::move(k));
  for (QAbstractButton* b : AWindow->findChildren<QAbstractButton*>()) {
    if (b->window() != AWindow || !TakesKey(b, AWindow)) continue;
    const std::vector<QWidget*> pages = PagesOf(b, AWindow);
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&pages](const TGroup& x) { return x.Pages == pages; });
    if (g == groups.end()) g = groups.insert(groups.end(), TGroup{pages, {}, {}});
    g->Items.push_back({[b] { return b->text(); }, [b](const QString& t) { b->setText(t); }});
  }
  std::stable_sort(groups.begin(), groups.end(), [](const TGroup& a, const TGroup& b) {
    return a.Pages.size() < b.Pages.size();
  });
  for (size_t i = 0; i < groups.size(); ++i) {
    // A group shares the keys of the groups whose pages hold its own (assigned before it).
    std::set<QChar> taken;
    for (size_t j = 0; j < i; ++j)
      if (groups[j].Pages.size() < groups[i].Pages.size() &&
          std::equal(groups[j].Pages.begin(), groups[j].Pages.end(), groups[i].Pages.begin()))
        taken.insert(groups[j].Keys.begin(), groups[j].Keys.end());
    const std::set<QChar> before = taken;
    AssignGroup(groups[i].Items, taken);
    for (QChar k : taken)
      if (!before.count(k)) groups[i].Keys.insert(k);
  }
}

void AssignMenu(QMenu* AMenu) {
  std::set<QChar> taken;
  AssignGroup(KeyedActions(AMenu), taken);
}

// Whether the window is one of the toolkit's file dialogs (or inside one).
bool ToolkitDialog(QWidget* AWindow) {
  for (QWidget* w = AWindow; w; w = w->parentWidget())
    if (qobject_cast<QFileDialog*>(w)) return true;
  return false;
}

// Every window shown gets its keys; a caption that changed later (the layout learns of it, a
// menu of its action) gets them again once the events of the moment are done.
class TAccessKeyWatch : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    const QEvent::Type t = AEvent->type();
    if (t != QEvent::Show && t != QEvent::LayoutRequest && t != QEvent::ActionChanged &&
        t != QEvent::ActionAdded)
      return false;
    auto* w = qobject_cast<QWidget*>(AWatched);
    if (!w) return false;
    if (t == QEvent::Show) {
      if (w->isWindow() && !ToolkitDialog(w)) AssignAccessKeys(w);
      return false;
    }
    if ((t == QEvent::ActionChanged || t == QEvent::ActionAdded) && !qobject_cast<QMenu*>(w) &&
        !qobject_cast<QMenuBar*>(w))
      return false;
    QWidget* window = w->window();
    if (!window || !window->isVisible() || ToolkitDialog(window)) return false;
    if (FPending.empty())
      QTimer::singleShot(0, this, [this] {
        std::vector<QPointer<QWidget>> pending;
        pending.swap(FPending);
        for (const QPointer<QWidget>& p : pending)
          if (p) AssignAccessKeys(p);
      });
    if (std::find(FPending.begin(), FPending.end(), window) == FPending.end())
      FPending.emplace_back(window);
    return false;
  }

 private:
  std::vector<QPointer<QWidget>> FPending;
};

}  // namespace

QString WithoutAccessKey(const QString& AText) { return ReadCaption(AText).Plain; }

QChar AccessKeyOf(const QString& AText) {
  const TCaption c = ReadCaption(AText);
  return c.Key < 0 ? QChar() : c.Plain[c.Key].toLower();
}

void SetCaption(QAbstractButton* AButton, const QString& AText) {
  if (WithoutAccessKey(AButton->text()) != WithoutAccessKey(AText)) AButton->setText(AText);
}

void SetCaption(QAction* AAction, const QString& AText) {
  if (WithoutAccessKey(AAction->text()) != WithoutAccessKey(AText)) AAction->setText(AText);
}

void AssignAccessKeys(QWidget* AWindow) {
  if (!AWindow) return;
  if (auto* menu = qobject_cast<QMenu*>(AWindow)) {
    AssignMenu(menu);
    return;
  }
  AssignWindow(AWindow);
  for (QMenu* m : AWindow->findChildren<QMenu*>()) AssignMenu(m);
}

void InstallAccessKeys() {
  if (!qApp) return;
  static QPointer<TAccessKeyWatch> watch;
  if (watch) return;
  watch = new TAccessKeyWatch(qApp);
  qApp->installEventFilter(watch);
}
