// Network script functions on a simulated machine (which knows only its own name).

#include <gtest/gtest.h>

#include "ScriptHostFixture.h"

namespace {

using NetworkFuncsTest = scripttest::ScriptHostTest;

TEST_F(NetworkFuncsTest, HostNameLookup) {
  EXPECT_EQ(Eval("GetHostByName('localhost')"), "127.0.0.1");
  EXPECT_EQ(Eval("GetHostByName('no.such.host')"), "");
}

}  // namespace
