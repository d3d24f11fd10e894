#pragma once
// The database container: every "*.qvt" file is a 30-byte header followed by a body that is raw
// deflate data scrambled byte by byte. This unit checks and decodes a container in memory, lists,
// loads and dates database files, and holds the load protocol and error texts that every database
// reader shares. The values of the key table and the byte transform live in core/zQVTKeys.h.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

// Key-table rows of the database kinds.
constexpr int DB_ROW_GENERAL = 0;
constexpr int DB_ROW_KRNLDRV = 1;
constexpr int DB_ROW_VSE = 2;
constexpr int DB_ROW_MANAGERS = 3;
constexpr int DB_ROW_CUSTOM = 4;

// The 30-byte container header.
struct TQVTDBHeader {
  uint8_t Magic[3] = {0, 0, 0};
  TDateTime Date = 0;
  uint8_t MinVersion[6] = {0, 0, 0, 0, 0, 0};  // six-byte real
  int32_t RecCount = 0;
  uint32_t CheckSum = 0;
  uint8_t Scramble = 0;
  int32_t SecondCount = 0;

  bool HasMagic() const { return Magic[0] == 'Q' && Magic[1] == 'V' && Magic[2] == 'T'; }
  // False when fewer than 30 bytes are given.
  bool Read(const uint8_t* data, size_t size);
  void Write(uint8_t* out) const;  // 30 bytes
};

// True when the six-byte real is greater than the engine version 5.15.
bool DBVersionTooNew(const uint8_t* minVersion);

// Checks and decodes, in place, the bytes of a whole database file with the given key-table row
// (0 to 4). True: the data hold the 30-byte header (checksum field zero) and the inflated body.
// False: the checksum does not match, the body does not inflate, or the row is out of range; the
// data are then undefined.
bool UnpackDatabaseStream(TMemoryStream& stream, int row);
bool UnpackDatabaseStream(TBytes& data, int row);

// Empties the stream and loads the whole file; false on any failure (no message), or when no
// stream is given.
bool LoadStreamFromFile(TMemoryStream* stream, const String& fileName);
bool LoadStreamFromFile(TBytes* data, const String& fileName);

// Empties list and adds the names (without path) of the entries of folder that match mask and are
// not folders, in the order the folder search returns them. True when the list is not empty;
// false when no list is given.
bool ListFilesByMask(const String& folder, const String& mask, TStrings* list);

// The newest header date among the files of folder matching mask (raw headers, no checks); 0 when
// there is none.
TDateTime GetNewestDatabaseDate(const String& folder, const String& mask);

// ---- The load protocol shared by the readers ------------------------------------------------

// Error texts of the readers.
String DBErrorDamaged(const String& fileName);    // "QVT-001 $QVT1109 <name> $QVT0721"
String DBErrorTooNew(const String& fileName);     // "QVT-002 $QVT1109 <name> $QVT0477"
String DBErrorNotLoaded(const String& fileName);  // "QVT-003 $QVT1109 <name>. $QVT0656"

enum class TDBOpenResult {
  Ok,         // loaded, checked, decoded, magic "QVT"
  NotLoaded,  // the file cannot be read (no message)
  Damaged,    // checksum or inflate failure (QVT-001)
  BadMagic,   // decoded, but not "QVT" (no message)
};

// Step 4 of the readers without date rules, after an open that answered AResult: the reader's
// error text through addError (Damaged: QVT-001, too new: QVT-002), and whether the file may be
// read.
template <class AddErrorFn>
bool DBOpenChecked(TDBOpenResult AResult, const TQVTDBHeader& AHeader, const String& fileName,
                   AddErrorFn addError) {
  switch (AResult) {
    case TDBOpenResult::Ok:
      break;
    case TDBOpenResult::Damaged:
      addError(DBErrorDamaged(fileName));
      return false;
    default:
      return false;
  }
  if (DBVersionTooNew(AHeader.MinVersion)) {
    addError(DBErrorTooNew(fileName));
    return false;
  }
  return true;
}

// One decoded database file: its header and a bounded cursor over the records.
class TQVTDBFile {
 public:
  TQVTDBHeader Header;
  TBytes Data;  // header (30 bytes) + decoded body

