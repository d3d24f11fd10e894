/*
 * Counts what a run failed to write or read and answers from those counts. Refused writes live in
 * the platform layer's count, which TRefusalWatch compares with the value it took at its start.
 * Unread objects are looked for in the local counter, then in the platform's count, then in the
 * state of the loaded hives.
 */
#include "core/zRunShortfalls.h"

#include <atomic>

#include "platform/Machine.h"
#include "platform/Notices.h"
#include "platform/RegistryStore.h"

namespace {
std::atomic<uint64_t> g_notRead{0};

uint64_t RefusedSoFar() { return platform::NoticeCount(platform::NoticeKind::ChangeRefused); }
}  // namespace

void NoteNotWritten() { platform::CountRefusal(String()); }
void NoteNotWritten(const String& AWhy) { platform::CountRefusal(AWhy); }

TRefusalWatch::TRefusalWatch() : FFrom(RefusedSoFar()) {}
bool TRefusalWatch::Refused() const { return RefusedSoFar() != FFrom; }
String TRefusalWatch::Why(const String& AOtherwise) const {
  const String why = platform::RefusalReasonSince(FFrom);
  return why.empty() ? AOtherwise : why;
}
// Relaxed order is enough, as the counter guards no other data.
void NoteNotRead() { g_notRead.fetch_add(1, std::memory_order_relaxed); }

bool RunHadUnwrittenChanges() { return RefusedSoFar() > 0; }

bool RunHadUnreadObjects() {
  if (g_notRead.load(std::memory_order_relaxed) > 0 ||
      platform::NoticeCount(platform::NoticeKind::NotRead) > 0)
    return true;
  const platform::Machine& m = platform::Current();
  return m.registry && m.registry->AnyHiveReadInPart();
}

void ResetRunShortfalls() {
  g_notRead.store(0, std::memory_order_relaxed);
  platform::ResetNoticeCounts();
}
