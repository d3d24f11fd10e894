#pragma once
// Script library, group Network: the five WMI functions (WMI_Init, WMI_Query, WMI_Fetch,
// WMI_GetField, WMI_Free) over the WMI stand-in of the platform (platform/WinWmi). The connection
// (locator, service, result set, its enumerator, the current row) belongs to the script host and
// lives from call to call until WMI_Free or the host's end. Failures are debug lines
// "WMI error:" + the reason and a false or empty answer.

#include "scripting/zScriptLibrary.h"

void AddWmiScriptFunctions(TScriptBranchTable& ATable);
