#pragma once
// Streams and the folder the fuzz targets write into.

#include <unistd.h>

#include <filesystem>
#include <string>

#include "rtl/Classes.h"

// A folder of this process for the files a target writes, created when missing.
inline std::string FuzzFolder(const std::string& ATarget) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("qvt_fuzz_" + ATarget + "_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

// Counts what is written and keeps nothing.
class TCountStream : public TStream {
 public:
  Int64 Read(void*, Int64) override { return 0; }
  Int64 Write(const void*, Int64 count) override {
    written += count;
    return count;
  }
  Int64 Seek(Int64, TSeekOrigin) override { return written; }
  Int64 written = 0;
};
