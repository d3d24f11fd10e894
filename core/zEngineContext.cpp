#include "core/zEngineContext.h"

namespace {
// Set once the thread's context is gone: what still logs at the very end of the program (the
// destructors of static objects run after those of the main thread's locals) must not reach it.
thread_local bool t_contextEnded = false;

struct TContextHolder {
  TEngineContext Context;
  ~TContextHolder() { t_contextEnded = true; }
};
}  // namespace

TEngineContext& EngineContext() {
  thread_local TContextHolder holder;
  return holder.Context;
}

bool EngineContextEnded() { return t_contextEnded; }

void RequestEngineStop() {
  TEngineContext& ctx = EngineContext();
  ctx.STOP = true;
  ++ctx.StopRequests;
}
