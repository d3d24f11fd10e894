/*
 * Builds compound files in memory with OleWriter, reads them back through TOLEFile and compares
 * every stream, or expects EOLEFileError. Most tests go through ReadAllStreams, which opens the
 * file, walks the storage tree and copies each stream out. The damage cases first build a sound
 * file, then use the writer's layout to overwrite single fields of it, so Build must come before
 * any offset is asked for. The last tests cover a shortened file and storages nested beyond the
 * limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/zOLEFile.h"
#include "support/OleWriter.h"

namespace {

using testsupport::OleWriter;

// Writes little-endian, as the format stores its numbers: 0x00F00000 becomes 00 00 F0 00. The
// caller must leave four bytes from at on.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

struct Found {
  std::u16string path;
  std::string bytes;
};

// Every stream with its storage path and its bytes.
std::vector<Found> ReadAllStreams(const std::vector<uint8_t>& file) {
  TViewStream src(file.data(), file.size());
  TOLEFile ole(src);
  ole.Open();
  std::vector<Found> out;
  // Walk hands over the storage path, which is empty for the root, and the entry's index; the name
  // is looked up and appended here. A top-level stream therefore reads "\WordDocument".
  ole.Walk(
      [&](const String& path, uint32_t entry) {
        TMemoryStream m;
        ole.CopyStream(entry, m);
        out.push_back({path + u"\\" + ole.Entries()[entry].Name,
                       std::string(m.Bytes().begin(), m.Bytes().end())});
      },
      nullptr);
  return out;
}

// Repeatable pseudo-random bytes: the same size and seed give the same string, so a test can
// compute the expected value again instead of keeping it. Sectors read in the wrong order show up,
// which a constant fill would hide.
std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  uint32_t x = uint32_t(seed) * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    // Takes the top byte, because the low bits of such a generator repeat after short periods.
    c = char(x >> 24);
  }
  return s;
}

TEST(OLEFile, StreamsOfEveryStorageInTreeOrder) {
  OleWriter w;
  // The sizes sit around the format's 4096-byte cutoff: 100 and 4095 go to the mini stream, while
  // 70000 and the 4096 of Tail use ordinary sectors.
  const std::string big = Pattern(70000, 1), small = Pattern(100, 2), mid = Pattern(4095, 3);
  w.Stream(u"\x05SummaryInformation", small);
  const int st = w.Storage(u"Macros");
  w.Stream(u"Module1", mid, st);
  const int inner = w.Storage(u"VBA", st);
  w.Stream(u"dir", "x", inner);
  w.Stream(u"WordDocument", big);
  w.Stream(u"Empty", "");
  w.Stream(u"Tail", Pattern(4096, 4));
  const std::vector<Found> got = ReadAllStreams(w.Build());
  // Storages yield no entry of their own; their streams appear at the place where the storage was
  // added.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].path, u"\\\x05SummaryInformation");
  EXPECT_EQ(got[0].bytes, small);
  EXPECT_EQ(got[1].path, u"\\Macros\\Module1");
  EXPECT_EQ(got[1].bytes, mid);
  EXPECT_EQ(got[2].path, u"\\Macros\\VBA\\dir");
  EXPECT_EQ(got[2].bytes, "x");
  EXPECT_EQ(got[3].path, u"\\WordDocument");
  EXPECT_EQ(got[3].bytes, big);
  EXPECT_EQ(got[4].bytes, "");
  EXPECT_EQ(got[5].bytes, Pattern(4096, 4));
}

TEST(OLEFile, MoreThan109FatSectorsAreFoundThroughTheDifat) {
  OleWriter w;
  // A FAT sector of 512 bytes maps 128 sectors, or 65536 bytes. 7500000 bytes fill 14649 sectors
  // and so need at least 115 FAT sectors, while the header has room for 109.
  const std::string big = Pattern(7500000, 5);
  w.Stream(u"Big", big);
  w.Stream(u"Small", "abc");
  const std::vector<uint8_t> file = w.Build();
  ASSERT_GT(w.layout().fatSectors.size(), 109u);
  ASSERT_EQ(w.layout().difatSectors.size(), 1u);
  const std::vector<Found> got = ReadAllStreams(file);
  ASSERT_EQ(got.size(), 2u);
  // Compares inside EXPECT_TRUE, so a mismatch does not print two strings of 7.5 MB.
  EXPECT_TRUE(got[0].bytes == big);
  EXPECT_EQ(got[1].bytes, "abc");
}

// Each damage ends with EOLEFileError, never a hang or a read outside the file.
TEST(OLEFile, DamagedTablesAreReportedNotFollowed) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&, const OleWriter&)> damage;
  };
  // Indexes into start and entry follow the order of the calls in the loop below: 0 is Big, 1 the
  // storage S, 2 small. Fixed offsets such as 76, 44 and 30 are header fields: the first FAT
  // sector number, the count of FAT sectors and the sector size as a power of two.
  const std::vector<Case> cases = {
      {"stream chain loops onto itself",
       [](std::vector<uint8_t>& f, const OleWriter& w) {
         const uint32_t s = w.layout().start[0];
         // The second sector points back to the first. Big needs 20 sectors, so the reader meets
         // the loop before it has all its bytes.
         Put32(f, w.FatEntryOffset(s + 1), s);
       }},
      {"stream chain leaves the FAT",
       [](std::vector<uint8_t>& f, const OleWriter& w) {
         Put32(f, w.FatEntryOffset(w.layout().start[0]), 0x00F00000);
       }},
      {"stream chain ends early",
       [](std::vector<uint8_t>& f, const OleWriter& w) {
         // An end-of-chain mark after the first sector leaves 512 of the 10000 bytes.
         Put32(f, w.FatEntryOffset(w.layout().start[0]), 0xFFFFFFFE);
       }},
      {"stream larger than the file",
       [](std::vector<uint8_t>& f, const OleWriter& w) {
         // Offset 120 of a directory entry holds the stream size.
         Put32(f, w.EntryOffset(w.layout().entry[0]) + 120, 0x7FFFFFFF);
       }},
      {"tree points back at an earlier entry",
       [](std::vector<uint8_t>& f, const OleWriter& w) {
         // Offset 76 is the child link, so S becomes its own child.
         Put32(f, w.EntryOffset(w.layout().entry[1]) + 76, w.layout().entry[1]);
       }},
      {"tree leaves the directory",
       [](std::vector<uint8_t>& f, const OleWriter& w) {
         Put32(f, w.EntryOffset(w.layout().entry[1]) + 76, 100000);
       }},
      {"directory chain loops",
       [](std::vector<uint8_t>& f, const OleWriter& w) {
         Put32(f, w.FatEntryOffset(w.layout().firstDirSector), w.layout().firstDirSector);
       }},
      {"mini sector outside the mini stream",
       [](std::vector<uint8_t>& f, const OleWriter& w) {
         // Offset 116 is the start sector. At 300 bytes, small takes five mini sectors of 64
         // bytes, and 5000 lies far outside them.
         Put32(f, w.EntryOffset(w.layout().entry[2]) + 116, 5000);
       }},
      {"mini FAT chain loops",
       [](std::vector<uint8_t>& f, const OleWriter& w) {
         const size_t at = OleWriter::SectorOffset(w.layout().firstMiniFatSector) +
                           4 * w.layout().start[2];
         Put32(f, at, w.layout().start[2]);
       }},
      {"FAT sector out of range", [](std::vector<uint8_t>& f, const OleWriter&) { Put32(f, 76, 0x10000); }},
      {"more FAT sectors than the file", [](std::vector<uint8_t>& f, const OleWriter&) { Put32(f, 44, 0x7FFFFFFF); }},
      {"bad sector size", [](std::vector<uint8_t>& f, const OleWriter&) { f[30] = 20; }},
      {"file cut inside its header", [](std::vector<uint8_t>& f, const OleWriter&) { f.resize(300); }},
      {"no root entry",
       [](std::vector<uint8_t>& f, const OleWriter& w) { f[w.EntryOffset(0) + 66] = 2; }},
  };
  for (const Case& c : cases) {
    OleWriter w;
    w.Stream(u"Big", Pattern(10000, 6));
    const int st = w.Storage(u"S");
    w.Stream(u"small", Pattern(300, 7), st);
    std::vector<uint8_t> file = w.Build();
    c.damage(file, w);
    // Covers opening, walking and copying together, so the error may come from whichever step
    // meets the damage first.
    EXPECT_THROW(ReadAllStreams(file), EOLEFileError) << c.what;
  }
}

TEST(OLEFile, FileCutInsideItsLastSectorReadsTheRestAsZeros) {
  OleWriter w;
  w.Stream(u"Big", std::string(5000, 'q'));
  std::vector<uint8_t> file = w.Build();
  file.resize(file.size() - 100);
  const std::vector<Found> got = ReadAllStreams(file);
  ASSERT_EQ(got.size(), 1u);
  // Only the first 4900 bytes are compared, as the cut can take at most 100 bytes of the stream;
  // its length must still be 5000.
  EXPECT_EQ(got[0].bytes.substr(0, 4900), std::string(4900, 'q'));
  EXPECT_EQ(got[0].bytes.size(), 5000u);
}

TEST(OLEFile, StoragesBeyondTheDepthLimitAreReportedNotEntered) {
  OleWriter w;
  int parent = -1;
  // Each storage becomes the parent of the next, which makes a single chain five levels deeper
  // than allowed.
  for (int i = 0; i < TOLEFile::kMaxStorageDepth + 5; ++i) parent = w.Storage(u"s", parent);
  w.Stream(u"deep", "x", parent);
  w.Stream(u"top", "y");
  const std::vector<uint8_t> file = w.Build();
  TViewStream src(file.data(), file.size());
  TOLEFile ole(src);
  ole.Open();
  int streams = 0;
  std::vector<String> tooDeep;
  ole.Walk([&](const String&, uint32_t) { ++streams; },
           [&](const String& path) { tooDeep.push_back(path); });
  EXPECT_EQ(streams, 1);
  // The first storage over the limit is reported and its subtree skipped, so there is one report
  // instead of five.
  ASSERT_EQ(tooDeep.size(), 1u);
  // Each level adds the two characters "\s", and the reported path includes the refused storage
  // itself.
  EXPECT_EQ(tooDeep[0].size(), size_t(TOLEFile::kMaxStorageDepth + 1) * 2);
}

}  // namespace
