/*
 * Maps a made-up 32-bit RAR library from memory, checks the result, and then reads and extracts
 * archives through it. LoadLibraryFromMemory relocates the image, records its imports and points
 * the global RAR entry points at built-in adapters instead of the image's own functions.
 * TUnrarArchive calls through those entry points, so a library has to be mapped before an archive
 * can open; after that comes a header read, then an extract or a skip for that member, and so on
 * to the end. The entry points are shared by the tests, so the fixture clears them after each one.
 * The last test runs a forged archive through TQVTDecompress.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/zFileScanner.h"
#include "engine/zMemoryDLL.h"
#include "engine/zQVTDecompress.h"
#include "engine/zUnrar.h"
#include "support/PeWriter.h"
#include "support/RarWriter.h"
#include "support/TestSupport.h"

#include <fstream>
#include <zlib.h>

namespace {

// The preferred base. Mapped here, addresses need no correction; mapped elsewhere, the difference
// is added.
constexpr uint32_t kBase = 0x10000000;

// A 32-bit DLL with the four RAR exports, a relocated pointer and imports.
testsupport::PeWriter RarDll() {
  testsupport::PeWriter pe;
  pe.characteristics = 0x2102;  // DLL, executable, 32-bit
  pe.imageBase = kBase;
  // Filler only, as the functions in the image are not what gets called. The section starts at RVA
  // 0x1000, so offset 0x100 in it is RVA 0x1100.
  std::vector<uint8_t> text(0x200, 0xC3);
  // A pointer to the image's own code at RVA 0x1100, fixed up by the relocation.
  const uint32_t ptr = kBase + 0x1010;
  std::memcpy(&text[0x100], &ptr, 4);
  pe.sections.push_back({".text", text});
  pe.sections.push_back({".data", std::vector<uint8_t>(0x20, 0), 0xC0000040});  // read, write
  pe.relocations = {0x1100};
  // The order counts: a later test removes the second entry and then changes the third. "Other"
  // has no row in the import table, so it must not disturb the binding.
  pe.exports = {{"RAROpenArchiveEx", 0x1000},
                {"RARCloseArchive", 0x1004},
                {"RARReadHeaderEx", 0x1008},
                {"RARProcessFile", 0x100C},
                {"Other", 0x1010}};
  // Two spellings of one library, one import by number and one bound descriptor, so that merging,
  // ordinals and the lookup table are covered at once.
  pe.imports = {{"KERNEL32.dll", {"CreateFileW", "ReadFile"}, {}, false},
                {"kernel32.DLL", {}, {0x2345}, false},
                {"USER32.dll", {"MessageBoxW"}, {}, true}};
  return pe;
}

TBytes Bytes(const std::vector<uint8_t>& v) { return TBytes(v.begin(), v.end()); }

class RarEntryPoints : public ::testing::Test {
 protected:
  // The entry points are global, and a leftover binding would let a test pass that expects none.
  void TearDown() override { ClearRarEntryPoints(); }
};

TEST_F(RarEntryPoints, MappingBindsTheFourExportsToTheAdapter) {
  testsupport::PeWriter pe = RarDll();
  TBytes image = Bytes(pe.Build());
  // Give the ordinal thunk high bits beside the ordinal flag: only the low 16 bits count.
  const uint8_t thunk[4] = {0x45, 0x23, 0x00, 0x80};
  // The thunk is stored low byte first, so these bytes are 0x80002345. Setting the third to 1
  // makes it 0x80012345, and the ordinal must still come out as 0x2345.
  auto at = std::search(image.begin(), image.end(), thunk, thunk + 4);
  ASSERT_NE(at, image.end());
  at[2] = 0x01;
  std::vector<TImportItem> table = RarImportTable();
  TLibInfo info;
  ASSERT_TRUE(LoadLibraryFromMemory(image, table, info));
  ASSERT_NE(info.ImageBase, nullptr);
  EXPECT_EQ(info.DllProc, nullptr);  // never called
  EXPECT_EQ(info.EntryPoint, kBase + 0x1000);
  EXPECT_EQ(info.Delta, 0u);
  // The relocation is counted even though it changes nothing at the preferred base.
  EXPECT_EQ(info.RelocationsApplied, 1u);
  uint32_t v = 0;
  std::memcpy(&v, info.ImageBase + 0x1100, 4);
  EXPECT_EQ(v, kBase + 0x1010);  // at the preferred base the fix-up adds 0
  for (const TImportItem& item : table) {
    // The variable gets the adapter, while Address keeps the place of the export in the image for
    // information only.
    EXPECT_EQ(*item.PProcVar, item.Adapter) << item.Name;
    EXPECT_NE(item.Address, 0u);
  }
  EXPECT_EQ(table[0].Address, kBase + 0x1000);
  EXPECT_EQ(table[3].Address, kBase + 0x100C);

  // The same library imported by two descriptors is listed once; ordinals by their low 16 bits.
  ASSERT_EQ(info.LibsUsed.size(), 2u);
  // The first spelling met is the one that is kept.
  EXPECT_EQ(info.LibsUsed[0].first, u"KERNEL32.dll");
  EXPECT_EQ(info.LibsUsed[0].second, nullptr);  // nothing is loaded
  EXPECT_EQ(info.LibsUsed[1].first, u"USER32.dll");
  // Four imports from three descriptors: two names, one ordinal and one more name, in file order.
  ASSERT_EQ(info.Imports.size(), 4u);
  EXPECT_EQ(info.Imports[1].Name, "ReadFile");
  EXPECT_TRUE(info.Imports[2].ByOrdinal);
  EXPECT_EQ(info.Imports[2].Ordinal, 0x2345);
  EXPECT_EQ(info.Imports[3].Name, "MessageBoxW");  // bound descriptor: the lookup table

  // Only a lower bound, since the writer adds sections for exports, imports and relocations of its
  // own.
  ASSERT_GE(info.Sections.size(), 2u);
  EXPECT_EQ(info.Sections[0].Protect, PAGE_EXECUTE_READ);
  EXPECT_EQ(info.Sections[1].Protect, PAGE_READWRITE);

  EXPECT_TRUE(FreeLibraryFromMemory(info));
  EXPECT_EQ(info.ImageBase, nullptr);
  EXPECT_TRUE(info.LibsUsed.empty());
}

TEST_F(RarEntryPoints, MappingElsewhereAppliesEveryRelocation) {
  testsupport::PeWriter pe = RarDll();
  const TBytes image = Bytes(pe.Build());
  std::vector<TImportItem> table = RarImportTable();
  TLibInfo info;
  // The last argument asks for another base, so the difference to the preferred one is 0x10000000.
  ASSERT_TRUE(LoadLibraryFromMemory(image, table, info, 0x20000000));
  EXPECT_EQ(info.Delta, 0x10000000u);
  uint32_t v = 0;
  std::memcpy(&v, info.ImageBase + 0x1100, 4);
  // The stored 0x10001010 plus the difference 0x10000000 gives 0x20001010.
  EXPECT_EQ(v, 0x20000000u + 0x1010);
  EXPECT_EQ(table[0].Address, 0x20001000u);
}

TEST(SectionProtection, FollowsTheCharacteristics) {
  // The top bits are 0x20000000 for execute, 0x40000000 for read and 0x80000000 for write, and
  // their eight combinations are listed. Write without read gives a copy-on-write protection. The
  // last row adds 0x04000000, which puts PAGE_NOCACHE on top of the normal result.
  const struct {
    uint32_t c, p;
  } cases[] = {{0x60000000, PAGE_EXECUTE_READ},     {0xE0000000, PAGE_EXECUTE_READWRITE},
               {0x20000000, PAGE_EXECUTE},          {0xA0000000, PAGE_EXECUTE_WRITECOPY},
               {0x40000000, PAGE_READONLY},         {0xC0000000, PAGE_READWRITE},
               {0x00000000, PAGE_NOACCESS},         {0x80000000, PAGE_WRITECOPY},
               {0x44000000, PAGE_READONLY | PAGE_NOCACHE}};
  for (const auto& c : cases) EXPECT_EQ(SectionProtection(c.c), c.p) << std::hex << c.c;
}

TEST_F(RarEntryPoints, MissingOrForwardedExportsStayNil) {
  testsupport::PeWriter pe = RarDll();
  pe.exports.erase(pe.exports.begin() + 1);  // no RARCloseArchive
  // The first build only serves to find out where the text lands. The image that is tested is the
  // second one.
  std::vector<uint8_t> built = pe.Build();
  // Forward RARProcessFile: its address is made to point at a text inside the export directory.
  const uint32_t dir = pe.layout().exportDirRva;
  const auto& sec = pe.layout().sections.at(".edata");
  const std::string needle = "test.dll";
  const auto it = std::search(built.begin() + sec.fileOffset, built.end(), needle.begin(), needle.end());
  ASSERT_NE(it, built.end());
  // File position to RVA: the distance from the start of the section's data is added to the
  // section's RVA.
  const uint32_t textRva = sec.rva + uint32_t(it - (built.begin() + sec.fileOffset));
  ASSERT_GT(textRva, dir);
  // An export whose address lies inside the export directory is a forwarder: the address points to
  // a text, not to code. After the removal above, index 2 is RARProcessFile. Only a number
  // changes, so the text stays where it was found.
  pe.exports[2].rva = textRva;
  built = pe.Build();
  std::vector<TImportItem> table = RarImportTable();
  TLibInfo info;
  ASSERT_TRUE(LoadLibraryFromMemory(Bytes(built), table, info));
  // Loading still succeeds, and the exports that are present are bound. The caller has to check
  // the pointers one by one.
  EXPECT_NE(RAROpenArchiveExProc, nullptr);
  EXPECT_EQ(RARCloseArchiveProc, nullptr);
  EXPECT_EQ(RARProcessFileProc, nullptr);
  EXPECT_EQ(table[3].Forward, "test.dll");
}

TEST_F(RarEntryPoints, ImagesThatAreNoSound32BitDllAreRefused) {
  // A case spoils the image in one of two ways: change alters the writer before the build, damage
  // overwrites bytes of the finished file, using the layout to find them.
  struct Case {
    const char* what;
    std::function<void(testsupport::PeWriter&)> change;
    std::function<void(std::vector<uint8_t>&, const testsupport::PeLayout&)> damage;
  };
  const std::vector<Case> cases = {
      {"executable, no DLL", [](testsupport::PeWriter& p) { p.characteristics = 0x0102; }, nullptr},
      {"64-bit", [](testsupport::PeWriter& p) { p.pe64 = true; p.imageBase = 0; }, nullptr},
      {"relocation outside the image", [](testsupport::PeWriter& p) { p.relocations = {0x7FFFFFF0}; }, nullptr},
      {"unknown relocation type", [](testsupport::PeWriter& p) { p.relocationType = 10; }, nullptr},
      {"size of image beyond the limit", nullptr,
       [](std::vector<uint8_t>& f, const testsupport::PeLayout& l) {
         const uint32_t v = 0x7FFFFFFF;
         // Offset 56 in the optional header is SizeOfImage.
         std::memcpy(&f[l.optionalHeaderOffset + 56], &v, 4);
       }},
      {"section past the image", nullptr,
       [](std::vector<uint8_t>& f, const testsupport::PeLayout& l) {
         const uint32_t v = 0x00F00000;
         // Offset 12 in a section header is its virtual address, after the 8-byte name and the
         // 4-byte virtual size.
         std::memcpy(&f[l.sectionTableOffset + 12], &v, 4);
       }},
      {"import names past the image", nullptr,
       [](std::vector<uint8_t>& f, const testsupport::PeLayout& l) {
         const auto& s = l.sections.at(".idata");
         const uint32_t v = 0x7FFFFFF0;
         // Offset 12 in an import descriptor is the RVA of the library name. The descriptor's RVA
         // is first turned into a file position through its section.
         std::memcpy(&f[s.fileOffset + (l.importDirRva - s.rva) + 12], &v, 4);
       }},
  };
  for (const Case& c : cases) {
    testsupport::PeWriter pe = RarDll();
    if (c.change) c.change(pe);
    std::vector<uint8_t> file = pe.Build();
    if (c.damage) c.damage(file, pe.layout());
    std::vector<TImportItem> table = RarImportTable();
    TLibInfo info;
    EXPECT_FALSE(LoadLibraryFromMemory(Bytes(file), table, info)) << c.what;
    EXPECT_EQ(info.ImageBase, nullptr) << c.what;
    // A refused image must not leave an entry point bound, or an archive could later be opened
    // through it.
    EXPECT_EQ(RAROpenArchiveExProc, nullptr) << c.what;
  }
  std::vector<TImportItem> table = RarImportTable();
  TLibInfo info;
  // Ten bytes are too few even for the DOS header, which takes 64.
  EXPECT_FALSE(LoadLibraryFromMemory(TBytes(10, 0), table, info));
}

TEST_F(RarEntryPoints, ArchiveThatIsNotOpenAnswersMinusOne) {
  TUnrarArchive arc(u"/nonexistent/a.rar");
  EXPECT_FALSE(arc.OpenArchive());  // no entry point bound
  RARHeaderDataEx hd;
  EXPECT_EQ(arc.ReadHeader(hd), -1);
  std::vector<TImportItem> table = RarImportTable();
  TLibInfo info;
  ASSERT_TRUE(LoadLibraryFromMemory(Bytes(RarDll().Build()), table, info));
  EXPECT_FALSE(arc.OpenArchive());  // bound, but the file is missing
  EXPECT_EQ(arc.ReadHeader(hd), -1);
  // Closing an archive that was not opened counts as success, so cleaning up after a failed open
  // needs no special case.
  EXPECT_TRUE(arc.CloseArchive());
}

TEST_F(RarEntryPoints, TheProtocolOverTheAdapter) {
  std::vector<TImportItem> table = RarImportTable();
  TLibInfo info;
  ASSERT_TRUE(LoadLibraryFromMemory(Bytes(RarDll().Build()), table, info));
  testsupport::TempDir dir;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the archive is opened.
  std::ofstream(dir / "a.rar", std::ios::binary)
      << testsupport::Rar4Stored({{"one.exe", "first"}, {"dir\\two.txt", "second"}, {"three", "3"}});
  TUnrarArchive arc(UTF8ToString(dir / "a.rar"));
  ASSERT_TRUE(arc.OpenArchive());
  RARHeaderDataEx hd;
  ASSERT_EQ(arc.ReadHeader(hd), 0);
  EXPECT_EQ(String(hd.FileNameW), u"one.exe");
  // The members are stored without compression, so both sizes are the length of "first".
  EXPECT_EQ(hd.UnpSize, 5u);
  EXPECT_EQ(hd.PackSize, 5u);
  // The destination is created exclusively: an existing file is not overwritten.
  std::ofstream(dir / "taken") << "keep";
  EXPECT_EQ(arc.ExtractFile(UTF8ToString(dir / "taken")), ERAR_ECREATE);
  // The refused extraction does not stop the archive: this header belongs to the second member,
  // not to the first again.
  ASSERT_EQ(arc.ReadHeader(hd), 0);
  EXPECT_EQ(arc.ExtractFile(UTF8ToString(dir / "out")), 0);
  std::ifstream out(dir / "out");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(out), {}), "second");
  ASSERT_EQ(arc.ReadHeader(hd), 0);
  EXPECT_EQ(arc.SkipFile(), 0);
  // The end of the archive has its own code, different from the -1 of an archive that is not open.
  EXPECT_EQ(arc.ReadHeader(hd), ERAR_END_ARCHIVE);
  EXPECT_TRUE(arc.CloseArchive());
  EXPECT_EQ(arc.ReadHeader(hd), -1);
  std::ifstream taken(dir / "taken");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "keep");
}

// The packed size comes from the archive's own header, so that the bomb guard can weigh it.
TEST_F(RarEntryPoints, PackedSizeIsReadFromTheFileHeader) {
  std::vector<TImportItem> table = RarImportTable();
  TLibInfo info;
  ASSERT_TRUE(LoadLibraryFromMemory(Bytes(RarDll().Build()), table, info));
  std::string rar = testsupport::Rar4Stored({{"big.bin", std::string(100, 'b')}});
  // Claim 20,000,000 unpacked bytes for the 100 stored ones, with the header check redone.
  const size_t h = 20, hsize = uint8_t(rar[h + 5]) | (uint8_t(rar[h + 6]) << 8);
  const uint32_t unp = 20000000;
  // The unpacked size is the 32-bit field at offset 11, right after the packed size, which keeps
  // its true value of 100.
  for (int i = 0; i < 4; ++i) rar[h + 11 + i] = char(unp >> (8 * i));
  // The check covers the header without its own first two bytes and is the low half of the CRC-32.
  // Left as it was, it would mark the header as damaged, and the size would not be what is tested.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(rar.data() + h + 2), uInt(hsize - 2));
  rar[h] = char(crc & 0xFF);
  rar[h + 1] = char((crc >> 8) & 0xFF);
  testsupport::TempDir dir;
  std::ofstream(dir / "bomb.rar", std::ios::binary) << rar;
  TUnrarArchive arc(UTF8ToString(dir / "bomb.rar"));
  ASSERT_TRUE(arc.OpenArchive());
  RARHeaderDataEx hd;
  ASSERT_EQ(arc.ReadHeader(hd), 0);
  EXPECT_EQ(hd.UnpSize, unp);
  EXPECT_EQ(hd.PackSize, 100u);
  EXPECT_NE(arc.ExtractFile(UTF8ToString(dir / "out")), 0);  // the data do not hold the size

  // The kernel's guard refuses the member before anything is written.
  testsupport::TempDir tmp;
  TQVTDecompress d(u"");
  d.SetTempPath(UTF8ToString(tmp.path() + "/"));
  d.DetectMailBomb = true;
  int members = 0;
  std::vector<std::pair<String, Integer>> log;
  // The callbacks use the comma operator: they count or store first and then return true.
  d.SetOnQVTFileExtracted([&](const TQVTArcInfoArray&) { return ++members, true; });
  d.SetOnQVTExtractLog([&](const String& m, Integer l) { return log.push_back({m, l}), true; });
  TFileScanner fs;
  ASSERT_TRUE(fs.CheckFile(UTF8ToString(dir / "bomb.rar")));
  d.ScanFile(UTF8ToString(dir / "bomb.rar"), fs, {});
  // No member reached the callback, so the refusal came before extraction. The claimed ratio is
  // 20,000,000 to 100, or 200,000 to 1.
  EXPECT_EQ(members, 0);
  ASSERT_EQ(log.size(), 1u);
  // The line names the archive and says it is not fully checked.
  EXPECT_EQ(log[0].first,
            UTF8ToString(dir / "bomb.rar") + u" big.bin MailBomb detected ! $QVT2013");
  EXPECT_EQ(log[0].second, 2);
  EXPECT_TRUE(d.NotFullyChecked);
}

}  // namespace
