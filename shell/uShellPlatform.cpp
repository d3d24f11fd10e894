// Platform facts of the shell (see the header).

#include "shell/uShellPlatform.h"

#include <chrono>
#include <thread>

#include "core/zEngineContext.h"
#include "platform/PathMap.h"

namespace ShellPlatform {

bool IsQVTGuardLoaded() { return false; }

bool EnableQVTGuard() { return false; }

void RemoveQVTGuardHooks() {}

bool ProcessMonitorDriverPresent() { return EngineContext().DriverRK != nullptr; }

// The driver object is never filled on this platform (the driver cannot be loaded), so a present
// object is treated as not loaded.
bool ProcessMonitorDriverLoaded() { return false; }

void SleepMs(Cardinal AMilliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
}

String UserPathToDrivePath(const String& APath) {
  if (APath.empty() || APath[0] != u'/') return APath;
  String drive = platform::HostPathToDrivePath(UTF8Encode(APath));
  return drive.empty() ? APath : drive;
}

}  // namespace ShellPlatform
