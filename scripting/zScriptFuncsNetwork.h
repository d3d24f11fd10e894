#pragma once
// Script library, group: network, WMI, ZIP and dialogs. Built: the host-name lookup. Downloads,
// FTP upload, ping, WMI and ZIP are not built yet; the dialogs live in zScriptFuncsDialogs.

#include "scripting/zScriptLibrary.h"

void AddNetworkScriptFunctions(TScriptBranchTable& ATable);
