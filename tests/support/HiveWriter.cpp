#include "HiveWriter.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "rtl/RtlTypes.h"

namespace testsupport {

namespace {

bool WriteHive(const std::string& path, bool dirty, const std::string& rootName, bool loop) {
  const size_t kBlock = 4096, kBin = 4096;
  std::vector<uint8_t> f(kBlock + kBin, 0);
  uint8_t* b = f.data();
  const uint64_t kTime = 0x01D9000000000000ull;

  // Base block.
  std::copy_n("regf", 4, b);
  PutLE32(b + 4, 1);
  PutLE32(b + 8, dirty ? 2 : 1);
  PutLE64(b + 12, kTime);
  PutLE32(b + 20, 1);     // major version
  PutLE32(b + 24, 3);     // minor version
  PutLE32(b + 28, 0);     // primary file
  PutLE32(b + 32, 1);     // direct memory load format
  PutLE32(b + 36, 0x20);  // root cell, relative to the first bin
  PutLE32(b + 40, uint32_t(kBin));
  PutLE32(b + 44, 1);  // clustering factor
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
  size_t nkCell = (4 + nkLen + 7) & ~size_t(7);
  size_t skOff = 0x20 + nkCell;
  uint8_t* c = h + 0x20;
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
  return fclose(out) == 0 && ok;
}

}  // namespace

bool WriteEmptyHive(const std::string& path, bool dirty, const std::string& rootName) {
  return WriteHive(path, dirty, rootName, false);
}

bool WriteLoopedHive(const std::string& path) { return WriteHive(path, false, "ROOT", true); }

}  // namespace testsupport
