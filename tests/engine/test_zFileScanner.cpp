/*
 * Checks the facts TFileScanner gathers from a file or a memory buffer: size, four weighted byte
 * sums, executable, PE and storage marks, and the bytes at the start and behind the sections.
 * Expected sums come from RefSum, a plain second computation; test images come from Pattern and
 * BuildPe, which can also report where things lie in the built file. A scan overwrites the
 * scanner's public buffers and PEFileInfo, so results must be read before the next one, and
 * several tests reuse a scanner to see that nothing is left over.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "engine/zFileScanner.h"
#include "platform/WinFile.h"
#include "support/PeWriter.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Multiplies each byte by its distance from the window start, modulo 2^32: the bytes 1, 2, 3 give
// 0 + 2 + 6 = 8. A window running past the end sums what is there, so one that starts beyond it
// gives 0.
uint32_t RefSum(const Bytes& b, size_t from, size_t len) {
  uint32_t s = 0;
  for (size_t i = 0; i < len && from + i < b.size(); ++i) s += uint32_t(b[from + i]) * uint32_t(i);
  return s;
}

// The same size and seed always give the same bytes, so a failure can be repeated. Bits 16 to 23
// are used because the low bits of such a generator repeat after short periods.
Bytes Pattern(size_t n, uint32_t seed = 7) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = uint8_t(seed >> 16);
  }
  return b;
}

void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The sizes lie around window edges: at 5150 the third window has 150 bytes left, and at 12199 the
// last 2000 bytes begin at 10199, still touching the fourth window, while at 12200 they begin just
// behind it.
TEST(FileScanner, SumsOverTheFourWindows) {
  struct Case {
    size_t size;
  } cases[] = {{0},     {1},     {1500},  {1999},  {2000},  {2001},  {5000},  {5001},
               {5150},  {6999},  {7100},  {10100}, {11000}, {12199}, {12200}, {12345},
               {14049}, {14050}, {17199}, {17200}, {17201}, {100000}};
  testsupport::TempDir dir;
  TFileScanner sc;
  // The same answers from memory and from a file, whichever windows are read together.
  for (const Case& c : cases)
    for (bool file : {false, true}) {
      Bytes b = Pattern(c.size);
      if (file) {
        WriteFile(dir / "f.bin", b);
        ASSERT_TRUE(sc.CheckFile(UTF8ToString(dir / "f.bin"))) << c.size;
      } else {
        ASSERT_TRUE(sc.CheckBuffer(b.data(), b.size())) << c.size;
      }
      EXPECT_EQ(Bytes(sc.Buf1, sc.Buf1 + std::min<size_t>(c.size, 2000)),
                Bytes(b.begin(), b.begin() + std::min<size_t>(c.size, 2000)));
      const TQVTFileInfo& fi = sc.PEFileInfo;
      EXPECT_EQ(fi.Size, int32_t(c.size));
      EXPECT_EQ(fi.Sign[0], RefSum(b, 0, 2000)) << c.size;
      // A file under 2000 bytes has no end window and expects 0, not a shorter sum; the condition
      // also keeps the unsigned subtraction from wrapping.
      EXPECT_EQ(fi.Sign[1], c.size < 2000 ? 0u : RefSum(b, c.size - 2000, 2000)) << c.size;
      EXPECT_EQ(fi.Sign[2], RefSum(b, 5000, 200)) << c.size;
      EXPECT_EQ(fi.Sign[3], RefSum(b, 10000, 200)) << c.size;
      if (c.size == 2000) {
        EXPECT_EQ(fi.Sign[1], fi.Sign[0]);
      }
    }
}

TEST(FileScanner, NamedFileEmptyMissingAndLarge) {
  testsupport::TempDir dir;
  WriteFile(dir / "Empty.TXT", {});
  WriteFile(dir / "\xD0\x9F\xD1\x80\xD0\x9E.EXE", {'M', 'Z'});
  TFileScanner sc;
  ASSERT_TRUE(sc.CheckFile(UTF8ToString(dir / "Empty.TXT")));
  EXPECT_EQ(sc.PEFileInfo.FileName, u"empty.txt");
  ASSERT_TRUE(sc.CheckFile(UTF8ToString(dir / "\xD0\x9F\xD1\x80\xD0\x9E.EXE")));
  EXPECT_EQ(sc.PEFileInfo.FileName, u"\u043F\u0440\u043E.exe");
  EXPECT_TRUE(sc.PEFileInfo.IsEXEFile);
  ASSERT_TRUE(sc.CheckFile(UTF8ToString(dir / "Empty.TXT")));
  EXPECT_FALSE(sc.PEFileInfo.IsEXEFile);
  for (uint32_t s : sc.PEFileInfo.Sign) EXPECT_EQ(s, 0u);

  EXPECT_FALSE(sc.CheckFile(UTF8ToString(dir / "missing.bin")));
  EXPECT_FALSE(sc.CheckFile(UTF8ToString(dir.path())));  // a folder is not a file

  // A sparse file of 3 GiB is refused; one just under 2 GiB is fingerprinted.
  int fd = open((dir / "big.bin").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Enlarges the file without writing data. The call can fail on some file systems, and the size
  // check is then skipped.
  bool sparse = ftruncate(fd, off_t(3) << 30) == 0;
  close(fd);
  if (sparse) {
    EXPECT_FALSE(sc.CheckFile(UTF8ToString(dir / "big.bin")));
  }
  fd = open((dir / "big.bin").c_str(), O_WRONLY);
  // 2^31 - 1 is the largest size a signed 32-bit number can hold.
  sparse = ftruncate(fd, (off_t(1) << 31) - 1) == 0;
  close(fd);
  if (sparse) {
    EXPECT_TRUE(sc.CheckFile(UTF8ToString(dir / "big.bin")));
    EXPECT_EQ(sc.PEFileInfo.Size, 2147483647);
  }

  // A file without read access for others, as the scanner sees it after a failed first open.
  int locked = open((dir / "locked.bin").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(locked, 0);
  close(locked);
  // READ_CONTROL asks for no right to read the file's data, so the handle is valid but reading
  // from it fails.
  win::HANDLE h =
      win::CreateFileW(UTF8ToString(dir / "locked.bin").c_str(), win::READ_CONTROL, 0, nullptr,
                       win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  EXPECT_FALSE(sc.CheckFile(h));  // the first read fails
  win::CloseHandle(h);
}

TEST(FileScanner, ExecutableAndStorageMarks) {
  TFileScanner sc;
  Bytes zm = Pattern(300);
  zm[0] = 0x5A, zm[1] = 0x4D;
  ASSERT_TRUE(sc.CheckBuffer(zm.data(), zm.size()));
  EXPECT_TRUE(sc.PEFileInfo.IsEXEFile);

  Bytes mz(3000, 0);
  mz[0] = 'M', mz[1] = 'Z';
  // Offset 60 of the MZ header holds the position of the PE header; 4097 points behind these 3000
  // bytes, so the file counts as executable but not as PE.
  PutLE32(mz.data() + 60, 4097);
  ASSERT_TRUE(sc.CheckBuffer(mz.data(), mz.size()));
  EXPECT_TRUE(sc.PEFileInfo.IsEXEFile);
  EXPECT_FALSE(sc.PEFileInfo.IsPEFile);

  // "PE" beyond the first 2000 bytes is not seen.
  PutLE32(mz.data() + 60, 2100);
  mz[2100] = 'P', mz[2101] = 'E';
  ASSERT_TRUE(sc.CheckBuffer(mz.data(), mz.size()));
  EXPECT_FALSE(sc.PEFileInfo.IsPEFile);

  Bytes ole = Pattern(600);
  const uint8_t sig[6] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1};
  std::copy(sig, sig + 6, ole.begin());
  ASSERT_TRUE(sc.CheckBuffer(ole.data(), ole.size()));
  EXPECT_EQ(sc.PEFileInfo.StorageType, 1);
  EXPECT_FALSE(sc.PEFileInfo.IsEXEFile);
}

Bytes BuildPe(bool pe64, bool dll, size_t overlay, testsupport::PeLayout* layout = nullptr) {
  testsupport::PeWriter w;
  w.pe64 = pe64;
  if (dll) w.characteristics = 0x2102;
  testsupport::PeSection text{".text", Pattern(0x600, 3)};
  testsupport::PeSection data{".data", Pattern(0x300, 4), 0xC0000040};
  w.sections = {text, data};
  w.entryPoint = 0x1010;
  w.overlay = Pattern(overlay, 5);
  Bytes b = w.Build();
  if (layout) *layout = w.layout();
  return b;
}

TEST(FileScanner, PeFacts) {
  TFileScanner sc;
  testsupport::PeLayout lay;
  Bytes dll = BuildPe(false, true, 300, &lay);
  ASSERT_TRUE(sc.CheckBuffer(dll.data(), dll.size()));
  // A reference into the scanner: it shows the newest scan each time, which is why the memory
  // results are copied to mem before the file is scanned.
  const TQVTFileInfo& fi = sc.PEFileInfo;
  EXPECT_TRUE(fi.IsEXEFile && fi.IsPEFile && fi.IsDLL);
  EXPECT_FALSE(fi.Is64);
  const auto& text = lay.sections.at(".text");
  EXPECT_EQ(fi.PE_EntryPoint, int32_t(0x1010 - text.rva + text.fileOffset));
  // Despite its name, the field is the end of the last section's data, where the overlay begins.
  EXPECT_EQ(fi.PE_HeaderSize, int32_t(lay.endOfSections));
  EXPECT_EQ(Bytes(sc.Buf6, sc.Buf6 + 128),
            Bytes(dll.begin() + lay.endOfSections, dll.begin() + lay.endOfSections + 128));
  EXPECT_EQ(Bytes(sc.Buf1, sc.Buf1 + 2000), Bytes(dll.begin(), dll.begin() + 2000));
  // The same from a file, where the overlay comes from the windows' reads or its own.
  {
    testsupport::TempDir dir;
    WriteFile(dir / "x.dll", dll);
    const TQVTFileInfo mem = fi;
    ASSERT_TRUE(sc.CheckFile(UTF8ToString(dir / "x.dll")));
    EXPECT_EQ(Bytes(sc.Buf6, sc.Buf6 + 128),
              Bytes(dll.begin() + lay.endOfSections, dll.begin() + lay.endOfSections + 128));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sc.PEFileInfo.Sign[i], mem.Sign[i]);
  }

  Bytes exe64 = BuildPe(true, false, 0, &lay);
  ASSERT_TRUE(sc.CheckBuffer(exe64.data(), exe64.size()));
  EXPECT_TRUE(fi.IsPEFile && fi.Is64);
  EXPECT_FALSE(fi.IsDLL);
  EXPECT_EQ(fi.PE_HeaderSize, fi.Size);  // no overlay: the overlay buffer stays zero
  for (size_t i = 0; i < TFileScanner::kBufSize; ++i) ASSERT_EQ(sc.Buf6[i], 0) << i;

  // The same scanner on a text file afterwards keeps nothing of the DLL.
  ASSERT_TRUE(sc.CheckBuffer(dll.data(), dll.size()));
  Bytes txt(700, 'a');
  ASSERT_TRUE(sc.CheckBuffer(txt.data(), txt.size()));
  EXPECT_FALSE(fi.IsEXEFile || fi.IsPEFile || fi.IsDLL || fi.Is64);
  EXPECT_EQ(fi.PE_EntryPoint, 0);
  EXPECT_EQ(fi.PE_HeaderSize, 0);
  for (size_t i = 0; i < TFileScanner::kBufSize; ++i) {
    ASSERT_EQ(sc.Buf1[i], i < 700 ? 'a' : 0) << i;
    ASSERT_EQ(sc.Buf6[i], 0) << i;
  }
}

TEST(FileScanner, DamagedPeHeadersStayInsideTheStartBuffer) {
  TFileScanner sc;
  testsupport::PeLayout lay;
  Bytes pe = BuildPe(false, false, 64, &lay);

  Bytes many = pe;  // 50 sections: PE, but no entry point and no header size
  PutLE16(many.data() + lay.peOffset + 6, 50);
  ASSERT_TRUE(sc.CheckBuffer(many.data(), many.size()));
  EXPECT_TRUE(sc.PEFileInfo.IsPEFile);
  EXPECT_EQ(sc.PEFileInfo.PE_EntryPoint, 0);
  EXPECT_EQ(sc.PEFileInfo.PE_HeaderSize, 0);

  Bytes bigOpt = pe;  // section table far past the buffer
  // Offset 20 from the PE signature is the size of the optional header, after which the section
  // table starts; 65535 puts the table far past the 2000 bytes. The count of 49 stays below the 50
  // that suppresses both values above.
  PutLE16(bigOpt.data() + lay.peOffset + 20, 0xFFFF);
  PutLE16(bigOpt.data() + lay.peOffset + 6, 49);
  ASSERT_TRUE(sc.CheckBuffer(bigOpt.data(), bigOpt.size()));
  EXPECT_EQ(sc.PEFileInfo.PE_EntryPoint, 0);

  // "PE" at the very end of the first block: the file header lies outside what was read.
  Bytes edge(4000, 0);
  edge[0] = 'M', edge[1] = 'Z';
  PutLE32(edge.data() + 60, 1998);
  edge[1998] = 'P', edge[1999] = 'E';
  // With 0xFF behind the first block, a read past it would find the DLL bit set and fail the check
  // below.
  for (size_t i = 2000; i < edge.size(); ++i) edge[i] = 0xFF;
  ASSERT_TRUE(sc.CheckBuffer(edge.data(), edge.size()));
  EXPECT_TRUE(sc.PEFileInfo.IsPEFile);
  EXPECT_FALSE(sc.PEFileInfo.IsDLL || sc.PEFileInfo.Is64);
  EXPECT_EQ(sc.PEFileInfo.PE_HeaderSize, 0);

  // Raw data ending beyond 2^31: stored as it is, no overlay read.
  Bytes far = pe;
  // Offset 20 of a section entry is the position of its raw data. 0xF0000000 plus the section size
  // stays above 2^31 and so turns negative in a signed 32-bit field.
  PutLE32(far.data() + lay.sectionTableOffset + 20, 0xF0000000u);
  ASSERT_TRUE(sc.CheckBuffer(far.data(), far.size()));
  EXPECT_LT(sc.PEFileInfo.PE_HeaderSize, 0);
  for (size_t i = 0; i < 128; ++i) ASSERT_EQ(sc.Buf6[i], 0);
}

}  // namespace
