/*
 * Loads three binary lookup tables into memory and answers searches in two of them by linear scan.
 * Each LoadBinDatabase joins a fixed file name to the database folder and hands it to
 * LoadBinDatabaseFile, which decodes the records and returns false with an error text on failure.
 * The configuration and product-type loaders append their rows only after the whole file has been
 * read, while the port loader sizes its list first and fills it in place.
 */
#include "core/zLookupDB.h"

#include "core/zDBContainer.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

// ---- TQVTManagerConfigs ----

TQVTManagerConfigs::TQVTManagerConfigs(const String& ADatabasePath)
    : FDatabasePath(ADatabasePath) {}

// The folder and the name are joined as they stand, so FDatabasePath has to end with a path
// separator.
bool TQVTManagerConfigs::LoadBinDatabase() {
  return LoadDatabaseGuarded(
      [&] { return LoadBinDatabaseFile(FDatabasePath + u"managers.qvt", true); });
}

bool TQVTManagerConfigs::LoadBinDatabaseFile(const String& AFileName, bool AMainBase) {
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, DB_ROW_MANAGERS, [&](const String& e) { AddError(e); }))
    return false;
  // Rows go to a local vector first, so a damaged file leaves Configs and MainDBDate as they were.
  std::vector<TQVTManagerConfig> read;
  if (!db.ReadRecords(db.Header.RecCount, read, [&](TQVTManagerConfig& c) {
        if (!db.ReadText16(c.ItemID) || !db.ReadText16(c.ConfigXML)) return false;
        // GetConfig folds its argument the same way; changing one side alone would break the
        // lookup.
        c.ItemID = AnsiUpperCase(Trim(c.ItemID));
        return true;
      })) {
    AddError(DBErrorDamaged(AFileName));
    return false;
  }
  if (AMainBase) MainDBDate = db.Header.Date;
  for (auto& c : read) Configs.push_back(std::move(c));
  return true;
}

String TQVTManagerConfigs::GetConfig(const String& Name) const {
  String name = AnsiUpperCase(Trim(Name));
  // A handler answers alone, even with an empty string. Without one the first match wins, so a row
  // appended later cannot override an earlier one of the same name.
  if (OnGetConfig) return OnGetConfig(name);
  for (const auto& c : Configs)
    if (c.ItemID == name) return c.ConfigXML;
  return String();
}

// ---- TQVTWinTypesDecoder ----

TQVTWinTypesDecoder::TQVTWinTypesDecoder(const String& ADatabasePath)
    : FDatabasePath(ADatabasePath) {}

bool TQVTWinTypesDecoder::LoadBinDatabase() {
  return LoadDatabaseGuarded([&] { return LoadBinDatabaseFile(FDatabasePath + u"dpt.qvt", true); });
}

bool TQVTWinTypesDecoder::LoadBinDatabaseFile(const String& AFileName, bool AMainBase) {
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, DB_ROW_GENERAL, [&](const String& e) { AddError(e); }))
    return false;
  std::vector<TWindowsProductType> read;
  if (!db.ReadRecords(db.Header.RecCount, read, [&](TWindowsProductType& t) {
        return db.ReadU32(t.ItemID) && db.ReadWideText16(t.Naim);
      })) {
    AddError(DBErrorDamaged(AFileName));
    return false;
  }
  if (AMainBase) MainDBDate = db.Header.Date;
  for (auto& t : read) ProductTypes.push_back(std::move(t));
  return true;
}

String TQVTWinTypesDecoder::GetProductType(Int64 Index) const {
  if (Index < 0) return String();
  // Comparing as Int64 keeps large unsigned ids positive: 4294967295 matches only itself, not -1.
  for (const auto& t : ProductTypes)
    if (Int64(t.ItemID) == Index) return t.Naim;
  return String();
}

// ---- TIpPortsDB ----

TIpPortsDB::TIpPortsDB(const String& ADatabasePath) : FDatabasePath(ADatabasePath) {}

bool TIpPortsDB::LoadBinDatabase() {
  return LoadDatabaseGuarded(
      [&] { return LoadBinDatabaseFile(FDatabasePath + u"ports.qvt", true); });
}

bool TIpPortsDB::LoadBinDatabaseFile(const String& AFileName, bool AMainBase) {
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, DB_ROW_GENERAL, [&](const String& e) { AddError(e); }))
    return false;
  if (AMainBase) MainDBDate = db.Header.Date;
  // A negative count is taken as zero, since the cast to size_t below would turn it into a huge
  // number. With 70 bytes left, 10 records pass the check and 11 are refused before any memory is
  // reserved for them.
  const int32_t count = db.Header.RecCount < 0 ? 0 : db.Header.RecCount;
  // A record takes at least 7 bytes: a count the body cannot hold marks a damaged file.
  if (size_t(count) > db.Remaining() / 7) {
    AddError(DBErrorDamaged(AFileName));
    return false;
  }
  PortDescrList.assign(size_t(count), TPortDescr());
  for (int32_t i = 0; i < count; ++i) {
    TPortDescr& d = PortDescrList[size_t(i)];
    uint8_t flags = 0;
    uint16_t port = 0;
    if (!db.ReadU8(flags) || !db.ReadU16(port) || !db.ReadText16(d.Cmt) ||
        !db.ReadText16(d.ExeFile)) {
      AddError(DBErrorDamaged(AFileName));
      return false;
    }
    d.Flags = flags;
    d.Port = port;
  }
  return true;
}
