/*
 * Checks the facts the program gathers about a computer: its name, identity hash, address, Windows
 * version, product type, and file names found from open handles. They are read on a simulated
 * machine whose settings the tests change between starts, and once on an image described by
 * registry hives. Removing single exports from the simulated system modules shows what each
 * function answers when the system call it relies on is absent.
 */
#include <gtest/gtest.h>

#include "core/zComputerInfo.h"
#include "core/zHash.h"
#include "core/zLogSystem.h"
#include "core/zNativeAPI.h"
#include "core/zSharedFunctions.h"
#include "platform/WinFile.h"
#include "platform/WinModule.h"
#include "support/ImageFixture.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Settings and files go into sim first; they take effect when Start loads a machine from it, so a
// test that changes a setting has to call Start again.
class ComputerInfoTest : public ::testing::Test {
 protected:
  ComputerInfoTest() : sim(dir / "m") {
    sim.Set("Machine", "ComputerName", "testpc").Set("Volumes", "C.Serial", "0x1234ABCD");
    sim.File('C', "dir/file.txt", "content").File('C', "dir/empty.txt", "");
  }
  void Start() {
    // Assignment alone would build the new machine while the old one was still installed and
    // destroy the old one afterwards.
    machine.reset();
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    // Both run after the switch, so that folders and system calls are looked up on the new
    // machine.
    InitSystemFolders();
    ResetNativeAPI();
  }
  win::HANDLE Open(const char16_t* name) {
    return win::CreateFileW(name, win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                            win::OPEN_EXISTING, 0, nullptr);
  }
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

TEST_F(ComputerInfoTest, IdentityStaysAndFollowsTheName) {
  Start();
  String hash = GetComputerHash();
  EXPECT_EQ(hash, GetComputerHash());
  // The serial goes in as a decimal number, directly followed by the name.
  EXPECT_EQ(hash, CalkStrMD5("305441741TESTPC"));  // serial 0x1234ABCD, the name upper-cased
  EXPECT_EQ(GetComputerNameStr(), u"testpc");
  sim.Set("Machine", "ComputerName", "OTHERPC");
  Start();
  EXPECT_NE(GetComputerHash(), hash);
  EXPECT_EQ(GetComputerNameStr(), u"OTHERPC");
}

TEST_F(ComputerInfoTest, AddressOfTheComputerName) {
  sim.Set("Network", "IPAddress", "10.1.2.3");
  Start();
  EXPECT_EQ(GetComputerIP(), u"10.1.2.3");
  // Text that is no address gives an empty result, not the text itself.
  sim.Set("Network", "IPAddress", "not an address");
  Start();
  EXPECT_EQ(GetComputerIP(), u"");
}

TEST_F(ComputerInfoTest, VersionAndProductType) {
  sim.Set("Machine", "Version", "10.0.19045").Set("Machine", "ProductType", "0x30");
  Start();
  win::OSVERSIONINFOEXW v;
  ASSERT_TRUE(GetOSVersionInfo(v));
  // The size of the extended structure: 20 bytes of numbers, 256 for the service pack text and 8
  // for the fields after it.
  EXPECT_EQ(v.dwOSVersionInfoSize, 284u);
  EXPECT_EQ(v.dwMajorVersion, 10u);
  EXPECT_EQ(v.dwBuildNumber, 19045u);
  EXPECT_EQ(GetWindowsProductType(), 0x30u);
  // Without the native call the documented fallback answers.
  platform::Modules().RemoveExport(u"ntdll.dll", "RtlGetVersion");
  ASSERT_TRUE(GetOSVersionInfo(v));
  EXPECT_EQ(v.dwMajorVersion, 10u);
  platform::Modules().RemoveExport(u"kernel32.dll", "GetProductInfo");
  // Zero is the answer when the export cannot be found, the same as on Windows XP below.
  EXPECT_EQ(GetWindowsProductType(), 0u);

  sim.Set("Machine", "Version", "5.1.2600");
  Start();
  EXPECT_EQ(GetWindowsProductType(), 0u);  // Windows XP has no GetProductInfo
}

TEST_F(ComputerInfoTest, FileNamesFromHandles) {
  Start();
  // Opened in capitals on purpose: the names returned must show the case stored on disk.
  win::HANDLE f = Open(u"C:\\DIR\\FILE.TXT");
  win::HANDLE e = Open(u"C:\\dir\\empty.txt");
  ASSERT_NE(f, win::INVALID_HANDLE_VALUE);
  ASSERT_NE(e, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(zGetFileNameFromHandle2(f), u"C:\\dir\\file.txt");
  EXPECT_EQ(zGetFileNameFromHandle(f), u"C:\\dir\\file.txt");
  EXPECT_EQ(zGetFileNameFromHandle2(e), u"C:\\dir\\empty.txt");
  EXPECT_EQ(zGetFileNameFromHandle(e), u"");  // an empty file cannot be mapped

  InitThreadLogging();
  std::vector<String> debug;
  ThreadLogger()->OnAddToDebugLog = [&](const String& m) { debug.push_back(m); };
  bool was = DebugLogEnabled;
  DebugLogEnabled = true;
  // No open handle has this value, so the system reports error 6, invalid handle, and the function
  // logs one line and returns an empty name.
  EXPECT_EQ(zGetFileNameFromHandle2(reinterpret_cast<win::HANDLE>(0x4321)), u"");
  DebugLogEnabled = was;
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0], u"zGetFileNameFromHandle2 error, GetLastError=6, res=0");

  platform::Modules().RemoveExport(u"kernel32.dll", "GetFinalPathNameByHandleW");
  // The handle is still good, but without the export there is no other way tried and the name is
  // empty.
  EXPECT_EQ(zGetFileNameFromHandle2(f), u"");
  win::CloseHandle(f);
  win::CloseHandle(e);
}

TEST(ComputerInfoImage, FactsFromTheHives) {
  testsupport::TempDir dir;
  testsupport::ImageFixture image(dir / "img");
  const String cv = u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  image.Text(cv, u"CurrentVersion", u"6.3").Text(cv, u"CurrentBuildNumber", u"9600");
  image.Text(cv, u"EditionID", u"Enterprise");
  image.Text(u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
             u"ComputerName", u"OFFICE-7");
  image.File("dir/a.txt", "x");
  testsupport::ScopedMachine m(image.Load());
  InitSystemFolders();
  ResetNativeAPI();
  EXPECT_EQ(GetComputerNameStr(), u"OFFICE-7");
  // The serial is not set by the test, so it is asked for and the expected hash built from it.
  win::DWORD serial = 0;
  ASSERT_TRUE(
      win::GetVolumeInformationW(u"C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetComputerHash(), CalkStrMD5(std::to_string(serial) + "OFFICE-7"));
  win::OSVERSIONINFOEXW v;
  ASSERT_TRUE(GetOSVersionInfo(v));
  // The text "6.3" from the hive is split into major 6 and minor 3, and the build comes from its
  // own value.
  EXPECT_EQ(v.dwMajorVersion, 6u);
  EXPECT_EQ(v.dwMinorVersion, 3u);
  EXPECT_EQ(v.dwBuildNumber, 9600u);
  // Enterprise, which Windows numbers as product type 4, derived here from the EditionID text.
  EXPECT_EQ(GetWindowsProductType(), 4u);
  win::HANDLE f = win::CreateFileW(u"C:\\dir\\a.txt", win::GENERIC_READ, win::FILE_SHARE_READ,
                                   nullptr, win::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(zGetFileNameFromHandle(f), u"C:\\dir\\a.txt");
  win::CloseHandle(f);
}

}  // namespace
