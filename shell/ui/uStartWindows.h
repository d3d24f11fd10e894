#pragma once
// The windowed program's part of a start (see shell/uStart.h): Qt's widget application, the views
// of the windows and dialogs in place of their windowless forms, the shared resource form and its
// file dialogs, and the main window's view.

#include <functional>
#include <string>
#include <vector>

#include "rtl/RtlTypes.h"

class TMain;
class TMainView;

// Puts the views of the windows and dialogs, the message dialog (where someone can answer), the
// help viewer and the desktop's "open" in place of the windowless services that
// InstallProgramServices installed.
void InstallWindowServices();

// Runs the program with its windows (RunProgram with the windowed start). AOnReady, when given,
// runs once inside the message loop after the start sequence: the program's own start tests drive
// the running program through it, and the windows are then built even offscreen.
using TProgramReady = std::function<void(TMain& AMain, TMainView& AView)>;
int RunWindowedProgram(const std::string& AExePath, const std::vector<String>& AArgs,
                       const TProgramReady& AOnReady = {});
