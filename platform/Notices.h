#pragma once
// Notices of the stand-in for the program's log: what the machine refused to do or could only do
// in part (a write refused because its name on an examined disk is a link, a registry change past
// the hive format's limits, a read refused because the name is a FIFO or a device). The log system
// installs the handler at start; without one a notice goes to the standard error stream. Each
// notice is also counted by its kind, whoever handles its text, so that the program's exit code
// can say that a run did not do all it was asked (NoticeCount).

#include <cstdint>
#include <functional>

#include "rtl/RtlTypes.h"

namespace platform {

enum class NoticeKind {
  ChangeRefused,  // a write, a creation, a removal or a change that did not happen
  NotRead,        // something that was to be read and was not, or only in part
};

using NoticeHandler = std::function<void(const String& text)>;

// Replaces the handler (an empty one restores the standard error stream); answers the old one.
NoticeHandler SetNoticeHandler(NoticeHandler handler);
void Notice(const String& text, NoticeKind kind = NoticeKind::ChangeRefused);
// Counts a refusal or a part result without a text of its own (the caller says it).
void CountNotice(NoticeKind kind);
// How many notices of the kind the process had (since the last reset, for tests).
uint64_t NoticeCount(NoticeKind kind);
void ResetNoticeCounts();

}  // namespace platform
