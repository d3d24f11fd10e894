// Script message senders on a simulated machine.

#include <gtest/gtest.h>

#include "ScriptHostFixture.h"

namespace {

using SenderFuncsTest = scripttest::ScriptHostTest;

TEST_F(SenderFuncsTest, MessengerToAHostWithoutTheMailslotAnswersFalse) {
  EXPECT_EQ(Eval("SendNetMessage('nosuchhost', 'me', 'you', 'hello')"), "False");
  EXPECT_TRUE(Logged("$QVT0620"));
}

}  // namespace
