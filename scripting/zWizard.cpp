#include "scripting/zWizard.h"

#include <chrono>
#include <climits>
#include <memory>
#include <thread>

#include "core/zBackupEngine.h"
#include "core/zEngineContext.h"
#include "core/zPackedText.h"
#include "core/zQuarantine.h"
#include "core/zRedirectors.h"
#include "core/zRunShortfalls.h"
#include "core/zScriptServices.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "engine/zScriptDB.h"
#include "investigation/zXMLLogger.h"
#include "platform/WinFile.h"
#include "rtl/Classes.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"

namespace {

const char16_t kDriver64[] =
    u" begin if AFilename = 'FIX' then OutRes := IntToStr(Fix64) else if AFilename = 'SUPERFIX' "
    u"then begin SetupQVT('ExtDelete=Y');OutRes := IntToStr(Fix64); end else OutRes := "
    u"IntToStr(Check64); end.";
const char16_t kDriver32[] =
    u" begin if AFilename = 'FIX' then OutRes := IntToStr(Fix) else if AFilename = 'SUPERFIX' "
    u"then begin SetupQVT('ExtDelete=Y');OutRes := IntToStr(Fix); end else OutRes := "
    u"IntToStr(Check); end.";

bool IsPlainName(const String& AName) {
  return !AName.empty() && AName.find_first_of(u"\\/:") == String::npos && AName != u"." &&
         AName != u"..";
}

// The database's name without folder and extension.
String BareName(const String& ADBName) {
  return Trim(ChangeFileExt(ExtractFileName(Trim(ADBName)), String()));
}

class TScriptWizardRunner : public TWizardRunner {
 public:
  Integer ExecuteWizard(const String& AName, Integer ACheckLevel, Integer AFixLevel,
                        Integer ACheckID, bool AUseBackup, const TGUILink& AGUILink,
                        const TSetupLink& ASetupLink) override {
    return ::ExecuteWizard(AName, ACheckLevel, AFixLevel, AGUILink, ASetupLink, AUseBackup,
                           ACheckID);
  }
};

}  // namespace

String WizardDriverBlock() { return GetSysWow64Folder().empty() ? kDriver32 : kDriver64; }

String WizardScriptText(const String& AScriptText) {
  return Trim(AScriptText) + u"\r\n" + WizardDriverBlock();
}

String WizardTagName(const String& ADBName) { return u"WIZARD-" + UpperCase(BareName(ADBName)); }

const std::vector<TWizardCategory>& WizardCategories() {
  // The sixth category was named in Russian only; its message key speaks both languages.
  static const std::vector<TWizardCategory> categories = {
      {u"tsw", u"$QVT1243"}, {u"bt", u"$QVT1242"},  {u"prt", u"$QVT1241"},
      {u"scu", u"$QVT1644"}, {u"pup", u"$QVT1810"}, {u"prs", u"$QVT2508"},
      {u"ESC", u"$QVT6640"}, {u"NET", u"$QVT6641"}, {u"exc", u"$QVT6642"}};
  return categories;
}

String WizardCategoryCaption(const String& ADBName) {
  const String name = BareName(ADBName);
  for (const TWizardCategory& c : WizardCategories())
    if (SameText(name, c.DBName)) return c.Caption;
  return name;
}

String WizardUndoFile(const String& ADBName) {
  return GetQuarantineDir(u"Backup", true) + BareName(ADBName) + u".zbk";
}

String WizardBackupId(const String& ADBName, Cardinal AScriptID) {
  return UpperCase(BareName(ADBName)) + u"." + IntToStr(Int64(AScriptID));
}

TUndoFileLoad LoadWizardUndoFile(TZBackupEngine& AEngine, const String& AFile, String& AWhy) {
  if (!FileExistsW(AFile)) return TUndoFileLoad::Read;
  try {
    std::unique_ptr<TStream> in = OpenQuarantineData(AFile, AWhy);
    if (!in) return TUndoFileLoad::Refused;
    TMemoryStream ms;
    ms.LoadFromStream(*in);
    if (AEngine.LoadBackupDB(ms)) return TUndoFileLoad::Read;
    AWhy = AEngine.LastError();
  } catch (const Exception& e) {
    AWhy = e.Message;
  }
  return TUndoFileLoad::Damaged;
}

bool SaveWizardUndoFile(TZBackupEngine& AEngine, const String& AFile) {
  try {
    TMemoryStream ms;
    AEngine.SaveBackupDB(ms);
    return WriteWholeFile(AFile, ms.Memory(), size_t(ms.Size()), true);
  } catch (const Exception&) {
    return false;
  }
}

