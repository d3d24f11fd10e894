#include <gtest/gtest.h>

#include "core/zPackedText.h"
#include "core/zQVTKeys.h"

namespace {

std::string S(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}

TEST(PackedText, PlainTextAndEmptyStayAsTheyAre) {
  EXPECT_EQ(ExpandPackedString(""), "");
  EXPECT_EQ(ExpandPackedString("begin end."), "begin end.");
  EXPECT_EQ(ExpandPackedString(S({'a', 0, 'b'})),
            S({'a', 0, 'b'}));  // a zero byte stands for itself
  EXPECT_EQ(ExpandPackedString("\x7f\xff\x80"), "\x7f\xff\x80");
}

TEST(PackedText, EveryCode) {
  const std::string w0(qvtkeys::kPackedDict[0]), w186(qvtkeys::kPackedDict[186]);
  struct Case {
    std::string packed, expanded;
  } cases[] = {
      {S({1, 0}), w0},
      {S({'x', 1, 186, 'y'}), "x" + w186 + "y"},
      {S({2}), "\r\n"},
      {S({3, 'a', 4}), "('a')"},
      {S({5, 186, 3}), w186.substr(0, 3)},
      {S({5, 0, 0}), ""},          // count 0: nothing
      {S({5, 0, 250}), w0},        // count beyond the word: the whole word
      {S({1, 187, 'z'}), "z"},     // index outside the table: skipped
      {S({5, 255, 4, 'z'}), "z"},  // the same for code 5
      {S({'a', 1}), "a"},          // operand missing at the end
      {S({'a', 5, 3}), "a"},
      {S({'a', 5}), "a"},
      {S({6, 1, 2, 3}), ""},  // fewer than 16 bytes after code 6: the rest is consumed
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExpandPackedString(c.packed), c.expanded) << testing::PrintToString(c.packed);
}

TEST(PackedText, GuidCode) {
  std::string bytes;
  for (int i = 0; i < 16; ++i) bytes += char(i == 0 ? 0xAB : i);
  EXPECT_EQ(GuidBytesToText(bytes), "030201AB-0504-0706-0809-0A0B0C0D0E0F");
  EXPECT_EQ(ExpandPackedString("{" + S({6}) + bytes + "}"),
            "{030201AB-0504-0706-0809-0A0B0C0D0E0F}");
  EXPECT_EQ(GuidBytesToText(bytes.substr(0, 15)), "");
  EXPECT_EQ(GuidBytesToText(bytes + "extra"), GuidBytesToText(bytes));
}

}  // namespace
