#pragma once
// Deletion of files with the reboot fallback, and the quarantine: the routines every subsystem
// deletes and quarantines files through. QVTDeleteFile deletes, else renames to ".bak" and has it
// deleted at the next start of Windows; CopyToInfected stores a quarantine record (data file
// "qvtNNNNN.dta", or ".dte" scrambled, and its ".ini" description) in a day folder of a store.
// Process-wide treatment state: the reboot-needed flag and the deleted-files list.

#include <functional>
#include <memory>

#include "platform/WinTypes.h"
#include "rtl/Classes.h"
#include "rtl/IniFiles.h"
#include "rtl/RtlTypes.h"

// ---- Treatment state ---------------------------------------------------------------------------

// A deletion waits for the next start. Once set it stays set until ClearRebootNeeded (the shell
// does that at the start of a scan and of a list deletion).
bool IsRebootNeeded();
void SetRebootNeeded();
void ClearRebootNeeded();

// The files that the treatment of detected files deleted (exact texts, no duplicates).
TStringList& DeletedFilesList();

// What the treatment needs of the engine, which lives above core: engine start sets these. Unset,
// no file counts as known clean, the signature database has no date and there are no cure scripts.
struct TTreatmentLinks {
  // The clean-file check through the file-result cache (with trust check): 0 known clean, -1
  // unknown.
  std::function<Integer(const String& AFileName)> CheckFileSign;
  // The date of the signature database.
  std::function<TDateTime()> MainAVBaseDate;
  // The text of the cure script with that id (empty when unknown).
  std::function<String(Cardinal AScript)> GetCureScript;
};
TTreatmentLinks& TreatmentLinks();

// The clock of the day folders and record dates (Now unless a test sets another; empty restores
// Now).
void SetQuarantineClock(std::function<TDateTime()> AClock);

// ---- Deletion ----------------------------------------------------------------------------------

// True when the file was deleted, or renamed to ".bak" (whatever became of the scheduling). A file
// that is not there (a name outside the machine's volumes included) is said not found ($QVT0478)
// and answers false: nothing is renamed or scheduled for it. A folder is refused with a line
// ($QVT6580) and answers false, before anything of it is changed.
bool QVTDeleteFile(const String& AFileName, bool AResetACL);
// Schedules the delete for the next start: MoveFileExW on NT, "wininit.ini" [rename] on 9x.
bool DeleteFileOnReboot(const String& AFileName);
// The deletion at the next start on Windows without the NT kernel: "NUL=" + the name under the
// "[rename]" section of the wininit.ini file (the section added when missing); false when the
// file cannot be read or written.
bool AddWininitRename(const String& AIniFile, const String& AFileName);
bool ClearFileAttributes(const String& AFileName);
// Replaces the file's DACL by one that grants full control to Administrators and SYSTEM only
// (never a null DACL, which would open the file to everyone).
bool ResetFileSecurity(const String& AFileName);
// The same for a registry key below one of the four roots.
bool ResetRegKeySecurity(win::HKEY ARoot, const String& AKey);

// ---- Quarantine --------------------------------------------------------------------------------

// Storage folder: the base folder + AName + "\" [+ computer + "\"] [+ "YYYY-MM-DD\"], NormalizeDir
// form.
String GetQuarantineDir(const String& AName, bool ANoDate);

// Copies ACount bytes (0: the whole source from its start) from the source's position to the
// destination, combining each with the quarantine key byte when AScramble. Raises on a short read.
// AStoppable: the stop (EngineStopRequested) ends the copy at its next block with EAbort.
Int64 CopyStreamScrambled(TStream& ASource, TStream& ADest, bool AScramble, Int64 ACount,
                          bool AStoppable = false);

// What became of one quarantine request.
enum class TQuarantineResult {
  Stored,         // a new record was written
  AlreadyStored,  // the store holds a record of this file already
  Skipped,   // not to be quarantined: program folder, known clean, not an executable (QrOnlyEXE)
  Filtered,  // on the quarantine filter list
  Failed,    // the copy could not be made, or the file is not there; nothing was stored
  Stopped    // the stop ended the copy (the part copied is removed); nothing was stored
};

// The machine a record's file was taken from, as the record names it (keys Machine,
// MachineFolder, MachineName and HostSrc beside the others; a record written before them names
// none: Unknown).
enum class TRecordMachine { Unknown, ThisComputer, Image, Simulated };
struct TRecordOrigin {
  TRecordMachine Machine = TRecordMachine::Unknown;
  String Folder;    // an image's or a simulated machine's folder, a host path
  String Name;      // the machine's name (this computer's host name), when known
  String HostPath;  // a file of this computer: its host path ("/tmp/a.exe")
};
// Where a file of the examined machine comes from: a file on the drives of this computer's
// folders (the temporary and program drives, the user's view) is this computer's whatever is
// examined; any other of an image or a simulated machine is that machine's.
TRecordOrigin QuarantineOriginOf(const String& AFileName);
TRecordOrigin ReadRecordOrigin(TCustomIniFile& ARec);
// The machine examined now, as a record names it (an image or a simulated machine by its folder
// and computer name, this computer by its host name): undo records carry it.
TRecordOrigin ExaminedMachineOrigin();
// The word a record names the kind of its machine with ("Host", "Image", "Simulated"; empty for
// Unknown), and an origin from the three words a record keeps (kind, folder, computer name). An
// image or simulated machine without a folder names none, unless AFolderless (a machine held in
// memory only, which has none, made the record).
String RecordMachineWord(TRecordMachine AMachine);
TRecordOrigin RecordOriginOf(const String& AWord, const String& AFolder, const String& AName,
                             bool AFolderless = false);
