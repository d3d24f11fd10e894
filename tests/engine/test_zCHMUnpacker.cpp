/*
 * Checks TCHMUnpacker against archives built by chmcmd: extracted entries are compared with the
 * source pages and with a second reader's output, and damaged copies must be refused or served
 * only in part. SetUpTestSuite builds the archive that a suite's tests share through static
 * members. The patching tests keep its bytes in memory, find offsets through an intact unpacker,
 * overwrite a few bytes and open the result in a fresh one. In each case the unpacker has to be
 * opened before entries are looked up and extracted. The first extraction from section 1 decodes
 * it, and later ones reuse that result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/IndependentChm.h"
#include "engine/zCHMUnpacker.h"
#include "rtl/Classes.h"
#include "support/ChmFixture.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ReadHostFile;

using testsupport::ChmFiles;

TBytes ToBytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

// Returns whatever reached the stream even when ExtractToStream reports failure, so a caller that
// must tell a refused entry from an empty one has to pass ok.
std::string Extract(TCHMUnpacker& u, const TCHMDirItem& item, bool* ok = nullptr) {
  TMemoryStream ms;
  bool r = u.ExtractToStream(ms, item);
  if (ok) *ok = r;
  return std::string(ms.Bytes().begin(), ms.Bytes().end());
}

// The unpacker receives its own copy of the bytes, so a test can go on changing its string while
// the unpacker is open.
bool OpenBytes(TCHMUnpacker& u, const std::string& bytes) {
  return u.OpenCHM(std::make_unique<TBytesStream>(ToBytes(bytes)));
}

// One CHM per test run, compiled by chmcmd: small and large pages (several LZX windows, so the
// decoder resets), long runs, incompressible bytes and enough files for several listing chunks.
class CHMUnpackerTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once for each suite using the fixture, so CHMPatchTest builds its own
  // archive into the same statics after the previous suite has been torn down.
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir();
    ChmFiles files = {
        {"index.htm", "<html><body><h1>Hello</h1><p>Start page.</p></body></html>"},
        {"big.htm", "<html><body>" + testsupport::WordSoup(700000, 7) + "</body></html>"},
        {"runs.htm", std::string(150000, 'A') + std::string(70000, 'B')},
        {"noise.bin", testsupport::NoiseBytes(90000, 3)},
        {"sub/deep page.htm", "<html>" + testsupport::WordSoup(5000, 11) + "</html>"},
    };
    for (int i = 0; i < 400; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "pages/page_with_a_long_name_%04d.htm", i);
      // The requested sizes run from 50 to 2843 (50 + 399 * 7), and the index doubles as the seed.
      files.push_back(
          {name, "<p>" + testsupport::WordSoup(size_t(50 + i * 7), unsigned(i)) + "</p>"});
    }
    files_ = new ChmFiles(files);
    path_ = testsupport::BuildChm(dir_->path(), "fixture", files);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete files_;
  }
  // A skip raised in SetUp keeps the test body from running, so the bodies can rely on path_
  // naming a built archive.
  void SetUp() override {
    if (path_.empty()) GTEST_SKIP() << "chmcmd is not installed";
  }

  static testsupport::TempDir* dir_;
  static ChmFiles* files_;
  static std::string path_;
};
testsupport::TempDir* CHMUnpackerTest::dir_ = nullptr;
ChmFiles* CHMUnpackerTest::files_ = nullptr;
std::string CHMUnpackerTest::path_;

TEST_F(CHMUnpackerTest, EveryEntryMatchesTheIndependentReader) {
  auto& lib = independent::ChmLib::Get();
  if (!lib.Ok()) GTEST_SKIP() << "chmlib is not installed";

  TCHMUnpacker u(UTF8ToString(path_));
  ASSERT_TRUE(u.OpenCHM());
  ASSERT_EQ(u.Sections.size(), 2u);
  EXPECT_EQ(u.Sections[1].CmpType, u"LZXC");
  EXPECT_EQ(u.Sections[1].WindowSize, 16);
  // The archive also holds entries of its own, such as /#SYSTEM and the ::DataSpace ones, so the
  // listing must be longer than the list of source files.
  ASSERT_GT(u.DirItems.size(), files_->size());

  std::vector<std::string> names;
  for (const auto& item : u.DirItems) names.push_back(UTF8Encode(item.Name));
  const auto reference = lib.ReadNamed(path_, names);
  // The other reader finds every entry of ours by name ...
  EXPECT_EQ(reference.size(), names.size());
  // ... and lists none that we miss (its listing starts at the chunk the header names first,
  // which chmcmd sets one chunk late, so it lists fewer).
  for (const auto& [name, bytes] : lib.ReadAll(path_))
    EXPECT_GE(u.SearchDirItem(UTF8ToString(name)), 0) << name;

  size_t compared = 0;
  for (const auto& item : u.DirItems) {
    const auto it = reference.find(UTF8Encode(item.Name));
    // A name the other reader lacks is passed over here, but it leaves compared short of
    // names.size() and so fails the final count.
    if (it == reference.end()) continue;
    bool ok = false;
    const std::string got = Extract(u, item, &ok);
    ASSERT_TRUE(ok) << UTF8Encode(item.Name);
    ASSERT_EQ(got.size(), it->second.size()) << UTF8Encode(item.Name);
    // Comparing inside ASSERT_TRUE keeps a mismatch from printing both contents, which can be
    // hundreds of thousands of bytes.
    ASSERT_TRUE(got == it->second) << UTF8Encode(item.Name);
    ++compared;
  }
  EXPECT_EQ(compared, names.size());
  // Every compressed entry came from one decoding of the section.
  EXPECT_EQ(u.SectionDecodes(), 1);
}

TEST_F(CHMUnpackerTest, PagesComeOutAsTheyWentIn) {
  TCHMUnpacker u(UTF8ToString(path_));
  ASSERT_TRUE(u.OpenCHM());
  for (const auto& [name, bytes] : *files_) {
    // Archive names start with a slash, while the source list holds them without one.
    const int i = u.SearchDirItem(UTF8ToString("/" + name));
    ASSERT_GE(i, 0) << name;
    EXPECT_EQ(u.DirItems[size_t(i)].Section, 1u);
    ASSERT_TRUE(Extract(u, u.DirItems[size_t(i)]) == bytes) << name;
  }
}

TEST_F(CHMUnpackerTest, SearchIgnoresCaseAndSurroundingBlanks) {
  TCHMUnpacker u(UTF8ToString(path_));
  ASSERT_TRUE(u.OpenCHM());
  const int exact = u.SearchDirItem(u"/index.htm");
  ASSERT_GE(exact, 0);
  EXPECT_EQ(u.SearchDirItem(u"  /INDEX.HTM \t"), exact);
  EXPECT_EQ(u.SearchDirItem(u"/SUB/Deep Page.HTM"), u.SearchDirItem(u"/sub/deep page.htm"));
  // The stored name /index.htm is a prefix of this one, so a lookup that accepted partial matches
  // would fail here.
  EXPECT_EQ(u.SearchDirItem(u"/index.html"), -1);
}

TEST_F(CHMUnpackerTest, SecondEntryOfASectionComesFromTheCache) {
  TCHMUnpacker u(UTF8ToString(path_));
  ASSERT_TRUE(u.OpenCHM());
  // SearchDirItem returns -1 for an unknown name, so using its result directly as an index is
  // valid only for names the archive is known to hold.
  Extract(u, u.DirItems[size_t(u.SearchDirItem(u"/index.htm"))]);
  EXPECT_EQ(u.SectionDecodes(), 1);
  Extract(u, u.DirItems[size_t(u.SearchDirItem(u"/big.htm"))]);
  EXPECT_EQ(u.SectionDecodes(), 1);
}

// Patches of the fixture's bytes, located through the unpacker itself.
class CHMPatchTest : public CHMUnpackerTest {
 protected:
  void SetUp() override {
    CHMUnpackerTest::SetUp();
    // GTEST_SKIP in the base SetUp returns only from that function; without this check the code
    // below would go on with an empty path.
    if (IsSkipped()) return;
    bytes_ = ReadHostFile(path_);
    ASSERT_TRUE(OpenBytes(u_, bytes_));
  }
  // An entry's Offset counts from the start of its section, so adding Section0Offest gives a file
  // position only for entries of section 0. In section 1 it counts decoded bytes.
  size_t EntryFileOffset(const String& name) {
    const int i = u_.SearchDirItem(name);
    EXPECT_GE(i, 0);
    return size_t(u_.Section0Offest + u_.DirItems[size_t(i)].Offset);
  }
  std::string bytes_;
  TCHMUnpacker u_;
};

TEST_F(CHMPatchTest, UnknownWindowCodeMakesTheSectionUnusable) {
  const size_t at = EntryFileOffset(u"::DataSpace/Storage/MSCompressed/ControlData") + 16;
  PutLE32(reinterpret_cast<uint8_t*>(bytes_.data()) + at, 3);
  TCHMUnpacker u;
  ASSERT_TRUE(OpenBytes(u, bytes_));
  EXPECT_EQ(u.Sections[1].WindowSize, -1);
  // Starting from the opposite of the expected value proves that the extraction set the flag.
  bool ok = true;
  Extract(u, u.DirItems[size_t(u.SearchDirItem(u"/index.htm"))], &ok);
  EXPECT_FALSE(ok);
  // Entries of section 0 are still there.
  Extract(u, u.DirItems[size_t(u.SearchDirItem(u"/#SYSTEM"))], &ok);
  EXPECT_TRUE(ok);
}

TEST_F(CHMPatchTest, OnlyTheUncompressedSectionYieldsItsEntriesWithoutDecoding) {
  const size_t at = EntryFileOffset(u"::DataSpace/NameList") + 2;
  // With the 16-bit count set to 1, only section 0 is listed. /index.htm still refers to section
  // 1, so it must be refused without any decoding.
  PutLE16(reinterpret_cast<uint8_t*>(bytes_.data()) + at, 1);
  TCHMUnpacker u;
  ASSERT_TRUE(OpenBytes(u, bytes_));
  ASSERT_EQ(u.Sections.size(), 1u);
  EXPECT_EQ(u.Sections[0].CmpType, u"Not compressed");
  bool ok = false;
  const std::string system = Extract(u, u.DirItems[size_t(u.SearchDirItem(u"/#SYSTEM"))], &ok);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(system.empty());
  Extract(u, u.DirItems[size_t(u.SearchDirItem(u"/index.htm"))], &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(u.SectionDecodes(), 0);
}

TEST_F(CHMPatchTest, ChunksThatAreNotListingChunksAreSkipped) {
  const size_t dir = size_t(u_.CHM_SECTION_HEADERS[1].Offset) + 84;
  // More than two chunks are needed so that names remain listed after the first chunk is hidden.
  ASSERT_GT(u_.CHM_DIR_HEADER.DirChunksCount, 2u) << "the fixture should need several chunks";
  // The first chunk lists the first names; turning it into an index chunk hides them.
  ASSERT_EQ(bytes_.compare(dir, 4, "PMGL"), 0);
  bytes_.replace(dir, 4, "PMGI");
  TCHMUnpacker u;
  ASSERT_TRUE(OpenBytes(u, bytes_));
  EXPECT_LT(u.DirItems.size(), u_.DirItems.size());
  EXPECT_GT(u.DirItems.size(), 0u);
  EXPECT_EQ(u.SearchDirItem(u_.DirItems[0].Name), -1);
}

TEST_F(CHMPatchTest, DamagedHeadersAreRefused) {
  // Works on a copy, so each case carries just its own change.
  auto patched = [&](size_t at, uint32_t v) {
    std::string b = bytes_;
    PutLE32(reinterpret_cast<uint8_t*>(b.data()) + at, v);
    return b;
  };
  const size_t dir = size_t(u_.CHM_SECTION_HEADERS[1].Offset);
  // Plain offsets patch the headers at the start of the file, and those based on dir patch the
  // directory header. The 64-bit case writes the upper half of the offset, where 0x10 adds 16 * 4
  // GiB = 64 GiB.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no signature", patched(0, 0x46535449 ^ 1)},
      {"header longer than the table offsets", patched(8, 0x10000)},
      {"directory offset past the end", patched(56 + 16, 0x7FFFFFF0)},
      {"directory offset in the far 64-bit range", patched(56 + 16 + 4, 0x10)},
      {"no directory signature", patched(dir, 0)},
      {"chunk count beyond the file", patched(dir + 44, 0xFFFFFFFF)},
      {"chunk size beyond the cap", patched(dir + 16, 0x7FFFFFFF)},
      {"chunk size below the chunk header", patched(dir + 16, 4)},
      {"content offset past the end", patched(88, 0x7FFFFFFF)},
      {"empty file", std::string()},
      {"header only", bytes_.substr(0, 60)},
  };
  for (const auto& c : cases) {
    TCHMUnpacker u;
    EXPECT_FALSE(OpenBytes(u, c.bytes)) << c.what;
  }
}

TEST_F(CHMPatchTest, OversizedResetTableLengthsGiveNoData) {
  const size_t at = EntryFileOffset(
      u"::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/"
      u"InstanceData/ResetTable");
  // Decoded length: far beyond the cap in its low half, then in its high half.
  const std::pair<uint32_t, uint32_t> lengths[] = {{0xFFFFFFF0u, 0}, {0, 1}};
  for (const auto& [low, high] : lengths) {
    std::string b = bytes_;
    PutLE32(reinterpret_cast<uint8_t*>(b.data()) + at + 16, low);
    PutLE32(reinterpret_cast<uint8_t*>(b.data()) + at + 20, high);
    TCHMUnpacker u;
    // Opening still succeeds; the bad length shows only when an entry of section 1 is requested.
    ASSERT_TRUE(OpenBytes(u, b));
    bool ok = true;
    Extract(u, u.DirItems[size_t(u.SearchDirItem(u"/index.htm"))], &ok);
    EXPECT_FALSE(ok);
  }
  // A compressed length beyond the file gives no data either.
  std::string b = bytes_;
  PutLE32(reinterpret_cast<uint8_t*>(b.data()) + at + 24, 0x7FFFFFFF);
  TCHMUnpacker u;
  ASSERT_TRUE(OpenBytes(u, b));
  bool ok = true;
  Extract(u, u.DirItems[size_t(u.SearchDirItem(u"/index.htm"))], &ok);
  EXPECT_FALSE(ok);
}

TEST_F(CHMPatchTest, DamagedContentServesOnlyWhatDecodedCorrectly) {
  // Garbage inside the compressed data: LZX has no checksum, so damage shows only where the
  // decoder meets an impossible code. Where it does, entries before the damage still come out
  // exactly, entries after it are refused, and nothing is written past a buffer.
  const int content = u_.SearchDirItem(u"::DataSpace/Storage/MSCompressed/Content");
  const size_t from = size_t(u_.Section0Offest + u_.DirItems[size_t(content)].Offset);
  const size_t len = u_.DirItems[size_t(content)].Length;
  // The reset table gives the compressed offset of every 32768 output bytes: output before the
  // block holding the damage was decoded from intact input.
  const std::string table = Extract(
      u_, u_.DirItems[size_t(u_.SearchDirItem(
              u"::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/"
              u"InstanceData/ResetTable"))]);
  const auto* t = reinterpret_cast<const uint8_t*>(table.data());
  const uint32_t entries = GetLE32(t + 4), tableStart = GetLE32(t + 12);
  // The table must hold all its 8-byte offsets before the loop below reads them; 8ull makes the
  // product 64 bits wide, so it cannot wrap.
  ASSERT_GE(table.size(), tableStart + 8ull * entries);
  int detected = 0;
  for (size_t tenth = 1; tenth < 10; ++tenth) {
    const size_t at = len * tenth / 10;
    std::string b = bytes_;
    for (size_t i = at; i < at + 64; ++i) b[from + i] = char(0xA5 ^ i);
    size_t intact = 0;
    // Stops at the first block that starts after the damage, leaving intact at the start of the
    // block that contains it. With offsets 0, 9000 and 20000 and damage at 15000, the loop ends at
    // e = 2 and intact is 32768.
    for (uint32_t e = 0; e < entries && GetLE64(t + tableStart + 8 * e) <= at; ++e)
      intact = size_t(e) * 32768;
    TCHMUnpacker u;
    ASSERT_TRUE(OpenBytes(u, b));
    bool ok = false;
    // This extraction triggers the decoding, so CacheValid can be read only after it.
    Extract(u, u.DirItems[size_t(u.SearchDirItem(u"/index.htm"))], &ok);
    // A fully valid cache means the garbage decoded without an impossible code, so this position
    // has no refusal to check.
    if (u.Sections[1].CacheValid == u.Sections[1].UcLength) continue;
    ++detected;
    EXPECT_EQ(u.Sections[1].CacheValid % 32768, 0u);
    for (const auto& item : u.DirItems) {
      if (item.Section != 1) continue;
      const std::string got = Extract(u, item, &ok);
      EXPECT_EQ(ok, item.Offset + item.Length <= u.Sections[1].CacheValid) << UTF8Encode(item.Name);
      // CacheValid can reach beyond intact, because damaged input may decode to wrong bytes before
      // an error shows. Only entries that end by intact must equal the original.
      if (ok && item.Offset + item.Length <= intact) {
        EXPECT_TRUE(got == Extract(u_, item)) << UTF8Encode(item.Name);
      }
    }
  }
  // Without one detected position, the checks inside the loop would never have run.
  EXPECT_GT(detected, 0);
}

// Passes when no cut length crashes or throws. A refused open is acceptable, and the odd step of
// 997 keeps the cuts from settling on one alignment.
TEST_F(CHMPatchTest, TruncatedFilesNeverFailHard) {
  for (size_t len = 0; len < bytes_.size(); len += 997) {
    TCHMUnpacker u;
    if (!OpenBytes(u, bytes_.substr(0, len))) continue;
    for (const auto& item : u.DirItems) Extract(u, item);
  }
}

TEST(CHMUnpacker, LargeSectionWithALongResetTable) {
  // Over 16 MiB of pages: the reset table (8 bytes per 32 KiB) is longer than 4 KiB.
  testsupport::TempDir dir;
  // 17 MiB is 544 blocks of 32 KiB, and 544 * 8 gives 4352 bytes of offsets, just over 4096.
  const std::string page = testsupport::WordSoup(17u << 20, 5);
  const std::string path = testsupport::BuildChm(dir.path(), "large", {{"big.htm", page}});
  if (path.empty()) GTEST_SKIP() << "chmcmd is not installed";
  TCHMUnpacker u(UTF8ToString(path));
  ASSERT_TRUE(u.OpenCHM());
  ASSERT_EQ(u.Sections.size(), 2u);
  EXPECT_GT(u.Sections[1].UcLength, 17u << 20);
  bool ok = false;
  EXPECT_TRUE(Extract(u, u.DirItems[size_t(u.SearchDirItem(u"/big.htm"))], &ok) == page);
  EXPECT_TRUE(ok);
}

TEST(CHMUnpacker, MissingFileRaisesTheFileError) {
  testsupport::TempDir dir;
  TCHMUnpacker u(UTF8ToString(dir / "missing.chm"));
  // A file that cannot be opened raises an exception, whereas damaged headers make OpenCHM return
  // false.
  EXPECT_THROW(u.OpenCHM(), Exception);
}

}  // namespace
