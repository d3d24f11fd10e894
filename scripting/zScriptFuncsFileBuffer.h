#pragma once
// Script library, group: the file buffer of a host (a whole file or a slice of it, bytes, words and
// text at offsets) and the byte-pattern search SearchSign with skips, scans, excluded and masked
// bytes.

#include "scripting/zScriptLibrary.h"

void AddFileBufferScriptFunctions(TScriptBranchTable& ATable);
