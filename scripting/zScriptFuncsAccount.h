#pragma once
// Script library, group: User account and system version functions.

#include "scripting/zScriptLibrary.h"

void AddAccountScriptFunctions(TScriptBranchTable& ATable);
