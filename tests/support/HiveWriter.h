#pragma once
// Writes a minimal empty hive file (base block and one bin holding the root key and its security
// cell), which hivex then opens and fills. hivex itself cannot create a hive. Also the damaged and
// dirty hives of the tests, and transaction logs in both formats that take one hive image to
// another.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// dirty: primary and secondary sequence numbers differ (the logs hold unwritten changes).
bool WriteEmptyHive(const std::string& path, bool dirty = false,
                    const std::string& rootName = "ROOT");
// A damaged hive whose root key lists itself as its only subkey (a loop in the key tree).
bool WriteLoopedHive(const std::string& path);

using Bytes = std::vector<uint8_t>;
Bytes ReadBytes(const std::string& path);  // empty when missing
bool WriteBytes(const std::string& path, const Bytes& bytes);

// Where damaged key trees are made from a hive image (offsets of cells in the file, as the hive
// library's node handles are): the key cell of the first key of that name (compressed or UTF-16),
// 0 when there is none; the cell of a key's subkey list (0 when it has none); the file offset of
// a cell named relative to the first bin. A key cell's fields: its parent at +20, its subkey list
// at +32, its name's length at +76, its name at +80.
size_t FindKeyCell(const Bytes& hive, const std::u16string& name);
size_t SubkeyListCell(const Bytes& hive, size_t keyCell);
inline size_t CellOffset(uint32_t relative) { return size_t(relative) + 0x1000; }

// Gives a hive image other sequence numbers (primary != secondary: dirty) and a fresh checksum.
void SetHiveSequence(Bytes& hive, uint32_t primary, uint32_t secondary);

// A transaction log in the older format taking the hive image `before` to `after`: the base block
// of `after` (file type 1, both sequence numbers `sequence`), "DIRT" and the bitmap of the 512-byte
// sectors that differ, then those sectors. claimedBins (when not 0) is the hive bins size the log
// states instead of the size of `after` (its bitmap as long as that size asks).
Bytes MakeOldHiveLog(const Bytes& before, const Bytes& after, uint32_t sequence,
                     uint32_t claimedBins = 0);
// One "HvLE" entry of the newer format taking `before` to `after` (the 4096-byte pages that
// differ), with its hashes right; claimedBins as above.
Bytes MakeHiveLogEntry(const Bytes& before, const Bytes& after, uint32_t sequence,
                       uint32_t claimedBins = 0);
// A log in the newer format: the base block of `hive` (file type 6, sequence `sequence`), then the
// entries as given.
Bytes MakeNewHiveLog(const Bytes& hive, uint32_t sequence, const std::vector<Bytes>& entries);

}  // namespace testsupport
