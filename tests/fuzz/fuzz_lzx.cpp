// fuzz-libs: engine
// The LZX decoder on arbitrary data: byte 0 picks the window (15 to 21 bits), bytes 1 to 3 the
// output length (at most 1 MiB), the rest is the compressed section.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/zLZX.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int bits = 15 + data[0] % 7;
  const size_t outLen = (size_t(data[1]) | size_t(data[2]) << 8 | size_t(data[3] & 0x0F) << 16);
  std::vector<uint8_t> out(outLen);
  TLZXDecoder d;
  if (d.Init(bits) != LZX_OK) abort();
  size_t produced = 0;
  const int r = d.Decode(data + 4, size - 4, out.data(), out.size(), &produced);
  if (produced > outLen) abort();
  if (r == LZX_OK && produced != outLen) abort();
  return 0;
}
