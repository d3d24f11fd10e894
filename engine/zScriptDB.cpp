#include "engine/zScriptDB.h"

#include "core/zDBContainer.h"

namespace {

bool ReadPacked16(TQVTDBFile& db, AnsiString& out) {
  uint16_t len = 0;
  return db.ReadU16(len) && db.ReadBytes(len, out);
}

// Reads records while the body holds them; false when it ends before the header's count (or the
// count is negative). What was read stays in AOut.
template <class TRec, class ReadFn>
bool ReadRecords(TQVTDBFile& db, std::vector<TRec>& AOut, ReadFn read) {
  if (db.Header.RecCount < 0) return false;
  for (int32_t i = 0; i < db.Header.RecCount; ++i) {
    TRec r;
    if (!read(r)) return false;
    AOut.push_back(std::move(r));
  }
  return true;
}

}  // namespace

TScriptDatabase::TScriptDatabase(const String& ADatabasePath, const char16_t* AFileName, int ARow)
    : FDatabasePath(ADatabasePath), FFileName(AFileName), FRow(ARow) {}

bool TScriptDatabase::LoadBinDatabase() {
  FScripts.clear();
  FIncompleteLoad.clear();
  try {
    return LoadBinDatabaseFile(FDatabasePath + FFileName, true);
  } catch (...) {
    return false;
  }
}

bool TScriptDatabase::LoadBinDatabaseFile(const String& AFileName, bool AMainBase) {
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, FRow, [&](const String& e) { AddError(e); })) return false;
  if (AMainBase) MainDBDate = db.Header.Date;
  // A body that ends before its records do is a damaged file: the scripts read before the damage
  // are kept and the file counts as loaded, with the damage in LastError and IncompleteLoad.
  if (!ReadRecords(db, FScripts, [&](TQVTSysChkScript& s) {
        return ReadPacked16(db, s.CompressedName) && ReadPacked16(db, s.CompressedText);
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
  try {
    return LoadBinDatabaseFile(ADBFilename, true);
  } catch (...) {
    return false;
  }
}

bool TCustomScripts::LoadBinDatabaseFile(const String& AFileName, bool) {
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, DB_ROW_CUSTOM, [&](const String& e) { AddError(e); }))
    return false;
  DBDate = db.Header.Date;
  // The scripts read before a damage are kept; the errors of this class are not kept, so the
  // damaged file answers false for its callers to say so.
  return ReadRecords(db, Scripts, [&](TQVTCustomScript& s) {
    uint16_t id = 0;
    if (!db.ReadU16(id) || !ReadPacked16(db, s.CompressedName) ||
        !ReadPacked16(db, s.CompressedText))
      return false;
    s.ID = id;
    return true;
  });
}
