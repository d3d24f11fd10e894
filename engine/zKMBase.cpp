#include "engine/zKMBase.h"

#include "core/zDBContainer.h"
#include "core/zSharedFunctions.h"
#include "rtl/Classes.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

TKMBase::TKMBase(const String& ADatabasePath) : FDatabasePath(ADatabasePath) {}

bool TKMBase::LoadBinDatabase() {
  Driver.clear();
  return LoadDatabaseGuarded(
      [&] { return LoadBinDatabaseFile(FDatabasePath + u"krnldrv.qvt", true); });
}

bool TKMBase::LoadBinDatabaseFile(const String& AFileName, bool) {
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, DB_ROW_KRNLDRV, [&](const String& e) { AddError(e); }))
    return false;
  const bool whole = db.ReadRecords(db.Header.RecCount, Driver, [&](TDriverRec& r) {
    uint32_t size = 0;
    if (!db.ReadText8(r.Naim) || !db.ReadText8(r.LinkName) || !db.ReadU32(r.OS_Code) ||
        !db.ReadU32(size) || !db.ReadBytes(size, r.BinFile))
      return false;
    r.Naim = Trim(r.Naim);
    r.LinkName = Trim(r.LinkName);
    return true;
  });
  if (!whole) AddError(DBErrorDamaged(AFileName));
  return whole;
}

const TDriverRec* TKMBase::Find(const String& ADriver) const {
  const AnsiString name = StringToAnsi(AnsiUpperCase(Trim(ADriver)));
  for (const auto& d : Driver)
    if (d.Naim == name) return &d;
  return nullptr;
}

bool TKMBase::CreateDriverFile(const String& ADriver, const String& AFilename, Integer,
                               String& ALinkName) {
  ALinkName.clear();
  const int slash = LastDelimiter(u"\\/", AFilename);
  if (slash > 1) SafeForceDirectories(Copy(AFilename, 1, slash - 1));
  const TDriverRec* d = Find(ADriver);
  if (!d) return false;
  WriteFileBytes(AFilename, d->BinFile.data(), d->BinFile.size());  // a failure is ignored
  ALinkName = AnsiToString(d->LinkName);
  return true;
}

bool TKMBase::GetDriverLink(const String& ADriver, Integer, String& ALinkName) const {
  const TDriverRec* d = Find(ADriver);
  ALinkName = d ? AnsiToString(d->LinkName) : String();
  return d != nullptr;
}
