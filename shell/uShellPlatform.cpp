// Platform facts of the shell (see the header).

#include "shell/uShellPlatform.h"

#include <chrono>
#include <thread>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "engine/zQVTDriverRK.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "shell/uLast.h"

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

bool FileExistsOnMachine(const String& APath) {
  if (APath.empty()) return false;
  const win::DWORD attr = win::GetFileAttributesW(APath.c_str());
  return attr != win::INVALID_FILE_ATTRIBUTES && !(attr & win::FILE_ATTRIBUTE_DIRECTORY);
}

namespace {
int gNobodyCanAnswerOverride = -1;
}  // namespace

bool NobodyCanAnswer() {
  if (gNobodyCanAnswerOverride >= 0) return gNobodyCanAnswerOverride != 0;
  return IsUnattendedSession();
}

void SetNobodyCanAnswerOverride(int AValue) { gNobodyCanAnswerOverride = AValue < 0 ? -1 : AValue; }

void LogUnanswered(const String& AQuestion, const String& AAnswer) {
  AddToLog(u"$QVT2101 " + AAnswer + u": " + AQuestion, ltPlain);
}

}  // namespace ShellPlatform
