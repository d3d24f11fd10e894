// What the protocol says of the Linux host: the os-release text read as the format defines it,
// and the facts uname and the user database give.

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/HostInfo.h"

namespace {

TEST(HostInfo, OsReleaseValues) {
  const std::string text =
      "NAME=\"Debian GNU/Linux\"\nVERSION_ID='12'\nPRETTY_NAME=\"Debian \\\"x\\\" 12 (bookworm)\"\n"
      "ID=debian\nEMPTY=\nNAMES=wrong\n";
  struct Case {
    const char* key;
    const char16_t* value;
  } cases[] = {
      {"NAME", u"Debian GNU/Linux"},
      {"VERSION_ID", u"12"},
      {"PRETTY_NAME", u"Debian \"x\" 12 (bookworm)"},
      {"ID", u"debian"},
      {"EMPTY", u""},
      {"MISSING", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::OsReleaseValue(text, c.key), c.value) << c.key;
}

TEST(HostInfo, FactsOfThisComputer) {
  const platform::HostFacts& h = platform::Host();
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(h.kernel, UTF8ToString(std::string(u.sysname) + " " + u.release));
  EXPECT_EQ(h.architecture, UTF8ToString(u.machine));
  EXPECT_EQ(h.superUser, geteuid() == 0);
  EXPECT_FALSE(h.userName.empty());
}

}  // namespace
