#pragma once
// The troubleshooting wizard engine: runs a wizard database ("<name>.qvt" in the database folder)
// without dialog. Every script is run in check mode; a script whose level reaches the fix level is
// run again in fix mode, its registry changes recorded in the undo file "<name>.zbk" of the backup
// store when asked. Findings go to the log and, as ITEM elements under the tag "WIZARD-<NAME>", to
// the XML logger of the engine thread context. The wizard dialog shares the script contract, the
// undo files and the backup ids. Every fix is recorded for undo when the caller asks for it: the
// undo file is written after each fix, and a fix whose records cannot be written is taken back.

#include <functional>
#include <vector>

#include "core/zLogSystem.h"
#include "rtl/RtlTypes.h"

class TZBackupEngine;

// The driver block appended (after CR LF) to a wizard script: it calls Check/Fix, or Check64/Fix64
// when the machine has a SysWOW64 folder, as the constant AFileName says ("CHECK", "FIX").
String WizardDriverBlock();
// The runnable text of a wizard script: the trimmed text, CR LF and the driver block.
String WizardScriptText(const String& AScriptText);
// The XML logger tag of a database: "WIZARD-" + the name without folder and extension, trimmed and
// upper-cased.
String WizardTagName(const String& ADBName);

// ACheckLevel 1 to 3: the lowest level that counts as a problem; AFixLevel: problems of at least
// this level are fixed (below 0: none); ACheckID >= 0 runs only that script. With AUseBackup every
// fix is recorded in the database's undo file under the script's backup id, and the log says how
// many fixes were made and where their undo is; an undo file whose records do not read lets no
// fix run (the problems are reported; the new records would replace the old ones). The number of
// problems found, -1 for a check level outside 1 to 3 or a database that does not load (also for a
// name that holds a folder: wizard databases lie in the database folder).
Integer ExecuteWizard(const String& ADBName, Integer ACheckLevel, Integer AFixLevel,
                      const TGUILink& AGUILink, const TSetupLink& ASetupLink, bool AUseBackup,
                      Integer ACheckID);

// The categories of the wizard window, in its order: the database (its name in the database
// folder, without ".qvt") and the caption's message key. The checks that other parts run on their
// own (the system-check report's "ESC" and "NET", the clean-up's "exc") are categories too, so
// that their fixes can be looked at and undone there.
struct TWizardCategory {
  const char16_t* DBName;
  const char16_t* Caption;
};
const std::vector<TWizardCategory>& WizardCategories();
// The caption key of a database's category; the name itself for a database of none.
String WizardCategoryCaption(const String& ADBName);

// The undo file of a wizard database: "<name>.zbk" (the name without folder and extension) in the
// backup store (no day folder). The wizard window and this engine keep the same file.
String WizardUndoFile(const String& ADBName);
// The backup id under which a script's fix is recorded: the database name without folder and
// extension, upper-cased, a point and the script's ID ("PRT.3").
String WizardBackupId(const String& ADBName, Cardinal AScriptID);
// Reads an undo file into the store, only as the regular file it was written as (a link put in
// its place would hand in another file's content as undo steps).
enum class TUndoFileLoad {
  Read,     // there was none, or it read whole
  Refused,  // a link or a file that does not open: not read (AWhy), replaced as itself on save
  Damaged   // the undo file is there and its records do not read (AWhy)
};
TUndoFileLoad LoadWizardUndoFile(TZBackupEngine& AEngine, const String& AFile, String& AWhy);
// Writes the whole store under a temporary name and renames it into place, so that the undo file
// of the earlier runs stays whole until the new one is. False when it is not on disk.
bool SaveWizardUndoFile(TZBackupEngine& AEngine, const String& AFile);
// Changes an undo file as it stands on the disk now, with the backup store locked against every
// other run of this computer meanwhile, so that two runs at once keep each other's records:
// AChange gets the records the file holds (none when there is none) and changes them; a store left
// empty removes the file. False (the reason in AWhy) when the file's records do not read, or the
// change is not on disk.
bool UpdateWizardUndoFile(const String& AFile, const std::function<void(TZBackupEngine&)>& AChange,
                          String* AWhy = nullptr);
// Adds the records of AEngine from AFirst on to the undo file (UpdateWizardUndoFile).
bool AppendWizardUndoRecords(const TZBackupEngine& AEngine, int AFirst, const String& AFile,
                             String* AWhy = nullptr);

// Registers ExecuteWizard as core's wizard runner (the registry clean-up after deletions and the
// system-check report run wizard databases through it). Called once at start.
void RegisterWizardRunner();
