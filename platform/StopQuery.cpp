#include "platform/StopQuery.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<StopQuery> gQuery{nullptr};
}  // namespace

StopQuery SetStopQuery(StopQuery AQuery) { return gQuery.exchange(AQuery); }

bool StopQueried() {
  const StopQuery q = gQuery.load(std::memory_order_relaxed);
  return q && q();
}

}  // namespace platform
