// The script procedure SearchRootkit runs the engine's anti-rootkit run.

#include "ScriptHostFixture.h"

namespace {

using scripttest::ScriptHostTest;

TEST_F(ScriptHostTest, SearchRootkitRunsTheRun) {
  ASSERT_TRUE(Run("begin SearchRootkit(false, false); end.")) << scripttest::U8(host->LastError());
  EXPECT_TRUE(Logged("$QVT0119"));  // no rootkit database here
  EXPECT_TRUE(Logged("1.1 $QVT0770"));
  EXPECT_TRUE(Logged("1.4 $QVT0764"));
  EXPECT_FALSE(Logged("$QVT0643"));
}

}  // namespace
