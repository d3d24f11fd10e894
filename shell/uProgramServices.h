#pragma once
// The points where the program plugs its windows and services into the units that offer them:
// the message boxes and file dialogs, the shell's "open" and the help viewer, every tool window's
// and dialog's view, the hooks of the lower layers. InstallProgramServices sets them at start;
// ProgramInstallPoints lists every point with a check that it is set, so that a test of the
// program's start finds any point left unset. A window or hook added later adds its row here.

#include <functional>
#include <vector>

#include "rtl/RtlTypes.h"

struct TInstallPoint {
  const char* Name;
  std::function<bool()> IsSet;
};

// Every install point the program offers, in the order they are installed.
const std::vector<TInstallPoint>& ProgramInstallPoints();

// The services and views the program installs before its windows are created (the message-box
// service where nobody can answer, the views, the shell's "open", help, the lower layers' hooks).
// In a windowless process (ShellPlatform::Windowless) help and the file dialogs get their
// windowless forms: the request is logged and nothing is shown or chosen.
void InstallProgramServices();

// The message-box service where nobody can answer: the safe answer (No, else Cancel, else OK, else
// the only button there is), logged at the normal level with the question.
Word AnswerUnattended(const String& AMsg, Integer ADlgType, Cardinal AButtons);
