/*
 * Exercises the PE reader on images that PeWriter builds in memory, both as built and with header
 * fields overwritten. The usual path is to describe an image, call Build, take file offsets from
 * layout(), patch a copy of the bytes and load it into a TPEFile, whose answers are then checked.
 * Headers, address translation, resource trees, string tables, version blocks and the ranges
 * hashed for Authenticode are covered. Damaged input must end in a refusal, an absent result or a
 * bounded read.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/zPEFile.h"
#include "rtl/Classes.h"
#include "support/PeWriter.h"
#include "support/TestSupport.h"

using testsupport::PeResId;
using testsupport::PeWriter;

namespace {

// Gives the tests one image with known corners: .data has 4 raw bytes but 0x2000 virtual ones, so
// nearly all of it has no place in the file.
PeWriter SampleWriter(bool pe64) {
  PeWriter w;
  w.pe64 = pe64;
  w.checkSum = 0x1234ABCD;
  w.sections.push_back({".text", std::vector<uint8_t>(0x300, 0xCC), 0x60000020, 0});
  w.sections.push_back({".data", std::vector<uint8_t>{1, 2, 3, 4}, 0xC0000040, 0x2000});
  w.imports.push_back({"KERNEL32.dll", {"ExitProcess"}, {}, false});
  // A string id lives in block id / 16 + 1, slot id % 16: 15 is the last slot of block 1, 16 the
  // first of block 2, and 40 is slot 8 of block 3.
  w.AddStrings({{1, u"one"}, {15, u"fifteen"}, {16, u"sixteen"}, {40, u"forty"}});
  w.AddStrings({{1, u"odin"}}, 0x419);
  w.securityData = {8, 0, 0, 0, 0, 2, 2, 0};
  w.overlay = std::vector<uint8_t>(100, 0xEE);
  return w;
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { PutLE32(&b[at], v); }

}  // namespace

// The parameter chooses PE32+ (true) or PE32 (false), whose optional headers differ in layout, so
// the offsets are checked in both.
class PEFileHeaders : public ::testing::TestWithParam<bool> {};

TEST_P(PEFileHeaders, ReadsHeadersSectionsAndDirectories) {
  const bool pe64 = GetParam();
  PeWriter w = SampleWriter(pe64);
  std::vector<uint8_t> file = w.Build();
  const auto& lay = w.layout();

  TPEFile pe;
  ASSERT_TRUE(pe.LoadFromBuffer(file.data(), file.size())) << UTF8Encode(pe.LastError());
  EXPECT_EQ(pe.Is64(), pe64);
  EXPECT_EQ(pe.Machine(), pe64 ? 0x8664 : 0x14C);
  EXPECT_EQ(pe.ImageBase(), pe64 ? 0x140000000ull : 0x400000ull);
  EXPECT_EQ(pe.PEHeaderOffset(), lay.peOffset);
  EXPECT_EQ(pe.SectionTableOffset(), lay.sectionTableOffset);
  EXPECT_EQ(pe.CheckSum(), 0x1234ABCDu);
  uint32_t v = 0;
  ASSERT_TRUE(pe.Read32(pe.CheckSumOffset(), v));
  EXPECT_EQ(v, 0x1234ABCDu);

  ASSERT_EQ(pe.Sections().size(), 4u);  // .text .data .idata .rsrc
  EXPECT_EQ(pe.Sections()[0].Name, ".text");
  EXPECT_EQ(pe.Sections()[1].VirtualSize, 0x2000u);
  EXPECT_EQ(pe.DataDirectory(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress, lay.importDirRva);
  EXPECT_EQ(pe.DataDirectory(IMAGE_DIRECTORY_ENTRY_RESOURCE).VirtualAddress, lay.resourceDirRva);
  // The format names 16 directories; an index beyond them answers an empty entry instead of
  // reading on into the section table.
  EXPECT_EQ(pe.DataDirectory(99).Size, 0u);

  // The security directory holds a file offset; its entry is where the image hash skips.
  const TPEDataDirectory sec = pe.DataDirectory(IMAGE_DIRECTORY_ENTRY_SECURITY);
  EXPECT_EQ(sec.VirtualAddress, lay.securityOffset);
  EXPECT_EQ(sec.Size, 8u);
  ASSERT_TRUE(pe.Read32(pe.DataDirectoryEntryOffset(IMAGE_DIRECTORY_ENTRY_SECURITY), v));
  EXPECT_EQ(v, lay.securityOffset);
  EXPECT_EQ(pe.EndOfSectionData(), lay.endOfSections);

  // Address translation: section data, headers, zero-filled tail and unmapped addresses.
  const auto& data = lay.sections.at(".data");
  uint64_t off = 0;
  ASSERT_TRUE(pe.RVAToOffset(data.rva + 2, off));
  EXPECT_EQ(off, data.fileOffset + 2);
  EXPECT_EQ(file[off], 3);
  // The last virtual byte still belongs to .data, section 1, although only its first 4 bytes are
  // backed by given data. The section index and the translation therefore answer differently for
  // one RVA.
  EXPECT_EQ(pe.SectionIndexByRVA(data.rva + 0x1FFF), 1);
  EXPECT_FALSE(pe.RVAToOffset(data.rva + 0x1FFF, off));  // beyond the raw data
  ASSERT_TRUE(pe.RVAToOffset(0x40, off));
  EXPECT_EQ(off, 0x40u);
  EXPECT_FALSE(pe.RVAToOffset(0x7FFFFFF0, off));
  EXPECT_EQ(pe.SectionIndexByRVA(0x7FFFFFF0), -1);

  AnsiString dll;
  uint32_t nameRva = 0;
  ASSERT_TRUE(pe.Read32(lay.sections.at(".idata").fileOffset + 12, nameRva));
  ASSERT_TRUE(pe.ReadAnsiZAtRVA(nameRva, 256, dll));
  EXPECT_EQ(dll, "KERNEL32.dll");
  EXPECT_FALSE(pe.ReadAnsiZAtRVA(nameRva, 4, dll));  // longer than allowed
  // The range must lie wholly in the file: 5 bytes from 4 before the end give null, 4 bytes just
  // fit.
  EXPECT_EQ(pe.Bytes(file.size() - 4, 5), nullptr);
  EXPECT_NE(pe.Bytes(file.size() - 4, 4), nullptr);
}

INSTANTIATE_TEST_SUITE_P(PE32AndPE32Plus, PEFileHeaders, ::testing::Bool());

// Each case spoils one thing in a valid PE32 image. Offsets count from the signature: the section
// count is at pe + 6, the optional header's size at pe + 20 and its magic at pe + 24.
TEST(PEFile, RefusesDamagedHeaders) {
  PeWriter w = SampleWriter(false);
  const std::vector<uint8_t> good = w.Build();
  const uint32_t pe = w.layout().peOffset;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"63 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 63)});
  {
    auto b = good;
    b[0] = 'X';
    cases.push_back({"no MZ", b});
  }
  {
    auto b = good;
    Put32(b, 60, uint32_t(b.size() - 2));
    cases.push_back({"e_lfanew near the end", b});
  }
  {
    auto b = good;
    // Added to a header size in 32 bits this would wrap round: 0xFFFFFFF0 + 24 gives 8, which
    // looks like a valid offset. The bound has to hold without that overflow.
    Put32(b, 60, 0xFFFFFFF0u);
    cases.push_back({"e_lfanew far past the end", b});
  }
  {
    auto b = good;
    b[pe + 1] = 'X';
    cases.push_back({"no PE signature", b});
  }
  {
    auto b = good;
    PutLE16(&b[pe + 24], 0x107);
    cases.push_back({"ROM optional header", b});
  }
  {
    auto b = good;
    PutLE16(&b[pe + 20], 40);
    cases.push_back({"optional header too small", b});
  }
  {
    auto b = good;
    PutLE16(&b[pe + 6], 0xFFFF);
    cases.push_back({"section table past the end", b});
  }
  // Only 76 bytes of the optional header remain after the 24 of signature and file header, fewer
  // than the 96 that PE32 has before its directories.
  cases.push_back({"headers cut", std::vector<uint8_t>(good.begin(), good.begin() + pe + 100)});
  for (const Case& c : cases) {
    TPEFile f;
    EXPECT_FALSE(f.LoadFromBuffer(c.bytes.data(), c.bytes.size())) << c.what;
    EXPECT_FALSE(f.Loaded()) << c.what;
    EXPECT_FALSE(f.LastError().empty()) << c.what;
    EXPECT_TRUE(f.Sections().empty()) << c.what;
    uint64_t off;
    // A refused object has to behave as empty; in a loaded image this RVA would lie in the headers
    // and translate.
    EXPECT_FALSE(f.RVAToOffset(0x10, off)) << c.what;
    EXPECT_FALSE(f.HasResources()) << c.what;
  }
}

TEST(PEFile, StringTablesByIdAndLanguage) {
  PeWriter w = SampleWriter(false);
  std::vector<uint8_t> file = w.Build();
  TPEFile pe;
  ASSERT_TRUE(pe.LoadFromBuffer(file.data(), file.size()));
  // Language -1 takes any, and a language without such a string falls back: 0x407 still finds one.
  // Ids 2 and 17 are empty slots of existing blocks, 1000 needs the absent block 63, and
  // 0xFFFFFFFF checks that the block number does not wrap round to a real one.
  struct {
    uint32_t id;
    int lang;
    const char16_t* want;  // null: absent
  } cases[] = {
      {1, -1, u"one"},     {15, -1, u"fifteen"},      {16, -1, u"sixteen"}, {40, 0x409, u"forty"},
      {1, 0x419, u"odin"}, {1, 0x407, u"one"},        {2, -1, nullptr},     {17, -1, nullptr},
      {1000, -1, nullptr}, {0xFFFFFFFF, -1, nullptr},
  };
  for (const auto& c : cases) {
    String s;
    EXPECT_EQ(pe.LoadStringResource(c.id, c.lang, s), c.want != nullptr) << c.id;
    if (c.want) {
      EXPECT_EQ(s, c.want) << c.id;
    }
  }
}

TEST(PEFile, NamedResourcesCompareWithoutCaseAndEnumerate) {
  PeWriter w;
  w.sections.push_back({".text", {0xC3}, 0x60000020, 0});
  w.resources.push_back({std::u16string(u"MYTYPE"), std::u16string(u"Config"), 0, {'a', 'b'}, 0});
  w.resources.push_back({PeResId(10), PeResId(7), 0x409, {'x'}, 1252});
  w.resources.push_back({PeResId(10), PeResId(7), 0x419, {'y', 'z'}, 1251});
  std::vector<uint8_t> file = w.Build();
  TPEFile pe;
  ASSERT_TRUE(pe.LoadFromBuffer(file.data(), file.size()));

  TPEResource r;
  ASSERT_TRUE(pe.FindResource(TPEResourceName(String(u"mytype")),
                              TPEResourceName(String(u"CONFIG")), -1, r));
  TBytes data;
  ASSERT_TRUE(pe.ResourceBytes(r, data));
  EXPECT_EQ(data, (TBytes{'a', 'b'}));
  ASSERT_TRUE(pe.FindResource(10, 7, 0x419, r));
  EXPECT_EQ(r.CodePage, 1251u);
  EXPECT_EQ(r.Size, 2u);
  // FindResource takes a given language exactly, unlike LoadStringResource, which falls back to
  // another.
  EXPECT_FALSE(pe.FindResource(10, 7, 0x407, r));
  EXPECT_FALSE(pe.FindResource(10, 8, -1, r));
  EXPECT_FALSE(pe.FindResource(TPEResourceName(String(u"MYTYPE")), 7, -1, r));

  auto all = pe.Resources();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(all[0].Type.IsName);  // named entries come first
  EXPECT_EQ(all[0].Type.Name, u"MYTYPE");
  EXPECT_EQ(all[2].Language, 0x419);
  EXPECT_EQ(pe.Resources(1).size(), 1u);
}

TEST(PEFile, DamagedResourceTreesAreBoundedAndAnswerAbsent) {
  PeWriter w;
  w.sections.push_back({".text", {0xC3}, 0x60000020, 0});
  w.AddStrings({{1, u"one"}});
  std::vector<uint8_t> good = w.Build();
  // A directory is a 16-byte header, with the named count at 12 and the id count at 14, followed
  // by 8-byte entries whose second half is the target. So root + 16 + 4 is the target of the first
  // type; its high bit marks a subdirectory.
  const uint32_t root = w.layout().sections.at(".rsrc").fileOffset;

  {  // the type entry points back at the root: a loop the walk must not follow
    auto b = good;
    Put32(b, root + 16 + 4, 0x80000000u);
    TPEFile pe;
    ASSERT_TRUE(pe.LoadFromBuffer(b.data(), b.size()));
    String s;
    EXPECT_FALSE(pe.LoadStringResource(1, -1, s));
    EXPECT_TRUE(pe.Resources().empty());
  }
  {  // entry counts far beyond the section: only the entries that fit are read
    auto b = good;
    PutLE16(&b[root + 12], 0xFFFF);
    PutLE16(&b[root + 14], 0xFFFF);
    TPEFile pe;
    ASSERT_TRUE(pe.LoadFromBuffer(b.data(), b.size()));
    String s;
    // The counts now claim 131070 entries. The answers are left open, because they depend on the
    // bytes behind the real entries; only a normal return is asked for.
    pe.LoadStringResource(1, -1, s);
    pe.Resources();
  }
  {  // the subdirectory offset points outside the file
    auto b = good;
    Put32(b, root + 16 + 4, 0xFFFFFFF0u);
    TPEFile pe;
    ASSERT_TRUE(pe.LoadFromBuffer(b.data(), b.size()));
    String s;
    EXPECT_FALSE(pe.LoadStringResource(1, -1, s));
  }
  {  // the string block claims more characters than it holds
    TPEFile pe;
    auto b = good;
    ASSERT_TRUE(pe.LoadFromBuffer(b.data(), b.size()));
    TPEResource r;
    ASSERT_TRUE(pe.FindResource(RT_STRING, 1, -1, r));
    uint64_t off;
    ASSERT_TRUE(pe.RVAToOffset(r.DataRVA, off));
    // Slot 0 is empty and takes just its 2-byte length, so the length of string 1 follows at off +
    // 2. The patch goes into b after loading and still counts: the reader works on the caller's
    // bytes, which must stay alive as long as it is used.
    PutLE16(&b[off + 2], 0x7FFF);  // string 1's length
    String s;
    EXPECT_FALSE(pe.LoadStringResource(1, -1, s));
    // data RVA outside the file
    auto c = good;
    TPEFile pe2;
    ASSERT_TRUE(pe2.LoadFromBuffer(c.data(), c.size()));
    ASSERT_TRUE(pe2.FindResource(RT_STRING, 1, -1, r));
    // The record is plain data that a caller can alter, so ResourceBytes has to check the address
    // itself and not rely on FindResource.
    r.DataRVA = 0x7FFF0000;
    TBytes data;
    EXPECT_FALSE(pe2.ResourceBytes(r, data));
  }
}

TEST(PEFile, ReadsFilesOnDemandLikeBuffers) {
  testsupport::TempDir dir;
  PeWriter w = SampleWriter(true);
  w.overlay = std::vector<uint8_t>(3 * 1024 * 1024, 0x55);  // only the parts asked for are read
  std::vector<uint8_t> file = w.Build();
  const std::string path = dir / "big.exe";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  TPEFile pe;
  ASSERT_TRUE(pe.LoadFromFile(UTF8ToString(path))) << UTF8Encode(pe.LastError());
  EXPECT_TRUE(pe.Is64());
  EXPECT_EQ(pe.FileSize(), file.size());
  String s;
  ASSERT_TRUE(pe.LoadStringResource(16, -1, s));
  EXPECT_EQ(s, u"sixteen");
  const uint8_t* tail = pe.Bytes(file.size() - 16, 16);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail[15], 0x55);
  EXPECT_EQ(pe.Bytes(file.size() - 16, 17), nullptr);

  TPEFile missing;
  EXPECT_FALSE(missing.LoadFromFile(UTF8ToString(dir / "nothing.exe")));
  EXPECT_FALSE(missing.LastError().empty());

  TViewStream view(file);
  TPEFile fromStream;
  ASSERT_TRUE(fromStream.LoadFromStream(view));
  EXPECT_EQ(fromStream.Sections().size(), pe.Sections().size());
}

TEST(VersionQuery, FindsBlocksAndSurvivesDamage) {
  testsupport::PeVersion v;
  v.tables.push_back({0x409, 1200, {{u"CompanyName", u"Acme"}, {u"Empty", u""}}});
  const std::vector<uint8_t> good = testsupport::BuildVersionResource(v);
  TBytes res(good.begin(), good.end());
  String s;
  // The key is language and code page in hex, 0x0409 and 1200 = 0x04B0; names and hex digits
  // compare without case.
  ASSERT_TRUE(VersionQueryString(res, u"\\StringFileInfo\\040904B0\\companyname", s));
  EXPECT_EQ(s, u"Acme");
  ASSERT_TRUE(VersionQueryString(res, u"\\StringFileInfo\\040904b0\\Empty", s));
  EXPECT_EQ(s, u"");
  EXPECT_FALSE(VersionQueryString(res, u"\\StringFileInfo\\04090000\\CompanyName", s));
  TBytes value;
  ASSERT_TRUE(VersionQueryValue(res, u"\\", value));
  EXPECT_EQ(value.size(), 52u);
  ASSERT_TRUE(VersionQueryValue(res, u"\\VarFileInfo\\Translation", value));
  EXPECT_EQ(value, (TBytes{0x09, 0x04, 0xB0, 0x04}));

  // Every cut and a length field that claims too much: answers, never a read past the data.
  for (size_t n = 0; n < res.size(); n += 3) {
    TBytes cut(res.begin(), res.begin() + n);
    VersionQueryString(cut, u"\\StringFileInfo\\040904B0\\CompanyName", s);
    VersionQueryValue(cut, u"\\VarFileInfo\\Translation", value);
  }
  TBytes bad = res;
  // A length beyond the data is cut down to what is there, so the string is still found; a length
  // of 4 does not even cover the three 16-bit fields in front and is refused.
  PutLE16(&bad[0], 0xFFFF);
  EXPECT_TRUE(VersionQueryString(bad, u"\\StringFileInfo\\040904B0\\CompanyName", s));
  PutLE16(&bad[0], 4);
  EXPECT_FALSE(VersionQueryValue(bad, u"\\", value));
}

TEST(PEFile, AuthenticodeRangesLeaveOutChecksumSecurityEntryAndCertificates) {
  PeWriter w = SampleWriter(false);
  w.overlay.clear();
  w.securityData = std::vector<uint8_t>(24, 0xAB);
  std::vector<uint8_t> file = w.Build();
  // Joins the bytes of the ranges in order, so that two images can be compared by their hashed
  // parts alone. ok is overwritten on every call and has to be read before the next.
  auto hashed = [](const std::vector<uint8_t>& b, bool& ok) {
    TPEFile pe;
    std::vector<uint8_t> cat;
    std::vector<TPEFileRange> ranges;
    ok = pe.LoadFromBuffer(b.data(), b.size()) && pe.AuthenticodeRanges(ranges);
    for (const TPEFileRange& r : ranges)
      cat.insert(cat.end(), b.begin() + r.Offset, b.begin() + r.Offset + r.Size);
    return cat;
  };
  bool ok = false;
  const auto base = hashed(file, ok);
  ASSERT_TRUE(ok);
  // Left out are the 4-byte checksum, the 8-byte directory entry and 24 certificate bytes, 36 in
  // all; with no overlay everything else is hashed.
  EXPECT_EQ(base.size(), file.size() - 4 - 8 - 24);

  TPEFile pe;
  ASSERT_TRUE(pe.LoadFromBuffer(file.data(), file.size()));
  auto changed = file;  // a new checksum, a new security entry and other certificates
  PutLE32(&changed[pe.CheckSumOffset()], 0xDEADBEEF);
  PutLE32(&changed[pe.DataDirectoryEntryOffset(IMAGE_DIRECTORY_ENTRY_SECURITY) + 4], 24);
  changed[w.layout().securityOffset + 3] ^= 0xFF;
  EXPECT_EQ(hashed(changed, ok), base);
  auto code = file;  // one byte of code
  code[w.layout().sections.at(".text").fileOffset + 5] ^= 1;
  EXPECT_NE(hashed(code, ok), base);

  auto bad = file;  // a certificate table past the end of the file
  PutLE32(&bad[pe.DataDirectoryEntryOffset(IMAGE_DIRECTORY_ENTRY_SECURITY) + 4], 0x10000);
  hashed(bad, ok);
  EXPECT_FALSE(ok);
}

TEST(PEFile, ResourceDirectoriesThatShareThemselvesAreWalkedInBoundedTime) {
  // Every entry of the root points back at the root: a naive walk would visit 8000^3 entries.
  const uint32_t n = 8000;
  std::vector<uint8_t> tree(16 + 8 * n, 0);
  PutLE16(&tree[14], uint16_t(n));
  for (uint32_t i = 0; i < n; ++i) {
    // Ids rise from 1 to 8000, so the types for strings (6) and versions (16) are found and the
    // lookups do descend into the loop.
    PutLE32(&tree[16 + 8 * i], i + 1);
    PutLE32(&tree[16 + 8 * i + 4], 0x80000000u);
  }
  PeWriter w;
  w.sections.push_back({".text", {0xC3}, 0x60000020, 0});
  w.sections.push_back({".rsrc", tree, 0x40000040, 0});
  std::vector<uint8_t> file = w.Build();
  // The tree is passed to the writer as an ordinary section, so the directory entry is set by
  // hand. The directories begin 96 bytes into a PE32 optional header; in PE32+ it would be 112.
  const uint32_t dirEntry =
      w.layout().optionalHeaderOffset + 96 + 8 * IMAGE_DIRECTORY_ENTRY_RESOURCE;
  Put32(file, dirEntry, w.layout().sections.at(".rsrc").rva);
  Put32(file, dirEntry + 4, uint32_t(tree.size()));
  TPEFile pe;
  ASSERT_TRUE(pe.LoadFromBuffer(file.data(), file.size()));
  EXPECT_TRUE(pe.HasResources());
  EXPECT_TRUE(pe.Resources().empty());
  TPEResource r;
  EXPECT_FALSE(pe.FindVersionResource(r));
  String s;
  EXPECT_FALSE(pe.LoadStringResource(5, -1, s));
}

TEST(PEFile, LongResourceNamesAreReadOnlyWhenTheyCanMatch) {
  // 20000 named entries share one name of 65535 characters and point back at the root.
  const uint32_t n = 20000, strAt = 16 + 8 * n;
  std::vector<uint8_t> tree(strAt + 2 + 2 * 0xFFFF, 'a');
  std::fill(tree.begin(), tree.begin() + strAt, 0);
  PutLE16(&tree[12], uint16_t(n));
  PutLE16(&tree[strAt], 0xFFFF);
  for (uint32_t i = 0; i < n; ++i) {
    // The high bit says that the name is text, at strAt. Reading it for each entry would cost
    // 20000 times 131070 bytes, about 2.6 GB, whereas the length alone rules out a match: 5
    // characters are asked for against 65535.
    PutLE32(&tree[16 + 8 * i], 0x80000000u | strAt);
    PutLE32(&tree[16 + 8 * i + 4], 0x80000000u);
  }
  PeWriter w;
  w.sections.push_back({".text", {0xC3}, 0x60000020, 0});
  w.sections.push_back({".rsrc", tree, 0x40000040, 0});
  std::vector<uint8_t> file = w.Build();
  const uint32_t dirEntry =
      w.layout().optionalHeaderOffset + 96 + 8 * IMAGE_DIRECTORY_ENTRY_RESOURCE;
  Put32(file, dirEntry, w.layout().sections.at(".rsrc").rva);
  Put32(file, dirEntry + 4, uint32_t(tree.size()));
  TPEFile pe;
  ASSERT_TRUE(pe.LoadFromBuffer(file.data(), file.size()));
  String s;
  EXPECT_FALSE(pe.LoadStringResource(5, -1, s));
  TPEResource r;
  EXPECT_FALSE(pe.FindResource(TPEResourceName(String(u"short")), 1, -1, r));
  EXPECT_TRUE(pe.Resources().empty());
}
