/*
 * Builds small PE files in memory, hands their bytes to TVersionInfo and checks the texts, the
 * version numbers and the exceptions that come back. A PeVersion describes the resource; a test
 * may alter it before FileWithVersion turns it into file bytes. One test patches finished bytes to
 * damage the resource, and another writes them to a temporary folder to go through the constructor
 * that takes a path. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/zPEFile.h"
#include "core/zVersionInfo.h"
#include "support/PeWriter.h"
#include "support/TestSupport.h"

using testsupport::PeVersion;
using testsupport::PeWriter;

namespace {

std::vector<uint8_t> FileWithVersion(const PeVersion& v) {
  PeWriter w;
  w.sections.push_back({".text", {0xC3}, 0x60000020, 0});
  w.AddVersion(v);
  return w.Build();
}

// The numeric versions pack two 16-bit parts into a 32-bit word, the higher part first: 10, 0 and
// 19041, 1 read as 10.0.19041.1. The FileVersion and ProductVersion texts differ from these
// numbers on purpose, so a test can tell which source an answer came from.
PeVersion FullVersion() {
  PeVersion v;
  v.fileVersionMS = (10u << 16) | 0;
  v.fileVersionLS = (19041u << 16) | 1;
  v.productVersionMS = (2u << 16) | 3;
  v.productVersionLS = 0;
  v.tables.push_back({0x409,
                      1200,
                      {{u"CompanyName", u"Acme Corp"},
                       {u"Comments", u"c"},
                       {u"FileDescription", u"Test tool"},
                       {u"FileVersion", u"10.0 text"},
                       {u"ProductName", u"Tool\u2122"},
                       {u"ProductVersion", u"2.3"},
                       {u"OriginalFilename", u"tool.exe"},
                       {u"InternalName", u"tool"},
                       {u"LegalCopyright", u"(c) Acme"},
                       {u"LegalTrademarks", u"tm"},
                       {u"SpecialBuild", u"sb"},
                       {u"PrivateBuild", u"pb"}}});
  v.tables.push_back({0x419, 1251, {{u"CompanyName", u"\u0410\u043A\u043C\u0435"}}});
  // The order matters: the reader starts with the first pair.
  v.translations = {{0x409, 1200}, {0x419, 1251}};
  return v;
}

}  // namespace

TEST(VersionInfo, ReadsEveryValueOfTheFirstTranslation) {
  auto file = FileWithVersion(FullVersion());
  TVersionInfo vi(file.data(), file.size());
  // Language and code page in hex, four digits for each: 0x409 gives 0409 and 1200 gives 04B0.
  EXPECT_EQ(vi.CurrentTranslationString(), u"040904B0");
  EXPECT_EQ(vi.CompanyName(), u"Acme Corp");
  EXPECT_EQ(vi.Comments(), u"c");
  EXPECT_EQ(vi.FileDescription(), u"Test tool");
  EXPECT_EQ(vi.FileVersion(), u"10.0 text");
  EXPECT_EQ(vi.ProductName(), u"Tool\u2122");
  EXPECT_EQ(vi.ProductVersion(), u"2.3");
  EXPECT_EQ(vi.OriginalFilename(), u"tool.exe");
  EXPECT_EQ(vi.InternalName(), u"tool");
  EXPECT_EQ(vi.LegalCopyright(), u"(c) Acme");
  EXPECT_EQ(vi.LegalTrademarks(), u"tm");
  EXPECT_EQ(vi.SpecialBuild(), u"sb");
  EXPECT_EQ(vi.PrivateBuild(), u"pb");
  EXPECT_EQ(LongVersionToStr(vi.FileLongVersion()), u"10.0.19041.1");
  EXPECT_EQ(LongVersionToStr(vi.ProductLongVersion()), u"2.3.0.0");
  EXPECT_EQ(vi.VSFixedFileInfo.dwSignature, 0xFEEF04BDu);

  // Another translation gives that table's values; one without a table gives empty texts.
  vi.SetCurrentTranslationString(u"041904E3");
  EXPECT_EQ(vi.CompanyName(), u"\u0410\u043A\u043C\u0435");
  EXPECT_EQ(vi.FileDescription(), u"");
  // This table holds only CompanyName, so the file version falls back to the fixed block, while
  // the description above has no such fallback and stays empty.
  EXPECT_EQ(vi.FileVersion(), u"10.0.19041.1");
  vi.SetCurrentTranslationString(u"04070000");
  EXPECT_EQ(vi.CompanyName(), u"");
}

TEST(VersionInfo, WithoutTranslationTableOnlyTheFixedVersions) {
  PeVersion v = FullVersion();
  // The string tables stay in the description, but with no translation to select one their texts
  // are not reached.
  v.translationTable = false;
  auto file = FileWithVersion(v);
  TVersionInfo vi(file.data(), file.size());
  EXPECT_EQ(vi.CurrentTranslationString(), u"");
  EXPECT_EQ(vi.CompanyName(), u"");
  EXPECT_EQ(vi.FileVersion(), u"10.0.19041.1");
  EXPECT_EQ(vi.ProductVersion(), u"2.3.0.0");
}

TEST(VersionInfo, WithoutFixedBlockTheVersionsAreZero) {
  PeVersion v;
  v.fixedInfo = false;
  v.tables.push_back({0x409, 1200, {{u"CompanyName", u"X"}}});
  auto file = FileWithVersion(v);
  TVersionInfo vi(file.data(), file.size());
  EXPECT_EQ(vi.CompanyName(), u"X");
  EXPECT_EQ(vi.VSFixedFileInfo.dwSignature, 0u);
  EXPECT_EQ(vi.FileVersion(), u"0.0.0.0");
}

TEST(VersionInfo, RaisesForMissingOrUnreadableVersionInformation) {
  // Passes only when the constructor throws EVersionInfoInvalid with exactly this message; the
  // text tells a resource that was not found from one that could not be read.
  auto expectRaise = [](const std::vector<uint8_t>& bytes, const char16_t* message) {
    try {
      TVersionInfo vi(bytes.data(), bytes.size());
      ADD_FAILURE() << "no exception";
    } catch (const EVersionInfoInvalid& e) {
      EXPECT_EQ(e.Message, message);
    }
  };
  PeWriter plain;
  plain.sections.push_back({".text", {0xC3}, 0x60000020, 0});
  expectRaise(plain.Build(), u"Version info: not found");
  expectRaise(std::vector<uint8_t>(10, 0), u"Version info: not found");

  // The resource entry is there, its data lies past the end of the file.
  auto file = FileWithVersion(FullVersion());
  TPEFile pe;
  ASSERT_TRUE(pe.LoadFromBuffer(file.data(), file.size()));
  TPEResource r;
  ASSERT_TRUE(pe.FindVersionResource(r));
  auto bad = file;
  // Find the leaf (data entry) holding the RVA and push the size past the end.
  for (size_t i = 0; i + 8 <= bad.size(); ++i)
    if (GetLE32(&bad[i]) == r.DataRVA && GetLE32(&bad[i + 4]) == r.Size) {
      // The entry stores the RVA and then the size, so the size lies four bytes after the match.
      // Were no entry matched, the file would stay intact and expectRaise would report the absent
      // exception.
      PutLE32(&bad[i + 4], 0x00FFFFFF);
      break;
    }
  expectRaise(bad, u"Version info: error on GetFileVersionInfo");
}

TEST(VersionInfo, ReadsFromAFileAndRaisesForAMissingOne) {
  testsupport::TempDir dir;
  auto file = FileWithVersion(FullVersion());
  const std::string path = dir / "v.dll";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before
  // TVersionInfo opens the path.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  TVersionInfo vi(UTF8ToString(path));
  EXPECT_EQ(vi.ProductName(), u"Tool\u2122");
  EXPECT_THROW(TVersionInfo(UTF8ToString(dir / "none.dll")), EVersionInfoInvalid);
}

TEST(VersionInfo, LongVersionText) {
  EXPECT_EQ(LongVersionToStr({(10u << 16) | 0, (19041u << 16) | 1}), u"10.0.19041.1");
  // All bits set shows that the halves are read as unsigned: 65535, not -1.
  EXPECT_EQ(LongVersionToStr({0xFFFFFFFF, 0}), u"65535.65535.0.0");
}
