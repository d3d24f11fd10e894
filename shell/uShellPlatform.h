#pragma once
// Facts of the platform and the system's drivers that the shell asks for and that the lower
// layers do not offer yet. On this platform there is no self-guard or process-monitor driver: the
// guard never loads and the driver commands take their "no driver" paths.

#include "rtl/RtlTypes.h"

namespace ShellPlatform {
// The self-guard driver: loaded state, switching it on (false: the driver is not there), and
// removing its hooks before the program ends.
bool IsQVTGuardLoaded();
bool EnableQVTGuard();
void RemoveQVTGuardHooks();
// The process-monitor driver object of the engine thread context and its loaded state.
bool ProcessMonitorDriverPresent();
bool ProcessMonitorDriverLoaded();
void SleepMs(Cardinal AMilliseconds);
// A path the user gave: an absolute host path ("/srv/data") becomes its drive path through the
// machine's volume map (the longest matching root); anything else is answered as given.
String UserPathToDrivePath(const String& APath);
}  // namespace ShellPlatform
