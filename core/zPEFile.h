#pragma once
// The system's PE file reader: headers (PE32 and PE32+), section table, RVA to file offset,
// data directories, the resource tree, the version resource and string tables. It works over a
// buffer (a view, nothing is copied) or over a byte source read on demand (a file), and every read
// is bounded by the data: a damaged file gives a clear error, never a read past its end.
// The version reader, the trust check, the module-string helpers and the engine's PE loader use it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rtl/RtlTypes.h"

class TStream;  // rtl/Classes.h

// Signatures, directory indexes and resource types of the PE format.
constexpr uint16_t IMAGE_DOS_SIGNATURE = 0x5A4D;     // "MZ"
constexpr uint32_t IMAGE_NT_SIGNATURE = 0x00004550;  // "PE\0\0"
constexpr uint16_t IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x10B;
constexpr uint16_t IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x20B;
constexpr unsigned IMAGE_NUMBEROF_DIRECTORY_ENTRIES = 16;
constexpr unsigned IMAGE_DIRECTORY_ENTRY_EXPORT = 0;
constexpr unsigned IMAGE_DIRECTORY_ENTRY_IMPORT = 1;
constexpr unsigned IMAGE_DIRECTORY_ENTRY_RESOURCE = 2;
constexpr unsigned IMAGE_DIRECTORY_ENTRY_EXCEPTION = 3;
constexpr unsigned IMAGE_DIRECTORY_ENTRY_SECURITY = 4;
constexpr unsigned IMAGE_DIRECTORY_ENTRY_BASERELOC = 5;
constexpr unsigned IMAGE_DIRECTORY_ENTRY_DEBUG = 6;
constexpr unsigned IMAGE_DIRECTORY_ENTRY_TLS = 9;
constexpr unsigned IMAGE_DIRECTORY_ENTRY_IAT = 12;
constexpr unsigned IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR = 14;
constexpr uint16_t IMAGE_FILE_DLL = 0x2000;
constexpr uint32_t IMAGE_SCN_MEM_EXECUTE = 0x20000000;
constexpr uint16_t RT_ICON = 3;
constexpr uint16_t RT_STRING = 6;
constexpr uint16_t RT_GROUP_ICON = 14;
constexpr uint16_t RT_VERSION = 16;
constexpr uint16_t RT_MANIFEST = 24;

// Fixed layouts as stored in the file (sizes in bytes).
constexpr size_t PE_FILE_HEADER_SIZE = 20;  // after the 4-byte signature
constexpr size_t PE_SECTION_HEADER_SIZE = 40;
constexpr size_t PE_OPTIONAL32_FIXED_SIZE = 96;   // PE32 optional header before the directories
constexpr size_t PE_OPTIONAL64_FIXED_SIZE = 112;  // PE32+

// One section header, decoded.
struct TPESectionInfo {
  AnsiString Name;  // up to 8 bytes, up to the first zero byte
  uint32_t VirtualSize = 0;
  uint32_t VirtualAddress = 0;
  uint32_t SizeOfRawData = 0;
  uint32_t PointerToRawData = 0;
  uint32_t Characteristics = 0;
};
// Decodes the 40 bytes of a section header at p.
TPESectionInfo DecodePESectionHeader(const uint8_t* p);

// A range of file offsets.
struct TPEFileRange {
  uint64_t Offset = 0;
  uint64_t Size = 0;
};

struct TPEDataDirectory {
  uint32_t VirtualAddress = 0;  // for the security directory: a file offset
  uint32_t Size = 0;
};

// Bytes of a file read on demand (a file, a stream). Offsets are file offsets.
class TPEDataSource {
 public:
  virtual ~TPEDataSource() = default;
  virtual uint64_t Size() const = 0;
  // Reads exactly count bytes at offset; false when that is not possible.
  virtual bool ReadAt(uint64_t offset, uint8_t* dst, size_t count) = 0;
};

