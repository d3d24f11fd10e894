/*
 * Combines a process-wide count of noted stop signals and a switch for honouring them with the
 * calling thread's engine STOP flag.
 */
#include "core/zStopSignal.h"

#include <atomic>

#include "core/zEngineContext.h"

namespace {
// Lock-free, so a signal handler may write them.
std::atomic<int> gStopSignals{0};
std::atomic<bool> gHonoured{true};
static_assert(std::atomic<int>::is_always_lock_free);
}  // namespace

void NoteStopSignal() noexcept {
  if (gHonoured.load(std::memory_order_relaxed))
    gStopSignals.fetch_add(1, std::memory_order_relaxed);
}

bool StopSignalArrived() noexcept { return gStopSignals.load(std::memory_order_relaxed) > 0; }

void SetStopSignalsHonoured(bool AHonoured) noexcept {
  gHonoured.store(AHonoured, std::memory_order_relaxed);
}

bool StopSignalled() noexcept {
  // The count is never reset, so a signal noted earlier takes effect again once honouring is
  // switched back on.
  return StopSignalArrived() && gHonoured.load(std::memory_order_relaxed);
}

bool EngineStopRequested() { return StopSignalled() || EngineContext().STOP; }
