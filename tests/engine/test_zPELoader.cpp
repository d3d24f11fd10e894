/*
 * Checks TPEImageLoader on 32-bit images that PeWriter builds in memory. Most tests start from
 * SampleWriter, take field positions from the writer's layout, overwrite some of them and load the
 * result, so the layout is read only after Build. The loader keeps the image in FS and parses
 * headers and sections on loading; rebasing and the import and export lists work on that image
 * afterwards. The damage cases tell apart a refused image, a refused table and a single entry that
 * is skipped.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "engine/zPELoader.h"
#include "support/PeWriter.h"
#include "support/TestSupport.h"

using testsupport::PeWriter;

namespace {

// .text holds three absolute addresses at offsets 0x10, 0x20 and 0x1FFC of its raw data.
PeWriter SampleWriter() {
  PeWriter w;
  std::vector<uint8_t> text(0x2000, 0x90);
  // The values are addresses for the image base 0x400000: 0x00401010 means RVA 0x1010.
  PutLE32(&text[0x10], 0x00401010);
  PutLE32(&text[0x20], 0x00402000);
  PutLE32(&text[0x1FFC], 0x00400000);
  w.sections.push_back({".text", text, 0x60000020, 0});
  // Has a virtual size of 0x1000 but no raw bytes, so it takes up addresses and nothing in the
  // file.
  w.sections.push_back({".bss", {}, 0xC0000080, 0x1000});
  // The RVAs of the three addresses: .text starts at 0x1000, so offset 0x1FFC becomes 0x2FFC. They
  // fall in two 4 KB pages and hence in two relocation blocks.
  w.relocations = {0x1010, 0x1020, 0x2FFC};
  // Two imports by name and one by ordinal 7, in an unbound descriptor; the user32.dll descriptor
  // below is bound.
  w.imports.push_back({"kernel32.dll", {"CreateFileW", "ReadFile"}, {7}, false});
  w.imports.push_back({"user32.dll", {"MessageBoxW"}, {}, true});
  w.exports.push_back({"Alpha", 0x1000});
  w.exports.push_back({"", 0x1004});  // by ordinal only
  w.exports.push_back({"Beta", 0x1008});
  return w;
}

// Reads the loader's own image, not the vector it was loaded from, so fix-ups are visible here.
uint32_t At(const TPEImageLoader& l, uint64_t off) { return GetLE32(l.FS.Memory() + off); }
void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) { PutLE32(&b[at], v); }

bool Load(TPEImageLoader& l, const std::vector<uint8_t>& b) {
  return l.LoadMemImage(b.data(), Cardinal(b.size()));
}

}  // namespace

TEST(PEImageLoader, ParsesHeadersAndSections) {
  PeWriter w = SampleWriter();
  auto file = w.Build();
  TPEImageLoader l;
  ASSERT_TRUE(Load(l, file));
  EXPECT_TRUE(l.PELoaded);
  EXPECT_EQ(l.PE_Header_Rel, w.layout().peOffset);
  // The letters PE and two zero bytes, read as a little-endian number.
  EXPECT_EQ(l.ImageFileHeader.PE_Segnature, 0x4550u);
  EXPECT_EQ(l.ImageFileHeader.Machine, 0x14C);
  EXPECT_EQ(l.ImageOptionalHeader.Magic, 0x10B);
  EXPECT_EQ(l.ImageOptionalHeader.ImageBase, 0x400000u);
  // Directory entry 5 is the base relocation table.
  EXPECT_EQ(l.ImageOptionalHeader.DataDirectory[5].VirtualAddress, w.layout().relocDirRva);
  ASSERT_EQ(l.ImageSections.size(), 5u);  // .text .bss .edata .idata .reloc

  // Section names are matched without surrounding blanks and without regard to case.
  EXPECT_EQ(l.GetSectionByName(u" .text "), 0);
  EXPECT_EQ(l.GetSectionByName(u".RELOC"), 4);
  EXPECT_EQ(l.GetSectionByName(u".rsrc"), -1);
  EXPECT_EQ(l.GetSectionByRVA(0x1000), 0);
  // The last byte of .text: it covers 0x1000 up to but not including 0x3000, where .bss begins.
  EXPECT_EQ(l.GetSectionByRVA(0x2FFF), 0);
  EXPECT_EQ(l.GetSectionByRVA(0x3000), 1);
  EXPECT_EQ(l.GetSectionByRVA(0x7FFFFFFF), -1);
  const auto& text = w.layout().sections.at(".text");
  // The file offset is the section's raw start plus the distance from its RVA, here 0x10. An
  // address or section index that does not exist gives 0.
  EXPECT_EQ(l.GetPhAddByRVA(0x1010), text.fileOffset + 0x10);
  EXPECT_EQ(l.GetPhAddByRVA(0x1010, 0), text.fileOffset + 0x10);
  EXPECT_EQ(l.GetPhAddByRVA(0x7FFFFFFF), 0u);
  EXPECT_EQ(l.GetPhAddByRVA(0x1010, 99), 0u);

  EXPECT_FALSE(l.SetupPageProtect());  // never executable
  EXPECT_TRUE(l.DWordIsReallocated(0x12345678));

  // Unloading also drops the parsed sections, so later lookups answer -1 instead of using old
  // data.
  EXPECT_TRUE(l.UnLoadPEFile());
  EXPECT_FALSE(l.PELoaded);
  EXPECT_EQ(l.FS.Size(), 0);
  EXPECT_EQ(l.GetSectionByRVA(0x1000), -1);
  EXPECT_EQ(l.GetSectionByName(u".text"), -1);
}

TEST(PEImageLoader, RefusesBadHeadersAndLeavesTheLoaderEmpty) {
  PeWriter w = SampleWriter();
  const auto good = w.Build();
  const uint32_t pe = w.layout().peOffset;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    auto b = good;
    // Offset 60 holds the position of the PE header. Signature and file header take 24 bytes, so
    // 23 remaining are one too few.
    Set32(b, 60, uint32_t(b.size() - 23));
    cases.push_back({"PE offset past the end less 24", b});
  }
  {
    auto b = good;
    // Adding 24 in 32 bits wraps round to 0x10, which a careless range check would accept.
    Set32(b, 60, 0xFFFFFFF8u);
    cases.push_back({"PE offset wraps", b});
  }
  {
    auto b = good;
    b[pe] = 'N';
    cases.push_back({"no PE signature", b});
  }
  // Signature, file header and the 224-byte optional header take 248 bytes; this copy stops one
  // short.
  cases.push_back(
      {"optional header cut", std::vector<uint8_t>(good.begin(), good.begin() + pe + 247)});
  for (const Case& c : cases) {
    TPEImageLoader l;
    // A good image goes in first, so the checks below prove that a failed load removes it rather
    // than leaving it half replaced.
    ASSERT_TRUE(Load(l, good));
    EXPECT_FALSE(Load(l, c.bytes)) << c.what;
    EXPECT_FALSE(l.PELoaded) << c.what;
    EXPECT_EQ(l.FS.Size(), 0) << c.what;
    EXPECT_TRUE(l.ImageSections.empty()) << c.what;
  }

  // Fewer than 100 bytes: refused at once, the loaded image stays.
  TPEImageLoader l;
  ASSERT_TRUE(Load(l, good));
  // Refused before the loader touches its state, unlike the failures above.
  EXPECT_FALSE(l.LoadMemImage(good.data(), 99));
  EXPECT_TRUE(l.PELoaded);
  EXPECT_EQ(l.FS.Size(), Int64(good.size()));
}

TEST(PEImageLoader, LoadsFilesAndRefusesShortOrMissingOnes) {
  testsupport::TempDir dir;
  auto file = SampleWriter().Build();
  auto write = [&](const std::string& name, size_t n) {
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(n));
    return UTF8ToString(dir / name);
  };
  TPEImageLoader l;
  EXPECT_TRUE(l.LoadPEFile(write("ok.dll", file.size())));
  EXPECT_EQ(l.ImageSections.size(), 5u);
  // Here the previously loaded image is gone afterwards, whereas LoadMemImage keeps it when given
  // too few bytes.
  EXPECT_FALSE(l.LoadPEFile(write("short.dll", 63)));
  EXPECT_FALSE(l.PELoaded);
  EXPECT_FALSE(l.LoadPEFile(UTF8ToString(dir / "missing.dll")));
}

TEST(PEImageLoader, SectionTableThatDoesNotFitLoadsWithoutSections) {
  PeWriter w = SampleWriter();
  auto b = w.Build();
  // The section count follows the signature and the machine field. 1001 headers of 40 bytes would
  // need 40040 bytes.
  PutLE16(&b[w.layout().peOffset + 6], 1001);
  TPEImageLoader l;
  // Loading still succeeds. Without sections no RVA can be resolved, so everything that depends on
  // one reports failure.
  ASSERT_TRUE(Load(l, b));
  EXPECT_TRUE(l.ImageSections.empty());
  EXPECT_EQ(l.GetSectionByRVA(0x1000), -1);
  EXPECT_EQ(l.GetPhAddByRVA(0x1000), 0u);
  EXPECT_FALSE(l.ExecuteReallocation(0x10000000));
  TPEImportList imports;
  EXPECT_FALSE(l.GetImportTable(imports));
  TPEExportList exports;
  EXPECT_FALSE(l.GetExportTable(exports));
}

TEST(PEImageLoader, RebasesThroughTheRelocations) {
  PeWriter w = SampleWriter();
  auto file = w.Build();
  const uint32_t text = w.layout().sections.at(".text").fileOffset;
  TPEImageLoader l;
  ASSERT_TRUE(Load(l, file));

  EXPECT_FALSE(l.ExecuteReallocation(0x400000));  // its own base: nothing to do
  EXPECT_EQ(0, std::memcmp(l.FS.Memory(), file.data(), file.size()));

  // The difference 0x0FC00000 is added to each listed address: 0x00401010 becomes 0x10001010.
  ASSERT_TRUE(l.ExecuteReallocation(0x10000000));
  EXPECT_EQ(At(l, text + 0x10), 0x10001010u);
  EXPECT_EQ(At(l, text + 0x20), 0x10002000u);
  // The last four bytes of .text, reached through the second relocation block.
  EXPECT_EQ(At(l, text + 0x1FFC), 0x10000000u);
  EXPECT_EQ(At(l, text + 0x30), 0x90909090u);  // untouched
  EXPECT_EQ(l.ImageOptionalHeader.ImageBase, 0x10000000u);
  // The first rebase updated ImageBase, so asking for the same base again finds no difference and
  // must not add it twice.
  EXPECT_FALSE(l.ExecuteReallocation(0x10000000));  // already there
  EXPECT_EQ(At(l, text + 0x10), 0x10001010u);

  // A lower base wraps around as 32-bit arithmetic does.
  ASSERT_TRUE(l.ExecuteReallocation(0x00010000));
  EXPECT_EQ(At(l, text + 0x10), 0x00011010u);
}

TEST(PEImageLoader, RelocationWalkStaysInsideTheImage) {
  PeWriter w = SampleWriter();
  const auto good = w.Build();
  const uint32_t reloc = w.layout().sections.at(".reloc").fileOffset;
  const uint32_t text = w.layout().sections.at(".text").fileOffset;

  {  // a block size below 8 ends the walk before any fix-up
    auto b = good;
    // A block starts with its page RVA and then its size, which includes these 8 bytes. The result
    // is still true although nothing was changed.
    Set32(b, reloc + 4, 4);
    TPEImageLoader l;
    ASSERT_TRUE(Load(l, b));
    EXPECT_TRUE(l.ExecuteReallocation(0x10000000));
    EXPECT_EQ(At(l, text + 0x10), 0x00401010u);
  }
  {  // a block size far beyond the directory and the file: entries stop at the directory's end
    auto b = good;
    // The entries of the first block are still applied; only the end of the walk comes from the
    // directory instead of the block.
    Set32(b, reloc + 4, 0xFFFFFFF0u);
    TPEImageLoader l;
    ASSERT_TRUE(Load(l, b));
    EXPECT_TRUE(l.ExecuteReallocation(0x10000000));
    EXPECT_EQ(At(l, text + 0x10), 0x10001010u);
  }
  {  // a page in no section: its entries are stepped over
    auto b = good;
    Set32(b, reloc, 0x7FFF0000u);
    TPEImageLoader l;
    ASSERT_TRUE(Load(l, b));
    EXPECT_TRUE(l.ExecuteReallocation(0x10000000));
    EXPECT_EQ(At(l, text + 0x10), 0x00401010u);
  }
  {  // .text's raw data moved to the end of the file: fix-ups past the end are skipped
    auto b = good;
    const uint32_t newOffset = uint32_t(b.size() - 0x14);
    // Offset 20 of a section header is the position of its raw data. With 0x14 bytes left, the
    // fix-up at 0x10 just fits and the one at 0x20 does not.
    Set32(b, w.layout().sectionTableOffset + 20, newOffset);
    Set32(b, newOffset + 0x10, 0x00401010);
    TPEImageLoader l;
    ASSERT_TRUE(Load(l, b));
    EXPECT_TRUE(l.ExecuteReallocation(0x10000000));
    EXPECT_EQ(At(l, newOffset + 0x10), 0x10001010u);  // the last four bytes of the file
    EXPECT_EQ(l.FS.Size(), Int64(b.size()));
  }
  {  // no relocation directory
    auto b = good;
    // The directories start 96 bytes into the optional header, 8 bytes each, with the size in the
    // second half. A size of zero makes rebasing fail.
    Set32(b, w.layout().optionalHeaderOffset + 96 + 5 * 8 + 4, 0);
    TPEImageLoader l;
    ASSERT_TRUE(Load(l, b));
    EXPECT_FALSE(l.ExecuteReallocation(0x10000000));
  }
}

TEST(PEImageLoader, ImportsByNameWithBoundAndUnboundDescriptors) {
  PeWriter w = SampleWriter();
  auto file = w.Build();
  TPEImageLoader l;
  ASSERT_TRUE(Load(l, file));
  TPEImportList list;
  ASSERT_TRUE(l.GetImportTable(list));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Strings(0), u"kernel32.dll");
  ASSERT_EQ(list.Functions(0).Count(), 2);  // the ordinal import is left out
  EXPECT_EQ(list.Functions(0)[1], u"ReadFile");
  // Bound: the lookup table is read, not the address table (which holds addresses).
  ASSERT_EQ(list.Functions(1).Count(), 1);
  EXPECT_EQ(list.Functions(1)[0], u"MessageBoxW");

  // DLL and function names are both compared without case, and the blanks around the DLL name are
  // ignored.
  EXPECT_TRUE(TPEImageLoader::ImportFunctionExists(list, u" KERNEL32.DLL ", u"CREATEFILEW"));
  EXPECT_FALSE(TPEImageLoader::ImportFunctionExists(list, u"kernel32.dll", u"WriteFile"));
  EXPECT_FALSE(TPEImageLoader::ImportFunctionExists(list, u"gdi32.dll", u"CreateFileW"));
  TPEImageLoader::FreeImportTable(list);
  EXPECT_EQ(list.Count(), 0);

  // Unbound: the address table is read, even when the lookup table is gone.
  auto b = file;
  const uint32_t idata = w.layout().sections.at(".idata").fileOffset;
  // The first field of a descriptor is the RVA of its lookup table. With it zeroed, the two names
  // must still be found through the address table.
  Set32(b, idata + 0, 0);
  ASSERT_TRUE(Load(l, b));
  ASSERT_TRUE(l.GetImportTable(list));
  EXPECT_EQ(list.Functions(0).Count(), 2);
}

TEST(PEImageLoader, DamagedImportTables) {
  PeWriter w = SampleWriter();
  const auto good = w.Build();
  const uint32_t oh = w.layout().optionalHeaderOffset;
  const uint32_t idata = w.layout().sections.at(".idata").fileOffset;
  // Loader and list are used again by every block, so each call also has to replace what the
  // previous one left.
  TPEImageLoader l;
  TPEImportList list;
  {
    auto b = good;
    // Sets the size of directory entry 1, the imports; a table this large is refused as a whole.
    Set32(b, oh + 96 + 8 + 4, 100001);
    ASSERT_TRUE(Load(l, b));
    EXPECT_FALSE(l.GetImportTable(list));
  }
  {  // a DLL name outside every section is left out; a thunk name outside is left out
    auto b = good;
    // Offset 12 of a descriptor is the RVA of the DLL name, so this drops kernel32.dll.
    Set32(b, idata + 12, 0x7FFF0000u);
    // Descriptors are 20 bytes long, so this is the lookup table of the second one, user32.dll.
    // Subtracting the directory's RVA turns it into an offset within .idata.
    const uint32_t iltRva = GetLE32(&b[idata + 20]);
    Set32(b, idata + (iltRva - w.layout().importDirRva), 0x7FFF0000u);
    ASSERT_TRUE(Load(l, b));
    ASSERT_TRUE(l.GetImportTable(list));
    // user32.dll stays listed although its only function name can no longer be read.
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Strings(0), u"user32.dll");
  }
  {  // descriptors whose DLL names run past the name limit are left out
    PeWriter big;
    big.sections.push_back({".text", {0xC3}, 0x60000020, 0});
    std::vector<uint8_t> blob(0x40000, 'A');
    blob.back() = 0;
    big.sections.push_back({".blob", blob, 0x40000040, 0});
    big.imports.push_back({"a.dll", {"f"}, {}, false});
    auto b = big.Build();
    const uint32_t id = big.layout().sections.at(".idata").fileOffset;
    const uint32_t blobRva = big.layout().sections.at(".blob").rva;
    // Overwrite the .idata raw data with descriptors whose name is the long blob text.
    const uint32_t raw = big.layout().sections.at(".idata").rawSize;
    // Fills the section with whole descriptors and leaves no empty one to end the table, so the
    // walk has to stop by its own bounds.
    for (uint32_t at = 0; at + 20 <= raw; at += 20) {
      Set32(b, id + at + 0, 0);
      Set32(b, id + at + 4, 0);
      Set32(b, id + at + 12, blobRva + 0x30000);  // a 0x10000-byte name: over the limit
      Set32(b, id + at + 16, 0);
    }
    ASSERT_TRUE(Load(l, b));
    EXPECT_TRUE(l.GetImportTable(list));
    EXPECT_EQ(list.Count(), 0);
  }
}

TEST(PEImageLoader, ExportsByNameOnly) {
  PeWriter w = SampleWriter();
  auto file = w.Build();
  TPEImageLoader l;
  ASSERT_TRUE(Load(l, file));
  TPEExportList list;
  ASSERT_TRUE(l.GetExportTable(list));
  // The export without a name is left out, so Beta moves up to index 1 and keeps its own RVA.
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Strings(0), u"Alpha");
  EXPECT_EQ(list.RVA(0), 0x1000u);
  EXPECT_EQ(list.Strings(1), u"Beta");
  EXPECT_EQ(list.RVA(1), 0x1008u);
  EXPECT_EQ(list.IndexOf(u"beta"), 1);

  const uint32_t edata = w.layout().sections.at(".edata").fileOffset;
  const uint32_t dirRva = w.layout().exportDirRva;
  const uint32_t oh = w.layout().optionalHeaderOffset;
  // Each case overwrites one 32-bit field at the file offset at. Offsets from edata belong to the
  // export directory, those from oh to its entry in the optional header.
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    bool ok;
    int count;
  } cases[] = {
      {"name array beyond the region", edata + 24, 0x10000, false, 0},
      {"function array beyond the region", edata + 28, dirRva + 0x10000, false, 0},
      {"ordinal array beyond the region", edata + 36, dirRva - 4, false, 0},
      {"directory size below its own size", oh + 96 + 4, 20, false, 0},
      {"directory larger than the file", oh + 96 + 4, 0x7FFFFFFF, false, 0},
      {"directory address in no section", oh + 96, 0x7FFF0000, false, 0},
  };
  for (const Case& c : cases) {
    auto b = file;
    Set32(b, c.at, c.value);
    ASSERT_TRUE(Load(l, b)) << c.what;
    EXPECT_EQ(l.GetExportTable(list), c.ok) << c.what;
    // The list still holds two names before the first case, so a count of 0 shows that failure
    // empties it.
    EXPECT_EQ(list.Count(), c.count) << c.what;
  }
  {  // a name outside the region and an ordinal index past the function array are skipped
    auto b = file;
    // The directory stores RVAs; subtracting dirRva gives offsets from the start of .edata.
    const uint32_t names = GetLE32(&b[edata + 32]) - dirRva;
    const uint32_t ords = GetLE32(&b[edata + 36]) - dirRva;
    // Entry i of the name array pairs with entry i of the 16-bit ordinal array. The first name,
    // Alpha, now points outside the region.
    Set32(b, edata + names, 0x7FFF0000u);
    // Two bytes on is the second ordinal entry, so Beta gets a function index beyond the array.
    PutLE16(&b[edata + ords + 2], 0x7FFF);
    ASSERT_TRUE(Load(l, b));
    // Skipped entries do not make the call fail: an empty list with true is a valid answer.
    EXPECT_TRUE(l.GetExportTable(list));
    EXPECT_EQ(list.Count(), 0);
  }
}
