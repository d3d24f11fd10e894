#pragma once
// Script library, group: batch runners and wizard (ExecuteSysChkEV, ExecuteSysChkIPU without a GUI
// link, ExecuteWizard with the calling host's links). Each call keeps the redirectors mode.

#include "scripting/zScriptLibrary.h"

void AddBatchScriptFunctions(TScriptBranchTable& ATable);
