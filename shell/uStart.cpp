// The program's start.

#include "shell/uStart.h"

int RunProgram(const std::string&, const std::vector<String>&) { return 0; }
