#pragma once
// Script library, group: the undo scripts of a repair (SetBackupScripts hands the check, undo and
// end-undo scripts to the host's undo store).

#include "scripting/zScriptLibrary.h"

void AddBackupScriptFunctions(TScriptBranchTable& ATable);
