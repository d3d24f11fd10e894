#include "engine/zScriptDB.h"

#include "core/zDBContainer.h"

TScriptDatabase::TScriptDatabase(const String& ADatabasePath, const char16_t* AFileName, int ARow)
    : FDatabasePath(ADatabasePath), FFileName(AFileName), FRow(ARow) {}

bool TScriptDatabase::LoadBinDatabase() {
  FScripts.clear();
  FIncompleteLoad.clear();
  return LoadDatabaseGuarded([&] { return LoadBinDatabaseFile(FDatabasePath + FFileName, true); });
}

bool TScriptDatabase::LoadBinDatabaseFile(const String& AFileName, bool AMainBase) {
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, FRow, [&](const String& e) { AddError(e); })) return false;
  if (AMainBase) MainDBDate = db.Header.Date;
  // A body that ends before its records do is a damaged file: the scripts read before the damage
  // are kept and the file counts as loaded, with the damage in LastError and IncompleteLoad.
  if (!db.ReadRecords(db.Header.RecCount, FScripts, [&](TQVTSysChkScript& s) {
        return db.ReadText16(s.CompressedName) && db.ReadText16(s.CompressedText);
      })) {
    const String damaged = DBErrorDamaged(AFileName);
    AddError(damaged);
    FIncompleteLoad += (FIncompleteLoad.empty() ? u"" : u";") + damaged;
  }
  return true;
}

void TScriptDatabase::AddError(const String& AText) {
  if (!FLastError.empty()) FLastError += u";";
  FLastError += AText;
}

TSystemCheck::TSystemCheck(const String& p) : TScriptDatabase(p, u"syscheck.qvt", DB_ROW_GENERAL) {}
TSystemRepair::TSystemRepair(const String& p) : TScriptDatabase(p, u"repair.qvt", DB_ROW_GENERAL) {}
TESSystem::TESSystem(const String& p) : TScriptDatabase(p, u"neurale.qvt", DB_ROW_GENERAL) {}
TStdScripts::TStdScripts(const String& p) : TScriptDatabase(p, u"scripts.qvt", DB_ROW_GENERAL) {}
TSystemIPU::TSystemIPU(const String& p) : TScriptDatabase(p, u"sysipu.qvt", DB_ROW_GENERAL) {}
TBackupScripts::TBackupScripts(const String& p)
    : TScriptDatabase(p, u"backup.qvt", DB_ROW_MANAGERS) {}

// ---- TCustomScripts ----

bool TCustomScripts::LoadBinDatabase(const String& ADBFilename) {
  Scripts.clear();
  return LoadDatabaseGuarded([&] { return LoadBinDatabaseFile(ADBFilename, true); });
}

bool TCustomScripts::LoadBinDatabaseFile(const String& AFileName, bool) {
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, DB_ROW_CUSTOM, [&](const String& e) { AddError(e); }))
    return false;
  DBDate = db.Header.Date;
  // The scripts read before a damage are kept; the errors of this class are not kept, so the
  // damaged file answers false for its callers to say so.
  const bool whole = db.ReadRecords(db.Header.RecCount, Scripts, [&](TQVTCustomScript& s) {
    uint16_t id = 0;
    if (!db.ReadU16(id) || !db.ReadText16(s.CompressedName) || !db.ReadText16(s.CompressedText))
      return false;
    s.ID = id;
    return true;
  });
  if (!whole) AddError(DBErrorDamaged(AFileName));
  return whole;
}
