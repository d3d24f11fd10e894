#pragma once
// Reader of compiled HTML help files (the ITSF container): the directory of "PMGL" listing chunks,
// the content sections named by "::DataSpace/NameList", and the entries' bytes, LZX-compressed
// sections decoded once and kept per section. Every offset, length and count of the file is checked
// against the file and against the caps below before anything is read or allocated.

#include <memory>
#include <vector>

#include "rtl/RtlTypes.h"

class TStream;

struct TCHM_MAIN_HEADER {
  uint8_t Sign[4] = {};
  Cardinal Version = 0;
  Cardinal HdrSize = 0;
  Cardinal Unc1 = 0;
  Cardinal TimeStamp = 0;
  Cardinal LangID = 0;
  uint8_t GUID1[16] = {};
  uint8_t GUID2[16] = {};
};

struct TCHM_SECTION_HEADER {
  UInt64 Offset = 0;
  UInt64 Length = 0;
};

struct TCHM_SECTION1_HEADER {
  Cardinal SIGN = 0;
  Cardinal Unc1 = 0;
  UInt64 FileSize = 0;
  Cardinal Unc2 = 0;
  Cardinal Unc3 = 0;
};

struct TCHM_DIR_HEADER {
  uint8_t SIGN[4] = {};
  Cardinal Version = 0;
  Cardinal HdrSize = 0;
  Cardinal Unc1 = 0;
  Cardinal ChunkSize = 0;
  Cardinal QuickRefD = 0;
  Cardinal IndexDepth = 0;
  Cardinal ChunksInRoot = 0;
  Cardinal ChunksInFirstPMGL = 0;
  Cardinal ChunksInLastPMGL = 0;
  Cardinal Unc2 = 0;
  Cardinal DirChunksCount = 0;
  Cardinal LangID = 0;
  uint8_t GUID1[16] = {};
  Cardinal Size1 = 0;
  Cardinal Unc3 = 0;
  Cardinal Unc4 = 0;
  Cardinal Unc5 = 0;
};

struct TCHMDirItem {
  String Name;
  Cardinal Section = 0;
  Cardinal Offset = 0;
  Cardinal Length = 0;
};

using TCHMBuffer = TBytes;

struct TCHMSection {
  String Name;
  UInt64 Offset = 0;  // file offset of the section's data
  Cardinal Length = 0;
  bool Compressed = false;
  String CmpType;
  Integer WindowSize = 0;  // LZX window bits 15..21, -1 for an unknown code, 0 when not set
  Cardinal UcLength = 0;
  Cardinal CLength = 0;
  TCHMBuffer Cache;      // the section once decoded
  bool Decoded = false;  // decoding was tried
  size_t CacheValid = 0; // bytes of Cache that decoded correctly
};

class TCHMUnpacker {
 public:
  // Caps on what the file may ask for.
  static constexpr Cardinal kMaxChunkSize = 1u << 20;
  static constexpr UInt64 kMaxSectionSize = 256ull << 20;  // compressed or decoded section
  static constexpr Cardinal kMaxNameLength = 1000;
  static constexpr Cardinal kMaxSections = 100;

  TCHMUnpacker() = default;
  explicit TCHMUnpacker(const String& AFileName) : FFileName(AFileName) {}
  ~TCHMUnpacker();
  TCHMUnpacker(const TCHMUnpacker&) = delete;
  TCHMUnpacker& operator=(const TCHMUnpacker&) = delete;

  const String& FileName() const { return FFileName; }
  void SetFileName(const String& value) { FFileName = value; }

  // Opens FileName (read-only, all sharing allowed) and reads the directory and the sections.
  // False for anything that is not a well-formed container; a file that cannot be opened raises
  // the file error.
  bool OpenCHM();
  // The same over a stream the unpacker takes over (memory images, tests).
  bool OpenCHM(std::unique_ptr<TStream> stream);

  // Index of the first entry whose name equals AItemName, both upper-cased and trimmed; -1 if none.
  int SearchDirItem(const String& AItemName) const;
  // Writes the entry's bytes at the stream's position; true when it wrote them.
  bool ExtractToStream(TStream& Stream, const TCHMDirItem& Item);

  // How many sections were decoded so far (each section is decoded at most once).
  int SectionDecodes() const { return FSectionDecodes; }

  std::unique_ptr<TStream> FS;
  TCHM_MAIN_HEADER CHM_MAIN_HEADER;
  TCHM_SECTION_HEADER CHM_SECTION_HEADERS[2];
  TCHM_SECTION1_HEADER CHM_SECTION1_HEADER;
  TCHM_DIR_HEADER CHM_DIR_HEADER;
  std::vector<TCHMDirItem> DirItems;
  std::vector<TCHMSection> Sections;
  UInt64 Section0Offest = 0;

 private:
  bool ReadAt(UInt64 offset, void* buffer, size_t count);
  bool ReadDirectory();
  bool LoadSections();
  bool ExtractToBytes(const TCHMDirItem& Item, TBytes& out, size_t maxLength);
  bool DecodeSection(TCHMSection& section);

  String FFileName;
  UInt64 FFileSize = 0;
  int FSectionDecodes = 0;
};
