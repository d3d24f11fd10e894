#include "core/zEngineContext.h"

TEngineContext& EngineContext() {
  thread_local TEngineContext context;
  return context;
}
