// The program's build stamp: the date and time of its build, in the forms the version line and
// the system-check report's root tag show.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/zBuildStamp.h"
#include "core/zTranslateDB.h"
#include "rtl/SysUtils.h"
#include "support/ProgramRun.h"
#include "support/TestSupport.h"

namespace {

TEST(BuildStamp, TheDateAndTimeOfTheBuildInTheirForms) {
  const std::string date = UTF8Encode(ProgramBuildDate());
  EXPECT_TRUE(std::regex_match(
      date, std::regex(R"((0[1-9]|[12][0-9]|3[01])\.(0[1-9]|1[0-2])\.20[0-9]{2})")))
      << date;
  const std::string stamp = UTF8Encode(ProgramBuildStamp());
  EXPECT_TRUE(std::regex_match(
      stamp, std::regex(date + R"(  ([1-9]|1[0-9]|2[0-3]|0):[0-5][0-9]:[0-5][0-9])")))
      << stamp;
  EXPECT_EQ(ProgramVersionText, u"$QVT0935 5.77 $QVT1304 " + ProgramBuildDate());
}

// The stamp as the build writes it at given moments (SOURCE_DATE_EPOCH, in UTC): the hour without
// its leading zero, the hour 0 as "0".
TEST(BuildStamp, TheBuildWritesTheHourWithoutItsLeadingZero) {
  const std::string cmake = testsupport::FindTool("cmake");
  if (cmake.empty()) GTEST_SKIP() << "not available here: cmake is missing";
  testsupport::TempDir tmp;
  const std::pair<const char*, const char*> cases[] = {
      {"1797552043", "18.12.2026\"\n#define QVT_BUILD_TIME u\"0:00:43\""},
      {"1797584701", "18.12.2026\"\n#define QVT_BUILD_TIME u\"9:05:01\""},
  };
  for (const auto& [epoch, written] : cases) {
    const std::filesystem::path out = std::filesystem::path(tmp.path()) / epoch;
    testsupport::ProgramRun run;
    run.args = {"-DOUT=" + out.string(), "-P",
                testsupport::SourceDir() + "/cmake/BuildStamp.cmake"};
    run.env = {{"SOURCE_DATE_EPOCH", epoch}, {"TZ", "UTC"}};
    const testsupport::ProgramResult r = testsupport::RunProgram(cmake, run);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string text = testsupport::ReadHostFile(out);
    EXPECT_NE(text.find(written), std::string::npos) << text;
  }
}

}  // namespace
