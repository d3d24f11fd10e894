#pragma once
// Script library, group: the boot-time cleaner. The functions collect the job in the host's lists
// and hand it to the boot cleaner driver of the engine thread context (register, run at once,
// remove).

#include "scripting/zScriptLibrary.h"

void AddBootCleanScriptFunctions(TScriptBranchTable& ATable);
