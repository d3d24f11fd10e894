// Platform facts of the shell (see the header).

#include "shell/uShellPlatform.h"

#include <chrono>
#include <thread>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zSysFacts.h"
#include "engine/zQVTDriverRK.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "rtl/SysUtils.h"
#include "shell/uLast.h"

namespace ShellPlatform {

bool ProcessMonitorDriverPresent() { return EngineContext().DriverRK != nullptr; }

bool ProcessMonitorDriverLoaded() {
  TQVTDriverRK* d = EngineContext().DriverRK.get();
  // False both without a driver object and with one that is not loaded.
  return d && d->Loaded();
}

void SleepMs(Cardinal AMilliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
}

String UserPathToDrivePath(const String& APath) {
  // Quotes go first, wherever they stand, so that blanks just inside them are trimmed too: "\"
  // C:\x \"" gives "C:\x".
  const String p = Trim(ReplaceStr(APath, u"\"", u""));
  if (p.empty() || (p.size() >= 2 && p[1] == u':') || p[0] == u'\\') return p;
  const String drive = platform::HostPathToDrivePath(UTF8Encode(p));
  return drive.empty() ? p : drive;
}

String UserOwnPathToDrivePath(const String& APath, bool AFolder) {
  const String p = Trim(ReplaceStr(APath, u"\"", u""));
  if (p.empty() || (p.size() >= 2 && p[1] == u':') || p[0] == u'\\') return p;
  // AFolder is passed on to the platform's mapping; an empty answer means no drive path was found,
  // and the cleaned text is returned.
  const String drive = platform::UserHostPathToDrivePath(UTF8Encode(p), AFolder);
  return drive.empty() ? p : drive;
}

bool FileExistsOnMachine(const String& APath) { return FileExistsW(APath); }

namespace {
// -1 means no override, 0 that somebody can answer, a value above 0 that nobody can.
int gNobodyCanAnswerOverride = -1;
bool gWindowless = false;
}  // namespace

bool Windowless() { return gWindowless; }

void SetWindowless(bool AValue) { gWindowless = AValue; }

bool NobodyCanAnswer() {
  // Tested before the override, so an override of 0 cannot bring questions back into a process
  // without windows.
  if (gWindowless) return true;
  if (gNobodyCanAnswerOverride >= 0) return gNobodyCanAnswerOverride != 0;
  return IsUnattendedSession();
}

// Every negative value is stored as -1, the one mark for "no override".
void SetNobodyCanAnswerOverride(int AValue) { gNobodyCanAnswerOverride = AValue < 0 ? -1 : AValue; }

void LogUnanswered(const String& AQuestion, const String& AAnswer) {
  AddToLog(u"$QVT2101 " + AAnswer + u": " + AQuestion, ltPlain);
}

}  // namespace ShellPlatform
