#pragma once
// Script library, batch group: the procedure SearchKeylogger, the keylogger search of the engine
// (its answer is not used).

#include "scripting/zScriptLibrary.h"

void AddKeyloggerScriptFunctions(TScriptBranchTable& ATable);
