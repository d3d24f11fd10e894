// The process memory stage of the scan run.

#include "shell/uMain.h"

bool TMain::ScanMemory(bool) { return true; }
