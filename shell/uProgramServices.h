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

// The services the program installs at start, before any window (the lower layers' hooks, the
// shell's "open", help, the message boxes, the file dialogs and every window's service), in their
// windowless forms: nothing is shown or chosen, questions get the safe answer and the log says
// what went unanswered. The windowed program then puts its views in their place
// (shell/ui/uStartWindows.h, InstallWindowServices).
void InstallProgramServices();

// The message-box service where nobody can answer: the safe answer (No, else Cancel, else OK, else
// the only button there is), logged at the normal level with the question.
Word AnswerUnattended(const String& AMsg, Integer ADlgType, Cardinal AButtons);
