#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "shell/uStart.h"

namespace {

std::string Env(const char* AName) {
  const char* v = std::getenv(AName);
  return v ? v : "<unset>";
}

void SetEnv(const char* AName, const char* AValue) {
  if (AValue)
    setenv(AName, AValue, 1);
  else
    unsetenv(AName);
}

}  // namespace

// While the application object is made the environment names the character type's locale alone
// (the first of LC_ALL, LC_CTYPE and LANG) and "C" for the rest; after it the environment is as
// it was. The C library's locale set meanwhile holds that character type and "C" elsewhere.
TEST(StartLocale, TheApplicationObjectTakesTheCharacterTypeAlone) {
  struct Case {
    const char* all;
    const char* ctype;
    const char* lang;
    const char* time;
    const char* expected;  // the character type named meanwhile; null: nothing changes
  } cases[] = {
      {nullptr, nullptr, "C.UTF-8", "C.UTF-8", "C.UTF-8"},
      {"C.UTF-8", "C", "C", "C.UTF-8", "C.UTF-8"},
      {nullptr, "C.UTF-8", nullptr, nullptr, "C.UTF-8"},
      {"", nullptr, "C.UTF-8", nullptr, "C.UTF-8"},  // an empty value names nothing
      {nullptr, nullptr, nullptr, "C.UTF-8", nullptr},
  };
  for (const Case& c : cases) {
    SetEnv("LC_ALL", c.all);
    SetEnv("LC_CTYPE", c.ctype);
    SetEnv("LANG", c.lang);
    SetEnv("LC_TIME", c.time);
    unsetenv("LC_MESSAGES");
    const std::string all = Env("LC_ALL"), ctype = Env("LC_CTYPE"), lang = Env("LANG"),
                      time = Env("LC_TIME");
    {
      const TCharacterTypeLocaleOnly scope;
      if (c.expected) {
        EXPECT_EQ(Env("LC_ALL"), "<unset>");
        EXPECT_EQ(Env("LC_CTYPE"), c.expected);
        EXPECT_EQ(Env("LC_TIME"), "C");
        EXPECT_EQ(Env("LC_MESSAGES"), "C");
        if (std::setlocale(LC_ALL, "")) {
          EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), c.expected);
          EXPECT_STREQ(std::setlocale(LC_TIME, nullptr), "C");
          EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C");
        }
      } else {
        EXPECT_EQ(Env("LC_TIME"), time);
        EXPECT_EQ(Env("LC_MESSAGES"), "<unset>");
      }
    }
    EXPECT_EQ(Env("LC_ALL"), all);
    EXPECT_EQ(Env("LC_CTYPE"), ctype);
    EXPECT_EQ(Env("LANG"), lang);
    EXPECT_EQ(Env("LC_TIME"), time);
    EXPECT_EQ(Env("LC_MESSAGES"), "<unset>");
    std::setlocale(LC_ALL, "C");
  }
}
