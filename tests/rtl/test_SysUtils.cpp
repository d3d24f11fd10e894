/*
 * Pins down the results of the string, number, date, path and Format routines from rtl/SysUtils.h
 * with fixed inputs and expected outputs. Most tests walk a local table whose rows hold the
 * arguments and the wanted result, and the loop streams the input into the assertion so that a
 * failing row can be identified. The tests share no fixture or mutable state, so they can run in
 * any order, and a new case usually means one more row.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "rtl/SysUtils.h"

namespace {
// Table rows hold UTF-16 text while assertion messages are byte streams, so the input is turned
// into UTF-8 to stay readable in a failure.
std::string U8(const String& s) { return UTF8Encode(s); }
}  // namespace

// Positions are 1-based, which leaves 0 free to mean "not found".
TEST(Strings, PositionsCountFromOne) {
  EXPECT_EQ(Pos(u"b", u"abcb"), 2);
  EXPECT_EQ(Pos(u"x", u"abc"), 0);
  EXPECT_EQ(Pos(u"", u"abc"), 0);  // an empty needle never matches
  EXPECT_EQ(Pos(u"", u""), 0);
  // The offset only says where the search starts: from 3 it skips the b at position 2, and the
  // answer 4 still counts from the start of the text. An offset of 0, or 5 in a text of four
  // characters, answers 0 instead of raising.
  EXPECT_EQ(PosEx(u"b", u"abcb", 3), 4);
  EXPECT_EQ(PosEx(u"b", u"abcb", 0), 0);
  EXPECT_EQ(PosEx(u"b", u"abcb", 5), 0);
  EXPECT_EQ(Pos(std::string("c"), std::string("abc")), 3);
}

TEST(Strings, CopyDeleteInsertClampLikeDelphi) {
  struct {
    int index, count;
    const char16_t* want;
  } copies[] = {{1, 2, u"ab"}, {0, 2, u"ab"}, {-5, 1, u"a"}, {2, 100, u"bcd"},
                {4, 1, u"d"},  {5, 1, u""},   {2, -1, u""},  {2, 0, u""}};
  // An index below 1 is moved to 1 and the count is kept whole, so {0, 2} gives "ab" and not "a".
  // A count past the end is cut, and a negative count gives an empty string.
  for (auto& c : copies) EXPECT_EQ(Copy(String(u"abcd"), c.index, c.count), c.want) << c.index << "," << c.count;
  EXPECT_EQ(Copy(String(u"abcd"), 3), u"cd");

  struct {
    int index, count;
    const char16_t* want;
  } deletes[] = {{2, 2, u"ad"}, {0, 2, u"abcd"}, {4, 10, u"abc"}, {5, 1, u"abcd"}, {1, 0, u"abcd"}};
  // Unlike Copy, Delete does not move a low index up: {0, 2} leaves the text untouched. It edits
  // its argument in place, so each row starts from a new string.
  for (auto& d : deletes) {
    String s = u"abcd";
    Delete(s, d.index, d.count);
    EXPECT_EQ(s, d.want) << d.index << "," << d.count;
  }
  String s = u"ad";
  Insert(u"bc", s, 2);
  EXPECT_EQ(s, u"abcd");
  // Insert clamps at both ends: -3 puts the text in front of the first character and 100 appends
  // it.
  Insert(u"<", s, -3);
  Insert(u">", s, 100);
  EXPECT_EQ(s, u"<abcd>");
}

TEST(Strings, SplitString) {
  // The second argument is a set of single delimiter characters, not one separator string.
  // Neighbouring or trailing delimiters leave empty items, yet an empty text gives no items at all
  // rather than one empty item.
  EXPECT_EQ(SplitString(u"a,,b;c", u",;"), (std::vector<String>{u"a", u"", u"b", u"c"}));
  EXPECT_EQ(SplitString(u"a,", u","), (std::vector<String>{u"a", u""}));
  EXPECT_EQ(SplitString(u"", u","), std::vector<String>{});
  EXPECT_EQ(SplitString(u"abc", u""), std::vector<String>{u"abc"});
}

TEST(Strings, TrimRemovesControlCharactersAndBlanks) {
  // The cut-off is the blank itself: characters up to U+0020 are removed from both ends, while the
  // blank between x and y stays.
  EXPECT_EQ(Trim(String(u"\t\r\n x y \x01\x1f")), u"x y");
  EXPECT_EQ(TrimLeft(String(u"  x ")), u"x ");
  EXPECT_EQ(TrimRight(String(u"  x \n")), u"  x");
  EXPECT_EQ(Trim(String(u"\u00a0x\u00a0")), u"\u00a0x\u00a0");  // no-break space is above ' '
  EXPECT_EQ(Trim(String(u" \t ")), u"");
  EXPECT_EQ(Trim(AnsiString(" a\t")), "a");
}

TEST(Strings, CaseMappingAsciiVersusUnicode) {
  // Only a to z change here; the accented and Cyrillic letters pass through. Case mapping beyond
  // ASCII needs the Ansi variants tested below.
  EXPECT_EQ(UpperCase(String(u"abc\u00e9\u0436")), u"ABC\u00e9\u0436");
  // Two pairs need more than a fixed offset: U+00FF maps to U+0178, outside Latin-1, and final
  // sigma U+03C2 maps to the ordinary capital U+03A3, so lowering that result cannot be expected
  // to restore the input.
  EXPECT_EQ(AnsiUpperCase(u"abc\u00e9\u00ff\u0436\u0451\u03b1\u03c2\u0101\u0151"),
            u"ABC\u00c9\u0178\u0416\u0401\u0391\u03a3\u0100\u0150");
  EXPECT_EQ(AnsiLowerCase(u"\u0416\u0401\u0391\u00c9\u0178ABC"), u"\u0436\u0451\u03b1\u00e9\u00ffabc");
  EXPECT_EQ(AnsiUpperCase(u"\u00df"), u"\u00df");  // no single-character upper case
  EXPECT_TRUE(AnsiSameText(u"\u041f\u0440\u0438\u0432\u0435\u0442", u"\u043f\u0420\u0418\u0412\u0415\u0422"));
  EXPECT_FALSE(SameText(u"\u0416", u"\u0436"));  // ASCII only
  EXPECT_TRUE(SameText(u"Hello", u"hELLO"));
  EXPECT_LT(CompareText(u"abc", u"ABD"), 0);
  // Code units are compared, so 'a' (97) comes after 'B' (66); a comparison that ignores case
  // would order them the other way round.
  EXPECT_GT(CompareStr(u"a", u"B"), 0);  // ordinal
  EXPECT_EQ(AnsiCompareText(u"\u0436", u"\u0416"), 0);
  // StartsText and EndsText take the part first and the text second, while ContainsText below
  // takes the text first. Swapping the arguments still compiles, so check the order when adding
  // cases.
  EXPECT_TRUE(StartsText(u"C:\\WIN", u"c:\\windows"));
  EXPECT_TRUE(EndsText(u".EXE", u"a.exe"));
  EXPECT_FALSE(EndsText(u"long.exe", u"exe"));
  EXPECT_TRUE(ContainsText(u"Program Files", u"files"));
}

// Without rfReplaceAll only the first match changes, and what counts as a match depends on
// rfIgnoreCase: in "aXbxc" the first match for "x" is the small x, or the capital X when case is
// ignored. The search goes on after each match, so "aaa" with "aa" replaced by "b" gives "ba". An
// empty pattern changes nothing.
TEST(Strings, StringReplaceFlags) {
  struct {
    const char16_t *s, *from, *to;
    TReplaceFlags flags;
    const char16_t* want;
  } cases[] = {
      {u"aXbxc", u"x", u"-", 0, u"aXb-c"},
      {u"aXbxc", u"x", u"-", rfReplaceAll, u"aXb-c"},
      {u"aXbxc", u"x", u"-", rfReplaceAll | rfIgnoreCase, u"a-b-c"},
      {u"aXbxc", u"x", u"-", rfIgnoreCase, u"a-bxc"},
      {u"aaa", u"aa", u"b", rfReplaceAll, u"ba"},
      {u"abc", u"abc", u"", rfReplaceAll, u""},  // the pattern is the whole text
      {u"abc", u"", u"x", rfReplaceAll, u"abc"},
      {u"abc", u"X", u"y", rfReplaceAll | rfIgnoreCase, u"abc"},  // nothing found
      {u"\u0416\u0436", u"\u0436", u"z", rfReplaceAll | rfIgnoreCase, u"zz"},
      {u"xx", u"x", u"xx", rfReplaceAll, u"xxxx"},  // no re-scan of the replacement
  };
  for (auto& c : cases) EXPECT_EQ(StringReplace(c.s, c.from, c.to, c.flags), c.want) << U8(c.s);
}

TEST(Strings, Quoting) {
  EXPECT_EQ(QuotedStr(u"it's"), u"'it''s'");
  EXPECT_EQ(AnsiQuotedStr(u"a\"b", u'"'), u"\"a\"\"b\"");
  EXPECT_EQ(AnsiDequotedStr(u"\"a\"\"b\"", u'"'), u"a\"b");
  EXPECT_EQ(AnsiDequotedStr(u"plain", u'"'), u"plain");
  // Dequoting ends at the closing quote and drops what follows. Text without an opening quote, or
  // with one that is never closed, comes back unchanged, quote included.
  EXPECT_EQ(AnsiDequotedStr(u"\"a\" tail", u'"'), u"a");
  EXPECT_EQ(AnsiDequotedStr(u"\"open", u'"'), u"\"open");
  EXPECT_EQ(AnsiDequotedStr(u"\"\"", u'"'), u"");
  EXPECT_EQ(AnsiDequotedStr(u"", u'"'), u"");
}

TEST(Numbers, IntegerText) {
  EXPECT_EQ(IntToStr(-42), u"-42");
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal
  // before the minus sign is applied.
  EXPECT_EQ(IntToStr(Int64(-9223372036854775807LL - 1)), u"-9223372036854775808");
  EXPECT_EQ(IntToStr(size_t(7)), u"7");
  // The second argument is a minimum number of digits: 255 is padded to four, but nothing is cut
  // when more are needed. For negative values the width of the argument's type decides, eight
  // digits for an Integer and sixteen for an Int64.
  EXPECT_EQ(IntToHex(255, 4), u"00FF");
  EXPECT_EQ(IntToHex(-1, 2), u"FFFFFFFF");  // an Integer in its 32 bits
  EXPECT_EQ(IntToHex(Int64(-1), 0), u"FFFFFFFFFFFFFFFF");
  EXPECT_EQ(IntToHex(uint8_t(0xAB), 1), u"AB");

  // Leading blanks are accepted and trailing ones are not. Hexadecimal text may fill all 32 bits,
  // so $FFFFFFFF reads as -1, whereas decimal text must stay within the signed range and
  // 2147483648 fails. The last row is a full-width digit one, which does not count as a digit.
  struct {
    const char16_t* s;
    bool ok;
    Integer v;
  } cases[] = {{u"123", true, 123},       {u"-123", true, -123},          {u"+7", true, 7},
               {u"  12", true, 12},       {u"12 ", false, 0},             {u"", false, 0},
               {u"-", false, 0},          {u"$FF", true, 255},            {u"0x1f", true, 31},
               {u"$FFFFFFFF", true, -1},  {u"$100000000", false, 0},      {u"2147483647", true, 2147483647},
               {u"2147483648", false, 0}, {u"-2147483648", true, INT32_MIN}, {u"1e3", false, 0},
               {u"12a", false, 0},        {u"$", false, 0},               {u"\uff11", false, 0}};
  for (auto& c : cases) {
    Integer v = 0;
    EXPECT_EQ(TryStrToInt(c.s, v), c.ok) << U8(c.s);
    // The value is checked only after a success, so these rows do not fix what a failed call
    // leaves in v.
    if (c.ok) {
      EXPECT_EQ(v, c.v) << U8(c.s);
    }
  }
  EXPECT_THROW(StrToInt(u"x"), EConvertError);
  EXPECT_EQ(StrToIntDef(u"x", -5), -5);
  EXPECT_EQ(StrToInt64Def(u"9223372036854775807", 0), INT64_MAX);
  // One above the Int64 maximum counts as a failed conversion and gives the default, not a wrapped
  // value.
  EXPECT_EQ(StrToInt64Def(u"9223372036854775808", 3), 3);
}

TEST(Numbers, FloatText) {
  // Fifteen significant digits are the limit: 123456789012345 has fifteen and stays in plain
  // notation, while 1e15 needs sixteen and switches to an exponent. On the small side the switch
  // lies between 0.0001 and 0.00001.
  struct {
    double v;
    const char16_t* want;
  } cases[] = {{5.15, u"5.15"},       {0, u"0"},          {-1.5, u"-1.5"},  {100, u"100"},
               {1.0 / 3, u"0.333333333333333"},            {1e15, u"1E15"},  {123456789012345.0, u"123456789012345"},
               {0.0001, u"0.0001"},   {0.00001, u"1E-5"}, {2.5e-10, u"2.5E-10"}};
  for (auto& c : cases) EXPECT_EQ(FloatToStr(c.v), c.want) << c.v;

  double d = 0;
  // Blanks are accepted on both sides here, unlike in TryStrToInt, which refuses a trailing one.
  EXPECT_TRUE(TryStrToFloat(u" 5.15 ", d));
  EXPECT_EQ(d, 5.15);
  EXPECT_TRUE(TryStrToFloat(u"-1e3", d));
  EXPECT_EQ(d, -1000);
  EXPECT_TRUE(TryStrToFloat(u".5", d));
  EXPECT_EQ(d, 0.5);
  // The decimal separator is a point, so "1,5" fails. "1e999" is well formed but beyond the range
  // of a double, and that is a failure too, not infinity.
  for (const char16_t* bad : {u"", u"1,5", u"abc", u"1e", u"1.2.3", u"1e999"}) EXPECT_FALSE(TryStrToFloat(bad, d)) << U8(bad);
  EXPECT_EQ(StrToFloatDef(u"x", 2.5), 2.5);

  // Halves round away from zero (2.5 gives 3, 0.125 gives 0.13), and a negative value that rounds
  // to zero loses its sign. Sections split by semicolons serve positive, negative and zero values;
  // the negative one supplies its own sign, so -2 becomes "(2.0)". A blank inside the digits is a
  // literal at one fixed place, not a repeating group separator: 1234567 gives "1234 567", and
  // 12.5 has no digits in front of it, so it is left out.
  struct {
    const char16_t* fmt;
    double v;
    const char16_t* want;
  } fmts[] = {{u"0.00", 3.14159, u"3.14"}, {u"0.00", -0.001, u"0.00"},  {u"#,##0", 1234567, u"1,234,567"},
              {u"#,##0.00", 1234.5, u"1,234.50"}, {u"0", 2.5, u"3"}, {u"0.00", 0.125, u"0.13"}, {u"0.0", 9.96, u"10.0"}, {u"0", 0.4, u"0"},    {u"0.##", 1.5, u"1.5"},
              {u"000", 7, u"007"},          {u"#.##", 0.5, u".5"},      {u"0.00 'MB'", 1.25, u"1.25 MB"},
              {u"0.0;(0.0)", -2, u"(2.0)"}, {u"0.0;;zero", 0, u"zero"}, {u"0.00E+00", 12345, u"1.23E+04"},
              {u"# ##0.00", 1234.5, u"1 234.50"}, {u"# ##0.00", 12.5, u"12.50"},
              {u"# ##0.00", 0.25, u"0.25"},       {u"# ##0", 1234567, u"1234 567"}};
  for (auto& f : fmts) EXPECT_EQ(FormatFloat(f.fmt, f.v), f.want) << U8(f.fmt);
}

TEST(Format, DelphiCases) {
  // An explicit index also moves the running position: after "%0:s" the next plain "%s" takes
  // argument 1, hence "b a b". Each star uses up one argument ahead of the value, so 6 and 2 cut
  // "abcdef" to "ab" and pad it to six places. For "%d" the precision is a minimum digit count
  // that excludes the sign, so -7 becomes "-0007".
  struct {
    const char16_t* fmt;
    std::vector<TVarRec> args;
    const char16_t* want;
  } cases[] = {
      {u"%d items", {5}, u"5 items"},
      {u"%5d|%-5d|", {42, 42}, u"   42|42   |"},
      {u"%.4d", {-7}, u"-0007"},
      {u"%x %X %.4x", {255, 255, 10}, u"FF FF 000A"},
      {u"%x", {-1}, u"FFFFFFFF"},
      {u"%u", {-1}, u"4294967295"},
      {u"%s and %s", {u"a", String(u"b")}, u"a and b"},
      {u"%1:s %0:s %s", {u"a", u"b"}, u"b a b"},
      {u"[%*d]", {4, 7}, u"[   7]"},
      {u"[%-*.*s]", {6, 2, u"abcdef"}, u"[ab    ]"},
      {u"%.3s", {u"abcdef"}, u"abc"},
      {u"%f", {1.5}, u"1.50"},
      {u"%.1f", {2.25}, u"2.3"},
      {u"%.0f", {-0.4}, u"0"},
      {u"%e", {1000.0}, u"1.00000000000000E+003"},
      {u"%g", {0.5}, u"0.5"},
      {u"%n", {1234567.891}, u"1,234,567.89"},
      {u"100%%", {}, u"100%"},
      {u"%s", {"ansi"}, u"ansi"},
      {u"%d", {Int64(1) << 40}, u"1099511627776"},
      {u"%p", {reinterpret_cast<const void*>(uintptr_t(0xABC))}, u"00000ABC"},
  };
  for (auto& c : cases) EXPECT_EQ(Format(c.fmt, c.args), c.want) << U8(c.fmt);
}

TEST(Format, MismatchesRaise) {
  EXPECT_THROW(Format(u"%d", {u"x"}), EConvertError);
  EXPECT_THROW(Format(u"%s", {5}), EConvertError);
  // Argument types are matched strictly: even an Integer is refused for "%f", so callers must pass
  // a floating-point value.
  EXPECT_THROW(Format(u"%f", {5}), EConvertError);
  EXPECT_THROW(Format(u"%d %d", {5}), EConvertError);
  EXPECT_THROW(Format(u"%q", {5}), EConvertError);
  EXPECT_THROW(Format(u"abc %", {}), EConvertError);
  EXPECT_THROW(Format(u"%d", {true}), EConvertError);
}

TEST(FileNames, WindowsPaths) {
  // dir is filePath without its last backslash, except at a root, where "C:\" keeps it because
  // "C:" alone means the current folder of that drive. The extension starts at the last dot of the
  // file name, so ".tar.gz" gives ".gz" and the dot in "dir.d" is ignored. For a network path the
  // drive is server plus share.
  struct {
    const char16_t *path, *name, *filePath, *dir, *ext, *drive;
  } cases[] = {
      {u"C:\\Windows\\notepad.exe", u"notepad.exe", u"C:\\Windows\\", u"C:\\Windows", u".exe", u"C:"},
      {u"C:\\boot.ini", u"boot.ini", u"C:\\", u"C:\\", u".ini", u"C:"},
      {u"C:file.txt", u"file.txt", u"C:", u"C:", u".txt", u"C:"},
      {u"\\\\srv\\share\\a\\b.tar.gz", u"b.tar.gz", u"\\\\srv\\share\\a\\", u"\\\\srv\\share\\a", u".gz",
       u"\\\\srv\\share"},
      {u"C:\\dir.d\\noext", u"noext", u"C:\\dir.d\\", u"C:\\dir.d", u"", u"C:"},
      {u"name", u"name", u"", u"", u"", u""},
      {u"C:\\a\\", u"", u"C:\\a\\", u"C:\\a", u"", u"C:"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(ExtractFileName(c.path), c.name) << U8(c.path);
    EXPECT_EQ(ExtractFilePath(c.path), c.filePath) << U8(c.path);
    EXPECT_EQ(ExtractFileDir(c.path), c.dir) << U8(c.path);
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << U8(c.path);
    EXPECT_EQ(ExtractFileDrive(c.path), c.drive) << U8(c.path);
  }
  EXPECT_EQ(ChangeFileExt(u"C:\\a.b\\c.txt", u".bak"), u"C:\\a.b\\c.bak");
  // With no extension to replace, the new one is appended; the dot in the folder name must not be
  // taken for the start of an extension.
  EXPECT_EQ(ChangeFileExt(u"C:\\a.b\\c", u".bak"), u"C:\\a.b\\c.bak");
  EXPECT_EQ(ChangeFileExt(u"c.txt", u""), u"c");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"C:\\a"), u"C:\\a\\");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"C:\\a\\"), u"C:\\a\\");
  EXPECT_EQ(ExcludeTrailingPathDelimiter(u"C:\\a\\"), u"C:\\a");
  EXPECT_EQ(ExcludeTrailingPathDelimiter(u""), u"");
}

TEST(Real48, RoundTripsTypicalValues) {
  for (double v : {5.15, 1.0, -1.0, 0.5, 100.25, 3.14159265358979, 1e10, -2.5e-20, 123456.789}) {
    uint8_t b[6];
    DoubleToReal48(v, b);
    double back = Real48ToDouble(b);
    // Six bytes hold fewer mantissa bits than a double, so the value returns slightly changed. The
    // margin is relative because the inputs run from 1e-20 to 1e10.
    EXPECT_NEAR(back, v, std::fabs(v) * 4e-12) << v;
    uint8_t again[6];
    DoubleToReal48(back, again);
    // Precision may be lost only once: back already fits the six-byte form, so converting it again
    // must give identical bytes.
    EXPECT_EQ(0, memcmp(b, again, 6)) << v;
  }
  // 1.0: exponent byte 0x81, mantissa zero; 5.15 as it is stored in database headers
  uint8_t one[6];
  DoubleToReal48(1.0, one);
  const uint8_t wantOne[6] = {0x81, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(one, wantOne, 6));
  // Exponent byte 0x83 is 131, less the bias of 129 gives 2, so the factor is 4. The mantissa runs
  // from low to high byte, and 0x24 with the bytes below it adds about 0.2875 to the implied 1: 4
  // * 1.2875 = 5.15.
  const uint8_t stored515[6] = {0x83, 0xCD, 0xCC, 0xCC, 0xCC, 0x24};
  EXPECT_NEAR(Real48ToDouble(stored515), 5.15, 1e-11);
  uint8_t b515[6];
  DoubleToReal48(5.15, b515);
  // The lowest mantissa byte is 0xCD where the repeating pattern would give 0xCC, so the
  // conversion has to round; cutting off the extra bits would fail here.
  EXPECT_EQ(0, memcmp(b515, stored515, 6));
  // the stored 5.15 reads back a little above the double 5.15: version checks compare with a margin
  EXPECT_GT(Real48ToDouble(stored515), 5.15);
  EXPECT_EQ(CompareValue(Real48ToDouble(stored515), 5.15, 1e-9), 0);
  uint8_t z[6];
  DoubleToReal48(0, z);
  EXPECT_EQ(Real48ToDouble(z), 0.0);
  DoubleToReal48(1e-50, z);  // below the format's range
  EXPECT_EQ(Real48ToDouble(z), 0.0);
  DoubleToReal48(1e300, z);  // saturates
  // Only a lower bound is checked; the largest value of the format is about 1.7e38.
  EXPECT_GT(Real48ToDouble(z), 1e38);
}

TEST(Dates, EncodeDecodeAndText) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  // Day 0 is 30.12.1899. 1.1.2000 is day 36526, and 31 days of January plus 29 of February lead to
  // 36586, so this fails if 2000 is not treated as a leap year.
  EXPECT_EQ(EncodeDate(2000, 3, 1), 36586.0);
  EXPECT_THROW(EncodeDate(2001, 2, 29), EConvertError);
  EXPECT_NO_THROW(EncodeDate(2000, 2, 29));
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);

  TDateTime dt = EncodeDateTime(2024, 2, 29, 13, 5, 9, 250);
  Word y, m, d, h, n, s, ms;
  DecodeDateTime(dt, y, m, d, h, n, s, ms);
  EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, ms}), (std::vector<int>{2024, 2, 29, 13, 5, 9, 250}));
  EXPECT_EQ(DateTimeToStr(dt), u"29.02.2024 13:05:09");
  EXPECT_EQ(DateToStr(dt), u"29.02.2024");
  EXPECT_EQ(TimeToStr(dt), u"13:05:09");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 1, 2)), u"02.01.2024 00:00:00");

  // Before 1899 the fraction counts forward from the (negative) day: -1.25 is 29.12.1899 06:00
  EXPECT_EQ(DateTimeToStr(-1.25), u"29.12.1899 06:00:00");
  // On a negative day the time is subtracted: -1 and 6/24 make -1.25. Adding it would give -0.75,
  // which stands for 18:00 on the following day.
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  // a time that rounds up to midnight moves to the next day instead of showing 24:00
  EXPECT_EQ(DateTimeToStr(EncodeDate(2020, 1, 1) - 0.1 / 86400000.0 * 3), u"01.01.2020 00:00:00");
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 6, 9)), 1);  // a Sunday
}

TEST(Dates, ParseFixedForm) {
  struct {
    const char16_t* s;
    bool ok;
    // The normalised text of the parsed value, with missing time parts as zero. It is null in the
    // rejected rows, so it may be read only when ok is set.
    const char16_t* back;
  } cases[] = {{u"29.02.2024 13:05:09", true, u"29.02.2024 13:05:09"},
               {u"1.2.2024", true, u"01.02.2024 00:00:00"},
               {u" 01.02.2024 7:08 ", true, u"01.02.2024 07:08:00"},
               {u"2024-02-01 07:08:09", true, u"01.02.2024 07:08:09"},
               {u"31.02.2024", false, nullptr},
               {u"01.13.2024", false, nullptr},
               {u"01.02.2024 25:00", false, nullptr},
               {u"01.02.2024x", false, nullptr},
               {u"", false, nullptr},
               {u"garbage", false, nullptr}};
  for (auto& c : cases) {
    TDateTime dt = 0;
    EXPECT_EQ(TryStrToDateTime(c.s, dt), c.ok) << U8(c.s);
    if (c.ok) {
      EXPECT_EQ(DateTimeToStr(dt), c.back) << U8(c.s);
    }
  }
  EXPECT_THROW(StrToDateTime(u"x"), EConvertError);
  EXPECT_EQ(StrToDateTimeDef(u"x", 7.0), 7.0);
  EXPECT_EQ(StrToDate(u"30.12.1899"), 0.0);
  TDateTime t;
  // The digits after the point are a fraction of a second, so ".5" means 500 milliseconds and not
  // 5.
  EXPECT_TRUE(TryStrToTime(u"10:30:15.5", t));
  EXPECT_EQ(FormatDateTime(u"hh:nn:ss.zzz", t), u"10:30:15.500");
  EXPECT_FALSE(TryStrToDate(u"30.12.1899 10:00", t));
}

TEST(Dates, FormatDateTimeTokens) {
  // Month 7 and minute 6 differ, so an m read as the wrong one of the two shows up. Hour 15 tells
  // the 24-hour clock from the 12-hour one: an am/pm mark later in the format turns the earlier h
  // into 3.
  TDateTime dt = EncodeDateTime(2023, 7, 4, 15, 6, 7, 89);
  struct {
    const char16_t *fmt, *want;
  } cases[] = {{u"yyyy-mm-dd", u"2023-07-04"},
               {u"yy/m/d", u"23.7.4"},
               {u"hh:mm", u"15:06"},  // m after h is minutes
               {u"h:n:s", u"15:6:7"},
               {u"zzz", u"089"},
               {u"h:nn am/pm", u"3:06 pm"},
               {u"hh AMPM", u"03 PM"},
               {u"dddd, mmmm d", u"Tuesday, July 4"},
               {u"ddd mmm", u"Tue Jul"},
               {u"'year' yyyy \"at\" hh", u"year 2023 at 15"},
               {u"c", u"04.07.2023 15:06:07"},
               {u"ddddd", u"04.07.2023"},
               {u"dd.mm.yyyy hh:mm:ss", u"04.07.2023 15:06:07"},
               {u"YYYYMMDD_HHNNSS", u"20230704_150607"},
               {u"DD.MM.YYYY  H:NN:SS", u"04.07.2023  15:06:07"}};
  for (auto& c : cases) EXPECT_EQ(FormatDateTime(c.fmt, dt), c.want) << U8(c.fmt);
  // "c" leaves the time out when it is exactly midnight, unlike DateTimeToStr, which writes
  // 00:00:00.
  EXPECT_EQ(FormatDateTime(u"c", EncodeDate(2023, 7, 4)), u"04.07.2023");
}

TEST(Dates, ArithmeticAndConversions) {
  TDateTime a = EncodeDateTime(2024, 1, 1, 12, 0, 0, 0);
  EXPECT_EQ(DateTimeToStr(IncDay(a, 31)), u"01.02.2024 12:00:00");
  EXPECT_EQ(DateTimeToStr(IncDay(a, -1)), u"31.12.2023 12:00:00");
  EXPECT_EQ(DaysBetween(a, IncDay(a, 10)), 10);
  EXPECT_EQ(DaysBetween(IncDay(a, 10), a), 10);
  // Only complete days count, so 0.999 of a day is 0, and the argument order does not matter.
  EXPECT_EQ(DaysBetween(a, a + 0.999), 0);
  EXPECT_EQ(SecondsBetween(a, IncSecond(a, 90)), 90);
  // across 30.12.1899 the negative representation still gives linear differences
  EXPECT_EQ(HoursBetween(-1.25, 0.25), 24);
  EXPECT_EQ(DateTimeToStr(IncHour(-1.25, 24)), u"30.12.1899 06:00:00");

  EXPECT_EQ(DateTimeToUnix(EncodeDate(1970, 1, 1)), 0);
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2001, 9, 9, 1, 46, 40, 0)), 1000000000);
  EXPECT_EQ(DateTimeToStr(UnixToDateTime(1000000000)), u"09.09.2001 01:46:40");
  EXPECT_EQ(DateTimeToStr(UnixToDateTime(-86400)), u"31.12.1969 00:00:00");

  // File times count 100-nanosecond steps from 1.1.1601: 145731 days of 864000000000 steps each.
  const UInt64 ft2000 = 125911584000000000ULL;  // 1.1.2000 00:00 UTC
  EXPECT_EQ(DateTimeToFileTime(EncodeDate(2000, 1, 1)), ft2000);
  EXPECT_EQ(FileTimeToDateTime(ft2000), EncodeDate(2000, 1, 1));
  EXPECT_EQ(DateTimeToStr(FileTimeToDateTime(0)), u"01.01.1601 00:00:00");
  // The result is unsigned and cannot express earlier dates, so they become 0.
  EXPECT_EQ(DateTimeToFileTime(EncodeDate(1500, 1, 1)), 0u);  // before the epoch

  TDateTime dos = EncodeDateTime(2010, 5, 17, 8, 30, 42, 0);
  Integer fd = DateTimeToFileDate(dos);
  // The date fills the high 16 bits with years since 1980 (30), month and day; the low half holds
  // hour, minute and seconds in steps of two, so 42 is stored as 21. An odd second would not
  // survive the round trip on the next line.
  EXPECT_EQ(uint32_t(fd), (uint32_t((30 << 9) | (5 << 5) | 17) << 16) | (8 << 11) | (30 << 5) | 21);
  EXPECT_EQ(FileDateToDateTime(fd), dos);
  EXPECT_EQ(FileDateToDateTime(0), 0.0);  // month 0 is no date
  EXPECT_EQ(DateTimeToFileDate(EncodeDate(1970, 1, 1)), 0);
}

TEST(Dates, NowIsRecent) {
  TDateTime n = Now();
  EXPECT_GT(n, EncodeDate(2020, 1, 1));
  EXPECT_EQ(Date(), std::floor(Date()));  // no time part
  // One hour of slack, as a fraction of a day, keeps a slow run from failing.
  EXPECT_LT(std::fabs(Now() - n), 1.0 / 24);
}

TEST(Utf16, FromLittleEndianBytes) {
  const uint8_t b[] = {'A', 0, 0x16, 0x04, 0, 0, 'z', 0, 'x'};
  // The length is given because the text contains a zero that would otherwise end the literal. The
  // ninth byte is half a code unit and is dropped.
  EXPECT_EQ(UTF16LEToString(b, sizeof b), String(u"A\u0416\0z", 4));
  // With the third argument set, reading stops at the first zero unit, so the z is not reached.
  EXPECT_EQ(UTF16LEToString(b, sizeof b, true), u"A\u0416");
  EXPECT_EQ(StringToUTF16LE(u"A\u0416"), (TBytes{'A', 0, 0x16, 0x04}));
}
