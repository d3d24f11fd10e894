/*
 * Keeps windows whole on their screen and centres them over the window they belong to. An event
 * filter on the application catches the first show of each window or dialog and either centres it
 * with PlaceOverOwner, moves it in with KeepOnScreen, or only limits its size. These calculate
 * with the outer frame, taken from FrameAllowance, and remove the margins again before setting the
 * geometry, because Qt's setGeometry takes the client area. WidenToShowColumns is a separate step
 * for the caller, before the window shows.
 */
#include "core/ui/zWindowPlace.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTreeView>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace {

// The screen that holds the middle of the frame, else the widget's own, else the primary one.
QScreen* ScreenOf(const QRect& AFrame, const QWidget* AWidget) {
  if (QScreen* s = QGuiApplication::screenAt(AFrame.center())) return s;
  if (AWidget && AWidget->screen()) return AWidget->screen();
  return QGuiApplication::primaryScreen();
}

// The window another one opens from: the modal dialog that runs, else the active window, else
// the main window shown; never the window itself.
const QWidget* OpenedFrom(const QWidget* AWindow) {
  auto usable = [AWindow](const QWidget* w) { return w && w != AWindow && w->isVisible(); };
  if (QWidget* w = QApplication::activeModalWidget(); usable(w)) return w;
  if (QWidget* w = QApplication::activeWindow(); usable(w)) return w;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMainWindow*>(w) && usable(w)) return w;
  return nullptr;
}

// Every window as it first shows: within its screen.
class TPlacementWatch : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    // Each path returns false, so the event still reaches the window; the filter acts just before
    // the window handles it.
    if (AEvent->type() != QEvent::Show || !AWatched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(AWatched);
    const Qt::WindowType type = w->windowType();
    // Popups, tool tips and other special window types are left where their own code puts them.
    if (!w->isWindow() || (type != Qt::Window && type != Qt::Dialog)) return false;
    if (w->property(kPlaced).toBool()) return false;
    // Marked on the first show, so a window that is hidden and shown again stays where the user
    // left it.
    w->setProperty(kPlaced, true);
    // WA_Moved tells that a position was already set, by the program or through PlaceOverOwner.
    // Such a dialog is not centred again, only kept on screen below.
    if (!w->testAttribute(Qt::WA_Moved) && !w->parentWidget() && qobject_cast<QDialog*>(w)) {
      // A window of the program's own with no owner to centre it over (a tool window opened from
      // a menu): over the window it was opened from, not where the toolkit would put it.
      if (const QWidget* from = OpenedFrom(w)) {
        PlaceOverOwner(w, from);
        return false;
      }
    }
    if (w->testAttribute(Qt::WA_Moved) || qobject_cast<QDialog*>(w)) {
      KeepOnScreen(w);
      return false;
    }
    // (the window system places it: only its size is seen to)
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) return false;
    // The largest client area that fits: 1280 x 720 available, with a frame of 4 at the sides and
    // bottom and 30 on top, leaves 1272 x 686.
    const QSize room = screen->availableGeometry().size().shrunkBy(FrameAllowance(w));
    if (w->width() > room.width() || w->height() > room.height())
      w->resize(w->size().boundedTo(room));
    return false;
  }

 private:
  static constexpr const char* kPlaced = "qvtPlaced";
};

}  // namespace

QMargins FrameAllowance(const QWidget* AWindow) {
  QMargins known;
  if (const QWindow* handle = AWindow->windowHandle()) known = handle->frameMargins();
  const Qt::WindowType type = AWindow->windowType();
  // Windows drawn without a title bar get only the margins the window system reports, with no
  // estimate from the style.
  if ((AWindow->windowFlags() & Qt::FramelessWindowHint) || type == Qt::Popup ||
      type == Qt::ToolTip || type == Qt::SplashScreen)
    return known;
  QStyle* style = AWindow->style();
  const int border = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, AWindow);
  const int title = style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, AWindow);
  // Taken side by side, the larger of the reported and the estimated margin. Before the window
  // shows the reported ones may be 0; a title bar of 24 and a border of 4 then give 28 on top.
  return QMargins(std::max(known.left(), border), std::max(known.top(), title + border),
                  std::max(known.right(), border), std::max(known.bottom(), border));
}

int TitleBarWidth(const QString& ATitle, const QWidget* AWindow) {
  QFont bold = QApplication::font();
  bold.setBold(true);
  const int bar = AWindow->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, AWindow);
  const int border =
      AWindow->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, AWindow);
  // The icon and the three buttons are each taken as wide as the bar is high: a title of 100
  // pixels, a bar of 24 and borders of 4 need 100 + 96 + 8 = 204.
  return QFontMetrics(bold).horizontalAdvance(ATitle) + 4 * bar + 2 * border;
}

