#pragma once
// Notices of the stand-in for the program's log: what the machine refused to do or could only do
// in part (a write refused because its name on an examined disk is a link, a registry change past
// the hive format's limits). The log system installs the handler at start; without one a notice
// goes to the standard error stream.

#include <functional>

#include "rtl/RtlTypes.h"

namespace platform {

using NoticeHandler = std::function<void(const String& text)>;

// Replaces the handler (an empty one restores the standard error stream); answers the old one.
NoticeHandler SetNoticeHandler(NoticeHandler handler);
void Notice(const String& text);

}  // namespace platform
