// The stand-in's waits that end at the stop: the wait for a descriptor (an ICMP echo's reply) and
// the wait for a work that cannot be interrupted (the resolver's lookup, on a thread of its own).
// No loopback peer can hold the echo or the lookup (the loopback address always answers, the
// resolver answers at once or not at all), so the waits are tested here with a pipe that nothing
// writes to and a work that blocks until the test lets it go.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/StopQuery.h"
#include "platform/WinIcmp.h"

namespace {

std::atomic<bool> gStop{false};
// The stop is asked for from this question of the wait on (0: by gStop alone), so that it comes
// while the wait is under way, however slow the machine: the wait has asked before and waited.
std::atomic<int> gStopAtQuestion{0}, gQuestions{0};

// The stop question of the test, asked by the stand-in; set back when the test ends.
class StopWaits : public testing::Test {
 protected:
  void SetUp() override {
    gStop = false;
    gStopAtQuestion = gQuestions = 0;
    previous_ = platform::SetStopQuery([] {
      const int n = ++gQuestions;
      if (gStopAtQuestion > 0 && n >= gStopAtQuestion) gStop = true;
      return gStop.load();
    });
  }
  void TearDown() override {
    platform::SetStopQuery(previous_);
    gStop = false;
    gStopAtQuestion = 0;
  }
  // The stop comes at the wait's second question: after it asked once and waited.
  void StopWhileWaiting() {
    gQuestions = 0;
    gStopAtQuestion = 2;
  }

 private:
  platform::StopQuery previous_ = nullptr;
};

// A pipe that nothing writes to waits out its time, one written to is ready, and one that would
// wait for 20 s (or without any bound) ends at the stop: its next check, not its time.
TEST_F(StopWaits, AWaitForADescriptorEndsAtTheStopOrItsTime) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(platform::WaitReadable(p[0], 150), platform::WaitEnd::TimedOut);
  EXPECT_EQ(platform::WaitReadable(p[0], 0), platform::WaitEnd::TimedOut);
  StopWhileWaiting();
  EXPECT_EQ(platform::WaitReadable(p[0], 20000), platform::WaitEnd::Stopped);
  EXPECT_EQ(gQuestions, 2);
  EXPECT_EQ(platform::WaitReadable(p[0], -1), platform::WaitEnd::Stopped);  // stays asked
  gStopAtQuestion = 0;
  gStop = false;
  ASSERT_EQ(write(p[1], "x", 1), 1);
  EXPECT_EQ(platform::WaitReadable(p[0], 20000), platform::WaitEnd::Ready);
  close(p[0]);
  close(p[1]);
}

// A work that does not end is left at the stop; what it does once it ends goes nowhere but to what
// it owns. A work that ends is waited for, the stop never asked for.
TEST_F(StopWaits, AWorkThatDoesNotEndIsLeftAtTheStop) {
  struct TGate {
    std::mutex Mu;
    std::condition_variable Cv;
    bool Open = false, Ended = false;
    int Answer = 0;
  };
  auto gate = std::make_shared<TGate>();
  StopWhileWaiting();
  const bool ended = platform::RunUntilStopped([gate] {
    std::unique_lock<std::mutex> lock(gate->Mu);
    gate->Cv.wait(lock, [&] { return gate->Open; });
    gate->Answer = 42;
    gate->Ended = true;
    gate->Cv.notify_all();
  });
  EXPECT_FALSE(ended);
  EXPECT_EQ(gQuestions, 2);
  {
    std::unique_lock<std::mutex> lock(gate->Mu);
    EXPECT_FALSE(gate->Ended);
    gate->Open = true;
    gate->Cv.notify_all();
    // The work goes on alone to its end, harming nothing.
    EXPECT_TRUE(gate->Cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate->Ended; }));
    EXPECT_EQ(gate->Answer, 42);
  }
  gStopAtQuestion = 0;
  gStop = false;
  auto result = std::make_shared<int>(0);
  EXPECT_TRUE(platform::RunUntilStopped([result] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // past the first check
    *result = 7;
  }));
  EXPECT_EQ(*result, 7);
}

// The echo's wait asks the stop question: once it is asked, the echo of the loopback address (which
// would answer) ends unanswered, with ERROR_OPERATION_ABORTED.
TEST_F(StopWaits, AnEchoEndsAtTheStop) {
  win::HANDLE h = win::IcmpCreateFile();
  ASSERT_NE(h, nullptr);
  char data[8] = {};
  std::vector<uint8_t> buf(sizeof(win::ICMP_ECHO_REPLY) + 64);
  const auto* reply = reinterpret_cast<const win::ICMP_ECHO_REPLY*>(buf.data());
  gStop = true;
  const win::DWORD n = win::IcmpSendEcho(h, 0x0100007F, data, sizeof data, nullptr, buf.data(),
                                         win::DWORD(buf.size()), 20000);
  const win::DWORD error = win::GetLastError();
  EXPECT_TRUE(win::IcmpCloseHandle(h));
  if (n == 0 && error == win::ERROR_ACCESS_DENIED)
    GTEST_SKIP() << "this system allows no ICMP echo (neither datagram nor raw sockets)";
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(error, win::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(reply->Status, win::IP_GENERAL_FAILURE);
}

}  // namespace
