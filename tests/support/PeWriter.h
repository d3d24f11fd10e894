#pragma once
// Builds small PE32 and PE32+ files in memory for tests: sections, imports, exports, base
// relocations, resources (a version resource, string tables, any raw resource), an optional
// security directory and an overlay. The result is a well-formed file; tests damage it afterwards
// through the layout facts the writer reports.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct PeSection {
  std::string name;                       // up to 8 characters
  std::vector<uint8_t> data;              // raw data; padded to the file alignment
  uint32_t characteristics = 0x60000020;  // code, execute, read
  uint32_t virtualSize = 0;               // 0: the size of data
};

struct PeImport {
  std::string dll;
  std::vector<std::string> functions;  // imported by name (hint 0)
  std::vector<uint16_t> ordinals;      // imported by ordinal
  bool bound = false;  // a non-zero time stamp (the lookup table is then the one to read)
};

struct PeExport {
  std::string name;  // empty: exported by ordinal only
  uint32_t rva = 0;  // the function's RVA
};

// A resource id: a number, or a name when name is not empty.
struct PeResId {
  uint16_t id = 0;
  std::u16string name;
  PeResId() = default;
  PeResId(uint16_t i) : id(i) {}  // NOLINT: ids read best as plain numbers
  PeResId(std::u16string n) : name(std::move(n)) {}
};

struct PeResource {
  PeResId type;
  PeResId name;
  uint16_t language = 0x409;
  std::vector<uint8_t> data;
  uint32_t codePage = 0;
};

struct PeVersionTable {
  uint16_t language = 0x409;
  uint16_t codePage = 1200;
  std::vector<std::pair<std::u16string, std::u16string>> values;  // key, value
};

struct PeVersion {
  bool fixedInfo = true;
  uint32_t fileVersionMS = 0x00010002, fileVersionLS = 0x00030004;
  uint32_t productVersionMS = 0x00050006, productVersionLS = 0x00070008;
  std::vector<PeVersionTable> tables;  // StringFileInfo tables
  // The translation table; by default one entry per string table, in the same order.
  bool translationTable = true;
  std::vector<std::pair<uint16_t, uint16_t>> translations;  // language, code page; empty: tables'
  uint16_t resourceLanguage = 0x409;
};

// The bytes of a VS_VERSIONINFO block (as stored in a version resource).
std::vector<uint8_t> BuildVersionResource(const PeVersion& v);

struct PeLayout {
  uint32_t peOffset = 0;  // file offset of the "PE" signature
  uint32_t optionalHeaderOffset = 0;
  uint32_t sectionTableOffset = 0;
  uint32_t sizeOfHeaders = 0;
  uint32_t endOfSections = 0;   // where the overlay (or the security data) starts
  uint32_t securityOffset = 0;  // file offset of the security data, 0 when none
  struct Section {
    uint32_t rva = 0, fileOffset = 0, rawSize = 0, virtualSize = 0;
  };
  std::map<std::string, Section> sections;  // by name
  // RVAs of what the writer generated (0 when absent).
  uint32_t exportDirRva = 0, importDirRva = 0, resourceDirRva = 0, relocDirRva = 0;
  std::map<std::string, uint32_t> iatRva;  // per DLL, the RVA of its import address table
};

class PeWriter {
 public:
  bool pe64 = false;
  uint16_t machine = 0;          // 0: 0x14C for PE32, 0x8664 for PE32+
  uint16_t characteristics = 0;  // 0: executable image (plus 32-bit machine for PE32)
  uint64_t imageBase = 0;        // 0: 0x400000 (PE32) or 0x140000000 (PE32+)
  uint32_t entryPoint = 0;       // RVA; 0: the start of the first section
  uint32_t timeDateStamp = 0x5F000000;
  uint32_t e_lfanew = 0x80;
  uint32_t fileAlignment = 0x200, sectionAlignment = 0x1000;
  uint32_t checkSum = 0;
  uint16_t subsystem = 2;

  std::vector<PeSection> sections;  // placed first, in this order, from RVA 0x1000
  std::vector<PeImport> imports;    // written into an ".idata" section
  std::string exportDllName = "test.dll";
  std::vector<PeExport> exports;  // written into an ".edata" section
  uint32_t exportOrdinalBase = 1;
  std::vector<uint32_t> relocations;  // RVAs of fix-ups, in a ".reloc" section
  uint16_t relocationType = 0;        // 0: HIGHLOW (3) for PE32, DIR64 (10) for PE32+
  std::vector<PeResource> resources;  // written into a ".rsrc" section
  std::vector<uint8_t> securityData;  // attribute certificate table, appended after sections
  std::vector<uint8_t> overlay;       // appended at the very end

  // Convenience: a version resource (RT_VERSION, id 1) and string tables (RT_STRING blocks).
  void AddVersion(const PeVersion& v);
  void AddStrings(const std::map<uint32_t, std::u16string>& strings, uint16_t language = 0x409);

  std::vector<uint8_t> Build();
  const PeLayout& layout() const { return layout_; }

 private:
  PeLayout layout_;
};

}  // namespace testsupport
