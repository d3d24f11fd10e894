#pragma once
// The program's start: the shared services, the windows, the message loop and the exit code.

#include <vector>

#include "rtl/RtlTypes.h"

// Runs the program with its arguments (without the executable's name) and answers the process's
// exit code. AExePath is the executable's host path (its folder is the program folder).
int RunProgram(const std::string& AExePath, const std::vector<String>& AArgs);
