// The clean-file list: qvtdb's writer and the engine's reader and check.
#include <gtest/gtest.h>

#include <fstream>

#include "core/zDBContainer.h"
#include "core/zQVTKeys.h"
#include "engine/zFileSignCheck.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/CleanFileDb.h"
#include "tools/qvtdb/DbWriter.h"

namespace {

String Host(const std::string& p) { return UTF8ToString(p); }

void WriteBytes(const std::string& path, const std::string& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
  // bytes are on disk before a caller reads them.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Returns void because the ASSERT macros need it. A failed assertion leaves this helper alone; the
// calling test runs on without its database.
void WriteDb(const std::string& path, const std::vector<qvtdb::CleanFileEntry>& entries) {
  TBytes file;
  std::string error;
  ASSERT_TRUE(qvtdb::BuildCleanFileDatabase(entries, 0, file, error)) << error;
  ASSERT_TRUE(qvtdb::WriteOutput(path, file, error)) << error;
}

TEST(CleanFileDb, SizeCodes) {
  // The top two bits of the first byte choose the length of the code, and the value is added to
  // the size of the record before. 41 02 carries 0x102 = 258, so the size is 63 + 258 = 321. C0 is
  // followed by four bytes, least significant first: 00 00 01 00 is 65536, which gives 65599. The
  // last four bytes of a row are the checksum, here 1.
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t size;
  } cases[] = {
      {{0x05, 1, 0, 0, 0}, 68},
      {{0x41, 0x02, 1, 0, 0, 0}, 321},
      {{0x80, 0x01, 0x00, 1, 0, 0, 0}, 64},
      {{0xC0, 0x00, 0x00, 0x01, 0x00, 1, 0, 0, 0}, 65599},
      {{0xBF, 0xFF, 0xFF, 1, 0, 0, 0}, 63 + 4194303},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> body = {0x3F, 9, 9, 9, 9};  // a first record of size 63
    body.insert(body.end(), c.bytes.begin(), c.bytes.end());
    TFileSignList out;
    ASSERT_TRUE(DecodeFileSignRecords(body.data(), body.size(), 2, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].FileSize, c.size);
    EXPECT_EQ(out[1].FileCRC, 1u);
    // The writer's shortest code reads back the same.
    TBytes enc;
    // The difference is written as a first record, with no size before it to add, so it reads back
    // as the size itself.
    EncodeFileSignRecord(c.size - 63, 7, enc);
    TFileSignList back;
    ASSERT_TRUE(DecodeFileSignRecords(enc.data(), enc.size(), 1, back));
    EXPECT_EQ(back[0].FileSize, c.size - 63);
    // Cut inside the record.
    TFileSignList cut;
    // One byte less leaves the second checksum with three of its four bytes; the reader has to
    // answer false, not read past the end.
    EXPECT_FALSE(DecodeFileSignRecords(body.data(), body.size() - 1, 2, cut));
  }
}

TEST(CleanFileDb, WeightedSumAndCheck) {
  testsupport::TempDir dir;
  // A byte counts times its position, from 1: 5*1 = 5 here and 1*1 + 2*2 = 5 for the next file.
  // The equal sums are wanted, as they leave the size to tell the two files apart.
  WriteBytes(dir / "five", "\x05");
  WriteBytes(dir / "onetwo", "\x01\x02");
  WriteBytes(dir / "empty", "");
  TFileSignCheck check(Host(dir.path()));
  uint32_t crc = 0, size = 0;
  ASSERT_TRUE(check.CalkFileCRC(Host(dir / "five"), crc, size));
  EXPECT_EQ(crc, 5u);
  EXPECT_EQ(size, 1u);
  ASSERT_TRUE(check.CalkFileCRC(Host(dir / "onetwo"), crc, size));
  EXPECT_EQ(crc, 5u);
  EXPECT_EQ(size, 2u);
  // An empty file can be read and has the sum 0, whereas an empty name or an absent file is a
  // failure.
  ASSERT_TRUE(check.CalkFileCRC(Host(dir / "empty"), crc, size));
  EXPECT_EQ(crc, 0u);
  EXPECT_FALSE(check.CalkFileCRC(u"", crc, size));
  EXPECT_FALSE(check.CalkFileCRC(Host(dir / "missing"), crc, size));
  // A file longer than one read block gives the writer's sum.
  std::string big(FILE_SIGN_BUF_SIZE * 2 + 17, '\0');
  // The bytes vary over the whole length, so a sum that restarted its weights at a block boundary
  // would not match the writer's.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
  WriteBytes(dir / "big", big);
  qvtdb::CleanFileEntry e;
  ASSERT_TRUE(qvtdb::CleanFileSignOf(dir / "big", e));
  ASSERT_TRUE(check.CalkFileCRC(Host(dir / "big"), crc, size));
  EXPECT_EQ(crc, e.crc);
  EXPECT_EQ(size, e.size);

  // Only "one byte 05" is listed: the two-byte file with the same sum is unknown.
  WriteDb(dir / "signf1.qvt", {{1, 5}, {uint32_t(big.size()), e.crc}});
  ASSERT_TRUE(check.LoadBinDatabase()) << UTF8Encode(check.LastError());
  EXPECT_EQ(check.SignCount(), 2u);
  check.SetCheckMode(FSC_LIST);
  EXPECT_EQ(check.CheckFile(Host(dir / "five"), true), 0);
  EXPECT_EQ(check.CheckFile(Host(dir / "onetwo"), true), -1);
  EXPECT_EQ(check.CheckFile(Host(dir / "big"), true), 0);
  EXPECT_EQ(check.CheckFile(Host(dir / "empty"), true), -1);
  // Both signf files are read, 2 + 1 records, and the new record of size 0 and sum 0 makes the
  // empty file known.
  WriteDb(dir / "signf2.qvt", {{0, 0}});
  ASSERT_TRUE(check.LoadBinDatabase());
  ASSERT_TRUE(check.LoadBinDatabase());
  EXPECT_EQ(check.SignCount(), 3u) << "loading twice gives the same count";
  EXPECT_EQ(check.CheckFile(Host(dir / "empty"), true), 0);
}

TEST(CleanFileDb, CallbackAndModes) {
  testsupport::TempDir dir;
  WriteBytes(dir / "five", "\x05");
  WriteDb(dir / "signf.qvt", {{1, 5}});
  TFileSignCheck check(Host(dir.path()));
  EXPECT_EQ(check.CheckMode(), 11);
  ASSERT_TRUE(check.LoadBinDatabase());
  int calls = 0;
  check.SetOnFileSignCheck([&](const String&, Integer& status) {
    ++calls;
    status = 7;
  });
  check.SetCheckMode(FSC_LIST);
  EXPECT_EQ(check.CheckFile(Host(dir / "missing"), true), -1);
  EXPECT_EQ(calls, 0) << "mode 2 never asks the callback";
  // The answer 7 of the first call does not end the check: the callback is asked again afterwards,
  // hence two calls.
  check.SetCheckMode(FSC_CALLBACK_BEFORE | FSC_CALLBACK_AFTER);
  EXPECT_EQ(check.CheckFile(Host(dir / "five"), true), 7) << "the callback's value is answered";
  EXPECT_EQ(calls, 2);
  check.SetOnFileSignCheck([&](const String&, Integer& status) { status = 0; });
  check.SetCheckMode(FSC_CALLBACK_AFTER);
  // The callback's 0 stands even for a file that does not exist.
  EXPECT_EQ(check.CheckFile(Host(dir / "missing"), true), 0);
  // Mode 8 alone: only the trust check decides (an unsigned file is not trusted).
  check.SetCheckMode(FSC_TRUST);
  EXPECT_EQ(check.CheckFile(Host(dir / "five"), true), -1);
  // Text that is no number gives 11, the mode a new object starts with.
  EXPECT_EQ(ParseGoodCheckMode(u"abc"), 11);
  EXPECT_EQ(ParseGoodCheckMode(u" 2 "), 2);
}

TEST(CleanFileDb, DamagedFileDoesNotStopTheOthers) {
  testsupport::TempDir dir;
  WriteDb(dir / "signfb.qvt", {{1, 5}, {2, 5}});
  TBytes file;
  std::string error;
  ASSERT_TRUE(qvtdb::ReadInput(dir / "signfb.qvt", file, error));
  // One inverted byte is enough to have this copy refused, while the untouched signfb.qvt still
  // loads.
  file[30] ^= 0xFF;
  ASSERT_TRUE(qvtdb::WriteOutput(dir / "signfa.qvt", file, error));
  // A header that claims more records than the body holds.
  TBytes records;
  EncodeFileSignRecord(1, 5, records);
  qvtdb::DbOptions o;
  o.recordCount = 1000;
  ASSERT_TRUE(qvtdb::WriteOutput(dir / "signfc.qvt", qvtdb::PackDatabase(records, o), error));
  TFileSignCheck check(Host(dir.path()));
  EXPECT_FALSE(check.LoadBinDatabase());
  // These are the two records of signfb.qvt; they share the sum 5 but differ in size, so they
  // count as two. The answer is false all the same, and the messages of the failed files are
  // joined with a semicolon.
  EXPECT_EQ(check.SignCount(), 2u);
  EXPECT_NE(check.LastError().find(u"QVT-001"), String::npos);
  EXPECT_NE(check.LastError().find(u";"), String::npos) << UTF8Encode(check.LastError());
}

TEST(CleanFileDb, SourceWithFilesAndSums) {
  testsupport::TempDir dir;
  WriteBytes(dir / "a.bin", "\x01\x02");
  // A file line has its size and sum computed, a sum line states them. The parser keeps the
  // repeated a.bin, giving three entries, and the loaded list has two.
  std::ofstream(dir / "list.src") << "# list\ndate 2026-12-01\nfile a.bin\nsum 10 ff\nfile a.bin\n";
  std::vector<qvtdb::CleanFileEntry> entries;
  TDateTime date = 0;
  std::string error;
  ASSERT_TRUE(qvtdb::ParseCleanFileSource(dir / "list.src", "", entries, date, error)) << error;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_GT(date, 0);
  WriteDb(dir / "signf.qvt", entries);
  TFileSignCheck check(Host(dir.path()));
  ASSERT_TRUE(check.LoadBinDatabase());
  EXPECT_EQ(check.SignCount(), 2u) << "duplicates are dropped";
  std::ofstream(dir / "bad.src") << "file missing.bin\n";
  EXPECT_FALSE(qvtdb::ParseCleanFileSource(dir / "bad.src", "", entries, date, error));
}

}  // namespace
