#pragma once
// Transaction logs of a registry hive ("<hive>.LOG", ".LOG1", ".LOG2"). A hive whose base block
// says that a write did not complete (primary and secondary sequence numbers differ) is read with
// the changes its logs hold, applied to an image of the hive in memory as Windows does when it
// loads the hive; the hive file itself is never changed. Both log formats are read:
// - the older one: a copy of the base block (512 bytes), "DIRT" and a bitmap with one bit per
//   512-byte sector of the hive bins, then the dirty sectors from the next 512-byte boundary;
// - the newer one (base block file type 6): a copy of the base block, then "HvLE" entries at
//   512-byte boundaries, each with its sequence number, the hive bins size, a list of dirty pages
//   (offset and size) and their bytes, checked by two Marvin32 hashes.
// Every offset and size is checked against the data; an entry that fails a check ends its log. No
// log may give a hive larger than the hive's own bins and all the bytes of its logs (what pages
// they can carry), and a stop asked for between entries leaves the logs unapplied.
// The logs are applied by the format's rule: a log whose base block's sequence number is not
// below the hive's secondary one is applied, its entries in order while each is one more than the
// one before; of two logs the older first, the second only past the first one's last entry.

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/RtlTypes.h"

namespace platform {

constexpr size_t kHiveBaseBlockSize = 4096;
// Hive bins data beyond this cannot be addressed by a cell offset (its top bit marks volatile
// cells), so no hive, and no recovered image, is allowed to grow past it.
constexpr uint32_t kMaxHiveBinsSize = 0x7FFFF000u;
constexpr uint64_t kMaxHiveFileSize = kHiveBaseBlockSize + uint64_t(kMaxHiveBinsSize);
constexpr uint64_t kMaxHiveLogSize = 512ull << 20;
// The seed of the log entry hashes.
constexpr uint64_t kHiveLogHashSeed = 0x82EF4D887A4E55C5ull;

// Offsets in a base block.
constexpr size_t kRegfPrimarySeq = 4, kRegfSecondarySeq = 8, kRegfTimeStamp = 12,
                 kRegfMinorVersion = 24, kRegfFileType = 28, kRegfBinsSize = 40, kRegfFlags = 144,
                 kRegfChecksum = 508;

uint64_t Marvin32(const uint8_t* data, size_t size, uint64_t seed);
// XOR of the first 127 double words (0 becomes 1, all ones becomes all ones less one).
uint32_t HiveBaseBlockChecksum(const uint8_t* block);
// "regf" and a matching checksum in the first 512 bytes.
bool HiveBaseBlockValid(const uint8_t* block, size_t size);
void SetHiveBaseBlockChecksum(uint8_t* block);

struct HiveLog {
  std::string name;  // for the notes
  TBytes bytes;
};

struct HiveLogResult {
  bool applied = false;
  uint32_t entries = 0;       // entries (newer format) or logs (older format) applied
  uint32_t sequence = 0;      // the sequence number of the hive after recovery
  std::vector<String> notes;  // logs and entries left out, and why
};

// Applies the logs to a dirty hive's image (the whole file, base block first). The image grows or
// shrinks to the hive bins size the logs give (never past kMaxHiveBinsSize). Nothing changes when
// no log continues the hive.
HiveLogResult ApplyHiveLogs(TBytes& hive, const std::vector<HiveLog>& logs);

}  // namespace platform
