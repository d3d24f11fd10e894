#include <gtest/gtest.h>

#include "rtl/RtlTypes.h"

TEST(Utf8, RoundTripsEveryPlane) {
  String s = u"A\u00e9\u0416\u20ac";
  s += char16_t(0xD83D);
  s += char16_t(0xDE00);  // U+1F600
  EXPECT_EQ(UTF8ToString(UTF8Encode(s)), s);
  EXPECT_EQ(UTF8Encode(u"\u0416"), "\xD0\x96");
}

// ASCII is narrowed four characters at a time: a character above 127 at any place of a run, and
// a run's end at any place, keep every byte.
TEST(Utf8, ACharacterAboveAsciiAtEveryPlaceOfARun) {
  const std::string ascii = "abcdefghij";
  const struct {
    String text;
    std::string bytes;
  } others[] = {{u"\u0416", "\xD0\x96"},
                {String{char16_t(0xD83D), char16_t(0xDE00)}, "\xF0\x9F\x98\x80"},
                {String{char16_t(0xDC00)}, "\xEF\xBF\xBD"}};  // a lone surrogate
  for (const auto& o : others)
    for (size_t at = 0; at <= ascii.size(); ++at) {
      const std::string head = ascii.substr(0, at), tail = ascii.substr(at);
      const String text = String(head.begin(), head.end()) + o.text + String(tail.begin(), tail.end());
      std::string out = "kept";
      AppendUTF8(out, text);
      EXPECT_EQ(out, "kept" + head + o.bytes + tail) << at;
      EXPECT_EQ(UTF8Encode(String(head.begin(), head.end())), head);
    }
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