// The origin as the windows and the log name it, in message-key form ("$QVT3111 /mnt/win").
String RecordOriginText(const TRecordOrigin& AOrigin);
// True when the record's machine is the one examined now (never for Unknown).
bool IsExaminedMachine(const TRecordOrigin& AOrigin);
// True when this computer's program wrote the record as it stands: its seal (key Seal, a keyed
// digest of the source, the data file's name and the keys of the machine) was made with the key
// the program keeps in its folder ("qvt.key", made at its first record, readable by its owner
// only). A record of a store copied from elsewhere, one on an examined disk, or one changed since
// has none that holds.
bool RecordSealed(TCustomIniFile& ARec);
// Whether a record's data file (AData, open for reading) holds what the record says: the size it
// gives (none for a copy from the raw volume) and its digests, MD5 of the data as stored and, for
// the scrambled store, EncryptedMD5 of it and MD5 of the file it unscrambles to. The seal covers
// these keys. False, with the reason in AWhy, when it does not (or the record gives no digest).
bool RecordDataMatches(TCustomIniFile& ARec, TStream& AData, String& AWhy);
// A host path as a record may name the file it goes back to: absolute, in its normal form (no
// empty, "." or ".." component, no control character).
bool IsNormalHostPath(const String& APath);

// A folder of a store locked against the other programs of this computer that change it (flock
// on the folder itself, held until the object goes): records are numbered and the undo store is
// updated by one writer at a time. A folder that cannot be opened is not locked.
class TStoreFolderLock {
 public:
  explicit TStoreFolderLock(const String& AFolder);
  ~TStoreFolderLock();
  TStoreFolderLock(const TStoreFolderLock&) = delete;
  TStoreFolderLock& operator=(const TStoreFolderLock&) = delete;

 private:
  int FFd = -1;
};

// Changes the program's own settings file (an INI file beside the program that every run of this
// computer shares): under the lock of its folder the file is read as it stands, AChange edits it
// and it is written whole (WriteWholeFile), so two runs at once keep each other's changes and no
// reader meets half a file. False, with the reason in AWhy, when the file was not written.
bool UpdateSettingsFile(const String& AFile, const std::function<void(TCustomIniFile&)>& AChange,
                        String* AWhy = nullptr);

// One record in the day folder of AStoreName. True when a new record was written. A file the day
// folder holds already (the same file of the same machine, in the same view where the view
// matters, whose data have the same digest) is found by its digest and stores nothing
// (AlreadyStored); the callers say so (SayAlreadyStored), CopyToInfectedEx does itself.
bool StoreQuarantineRecord(const String& AFileName, const String& AComment,
                           const String& AStoreName, bool AIs64);
TQuarantineResult StoreQuarantineRecordEx(const String& AFileName, const String& AComment,
                                          const String& AStoreName, bool AIs64);
// The line of a request that found its file stored already ($QVT7700).
void SayAlreadyStored(const String& AFileName);

// Records the file in the 32-bit view and, on 64-bit Windows, in the 64-bit view. False when the
// filter list excludes the file or when a copy failed or was stopped (the caller must then not
// delete the file); true when every view holds a record, already held one or was skipped on
// purpose. A stop ends the request in the view it reached (CopyToInfectedEx: Stopped).
bool CopyToInfected(const String& AFileName, const String& AComment, const String& AStoreName);
TQuarantineResult CopyToInfectedEx(const String& AFileName, const String& AComment,
                                   const String& AStoreName);

// The data file of a record (its ".ini"): the record's "Infected" name in the record's own folder.
// False when the name is not a bare data-file name (a name from a record never leaves its folder).
bool QuarantineDataFileName(const String& AIniFileName, String& ADataFileName);
// Opens a file of a store (a record's data file, the undo store of the Backup store) for reading,
// never through a link and only when it is a regular file (one replaced by a link to another file
// would hand out that file). Null, with the reason in AWhy, when it cannot be used.
std::unique_ptr<TStream> OpenQuarantineData(const String& ADataFileName, String& AWhy);

// Empties a folder of a store of its record files: the files directly in it whose extension is
// ".ini", ".dta", ".dte" or ".new" (a description cut off in its write) (and ".dat" when
// AWithDat), without regard to case; other files and
// every link stay. With ARecurse the same is done in each subfolder (never through a link), each
// removed once emptied. Last the folder itself is removed when nothing else is left in it. A
// record file that cannot be deleted is logged. True when nothing is left at the folder's name.
bool DeleteQuarantineFolder(const String& AFolder, bool AWithDat, bool ARecurse);

// The scan's "delete" treatment of one detected file: copy into "Infected" first when that option
// is on (a failed copy leaves the file in place and answers false), clean the file's COM class
// registrations when AUnregister, delete with the reboot fallback, then run the cure script.
bool DeleteInfectedFile(const String& AFileName, const String& AVirusName, Cardinal ACureScript,
                        bool AUnregister);

// Removes every HKEY_CLASSES_ROOT\CLSID class whose InprocServer32 names the file (in the current
// registry view). Answers the number of classes removed.
Integer UnregisterComServerFile(const String& AFileName);

// "RSAH" letters of the attributes (lower case when absent); empty when the file is not found.
String FileAttrLetters(const String& AFileName);
