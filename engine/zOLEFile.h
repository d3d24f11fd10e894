#pragma once
// Our own reader of OLE compound files (structured storage): the header, the FAT gathered from
// the header's and the DIFAT sectors' lists, the mini FAT and the mini stream, the directory and
// its red-black trees of storages and streams. Every sector number, chain, count and size is
// checked against the file before it is used; every chain is followed at most once per sector,
// so a looping or shared chain ends with an error instead of a hang. Names are data only.

#include <cstdint>
#include <functional>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

class EOLEFileError : public Exception {
 public:
  using Exception::Exception;
};

// One directory entry as stored.
struct TOLEDirEntry {
  String Name;           // up to the first zero character, at most 31 characters
  uint8_t ObjType = 0;   // 0 unused, 1 storage, 2 stream, 5 root storage
  uint32_t Left = 0xFFFFFFFFu;
  uint32_t Right = 0xFFFFFFFFu;
  uint32_t Child = 0xFFFFFFFFu;
  uint32_t StartSector = 0;
  UInt64 Size = 0;
};

class TOLEFile {
 public:
  static constexpr uint32_t kNoStream = 0xFFFFFFFFu;
  static constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
  static constexpr uint32_t kMaxRegSect = 0xFFFFFFFAu;
  static constexpr uint8_t kStorage = 1;
  static constexpr uint8_t kStream = 2;
  static constexpr uint8_t kRoot = 5;
  // Storages nested deeper than this are not entered (reported by Walk).
  static constexpr int kMaxStorageDepth = 64;

  // The source is only used, never owned; it must stay alive while the reader is.
  explicit TOLEFile(TStream& source);

  // True when the first eight bytes are the compound-file signature.
  static bool HasSignature(const uint8_t* data, size_t size);

  // Reads the header, the FAT, the mini FAT and the directory. Raises EOLEFileError for a file
  // that is no compound file or whose tables are damaged.
  void Open();

  const std::vector<TOLEDirEntry>& Entries() const { return FEntries; }
  uint32_t SectorSize() const { return FSectorSize; }

  // The entries of a storage, in the order of its tree (left, entry, right); every entry is
  // listed at most once in the whole file. Raises EOLEFileError for a tree that points outside
  // the directory or reaches an entry twice.
  std::vector<uint32_t> Children(uint32_t storage);

  // Visits every stream of the file depth-first, storages in tree order: onStream(path, entry)
  // with the path of its storage ("" at the top, "\" + name for each storage level).
  // onTooDeep(path) is told of a storage that lies deeper than kMaxStorageDepth.
  void Walk(const std::function<void(const String& path, uint32_t entry)>& onStream,
            const std::function<void(const String& path)>& onTooDeep);

  // Copies the bytes of a stream entry to out. Raises EOLEFileError when its chain is damaged
  // or shorter than its size.
  void CopyStream(uint32_t entry, TStream& out);

 private:
  void ReadSector(uint32_t sector, uint8_t* buf);
  // The first sectors of a chain in the FAT (or the mini FAT), at most maxCount of them; raises
  // for a sector out of range or a loop.
  std::vector<uint32_t> Chain(uint32_t start, const std::vector<uint32_t>& table, size_t maxCount,
                              const char* what);

  TStream& FSource;
  Int64 FFileSize = 0;
  uint32_t FSectorSize = 512;
  uint32_t FMiniSectorSize = 64;
  uint32_t FMiniCutoff = 4096;
  uint32_t FMajorVersion = 3;
  uint64_t FSectorCount = 0;  // whole sectors the file holds after its header
  std::vector<uint32_t> FFat;
  std::vector<uint32_t> FMiniFat;
  std::vector<uint32_t> FMiniStreamChain;  // the root entry's sectors
  std::vector<TOLEDirEntry> FEntries;
  std::vector<uint8_t> FListed;  // entries already listed by Children
  std::vector<uint32_t> FStamp;  // loop marks of Chain
  uint32_t FGeneration = 0;
  bool FOpened = false;
};
