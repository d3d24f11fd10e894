#include "engine/zScriptDB.h"

#include "core/zDBContainer.h"

namespace {

bool ReadPacked16(TQVTDBFile& db, AnsiString& out) {
  uint16_t len = 0;
  return db.ReadU16(len) && db.ReadBytes(len, out);
}

// Opens the file with the protocol; the record count must be one the body can hold (each record
// takes at least four bytes).
template <class AddErrorFn>
bool OpenScripts(TQVTDBFile& db, const String& AFileName, int row, size_t minRecord,
                 AddErrorFn addError) {
  if (!db.OpenChecked(AFileName, row, addError)) return false;
  if (db.Header.RecCount < 0 || size_t(db.Header.RecCount) > db.Remaining() / minRecord) {
    addError(DBErrorDamaged(AFileName));
    return false;
  }
  return true;
}

}  // namespace

TScriptDatabase::TScriptDatabase(const String& ADatabasePath, const char16_t* AFileName, int ARow)
    : FDatabasePath(ADatabasePath), FFileName(AFileName), FRow(ARow) {}

bool TScriptDatabase::LoadBinDatabase() {
  FScripts.clear();
  try {
    return LoadBinDatabaseFile(FDatabasePath + FFileName, true);
  } catch (...) {
    return false;
  }
}

bool TScriptDatabase::LoadBinDatabaseFile(const String& AFileName, bool AMainBase) {
  TQVTDBFile db;
  auto addError = [&](const String& e) { AddError(e); };
  if (!OpenScripts(db, AFileName, FRow, 4, addError)) return false;
  std::vector<TQVTSysChkScript> read(size_t(db.Header.RecCount));
  for (auto& s : read) {
    if (!ReadPacked16(db, s.CompressedName) || !ReadPacked16(db, s.CompressedText)) {
      AddError(DBErrorDamaged(AFileName));
      return false;
    }
  }
  if (AMainBase) MainDBDate = db.Header.Date;
  for (auto& s : read) FScripts.push_back(std::move(s));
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
  auto addError = [&](const String& e) { AddError(e); };
  if (!OpenScripts(db, AFileName, DB_ROW_CUSTOM, 6, addError)) return false;
  std::vector<TQVTCustomScript> read(size_t(db.Header.RecCount));
  for (auto& s : read) {
    uint16_t id = 0;
    if (!db.ReadU16(id) || !ReadPacked16(db, s.CompressedName) ||
        !ReadPacked16(db, s.CompressedText))
      return false;
    s.ID = id;
  }
  DBDate = db.Header.Date;
  for (auto& s : read) Scripts.push_back(std::move(s));
  return true;
}
