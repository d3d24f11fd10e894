#pragma once
// Script library, group: the two dialogs (MessageDlg, ShowMessage) through the system's translated
// message box.

#include "scripting/zScriptLibrary.h"

void AddDialogScriptFunctions(TScriptBranchTable& ATable);
