// fuzz-libs: engine
// The Implode decoder on arbitrary streams: byte 0 holds the member's flags (bit 1 the 8 KiB
// dictionary, bit 2 the literal tree), bytes 1 to 3 the unpacked size (at most 16 MiB), the rest
// is the stream. It writes exactly the unpacked size or raises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/zImplode.h"
#include "rtl/Classes.h"
#include "tests/fuzz/FuzzStreams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const Word flags = data[0] & 0x06;
  const Int64 unpacked = Int64(data[1]) | Int64(data[2]) << 8 | Int64(data[3]) << 16;
  TViewStream in(data + 4, size - 4);
  TCountStream out;
  try {
    Explode(in, Int64(size - 4), out, unpacked, flags);
    if (out.written != unpacked) abort();
  } catch (const EImplodeError&) {
    if (out.written > unpacked) abort();
  }
  return 0;
}
