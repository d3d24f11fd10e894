// fuzz-libs: engine
// The compound-file reader on arbitrary files: open, walk every storage, copy every stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/zOLEFile.h"
#include "rtl/Classes.h"

namespace {

// Counts what a stream copy writes and keeps nothing.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TViewStream src(data, size);
  TOLEFile ole(src);
  try {
    ole.Open();
    ole.Walk(
        [&](const String&, uint32_t entry) {
          TCountStream out;
          try {
            ole.CopyStream(entry, out);
          } catch (const EOLEFileError&) {
            return;
          }
          if (UInt64(out.written) != ole.Entries()[entry].Size) abort();
        },
        [](const String&) {});
  } catch (const EOLEFileError&) {
  }
  return 0;
}
