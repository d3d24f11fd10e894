// fuzz-libs: platform
// Event-log files (EVTX and EVT): any bytes are opened as a log file and every record that the
// structure lists is read (its binary XML evaluated); the bytes are also taken as one EVTX chunk
// whose first record (at 512) is evaluated without the chunk's checksums, so that mutations reach
// the binary XML. Nothing reads outside the input.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/EventLogFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::EventRecordFacts r;
  if (size >= 512 + 28 && std::memcmp(data + 512, "**\0\0", 4) == 0) {
    const uint32_t record =
        uint32_t(data[516] | data[517] << 8 | data[518] << 16 | data[519] << 24);
    platform::EvtxRecordFacts(data, size, 512, record, r);
  }
  platform::EventLogFile f;
  const bool open = f.Open(
      [data, size](uint64_t at, uint8_t* buf, size_t n) -> size_t {
        if (at >= size) return 0;
        n = std::min<size_t>(n, size - size_t(at));
        std::memcpy(buf, data + at, n);
        return n;
      },
      size);
  if (!open) return 0;
  const size_t count = std::min<size_t>(f.Count(), 4096);
  for (size_t i = 0; i < count; ++i) {
    f.Read(i, r);
    size_t back = 0;
    f.IndexOf(r.number, back);
  }
  return 0;
}
