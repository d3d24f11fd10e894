#include "core/zStopSignal.h"

#include <atomic>

#include "core/zEngineContext.h"

namespace {
// Lock-free, so a signal handler may write it.
std::atomic<int> gStopSignals{0};
static_assert(std::atomic<int>::is_always_lock_free);
}  // namespace

void NoteStopSignal() noexcept { gStopSignals.fetch_add(1, std::memory_order_relaxed); }

bool StopSignalled() noexcept { return gStopSignals.load(std::memory_order_relaxed) > 0; }

bool EngineStopRequested() { return StopSignalled() || EngineContext().STOP; }
