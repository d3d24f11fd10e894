#pragma once
// Script library, group: quarantine (the built part: the process-wide quarantine filter list).

#include "scripting/zScriptLibrary.h"

void AddQuarantineScriptFunctions(TScriptBranchTable& ATable);
