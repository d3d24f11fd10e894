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
// Says a refusal with its reason ("text (reason)"), counted, the reason kept as the latest one.
void NoticeRefusal(const String& text, const String& reason);
// Counts a refusal or a part result without a text of its own (the caller says it).
void CountNotice(NoticeKind kind);
// Counts a refusal without saying it again, keeping its reason as the latest one (the text a
// notice said before for the same refusal, or the caller's reason for a line of its own).
void CountRefusal(const String& reason);
// The reason of the latest refusal counted after `from` (a NoticeCount of ChangeRefused taken
// before a step), so that the step can say why the machine refused it; empty when none was given.
String RefusalReasonSince(uint64_t from);
// How many notices of the kind the process had (since the last reset, for tests).
uint64_t NoticeCount(NoticeKind kind);
void ResetNoticeCounts();

}  // namespace platform
