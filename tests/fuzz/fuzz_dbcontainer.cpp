// fuzz-libs: core
// The database container on arbitrary files: byte 0 picks the key row, the rest is the stored
// file. Most inputs fail the checksum, so every second input gets its checksum made right first,
// which takes the decoder on into the inflate step and the bounded record reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/zDBContainer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int row = data[0] % 6;  // 5 is out of range and must be refused
  TBytes file(data + 1, data + size);
  if ((data[0] & 0x80) && file.size() >= 30) {
    uint32_t sum = 0;
    for (size_t i = 0; i < file.size(); ++i)
      if (i < 21 || i >= 25) sum += uint32_t(i) * file[i];
    PutLE32(file.data() + 21, sum);
  }
  TQVTDBFile f;
  if (f.OpenData(file, row) == TDBOpenResult::Ok) {
    if (f.Data.size() < 30) abort();
    uint32_t v;
    std::string s;
    while (f.ReadU32(v) && f.ReadBytes(v % 64, s)) {
    }
    if (f.Pos() > f.Data.size()) abort();
  }
  return 0;
}
