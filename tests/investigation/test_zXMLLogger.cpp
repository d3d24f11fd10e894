// The XML logger: tags in insertion order, one tag per prepared name, blank items refused,
// ClearByName and the written sections.

#include <gtest/gtest.h>

#include "investigation/zXMLLogger.h"

TEST(XMLLogger, TagsItemsAndSections) {
  TXMLLogger log;
  // A blank item is refused before its tag is created, so the count stays 0.
  EXPECT_FALSE(log.AddItem(u"Empty", u"   "));
  EXPECT_EQ(log.TagCount(), 0);
  EXPECT_TRUE(log.AddItem(u"B", u" <ITEM File=\"b\"/> "));
  EXPECT_TRUE(log.AddItem(u"Keylogger", u"<ITEM File=\"k1\"/>"));
  // Names are trimmed and upper-cased before the look-up, so this item joins the tag made by the
  // previous call: four accepted items give three tags.
  EXPECT_TRUE(log.AddItem(u"  KEYLOGGER ", u"<ITEM File=\"k2\"/>"));
  EXPECT_TRUE(log.AddItem(u"a", u"<ITEM File=\"a\"/>"));
  ASSERT_EQ(log.TagCount(), 3);
  EXPECT_EQ(log.TagName(1), u"KEYLOGGER");
  EXPECT_EQ(log.TagLines(1).Count(), 2);

  TStringList lines;
  lines.Add(u"<ROOT>");
  // Appends after the lines already in the list, indenting tags by one space and items by two; the
  // blanks around the first item are gone.
  log.AddXMLData(lines);
  const char16_t* expected[] = {u"<ROOT>",
                                u" <B>",
                                u"  <ITEM File=\"b\"/>",
                                u" </B>",
                                u" <KEYLOGGER>",
                                u"  <ITEM File=\"k1\"/>",
                                u"  <ITEM File=\"k2\"/>",
                                u" </KEYLOGGER>",
                                u" <A>",
                                u"  <ITEM File=\"a\"/>",
                                u" </A>"};
  ASSERT_EQ(lines.Count(), int(std::size(expected)));
  for (int i = 0; i < lines.Count(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;

  EXPECT_FALSE(log.ClearByName(u"absent"));
  EXPECT_EQ(log.TagCount(), 3);
  // The result is false here as for the absent name, so the count shows the removal: it drops from
  // 3 to 2 and A moves from index 2 to 1.
  EXPECT_FALSE(log.ClearByName(u" keylogger"));
  ASSERT_EQ(log.TagCount(), 2);
  EXPECT_EQ(log.TagName(1), u"A");
  log.Clear();
  TStringList none;
  log.AddXMLData(none);
  EXPECT_EQ(none.Count(), 0);
}
