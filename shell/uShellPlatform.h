#pragma once
// Small facts the shell asks for: the process-monitor driver of the engine thread context, a pause,
// and user paths turned into drive paths.

#include "platform/WinFile.h"
#include "rtl/RtlTypes.h"

namespace ShellPlatform {
// The process-monitor driver object of the engine thread context and its loaded state.
bool ProcessMonitorDriverPresent();
bool ProcessMonitorDriverLoaded();
void SleepMs(Cardinal AMilliseconds);
// A path the user gave (command line, profiles, options, dialogs), double quotes removed and
// trimmed: a Windows path ("C:\x", "\x" on the current drive, "\\server\share") stays as it
// is; a path of this computer, absolute or from its current folder ("/srv/data", "docs/a.txt"),
// becomes its drive path through the machine's volume map (the longest matching root), and stays
// as given when no volume holds it.
String UserPathToDrivePath(const String& APath);
// The same for a folder or file the program is to write or read for the user (the folders of
// the options QuarantineBaseFolder and TempFolder): a path of this computer that no volume of the
// machine holds is reached through the machine's view of the files the user named
// (platform's UserHostPathToDrivePath), so it works on an image and a simulated machine too.
String UserOwnPathToDrivePath(const String& APath, bool AFolder);
// A file (not a folder) of the machine is there: FileExistsW (core/zSysFacts), under the name the
// main menu still calls.
bool FileExistsOnMachine(const String& APath);
// The name a folder search found (the stand-in's, platform/WinFile.h).
using platform::FindDataName;
// True when nobody can answer the program's windows (Qt's offscreen platform, no display: an
// unattended run). Windows are then not shown and questions take their safe answer, logged by
// LogUnanswered. Tests that drive the windows offscreen set an override (-1 removes it).
// A windowless process is always one where nobody can answer, whatever the override.
bool NobodyCanAnswer();
void SetNobodyCanAnswerOverride(int AValue);
// The process builds no window at all (an unattended run that no test drives): it runs on a
// QCoreApplication, so no widget, picture or font may be made. Set once at start.
bool Windowless();
void SetWindowless(bool AValue);
// Logs, at the normal level, that a question was answered without anyone being asked.
void LogUnanswered(const String& AQuestion, const String& AAnswer);
}  // namespace ShellPlatform
