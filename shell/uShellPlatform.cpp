// Platform facts of the shell (see the header).

#include "shell/uShellPlatform.h"

#include <chrono>
#include <thread>

#include "core/zEngineContext.h"
#include "engine/zQVTDriverRK.h"
#include "platform/PathMap.h"

namespace ShellPlatform {

bool ProcessMonitorDriverPresent() { return EngineContext().DriverRK != nullptr; }

bool ProcessMonitorDriverLoaded() {
  TQVTDriverRK* d = EngineContext().DriverRK.get();
  return d && d->Loaded();
}

void SleepMs(Cardinal AMilliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
}

String UserPathToDrivePath(const String& APath) {
  if (APath.empty() || APath[0] != u'/') return APath;
  String drive = platform::HostPathToDrivePath(UTF8Encode(APath));
  return drive.empty() ? APath : drive;
}

}  // namespace ShellPlatform
