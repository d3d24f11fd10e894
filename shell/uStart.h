#pragma once
// The program's start: the shared services, the windows, the message loop and the exit code.

#include <functional>
#include <string>
#include <vector>

#include "rtl/RtlTypes.h"

// Runs the program with its arguments (without the executable's name) and answers the process's
// exit code. AExePath is the executable's host path (its folder is the program folder).
// AOnReady, when given, runs once inside the message loop after the start sequence (the
// program's own start tests drive the running program through it).
class TMain;
class TMainView;
using TProgramReady = std::function<void(TMain& AMain, TMainView& AView)>;
int RunProgram(const std::string& AExePath, const std::vector<String>& AArgs,
               const TProgramReady& AOnReady = {});

// Takes SIGTERM and SIGINT from now on: each is counted and later, on the user-interface thread,
// taken as the Exit command (a second one ends the program at once). The executable calls it before
// any library is initialised; RunProgram calls it again (once is enough).
void InstallSignalHandlers();
// A SIGTERM or SIGINT has come (safe to ask anywhere): long loops stop at their next step
// without waiting for the next message pump.
bool ExitSignalPending();
