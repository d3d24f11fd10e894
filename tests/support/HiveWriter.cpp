/*
 * Assembles registry hives and their transaction logs byte by byte, and finds cells in finished
 * images so that tests can alter them. A hive is written to a file, read back as bytes, possibly
 * edited, and a pair of such images (before and after) is turned into a log by comparing them
 * block by block. Cell offsets stored inside a hive count from the first bin, while the functions
 * that take an image use file offsets, which are 0x1000 higher. Checksums and hashes are computed
 * after the fields they cover, so any later edit of those fields needs a new checksum.
 */
#include "HiveWriter.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/RegHiveLog.h"
#include "rtl/RtlTypes.h"

namespace testsupport {

namespace {

// The image is always 8192 bytes: the base block, then one bin in which the key cell, the security
// cell, the optional subkey list and one free cell follow each other without gaps. The root name
// must be short enough for them all to fit in the bin.
bool WriteHive(const std::string& path, bool dirty, const std::string& rootName, bool loop) {
  const size_t kBlock = 4096, kBin = 4096;
  std::vector<uint8_t> f(kBlock + kBin, 0);
  uint8_t* b = f.data();
  const uint64_t kTime = 0x01D9000000000000ull;

  // Base block.
  std::copy_n("regf", 4, b);
  PutLE32(b + 4, 1);
  // Only the mismatch with the primary number 1 above makes the hive dirty; the contents are the
  // same either way.
  PutLE32(b + 8, dirty ? 2 : 1);
  PutLE64(b + 12, kTime);
  PutLE32(b + 20, 1);     // major version
  PutLE32(b + 24, 3);     // minor version
  PutLE32(b + 28, 0);     // primary file
  PutLE32(b + 32, 1);     // direct memory load format
  PutLE32(b + 36, 0x20);  // root cell, relative to the first bin
  PutLE32(b + 40, uint32_t(kBin));
  PutLE32(b + 44, 1);  // clustering factor
  // The checksum is the XOR of the first 127 dwords (bytes 0 to 507) and is stored right behind
  // them, so every header field must be set by now. The results 0 and 0xFFFFFFFF are not valid
  // checksums and become 1 and 0xFFFFFFFE.
  uint32_t sum = 0;
  for (int i = 0; i < 127; ++i) sum ^= GetLE32(b + i * 4);
  if (sum == 0xFFFFFFFFu) sum = 0xFFFFFFFEu;
  if (sum == 0) sum = 1;
  PutLE32(b + 508, sum);

  // The bin.
  uint8_t* h = b + kBlock;
  std::copy_n("hbin", 4, h);
  PutLE32(h + 4, 0);
  PutLE32(h + 8, uint32_t(kBin));
  PutLE64(h + 20, kTime);

  // Root key node at 0x20.
  size_t nkLen = 76 + rootName.size();
  // Cell sizes include their 4-byte size field and are rounded up to 8. For "ROOT", nkLen is 80
  // and the cell takes 88 bytes, which puts the security cell at 0x20 + 88 = 0x78.
  size_t nkCell = (4 + nkLen + 7) & ~size_t(7);
  size_t skOff = 0x20 + nkCell;
  uint8_t* c = h + 0x20;
  // A negative size marks a cell in use, a positive one a free cell.
  PutLE32(c, uint32_t(-int32_t(nkCell)));
  uint8_t* nk = c + 4;
  nk[0] = 'n';
  nk[1] = 'k';
  PutLE16(nk + 2, 0x2C);  // hive entry, no delete, compressed name
  PutLE64(nk + 4, kTime);
  PutLE32(nk + 16, 0xFFFFFFFFu);  // parent
  PutLE32(nk + 20, 0);
  PutLE32(nk + 24, 0);
  PutLE32(nk + 28, 0xFFFFFFFFu);  // subkey list
  PutLE32(nk + 32, 0xFFFFFFFFu);
  PutLE32(nk + 36, 0);
  PutLE32(nk + 40, 0xFFFFFFFFu);  // value list
  PutLE32(nk + 44, uint32_t(skOff));
  PutLE32(nk + 48, 0xFFFFFFFFu);  // class name
  PutLE16(nk + 72, uint16_t(rootName.size()));
  PutLE16(nk + 74, 0);
  std::copy(rootName.begin(), rootName.end(), nk + 76);

  // Security cell: a self-relative descriptor without owner, group or lists.
  const size_t sdLen = 20;
  // 4 + 20 + 20 bytes round up to 48, so with the name "ROOT" the next free offset is 120 + 48 =
  // 168.
  size_t skCell = (4 + 20 + sdLen + 7) & ~size_t(7);
  c = h + skOff;
  PutLE32(c, uint32_t(-int32_t(skCell)));
  uint8_t* sk = c + 4;
  sk[0] = 's';
  sk[1] = 'k';
  PutLE32(sk + 4, uint32_t(skOff));  // flink: itself
  PutLE32(sk + 8, uint32_t(skOff));  // blink: itself
  PutLE32(sk + 12, 1);               // reference count
  PutLE32(sk + 16, uint32_t(sdLen));
  sk[20] = 1;                // revision
  PutLE16(sk + 22, 0x8004);  // self-relative, DACL present (null DACL)

  size_t freeOff = skOff + skCell;
  if (loop) {
    // A subkey list ("lf") whose one entry is the root itself.
    c = h + freeOff;
    // Sixteen bytes exactly: size, signature, entry count, key offset and the first four name
    // characters as the hint.
    PutLE32(c, uint32_t(-16));
    c[4] = 'l';
    c[5] = 'f';
    PutLE16(c + 6, 1);
    PutLE32(c + 8, 0x20);
    std::copy_n(rootName.c_str(), std::min<size_t>(4, rootName.size()), c + 12);
    PutLE32(nk + 20, 1);
    PutLE32(nk + 28, uint32_t(freeOff));
    freeOff += 16;
  }
  // The rest of the bin is one free cell.
  PutLE32(h + freeOff, uint32_t(kBin - freeOff));

  FILE* out = fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = fwrite(f.data(), 1, f.size(), out) == f.size();
  // fclose comes first in the condition so that the file is closed even after a short write; its
  // own failure counts too, because buffered data may only be written then.
  return fclose(out) == 0 && ok;
}

}  // namespace

bool WriteEmptyHive(const std::string& path, bool dirty, const std::string& rootName) {
  return WriteHive(path, dirty, rootName, false);
}

bool WriteLoopedHive(const std::string& path) { return WriteHive(path, false, "ROOT", true); }

Bytes ReadBytes(const std::string& path) {
  Bytes out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

bool WriteBytes(const std::string& path, const Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// Walks bin by bin and cell by cell in file order, without following the key tree, so keys cut off
// from the tree are found too. An implausible cell ends only its bin, an implausible bin header
// ends the search. No cell can lie at 0, which makes 0 free to mean "not found".
size_t FindKeyCell(const Bytes& hive, const std::u16string& name) {
  for (size_t page = 0x1000; page + 0x20 <= hive.size();) {
    if (!std::equal(hive.begin() + long(page), hive.begin() + long(page + 4), "hbin")) break;
    const uint32_t pageSize = GetLE32(&hive[page + 8]);
    if (pageSize < 0x1000 || page + pageSize > hive.size()) break;
    for (size_t cell = page + 0x20; cell + 80 <= page + pageSize;) {
      const int32_t raw = int32_t(GetLE32(&hive[cell]));
      // Widened to 64 bits before negating, because the smallest int32_t has no positive
      // counterpart.
      const size_t len = raw < 0 ? size_t(-int64_t(raw)) : size_t(raw);
      if (len < 8 || cell + len > page + pageSize) break;
      if (raw < 0 && hive[cell + 4] == 'n' && hive[cell + 5] == 'k' && len >= 80) {
        const bool compressed = GetLE16(&hive[cell + 6]) & 0x20;
        const size_t n = GetLE16(&hive[cell + 76]);
        std::u16string got;
        // The stored length is in bytes: a compressed name advances by one, a UTF-16 name by two,
        // so 8 bytes give four characters.
        for (size_t i = 0; compressed ? i < n : i + 1 < n; i += compressed ? 1 : 2)
          if (cell + 80 + i + 1 < hive.size())
            got.push_back(compressed ? char16_t(hive[cell + 80 + i])
                                     : char16_t(GetLE16(&hive[cell + 80 + i])));
        if (got == name) return cell;
      }
      cell += len;
    }
    page += pageSize;
  }
  return 0;
}

size_t SubkeyListCell(const Bytes& hive, size_t keyCell) {
  const uint32_t rel = GetLE32(&hive[keyCell + 32]);
  return rel == 0xFFFFFFFFu ? 0 : CellOffset(rel);
}

void SetHiveSequence(Bytes& hive, uint32_t primary, uint32_t secondary) {
  PutLE32(&hive[platform::kRegfPrimarySeq], primary);
  PutLE32(&hive[platform::kRegfSecondarySeq], secondary);
  platform::SetHiveBaseBlockChecksum(hive.data());
}

namespace {

const size_t kBase = platform::kHiveBaseBlockSize;

// The log's copy of a base block.
Bytes LogBaseBlock(const Bytes& hive, uint32_t type, uint32_t sequence) {
  Bytes b(hive.begin(), hive.begin() + 512);
  PutLE32(&b[platform::kRegfFileType], type);
  PutLE32(&b[platform::kRegfPrimarySeq], sequence);
  PutLE32(&b[platform::kRegfSecondarySeq], sequence);
  platform::SetHiveBaseBlockChecksum(b.data());
  return b;
}

bool Differs(const Bytes& before, const Bytes& after, size_t at, size_t len) {
  // A range beyond the end of the earlier image counts as changed, so bins added by growth get
  // into the log.
  if (at + len > before.size()) return true;
  return !std::equal(after.begin() + long(at), after.begin() + long(at + len),
                     before.begin() + long(at));
}

}  // namespace

Bytes MakeOldHiveLog(const Bytes& before, const Bytes& after, uint32_t sequence,
                     uint32_t claimedBins) {
  Bytes log = LogBaseBlock(after, 1, sequence);
  size_t bins = after.size() - kBase, sectors = bins / 512;
  if (claimedBins) {
    PutLE32(&log[platform::kRegfBinsSize], claimedBins);
    platform::SetHiveBaseBlockChecksum(log.data());
  }
  log.insert(log.end(), {'D', 'I', 'R', 'T'});
  size_t bitmapAt = log.size();
  // One bit per 512-byte sector: a single 4096-byte bin has 8 sectors and needs one bitmap byte.
  log.resize(bitmapAt + (claimedBins ? claimedBins / 512 : sectors) / 8, 0);
  Bytes data;
  for (size_t i = 0; i < sectors; ++i)
    if (Differs(before, after, kBase + i * 512, 512)) {
      // Lowest bit first: sector 10 is bit 2 of byte 1. The sector data is collected in the same
      // ascending order, which is what ties it to the bits.
      log[bitmapAt + i / 8] |= uint8_t(1u << (i % 8));
      data.insert(data.end(), after.begin() + long(kBase + i * 512),
                  after.begin() + long(kBase + (i + 1) * 512));
    }
  // Sector data starts on a 512-byte boundary. With one bin the log is 512 + 4 + 1 = 517 bytes
  // here and grows to 1024.
  log.resize((log.size() + 511) / 512 * 512, 0);
  log.insert(log.end(), data.begin(), data.end());
  return log;
}

Bytes MakeHiveLogEntry(const Bytes& before, const Bytes& after, uint32_t sequence,
                       uint32_t claimedBins) {
  size_t bins = after.size() - kBase;
  std::vector<std::pair<uint32_t, uint32_t>> pages;
  for (size_t at = 0; at < bins; at += 4096)
    if (Differs(before, after, kBase + at, 4096)) pages.emplace_back(uint32_t(at), 4096u);
  // A 40-byte header, then 8 bytes of offset and length per page, then the pages. One changed page
  // gives 4144 bytes, rounded up to 4608.
  size_t size = 40 + 8 * pages.size() + 4096 * pages.size();
  size = (size + 511) / 512 * 512;
  Bytes e(size, 0);
  std::copy_n("HvLE", 4, e.begin());
  PutLE32(&e[4], uint32_t(size));
  PutLE32(&e[8], GetLE32(&after[platform::kRegfFlags]));
  PutLE32(&e[12], sequence);
  PutLE32(&e[16], claimedBins ? claimedBins : uint32_t(bins));
  PutLE32(&e[20], uint32_t(pages.size()));
  uint8_t* p = &e[40];
  for (auto& [at, len] : pages) {
    PutLE32(p, at);
    PutLE32(p + 4, len);
    p += 8;
  }
  for (auto& [at, len] : pages) {
    std::copy_n(after.begin() + long(kBase + at), len, p);
    p += len;
  }
  // The order matters: this hash of everything from byte 40, padding included, lies within the
  // first 32 bytes, which the second hash covers.
  PutLE64(&e[24], platform::Marvin32(&e[40], size - 40, platform::kHiveLogHashSeed));
  PutLE64(&e[32], platform::Marvin32(&e[0], 32, platform::kHiveLogHashSeed));
  return e;
}

Bytes MakeNewHiveLog(const Bytes& hive, uint32_t sequence, const std::vector<Bytes>& entries) {
  Bytes log = LogBaseBlock(hive, 6, sequence);
  for (auto& e : entries) log.insert(log.end(), e.begin(), e.end());
  return log;
}

}  // namespace testsupport
