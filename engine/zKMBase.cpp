#include "engine/zKMBase.h"

#include <cstring>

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

bool ReadSimDriverImage(const TBytes& AImage, AnsiString& ADriver, AnsiString& ALinkName) {
  const size_t m = std::strlen(kSimDriverMarker);
  if (AImage.size() < 2 || AImage[0] != 'M' || AImage[1] != 'Z') return false;
  const std::string_view all(reinterpret_cast<const char*>(AImage.data()), AImage.size());
  const size_t at = all.find(std::string_view(kSimDriverMarker, m));
  if (at == std::string_view::npos) return false;
  size_t p = at + m;
  if (p >= all.size() || all[p] != '\0') return false;
  ++p;
  const size_t e1 = all.find('\0', p);
  if (e1 == std::string_view::npos) return false;
  const size_t e2 = all.find('\0', e1 + 1);
  if (e2 == std::string_view::npos) return false;
  ADriver.assign(all.substr(p, e1 - p));
  ALinkName.assign(all.substr(e1 + 1, e2 - e1 - 1));
  return true;
}

TBytes MakeSimDriverImage(const AnsiString& ADriver, const AnsiString& ALinkName) {
  std::string b(64, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  for (std::string_view s : {std::string_view(kSimDriverMarker), std::string_view(ADriver),
                             std::string_view(ALinkName)}) {
    b.append(s);
    b.push_back('\0');
  }
  return TBytes(b.begin(), b.end());
}
