#include <gtest/gtest.h>

#include "platform/FileMask.h"

namespace {

struct MaskCase {
  const char16_t* name;
  const char16_t* mask;
  bool match;
};

TEST(FileMask, WindowsSearchRules) {
  const MaskCase cases[] = {
      {u"abc.txt", u"*.txt", true},
      {u"ABC.TXT", u"*.txt", true},  // without case
      {u"abc", u"*.*", true},        // "*.*" also takes names without a dot
      {u".profile", u"*.*", true},
      {u"abc", u"*", true},
      {u"abc", u"*.", true},  // "*." keeps names without extension
      {u"abc.txt", u"*.", false},
      {u"a.txt", u"a?.txt", true},  // "?" before a dot may match nothing
      {u"ab.txt", u"a?.txt", true},
      {u"abc.txt", u"a?.txt", false},
      {u"abc", u"????", true},  // "?" at the end may match nothing
      {u"abcde", u"????", false},
      {u"fie", u"fi?e", false},  // inside a name "?" is one character
      {u"file", u"fi?e", true},
      {u"abc", u"abc.*", true},  // ".*" at the end also matches no extension
      {u"abc.d", u"abc.*", true},
      {u"a.b.txt", u"*.txt", true},
      {u"a.txt.bak", u"*.txt", false},
      {u"x.tx", u"*.txt", false},
      {u"report.doc", u"rep*t.doc", true},
      {u"\u041F\u0440\u0438\u0432\u0435\u0442.txt", u"\u043F\u0440\u0438\u0432\u0435\u0442.*",
       true},  // Cyrillic case
      {u"abc", u"", false},
  };
  for (const MaskCase& c : cases)
    EXPECT_EQ(platform::MatchesFileMask(c.name, c.mask), c.match)
        << UTF8Encode(c.name) << " against " << UTF8Encode(c.mask);
}

TEST(FileMask, WildcardDetection) {
  EXPECT_TRUE(platform::HasWildcards(u"*.txt"));
  EXPECT_TRUE(platform::HasWildcards(u"a?c"));
  EXPECT_FALSE(platform::HasWildcards(u"plain.txt"));
}

}  // namespace
