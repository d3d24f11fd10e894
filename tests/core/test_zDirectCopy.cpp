// Raw-volume copy on the in-memory volumes of a simulated machine (NTFS and FAT layouts,
// fragmented files, holes) and on the host.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/zDirectCopy.h"
#include "core/zSysFacts.h"
#include "platform/Faults.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "platform/WinVolume.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ReadHostFile;

// The same size and seed give the same bytes again, so a test can rebuild the expected content
// instead of keeping it. The multiplications wrap at 32 bits by intent, and bits 16 to 23 are used
// because the lowest bits of such a generator repeat quickly.
std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return s;
}

// Sectors per cluster times bytes per sector, for example 8 * 512 = 4096. If the query fails, the
// test is marked as failed and the result is 0.
uint32_t ClusterOf(const String& root) {
  win::DWORD spc = 0, bps = 0, f = 0, t = 0;
  EXPECT_TRUE(win::GetDiskFreeSpaceW(root.c_str(), &spc, &bps, &f, &t));
  return spc * bps;
}

// Four drives cover the cases: C with files in three pieces, D as FAT32 with two, E as FAT with a
// fixed root directory, and F without a raw view.
class DirectCopyTest : public ::testing::Test {
 protected:
  DirectCopyTest() : sim(dir / "m") {
    sim.Set("Volumes", "C.Raw", "1").Set("Volumes", "C.Fragments", "3");
    // Only a file of this name gets a hole in its cluster map.
    sim.Set("Volumes", "C.Sparse", "holey.bin");
    sim.Volume('D').Set("Volumes", "D.FileSystem", "FAT32").Set("Volumes", "D.Raw", "1");
    // These two numbers are read back from the boot sector in the parameter block test; change
    // them together.
    sim.Set("Volumes", "D.Fragments", "2").Set("Volumes", "D.ReservedSectors", "6");
    sim.Set("Volumes", "D.FATSize", "10");
    sim.Volume('E').Set("Volumes", "E.FileSystem", "FAT").Set("Volumes", "E.Raw", "1");
    sim.Set("Volumes", "E.RootEntries", "224").Set("Volumes", "E.FATSize", "9");
    sim.Volume('F');  // no raw volume
    sim.Folder('C', "out");
  }
  // Volume settings must be made before this call. Files may still be added through sim
  // afterwards, as some tests do.
  void Load() { machine = std::make_unique<testsupport::ScopedMachine>(sim.Load()); }

  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

TEST_F(DirectCopyTest, OnlySizesFrom4096To20MBAreCopied) {
  struct Case {
    size_t size;
    // Both limits are inclusive: 4096 and 20971520 (20 * 1024 * 1024) are copied, one byte less or
    // more is not.
    bool copied;
  } cases[] = {{4095, false}, {4096, true}, {5000, true}, {20971520, true}, {20971521, false}};
  for (const Case& c : cases) sim.File('C', "in/f" + std::to_string(c.size), Pattern(c.size, 7));
  sim.File('C', "in/empty", "");
  Load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    String src = u"C:\\in\\f" + UTF8ToString(std::to_string(c.size));
    String dst = u"C:\\out\\f" + UTF8ToString(std::to_string(c.size));
    EXPECT_EQ(CopyFileDirect(src, dst), c.copied);
    EXPECT_EQ(PathExists(dst), c.copied);
    if (c.copied) {
      // Reads the result from the host folder behind the drive, so the check does not depend on
      // the simulated file calls.
      EXPECT_EQ(ReadHostFile(sim.HostPath('C', "out/f" + std::to_string(c.size))),
                Pattern(c.size, 7));
    }
  }
  EXPECT_FALSE(CopyFileDirect(u"C:\\in\\empty", u"C:\\out\\empty"));
  EXPECT_FALSE(CopyFileDirect(u"C:\\in\\missing", u"C:\\out\\missing"));
  // A refused copy must not leave an empty target behind.
  EXPECT_FALSE(PathExists(u"C:\\out\\missing"));
}

