/*
 * Checks conversion between UTF-16 strings and code page bytes in both directions, by fixed byte
 * tables, by round trips and, for 1252, against iconv itself. The lossy conversion puts "?" for
 * what a page lacks, while the Try form refuses and leaves its output alone. The current ANSI and
 * OEM pages are process-wide, and the test that changes them sets 1252 and 850 again at its end,
 * which later checks of CP_ACP rely on.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <thread>

#include "rtl/CodePages.h"

TEST(CodePages, CyrillicInWindowsAndDosPages) {
  const String privet = u"\u041f\u0440\u0438\u0432\u0435\u0442 \u0451\u0401";
  struct {
    Cardinal cp;
    std::string bytes;
  } cases[] = {{1251, "\xCF\xF0\xE8\xE2\xE5\xF2 \xB8\xA8"},
               {866, "\x8F\xE0\xA8\xA2\xA5\xE2 \xF1\xF0"},
               {20866, "\xF0\xD2\xC9\xD7\xC5\xD4 \xA3\xB3"},
               {65001, UTF8Encode(privet)}};
  for (auto& c : cases) {
    EXPECT_EQ(StringToCodePage(privet, c.cp), c.bytes) << c.cp;
    EXPECT_EQ(CodePageToString(c.bytes, c.cp), privet) << c.cp;
  }
}

TEST(CodePages, MissingCharactersBecomeQuestionMarks) {
  String s = u"a\u20ac\u4e2db";
  s += char16_t(0xD83D);
  s += char16_t(0xDE00);  // one character outside the BMP: one '?'
  EXPECT_EQ(StringToCodePage(s, 866), "a??b?");
  // U+20AC is the byte 80 in page 1252 but missing from 866 and 932, while U+4E2D exists only in
  // 932 of the three, as the pair 92 86.
  EXPECT_EQ(StringToCodePage(s, 1252), "a\x80?b?");
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // escape \x86.
  EXPECT_EQ(StringToCodePage(s, 932),
            "a?\x92\x86"
            "b?");
}

TEST(CodePages, UndefinedBytesSurviveARoundTrip) {
  std::string bytes;
  for (int b = 1; b < 256; ++b) bytes += char(b);
  // These pages use one byte per character, so the text must be as long as the bytes. A byte the
  // page leaves undefined becomes the character of the same value, as 81 does below, and so finds
  // its way back.
  for (Cardinal cp : {1250u, 1251u, 1252u, 1253u, 1255u, 437u, 850u, 866u}) {
    String text = CodePageToString(bytes, cp);
    ASSERT_EQ(text.size(), bytes.size()) << cp;
    EXPECT_EQ(StringToCodePage(text, cp), bytes) << cp;
  }
  EXPECT_EQ(CodePageToString("\x81", 1252), u"\u0081");
}

// The ANSI page most machines have is known without iconv: each byte reads as iconv reads it (a
// byte iconv leaves undefined as the character of the same value), and every text goes back.
TEST(CodePages, TheWindowsLatinPageReadsAsIconvReadsIt) {
  iconv_t cd = iconv_open("UTF-16LE", "CP1252");
  if (cd == iconv_t(-1)) GTEST_SKIP() << "iconv has no CP1252 here";
  for (int b = 0; b < 256; ++b) {
    // Calling iconv with null buffers resets the descriptor, so a byte that failed to convert
    // cannot affect the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = char(b);
    char out[8];
    char* ip = &in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    // A byte counts as defined only if iconv succeeds and writes exactly one UTF-16 unit, leaving
    // 6 of the 8 output bytes free.
    const bool defined = iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && ol == sizeof out - 2;
    // The output is UTF-16LE, so the first byte is the low half: AC 20 becomes 20AC.
    const char16_t expected =
        defined ? char16_t(uint8_t(out[0]) | uint8_t(out[1]) << 8) : char16_t(b);
    const String got = CodePageToString(std::string(1, char(b)), 1252);
    ASSERT_EQ(got.size(), 1u) << b;
    EXPECT_EQ(int(got[0]), int(expected)) << b;
    EXPECT_EQ(StringToCodePage(got, 1252), std::string(1, char(b))) << b;
  }
  iconv_close(cd);
  AnsiString bytes;
  EXPECT_TRUE(TryStringToCodePage(u"€Ÿÿ", 1252, bytes));
  EXPECT_EQ(bytes, "\x80\x9f\xff");
  EXPECT_FALSE(TryStringToCodePage(u"Ж", 1252, bytes));
}

TEST(CodePages, MultiByteAndBadSequences) {
  EXPECT_EQ(StringToCodePage(u"\u65e5\u672c", 932), "\x93\xfa\x96\x7b");
  EXPECT_EQ(CodePageToString("\x93\xfa\x96\x7b", 932), u"\u65e5\u672c");
  // 93 opens a two-byte character in page 932; with no second byte the remainder becomes a single
  // "?".
  EXPECT_EQ(CodePageToString("a\x93", 932), u"a?");  // cut short
  EXPECT_EQ(CodePageToString("\xc4\xe3\xba\xc3", 936), u"\u4f60\u597d");
}

TEST(CodePages, CurrentPagesAndUnknownPages) {
  EXPECT_EQ(GetAnsiCodePage(), 1252u);
  EXPECT_EQ(GetOemCodePage(), 850u);
  SetAnsiCodePage(1251);
  SetOemCodePage(866);
  EXPECT_EQ(AnsiToString("\xCF"), u"\u041f");
  EXPECT_EQ(StringToAnsi(u"\u041f"), "\xCF");
  EXPECT_EQ(OemToString("\x8F"), u"\u041f");
  EXPECT_EQ(StringToOem(u"\u041f"), "\x8F");
  // CP_ACP is looked up at the time of the call, so it follows the page set above.
  EXPECT_EQ(CodePageToString("\xCF", CP_ACP), u"\u041f");
  std::thread([] { EXPECT_EQ(AnsiToString("\xCF"), u"\u041f"); }).join();  // process-wide
  // Without this reset the changed pages would carry over into every later test of the same
  // process.
  SetAnsiCodePage(1252);
  SetOemCodePage(850);
  EXPECT_EQ(AnsiToString("\xCF"), u"\u00cf");

  EXPECT_TRUE(IsCodePageSupported(1251));
  EXPECT_FALSE(IsCodePageSupported(12345));
  EXPECT_EQ(CodePageToString("a\xe9", 12345), u"a\u00e9");  // unknown: bytes as Latin-1
  // An unknown page can still write characters up to 255 as single bytes; U+0416 lies above that
  // and becomes "?".
  EXPECT_EQ(StringToCodePage(u"a\u00e9\u0416", 12345), "a\xe9?");
  EXPECT_EQ(CodePageIconvName(28595), "ISO-8859-5");
}

TEST(CodePages, LosslessConversionAndDeclarationNames) {
  // Names of three scripts: each page holds its own, only UTF-8 holds all three.
  const String cyrillic = u"\u0422\u0435\u0441\u0442", german = u"M\u00fcller",
               greek = u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac";
  const struct {
    Cardinal cp;
    bool cyrillic, german, greek;
  } cases[] = {{1251, true, false, false},
               {1252, false, true, false},
               {1253, false, false, true},
               {65001, true, true, true}};
  for (const auto& c : cases) {
    // The same variable serves three calls, so its content is compared only where the last one,
    // the Greek one, succeeds.
    AnsiString out = "kept";
    EXPECT_EQ(TryStringToCodePage(cyrillic, c.cp, out), c.cyrillic) << c.cp;
    EXPECT_EQ(TryStringToCodePage(german, c.cp, out), c.german) << c.cp;
    EXPECT_EQ(TryStringToCodePage(greek + u"?", c.cp, out), c.greek) << c.cp;  // a real "?" stays
    if (c.greek) {
      EXPECT_EQ(CodePageToString(out, c.cp), greek + u"?");
    }
  }
  AnsiString out = "kept";
  EXPECT_FALSE(TryStringToCodePage(String(1, char16_t(0xD800)), 65001, out));  // a lone surrogate
  // A failed conversion must not touch the output, so a caller may keep a default in it; an empty
  // text is a success and does clear it.
  EXPECT_EQ(out, "kept");
  EXPECT_TRUE(TryStringToCodePage(u"", 1252, out));
  EXPECT_EQ(out, "");

  const struct {
    Cardinal cp;
    const char* name;
  } names[] = {{1251, "windows-1251"},
               {1252, "windows-1252"},
               {65001, "utf-8"},
               {932, "Shift_JIS"},
               {866, "IBM866"},
               {28595, "ISO-8859-5"},
               {20866, "KOI8-R"},
               {850, ""},
               {12345, ""}};
  // An empty name means there is none to declare, not that the page is unusable: 850 converts in
  // the round-trip test above yet has none.
  for (const auto& n : names) EXPECT_EQ(CodePageCharsetName(n.cp), n.name) << n.cp;
  EXPECT_EQ(CodePageCharsetName(CP_ACP), "windows-1252");
}
