#pragma once
// Script library, group: file deletion (DeleteFile in the native and the 64-bit view,
// DeleteDirectory, DeleteFileMask); every name a script asks to delete is recorded in the run's
// DeletedFilesList.

#include "scripting/zScriptLibrary.h"

void AddDeletionScriptFunctions(TScriptBranchTable& ATable);
