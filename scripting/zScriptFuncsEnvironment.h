#pragma once
// Script library, group: environment and system state (temporary folder, scan zone, finding counts,
// environment variables, rights, Wow64, terminal session, the run's last error), INI files, the
// HOSTS file, event log facts and the host links GetInternalEnv and SetScriptVariable.

#include "scripting/zScriptLibrary.h"

void AddEnvironmentScriptFunctions(TScriptBranchTable& ATable);
