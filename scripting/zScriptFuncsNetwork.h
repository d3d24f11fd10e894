#pragma once
// Script library, group: network, WMI, ZIP and dialogs. Built: the host-name lookup. Downloads,
// FTP upload, ping, WMI and ZIP_CreateArchive are not built yet; ZIP_ExtractArchive is, with member
// names kept inside the target folder. The dialogs live in zScriptFuncsDialogs.

#include "scripting/zScriptLibrary.h"

void AddNetworkScriptFunctions(TScriptBranchTable& ATable);
