// The read-ahead of a run on a Windows disk mounted with ntfs-3g: the helper opens and reads the
// files a command line names in a folder, the file layer takes its descriptor and its attribute
// for that very file and leaves the helper to close what the run only read, a name that would
// leave the folder is never opened, and the process's first change of a file ends it all. Its
// own file: the process must not have changed a file before it starts. Without root, ntfs-3g or
// /dev/fuse it says it cannot run here.

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/FileReadAhead.h"
#include "platform/Machine.h"
#include "platform/WinFile.h"
#include "support/ImageFixture.h"
#include "support/NtfsDisk.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace win;

// Waits until the helper has read AFiles files in all (within a minute: a helper that never gets
// there fails the test, it does not hang it).
bool HelperRead(uint64_t AFiles) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (platform::ReadAheadStats().files < AFiles)
    if (std::chrono::steady_clock::now() > end)
      return false;
    else
      std::this_thread::yield();
  return true;
}

std::string ReadAll(const char16_t* APath) {
  HANDLE h = CreateFileW(APath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "?";
  char buf[256];
  DWORD got = 0;
  std::string out;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
  CloseHandle(h);
  return out;
}

// How many descriptors of this process name the host file AHost.
int OpenInProcess(const fs::path& AHost) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    if (fs::read_symlink(e.path(), lec) == AHost) ++n;
  }
  return n;
}

TEST(FileReadAhead, TheHelpersFilesServeTheRunUntilItChangesAFile) {
  testsupport::TempDir dir;
  testsupport::NtfsDisk disk(dir / "ntfs", 16);
  if (!disk.Mounted()) GTEST_SKIP() << "not available here: " << disk.Why();
  const fs::path img = disk.Folder();
  testsupport::ImageFixture image(img.string());
  image.File("Data/tool.exe", "MZ tool").File("Data/lib.dll", "MZ lib").File("Data/x/y.txt", "y");
  // Beside the volume, on this computer: what a name of the examined disk must never reach.
  testsupport::WriteHostFile(dir / "secret.exe", "secret");
  testsupport::ScopedMachine machine(image.Load());
  ASSERT_TRUE(platform::ReadAheadUseful()) << "the mount is not seen as a FUSE volume";
  const uint8_t hidden[4] = {0x22, 0, 0, 0};  // HIDDEN | ARCHIVE
  ASSERT_EQ(setxattr((img / "Data" / "tool.exe").c_str(), "system.ntfs_attrib", hidden, 4, 0), 0);

  const platform::ReadAheadCounts start = platform::ReadAheadStats();
  const uint64_t first = platform::ReadAheadInFolder(u"C:\\Data", u"tool.exe -startup");
  ASSERT_NE(first, 0u);
  // Names that lead out of the folder are not opened; the job after them tells they were seen.
  EXPECT_NE(platform::ReadAheadInFolder(u"C:\\Data", u"x/../../../../secret.exe"), 0u);
  EXPECT_NE(platform::ReadAheadInFolder(u"C:\\Data", u".."), 0u);
  EXPECT_NE(platform::ReadAheadInFolder(u"C:\\Data\\..\\..\\..\\..", u"secret.exe"), 0u);
  const uint64_t last = platform::ReadAheadInFolder(u"C:\\data", u"LIB.DLL,Entry");
  platform::ReadAheadNow();
  ASSERT_TRUE(HelperRead(start.files + 2));
  EXPECT_EQ(platform::ReadAheadStats().files, start.files + 2);

  // The attribute and the descriptor of the very file the helper opened.
  EXPECT_EQ(GetFileAttributesW(u"C:\\Data\\tool.exe") & 0x27u, 0x22u);
  EXPECT_EQ(ReadAll(u"C:\\Data\\tool.exe"), "MZ tool");
  EXPECT_EQ(ReadAll(u"C:\\Data\\lib.dll"), "MZ lib");
  const platform::ReadAheadCounts taken = platform::ReadAheadStats();
  EXPECT_GE(taken.attributes, start.attributes + 1);
  EXPECT_EQ(taken.descriptors, start.descriptors + 2);
  // The handles of files only read were closed by the helper, not by the run's thread.
  EXPECT_GE(taken.closed, start.closed + 2);
  // A second open of a file whose descriptor was taken opens it anew.
  EXPECT_EQ(ReadAll(u"C:\\Data\\tool.exe"), "MZ tool");
  EXPECT_EQ(platform::ReadAheadStats().descriptors, taken.descriptors);
  platform::ReadAheadDone(last);
  (void)first;

  // What the helper holds is dropped by the process's first change, and nothing more is asked.
  const uint64_t again = platform::ReadAheadInFolder(u"C:\\Data", u"tool.exe");
  ASSERT_NE(again, 0u);
  platform::ReadAheadNow();
  ASSERT_TRUE(HelperRead(taken.files + 1));
  // Read by the run itself and left to the helper to close (too few for it to be woken).
  EXPECT_EQ(ReadAll(u"C:\\Data\\lib.dll"), "MZ lib");
  HANDLE h = CreateFileW(u"C:\\Data\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_FALSE(platform::ReadAheadUseful());
  // Nothing the helper held or was to close stays open past the change.
  EXPECT_EQ(OpenInProcess(img / "Data" / "tool.exe"), 0);
  EXPECT_EQ(OpenInProcess(img / "Data" / "lib.dll"), 0);
  EXPECT_EQ(platform::ReadAheadInFolder(u"C:\\Data", u"lib.dll"), 0u);
  const uint64_t before = platform::ReadAheadStats().descriptors;
  EXPECT_EQ(ReadAll(u"C:\\Data\\tool.exe"), "MZ tool");
  EXPECT_EQ(platform::ReadAheadStats().descriptors, before);
  platform::EndReadAhead();
}

}  // namespace
