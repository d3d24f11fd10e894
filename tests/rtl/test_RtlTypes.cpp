#include <gtest/gtest.h>

#include "rtl/RtlTypes.h"

TEST(Utf8, RoundTripsEveryPlane) {
  String s = u"A\u00e9\u0416\u20ac";
  s += char16_t(0xD83D);
  s += char16_t(0xDE00);  // U+1F600
  EXPECT_EQ(UTF8ToString(UTF8Encode(s)), s);
  EXPECT_EQ(UTF8Encode(u"\u0416"), "\xD0\x96");
}

TEST(Utf8, BadSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(UTF8ToString("a\xC0\x80z"), u"a\uFFFD\uFFFDz");  // overlong
  EXPECT_EQ(UTF8ToString("a\xE2\x82"), u"a\uFFFD\uFFFD");     // cut short
  EXPECT_EQ(UTF8ToString("\xFF"), u"\uFFFD");
}

TEST(Bytes, LittleEndian) {
  uint8_t b[8];
  PutLE32(b, 0x11223344);
  EXPECT_EQ(b[0], 0x44);
  EXPECT_EQ(GetLE32(b), 0x11223344u);
  PutLEDouble(b, 1.5);
  EXPECT_EQ(GetLEDouble(b), 1.5);
}