// A resource type or name: a number, or a name (compared without case).
struct TPEResourceName {
  bool IsName = false;
  uint16_t Id = 0;
  String Name;
  TPEResourceName() = default;
  TPEResourceName(uint16_t id) : Id(id) {}  // NOLINT: ids read best as plain numbers
  explicit TPEResourceName(String name) : IsName(true), Name(std::move(name)) {}
  bool Matches(const TPEResourceName& other) const;
};

// One resource (a leaf of the resource tree).
struct TPEResource {
  TPEResourceName Type;
  TPEResourceName Name;
  uint16_t Language = 0;
  uint32_t DataRVA = 0;
  uint32_t Size = 0;
  uint32_t CodePage = 0;
};

class TPEFile {
 public:
  TPEFile();
  ~TPEFile();
  TPEFile(const TPEFile&) = delete;
  TPEFile& operator=(const TPEFile&) = delete;

  // Parses the file held in data (not copied: data must outlive the reader's use).
  bool LoadFromBuffer(const uint8_t* data, size_t size);
  // Parses a file read on demand from source; only the parts asked for are read.
  bool LoadFromSource(std::unique_ptr<TPEDataSource> source);
  // Parses a file read on demand from stream (not owned: it must outlive the reader's use).
  bool LoadFromStream(TStream& stream);
  // Opens the file (a Windows path of the machine, through rtl's file streams) for reading, all
  // sharing allowed, and reads it on demand.
  bool LoadFromFile(const String& fileName);
  void Clear();

  bool Loaded() const { return loaded_; }
  const String& LastError() const { return lastError_; }

  // Headers.
  bool Is64() const { return magic_ == IMAGE_NT_OPTIONAL_HDR64_MAGIC; }  // PE32+
  uint64_t FileSize() const { return fileSize_; }
  uint32_t PEHeaderOffset() const { return peOffset_; }  // e_lfanew: the "PE" signature
  uint16_t Machine() const { return machine_; }
  uint16_t NumberOfSections() const { return numberOfSections_; }
  uint32_t TimeDateStamp() const { return timeDateStamp_; }
  uint16_t SizeOfOptionalHeader() const { return sizeOfOptionalHeader_; }
  uint16_t Characteristics() const { return characteristics_; }
  bool IsDLL() const { return (characteristics_ & IMAGE_FILE_DLL) != 0; }
  uint16_t Magic() const { return magic_; }
  uint32_t AddressOfEntryPoint() const { return entryPoint_; }
  uint64_t ImageBase() const { return imageBase_; }
  uint32_t SectionAlignment() const { return sectionAlignment_; }
  uint32_t FileAlignment() const { return fileAlignment_; }
  uint32_t SizeOfImage() const { return sizeOfImage_; }
  uint32_t SizeOfHeaders() const { return sizeOfHeaders_; }
  uint32_t CheckSum() const { return checkSum_; }
  uint16_t Subsystem() const { return subsystem_; }
  uint16_t DllCharacteristics() const { return dllCharacteristics_; }
  uint32_t NumberOfRvaAndSizes() const { return numberOfRvaAndSizes_; }
  uint64_t OptionalHeaderOffset() const { return peOffset_ + 4 + PE_FILE_HEADER_SIZE; }
  // File offset of the CheckSum field (left out of the image hash).
  uint64_t CheckSumOffset() const { return OptionalHeaderOffset() + 64; }
  // File offset of data directory entry index; 0 when the header has no such entry.
  uint64_t DataDirectoryEntryOffset(unsigned index) const;
  // The entry, all zero when absent.
  TPEDataDirectory DataDirectory(unsigned index) const;
  uint64_t SectionTableOffset() const { return OptionalHeaderOffset() + sizeOfOptionalHeader_; }

  // Sections and address translation.
  const std::vector<TPESectionInfo>& Sections() const { return sections_; }
  // Index of the section whose memory range holds rva, -1 when none.
  int SectionIndexByRVA(uint32_t rva) const;
  // The file offset of rva: in the headers, or in a section's raw data; false when the RVA has no
  // bytes in the file.
  bool RVAToOffset(uint32_t rva, uint64_t& offset) const;
  // Where the raw data of the sections ends (an overlay starts there); the headers' size when the
  // file has no section data.
  uint64_t EndOfSectionData() const;

