// fuzz-libs: core
// The boot sector reader of the raw-volume copy on any bytes: byte 0 picks the FAT or FAT32
// layout and the sector size (512 to 4096, or 0, which must be refused), the rest is the sector
// as read from the volume.
#include <cstdint>
#include <cstdlib>

#include "core/zDirectCopy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool fat32 = data[0] & 1;
  const uint32_t sector = (data[0] & 0x0E) == 0x0E ? 0 : 512u << ((data[0] >> 1) & 3);
  uint64_t offset = 1;
  const bool ok = FatDataAreaOffset(data + 1, size - 1, fat32, sector, offset);
  if (ok != (size - 1 >= 40 && sector != 0)) abort();
  if (!ok && offset != 0) abort();
  if (ok && offset % sector != 0) abort();
  return 0;
}
