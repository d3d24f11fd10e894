// fuzz-libs: engine
// The Deflate64 decoder on arbitrary streams: byte 0 picks Deflate64 (odd) or plain deflate
// (even), the rest is the stream. Output is counted, never kept; it may never pass the cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/zDeflate64.h"
#include "rtl/Classes.h"
#include "tests/fuzz/FuzzStreams.h"

namespace {

constexpr Int64 kCap = 8 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TViewStream in(data + 1, size - 1);
  TCountStream out;
  try {
    const Int64 n = Inflate64(in, Int64(size - 1), out, kCap, data[0] & 1);
    if (n != out.written) abort();
  } catch (const EDeflate64Error&) {
  }
  if (out.written > kCap) abort();
  return 0;
}