  // Protocol steps 1 to 3: load, check and decode with row, test the magic.
  TDBOpenResult Open(const String& fileName, int row);
  // Steps 2 and 3 over the bytes of a whole file already in memory.
  TDBOpenResult OpenData(TBytes data, int row);
  // Steps 1 to 4 for readers without date rules: on failure adds the reader's error text through
  // addError (Damaged: QVT-001, too new: QVT-002) and answers false.
  template <class AddErrorFn>
  bool OpenChecked(const String& fileName, int row, AddErrorFn addError) {
    const TDBOpenResult r = Open(fileName, row);
    return DBOpenChecked(r, Header, fileName, addError);
  }

  // Bounded reading of the body from position 30. Every read answers false, and reads nothing,
  // when the body has fewer bytes left than asked; the cursor then stays where it was.
  size_t Pos() const { return pos_; }
  size_t Remaining() const { return Data.size() - pos_; }
  void Seek(size_t pos) { pos_ = pos > Data.size() ? Data.size() : pos; }
  bool ReadU8(uint8_t& v);
  bool ReadU16(uint16_t& v);
  bool ReadU32(uint32_t& v);
  bool ReadI32(int32_t& v);
  bool ReadDouble(double& v);
  bool ReadBytes(size_t n, std::string& out);  // n bytes as 8-bit text
  bool ReadBytes(size_t n, TBytes& out);
  bool Skip(size_t n);
  // The texts of the records: an 8-bit or a 16-bit byte count, then that many bytes of ANSI text
  // (kept as bytes, or converted from the ANSI code page), or a 16-bit count of UTF-16 units.
  // Like every read, false with the cursor left where it was when the body ends first.
  bool ReadText8(AnsiString& out);
  bool ReadText8(String& out);
  bool ReadText16(AnsiString& out);
  bool ReadText16(String& out);
  bool ReadWideText16(String& out);
  // The same text appended to AOut (a reader that keeps its texts in one buffer).
  bool AppendWideText16(String& AOut);

  // The record loop of the readers: ACount records, each read by ARead (false when the body ends
  // inside it) and appended to AOut when whole. False for a negative count or a body that ends
  // before the last record: the file is damaged, and the records read before it stay in AOut for
  // the reader to keep or drop as its rules say.
  template <class TRec, class ReadFn>
  bool ReadRecords(int32_t ACount, std::vector<TRec>& AOut, ReadFn ARead) {
    if (ACount < 0) return false;
    for (int32_t i = 0; i < ACount; ++i) {
      TRec r;
      if (!ARead(r)) return false;
      AOut.push_back(std::move(r));
    }
    return true;
  }

 private:
  size_t pos_ = 30;
};

// A database file whose body is inflated only as far as it is read, in small blocks: for a reader
// that wants a few records near the start (the version line's texts), at the cost of those alone.
// The file is loaded and its checksum checked whole as by TQVTDBFile, so that a damaged file is
// refused all the same; what is never read of the body is never inflated (nor checked to inflate).
class TQVTDBStream {
 public:
  TQVTDBHeader Header;

  TQVTDBStream();
  ~TQVTDBStream();
  TQVTDBStream(const TQVTDBStream&) = delete;
  TQVTDBStream& operator=(const TQVTDBStream&) = delete;

  // As TQVTDBFile::Open and OpenChecked.
  TDBOpenResult Open(const String& fileName, int row);
  template <class AddErrorFn>
  bool OpenChecked(const String& fileName, int row, AddErrorFn addError) {
    const TDBOpenResult r = Open(fileName, row);
    return DBOpenChecked(r, Header, fileName, addError);
  }

  // The next bytes of the body; false when the body ends first or does not inflate (then nothing
  // more is read).
  bool Read(void* AOut, size_t ACount);
  bool Skip(size_t ACount);
  bool ReadU16(uint16_t& v);
  bool ReadWideText16(String& out);  // a 16-bit count of UTF-16 units, then the units

 private:
  struct TInflater;
  bool Fill();

  TBytes FFile;
  std::unique_ptr<TInflater> FInflater;
  TBytes FBlock;  // inflated, not yet read: FBlock[FAt..FHave)
  size_t FAt = 0, FHave = 0;
  uint64_t FTotal = 0;  // inflated so far
  bool FEnd = true;     // nothing more to inflate
};

// The frame of a reader's LoadBinDatabase: the readers answer by result, so anything the load
// raises answers false.
template <class LoadFn>
bool LoadDatabaseGuarded(LoadFn ALoad) {
  try {
    return ALoad();
  } catch (...) {
    return false;
  }
}

// The bare file name of a path (after the last "\" or "/").
String DBFileNameOnly(const String& fileName);
