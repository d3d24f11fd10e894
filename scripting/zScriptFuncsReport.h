#pragma once
// Script library, group: the system-check report's script data (file facts and data lines for the
// XML report, XMLStr), the report's menu of script commands and the global progress bar.

#include "scripting/zScriptLibrary.h"

void AddReportScriptFunctions(TScriptBranchTable& ATable);
