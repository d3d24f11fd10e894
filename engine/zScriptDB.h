#pragma once
// The script databases: numbered lists of named scripts in the script language. System-check
// ("syscheck.qvt"), IPU system-check ("sysipu.qvt"), repair ("repair.qvt"), expert-system rules
// ("neurale.qvt"), standard scripts ("scripts.qvt") and backup scripts ("backup.qvt") share one
// record layout; the troubleshooting wizard's custom databases add a script number to each record.
// Names and texts stay packed (core/zPackedText.h); the users expand them when they show or run
// them. The lists keep the order of the file.

#include <cstdint>
#include <vector>

#include "rtl/RtlTypes.h"

struct TQVTSysChkScript {
  AnsiString CompressedName;  // packed 8-bit text
  AnsiString CompressedText;  // packed 8-bit text
};

struct TQVTCustomScript {
  uint32_t ID = 0;  // stored as 16 bits
  AnsiString CompressedName;
  AnsiString CompressedText;
};

// The shared part of the six plain classes: folder, file, key-table row and the list. LastError
// keeps the texts of every failed load (";"-joined); it is never cleared.
class TScriptDatabase {
 public:
  TScriptDatabase(const String& ADatabasePath, const char16_t* AFileName, int ARow);
  virtual ~TScriptDatabase() = default;
  TScriptDatabase(const TScriptDatabase&) = delete;
  TScriptDatabase& operator=(const TScriptDatabase&) = delete;

  // Empties the list, then loads the folder + the class's file.
  bool LoadBinDatabase();
  // Appends the scripts of one file. A file that cannot be read or has another magic answers false
  // silently; a damaged container adds "QVT-001", one for a newer engine "QVT-002", and both
  // append nothing. A body that ends before its records do keeps the scripts read before the
  // damage, adds "QVT-001" and answers true.
  bool LoadBinDatabaseFile(const String& AFileName, bool AMainBase);
  void AddError(const String& AText);

  const String& LastError() const { return FLastError; }
  // The "QVT-001" text of a file that the last LoadBinDatabase read only in part; empty when the
  // file was whole (LastError alone also holds the texts of earlier loads).
  const String& IncompleteLoad() const { return FIncompleteLoad; }
  const String& DatabasePath() const { return FDatabasePath; }
  TDateTime MainDBDate = 0;

 protected:
  std::vector<TQVTSysChkScript> FScripts;

 private:
  String FDatabasePath;
  String FLastError;
  String FIncompleteLoad;
  const char16_t* FFileName;
  int FRow;
};

class TSystemCheck : public TScriptDatabase {
 public:
  explicit TSystemCheck(const String& ADatabasePath);
  std::vector<TQVTSysChkScript>& CheckScripts = FScripts;
};

class TSystemRepair : public TScriptDatabase {
 public:
  explicit TSystemRepair(const String& ADatabasePath);
  std::vector<TQVTSysChkScript>& RepairScripts = FScripts;
};

class TESSystem : public TScriptDatabase {
 public:
  explicit TESSystem(const String& ADatabasePath);
  std::vector<TQVTSysChkScript>& ESScripts = FScripts;
};

class TStdScripts : public TScriptDatabase {
 public:
  explicit TStdScripts(const String& ADatabasePath);
  std::vector<TQVTSysChkScript>& Scripts = FScripts;
};

class TSystemIPU : public TScriptDatabase {
 public:
  explicit TSystemIPU(const String& ADatabasePath);
  std::vector<TQVTSysChkScript>& CheckScripts = FScripts;
};

class TBackupScripts : public TScriptDatabase {
 public:
  explicit TBackupScripts(const String& ADatabasePath);
  std::vector<TQVTSysChkScript>& BackupScripts = FScripts;
};

// A wizard database named by the caller (key-table row 4); load errors are not kept.
class TCustomScripts {
 public:
  TCustomScripts() = default;
  // Empties the list and loads the file (full name). A body that ends before its records do keeps
  // the scripts read before the damage and answers false (the class keeps no error texts).
  bool LoadBinDatabase(const String& ADBFilename);
  bool LoadBinDatabaseFile(const String& AFileName, bool AMainBase);
  void AddError(const String&) {}
  const String& LastError() const { return FLastError; }

  std::vector<TQVTCustomScript> Scripts;
  TDateTime DBDate = 0;

 private:
  String FLastError;
};
