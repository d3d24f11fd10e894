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
// A file (not a folder) of the machine is there.
bool FileExistsOnMachine(const String& APath);
// True when nobody can answer the program's windows (Qt's offscreen platform, no display: an
// unattended run). Windows are then not shown and questions take their safe answer, logged by
// LogUnanswered. Tests that drive the windows offscreen set an override (-1 removes it).
bool NobodyCanAnswer();
void SetNobodyCanAnswerOverride(int AValue);
// Logs, at the normal level, that a question was answered without anyone being asked.
void LogUnanswered(const String& AQuestion, const String& AAnswer);
}  // namespace ShellPlatform
