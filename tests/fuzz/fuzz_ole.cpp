// fuzz-libs: engine
// The compound-file reader on arbitrary files: open, walk every storage, copy every stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/zOLEFile.h"
#include "rtl/Classes.h"
#include "tests/fuzz/FuzzStreams.h"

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
