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
