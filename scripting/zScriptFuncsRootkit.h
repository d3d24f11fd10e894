#pragma once
// Script library, general group: the procedure SearchRootkit(UserModeLock, KernelModeLock), the
// anti-rootkit run of the engine with its two repair switches.

#include "pascal/PascalScope.h"

class TQvtUserScript;

pascal::Value SearchRootkitFn(TQvtUserScript& AHost, pascal::Call& ACall);
