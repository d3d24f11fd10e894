// fuzz-libs: engine
// The CHM reader on arbitrary files: open, list, and extract every entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/zCHMUnpacker.h"
#include "rtl/Classes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCHMUnpacker u;
  if (!u.OpenCHM(std::make_unique<TBytesStream>(TBytes(data, data + size)))) return 0;
  u.SearchDirItem(u"/index.htm");
  for (const auto& item : u.DirItems) {
    // Huge sections are allowed by the reader; skipping them keeps the fuzzer fast.
    if (item.Section < u.Sections.size() && u.Sections[item.Section].UcLength > (16u << 20))
      continue;
    TMemoryStream ms;
    if (u.ExtractToStream(ms, item) && ms.Size() != Int64(item.Length)) abort();
  }
  return 0;
}
