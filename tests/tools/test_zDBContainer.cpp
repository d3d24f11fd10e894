// The database container reader (core/zDBContainer) against the builder's writer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/zDBContainer.h"
#include "core/zQVTKeys.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/DbWriter.h"

namespace {

using qvtdb::DbOptions;
using qvtdb::PackDatabase;

// Fills n bytes from a linear congruential sequence: a step whose top byte divides by 7 stores
// bits 16 to 23 of the seed, the others store the repeating letters a to e. The mix leaves deflate
// something to shorten without making the data trivial. The same n and seed give the same bytes,
// so two calls of Records(10) can stand for one record set.
TBytes Records(size_t n, uint32_t seed = 1) {
  TBytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    b[i] = uint8_t((seed >> 24) % 7 == 0 ? seed >> 16 : 'a' + i % 5);
  }
  return b;
}

// Writes the bytes in binary mode, so no line-end translation changes a container on its way to
// disk.
void Save(const std::string& path, const TBytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A round trip through PackDatabase and UnpackDatabaseStream for each key row. The row has to be
// the same on both sides, since it takes part in scrambling the body. Seeding Records with row + 1
// gives the rows different data.
TEST(DBContainer, DecodesWhatTheBuilderWritesForEveryRow) {
  for (int row = 0; row < qvtkeys::kDBKeyRows; ++row) {
    // Deflated at the builder's level, and stored (level 0) across the blocks' bounds.
    const std::pair<size_t, int> packs[] = {{0, 9}, {1, 9},     {100, 9},   {70000, 9}, {0, 0},
                                            {1, 0}, {65535, 0}, {65536, 0}, {140000, 0}};
    // The sizes sit around the limits of a stored block: nothing, one byte, exactly one full
    // block, one byte more, and three blocks.
    for (const auto& [n, level] : packs) {
      DbOptions o;
      o.row = row;
      o.date = 46000.5;
      o.recordCount = int32_t(n);
      o.secondCount = -7;
      o.level = level;
      TBytes records = Records(n, uint32_t(row + 1));
      TBytes file = PackDatabase(records, o);
      // Stored: the records themselves in blocks of 65535 bytes, five bytes before each.
      if (level == 0) {
        // The 30 is the header. For n = 65536 the division gives 131070 / 65535 = 2 blocks, so the
        // file has 30 + 65536 + 10 = 65576 bytes. Empty input still takes one block, hence the
        // special case for 0 and a file of 35 bytes.
        EXPECT_EQ(file.size(), 30 + n + 5 * (n == 0 ? 1 : (n + 65534) / 65535));
      }
      TMemoryStream ms(file);
      // Decoding works in place: on success the stream holds the 30 header bytes followed by the
      // inflated records, which is why the records are compared from offset 30.
      ASSERT_TRUE(UnpackDatabaseStream(ms, row)) << row << " " << n << " " << level;
      const TBytes& d = ms.Bytes();
      ASSERT_EQ(d.size(), 30 + n);
      EXPECT_TRUE(std::equal(records.begin(), records.end(), d.begin() + 30));
      TQVTDBHeader h;
      ASSERT_TRUE(h.Read(d.data(), d.size()));
      EXPECT_TRUE(h.HasMagic());
      EXPECT_EQ(h.Date, 46000.5);
      EXPECT_EQ(h.RecCount, int32_t(n));
      EXPECT_EQ(h.SecondCount, -7);
      EXPECT_EQ(h.CheckSum, 0u);  // the checksum field reads zero after decoding
      EXPECT_FALSE(DBVersionTooNew(h.MinVersion));
    }
  }
  // The file itself is good and was packed for row 0, so the refusal comes from the row number
  // alone.
  TBytes rowOut = PackDatabase(Records(10), DbOptions());
  EXPECT_FALSE(UnpackDatabaseStream(rowOut, 5));  // rows are 0 to 4
}

// The checksum weighs a byte by its offset, so raising the byte at offset 17 by one moves the sum
// by 17, and the stored value no longer matches. The cases touch header fields, the stored
// checksum itself and both ends of the body.
TEST(DBContainer, EveryChangedByteIsDamage) {
  DbOptions o;
  o.date = 46000;
  TBytes good = PackDatabase(Records(500), o);
  struct Case {
    const char* what;
    size_t offset;
    int delta;
  } cases[] = {
      {"checksum off by one", 21, 1},
      {"date", 5, 1},
      {"scramble byte", 25, 1},
      {"record count", 17, 1},
      {"version", 12, 1},
      {"second count", 28, 1},
      {"first body byte", 30, 1},
      {"last body byte", good.size() - 1, 0x10},
  };
  for (const Case& c : cases) {
    // A fresh copy per case keeps the changes from adding up, so a failure points to the one byte
    // named in the message.
    TBytes bad = good;
    bad[c.offset] = uint8_t(bad[c.offset] + c.delta);
    EXPECT_FALSE(UnpackDatabaseStream(bad, 0)) << c.what;
  }
  // The control case: the unchanged file decodes, so the refusals above come from the changed
  // bytes. Decoding rewrites its argument, hence the copy.
  TBytes copy = good;
  EXPECT_TRUE(UnpackDatabaseStream(copy, 0));
}

// Inputs that must be refused for reasons other than a wrong checksum. Where the body is the
// subject, the checksum is computed anew, so that the reader gets past that test and fails at
// inflating.
TEST(DBContainer, NonDatabasesAndBodiesThatDoNotInflate) {
  // One byte less than a header, the longest input that is too short to hold one.
  TBytes shortFile(29, 0);
  EXPECT_FALSE(UnpackDatabaseStream(shortFile, 0));
  // A correct checksum over a body that is not deflate data.
  TBytes noBody(30, 0);
  noBody[0] = 'Q', noBody[1] = 'V', noBody[2] = 'T';
  // With only the three magic bytes set, the sum is 0 * 81 + 1 * 86 + 2 * 84 = 254. The header is
  // then consistent, but an empty body is not a complete deflate stream.
  PutLE32(noBody.data() + 21, qvtdb::DatabaseChecksum(noBody));
  EXPECT_FALSE(UnpackDatabaseStream(noBody, 0));
  TBytes junk = noBody;
  // Adds 40 bytes falling from 0xFF to 0xD8. They count in the sum, so the checksum taken for the
  // bare header has to be replaced.
  for (int i = 0; i < 40; ++i) junk.push_back(uint8_t(0xFF - i));
  PutLE32(junk.data() + 21, 0);
  PutLE32(junk.data() + 21, qvtdb::DatabaseChecksum(junk));
  EXPECT_FALSE(UnpackDatabaseStream(junk, 0));
  // A deflate stream cut short.
  DbOptions o;
  TBytes cut = PackDatabase(Records(5000), o);
  // Halving the file drops the end of the deflate stream, including its final block's end. The new
  // checksum matches what is left, so only the inflater can notice the loss.
  cut.resize(cut.size() / 2);
  PutLE32(cut.data() + 21, 0);
  PutLE32(cut.data() + 21, qvtdb::DatabaseChecksum(cut));
  EXPECT_FALSE(UnpackDatabaseStream(cut, 0));
  EXPECT_FALSE(UnpackDatabaseStream(cut, -1));
}

// Open tells the outcomes apart by its result, while OpenChecked turns them into a bool and passes
// message texts to the callback. The same TQVTDBFile is opened repeatedly, so a result must not
// depend on the file opened before.
TEST(DBContainer, LoadProtocolResultsAndTexts) {
  testsupport::TempDir dir;
  auto path = [&](const char* n) { return UTF8ToString(dir / n); };
  DbOptions o;
  o.recordCount = 2;
  Save(dir / "ok.qvt", PackDatabase(Records(10), o));
  TBytes damaged = PackDatabase(Records(10), o);
  // Flips the lowest bit of the stored checksum and leaves header fields and body as they were.
  damaged[21] ^= 1;
  Save(dir / "damaged.qvt", damaged);
  DbOptions magic = o;
  magic.magic = "ZIP";
  Save(dir / "magic.qvt", PackDatabase(Records(10), magic));
  // The two versions lie on either side of the acceptance limit: 5.15 is the engine's own and
  // passes, 5.16 is the next step and is too new.
  DbOptions v515 = o, v516 = o;
  v515.minVersion = 5.15;
  v516.minVersion = 5.16;
  Save(dir / "v515.qvt", PackDatabase(Records(10), v515));
  Save(dir / "v516.qvt", PackDatabase(Records(10), v516));

  TQVTDBFile f;
  EXPECT_EQ(f.Open(path("ok.qvt"), 0), TDBOpenResult::Ok);
  EXPECT_EQ(f.Header.RecCount, 2);
  EXPECT_EQ(f.Open(path("none.qvt"), 0), TDBOpenResult::NotLoaded);
  EXPECT_EQ(f.Open(path("damaged.qvt"), 0), TDBOpenResult::Damaged);
  EXPECT_EQ(f.Open(path("magic.qvt"), 0), TDBOpenResult::BadMagic);

  std::vector<String> errors;
  auto add = [&](const String& e) { errors.push_back(e); };
  EXPECT_TRUE(f.OpenChecked(path("v515.qvt"), 0, add));
  EXPECT_FALSE(f.OpenChecked(path("v516.qvt"), 0, add));
  EXPECT_FALSE(f.OpenChecked(path("damaged.qvt"), 0, add));
  EXPECT_FALSE(f.OpenChecked(path("magic.qvt"), 0, add));
  EXPECT_FALSE(f.OpenChecked(path("none.qvt"), 0, add));
  // Four of the five calls fail but only two report: a wrong magic and a missing file return false
  // without a message. The texts come in call order, the too new file before the damaged one.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], u"QVT-002 $QVT1109 v516.qvt $QVT0477");
  EXPECT_EQ(errors[1], u"QVT-001 $QVT1109 damaged.qvt $QVT0721");
  EXPECT_EQ(DBErrorNotLoaded(u"C:\\qvt\\BASE\\par.qvt"), u"QVT-003 $QVT1109 par.qvt. $QVT0656");

  // The engine's own version, as the bytes the system writes, is accepted.
  EXPECT_FALSE(DBVersionTooNew(qvtkeys::kEngineVersionReal48));
  // Real48 is a six-byte floating-point format. The comparison is made on bytes, so it also fixes
  // the rounding of 5.15, which has no exact binary form.
  uint8_t v[6];
  DoubleToReal48(5.15, v);
  EXPECT_TRUE(std::equal(v, v + 6, qvtkeys::kEngineVersionReal48));
}

// The body is put straight into Data behind 30 zero bytes, so no packing or decoding is involved.
// Five body bytes allow one 32-bit read, after which the cursor is at 34 of 35: two-byte reads
// must fail while a one-byte read still succeeds.
TEST(DBContainer, BoundedReadsNeverPassTheBody) {
  TQVTDBFile f;
  f.Data.assign(30, 0);
  for (int i = 0; i < 5; ++i) f.Data.push_back(uint8_t(i + 1));
  f.Seek(30);
  uint32_t v32 = 0;
  uint16_t v16 = 0;
  uint8_t v8 = 0;
  std::string s;
  EXPECT_TRUE(f.ReadU32(v32));
  EXPECT_EQ(v32, 0x04030201u);
  EXPECT_FALSE(f.ReadU16(v16));
  EXPECT_FALSE(f.ReadBytes(2, s));
  EXPECT_EQ(f.Pos(), 34u);  // a failed read leaves the cursor
  EXPECT_TRUE(f.ReadU8(v8));
  EXPECT_EQ(v8, 5);
  EXPECT_FALSE(f.ReadU8(v8));
  EXPECT_FALSE(f.Skip(1));
}

// Covers the three text layouts and ReadRecords on a hand-made body. The wide text counts UTF-16
// units, not bytes: its count of 2 is followed by four bytes.
TEST(DBContainer, RecordTextsAndTheRecordLoop) {
  TQVTDBFile f;
  f.Data.assign(30, 0);
  // "ab" with an 8-bit count, "xyz" with a 16-bit count, two UTF-16 units, then a text whose
  // count runs past the body.
  for (uint8_t b : std::initializer_list<uint8_t>{2, 'a', 'b', 3, 0, 'x', 'y', 'z', 2, 0, 0x16,
                                                  0x04, 'c', 0, 9, 'q'})
    f.Data.push_back(b);
  f.Seek(30);
  AnsiString a;
  String s;
  ASSERT_TRUE(f.ReadText8(a));
  EXPECT_EQ(a, "ab");
  ASSERT_TRUE(f.ReadText16(s));
  EXPECT_EQ(s, u"xyz");
  ASSERT_TRUE(f.ReadWideText16(s));
  EXPECT_EQ(s, u"\u0416c");
  // Two bytes remain here, 9 and 'q'. As an 8-bit count, 9 asks for more than the one byte left;
  // as a 16-bit count the pair is 0x7109, with nothing behind it.
  const size_t at = f.Pos();
  EXPECT_FALSE(f.ReadText8(a));
  EXPECT_FALSE(f.ReadText16(a));
  EXPECT_FALSE(f.ReadWideText16(s));
  EXPECT_EQ(f.Pos(), at);  // a text cut by the end of the body leaves the cursor where it was

  // Records: whole ones are kept, a body that ends inside one or a negative count is damage.
  f.Data.resize(30);
  for (uint8_t b : std::initializer_list<uint8_t>{1, 'a', 1, 'b', 5, 'c'}) f.Data.push_back(b);
  f.Seek(30);
  std::vector<AnsiString> texts;
  auto text = [&f](AnsiString& r) { return f.ReadText8(r); };
  // The third record announces five characters and has one, so the call fails but leaves the two
  // complete records in the vector.
  EXPECT_FALSE(f.ReadRecords(3, texts, text));
  EXPECT_EQ(texts, std::vector<AnsiString>({"a", "b"}));
  texts.clear();
  EXPECT_FALSE(f.ReadRecords(-1, texts, text));
  EXPECT_TRUE(texts.empty());
  EXPECT_TRUE(f.ReadRecords(0, texts, text));
}

// The listing, the newest-date query and plain file loading, first on an empty folder and then on
// a mix of good, damaged, too new and truncated files.
TEST(DBContainer, ListingLoadingAndNewestDate) {
  testsupport::TempDir dir;
  String folder = UTF8ToString(dir.path());
  TStringList list;
  EXPECT_FALSE(ListFilesByMask(folder, u"*.qvt", &list));
  EXPECT_FALSE(ListFilesByMask(folder, u"*.qvt", nullptr));
  EXPECT_EQ(GetNewestDatabaseDate(folder, u"*.qvt"), 0);
  std::filesystem::create_directory(dir / "main_dir.qvt");
  EXPECT_EQ(GetNewestDatabaseDate(folder, u"main*.qvt"), 0);  // only a folder matches

  auto write = [&](const char* name, double date, double version, bool damage) {
    DbOptions o;
    o.date = date;
    o.minVersion = version;
    TBytes b = PackDatabase(Records(20), o);
    // Offset 40 lies in the body, so the header with its date stays readable though the checksum
    // no longer fits.
    if (damage) b[40] ^= 0x55;
    Save(dir / name, b);
  };
  write("main2.qvt", 46001, 5.15, false);
  write("MAIN1.QVT", 46003, 5.15, true);  // damaged: its raw header still counts
  write("main3.qvt", 46005, 6.0, false);  // too new: likewise
  write("daily.qvt", 46009, 5.15, false);
  Save(dir / "main0.qvt",
       TBytes{'N', 'O'});  // too short for a header: skipped, the rest still count
  // Four files match: the folder main_dir.qvt is left out and MAIN1.QVT is found despite its case.
  // The order ignores case too, as a plain byte comparison would put MAIN1.QVT first.
  ASSERT_TRUE(ListFilesByMask(folder, u"main*.qvt", &list));
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list[0], u"main0.qvt");
  EXPECT_EQ(list[1], u"MAIN1.QVT");
  EXPECT_EQ(GetNewestDatabaseDate(folder, u"main*.qvt"), 46005);
  EXPECT_EQ(GetNewestDatabaseDate(folder + u"/", u"*.*"), 46009);
  EXPECT_EQ(GetNewestDatabaseDate(folder, u"daily.qvt"), 46009);

  TMemoryStream ms;
  EXPECT_TRUE(LoadStreamFromFile(&ms, folder + u"/daily.qvt"));
  EXPECT_GT(ms.Size(), 30);
  // The stream still holds daily.qvt from the load before, so the size of 0 shows that a failed
  // load empties it.
  EXPECT_FALSE(LoadStreamFromFile(&ms, folder + u"/nothing.qvt"));
  EXPECT_EQ(ms.Size(), 0);
  EXPECT_FALSE(LoadStreamFromFile(static_cast<TMemoryStream*>(nullptr), folder + u"/daily.qvt"));
}

}  // namespace
