#pragma once
// Script library, group: the system-check report's script data (file facts and data lines for the
// XML report, XMLStr), the report's menu of script commands, the global progress bar, the cursor
// over the last report's XML (SC_ functions), findings and the single-file check.

#include "scripting/zScriptLibrary.h"

void AddReportScriptFunctions(TScriptBranchTable& ATable);
