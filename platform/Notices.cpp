#include "platform/Notices.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::mutex g_mu;
NoticeHandler g_handler;
}  // namespace

NoticeHandler SetNoticeHandler(NoticeHandler handler) {
  std::lock_guard<std::mutex> g(g_mu);
  std::swap(g_handler, handler);
  return handler;
}

void Notice(const String& text) {
  NoticeHandler h;
  {
    std::lock_guard<std::mutex> g(g_mu);
    h = g_handler;
  }
  if (h)
    h(text);
  else
    std::fprintf(stderr, "qvt: %s\n", UTF8Encode(text).c_str());
}

}  // namespace platform
