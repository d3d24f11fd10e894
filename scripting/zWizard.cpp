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

String WizardTagName(const String& ADBName) {
  return u"WIZARD-" + UpperCase(Trim(ChangeFileExt(ExtractFileName(ADBName), String())));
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
  const String backupDir = GetQuarantineDir(u"Backup", true);
  const String undoFile = backupDir + ChangeFileExt(name, u".zbk");

  auto host = std::make_unique<TQvtUserScript>();
  TCustomScripts db;
  std::unique_ptr<TZBackupEngine> backup;
  if (AUseBackup) {
    SafeForceDirectories(backupDir);
    backup = std::make_unique<TZBackupEngine>();
    try {
      // The undo store of earlier runs, only as the regular file it was written as: a link put in
      // its place would hand in another file's content as undo steps.
      String why;
      if (FileExistsW(undoFile)) {
        if (std::unique_ptr<TStream> in = OpenQuarantineData(undoFile, why)) {
          TMemoryStream ms;
          ms.LoadFromStream(*in);
          backup->LoadBackupDB(ms);
        } else {
          AddToLog(u"$QVT2108 " + DisplayFileName(undoFile) + u" (" + why + u")", ltError);
        }
      }
    } catch (const Exception&) {
    }
  }
  if (!db.LoadBinDatabase(ShellSettings().DatabaseFolder + dbName)) return -1;
  const int loadedRecords = backup ? backup->Count() : 0;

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
  bool stopped = false;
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
      try {
        host->BackupEngine = backup.get();
        if (host->ExecuteScript(u"CHECK", text, String(), false)) {
          SetRedirectorsMode(0);
          AddToDebugLog(dbName + u" = " + IntToStr(Int64(s.ID)) + u" = " + host->OutRes);
          const Integer level = StrToIntDef(host->OutRes, 0);
          if (level >= 1 && level >= ACheckLevel) {
            ++result;
            AddToLog(u" >> " + caption, ltFinding);
            bool fixed = false;
            if (level >= AFixLevel) {
              SetRedirectorsMode(0);
              if (host->ExecuteScript(u"FIX", text, String(), false)) {
                fixed = true;
                ++fixes;
                AddToLog(u" >>> " + caption + u" - $QVT1600", ltFinding);
              }
            }
            if (ctx.XMLLogger)
              ctx.XMLLogger->AddItem(tag, u"<ITEM ID=\"" + IntToStr(Int64(s.ID)) + u"\" Level=\"" +
                                              host->OutRes + u"\" Fixed=\"" +
                                              (fixed ? u"1" : u"0") + u"\" />");
          }
        }
      } catch (const Exception&) {
        AddToDebugLog(u"Error [1], script id = " + IntToStr(Int64(s.ID)));
      }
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
  if (!stopped) host->CallGUILink(1, u"MAIN-STATUSBAR", u"");
  // The undo store is saved whenever a fix changed something, a stopped run included: the changes
  // made before the stop stay on the machine, and without their records they could not be undone.
  if (backup && (fixes > 0 || backup->Count() > loadedRecords)) {
    try {
      // Whole under a temporary name and renamed into place: the undo store of the earlier
      // runs stays whole until the new one is.
      TMemoryStream ms;
      backup->SaveBackupDB(ms);
      if (!WriteWholeFile(undoFile, ms.Memory(), size_t(ms.Size()), true))
        AddToLog(u"$QVT2102 " + DisplayFileName(undoFile), ltError);
    } catch (const Exception&) {
    }
  }
  host->BackupEngine = nullptr;
  return result;
}

void RegisterWizardRunner() {
  static TScriptWizardRunner runner;
  SetWizardRunner(&runner);
}
