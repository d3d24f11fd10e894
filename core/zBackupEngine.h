#pragma once
// The undo store for registry changes: before a repair changes the registry, the state it is about
// to change is recorded under the backup id of the fix (a key that did not exist, a whole key tree
// with its values, a value before it changes or that it did not exist, the fix's own undo
// scripts). UndoChanges replays the records of an id newest first. The store is saved as an undo
// file (".zbk": header, then the records, raw-deflated and scrambled with the transform of
// core/zQVTKeys.h). Every record names the machine it was made on, as a quarantine record does
// (brMachine): an undo replays only the records of the machine examined now.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/zQuarantine.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

class TRegistry;

// Record types.
enum : Word {
  brCreateKey = 1,     // the key was deleted: undo creates it
  brNoValue = 2,       // the value did not exist: undo deletes it
  brInteger = 3,       // X4: the value in decimal
  brString = 4,        // X4: the text
  brExpandString = 5,  // X4: the text
  brMultiString = 6,   // X4: the raw bytes
  brBinary = 7,        // X4: the raw bytes (binary and every other type)
  brDeleteKey = 10,    // the key did not exist: undo deletes it with its subtree
  brScripts = 100,     // X1 check, X2 undo, X3 end-undo script
  // In the file only: the machine of the records of its id that follow it (up to the next one of
  // that id): X1 "Host", "Image" or "Simulated" (empty: not recorded), X2 the machine's folder,
  // X3 its computer name. Records of an id before any such record name no machine.
  brMachine = 200
};

class TBackupRec {
 public:
  Word RecType = 0;
  String X1, X2, X3, X4;
};

// The header of an undo file, as the last load read it.
struct TBackupFileHeader {
  AnsiString Sign;
  TDateTime DateTime = 0;
  uint8_t MinQvtVersion[6] = {};
  int32_t RecCount = 0;
  uint32_t CRC = 0;
  uint8_t code_num = 0;
};

// The script callback of type-100 records: runs the text, answers its numeric result.
using TOnCallScript = std::function<Cardinal(const String& AScript)>;

// Raw bytes held in a text as the undo file keeps them: N bytes in a text of N characters whose
// first N bytes (little-endian code units) are the bytes, the rest zero.
String BytesToBackupText(const uint8_t* AData, size_t ASize);
// The first Length(AText) bytes of the text.
TBytes BackupTextToBytes(const String& AText);

constexpr size_t kBackupFileHeaderSize = 29;

class TZBackupEngine {
 public:
  struct TEntry {
    String BackupId;
    std::unique_ptr<TBackupRec> Rec;
    TRecordOrigin Machine;  // the machine the record was made on (Unknown: not recorded)
  };

  TZBackupEngine();
  ~TZBackupEngine();
  TZBackupEngine(const TZBackupEngine&) = delete;
  TZBackupEngine& operator=(const TZBackupEngine&) = delete;

  const String& BackupId() const { return FBackupId; }
  void SetBackupId(const String& AValue);
  bool BackupEnabled() const { return FBackupEnabled; }
  void SetBackupEnabled(bool AValue) { FBackupEnabled = AValue; }
  const TOnCallScript& OnCallScript() const { return FOnCallScript; }
  void SetOnCallScript(TOnCallScript AValue) { FOnCallScript = std::move(AValue); }

  // Recording before a change; they answer false in every case (callers do not depend on it).
  bool AddBackupChangeParam(const String& ARoot, const String& AKey, const String& AParamName);
  bool AddBackupDeleteParam(const String& ARoot, const String& AKey, const String& AParamName);
  bool AddBackupCreateKey(const String& ARoot, const String& AKey);
  bool AddBackupDeleteKey(const String& ARoot, const String& AKey);
  // Records the key's subtree (type 1 per key, then its values, then its subkeys, depth first);
  // true when enabled and a key was given.
  bool BackupRegKey(const String& ARoot, const String& AKey);
  // The type-100 record of the current backup id, replacing an existing one.
  bool AddScripts(const String& ACheckScript, const String& AUndoScript,
                  const String& AEndUndoScript);

  bool AddItem(Word ARecType, const String& ABackupId, const String& AX1, const String& AX2,
               const String& AX3, const String& AX4);
  bool AddorReplaceItem(Word ARecType, const String& ABackupId, const String& AX1,
                        const String& AX2, const String& AX3, const String& AX4);
  // Records of the id, of any machine.
  bool BackUpExists(const String& ABackupId) const;
  // The machines that records of the id were made on, in the order first met.
  std::vector<TRecordOrigin> MachinesOf(const String& ABackupId) const;
  // Removes the records of the id that were made on the machine examined now; true.
  bool DeleteChanges(const String& ABackupId);
  bool DeleteItem(Integer AIndx);
  bool ClearDB();
  // Moves the records of AFrom from index AFirst on to the end of this store, in their order.
  void TakeRecords(TZBackupEngine& AFrom, int AFirst = 0);
  // Copies them, as they are, to the end of this store.
  void CopyRecords(const TZBackupEngine& AFrom, int AFirst = 0);

  // Writes every record in the undo-file format (the stream is cleared first). A record with a
  // text longer than 65535 characters cannot be stored and is left out.
  bool SaveBackupDB(TMemoryStream& AStream);
  // Reads an undo file. False for a file that is too short, whose checksum does not match, whose
  // body does not inflate or does not hold exactly the records its header counts (LastError says
  // which); the records held before stay as they were then.
  // The stream is not changed.
  bool LoadBackupDB(TMemoryStream& AStream);
  const String& LastError() const { return FLastError; }

  static bool SetRootKeyByName(TRegistry& Reg, const String& AName);
  // Replays the records of the id that were made on the machine examined now, newest first (or
  // the fix's undo script); the undo script's or end-undo script's result, a check script's
  // non-zero result, else 0. Records of another machine, or of none recorded, are never replayed
  // (nor deleted): an undo writes only onto the machine it was made for.
  Cardinal UndoChanges(const String& ABackupId, bool ADeleteItems);

  // The records in the order they were recorded.
  const std::vector<TEntry>& BackupDB() const { return FBackupDB; }
  int Count() const { return int(FBackupDB.size()); }
  TBackupFileHeader BackupFileHeader;

 private:
  bool Recording(const String& ARoot, const String& AKey) const;
  void BackupValue(TRegistry& AReg, const String& ARoot, const String& AKey,
                   const String& AParamName);
  void BackupKeyTree(const String& ARoot, const String& AKey, int ADepth);

  String FBackupId;
  bool FBackupEnabled = true;
  TOnCallScript FOnCallScript;
  std::vector<TEntry> FBackupDB;
  String FLastError;
};

// The checksum of an undo file: the sum of position × byte over all bytes, the CRC field (bytes 24
// to 27) counted as zero, with 32-bit wrap-around.
uint32_t BackupFileChecksum(const uint8_t* AData, size_t ASize);
