/*
 * Keeps real Qt timers in step with the plain timer states of TMain. BindTimerState pairs one
 * state with one QTimer and returns a step that compares the two and arms or stops the timer.
 * TUnattendedMain collects four such steps, and Sync runs them at construction, on each
 * OnStateChanged call and after every fire.
 */
#include "shell/uMainTimers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "core/ui/zQtText.h"
#include "engine/zQVTDriverN.h"
#include "shell/uMain.h"

// AState is captured by reference, so it must outlive the timer and the returned step.
std::function<void()> BindTimerState(QObject* AOwner, TTimerState& AState,
                                     std::function<void()> AFire, bool ASingleShot,
                                     std::function<void()> AAfter, bool AAtOnce) {
  struct Run {
    QDeadlineTimer deadline;
    Cardinal interval = 0;
  };
  auto run = std::make_shared<Run>();
  auto* timer = new QTimer(AOwner);
  timer->setObjectName(QStr(AState.Name));
  timer->setSingleShot(true);
  // One step is at most an hour (a QTimer misreports intervals near the top of its range).
  auto step = [timer](qint64 ms) { timer->start(int(std::min<qint64>(ms, 3600 * 1000))); };
  auto arm = [run, step, AAtOnce](Cardinal ms) {
    run->interval = ms;
    const qint64 wait = AAtOnce ? 0 : qint64(ms);
    run->deadline = QDeadlineTimer(wait);
    step(wait);
  };
  QObject::connect(timer, &QTimer::timeout, AOwner,
                   [&AState, AFire, AAfter, ASingleShot, run, step, arm] {
                     // A timeout may end only one step: with 7,200,000 ms the first comes after
                     // 3,600,000, finds about as much left and waits again.
                     const qint64 left = run->deadline.remainingTime();
                     if (left > 0) {
                       step(left);
                       return;
                     }
                     // The state is settled before AFire, so a handler that enables its own
                     // single-shot timer again is not overruled afterwards.
                     if (ASingleShot)
                       AState.Enabled = false;
                     else
                       arm(run->interval);
                     AFire();
                     if (AAfter) AAfter();
                   });
  auto apply = [timer, &AState, run, arm] {
    // A running timer whose interval is unchanged is left alone; otherwise every Sync would
    // restart the countdown.
    if (!AState.Enabled || AState.Interval == 0) {
      if (timer->isActive()) timer->stop();
    } else if (!timer->isActive() || run->interval != AState.Interval) {
      arm(AState.Interval);
    }
  };
  return [timer, apply] {
    // A timer is started and stopped on its own thread only, while the application's loop
    // exists: a state changed on another thread reaches it through that thread's loop.
    if (!QCoreApplication::instance()) return;
    if (QThread::currentThread() != timer->thread()) {
      // The state is read when the queued call runs, not when it is posted.
      QMetaObject::invokeMethod(timer, apply, Qt::QueuedConnection);
      return;
    }
    apply();
  };
}

TUnattendedMain::TUnattendedMain(TMain& AMain) : FMain(AMain) {
  TMain* m = &FMain;
  auto after = [this] { Sync(); };
  FSyncers.push_back(BindTimerState(
      this, m->tProgress, [m] { m->tProgressTimer(); }, false, after));
  FSyncers.push_back(BindTimerState(
      this, m->tRunScan, [m] { m->tRunScanTimer(); }, true, after, true));
  FSyncers.push_back(BindTimerState(
      this, m->tRunScript, [m] { m->tRunScriptTimer(); }, true, after, true));
  FSyncers.push_back(BindTimerState(
      this, m->tWatchDog, [m] { m->tWatchDogTimer(); }, true, after));
  qApp->installEventFilter(this);
  FMain.OnStateChanged = [this] { Sync(); };
  // Picks up timers enabled before the callback was set.
  Sync();
}

TUnattendedMain::~TUnattendedMain() {
  // The callback holds this object's pointer and must not outlast it.
  FMain.OnStateChanged = nullptr;
  if (qApp) qApp->removeEventFilter(this);
}

void TUnattendedMain::Sync() {
  for (auto& sync : FSyncers) sync();
}

bool TUnattendedMain::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // Returning true stops the quit event here.
  if (AEvent->type() == QEvent::Quit && QVTGuardMessageFilter(0x12)) return true;
  return QObject::eventFilter(AWatched, AEvent);
}
