// The program's build stamp: the date and time of its build, in the forms the version line and
// the system-check report's root tag show.

#include <gtest/gtest.h>

#include <regex>

#include "core/zBuildStamp.h"
#include "core/zTranslateDB.h"
#include "rtl/SysUtils.h"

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

}  // namespace
