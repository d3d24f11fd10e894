// The script functions ExecuteAVUpdate and ExecuteAVUpdateEx and their log lines.

#include "ScriptHostFixture.h"

namespace {

using scripttest::ScriptHostTest;

TEST_F(ScriptHostTest, ExecuteAVUpdateExRefusesAnUnknownMode) {
  ASSERT_TRUE(
      Run("var b : boolean; begin b := ExecuteAVUpdateEx('', 9, '', '', ''); "
          "if b then AddToLog('yes') else AddToLog('no'); end."))
      << scripttest::U8(host->LastError());
  EXPECT_TRUE(Logged("$QVT0275"));
  EXPECT_TRUE(Logged("$QVT0696:$QVT0512"));
  EXPECT_TRUE(Logged("$QVT0048 $QVT0936"));
  EXPECT_TRUE(Logged("no"));
}

TEST_F(ScriptHostTest, ExecuteAVUpdateExNeverLogsThePassword) {
  // Nothing listens on port 1: the run fails at the index download.
  ASSERT_TRUE(
      Run("begin ExecuteAVUpdateEx('http://127.0.0.1:1/up', 3, 'proxy.invalid:3128', 'bob', "
          "'TopSecret'); end."))
      << scripttest::U8(host->LastError());
  EXPECT_TRUE(Logged("$QVT0696:$QVT1142 \"proxy.invalid:3128\", $QVT0781=\"bob\""));
  EXPECT_TRUE(Logged("$QVT0048 $QVT0936"));
  for (auto& [m, l] : log) EXPECT_EQ(scripttest::U8(m).find("TopSecret"), std::string::npos);
}

}  // namespace
