#pragma once
// Script library, group: Program control and general functions: GUI commands, log, settings link,
// waiting, text and number conversions, Base64 and URL coding, computer and program facts.

#include "scripting/zScriptLibrary.h"

void AddGeneralScriptFunctions(TScriptBranchTable& ATable);