bool UpdateWizardUndoFile(const String& AFile, const std::function<void(TZBackupEngine&)>& AChange,
                          String* AWhy) {
  SafeForceDirectories(ExtractFilePath(AFile));
  const TStoreFolderLock lock(ExtractFilePath(AFile));
  TZBackupEngine disk;
  String why;
  if (LoadWizardUndoFile(disk, AFile, why) == TUndoFileLoad::Damaged) {
    // Its records would be replaced by the new ones alone: nothing is written.
    if (AWhy) *AWhy = why;
    NoteNotWritten();
    return false;
  }
  AChange(disk);
  if (disk.Count() == 0) {
    if (!FileExistsW(AFile) || win::DeleteFileW(AFile.c_str())) return true;
    if (AWhy) *AWhy = ErrorCodeText(win::GetLastError());
    NoteNotWritten();
    return false;
  }
  if (SaveWizardUndoFile(disk, AFile)) return true;
  if (AWhy) *AWhy = u"not written";
  return false;
}

bool AppendWizardUndoRecords(const TZBackupEngine& AEngine, int AFirst, const String& AFile,
                             String* AWhy) {
  return UpdateWizardUndoFile(
      AFile, [&](TZBackupEngine& ADisk) { ADisk.CopyRecords(AEngine, AFirst); }, AWhy);
}

