#pragma once
// The PE image loader: one 32-bit PE file held in memory in its file layout, its headers and
// section table, RVA to file offset translation, imports, exports and rebasing by its base
// relocations. Every address inside the image is a file offset; every read is bounded by the
// image. The loader never makes memory executable.

#include <memory>
#include <utility>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

// The PE signature and file header (24 bytes as stored).
struct _IMAGE_FILE_HEADER {
  Cardinal PE_Segnature = 0;  // 0x4550, "PE" and two zero bytes
  Word Machine = 0;
  Word NumberOfSections = 0;
  Cardinal TimeDateStamp = 0;
  Cardinal PointerToSymbolTable = 0;
  Cardinal NumberOfSymbols = 0;
  Word SizeOfOptionalHeader = 0;
  Word Characteristics = 0;
};

struct _IMAGE_DATA_DIRECTORY {
  Cardinal VirtualAddress = 0;
  Cardinal Size = 0;
};

// The PE32 optional header (224 bytes as stored).
struct _IMAGE_OPTIONAL_HEADER {
  Word Magic = 0;
  Byte MajorLinkerVersion = 0;
  Byte MinorLinkerVersion = 0;
  Cardinal SizeOfCode = 0;
  Cardinal SizeOfInitializedData = 0;
  Cardinal SizeOfUninitializedData = 0;
  Cardinal AddressOfEntryPoint = 0;
  Cardinal BaseOfCode = 0;
  Cardinal BaseOfData = 0;
  Cardinal ImageBase = 0;
  Cardinal SectionAlignment = 0;
  Cardinal FileAlignment = 0;
  Word MajorOperatingSystemVersion = 0;
  Word MinorOperatingSystemVersion = 0;
  Word MajorImageVersion = 0;
  Word MinorImageVersion = 0;
  Word MajorSubsystemVersion = 0;
  Word MinorSubsystemVersion = 0;
  Cardinal Win32VersionValue = 0;
  Cardinal SizeOfImage = 0;
  Cardinal SizeOfHeaders = 0;
  Cardinal CheckSum = 0;
  Word Subsystem = 0;
  Word DllCharacteristics = 0;
  Cardinal SizeOfStackReserve = 0;
  Cardinal SizeOfStackCommit = 0;
  Cardinal SizeOfHeapReserve = 0;
  Cardinal SizeOfHeapCommit = 0;
  Cardinal LoaderFlags = 0;
  Cardinal NumberOfRvaAndSizes = 0;
  _IMAGE_DATA_DIRECTORY DataDirectory[16];
};

// A section header (40 bytes as stored).
struct TImageSectionHeader {
  char ObjName[8] = {};  // ANSI text, zero-padded
  Cardinal VirtSize = 0;
  Cardinal VirtRVA = 0;
  Cardinal PhSize = 0;
  Cardinal PhOffset = 0;
  Byte Reserved[12] = {};
  Cardinal Characteristics = 0;
};

// Decoders of the stored layouts (p must hold 24, 224 and 40 bytes).
_IMAGE_FILE_HEADER DecodeImageFileHeader(const uint8_t* p);
_IMAGE_OPTIONAL_HEADER DecodeImageOptionalHeader(const uint8_t* p);
TImageSectionHeader DecodeImageSectionHeader(const uint8_t* p);

// The import table: one line per imported DLL, each owning the list of the functions imported
// from it by name. DLL names compare without case.
class TPEImportList {
 public:
  int Count() const { return int(items_.size()); }
  const String& Strings(int i) const { return items_[size_t(i)].first; }
  const TStringList& Functions(int i) const { return *items_[size_t(i)].second; }
  int IndexOf(const String& ADLLName) const;
  TStringList& Add(const String& ADLLName);
  void Clear() { items_.clear(); }

 private:
  std::vector<std::pair<String, std::unique_ptr<TStringList>>> items_;
};

// The export table: one line per exported name with the function's RVA.
class TPEExportList {
 public:
  int Count() const { return int(items_.size()); }
  const String& Strings(int i) const { return items_[size_t(i)].first; }
  Cardinal RVA(int i) const { return items_[size_t(i)].second; }
  int IndexOf(const String& AName) const;  // without case, as a string list compares
  void Add(const String& AName, Cardinal ARVA) { items_.emplace_back(AName, ARVA); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::pair<String, Cardinal>> items_;
};

class TPEImageLoader {
 public:
  TPEImageLoader();
  ~TPEImageLoader();
  TPEImageLoader(const TPEImageLoader&) = delete;
  TPEImageLoader& operator=(const TPEImageLoader&) = delete;

  bool LoadPEFile(const String& APEFileName);
  bool LoadMemImage(const void* ABuf, Cardinal Size);
  bool UnLoadPEFile();

  Integer GetSectionByRVA(Cardinal RVA) const;
  Integer GetSectionByName(const String& AName) const;
  Cardinal GetPhAddByRVA(Cardinal RVA, Cardinal ASectionId) const;
  Cardinal GetPhAddByRVA(Cardinal RVA) const;

  bool ExecuteReallocation(Cardinal AImageBase);
  bool GetImportTable(TPEImportList& AList) const;
  static void FreeImportTable(TPEImportList& AList);
  static bool ImportFunctionExists(const TPEImportList& AList, const String& ADLLName,
                                   const String& AFunctionName);
  bool GetExportTable(TPEExportList& AList) const;
  // Code of a loaded copy is never made executable here: answers false (not supported).
  bool SetupPageProtect();
  bool DWordIsReallocated(Cardinal Addr) const;

  TMemoryStream FS;  // the whole file (or buffer) as read
  Cardinal PE_Header_Rel = 0;
  _IMAGE_FILE_HEADER ImageFileHeader;
  _IMAGE_OPTIONAL_HEADER ImageOptionalHeader;
  std::vector<TImageSectionHeader> ImageSections;
  bool PELoaded = false;

 private:
  bool Parse();
  // A zero-terminated name at a file offset, at most maxLen bytes before the zero and never past
  // end; false when it has no terminator there.
  bool ReadName(uint64_t offset, uint64_t end, String& out, uint64_t& budget) const;
};
