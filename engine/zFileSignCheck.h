#pragma once
// The clean-file list: files known to be clean, listed by their size and a 32-bit weighted sum of
// all their bytes ("signf*.qvt" in the database folder). CheckFile answers -1 (unknown) or 0 (known
// clean); callers normally ask through the file-result cache (core/zFileCache.h).

#include <cstdint>
#include <functional>
#include <vector>

#include "rtl/RtlTypes.h"

struct TFileSign {
  uint32_t FileSize = 0;
  uint32_t FileCRC = 0;
};
using TFileSignList = std::vector<TFileSign>;

struct TFileSignListCluster {
  uint32_t SignCount = 0;
  TFileSignList FileSignList;
};

// Asked before and after the list (CheckMode bits 0x01 and 0x04); leaving AStatus 0 answers
// "known clean".
using TOnFileSignCheck = std::function<void(const String& AFileName, Integer& AStatus)>;

// CheckMode bits.
constexpr uint8_t FSC_CALLBACK_BEFORE = 0x01;
constexpr uint8_t FSC_LIST = 0x02;
constexpr uint8_t FSC_CALLBACK_AFTER = 0x04;
constexpr uint8_t FSC_TRUST = 0x08;
constexpr uint8_t FSC_DEFAULT_MODE = 11;

// Size of the read buffer of CalkFileCRC.
constexpr size_t FILE_SIGN_BUF_SIZE = 61441;

class TFileSignCheck {
 public:
  explicit TFileSignCheck(const String& ADatabasePath);
  ~TFileSignCheck();
  TFileSignCheck(const TFileSignCheck&) = delete;
  TFileSignCheck& operator=(const TFileSignCheck&) = delete;

  // Loads every "signf*.qvt" of the folder; true when every file loaded (also when there is none).
  bool LoadBinDatabase();
  // Appends the records of one database file to the flat list; false with the error in LastError.
  bool LoadBinDatabaseFile(const String& AFileName, bool AMainBase);
  // Distributes the flat list into the 256 lists by the low byte of the sum.
  void ClasterizateDatabase();
  // Size and weighted sum of a file (the first byte has position 1); false for an empty name, a file
  // that cannot be opened or read, or a file of 4 GiB or more.
  bool CalkFileCRC(const String& AFileName, uint32_t& CRC, uint32_t& Size);
  // -1 unknown, 0 known clean (the callback may leave other values, answered as they are).
  Integer CheckFile(const String& AFileName, bool ACheckFileTrust);
  void AddError(const String& Text);

  const String& LastError() const { return FLastError; }
  uint32_t SignCount() const;
  uint8_t CheckMode() const { return FCheckMode; }
  void SetCheckMode(uint8_t Mode) { FCheckMode = Mode; }
  const TOnFileSignCheck& OnFileSignCheck() const { return FOnFileSignCheck; }
  void SetOnFileSignCheck(TOnFileSignCheck Handler) { FOnFileSignCheck = std::move(Handler); }
  const String& DatabasePath() const { return FDatabasePath; }

 private:
  String FDatabasePath;
  String FLastError;
  TFileSignList FSignList;
  std::vector<uint8_t> Buf;
  TFileSignListCluster FileSignListClusters[256];
  TOnFileSignCheck FOnFileSignCheck;
  uint8_t FCheckMode = FSC_DEFAULT_MODE;
};

// Parses the body of a clean-file database (after the 30-byte header): count records of a size
// code and a sum, sizes relative to the previous record (0 at the start). False when the body ends
// inside a record; the records read so far stay in out.
bool DecodeFileSignRecords(const uint8_t* data, size_t size, uint32_t count, TFileSignList& out);
// The record bytes of one entry whose size differs by delta from the previous one (the shortest
// size code).
void EncodeFileSignRecord(uint32_t delta, uint32_t crc, TBytes& out);

// "GoodCheckMode" text to a CheckMode: a value that is not a number gives 11.
uint8_t ParseGoodCheckMode(const String& Value);

// Answers the file-result cache's clean-file questions through the calling thread's
// TFileSignCheck (the engine context's slot); -1 while that slot is empty. Installed by every
// TFileSignCheck that is created, so calling it is needed only for a cache used before one exists.
void InstallFileSignCheckHandler();
