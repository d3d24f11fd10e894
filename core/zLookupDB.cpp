#include "core/zLookupDB.h"

#include "core/zDBContainer.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

bool ReadAnsi16(TQVTDBFile& db, String& out) {
  uint16_t len = 0;
  std::string bytes;
  if (!db.ReadU16(len) || !db.ReadBytes(len, bytes)) return false;
  out = AnsiToString(bytes);
  return true;
}

bool ReadUtf16(TQVTDBFile& db, String& out) {
  uint16_t len = 0;
  TBytes bytes;
  if (!db.ReadU16(len) || !db.ReadBytes(size_t(len) * 2, bytes)) return false;
  out.resize(len);
  for (size_t k = 0; k < len; ++k) out[k] = char16_t(GetLE16(bytes.data() + 2 * k));
  return true;
}

}  // namespace

// ---- TQVTManagerConfigs ----

TQVTManagerConfigs::TQVTManagerConfigs(const String& ADatabasePath)
    : FDatabasePath(ADatabasePath) {}

bool TQVTManagerConfigs::LoadBinDatabase() {
  try {
    return LoadBinDatabaseFile(FDatabasePath + u"managers.qvt", true);
  } catch (...) {
    return false;
  }
}

bool TQVTManagerConfigs::LoadBinDatabaseFile(const String& AFileName, bool AMainBase) {
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, DB_ROW_MANAGERS, [&](const String& e) { AddError(e); }))
    return false;
  std::vector<TQVTManagerConfig> read;
  for (int32_t i = 0; i < db.Header.RecCount; ++i) {
    TQVTManagerConfig c;
    if (!ReadAnsi16(db, c.ItemID) || !ReadAnsi16(db, c.ConfigXML)) {
      AddError(DBErrorDamaged(AFileName));
      return false;
    }
    c.ItemID = AnsiUpperCase(Trim(c.ItemID));
    read.push_back(std::move(c));
  }
  if (AMainBase) MainDBDate = db.Header.Date;
  for (auto& c : read) Configs.push_back(std::move(c));
  return true;
}

String TQVTManagerConfigs::GetConfig(const String& Name) const {
  String name = AnsiUpperCase(Trim(Name));
  if (OnGetConfig) return OnGetConfig(name);
  for (const auto& c : Configs)
    if (c.ItemID == name) return c.ConfigXML;
  return String();
}

// ---- TQVTWinTypesDecoder ----

TQVTWinTypesDecoder::TQVTWinTypesDecoder(const String& ADatabasePath)
    : FDatabasePath(ADatabasePath) {}

bool TQVTWinTypesDecoder::LoadBinDatabase() {
  try {
    return LoadBinDatabaseFile(FDatabasePath + u"dpt.qvt", true);
  } catch (...) {
    return false;
  }
}

bool TQVTWinTypesDecoder::LoadBinDatabaseFile(const String& AFileName, bool AMainBase) {
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, DB_ROW_GENERAL, [&](const String& e) { AddError(e); }))
    return false;
  std::vector<TWindowsProductType> read;
  for (int32_t i = 0; i < db.Header.RecCount; ++i) {
    TWindowsProductType t;
    if (!db.ReadU32(t.ItemID) || !ReadUtf16(db, t.Naim)) {
      AddError(DBErrorDamaged(AFileName));
      return false;
    }
    read.push_back(std::move(t));
  }
  if (AMainBase) MainDBDate = db.Header.Date;
  for (auto& t : read) ProductTypes.push_back(std::move(t));
  return true;
}

String TQVTWinTypesDecoder::GetProductType(Int64 Index) const {
  if (Index < 0) return String();
  for (const auto& t : ProductTypes)
    if (Int64(t.ItemID) == Index) return t.Naim;
  return String();
}

// ---- TIpPortsDB ----

TIpPortsDB::TIpPortsDB(const String& ADatabasePath) : FDatabasePath(ADatabasePath) {}

bool TIpPortsDB::LoadBinDatabase() {
  try {
    return LoadBinDatabaseFile(FDatabasePath + u"ports.qvt", true);
  } catch (...) {
    return false;
  }
}

bool TIpPortsDB::LoadBinDatabaseFile(const String& AFileName, bool AMainBase) {
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, DB_ROW_GENERAL, [&](const String& e) { AddError(e); }))
    return false;
  if (AMainBase) MainDBDate = db.Header.Date;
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
    if (!db.ReadU8(flags) || !db.ReadU16(port) || !ReadAnsi16(db, d.Cmt) ||
        !ReadAnsi16(db, d.ExeFile)) {
      AddError(DBErrorDamaged(AFileName));
      return false;
    }
    d.Flags = flags;
    d.Port = port;
  }
  return true;
}
