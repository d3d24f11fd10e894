// The unpacker library database: written by the builder, read by the archive kernel, whose
// "UNRAR" record switches RAR unpacking on.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/zFileScanner.h"
#include "engine/zMemoryDLL.h"
#include "engine/zQVTDecompress.h"
#include "engine/zUnrar.h"
#include "support/RarWriter.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/ExtractDb.h"

namespace {

void WriteText(const std::string& path, const std::string& text) {
  // Binary mode keeps the bytes as given, zeros and line ends included. The temporary stream
  // closes at the end of the statement, so the file is complete before a test reads it.
  std::ofstream(path, std::ios::binary) << text;
}

class ExtractDb : public ::testing::Test {
 protected:
  // The RAR entry points are global pointers that a successful load fills. Without this reset a
  // later test that expects them to be null would see those of an earlier one.
  void TearDown() override { ClearRarEntryPoints(); }
  // The folder's members unpacked from a RAR file by a kernel on the database folder.
  std::vector<std::string> UnpackRar(TQVTDecompress& d, const std::string& tmp) {
    std::vector<std::string> names;
    d.SetTempPath(UTF8ToString(tmp + "/"));
    // The handler refers to the local list, so it must not run after this method returns. A second
    // call on the same kernel installs a new handler before it scans.
    d.SetOnQVTFileExtracted([&](const TQVTArcInfoArray& c) {
      names.push_back(UTF8Encode(c.back().AArcFileName));
      return true;
    });
    testsupport::TempDir in;
    WriteText(in / "a.rar", testsupport::Rar4Stored({{"x.exe", "payload"}}));
    TFileScanner fs;
    if (fs.CheckFile(UTF8ToString(in / "a.rar"))) d.ScanFile(UTF8ToString(in / "a.rar"), fs, {});
    return names;
  }
};

TEST_F(ExtractDb, TheStubIsAWellFormedDllExportingTheFourEntryPoints) {
  const TBytes stub = qvtdb::BuildUnrarStub();
  // The loader writes the found addresses into this table, which is why it is a local copy that
  // the loop below can check.
  std::vector<TImportItem> table = RarImportTable();
  TLibInfo info;
  ASSERT_TRUE(LoadLibraryFromMemory(stub, table, info));
  EXPECT_EQ(info.EntryPoint, 0u);  // nothing to start
  EXPECT_TRUE(info.LibsUsed.empty());
  for (const TImportItem& item : table) EXPECT_NE(item.Address, 0u) << item.Name;
  EXPECT_NE(RAROpenArchiveExProc, nullptr);
  EXPECT_NE(RARProcessFileProc, nullptr);
}

TEST_F(ExtractDb, TheUnrarRecordSwitchesRarOn) {
  testsupport::TempDir base, tmp;
  // Both records hold the same stub and differ in name only, so the name alone decides which one
  // is mapped.
  WriteText(base / "extract.src", "date 2026-12-01\nlibrary unrar stub\nlibrary OTHER stub\n");
  TBytes file;
  std::string error;
  ASSERT_TRUE(qvtdb::BuildExtractDatabase(base / "extract.src", file, error)) << error;
  ASSERT_TRUE(qvtdb::WriteOutput(base / "extract.qvt", file, error)) << error;

  TQVTDecompress d(UTF8ToString(base.path()));
  ASSERT_TRUE(d.LoadBinDatabase());
  ASSERT_EQ(d.UnpackCode().size(), 2u);
  EXPECT_EQ(d.UnpackCode()[0].Name, "UNRAR");
  EXPECT_NE(d.UnpackCode()[0].LibInfo.ImageBase, nullptr);
  EXPECT_EQ(d.UnpackCode()[1].LibInfo.ImageBase, nullptr);  // other names stay unmapped
  EXPECT_FALSE(d.UnpackCode()[1].BinFile.empty());
  EXPECT_EQ(UnpackRar(d, tmp.path()), std::vector<std::string>{"x.exe"});

  // Clearing also resets the global entry points. The same archive then yields no members, and the
  // kernel marks its check as incomplete instead of passing over the RAR file silently.
  d.ClearDatabase();
  EXPECT_EQ(RAROpenArchiveExProc, nullptr);
  EXPECT_TRUE(UnpackRar(d, tmp.path()).empty());
  EXPECT_TRUE(d.NotFullyChecked);
}

TEST_F(ExtractDb, MissingDamagedOrTooNewDatabasesLoadNothing) {
  testsupport::TempDir base, tmp;
  TQVTDecompress d(UTF8ToString(base.path()));
  EXPECT_FALSE(d.LoadBinDatabase());  // missing
  TBytes file;
  std::string error;
  ASSERT_TRUE(qvtdb::BuildExtractFile({{"UNRAR", qvtdb::BuildUnrarStub()}}, 0, file, error));
  TBytes damaged = file;
  // XOR with a value other than zero changes the byte whatever it was, so the damage is certain.
  damaged[damaged.size() / 2] ^= 0x55;
  ASSERT_TRUE(qvtdb::WriteOutput(base / "extract.qvt", damaged, error));
  EXPECT_FALSE(d.LoadBinDatabase());
  EXPECT_TRUE(d.UnpackCode().empty());
  EXPECT_EQ(RAROpenArchiveExProc, nullptr);

  // A record count the body cannot hold appends nothing.
  qvtdb::DbOptions o;
  o.recordCount = 3;
  TBytes rec;
  // A record is a one-byte name length, the name, a four-byte data length and the data. Only one
  // is put here, against the three that the header promises.
  qvtdb::Put8(rec, 5);
  qvtdb::PutBytes(rec, "UNRAR");
  qvtdb::Put32(rec, 4);
  qvtdb::PutBytes(rec, "MZ\x90\x00");
  ASSERT_TRUE(qvtdb::WriteOutput(base / "extract.qvt", qvtdb::PackDatabase(rec, o), error));
  EXPECT_FALSE(d.LoadBinDatabase());
  EXPECT_TRUE(d.UnpackCode().empty());

  // The count now agrees with the single record, which leaves the required version as the reason
  // for the refusal.
  o.recordCount = 1;
  o.minVersion = 9.0;
  ASSERT_TRUE(qvtdb::WriteOutput(base / "extract.qvt", qvtdb::PackDatabase(rec, o), error));
  EXPECT_FALSE(d.LoadBinDatabase());
  EXPECT_TRUE(d.UnpackCode().empty());
  EXPECT_TRUE(UnpackRar(d, tmp.path()).empty());
}

}  // namespace