  // The parts of the file that its Authenticode image hash covers, in hashing order: the headers
  // without the CheckSum field and the security directory entry, the sections' raw data in file
  // order, then the data after them up to the attribute certificate table. False when the layout
  // does not allow the hash (a header field or a range outside the file).
  bool AuthenticodeRanges(std::vector<TPEFileRange>& out) const;

  // Bounded access. A null pointer (or false) when any byte asked for lies outside the file.
  const uint8_t* Bytes(uint64_t offset, size_t count) const;
  const uint8_t* BytesAtRVA(uint32_t rva, size_t count) const;
  bool ReadBytes(uint64_t offset, size_t count, TBytes& out) const;
  bool Read16(uint64_t offset, uint16_t& v) const;
  bool Read32(uint64_t offset, uint32_t& v) const;
  bool Read64(uint64_t offset, uint64_t& v) const;
  // A zero-terminated 8-bit text at rva, at most maxLen bytes; false when it has no terminator
  // within the file and maxLen.
  bool ReadAnsiZAtRVA(uint32_t rva, size_t maxLen, AnsiString& out) const;

  // Resources.
  bool HasResources() const;
  // Every resource of the tree (at most maxCount), in the tree's order.
  std::vector<TPEResource> Resources(size_t maxCount = 65536) const;
  // The resource of that type and name; language -1 takes the first language. False when absent.
  bool FindResource(const TPEResourceName& type, const TPEResourceName& name, int language,
                    TPEResource& out) const;
  // The resource's bytes; false when they do not lie wholly within the file.
  bool ResourceBytes(const TPEResource& res, TBytes& out) const;
  // The version resource (the first RT_VERSION resource); false when there is none.
  bool FindVersionResource(TPEResource& out) const;
  // String id of the string tables; language -1 takes the first language of its block.
  // False when the string is absent or empty.
  bool LoadStringResource(uint32_t id, int language, String& out) const;

 private:
  bool Fail(const char16_t* why);
  bool Parse();
  bool ResourceRoot(uint64_t& rootOffset, uint64_t& limit) const;
  bool ReadResName(uint64_t root, uint64_t limit, uint32_t field, TPEResourceName& out) const;
  // name null: the first name of the type (the entry with id preferId when there is one).
  bool Find(const TPEResourceName& type, const TPEResourceName* name, int preferId, int language,
            TPEResource& out) const;

  struct Segment {
    uint64_t offset;
    TBytes bytes;
  };
  const uint8_t* view_ = nullptr;  // the buffer, when loaded from one
  std::unique_ptr<TPEDataSource> source_;
  mutable std::vector<Segment> segments_;  // what was read from the source
  mutable uint64_t cached_ = 0;

  bool loaded_ = false;
  String lastError_;
  uint64_t fileSize_ = 0;
  uint32_t peOffset_ = 0;
  uint16_t machine_ = 0, numberOfSections_ = 0, sizeOfOptionalHeader_ = 0, characteristics_ = 0;
  uint32_t timeDateStamp_ = 0;
  uint16_t magic_ = 0, subsystem_ = 0, dllCharacteristics_ = 0;
  uint32_t entryPoint_ = 0, sectionAlignment_ = 0, fileAlignment_ = 0, sizeOfImage_ = 0;
  uint32_t sizeOfHeaders_ = 0, checkSum_ = 0, numberOfRvaAndSizes_ = 0;
  uint64_t imageBase_ = 0;
  TPEDataDirectory dirs_[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
  std::vector<TPESectionInfo> sections_;
};

// The version resource (VS_VERSIONINFO) as the version functions query it.
// Path "\" gives the fixed file information block, "\VarFileInfo\Translation" the translation
// table, "\StringFileInfo\<8 hex digits>\<key>" a string value. Keys compare without case.
// Value bytes are returned as stored; false when the path is absent or the data is damaged.
bool VersionQueryValue(const TBytes& resource, const String& path, TBytes& value);
// The text of a string value (up to its first zero character); false when absent.
bool VersionQueryString(const TBytes& resource, const String& path, String& value);
