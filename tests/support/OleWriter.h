#pragma once
// Builds OLE compound files (version 3, 512-byte sectors) in memory for tests: storages and
// streams in any nesting, small streams in the mini stream, more than 109 FAT sectors through
// DIFAT sectors. The layout facts are reported so that tests can damage the file afterwards.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct OleNode {
  std::u16string name;
  bool storage = false;
  std::string data;  // streams only
  int parent = -1;   // index of the parent storage in the node list, -1 for the root storage
};

struct OleLayout {
  uint32_t firstDirSector = 0;
  std::vector<uint32_t> fatSectors;
  std::vector<uint32_t> difatSectors;
  uint32_t firstMiniFatSector = 0;
  uint32_t miniStreamStart = 0;
  // Per node (same order as the nodes): its directory entry number and first sector (big or
  // mini, as the stream's size decides).
  std::vector<uint32_t> entry, start;
};

class OleWriter {
 public:
  std::vector<OleNode> nodes;
  // Adds a node and answers its index.
  int Stream(const std::u16string& name, const std::string& data, int parent = -1);
  int Storage(const std::u16string& name, int parent = -1);

  std::vector<uint8_t> Build();
  const OleLayout& layout() const { return layout_; }

  // Byte offset of a sector, and of a directory entry (the directory is written contiguously).
  static size_t SectorOffset(uint32_t sector) { return 512 + size_t(sector) * 512; }
  size_t EntryOffset(uint32_t entry) const {
    return SectorOffset(layout_.firstDirSector) + size_t(entry) * 128;
  }
  // Byte offset of the FAT entry of a sector.
  size_t FatEntryOffset(uint32_t sector) const {
    return SectorOffset(layout_.fatSectors[sector / 128]) + (sector % 128) * 4;
  }

 private:
  OleLayout layout_;
};

}  // namespace testsupport
