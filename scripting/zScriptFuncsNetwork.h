#pragma once
// Script library, group: network and ZIP: downloads (the HTTP file loader), the FTP upload
// (zNetClients), the host-name lookup, ping (core's PingHost) and the two ZIP functions (member
// names kept inside the target folder). WMI lives in zScriptFuncsWmi, the dialogs in
// zScriptFuncsDialogs.

#include "scripting/zScriptLibrary.h"

void AddNetworkScriptFunctions(TScriptBranchTable& ATable);
