#pragma once
// TInfectedView: the browser of one quarantine store, "Quarantine" (files copied aside for study)
// or "Infected" (copies of files the scanner deleted), day by day: the day folders of the store,
// the records of the chosen day (source path, comment, data file, size) with check marks, and the
// commands on the checked records: restore, delete, pack into a password-protected ZIP archive;
// whole days deleted, the store emptied, the automatic quarantine and the quarantine by list
// started from here. The same class works unseen for the archive script functions
// (ArchiveQuarantineFolder).
//
// The records are written by the quarantine copy of the core (CopyToInfected); this window only
// reads them, copies them back and deletes them. A name read from a record never chooses where a
// file is written: the data file lies in the record's own folder, and a restore goes back only to
// the full path the record names, on the machine it names, never over an existing file.

#include <functional>
#include <vector>

#include "rtl/RtlTypes.h"
#include "shell/uControls.h"

// One row of lvFiles: a record of the shown day.
struct TInfectedRecord {
  String IniFile;    // the record's ".ini", full path
  String Src;        // full source path as written ("?" when the record has none)
  String Shown;      // the file as the log names it: a file of this computer by its host path
  String Machine;    // the machine the file was taken from, translated
  String Virus;      // comment or detection name ("?")
  String Infected;   // data file name ("?")
  String Size;       // size in bytes as written ("?")
  String SizeShown;  // the size in B, KB or MB ("?")
  bool Checked = false;
};

// What became of one record on restore.
enum class TRestoreResult { Restored, Exists, Refused, Failed };

class TInfectedView {
 public:
  TInfectedView();

  String Caption;
  String HelpKeyword = u"t_infected";
  String InfectedFolder;         // the storage folder, ending in "\"
  String InfectedFolderCaption;  // the translated caption
  String StatusBarText;          // the status of the shown day
  Integer SortKey = 0;           // the Tag of the column last clicked

  // Controls.
  TPanelState gbDirList{u"gbDirList"};
  TItemsState lbDirList{u"lbDirList"};  // the day folders; ItemIndex the selected one
  TButtonState mbDeleteFolder{u"mbDeleteFolder"}, mbClearQurantine{u"mbClearQurantine"};
  TMenuItemState pmDirRefresh{u"pmDirRefresh"}, pmCheckAll{u"pmCheckAll"},
      pmUncheckAll{u"pmUncheckAll"}, pmInvertChecks{u"pmInvertChecks"},
      pmFilesRefresh{u"pmFilesRefresh"};
  // Captions of lvFiles by Tag: 0 the file, 1 the comment, 2 the data file, 3 the size, 4 the
  // machine; ColumnTags the Tags in the order the columns are shown.
  std::vector<String> Columns;
  std::vector<Integer> ColumnTags;
  std::vector<TInfectedRecord> lvFiles;  // the rows, in the shown order
  Integer Selected = -1;                 // the selected row (-1: none), whatever the checks
  String StatusBar;                      // the shown status text
  TButtonState sbDeleteFiles{u"sbDeleteFiles"}, sbCreateArchive{u"sbCreateArchive"},
      sbRunAutoqurantine{u"sbRunAutoqurantine"}, sbRunAddByList{u"sbRunAddByList"},
      sbRestoreFile{u"sbRestoreFile"};
  static constexpr Integer MinWidth = 682, MinHeight = 470;

  // The selected day folder; empty when none is selected.
  String TekInfectedDir() const;

  // Opens the store AFolder ("Quarantine" or "Infected") with the caption key AFolderCaption.
  // With AModalVisible the window is shown through the service and the answer is whether it
  // closed with OK; otherwise nothing is shown and the answer is true.
  bool Execute(const String& AFolder, const String& AFolderCaption, bool AModalVisible);

  // The day folders of the store, the newest selected, its records shown.
  void RefreshDirList();
  // The records of ADay ("YYYY-MM-DD"), sorted by SortKey, and the status text.
  void RefreshFileList(const String& ADay);
  // A click on a day.
  void SelectDay(Integer AIndex);
  // A click on a column header (its Tag); the selected record stays selected.
  void SortBy(Integer ATag);
  // The selected row moved (-1: none).
  void Select(Integer ARow);
  // The check marks; each change shows the checked count and size.
  void SetChecked(size_t ARow, bool AChecked);
  void CheckAll();
  void UncheckAll();
  void InvertChecks();
  void CheckChanged();
  Integer CheckedCount() const;

  // Commands.
  void sbRestoreFileClick();
  void sbDeleteFilesClick();
  void sbCreateArchiveClick();
  void mbDeleteFolderClick();
  void mbClearQurantineClick();
  void sbRunAutoqurantineClick();
  void sbRunAddByListClick();

  // Copies one record back to its source path (see the unit's comment) when the machine examined
  // now is the one its file was taken from; a record that does not say its machine only after a
  // question that names the host path it would write. Logs what it did.
  TRestoreResult RestoreRecord(const TInfectedRecord& ARecord);
  // Packs the checked records (data file and ".ini", under their day folder) and the info files
  // (";" between names, under "INFO/") into the ZIP archive AArchiveName, encrypted with APasswd
  // when it is not empty. The archive is written to a new file beside it and takes its name only
  // when complete. True when it was written with everything asked for; a file that could not be
  // read is logged, left out, and makes the answer false.
  bool CreateArchive(const String& AArchiveName, const String& APasswd, const String& AQrInfoFiles);
  // Deletes the record files of a day folder of this store and the folder; refused (with the
  // error box) for any other folder. True when the folder no longer exists.
  bool DeleteDayFolder(const String& AFolder);

  // "NNNN-NN-NN" with a decimal digit in every N.
  static bool IsDayFolderName(const String& AName);
  // A size as the list and the status show it: bytes below 1 KB, kilobytes below 1 MB, else
  // megabytes (message-key form: "68 $QVT6586", "1.5 $QVT1191", "2.25 $QVT1190").
  static String SizeText(Int64 ABytes);

 private:
  String CheckedStatus() const;
  // The rows Restore and Delete act on: the checked ones, else the selected one (AName the file
  // of the one row, for the question; empty for several). None: said in a box, and false.
  bool PickRows(std::vector<size_t>& ARows, String& AName) const;
  // The records of a day folder of this store.
  Integer RecordCount(const String& ADay) const;
};

// Shows a prepared browser modally; true when it closed with OK.
using TInfectedViewService = std::function<bool(TInfectedView& AView)>;
void SetInfectedViewService(TInfectedViewService AService);
bool HasInfectedViewService();

// The menu's launcher: creates the browser over the store AFolder with the caption key
// AFolderCaption, shows it and frees it.
bool ShowInfectedView(const String& AFolder, const String& AFolderCaption);

// Packs every record of the newest day of the store AFolder into the archive, unseen.
bool ArchiveQuarantineFolder(const String& AFolder, const String& AArchiveName,
                             const String& APasswd, const String& AQrInfoFiles);
