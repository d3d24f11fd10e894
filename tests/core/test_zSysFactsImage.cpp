// Registry and service facts on an image machine (a 64-bit Windows installation on disk): the
// registry views of the hives, the image's service database, drivers that cannot load here, and
// the image's event-log files (EVTX and EVT, found where Windows keeps them or where the
// registry names them on the image's own drive).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "core/zLogSystem.h"
#include "core/zNativeAPI.h"
#include "core/zRedirectors.h"
#include "core/zRegFacts.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "platform/WinSvc.h"
#include "rtl/SysUtils.h"
#include "support/EventLogWriter.h"
#include "support/ImageFixture.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

class ImageFactsTest : public ::testing::Test {
 protected:
  void Load() {
    testsupport::ImageFixture img(dir / "img");
    img.File("Windows/SysWOW64/kernel32.dll", "MZ");
    img.File("Windows/System32/drivers/etc/hosts", "127.0.0.1 localhost\n");
    img.Dword(u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"InstallDate", 1704599424);
    img.Text(u"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion", u"ProgramFilesDir",
             u"C:\\Program Files");
    img.Text(u"HKLM\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion", u"ProgramFilesDir",
             u"C:\\Program Files (x86)");
    img.Dword(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\Disk", u"Type", 1);
    img.Text(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\Disk", u"ImagePath",
             u"System32\\drivers\\disk.sys", true);
    img.File("Windows/System32/drivers/disk.sys", "MZ a real driver");
    if (Extra) Extra(img);
    machine = std::make_unique<testsupport::ScopedMachine>(img.Load());
    InitSystemFolders();
    ResetNativeAPI();
  }
  ~ImageFactsTest() override {
    SetRedirectorsMode(0);
    ResetNativeAPI();
  }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::function<void(testsupport::ImageFixture&)> Extra;  // more of the image before it loads
};

TEST_F(ImageFactsTest, ViewsOfTheHives) {
  Load();
  ASSERT_TRUE(IsWow64());
  EXPECT_EQ(GetProgramFilesDir(), u"C:\\Program Files (x86)\\");
  ASSERT_TRUE(SetRedirectorsMode(2));
  EXPECT_EQ(GetProgramFilesDir(), u"C:\\Program Files\\");
  SetRedirectorsMode(0);
  // The install date is read in the 64-bit view whatever the mode.
  EXPECT_NE(GetWindowsInstallDate(), 0);
  TStringList lines;
  ExportRegKey(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Disk", lines);
  ASSERT_EQ(lines.Count(), 3);
  EXPECT_EQ(lines[0], u"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Disk]");
  EXPECT_EQ(lines[1], u"\"Type\"=dword:00000001");
  EXPECT_TRUE(SameText(GetHostsFileName(), GetSystemDir() + u"Drivers\\Etc\\hosts"));
  EXPECT_EQ(GetQVTSvcName(8, 3), GetQVTSvcName(8, 3));
}

TEST_F(ImageFactsTest, ServicesOfTheImageAndDriversThatCannotLoad) {
  Load();
  ASSERT_EQ(RegisterDriverService(u"C:\\QVT\\q.sys", u"qdrv", u"Q", 3), 0);
  // Querying needs no administrator (the image's token is that of the program on the host).
  win::SC_HANDLE scm = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CONNECT);
  ASSERT_NE(scm, nullptr);
  for (const char16_t* name : {u"Disk", u"qdrv"}) {
    win::SC_HANDLE s = win::OpenServiceW(scm, name, win::SERVICE_QUERY_STATUS);
    ASSERT_NE(s, nullptr) << UTF8Encode(name);
    win::SERVICE_STATUS st;
    ASSERT_TRUE(win::QueryServiceStatus(s, &st));
    EXPECT_EQ(st.dwCurrentState, win::SERVICE_STOPPED);
    win::CloseServiceHandle(s);
  }
  win::CloseServiceHandle(scm);
  // Nothing runs on an image: the native load never succeeds.
  EXPECT_NE(LoadDriverNative(u"Disk"), 0);
  EXPECT_NE(LoadDriverNative(u"qdrv"), 0);
  EXPECT_EQ(UnregisterDriverService(u"qdrv"), 0);
  Integer count = -1;
  TDateTime oldest = -1, newest = -1;
  EXPECT_FALSE(GetEventLogInfo(u"System", count, oldest, newest));  // the image has no log file
  EXPECT_EQ(count, 0);
}

TEST_F(ImageFactsTest, EventLogsOfTheImage) {
  constexpr uint32_t kT0 = 1700000000;
  std::vector<testsupport::EvtxEvent> evtx(100);
  for (uint32_t i = 0; i < evtx.size(); ++i) {
    evtx[i].recordId = 2001 + i;
    evtx[i].created = testsupport::FileTimeOfUnix(kT0 + 3600 * i);
  }
  std::vector<testsupport::EvtEvent> evt(5);
  for (uint32_t i = 0; i < evt.size(); ++i) evt[i].number = 10 + i, evt[i].generated = kT0 + i;
  const std::string outside = (std::filesystem::path(dir.path()) / "outside.evtx").string();
  std::ofstream(outside, std::ios::binary) << testsupport::EvtxFile(evtx);
  std::string damaged = testsupport::EvtxFile(evtx, 40);
  damaged[testsupport::EvtxChunkOffset(1) + 9] ^= 1;  // the second chunk's header checksum fails
  Extra = [&](testsupport::ImageFixture& img) {
    img.File("Windows/System32/winevt/Logs/System.evtx", testsupport::EvtxFile(evtx));
    img.File("Windows/System32/config/AppEvent.Evt", testsupport::EvtFile(evt, 8192, 0x30, true));
    img.File("Windows/System32/winevt/Logs/Damaged.evtx", damaged);
    img.File("Logs/Moved.evtx", testsupport::EvtxFile(evtx));
    const String svc = u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\";
    img.Text(svc + u"Application", u"File", u"%SystemRoot%\\system32\\config\\AppEvent.Evt", true);
    img.Text(svc + u"Moved", u"File", u"C:\\Logs\\Moved.evtx", true);
    // A registry value of the examined disk that names a file of this computer is not followed.
    img.Text(svc + u"Outside", u"File", u"Z:" + UTF8ToString(outside), true);
  };
  Load();
  std::vector<String> lines;
  InitThreadLogging();
  ThreadLogger()->OnAddToLog = [&](const String& m, Integer) { lines.push_back(m); };
  Integer count = 0;
  TDateTime oldest = 0, newest = 0;
  ASSERT_TRUE(GetEventLogInfo(u"System", count, oldest, newest));
  EXPECT_EQ(count, 100);
  EXPECT_EQ(DateTimeToUnix(oldest), kT0);
  EXPECT_EQ(DateTimeToUnix(newest), kT0 + 3600 * 99);
  ASSERT_TRUE(GetEventLogInfo(u"Application", count, oldest, newest));
  EXPECT_EQ(count, 5);
  EXPECT_EQ(DateTimeToUnix(newest), kT0 + 4);
  ASSERT_TRUE(GetEventLogInfo(u"Moved", count, oldest, newest));
  EXPECT_EQ(count, 100);
  EXPECT_FALSE(GetEventLogInfo(u"Outside", count, oldest, newest));
  EXPECT_FALSE(GetEventLogInfo(u"..\\..\\Logs\\Moved", count, oldest, newest));
  EXPECT_TRUE(lines.empty());
  // A chunk whose header fails its checksum: its records still count (they pass theirs), and the
  // log says the file was read in part.
  ASSERT_TRUE(GetEventLogInfo(u"Damaged", count, oldest, newest));
  EXPECT_EQ(count, 100);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], u"$QVT2482 C:\\Windows\\System32\\winevt\\Logs\\Damaged.evtx (1)");
  ThreadLogger()->OnAddToLog = nullptr;
}

