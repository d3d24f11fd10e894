#pragma once
// Script library, group: COM class and browser-hook tests, Winlogon notification packages,
// autostart entries by file, the Winsock catalogs and scheduled tasks. DelCLSID and DelBHO are
// served by the general group (they are host operations).

#include "scripting/zScriptLibrary.h"

void AddComCleanupScriptFunctions(TScriptBranchTable& ATable);