TEST_F(DirectCopyTest, FragmentedFilesOnNtfsAndFatComeOutIdentical) {
  Load();
  const uint32_t cluster = ClusterOf(u"C:\\");
  ASSERT_GE(cluster, 512u);
  // 5000 bytes on 4096-byte clusters: two clusters read, 5000 bytes written; a file of several
  // pieces; an exact number of clusters.
  for (size_t size : {size_t(5000), size_t(cluster) * 10 + 123, size_t(cluster) * 6}) {
    for (char drive : {'C', 'D', 'E'}) {
      SCOPED_TRACE(std::string(1, drive) + " " + std::to_string(size));
      // The seed mixes size and drive, so every round has its own content. All rounds write to the
      // same copy.bin, and a stale copy from the round before would therefore not pass.
      std::string data = Pattern(size, unsigned(size + drive));
      sim.File(drive, "frag.bin", data);
      String d = String(1, char16_t(drive));
      ASSERT_TRUE(CopyFileDirect(d + u":\\frag.bin", u"C:\\out\\copy.bin"));
      EXPECT_EQ(ReadHostFile(sim.HostPath('C', "out/copy.bin")), data);
    }
  }
}

TEST_F(DirectCopyTest, RetrievalPointersDescribeThePiecesAndAnswerMoreData) {
  Load();
  const uint32_t cluster = ClusterOf(u"C:\\");
  // Nine clusters in three pieces give three extents of three clusters each.
  sim.File('C', "three.bin", Pattern(size_t(cluster) * 9, 3));
  // Asks for no right to read data; the cluster map is available without it.
  win::HANDLE h = win::CreateFileW(u"C:\\three.bin", win::READ_CONTROL, 0, nullptr,
                                   win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  uint8_t in[8] = {};
  // Room for a 16-byte header, which starts with the extent count, and three extents of 16 bytes:
  // the virtual cluster after the piece, then its place on the volume.
  uint8_t out[16 + 3 * 16] = {};
  win::DWORD ret = 0;
  ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_GET_RETRIEVAL_POINTERS, in, 8, out, sizeof out,
                                   &ret, nullptr));
  EXPECT_EQ(GetLE32(out), 3u);
  EXPECT_EQ(ret, sizeof out);
  EXPECT_EQ(GetLE64(out + 16 + 32), 9u);                // the last piece ends at virtual cluster 9
  // Offsets 24 and 40 hold where the first and second pieces start. Were they adjacent, the first
  // start plus its 3 clusters would equal the second.
  EXPECT_NE(GetLE64(out + 24) + 3, GetLE64(out + 40));  // not one run
  // 48 bytes hold the header and two extents. The call fails with ERROR_MORE_DATA but still fills
  // in those two, so a caller can go on from there.
  EXPECT_FALSE(
      win::DeviceIoControl(h, win::FSCTL_GET_RETRIEVAL_POINTERS, in, 8, out, 48, &ret, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_MORE_DATA);
  EXPECT_EQ(GetLE32(out), 2u);
  // The input is the virtual cluster to start from; 100 lies beyond the file's 9, which is
  // reported as end of file.
  PutLE64(in, 100);
  EXPECT_FALSE(win::DeviceIoControl(h, win::FSCTL_GET_RETRIEVAL_POINTERS, in, 8, out, sizeof out,
                                    &ret, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_HANDLE_EOF);
  win::CloseHandle(h);
}

TEST_F(DirectCopyTest, LockedFileIsCopiedFromTheVolume) {
  sim.File('C', "locked.bin", Pattern(9000, 5));
  Load();
  // A share mode of 0 shuts out other opens while the handle lives.
  win::HANDLE lock = win::CreateFileW(u"C:\\locked.bin", win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                      nullptr, win::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, win::INVALID_HANDLE_VALUE);
  // Proves that the lock works; otherwise the raw copy would show nothing that an ordinary copy
  // could not do.
  EXPECT_FALSE(win::CopyFileW(u"C:\\locked.bin", u"C:\\out\\plain.bin", win::FALSE));
  EXPECT_TRUE(CopyFileDirect(u"C:\\locked.bin", u"C:\\out\\raw.bin"));
  EXPECT_EQ(ReadHostFile(sim.HostPath('C', "out/raw.bin")), Pattern(9000, 5));
  win::CloseHandle(lock);
}

TEST_F(DirectCopyTest, NoCopyWithoutClustersThatHoldTheData) {
  // 20000 bytes is within the accepted sizes, so the refusals below come from the hole and the
  // missing raw view.
  sim.File('C', "holey.bin", Pattern(20000, 9));
  sim.File('F', "plain.bin", Pattern(20000, 9));
  Load();
  // A map with a hole, a volume without a raw view: nothing is created.
  EXPECT_FALSE(CopyFileDirect(u"C:\\holey.bin", u"C:\\out\\holey.bin"));
  EXPECT_FALSE(PathExists(u"C:\\out\\holey.bin"));
  EXPECT_FALSE(CopyFileDirect(u"F:\\plain.bin", u"C:\\out\\plain.bin"));
  EXPECT_FALSE(PathExists(u"C:\\out\\plain.bin"));
  EXPECT_EQ(
      win::CreateFileW(u"\\\\.\\F:", win::GENERIC_READ, 3, nullptr, win::OPEN_EXISTING, 0, nullptr),
      win::INVALID_HANDLE_VALUE);
  // Has to follow the failed open directly, since another call could replace the error code.
  EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_SUPPORTED);
  // Raw volumes are read only.
  EXPECT_EQ(win::CreateFileW(u"\\\\.\\C:", win::GENERIC_WRITE, 3, nullptr, win::OPEN_EXISTING, 0,
                             nullptr),
            win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
}

// Only a file of a drive that is there leads to its volume: a missing file, a folder, a device
// (the raw volume itself included) and a name of another namespace never open one.
TEST_F(DirectCopyTest, WhatIsNoFileThereNeverOpensAVolume) {
  sim.Folder('C', "folder");
  Load();
  // Counts the opens of raw volumes on the current machine, which shows an attempt even when the
  // copy is refused anyway.
  platform::FaultInjector& faults = *platform::Current().faults;
  const uint32_t before = faults.RawVolumeOpens();
  for (const char16_t* name :
       {u"C:\\missing.bin", u"C:\\folder", u"\\\\.\\C:", u"\\\\.\\PhysicalDrive0",
        u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x", u"\\\\localhost\\share\\x", u"Z:\\x"}) {
    SCOPED_TRACE(UTF8Encode(String(name)));
    EXPECT_FALSE(CopyFileDirect(name, u"C:\\out\\copy.bin"));
    EXPECT_FALSE(PathExists(u"C:\\out\\copy.bin"));
    // Compared with the count before the loop, so one name that opened a volume would fail here
    // and in the rounds after it.
    EXPECT_EQ(faults.RawVolumeOpens(), before);
  }
}

TEST_F(DirectCopyTest, FatVolumeStartsWithItsParameterBlock) {
  Load();
  win::HANDLE v =
      win::CreateFileW(u"\\\\.\\D:", win::GENERIC_READ, 3, nullptr, win::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(v, win::INVALID_HANDLE_VALUE);
  uint8_t boot[512];
  win::DWORD got = 0;
  // Raw volumes are read in whole sectors, hence 512 bytes from offset 0.
  ASSERT_TRUE(win::ReadFile(v, boot, 512, &got, nullptr));
  EXPECT_EQ(got, 512u);
  // In the FAT32 layout, offset 14 holds the reserved sectors, 16 the number of allocation tables
  // and 36 the sectors per table. The sector ends with the bytes 55 AA, which read low byte first
  // give 0xAA55.
  EXPECT_EQ(GetLE16(boot + 14), 6u);
  EXPECT_EQ(boot[16], 2u);
  EXPECT_EQ(GetLE32(boot + 36), 10u);
  EXPECT_EQ(GetLE16(boot + 510), 0xAA55u);
  win::CloseHandle(v);
}

// On the host the copy is made only where the file system and the rights allow it; when it is
// made it is exact.
TEST(DirectCopyHost, ExactOrRefused) {
  testsupport::TempDir dir;
  auto host = platform::MakeHostMachine();
  testsupport::ScopedMachine m(std::move(host));
  std::string data = Pattern(12345, 11);
  { std::ofstream(dir / "src.bin", std::ios::binary) << data; }
  // The copy takes drive paths, so the host path is translated first; an empty result would mean
  // the folder has no drive path.
  String src = platform::HostPathToDrivePath(dir / "src.bin");
  String dst = platform::HostPathToDrivePath(dir / "dst.bin");
  ASSERT_FALSE(src.empty());
  // Both outcomes pass, as long as a copy is exact and a refusal leaves no target file. The 12345
  // bytes are within the size limits, so size is not a reason to refuse.
  if (CopyFileDirect(src, dst))
    EXPECT_EQ(ReadHostFile(dir / "dst.bin"), data);
  else
    EXPECT_FALSE(PathExists(dst));
}

}  // namespace
