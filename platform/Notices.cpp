#include "platform/Notices.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::mutex g_mu;
NoticeHandler g_handler;
std::atomic<uint64_t> g_counts[2];

std::atomic<uint64_t>& CountOf(NoticeKind kind) {
  return g_counts[kind == NoticeKind::NotRead ? 1 : 0];
}
}  // namespace

NoticeHandler SetNoticeHandler(NoticeHandler handler) {
  std::lock_guard<std::mutex> g(g_mu);
  std::swap(g_handler, handler);
  return handler;
}

void CountNotice(NoticeKind kind) { CountOf(kind).fetch_add(1, std::memory_order_relaxed); }

void Notice(const String& text, NoticeKind kind) {
  CountNotice(kind);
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

uint64_t NoticeCount(NoticeKind kind) { return CountOf(kind).load(std::memory_order_relaxed); }

void ResetNoticeCounts() {
  for (auto& c : g_counts) c.store(0, std::memory_order_relaxed);
}

}  // namespace platform
