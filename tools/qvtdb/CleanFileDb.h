#pragma once
// The clean-file list ("signf*.qvt"): files known to be clean, by size and weighted byte sum
// (engine/zFileSignCheck.h). Made from a list source of sample files (data/base/README.md).

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/RtlTypes.h"

namespace qvtdb {

struct CleanFileEntry {
  uint32_t size = 0;
  uint32_t crc = 0;  // the sum of byte x position (the first byte at position 1), wrapping
};

// Size and weighted sum of a host file; false when it cannot be read or has 4 GiB or more.
bool CleanFileSignOf(const std::string& path, CleanFileEntry& entry);
CleanFileEntry CleanFileSignOf(const TBytes& data);

// Reads a list source: "date ..." lines, "sum <size> <crc-hex>" lines, and file lines
// ("file <path>", looked up in samplesDir, then beside the source). False with a message.
bool ParseCleanFileSource(const std::string& sourcePath, const std::string& samplesDir,
                          std::vector<CleanFileEntry>& entries, TDateTime& date, std::string& error);

// The whole database file (key-table row 0); entries are sorted by size and duplicates dropped.
bool BuildCleanFileDatabase(std::vector<CleanFileEntry> entries, TDateTime date, TBytes& file,
                            std::string& error, int scramble = -1);

}  // namespace qvtdb
