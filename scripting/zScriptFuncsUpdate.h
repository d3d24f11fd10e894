#pragma once
// Script library, general group: ExecuteAVUpdate and ExecuteAVUpdateEx, one database update run
// through the update launcher of the engine (default location or a given one, connection mode and
// proxy data), with their log lines.

#include "scripting/zScriptLibrary.h"

void AddUpdateScriptFunctions(TScriptBranchTable& ATable);
