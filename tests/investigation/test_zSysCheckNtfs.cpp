// The report of an image on an NTFS disk mounted with ntfs-3g, where the collectors' files are
// read ahead by a helper thread while they read on: the report is the one made without the
// helper, and the helper's descriptors and attributes served it. Its own file: the process must
// not have changed a file before it starts (the first change ends the read-ahead). Without root,
// ntfs-3g or /dev/fuse it says it cannot run here.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "SysCheckEngine.h"
#include "investigation/zSysCheck.h"
#include "platform/FileReadAhead.h"
#include "platform/Machine.h"
#include "rtl/SysUtils.h"
#include "support/ImageFixture.h"
#include "support/NtfsDisk.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The report's XML but for its first element's line (the time it was made).
std::string ReportWithoutHeader(const fs::path& AOut, const char* AName) {
  fs::create_directories(AOut);
  const String file = UTF8ToString((AOut / (std::string(AName) + ".htm")).string());
  CreateSysCheckReport(UserFileName(file), u"AUTORUN,SERVICE.ACTIVE,SERVICE.DRIVERS",
                       SYSCHECK_WRITE_XML, nullptr, nullptr);
  std::istringstream in(testsupport::ReadHostFile((AOut / (std::string(AName) + ".xml")).string()));
  std::string line, out;
  while (std::getline(in, line))
    if (line.find("<QVT ") == std::string::npos) out += line + "\n";
  return out;
}

TEST(SysCheckNtfs, TheReadAheadKeepsTheReport) {
  testsupport::TempDir dir;
  testsupport::NtfsDisk disk(dir / "ntfs", 32);
  if (!disk.Mounted()) GTEST_SKIP() << "not available here: " << disk.Why();
  testsupport::ImageFixture image(disk.Folder());
  const String run = u"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
               svc = u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\";
  // Command lines in the shapes the helper reads ahead for: quoted with a switch, a switch, two
  // files on one line, a folder spelt in another case, a file that is not there, a name that
  // would leave the volume, a service's image and its library.
  image.Text(run, u"Quoted", u"\"C:\\Tools\\A App\\quoted.exe\" /min")
      .Text(run, u"Switch", u"C:\\Tools\\sw.exe -startup")
      .Text(run, u"Two", u"C:\\Windows\\system32\\rundll32.exe C:\\Tools\\lib.dll,Entry")
      .Text(run, u"Case", u"c:\\tools\\CASE.EXE")
      .Text(run, u"Gone", u"C:\\Tools\\gone.exe /x")
      .Text(run, u"Out", u"C:\\Tools\\x/../../../../../secret.exe")
      .Text(run, u"Env", u"%ProgramFiles%\\Vendor\\env.exe --run env.exe", true);
  image.Text(svc + u"Tool", u"ImagePath", u"%SystemRoot%\\System32\\svchost.exe -k tool", true)
      .Dword(svc + u"Tool", u"Type", 32)
      .Dword(svc + u"Tool", u"Start", 2)
      .Text(svc + u"Tool\\Parameters", u"ServiceDll", u"%SystemRoot%\\System32\\tool.dll", true);
  image.File("Tools/A App/quoted.exe", "MZ quoted")
      .File("Tools/sw.exe", "MZ sw")
      .File("Tools/lib.dll", "MZ lib")
      .File("Tools/case.exe", "MZ case")
      .File("Program Files/Vendor/env.exe", "MZ env")
      .File("Windows/System32/rundll32.exe", "MZ rundll32")
      .File("Windows/System32/svchost.exe", "MZ svchost")
      .File("Windows/System32/tool.dll", "MZ tool");
  testsupport::ScopedMachine machine(image.Load());
  ASSERT_TRUE(platform::ReadAheadUseful()) << "the mount is not seen as a FUSE volume";
  syscheckengine::PrepareEngine();

  const platform::ReadAheadCounts start = platform::ReadAheadStats();
  const std::string ahead = ReportWithoutHeader(dir / "out", "ahead");
  const platform::ReadAheadCounts read = platform::ReadAheadStats();
  // The report wrote its files: the process has changed files, and the next report reads each
  // file itself.
  EXPECT_FALSE(platform::ReadAheadUseful());
  const std::string serial = ReportWithoutHeader(dir / "out", "serial");
  syscheckengine::ReleaseEngine();

  EXPECT_GT(read.files, start.files);
  EXPECT_GT(read.descriptors, start.descriptors);
  EXPECT_GT(read.attributes, start.attributes);
  EXPECT_EQ(platform::ReadAheadStats().asked, read.asked);
  EXPECT_EQ(ahead, serial);
  for (const char* file : {"quoted.exe", "sw.exe", "lib.dll", "CASE.EXE", "env.exe", "tool.dll"})
    EXPECT_NE(ahead.find(std::string(file) + "\" Is64"), std::string::npos) << file << "\n"
                                                                            << ahead;
}

}  // namespace
