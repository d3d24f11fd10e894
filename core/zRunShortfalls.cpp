#include "core/zRunShortfalls.h"

#include <atomic>

#include "platform/Machine.h"
#include "platform/Notices.h"
#include "platform/RegistryStore.h"

namespace {
std::atomic<uint64_t> g_notWritten{0};
std::atomic<uint64_t> g_notRead{0};
}  // namespace

void NoteNotWritten() { g_notWritten.fetch_add(1, std::memory_order_relaxed); }
void NoteNotRead() { g_notRead.fetch_add(1, std::memory_order_relaxed); }

bool RunHadUnwrittenChanges() {
  return g_notWritten.load(std::memory_order_relaxed) > 0 ||
         platform::NoticeCount(platform::NoticeKind::ChangeRefused) > 0;
}

bool RunHadUnreadObjects() {
  if (g_notRead.load(std::memory_order_relaxed) > 0 ||
      platform::NoticeCount(platform::NoticeKind::NotRead) > 0)
    return true;
  const platform::Machine& m = platform::Current();
  return m.registry && m.registry->AnyHiveReadInPart();
}

void ResetRunShortfalls() {
  g_notWritten.store(0, std::memory_order_relaxed);
  g_notRead.store(0, std::memory_order_relaxed);
  platform::ResetNoticeCounts();
}
