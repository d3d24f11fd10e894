/*
 * Checks the system information calls against a small simulated machine: folders, environment,
 * names, version, drives, device names and messages. The fixture writes the settings and loads
 * them in its constructor, so each test starts from the same state. Much of the checking is about
 * buffer sizes, because the calls differ in whether they count the closing zero and in what they
 * return when the buffer is too small. The time conversions at the end need no machine and stand
 * outside the fixture.
 */
#include <gtest/gtest.h>

#include "platform/Machine.h"
#include "platform/WinMessage.h"
#include "platform/WinSys.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using namespace win;

class WinSysTest : public ::testing::Test {
 protected:
  // The folder is used to initialise sim, so dir must stay declared before it: members are
  // initialised in the order of their declaration.
  WinSysTest() : sim(dir / "m") {
    sim.Volume('E', "cd").Set("Volumes", "E.Type", "cdrom").Set("Volumes", "C.Label", "SYSTEM");
    sim.Set("Machine", "ComputerName", "TESTPC").Set("Machine", "UserName", "Tester");
    sim.Set("Environment", "Greeting", "Hello").Set("Environment", "Path", "C:\\Windows\\system32");
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
  }
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

TEST_F(WinSysTest, FoldersAndBufferSizes) {
  char16_t buf[MAX_PATH];
  EXPECT_EQ(GetWindowsDirectoryW(buf, MAX_PATH), 10u);
  EXPECT_EQ(UTF8Encode(buf), "C:\\Windows");
  // The 10 characters of the path plus the zero make 11, whereas a successful call returns 10.
  EXPECT_EQ(GetWindowsDirectoryW(buf, 5), 11u);  // too small: the size needed with the zero
  EXPECT_EQ(GetSystemDirectoryW(buf, MAX_PATH), 19u);
  EXPECT_EQ(GetSystemWow64DirectoryW(buf, MAX_PATH), 0u);  // a 32-bit machine
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

TEST_F(WinSysTest, EnvironmentBlock) {
  char16_t buf[64];
  EXPECT_EQ(GetEnvironmentVariableW(u"GREETING", buf, 64), 5u);
  EXPECT_EQ(UTF8Encode(buf), "Hello");
  EXPECT_EQ(GetEnvironmentVariableW(u"greeting", buf, 3), 6u);
  EXPECT_EQ(GetEnvironmentVariableW(u"Nothing", buf, 64), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  ASSERT_TRUE(SetEnvironmentVariableW(u"Nothing", u"now"));
  EXPECT_EQ(GetEnvironmentVariableW(u"NOTHING", buf, 64), 3u);
  // A null value deletes the variable, so the next lookup finds nothing.
  ASSERT_TRUE(SetEnvironmentVariableW(u"nothing", nullptr));
  EXPECT_EQ(GetEnvironmentVariableW(u"Nothing", buf, 64), 0u);

  char16_t out[128];
  // Names in any case are replaced, while an unknown name keeps its percent signs and a single
  // percent sign stays as it is.
  DWORD n = ExpandEnvironmentStringsW(u"%greeting%, %Unknown% %SystemRoot%\\x %", out, 128);
  EXPECT_EQ(UTF8Encode(out), "Hello, %Unknown% C:\\Windows\\x %");
  EXPECT_EQ(n, std::u16string(out).size() + 1);
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%greeting%", out, 2), 6u);
}

TEST_F(WinSysTest, NamesAndVersion) {
  char16_t buf[64];
  DWORD size = 3;
  EXPECT_FALSE(GetComputerNameW(buf, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  // Too small a buffer reports 6 characters plus the zero; the successful call below reports 6
  // without it.
  EXPECT_EQ(size, 7u);
  size = 64;
  ASSERT_TRUE(GetComputerNameW(buf, &size));
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(UTF8Encode(buf), "TESTPC");
  size = 64;
  ASSERT_TRUE(GetUserNameW(buf, &size));
  EXPECT_EQ(size, 7u);  // with the terminating zero
  EXPECT_EQ(UTF8Encode(buf), "Tester");

  OSVERSIONINFOEXW v;
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_EQ(v.dwMajorVersion, 6u);
  EXPECT_EQ(v.dwMinorVersion, 1u);
  EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(v.wServicePackMajor, 1);
  OSVERSIONINFOW bad;
  // A size that matches no known version structure must be refused.
  bad.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExW(&bad));
  // Starts as TRUE, so the FALSE checked below must come from the call.
  BOOL wow = TRUE;
  ASSERT_TRUE(IsWow64Process(nullptr, &wow));
  EXPECT_FALSE(wow);
}

TEST_F(WinSysTest, DrivesAndVolumes) {
  DWORD mask = GetLogicalDrives();
  // Bit 0 stands for drive A, so bit 2 is C and bit 4 is E.
  EXPECT_TRUE(mask & (1u << 2));
  EXPECT_TRUE(mask & (1u << 4));
  char16_t buf[128];
  DWORD n = GetLogicalDriveStringsW(128, buf);
  ASSERT_GT(n, 0u);
  // Four characters are compared, so the zero after the first root is checked too.
  EXPECT_EQ(std::u16string(buf, 4), std::u16string(u"C:\\\0", 4));
  EXPECT_EQ(buf[n], 0);
  EXPECT_EQ(GetDriveTypeW(u"C:\\"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeW(u"e:"), DRIVE_CDROM);
  EXPECT_EQ(GetDriveTypeW(u"Q:\\"), DRIVE_NO_ROOT_DIR);
  char16_t label[32], fs[32];
  DWORD serial = 0, maxLen = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationW(u"C:\\", label, 32, &serial, &maxLen, &flags, fs, 32));
  EXPECT_EQ(UTF8Encode(label), "SYSTEM");
  EXPECT_EQ(UTF8Encode(fs), "NTFS");
  EXPECT_EQ(maxLen, 255u);
  EXPECT_TRUE(flags & FILE_NAMED_STREAMS);
  EXPECT_FALSE(GetVolumeInformationW(u"Q:\\", label, 32, &serial, &maxLen, &flags, fs, 32));
  DWORD spc = 0, bps = 0, freeC = 0, total = 0;
  ASSERT_TRUE(GetDiskFreeSpaceW(u"C:\\", &spc, &bps, &freeC, &total));
  EXPECT_EQ(bps, 512u);
  EXPECT_GT(spc, 0u);
  EXPECT_GT(total, 0u);
}

TEST_F(WinSysTest, DosDevicesAndTheProgramFile) {
  char16_t buf[256];
  DWORD n = QueryDosDeviceW(u"C:", buf, 256);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(UTF8Encode(buf), "\\Device\\HarddiskVolume1");
  // The length returned here includes both closing zeros, the one of the string and the one of the
  // list.
  EXPECT_EQ(buf[n - 1], 0);
  EXPECT_EQ(buf[n - 2], 0);
  EXPECT_EQ(QueryDosDeviceW(u"Q:", buf, 256), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Unlike the folder calls, this one returns 0 for a small buffer, not the size needed.
  EXPECT_EQ(QueryDosDeviceW(u"C:", buf, 4), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // The program's folder is reachable on the simulated machine through a drive of its own.
  n = GetModuleFileNameW(nullptr, buf, 256);
  ASSERT_GT(n, 3u);
  EXPECT_EQ(buf[1], u':');
  // Depends on the file name of the test program and has to change along with it.
  EXPECT_NE(UTF8Encode(buf).find("platform_tests"), std::string::npos);
  // The path is cut to two characters and a zero, and the result is the buffer size.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 3), 3u);  // cut to the buffer
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(buf[2], 0);
}

TEST_F(WinSysTest, CleanBootMetricAndSystemMessages) {
  EXPECT_EQ(GetSystemMetrics(SM_CLEANBOOT), 0);
  sim.Set("Machine", "BootMode", "2");
  // A new setting shows only after another load. The old machine is released first; otherwise the
  // new one would be installed before the old one is taken down.
  machine.reset();
  machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
  EXPECT_EQ(GetSystemMetrics(SM_CLEANBOOT), 2);
  EXPECT_EQ(GetSystemMetrics(0), 0);

  char16_t buf[256];
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = FormatMessageW(flags, nullptr, ERROR_FILE_NOT_FOUND, 0, buf, 256, nullptr);
  EXPECT_EQ(UTF8Encode(String(buf, n)), "The system cannot find the file specified.\r\n");
  EXPECT_EQ(FormatMessageW(flags, nullptr, 0xDEAD, 0, buf, 256, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  // Ten characters cannot hold the message, and the call fails instead of cutting it.
  EXPECT_EQ(FormatMessageW(flags, nullptr, ERROR_FILE_NOT_FOUND, 0, buf, 10, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"x", 0, 0, buf, 256, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(WinTime, SystemTimeAndFileTimeRoundTrip) {
  // The third field is the day of the week. The 0 is wrong for this date and is ignored; the way
  // back works out 4.
  SYSTEMTIME st{2023, 6, 0, 22, 12, 34, 56, 789};
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  uint64_t v = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  EXPECT_EQ(v, 133319108967890000ULL);
  SYSTEMTIME back;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  EXPECT_EQ(back.wYear, 2023);
  EXPECT_EQ(back.wMonth, 6);
  EXPECT_EQ(back.wDay, 22);
  EXPECT_EQ(back.wDayOfWeek, 4);  // a Thursday
  EXPECT_EQ(back.wHour, 12);
  EXPECT_EQ(back.wMinute, 34);
  EXPECT_EQ(back.wSecond, 56);
  EXPECT_EQ(back.wMilliseconds, 789);
  // 2023 is not a leap year, so 29 February does not exist.
  SYSTEMTIME bad{2023, 2, 0, 29, 0, 0, 0, 0};
  EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
  FILETIME lt, utc;
  ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &lt));
  ASSERT_TRUE(LocalFileTimeToFileTime(&lt, &utc));
  // The two conversions must cancel out, whatever time zone the test runs in.
  EXPECT_EQ(utc.dwLowDateTime, ft.dwLowDateTime);
}

}  // namespace
