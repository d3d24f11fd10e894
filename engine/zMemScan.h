#pragma once
// The memory check of running processes: short memory signatures (a key pair of bytes and the CRC
// of the bytes after it, "neuralm.qvt") found by ScanBuf in a process image, and detection rules
// over the token table ("neurald.qvt") evaluated by Detect. The token table (TTokenList) holds the
// named integer facts about one process that the process check gathers and the expert-system rules
// (engine/zESUserScript.h) extend.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "rtl/RtlTypes.h"

// The token table: names with an integer value each, in the order they were added; names are
// compared without regard to case.
class TTokenList {
 public:
  int Count() const { return int(FNames.size()); }
  const String& Names(int i) const { return FNames[size_t(i)]; }
  Integer Values(int i) const { return FValues[size_t(i)]; }
  void SetValue(int i, Integer v) { FValues[size_t(i)] = v; }
  int IndexOf(const String& AName) const;        // -1 when there is none
  int Add(const String& AName, Integer AValue);  // a new entry, also for a name already there
  // Sets the value of the token, adding it when there is none; the index.
  int SetToken(const String& AName, Integer AValue);
  // Sum of the values and number of the tokens whose upper-cased name begins with the upper-cased
  // prefix; an empty prefix matches no token.
  Integer SumByPrefix(const String& APrefix) const;
  Integer CountByPrefix(const String& APrefix) const;
  void Clear();

 private:
  std::vector<String> FNames;
  std::vector<String> FUpper;
  std::vector<Integer> FValues;
  std::unordered_map<String, int> FIndex;  // upper-cased name -> first entry
};

struct TMemSign {
  String Name;
  uint16_t ID = 0;
  uint16_t CRCLength = 0;  // 0 to 255
  uint32_t CRC = 0;        // complement of the CRC-32 of the folded bytes (0xFFFFFFFF for length 0)
};
using TMemSignArray = std::vector<TMemSign>;

struct TMemDetectCr {
  AnsiString Token;
  uint8_t CmpCode = 0;
  uint8_t CmpPar = 0;
};
using TMemDetectCrArray = std::vector<TMemDetectCr>;

struct TMemDetectRec {
  String Name;
  int32_t SMin = 0;
  int32_t SMax = 0;
  TMemDetectCrArray MainDetect;
  TMemDetectCrArray DopDetect;
  TMemDetectCrArray LockDetect;
};

using TOnMemSignFound = std::function<void(const TMemSign& MemSign, uint32_t Rel)>;
using TOnMemSuspFound = std::function<void(const String& AVirName)>;

// The case-folding byte map of the signatures: A to Z become a to z, nothing else changes.
inline uint8_t MemFoldByte(uint8_t b) { return b >= 0x41 && b <= 0x5A ? uint8_t(b + 0x20) : b; }
// The signature CRC of n bytes (folded first).
uint32_t MemSignCRC(const uint8_t* data, size_t n);

class TMemScanBase {
 public:
  static constexpr size_t kMinScanSize = 255;

  explicit TMemScanBase(const String& ADatabasePath);
  ~TMemScanBase();
  TMemScanBase(const TMemScanBase&) = delete;
  TMemScanBase& operator=(const TMemScanBase&) = delete;

  void ClearArray();
  // ClearArray, then "neuralm.qvt" and "neurald.qvt"; true when both loaded.
  bool LoadBinDatabase();
  // Memory signatures, appended to the lists of their key pairs (nothing of a file that fails).
  bool LoadBinDatabaseFile(const String& AFileName, bool AMainBase);
  // Detection rules: the rule list becomes this file's rules (empty when it fails).
  bool LoadBinDatabaseFileD(const String& AFileName, bool AMainBase);
  // Reports every signature hit through OnMemSignFound; a buffer under 255 bytes is not scanned.
  // Always true.
  bool ScanBuf(const TBytes& Buf);
  bool ScanBuf(const uint8_t* Buf, size_t Size);
  // Evaluates every rule over the token table; true when at least one held.
  bool Detect();
  void AddSusp(const String& AVirName);
  void AddError(const String&) {}

  Integer GetTokenValue(const String& AName, Integer ADefault) const;
  bool CheckCriteria(const TMemDetectCrArray& AList) const;

  TOnMemSignFound OnMemSignFound;
  TOnMemSuspFound OnMemSuspFound;
  // The signatures of a key pair (first and second key byte, folded), in the order they were
  // added; the list is made when there is none.
  TMemSignArray& SignList(uint8_t AFirst, uint8_t ASecond);
  std::vector<TMemDetectRec> MemDetectBase;
  // The table Detect reads: the instance's own until the process check installs another one
  // (which it keeps owning). nullptr is taken as an empty table.
  TTokenList* NeuroTokenList = nullptr;

  uint32_t SignCount() const;

 private:
  // Only the key pairs that have signatures hold a list (key: first byte * 256 + second), and a
  // bit per pair says which: the 65,536 possible pairs cost 8 KB, not a list each.
  std::unordered_map<uint16_t, TMemSignArray> FSignLists;
  std::array<uint64_t, 65536 / 64> FHasSigns{};

  String FDatabasePath;
  std::unique_ptr<TTokenList> FOwnTokens;
};
