// fuzz-libs: engine
// The in-memory library loader on arbitrary images: map at the preferred base and elsewhere,
// bind the RAR exports, unmap.
#include <cstddef>
#include <cstdint>

#include "engine/zMemoryDLL.h"
#include "engine/zUnrar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TBytes image(data, data + size);
  for (Cardinal base : {Cardinal(0), Cardinal(0x20000000)}) {
    std::vector<TImportItem> table = RarImportTable();
    TLibInfo info;
    if (LoadLibraryFromMemory(image, table, info, base)) FreeLibraryFromMemory(info);
    ClearRarEntryPoints();
  }
  return 0;
}
