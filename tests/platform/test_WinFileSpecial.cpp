#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/Machine.h"
#include "platform/WinFile.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using namespace win;

// A FIFO with nobody writing to it must not hang an open or a read (a scan meets such files on
// any Linux disk): the open succeeds and the read finds the end at once.
TEST(WinFileSpecial, FifoWithoutWriterDoesNotBlock) {
  testsupport::TempDir dir;
  testsupport::SimMachine sim(dir / "m");
  sim.Folder('C', "Data");
  testsupport::ScopedMachine machine(sim.Load());
  ASSERT_EQ(mkfifo(sim.HostPath('C', "Data/pipe").c_str(), 0600), 0);

  HANDLE h = CreateFileW(u"C:\\Data\\pipe", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[16];
  DWORD got = 123;
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(got, 0u);
  CloseHandle(h);
}

}  // namespace
