#pragma once
// Streams the fuzz targets write into.

#include "rtl/Classes.h"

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
