/*
 * Each class pairs a loader with a public vector of decoded rows. A caller constructs the object
 * with the folder path, calls LoadBinDatabase, and then uses the lookup method or, for ports,
 * reads the vector itself. When a load returns false, LastError gives the reason.
 */
#pragma once
// The small lookup databases of the database folder: the list windows' XML configurations
// ("managers.qvt"), the display names of Windows product types ("dpt.qvt") and the well-known
// network ports ("ports.qvt").

#include <functional>
#include <vector>

#include "rtl/RtlTypes.h"

struct TQVTManagerConfig {
  String ItemID;  // upper-cased and trimmed name
  String ConfigXML;
};

using TOnGetConfigEvent = std::function<String(const String& Name)>;

class TQVTManagerConfigs {
 public:
  explicit TQVTManagerConfigs(const String& ADatabasePath);
  bool LoadBinDatabase();
  bool LoadBinDatabaseFile(const String& AFileName, bool AMainBase);
  String GetConfig(const String& Name) const;
  // Keeps only the latest message. A successful load does not clear it here, so the text means
  // something only after a failure.
  void AddError(const String& s) { FLastError = s; }
  const String& LastError() const { return FLastError; }

  // When set, it replaces the search in Configs and receives the name already trimmed and
  // upper-cased.
  TOnGetConfigEvent OnGetConfig;
  std::vector<TQVTManagerConfig> Configs;
  // Taken from the header of a file loaded with AMainBase true; other files leave it unchanged.
  TDateTime MainDBDate = 0;

 private:
  String FLastError;
  String FDatabasePath;
};

struct TWindowsProductType {
  Cardinal ItemID = 0;
  String Naim;
};

class TQVTWinTypesDecoder {
 public:
  explicit TQVTWinTypesDecoder(const String& ADatabasePath);
  bool LoadBinDatabase();
  bool LoadBinDatabaseFile(const String& AFileName, bool AMainBase);
  String GetProductType(Int64 Index) const;
  void AddError(const String& s) { FLastError = s; }
  const String& LastError() const { return FLastError; }

  std::vector<TWindowsProductType> ProductTypes;
  TDateTime MainDBDate = 0;

 private:
  String FLastError;
  String FDatabasePath;
};

struct TPortDescr {
  Word Port = 0;
  Byte Flags = 0;
  String Cmt;
  String ExeFile;
};

class TIpPortsDB {
 public:
  explicit TIpPortsDB(const String& ADatabasePath);
  bool LoadBinDatabase();
  bool LoadBinDatabaseFile(const String& AFileName, bool AMainBase);
  void AddError(const String& s) { FLastError = s; }
  const String& LastError() const { return FLastError; }

  // Rows in file order; the class has no search of its own.
  std::vector<TPortDescr> PortDescrList;
  TDateTime MainDBDate = 0;

 private:
  String FDatabasePath;
  String FLastError;
};
