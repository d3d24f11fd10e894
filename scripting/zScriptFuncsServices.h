#pragma once
// Script library, group: services, drivers, the self-guard and process-monitor switches, shutdown
// and restart, and the registry clean-up after deletion.

#include "scripting/zScriptLibrary.h"

void AddServiceScriptFunctions(TScriptBranchTable& ATable);
