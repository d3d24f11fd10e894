#pragma once
// Script library, group: Registry functions over the host's registry object, with undo records
// before every change.

#include "scripting/zScriptLibrary.h"

void AddRegistryScriptFunctions(TScriptBranchTable& ATable);

// The text read of RegKeyStrParamRead, for the other groups (GetComputerComments): empty on any
// failure.
String RegKeyStrParamReadOp(TQvtUserScript& AHost, const String& ARoot, const String& AName,
                            const String& AParam, const String& ARedirMode);
// The key deletion of RegKeyDel (DeleteService); true when deleted.
bool RegKeyDelOp(TQvtUserScript& AHost, const String& ARoot, const String& AName,
                 const String& ARedirMode);
// The value deletion of RegKeyParamDel (DelCLSID); true when deleted.
bool RegKeyParamDelOp(TQvtUserScript& AHost, const String& ARoot, const String& AName,
                      const String& AParam, const String& ARedirMode);
