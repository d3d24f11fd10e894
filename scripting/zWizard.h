#pragma once
// The troubleshooting wizard engine: runs a wizard database ("<name>.qvt" in the database folder)
// without dialog. Every script is run in check mode; a script whose level reaches the fix level is
// run again in fix mode, its registry changes recorded in the undo file "<name>.zbk" of the backup
// store when asked. Findings go to the log and, as ITEM elements under the tag "WIZARD-<NAME>", to
// the XML logger of the engine thread context. The wizard dialog shares the script contract.

#include "core/zLogSystem.h"
#include "rtl/RtlTypes.h"

// The driver block appended (after CR LF) to a wizard script: it calls Check/Fix, or Check64/Fix64
// when the machine has a SysWOW64 folder, as the constant AFileName says ("CHECK", "FIX").
String WizardDriverBlock();
// The runnable text of a wizard script: the trimmed text, CR LF and the driver block.
String WizardScriptText(const String& AScriptText);
// The XML logger tag of a database: "WIZARD-" + the name without folder and extension, trimmed and
// upper-cased.
String WizardTagName(const String& ADBName);

// ACheckLevel 1 to 3: the lowest level that counts as a problem; AFixLevel: problems of at least
// this level are fixed (below 0: none); ACheckID >= 0 runs only that script. The number of
// problems found, -1 for a check level outside 1 to 3 or a database that does not load (also for
// a name that holds a folder: wizard databases lie in the database folder).
Integer ExecuteWizard(const String& ADBName, Integer ACheckLevel, Integer AFixLevel,
                      const TGUILink& AGUILink, const TSetupLink& ASetupLink, bool AUseBackup,
                      Integer ACheckID);

// Registers ExecuteWizard as core's wizard runner (the registry clean-up after deletions and the
// system-check report run wizard databases through it). Called once at start.
void RegisterWizardRunner();
