#pragma once
// The shell's "open" on this machine (the handler behind win::ShellExecuteW, and so behind
// ShellExecuteFile, ShellOpenFile of a written report and the web look-ups; the help viewer is
// shell/ui/uHelpViewerView). Addresses (http, https, ftp, mailto) and documents of the machine open
// in the desktop's own programs where a desktop exists; without one, and for Windows programs
// (which do not run here), the request is refused with a log line saying so.

#include <QUrl>
#include <functional>

#include "platform/WinShell.h"

// The desktop's opener of an address or a local file (QDesktopServices::openUrl in the program);
// ADesktop says whether a desktop is there to show it.
using TDesktopOpener = std::function<bool(const QUrl& AUrl)>;
platform::ShellOpenHandler MakeShellOpenHandler(TDesktopOpener AOpen, bool ADesktop);
// Installs it with the desktop's opener (the windowed program's; none in a windowless one). A
// desktop exists when there is an opener and Qt shows windows (not offscreen).
void InstallShellOpen(TDesktopOpener AOpen);