Integer ExecuteWizard(const String& ADBName, Integer ACheckLevel, Integer AFixLevel,
                      const TGUILink& AGUILink, const TSetupLink&, bool AUseBackup,
                      Integer ACheckID) {
  TEngineContext& ctx = EngineContext();
  const String tag = WizardTagName(ADBName);
  if (ctx.XMLLogger) ctx.XMLLogger->ClearByName(tag);
  if (ACheckLevel < 1 || ACheckLevel > 3) return -1;
  if (AFixLevel < 0) AFixLevel = INT_MAX;
  // The name chooses a file of the database folder and of the backup store, never another place.
  const String name = Trim(ADBName);
  if (!IsPlainName(name)) return -1;
  const String dbName = ChangeFileExt(name, u".qvt");
  const String undoFile = WizardUndoFile(name);

  auto host = std::make_unique<TQvtUserScript>();
  TCustomScripts db;
  std::unique_ptr<TZBackupEngine> backup;
  if (AUseBackup) {
    SafeForceDirectories(ExtractFilePath(undoFile));
    backup = std::make_unique<TZBackupEngine>();
    // The records of earlier runs are kept with the new ones: a store whose records do not read
    // would be replaced by the new records alone, so no fix runs then. What stands in its place
    // without being it (a link) is not read, and the new store replaces it as itself.
    String why;
    switch (LoadWizardUndoFile(*backup, undoFile, why)) {
      case TUndoFileLoad::Read:
        break;
      case TUndoFileLoad::Refused:
        AddToLog(u"$QVT2108 " + LogFileName(undoFile) + u" (" + why + u")", ltError);
        break;
      case TUndoFileLoad::Damaged:
        AddToLog(u"$QVT6633 " + LogFileName(undoFile) + u" (" + why + u")", ltError);
        AFixLevel = INT_MAX;
        break;
    }
  }
  if (!db.LoadBinDatabase(ShellSettings().DatabaseFolder + dbName)) return -1;

  Integer result = 0;
  host->QurantinePath = GetQuarantineDir(u"Quarantine", false);
  host->GUILink = AGUILink;
  host->QuietStop = true;
  const Integer count = Integer(db.Scripts.size());
  host->CallGUILink(1, u"MAIN-PROGRESS-POS", u"0");
  host->CallGUILink(1, u"MAIN-PROGRESS-MAX", IntToStr(count));
  if (TzProgress* p = ThreadProgress()) p->AddProgressMax(count);
  TRedirectorsModeGuard mode;
  Integer fixes = 0;
  bool stopped = false, undoWritten = false;
  try {
    for (Integer i = 0; i < count; ++i) {
      const TQVTCustomScript& s = db.Scripts[size_t(i)];
      if (ACheckID >= 0 && s.ID != Cardinal(ACheckID)) continue;
      if (TzProgress* p = ThreadProgress()) p->ProgressStep(1);
      if (ctx.STOP) {
        stopped = true;
        break;
      }
      host->CallGUILink(1, u"MAIN-PROGRESS-POS", IntToStr(i));
      String text = WizardScriptText(AnsiToString(ExpandPackedString(s.CompressedText)));
      const String caption = TranslateStr(AnsiToString(ExpandPackedString(s.CompressedName)));
      if (i % 5 == 0) host->CallGUILink(1, u"MAIN-STATUSBAR", u"$QVT0747 " + caption);
      // What this script changes is recorded under its own backup id, after the earlier records.
      const int recorded = backup ? backup->Count() : 0;
      if (backup) backup->SetBackupId(WizardBackupId(name, s.ID));
      bool found = false, fixed = false, refused = false;
      String why;
      try {
        host->BackupEngine = backup.get();
        if (host->ExecuteScript(u"CHECK", text, String(), false)) {
          SetRedirectorsMode(0);
          AddToDebugLog(dbName + u" = " + IntToStr(Int64(s.ID)) + u" = " + host->OutRes);
          const Integer level = StrToIntDef(host->OutRes, 0);
          if (level >= 1 && level >= ACheckLevel) {
            found = true;
            ++result;
            AddToLog(u" >> " + caption, ltFinding);
            if (level >= AFixLevel) {
              SetRedirectorsMode(0);
              // A fix is made only when the machine took each of its changes (and its hives
              // reached the disk, which the run's end writes).
              const TRefusalWatch watch;
              fixed = host->ExecuteScript(u"FIX", text, String(), false);
              refused = watch.Refused();
              if (refused) why = watch.Why(u"$QVT7201");
            }
          }
        }
      } catch (const Exception&) {
        AddToDebugLog(u"Error [1], script id = " + IntToStr(Int64(s.ID)));
      }
      host->BackupEngine = nullptr;
      if (refused) {
        // Not fixed: its records name changes that did not happen, and what it did change is
        // taken back, so that the machine stays as the line says.
        fixed = false;
        if (backup && backup->Count() > recorded) {
          TZBackupEngine undo;
          undo.TakeRecords(*backup, recorded);
          undo.UndoChanges(WizardBackupId(name, s.ID), true);
        }
        AddToLog(u" >>> " + caption + u" - $QVT7202 (" + why + u")", ltError);
      }
      // A change is kept only with its undo on disk: one whose records cannot be written is taken
      // back at once, and no further fix runs. The records go into the undo file as it stands
      // now, beside those other runs added meanwhile.
      if (backup && backup->Count() > recorded &&
          AppendWizardUndoRecords(*backup, recorded, undoFile)) {
        undoWritten = true;
      } else if (backup && backup->Count() > recorded) {
        TZBackupEngine undo;
        undo.TakeRecords(*backup, recorded);
        undo.UndoChanges(WizardBackupId(name, s.ID), true);
        NoteNotWritten();
        AddToLog(u"$QVT6634 " + caption + u" (" + LogFileName(undoFile) + u")", ltError);
        fixed = false;
        AFixLevel = INT_MAX;
      }
      if (fixed) {
        ++fixes;
        AddToLog(u" >>> " + caption + u" - $QVT1600", ltFinding);
      }
      if (found && ctx.XMLLogger)
        ctx.XMLLogger->AddItem(tag, u"<ITEM ID=\"" + IntToStr(Int64(s.ID)) + u"\" Level=\"" +
                                        host->OutRes + u"\" Fixed=\"" + (fixed ? u"1" : u"0") +
                                        u"\" />");
      WipeString(text);
      if (host->StopF()) {  // a stop ended the script: the search ends with it
        ProcessAppMessages();
        stopped = true;
        break;
      }
      if (ShellSettings().SleepScanTime > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ShellSettings().SleepScanTime));
      host->CallGUILink(1, u"MAIN-PROGRESS-POS", IntToStr(i));
      if (i % 5 == 0) ProcessAppMessages();
    }
  } catch (...) {
    AddToDebugLog(u"Error [2], script id = " + IntToStr(ACheckID));
  }
  host->BackupEngine = nullptr;
  if (!stopped) host->CallGUILink(1, u"MAIN-STATUSBAR", u"");
  // What was changed, and where it can be undone: the undo file, and the wizard window's Undo page
  // of the database's category.
  if (undoWritten && fixes > 0)
    AddToLog(u"$QVT6630 " + IntToStr(fixes) + u". $QVT6631 " + LogFileName(undoFile) +
                 u" ($QVT6632 \"$QVT1245\", \"$QVT1607\", $QVT1244 \"" +
                 WizardCategoryCaption(name) + u"\").",
             ltFinding);
  return result;
}

void RegisterWizardRunner() {
  static TScriptWizardRunner runner;
  SetWizardRunner(&runner);
}
