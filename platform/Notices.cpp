/*
 * Counts what the machine refused or read only in part, and hands each text to the installed
 * handler or to standard error. The counters are atomic and read without the lock; the mutex
 * guards the handler and the latest refusal reason with its mark. A caller takes NoticeCount
 * before a step and gives it to RefusalReasonSince afterwards.
 */
#include "platform/Notices.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::mutex g_mu;
NoticeHandler g_handler;
std::atomic<uint64_t> g_counts[2];
// The latest refusal's reason and the count it came with (never destroyed: a hive written as the
// process ends may still be refused).
String& g_reason = *new String();
uint64_t g_reasonAt = 0;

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

void CountRefusal(const String& reason) {
  std::lock_guard<std::mutex> g(g_mu);
  const uint64_t at = CountOf(NoticeKind::ChangeRefused).fetch_add(1) + 1;
  // An empty reason still counts, but leaves the earlier reason and its mark in place.
  if (!reason.empty()) {
    g_reason = reason;
    g_reasonAt = at;
  }
}

String RefusalReasonSince(uint64_t from) {
  std::lock_guard<std::mutex> g(g_mu);
  // With 3 taken before the step, a refusal marked 4 answers; one marked 3 is older and gives an
  // empty text.
  return g_reasonAt > from ? g_reason : String();
}

void Notice(const String& text, NoticeKind kind) {
  NoticeHandler h;
  {
    std::lock_guard<std::mutex> g(g_mu);
    const uint64_t at = CountOf(kind).fetch_add(1) + 1;
    if (kind == NoticeKind::ChangeRefused) {
      g_reason = text;
      g_reasonAt = at;
    }
    // The copy is called after the lock is released, so a handler may itself raise a notice
    // without deadlock.
    h = g_handler;
  }
  if (h)
    h(text);
  else
    std::fprintf(stderr, "qvt: %s\n", UTF8Encode(text).c_str());
}

void NoticeRefusal(const String& text, const String& reason) {
  NoticeHandler h;
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_reasonAt = CountOf(NoticeKind::ChangeRefused).fetch_add(1) + 1;
    g_reason = reason;
    h = g_handler;
  }
  const String line = text + u" (" + reason + u")";
  if (h)
    h(line);
  else
    std::fprintf(stderr, "qvt: %s\n", UTF8Encode(line).c_str());
}

uint64_t NoticeCount(NoticeKind kind) { return CountOf(kind).load(std::memory_order_relaxed); }

void ResetNoticeCounts() {
  // A count taken before a reset no longer compares with marks set after it.
  std::lock_guard<std::mutex> g(g_mu);
  for (auto& c : g_counts) c.store(0, std::memory_order_relaxed);
  g_reason.clear();
  g_reasonAt = 0;
}

}  // namespace platform
