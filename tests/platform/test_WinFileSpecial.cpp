#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Machine.h"
#include "platform/Notices.h"
#include "platform/WinFile.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using namespace win;

struct CapturedNotices {
  CapturedNotices() {
    old = platform::SetNoticeHandler([this](const String& s) { texts.push_back(UTF8Encode(s)); });
    platform::ResetNoticeCounts();
  }
  ~CapturedNotices() { platform::SetNoticeHandler(old); }
  std::vector<std::string> texts;
  platform::NoticeHandler old;
};

// Only regular files and folders hold data to read. A FIFO would block a read as long as its
// writer keeps it open, a device such as /dev/zero never ends one (every digest, version or
// trust check of it hung a run): such a name answers as a file that cannot be read, at once,
// said once, and counted for the run's exit code. Its attributes stay readable.
TEST(WinFileSpecial, FifosAndDevicesAnswerAsFilesThatCannotBeRead) {
  testsupport::TempDir dir;
  testsupport::SimMachine sim(dir / "m");
  sim.Folder('C', "Data");
  testsupport::ScopedMachine machine(sim.Load());
  const std::string fifo = sim.HostPath('C', "Data/pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A writer that keeps the FIFO open and never writes: a read of it would wait for ever.
  const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);

  CapturedNotices notices;
  for (int round = 0; round < 2; ++round) {
    HANDLE h = CreateFileW(u"C:\\Data\\pipe", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_BAD_FILE_TYPE);
  }
  ASSERT_EQ(notices.texts.size(), 1u);
  EXPECT_EQ(notices.texts[0],
            "Not read: C:\\Data\\pipe is a FIFO, not a regular file; nothing "
            "was read from it");
  EXPECT_EQ(platform::NoticeCount(platform::NoticeKind::NotRead), 2u);
  EXPECT_EQ(platform::NoticeCount(platform::NoticeKind::ChangeRefused), 0u);
  EXPECT_NE(GetFileAttributesW(u"C:\\Data\\pipe"), INVALID_FILE_ATTRIBUTES);
  HANDLE attrs = CreateFileW(u"C:\\Data\\pipe", FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(attrs, INVALID_HANDLE_VALUE);
  CloseHandle(attrs);
  close(writer);

  // On this computer: its endless device.
  testsupport::ScopedMachine host(platform::MakeHostMachine());
  HANDLE zero = CreateFileW(u"C:\\dev\\zero", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  EXPECT_EQ(zero, INVALID_HANDLE_VALUE);
  ASSERT_EQ(notices.texts.size(), 2u);
  EXPECT_EQ(notices.texts[1],
            "Not read: C:\\dev\\zero is a character device, not a regular "
            "file; nothing was read from it");
}

}  // namespace
