#pragma once
// Script library, group: File and folder functions: existence tests, sizes, versions, digests, copy
// and rename, folder creation, attributes and searches into script string lists.

#include "scripting/zScriptLibrary.h"

void AddFilesScriptFunctions(TScriptBranchTable& ATable);
