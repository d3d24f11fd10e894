#pragma once
// Helpers of the fuzz targets whose readers take a file name: a scratch file of this process, and
// the fuzz input as a database file. For a database the input holds the record count (bytes 0-3,
// little-endian), the header's second count (bytes 4-7) and the decoded records (the rest); it is
// packed with the container the reader expects (key row, checksum, deflate), so that the readers'
// record parsers are what the fuzzer explores, not the checksum.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/PathMap.h"
#include "rtl/RtlTypes.h"
#include "tools/qvtdb/DbWriter.h"

namespace fuzzsupport {

inline std::string ScratchHostPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("qvt_fuzz_" + std::to_string(getpid()) + "_" + name))
      .string();
}

// Writes the bytes to the scratch file of the name; its Windows path.
inline String WriteScratch(const std::string& name, const void* data, size_t size) {
  const std::string path = ScratchHostPath(name);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return platform::HostPathToDrivePath(path);
}

inline String PackedDatabase(const std::string& name, const uint8_t* data, size_t size, int row) {
  qvtdb::DbOptions o;
  o.row = row;
  o.recordCount = size >= 4 ? int32_t(GetLE32(data)) : 0;
  o.secondCount = size >= 8 ? int32_t(GetLE32(data + 4)) : 0;
  const size_t skip = std::min<size_t>(size, 8);
  const TBytes file = qvtdb::PackDatabase(TBytes(data + skip, data + size), o);
  return WriteScratch(name, file.data(), file.size());
}

}  // namespace fuzzsupport
