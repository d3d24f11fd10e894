#pragma once
// Script library, group: registry backup, backup files and registry search (BackupRegKey,
// SaveBackupData, SaveBackupDataSt, RegSearch). Backups are dated files of the "Backup" store;
// a backup name from a script names a file in that store and never a path outside it.

#include "rtl/RtlTypes.h"
#include "scripting/zScriptLibrary.h"

void AddRegBackupScriptFunctions(TScriptBranchTable& ATable);

// The file a backup is written to: the day folder of the "Backup" store + the name's stem + "_" +
// the local time "YYYYMMDD-HHNNSS" (+ "_" + k, two digits or more, for the k-th taken name) + the
// extension (AExt, or the name's own one when AExt is empty). Characters that could leave the
// store (folder separators, drive colons, wildcards, control characters) become "_". The folder
// is created when missing; empty when it cannot be.
String NewBackupFileName(const String& ABackupName, const String& AExt);
