#pragma once
// Script library, group: User account and system version functions.

#include "scripting/zScriptLibrary.h"

class TStrings;

void AddAccountScriptFunctions(TScriptBranchTable& ATable);

// The local computer's password and lockout policy and the settings of the account AName as
// name=value lines of AList (a line replaced or added; an empty value removes its line; other
// lines stay); reads that fail write nothing. False only for an empty name or no list.
bool FillUserInfo(const String& AName, TStrings* AList);
