// An unattended scan of the Windows folder of an offline 64-bit installation (it has
// Windows\SysWOW64) through the real program (a copy of the built program folder, offscreen): the
// file pass reads the disk in its 64-bit file view, so the real System32 with its drivers and
// config is read, SysWOW64 under its own name, every file once; a scan asked for in the 32-bit
// view (X64R=YY) still sees System32 as a 32-bit program does.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ImageFixture.h"
#include "support/ProgramRun.h"
#include "support/ProgramTest.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::ProgramResult;

class Image64ScanEndToEnd : public testsupport::ProgramTest {};

TEST_F(Image64ScanEndToEnd, TheFilePassReadsEveryFileOfA64BitImageOnceUnderItsOwnName) {
  const fs::path img = root / "image";
  {
    testsupport::ImageFixture image(img.string());
    image.File("Windows/System32/eicar.com", testsupport::kEicar);
    image.File("Windows/System32/drivers/evil.sys", testsupport::kEicar);
    image.File("Windows/SysWOW64/kernel32.dll", "MZ the 32-bit library");
    image.File("Windows/SysWOW64/wow.com", testsupport::kEicar);
    image.Load().reset();
  }
  // The image's own files: its hives, the three above and the test's own.
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(img / "Windows"))
    files += e.is_regular_file();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> found, absent;
    size_t scanned;
  } cases[] = {
      {{},
       {"C:\\Windows\\System32\\eicar.com", "C:\\Windows\\System32\\drivers\\evil.sys",
        "C:\\Windows\\SysWOW64\\wow.com"},
       {},
       files},
      // The 32-bit file view asked for: System32 is SysWOW64, as a 32-bit program sees it.
      {{"X64R=YY"},
       {"C:\\Windows\\System32\\wow.com"},
       {"C:\\Windows\\System32\\eicar.com", "C:\\Windows\\System32\\drivers\\evil.sys"},
       0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"MACHINE=" + img.string(), "RUN=Y", "ScanProcess=N",
                                  "ScanAllFiles=Y"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("C:\\Windows");
    const ProgramResult r = Run(args);
    ASSERT_FALSE(r.timedOut);
    SCOPED_TRACE(c.args.empty() ? "the default view" : c.args[0]);
    EXPECT_EQ(r.exitCode, 1) << Log();
    for (const std::string& f : c.found) {
      EXPECT_TRUE(HasLine(log, f, "Virus.DOS.EICAR-Test-File")) << f << "\n" << Log();
    }
    for (const std::string& f : c.absent) {
      EXPECT_FALSE(HasLine(log, f)) << f << "\n" << Log();
    }
    if (c.scanned) {
      EXPECT_TRUE(HasLine(log, "Files scanned: " + std::to_string(c.scanned) + ",")) << Log();
    }
  }
}

}  // namespace
