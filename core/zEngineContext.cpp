#include "core/zEngineContext.h"

TEngineContext& EngineContext() {
  thread_local TEngineContext context;
  return context;
}

void RequestEngineStop() {
  TEngineContext& ctx = EngineContext();
  ctx.STOP = true;
  ++ctx.StopRequests;
}
