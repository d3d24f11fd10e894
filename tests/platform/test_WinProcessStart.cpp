// Which processes of the host the program may end: its own user's, never itself, a parent, init
// or a kernel thread.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/Machine.h"
#include "platform/WinProcessStart.h"
#include "support/ProgramRun.h"

namespace {

TEST(WinProcessStart, HostProcessesTheProgramMayEnd) {
  ASSERT_EQ(platform::Current().kind, platform::MachineKind::Host);
  testsupport::PausedChild child;
  EXPECT_TRUE(platform::MayTerminateProcess(uint32_t(child.pid())));
  for (uint32_t pid : {0u, 1u, uint32_t(getpid()), uint32_t(getppid())})
    EXPECT_FALSE(platform::MayTerminateProcess(pid)) << pid;
  // Every kernel thread this system shows (a container may show none).
  int threads = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process of another test may end while it is read (the read fails, ESRCH): it is skipped.
    std::ifstream f(e.path() / "stat");
    std::ostringstream read;
    if (f) read << f.rdbuf();
    const std::string text = read.str();
    if (text.rfind(')') == std::string::npos) continue;
    std::istringstream rest(text.substr(text.rfind(')') + 1));
    std::string field;
    unsigned long long flags = 0;
    for (int i = 3; i <= 9 && rest >> field; ++i)
      if (i == 9) flags = std::stoull(field);
    if (!(flags & 0x00200000ULL)) continue;
    ++threads;
    EXPECT_FALSE(platform::MayTerminateProcess(uint32_t(std::stoul(name)))) << name;
  }
  if (threads == 0) std::cout << "no kernel thread is visible here\n";
}

}  // namespace
