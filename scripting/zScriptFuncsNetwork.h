#pragma once
// Script library, group: network, WMI, ZIP and dialogs. Built: downloads (the HTTP file loader),
// the host-name lookup and the two ZIP functions (member names kept inside the target folder). FTP
// upload, ping and WMI are not built yet. The dialogs live in zScriptFuncsDialogs.

#include "scripting/zScriptLibrary.h"

void AddNetworkScriptFunctions(TScriptBranchTable& ATable);
