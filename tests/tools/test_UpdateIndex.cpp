// The signed update index as qvtdb writes it and the updater reads it, with the openssl command
// as an independent signer and checker of the same signatures.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/zHash.h"
#include "engine/zAutoUpdate.h"
#include "platform/PathMap.h"
#include "rtl/SysUtils.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/UpdateIndex.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const std::string& p) { return testsupport::ReadHostFile(p); }

bool HaveOpenssl() { return std::system("openssl version >/dev/null 2>&1") == 0; }

TEST(UpdateIndex, FolderIndexIsSignedAndReadBack) {
  testsupport::TempDir dir;
  const std::string key = dir / "release.key", pub = dir / "release.pub";
  std::string error;
  ASSERT_TRUE(qvtdb::WriteUpdateKeyPair(key, pub, error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An existing key is never overwritten.
  EXPECT_FALSE(qvtdb::WriteUpdateKeyPair(key, dir / "other.pub", error));
  EXPECT_EQ(ReadText(dir / "release.pub"), ReadText(pub));

  fs::create_directories(dir / "base");
  std::ofstream(dir / "base/main.qvt", std::ios::binary) << "main database";
  std::ofstream(dir / "base/daily.qvt", std::ios::binary) << "daily";
  std::ofstream(dir / "base/qvtupd.zip") << "an older index, not listed";
  ASSERT_TRUE(
      qvtdb::BuildUpdateFromFolder(dir / "base", key, dir / "out/qvtupd.zip", 5.0, 5.77, error))
      << error;

  const std::string zip = ReadText(dir / "out/qvtupd.zip");
  TUpdateArchive archive;
  ASSERT_TRUE(ReadUpdateArchive(zip.data(), zip.size(), archive));
  ASSERT_TRUE(archive.Signed);
  EXPECT_EQ(archive.Signature.size(), 64u);
  EXPECT_EQ(VerifyUpdateSignature(archive.Index, archive.Signature, ReadText(pub)),
            TIndexSignature::Valid);
  TUpdateIndex index;
  String indexError;
  ASSERT_TRUE(ParseUpdateIndex(archive.Index, index, indexError)) << UTF8Encode(indexError);
  EXPECT_DOUBLE_EQ(index.MinVer, 5.0);
  EXPECT_DOUBLE_EQ(index.CurVer, 5.77);
  ASSERT_EQ(index.Files.size(), 2u);
  EXPECT_EQ(index.Files[0].Name, u"daily.qvt");
  EXPECT_EQ(index.Files[1].Name, u"main.qvt");
  EXPECT_EQ(index.Files[1].Size, 13);
  EXPECT_EQ(index.Files[1].MD5, CalkStrMD5("main database"));
  EXPECT_EQ(index.Files[1].SHA256,
            UpperCase(CalkFileSHA256(platform::HostPathToDrivePath(dir / "base/main.qvt"))));
  EXPECT_EQ(index.Files[1].ServerName, u"main.qvt");

  if (!HaveOpenssl()) GTEST_SKIP() << "no openssl command";
  // The openssl command accepts the signature qvtdb wrote, and qvtdb's reader accepts one that
  // the openssl command made (the release procedure data/update/README.md describes).
  std::ofstream(dir / "file.dta", std::ios::binary) << archive.Index;
  std::ofstream(dir / "file.sig", std::ios::binary) << archive.Signature;
  const std::string verify = "openssl pkeyutl -verify -pubin -inkey " + pub + " -rawin -in " +
                             (dir / "file.dta") + " -sigfile " + (dir / "file.sig") +
                             " >/dev/null 2>&1";
  EXPECT_EQ(std::system(verify.c_str()), 0);
  const std::string sign = "openssl pkeyutl -sign -inkey " + key + " -rawin -in " +
                           (dir / "file.dta") + " -out " + (dir / "cli.sig") + " 2>/dev/null";
  ASSERT_EQ(std::system(sign.c_str()), 0);
  EXPECT_EQ(VerifyUpdateSignature(archive.Index, ReadText(dir / "cli.sig"), ReadText(pub)),
            TIndexSignature::Valid);
  EXPECT_EQ(VerifyUpdateSignature(archive.Index + " ", ReadText(dir / "cli.sig"), ReadText(pub)),
            TIndexSignature::Invalid);
}

// Archives the reader refuses whole: damaged bytes, no index, an entry past its bound.
TEST(UpdateIndex, ArchiveReaderRefusesDamage) {
  TBytes zip;
  std::string error;
  ASSERT_TRUE(qvtdb::BuildUpdateArchive("<QVT/>", "sig", zip, error)) << error;
  TUpdateArchive a;
  ASSERT_TRUE(ReadUpdateArchive(zip.data(), zip.size(), a));
  EXPECT_EQ(a.Index, "<QVT/>");
  EXPECT_EQ(a.Signature, "sig");

  const std::string cases[] = {
      std::string(),
      std::string("PK\3\4 damaged"),
      std::string(zip.begin(), zip.begin() + long(zip.size() / 2)),
  };
  for (const auto& c : cases) EXPECT_FALSE(ReadUpdateArchive(c.data(), c.size(), a)) << c.size();
  // A signature entry far larger than any signature is no signature.
  ASSERT_TRUE(qvtdb::BuildUpdateArchive("<QVT/>", std::string(100000, 's'), zip, error));
  EXPECT_FALSE(ReadUpdateArchive(zip.data(), zip.size(), a));
}

}  // namespace
