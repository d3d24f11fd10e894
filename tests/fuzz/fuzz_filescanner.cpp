// fuzz-libs: engine
// The file fingerprint on arbitrary bytes; the buffers must hold only what the file gave.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/zFileScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFileScanner sc;
  if (!sc.CheckBuffer(data, size)) abort();
  size_t n = size < 2000 ? size : 2000;
  if (std::memcmp(sc.Buf1, data, n) != 0) abort();
  for (size_t i = n; i < TFileScanner::kBufSize; ++i)
    if (sc.Buf1[i]) abort();
  if (sc.PEFileInfo.Size != int32_t(size)) abort();
  return 0;
}
