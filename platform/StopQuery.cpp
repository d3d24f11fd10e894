/*
 * Lets blocking work give way to a stop request by cutting each wait into short slices. One atomic
 * function pointer holds the installed question, and both waiting functions ask it through
 * StopQueried between slices. WaitReadable slices a poll, while RunUntilStopped moves the work to
 * a detached thread and slices the wait for its end.
 */
#include "platform/StopQuery.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

namespace {
std::atomic<StopQuery> gQuery{nullptr};
}  // namespace

StopQuery SetStopQuery(StopQuery AQuery) { return gQuery.exchange(AQuery); }

bool StopQueried() {
  // One load serves both the null test and the call, so a concurrent SetStopQuery cannot come
  // between them.
  const StopQuery q = gQuery.load(std::memory_order_relaxed);
  return q && q();
}

WaitEnd WaitReadable(int AFd, int ATimeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ATimeoutMs, 0));
  for (;;) {
    if (StopQueried()) return WaitEnd::Stopped;
    int slice = kStopCheckMs;
    if (ATimeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return WaitEnd::TimedOut;
      // A timeout of 250 ms polls for about 100, 100 and 50.
      slice = int(std::min<long long>(slice, left));
    }
    pollfd p{AFd, POLLIN, 0};
    const int n = ::poll(&p, 1, slice);
    // A failed descriptor is the caller's to read (its read says what went wrong).
    if (n > 0 || (n < 0 && errno != EINTR)) return WaitEnd::Ready;
  }
}

bool RunUntilStopped(std::function<void()> AWork) {
  struct TState {
    std::mutex Mu;
    std::condition_variable Done;
    bool Ended = false;
  };
  // Owned jointly with the thread, which may outlive this call after a stop.
  auto state = std::make_shared<TState>();
  // Shared rather than moved into the thread, so the work is still there to run if the thread
  // cannot start.
  auto work = std::make_shared<std::function<void()>>(std::move(AWork));
  try {
    std::thread([state, work] {
      try {
        if (*work) (*work)();
      } catch (...) {
        // Nobody may be waiting for it any more: what went wrong goes with it.
      }
      {
        std::lock_guard<std::mutex> g(state->Mu);
        state->Ended = true;
      }
      state->Done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the work runs here.
    if (*work) (*work)();
    return true;
  }
  std::unique_lock<std::mutex> lock(state->Mu);
  for (;;) {
    if (state->Done.wait_for(lock, std::chrono::milliseconds(kStopCheckMs),
                             [&] { return state->Ended; }))
      return true;
    if (StopQueried()) return false;
  }
}

}  // namespace platform
