/*
 * Lays out an OLE compound file in memory from a list of storages and streams. Stream and Storage
 * append a node and return its index, which later nodes use as their parent. Build first counts
 * the sectors of every part, then numbers them, and only then writes header, tables, data and
 * directory, since the early parts hold the positions of later ones. Positions are noted in
 * layout_, which the writing steps read back. Node i has directory entry i + 1, as entry 0 is the
 * root.
 */
#include "support/OleWriter.h"

#include <algorithm>
#include <functional>

namespace testsupport {

namespace {

// Marks used in the sector tables. kNone has the same value as kFree but stands for a missing link
// between directory entries.
constexpr uint32_t kEnd = 0xFFFFFFFEu, kFree = 0xFFFFFFFFu, kFatSect = 0xFFFFFFFDu,
                   kDifSect = 0xFFFFFFFCu, kNone = 0xFFFFFFFFu;

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Division rounded up: 65 bytes in units of 64 give 2, and 0 gives 0.
uint32_t Ceil(uint64_t a, uint64_t b) { return uint32_t((a + b - 1) / b); }

}  // namespace

// A parent of -1 puts the node directly under the root. Only storages get a child tree, so a node
// placed under a stream would not be reachable.
int OleWriter::Stream(const std::u16string& name, const std::string& data, int parent) {
  nodes.push_back({name, false, data, parent});
  return int(nodes.size()) - 1;
}

int OleWriter::Storage(const std::u16string& name, int parent) {
  nodes.push_back({name, true, std::string(), parent});
  return int(nodes.size()) - 1;
}

std::vector<uint8_t> OleWriter::Build() {
  const size_t n = nodes.size();
  layout_ = OleLayout();
  layout_.entry.resize(n);
  layout_.start.assign(n, kEnd);
  // Four 128-byte entries fill a sector, and the root needs one: 4 nodes make 5 entries and so 2
  // sectors.
  const uint32_t dirSectors = Ceil(n + 1, 4);

  // Mini streams first (their mini sectors), then the big streams.
  uint32_t miniSectors = 0;
  std::vector<uint32_t> miniStart(n, kEnd), bigCount(n, 0);
  uint32_t bigSectors = 0;
  for (size_t i = 0; i < n; ++i) {
    layout_.entry[i] = uint32_t(i + 1);
    const OleNode& nd = nodes[i];
    // These take no sectors and keep kEnd as their start.
    if (nd.storage || nd.data.empty()) continue;
    // Must agree with the cutoff of 4096 written to the header; a stream of exactly 4096 bytes is
    // a big one.
    if (nd.data.size() < 4096) {
      miniStart[i] = miniSectors;
      miniSectors += Ceil(nd.data.size(), 64);
    } else {
      bigCount[i] = Ceil(nd.data.size(), 512);
      bigSectors += bigCount[i];
    }
  }
  const uint32_t miniFatSectors = Ceil(miniSectors, 128);
  const uint32_t miniStreamSectors = Ceil(uint64_t(miniSectors) * 64, 512);
  const uint32_t rest = dirSectors + miniFatSectors + miniStreamSectors + bigSectors;
  uint32_t fat = 1, difat = 0;
  // The FAT also has to cover its own sectors and the DIFAT's, so the counts are recomputed until
  // they stay the same. With rest at 128, one FAT sector would have to cover 129 sectors; the next
  // round settles at 2. The header lists 109 FAT sectors, and only more than that need a DIFAT.
  for (;;) {
    const uint32_t f = Ceil(uint64_t(fat) + difat + rest, 128);
    const uint32_t d = f > 109 ? Ceil(f - 109, 127) : 0;
    if (f == fat && d == difat) break;
    fat = f;
    difat = d;
  }
  const uint32_t total = fat + difat + rest;
  std::vector<uint32_t> table(size_t(fat) * 128, kFree);
  uint32_t next = 0;
  for (uint32_t i = 0; i < fat; ++i) {
    layout_.fatSectors.push_back(next);
    table[next++] = kFatSect;
  }
  for (uint32_t i = 0; i < difat; ++i) {
    layout_.difatSectors.push_back(next);
    table[next++] = kDifSect;
  }
  // Takes the next count sectors in a row and links each to its successor: 3 sectors from 5 on
  // give 6, 7, kEnd and return 5. The order of the calls is the order in the file.
  auto chain = [&](uint32_t count) {
    if (count == 0) return kEnd;
    const uint32_t first = next;
    for (uint32_t i = 0; i < count; ++i, ++next) table[next] = i + 1 < count ? next + 1 : kEnd;
    return first;
  };
  layout_.firstDirSector = chain(dirSectors);
  layout_.firstMiniFatSector = chain(miniFatSectors);
  layout_.miniStreamStart = chain(miniStreamSectors);
  std::vector<uint32_t> bigStart(n, kEnd);
  for (size_t i = 0; i < n; ++i) bigStart[i] = chain(bigCount[i]);
  // For a small stream this is a mini sector number, for a big one an ordinary sector number.
  for (size_t i = 0; i < n; ++i) layout_.start[i] = bigCount[i] ? bigStart[i] : miniStart[i];

  std::vector<uint8_t> out(512 + size_t(total) * 512, 0);
  // Header.
  const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  for (int i = 0; i < 8; ++i) out[i] = sig[i];
  Put16(out, 24, 0x3E);
  Put16(out, 26, 3);
  Put16(out, 28, 0xFFFE);
  // Sector sizes are powers of two: 9 stands for 512 bytes and 6 for mini sectors of 64.
  Put16(out, 30, 9);
  Put16(out, 32, 6);
  Put32(out, 44, fat);
  Put32(out, 48, layout_.firstDirSector);
  Put32(out, 56, 4096);
  Put32(out, 60, miniFatSectors ? layout_.firstMiniFatSector : kEnd);
  Put32(out, 64, miniFatSectors);
  Put32(out, 68, difat ? layout_.difatSectors[0] : kEnd);
  Put32(out, 72, difat);
  for (uint32_t i = 0; i < 109; ++i) Put32(out, 76 + 4 * i, i < fat ? layout_.fatSectors[i] : kFree);
  // DIFAT sectors: 127 FAT sector numbers and the next DIFAT sector.
  for (uint32_t d = 0; d < difat; ++d) {
    const size_t at = SectorOffset(layout_.difatSectors[d]);
    for (uint32_t i = 0; i < 127; ++i) {
      // The header holds numbers 0 to 108, so the first DIFAT sector continues with 109 to 235 and
      // the second starts at 236.
      const size_t k = 109 + size_t(d) * 127 + i;
      Put32(out, at + 4 * i, k < fat ? layout_.fatSectors[k] : kFree);
    }
    Put32(out, at + 508, d + 1 < difat ? layout_.difatSectors[d + 1] : kEnd);
  }
  // FAT.
  for (uint32_t i = 0; i < fat; ++i)
    for (uint32_t j = 0; j < 128; ++j)
      Put32(out, SectorOffset(layout_.fatSectors[i]) + 4 * j, table[size_t(i) * 128 + j]);
  // Mini FAT and mini stream.
  std::vector<uint32_t> miniFat(size_t(miniFatSectors) * 128, kFree);
  for (size_t i = 0; i < n; ++i) {
    if (miniStart[i] == kEnd) continue;
    const uint32_t count = Ceil(nodes[i].data.size(), 64);
    for (uint32_t k = 0; k < count; ++k)
      miniFat[miniStart[i] + k] = k + 1 < count ? miniStart[i] + k + 1 : kEnd;
    for (size_t b = 0; b < nodes[i].data.size(); ++b) {
      // Mini sectors are packed eight to a sector: byte 5 of mini sector 9 is at 581, so in the
      // second sector at 69.
      const uint64_t off = uint64_t(miniStart[i]) * 64 + b;
      out[SectorOffset(layout_.miniStreamStart + uint32_t(off / 512)) + off % 512] =
          uint8_t(nodes[i].data[b]);
    }
  }
  for (size_t k = 0; k < miniFat.size(); ++k)
    Put32(out, SectorOffset(layout_.firstMiniFatSector + uint32_t(k / 128)) + (k % 128) * 4,
          miniFat[k]);
  // Big streams.
  for (size_t i = 0; i < n; ++i)
    if (bigCount[i])
      for (size_t b = 0; b < nodes[i].data.size(); ++b)
        out[SectorOffset(bigStart[i]) + b] = uint8_t(nodes[i].data[b]);

  // Directory: each storage's children form a balanced tree in the order given.
  std::vector<uint32_t> left(n + 1, kNone), right(n + 1, kNone), child(n + 1, kNone);
  // The middle id heads its range: of 1, 2, 3 it is 2, with 1 on the left and 3 on the right.
  // Nothing is sorted, so siblings must be added in the format's name order for a reader that
  // searches the tree.
  std::function<uint32_t(const std::vector<uint32_t>&, int, int)> tree =
      [&](const std::vector<uint32_t>& ids, int lo, int hi) -> uint32_t {
    if (lo > hi) return kNone;
    const int mid = (lo + hi) / 2;
    const uint32_t e = ids[size_t(mid)];
    left[e] = tree(ids, lo, mid - 1);
    right[e] = tree(ids, mid + 1, hi);
    return e;
  };
  for (int parent = -1; parent < int(n); ++parent) {
    if (parent >= 0 && !nodes[size_t(parent)].storage) continue;
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < n; ++i)
      if (nodes[i].parent == parent) ids.push_back(uint32_t(i + 1));
    child[size_t(parent + 1)] = tree(ids, 0, int(ids.size()) - 1);
  }
  for (uint32_t e = 0; e < dirSectors * 4; ++e) {
    const size_t at = EntryOffset(e);
    Put32(out, at + 68, kNone);
    Put32(out, at + 72, kNone);
    Put32(out, at + 76, kNone);
    // Spare entries in the last directory sector keep type 0, unused, and have no links.
    if (e > n) continue;
    const std::u16string name = e == 0 ? u"Root Entry" : nodes[e - 1].name;
    for (size_t c = 0; c < name.size() && c < 31; ++c) Put16(out, at + 2 * c, name[c]);
    // The length is in bytes and counts the terminator: "Root Entry" gives 22. Names are cut to 31
    // units to fit the 64-byte field.
    Put16(out, at + 64, uint32_t(std::min<size_t>(name.size(), 31) + 1) * 2);
    out[at + 66] = e == 0 ? 5 : nodes[e - 1].storage ? 1 : 2;
    out[at + 67] = 1;
    Put32(out, at + 68, left[e]);
    Put32(out, at + 72, right[e]);
    Put32(out, at + 76, child[e]);
    if (e == 0) {
      // The root entry carries the mini stream, whose size is counted in whole mini sectors.
      Put32(out, at + 116, miniStreamSectors ? layout_.miniStreamStart : kEnd);
      Put32(out, at + 120, miniSectors * 64);
    } else if (!nodes[e - 1].storage) {
      Put32(out, at + 116, layout_.start[e - 1]);
      Put32(out, at + 120, uint32_t(nodes[e - 1].data.size()));
    }
  }
  return out;
}

}  // namespace testsupport
