#pragma once
// Script library, general group: ExecuteSysCheck and ExecuteSysCheckEx, the system-check report
// run from a script with the host's setup and GUI links.

#include "scripting/zScriptLibrary.h"

void AddSysCheckScriptFunctions(TScriptBranchTable& ATable);