// A Security.evtx grown sparse to 8 GB past its log, with a chunk of an older log at its very end
// (what a copy or a reused file may hold): the walk ends where the header's chunks end, so the
// facts come at once and the stray chunk does not count.
TEST_F(ImageFactsTest, ABigSparseLogIsReadAsFarAsItsHeaderCounts) {
  constexpr uint32_t kT0 = 1700000000;
  std::vector<testsupport::EvtxEvent> evtx(30), stray(5);
  for (uint32_t i = 0; i < evtx.size(); ++i) {
    evtx[i].recordId = 1 + i;
    evtx[i].created = testsupport::FileTimeOfUnix(kT0 + 60 * i);
  }
  for (uint32_t i = 0; i < stray.size(); ++i) {
    stray[i].recordId = 90001 + i;
    stray[i].created = testsupport::FileTimeOfUnix(kT0 + 86400 * 30 + i);
  }
  Extra = [&](testsupport::ImageFixture& img) {
    img.File("Windows/System32/winevt/Logs/Security.evtx", testsupport::EvtxFile(evtx, 10));
  };
  Load();
  const std::string path = dir / "img/Windows/System32/winevt/Logs/Security.evtx";
  const uint64_t size = 4096 + (uint64_t(8) << 30);  // the header and 131072 chunks
  std::filesystem::resize_file(path, size);
  struct stat st = {};
  if (stat(path.c_str(), &st) != 0 || uint64_t(st.st_blocks) * 512 > size / 2)
    GTEST_SKIP() << "this file system makes no sparse files: an 8 GB log is not written here";
  {
    const std::string chunk = testsupport::EvtxFile(stray).substr(4096, 65536);
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(size - 65536));
    f.write(chunk.data(), std::streamsize(chunk.size()));
  }
  std::vector<String> lines;
  InitThreadLogging();
  ThreadLogger()->OnAddToLog = [&](const String& m, Integer) { lines.push_back(m); };
  Integer count = 0;
  TDateTime oldest = 0, newest = 0;
  ASSERT_TRUE(GetEventLogInfo(u"Security", count, oldest, newest));
  ThreadLogger()->OnAddToLog = nullptr;
  EXPECT_EQ(count, 30);
  EXPECT_EQ(DateTimeToUnix(oldest), kT0);
  EXPECT_EQ(DateTimeToUnix(newest), kT0 + 60 * 29);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
