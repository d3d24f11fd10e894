#pragma once
// Script library, group: quarantine: files into the store by name or by search, the stores emptied
// and archived, the automatic quarantine, the process-wide filter list.

#include "scripting/zScriptLibrary.h"

void AddQuarantineScriptFunctions(TScriptBranchTable& ATable);