void KeepOnScreen(QWidget* AWindow) {
  if (!AWindow) return;
  const QMargins m = FrameAllowance(AWindow);
  QRect frame = AWindow->geometry().marginsAdded(m);
  QScreen* screen = ScreenOf(frame, AWindow);
  if (!screen) return;
  const QRect room = screen->availableGeometry();
  // The size has to be cut before the position is clamped: std::clamp requires its lower bound not
  // to exceed the upper, which holds only once the frame fits the room.
  frame.setWidth(std::min(frame.width(), room.width()));
  frame.setHeight(std::min(frame.height(), room.height()));
  // QRect's right() is left + width - 1, hence the + 1. In a room from 0 to 1919 a frame 400 wide
  // can start at 1520 at most, so one at 1700 moves there.
  frame.moveLeft(std::clamp(frame.left(), room.left(), room.right() + 1 - frame.width()));
  frame.moveTop(std::clamp(frame.top(), room.top(), room.bottom() + 1 - frame.height()));
  const QRect client = frame.marginsRemoved(m);
  // Skipped when nothing changed, since setGeometry would also mark the window as moved and
  // resized.
  if (client != AWindow->geometry()) AWindow->setGeometry(client);
}

void PlaceOverOwner(QWidget* AWindow, const QWidget* AOwner) {
  if (!AWindow) return;
  if (!AWindow->testAttribute(Qt::WA_Resized)) AWindow->adjustSize();
  const QMargins m = FrameAllowance(AWindow);
  // Only the size matters here; the position is set by moveCenter.
  QRect frame = QRect(QPoint(), AWindow->size()).marginsAdded(m);
  if (AOwner && AOwner->isVisible()) {
    frame.moveCenter(AOwner->frameGeometry().center());
  } else {
    QScreen* screen = AOwner ? AOwner->screen() : QGuiApplication::primaryScreen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) frame.moveCenter(screen->availableGeometry().center());
  }
  // This also sets WA_Moved, so the filter will not centre the window anew when it first shows.
  AWindow->setGeometry(frame.marginsRemoved(m));
  KeepOnScreen(AWindow);
}

void WidenToShowColumns(QWidget* AWindow, std::initializer_list<QAbstractItemView*> AGrids) {
  if (!AWindow || !AWindow->layout()) return;
  QScreen* screen = AWindow->screen() ? AWindow->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // Before the first show the children have no final sizes. Polishing applies the style, and
  // activating the layout sizes the grids so that their viewports can be measured below.
  AWindow->ensurePolished();
  AWindow->layout()->activate();
  const QMargins frame = FrameAllowance(AWindow);
  const int room = screen->availableGeometry().width() - frame.left() - frame.right();
  int width = AWindow->width();
  for (QAbstractItemView* grid : AGrids) {
    const QHeaderView* header = nullptr;
    if (auto* table = qobject_cast<QTableView*>(grid)) header = table->horizontalHeader();
    if (auto* tree = qobject_cast<QTreeView*>(grid)) header = tree->header();
    if (!header) continue;
    // What the window gives the grid's view now, and what the columns take beyond it.
    const int view = grid->viewport()->width();
    // A visible scroll bar has already been taken off the viewport's width; otherwise its room is
    // reserved now.
    const int bar = grid->verticalScrollBar()->isVisibleTo(grid)
                        ? 0
                        : grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid);
    // Columns of 900 and a scroll bar of 16 in a view of 700 lack 216 pixels, so a window 800 wide
    // would grow to 1016.
    const int need = header->length() + bar - view;
    // Each grid's lack is added to the present width and the largest result wins, so grids do not
    // add up. It counts on the layout passing the extra width to the grid.
    if (need > 0) width = std::max(width, AWindow->width() + need);
  }
  // The screen's room is the limit unless the window's minimum width is larger.
  width = std::min(width, std::max(room, AWindow->minimumWidth()));
  if (width > AWindow->width()) AWindow->resize(width, AWindow->height());
}

void InstallWindowPlacement() {
  if (!qApp) return;
  static QPointer<TPlacementWatch> watch;
  // A second call does nothing. The filter belongs to the application object and the QPointer
  // turns null when it is destroyed, so a new application can install its own.
  if (watch) return;
  watch = new TPlacementWatch(qApp);
  qApp->installEventFilter(watch);
}
