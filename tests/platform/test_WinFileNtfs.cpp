// A file's facts on a Windows disk mounted with ntfs-3g, where the kernel's copy of what a name's
// look-up brought is taken instead of asking the daemon again: right before the process changes
// anything, and right after it wrote a file there (the times a write moves are asked anew).
// Its own file: the process must not have changed a file before it starts. Without root, ntfs-3g
// or /dev/fuse it says it cannot run here.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "platform/Machine.h"
#include "platform/WinFile.h"
#include "support/ImageFixture.h"
#include "support/NtfsDisk.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace win;

int64_t UnixTime(const FILETIME& ft) {
  const uint64_t v = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return int64_t(v / 10000000ULL) - 11644473600LL;
}

struct Facts {
  uint64_t size = 0;
  int64_t written = 0;
};

// The facts as a search, a look-up by name and an open handle each give them; all must agree.
Facts FactsOf(const char16_t* APath) {
  Facts f;
  WIN32_FILE_ATTRIBUTE_DATA a{};
  EXPECT_TRUE(GetFileAttributesExW(APath, GetFileExInfoStandard, &a));
  WIN32_FIND_DATAW d{};
  HANDLE find = FindFirstFileW(APath, &d);
  EXPECT_NE(find, INVALID_HANDLE_VALUE);
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  HANDLE h = CreateFileW(APath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION bh{};
  if (h != INVALID_HANDLE_VALUE) {
    EXPECT_TRUE(GetFileInformationByHandle(h, &bh));
    CloseHandle(h);
  }
  f.size = a.nFileSizeLow;
  f.written = UnixTime(a.ftLastWriteTime);
  EXPECT_EQ(d.nFileSizeLow, a.nFileSizeLow);
  EXPECT_EQ(bh.nFileSizeLow, a.nFileSizeLow);
  EXPECT_EQ(UnixTime(d.ftLastWriteTime), f.written);
  EXPECT_EQ(UnixTime(bh.ftLastWriteTime), f.written);
  return f;
}

TEST(WinFileNtfs, FactsFromTheLookUpHoldAndFollowTheProcesssOwnWrites) {
  testsupport::TempDir dir;
  testsupport::NtfsDisk disk(dir / "ntfs", 16);
  if (!disk.Mounted()) GTEST_SKIP() << "not available here: " << disk.Why();
  const fs::path img = disk.Folder();
  testsupport::ImageFixture image(img.string());
  image.File("Data/written.txt", "12345").File("Data/kept.txt", "1234567");
  constexpr int64_t kOld = 1000000000;  // 2001
  for (const char* name : {"written.txt", "kept.txt"}) {
    const timespec times[2] = {{kOld, 0}, {kOld, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (img / "Data" / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  testsupport::ScopedMachine machine(image.Load());
  const platform::Volume* c = machine->FindVolume(u'C');
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->lookupFactsDev, 0u) << "the mount is not seen as one whose look-ups bring the facts";

  Facts before = FactsOf(u"C:\\Data\\written.txt");
  EXPECT_EQ(before.size, 5u);
  EXPECT_EQ(before.written, kOld);
  EXPECT_EQ(FactsOf(u"C:\\Data\\kept.txt").written, kOld);

  const int64_t start = int64_t(time(nullptr));
  HANDLE h = CreateFileW(u"C:\\Data\\written.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_NE(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(h, "67890", 5, &put, nullptr));
  ASSERT_TRUE(CloseHandle(h));

  const Facts after = FactsOf(u"C:\\Data\\written.txt");
  EXPECT_EQ(after.size, 10u);
  EXPECT_GE(after.written, start - 1) << "the time the write moved is not seen";
  const Facts kept = FactsOf(u"C:\\Data\\kept.txt");
  EXPECT_EQ(kept.size, 7u);
  EXPECT_EQ(kept.written, kOld);
}

}  // namespace
