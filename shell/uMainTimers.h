#pragma once
// The main window's timers (tProgress, tRunScan, tRunScript, tWatchDog) on Qt timers, and the
// main window's run without a window: an unattended run (no display, RUN= or SCRIPT= given) builds
// no widgets, and its one-shot start timers fire as soon as the message loop runs, since there is
// no window that the pause would let appear.

#include <QObject>
#include <functional>
#include <vector>

#include "shell/uControls.h"

class QEvent;
class TMain;

// Binds a timer state to a Qt timer owned by AOwner: the returned step arms or stops the timer
// after the state (call it whenever the state may have changed). A fire of a single-shot timer
// switches the state off first; AAfter runs after every fire. The interval may exceed what one
// QTimer run takes: the timer then runs in steps until the deadline. An interval of 0 never fires.
// AAtOnce: the timer fires at the next turn of the message loop whatever its interval.
std::function<void()> BindTimerState(QObject* AOwner, TTimerState& AState,
                                     std::function<void()> AFire, bool ASingleShot,
                                     std::function<void()> AAfter, bool AAtOnce = false);

// The main window without its view: the timers follow the window's state, and the self-guard's
// filter drops a quit request while its driver is loaded. Nothing is drawn.
class TUnattendedMain : public QObject {
 public:
  explicit TUnattendedMain(TMain& AMain);
  ~TUnattendedMain() override;
  TUnattendedMain(const TUnattendedMain&) = delete;
  TUnattendedMain& operator=(const TUnattendedMain&) = delete;

  void Sync();

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  TMain& FMain;
  std::vector<std::function<void()>> FSyncers;
};
