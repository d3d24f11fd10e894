#pragma once
// Small facts the shell asks for: the process-monitor driver of the engine thread context, a pause,
// and user paths turned into drive paths.

#include "rtl/RtlTypes.h"

namespace ShellPlatform {
// The process-monitor driver object of the engine thread context and its loaded state.
bool ProcessMonitorDriverPresent();
bool ProcessMonitorDriverLoaded();
void SleepMs(Cardinal AMilliseconds);
// A path the user gave: an absolute host path ("/srv/data") becomes its drive path through the
// machine's volume map (the longest matching root); anything else is answered as given.
String UserPathToDrivePath(const String& APath);
}  // namespace ShellPlatform
