/*
 * Checks how TEmailParser turns the bytes of a mail into a flat list of leaf parts, and how parts
 * and bare uuencoded text decode. The usual path runs a mail through Parse, which returns the
 * parser's MailParts, and then hands a part to Decode, which extracts it with a second parser that
 * has seen no mail; a part must therefore carry its own encoding and body. Tests that read the
 * limit flags or PartsCount keep the parser itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "core/zHash.h"
#include "engine/zEmailParser.h"
#include "rtl/Classes.h"
#include "support/TestSupport.h"

namespace {

// EXPECT is needed here, since the fatal ASSERT form compiles only in void functions. A failed
// parse is recorded and whatever parts exist still go back to the caller.
std::vector<TMailPart> Parse(const std::string& mail) {
  TBytesStream in(TBytes(mail.begin(), mail.end()));
  TEmailParser p;
  EXPECT_TRUE(p.ParseEmail(in));
  return p.MailParts;
}

// Extracts with a parser that never parsed, so the result depends on the part handed in.
// QuotedPrintableEdges relies on this to decode a part it fills in by hand.
std::string Decode(const TMailPart& part) {
  TEmailParser p;
  TMemoryStream ms;
  EXPECT_TRUE(p.ExtractToStream(part, ms));
  return std::string(ms.Bytes().begin(), ms.Bytes().end());
}

std::string U8(const String& s) { return UTF8Encode(s); }

// An array, not a pointer, because a later test takes its length with sizeof. The first b1 part
// opens an inner b2 multipart, so there are two containers and four leaves; preamble and epilogues
// belong to no leaf.
const char kMixed[] =
    "From: a@example.org\r\n"
    "Subject: test\r\n"
    "Content-Type: multipart/mixed;\r\n"
    "\tboundary=\"b1\"\r\n"
    "\r\n"
    "This is the preamble.\r\n"
    "--b1\r\n"
    "Content-Type: multipart/alternative; boundary=b2\r\n"
    "\r\n"
    "--b2\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "plain text\r\n"
    "--b2\r\n"
    "Content-Type: text/html\r\n"
    "Content-Transfer-Encoding: Quoted-Printable \r\n"
    "\r\n"
    "<p>=41=42 soft=\r\n"
    "break</p>\r\n"
    "--b2--\r\n"
    "inner epilogue, skipped\r\n"
    "--b1\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"setup.exe\"\r\n"
    "\r\n"
    "TVqQAAMAAAAE\r\n"
    "AAAA//8AAA==\r\n"
    "--b1\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Transfer-Encoding: x-uue\r\n"
    "Content-Disposition: attachment; filename=cat.txt; size=3\r\n"
    "\r\n"
    "begin 644 cat.txt\r\n"
    "#0V%T\r\n"
    "`\r\n"
    "end\r\n"
    "--b1--\r\n"
    "epilogue\r\n";

TEST(EmailParser, SplitsNestedMultipartsDepthFirst) {
  const auto parts = Parse(kMixed);
  ASSERT_EQ(parts.size(), 4u);
  // Inner alternative parts first, then the outer parts after the inner closing line.
  EXPECT_EQ(U8(parts[0].Body), "plain text\r\n");
  // A nameless part of a multipart keeps an empty name; SinglePartMails shows that a mail read as
  // one part gets MainBody instead.
  EXPECT_EQ(parts[0].FileName, u"");
  EXPECT_EQ(U8(parts[0].Header), "Content-Type: text/plain\r\n");
  // The mail writes the value with capitals and a trailing blank; the stored form is lower case
  // and trimmed.
  EXPECT_EQ(parts[1].Encoding, u"quoted-printable");
  // =41 and =42 become A and B, and the = at the line end vanishes with its break, joining soft
  // and break. The break before the closing delimiter stays in the part, and the inner epilogue
  // must not appear.
  EXPECT_EQ(Decode(parts[1]), "<p>AB softbreak</p>\r\n");
  EXPECT_EQ(parts[2].Encoding, u"base64");
  EXPECT_EQ(parts[2].FileName, u"setup.exe");
  EXPECT_EQ(Decode(parts[2]), DecodeBase64("TVqQAAMAAAAEAAAA//8AAA=="));
  EXPECT_EQ(Decode(parts[2]).substr(0, 2), "MZ");
  // Parameters after an unquoted name are parameters of their own.
  EXPECT_EQ(parts[3].FileName, u"cat.txt");
  // The count # is 35 - 32 = 3 bytes; 0V%T gives the six-bit values 16, 54, 5 and 52, which join
  // into the bytes 67, 97 and 116, that is Cat.
  EXPECT_EQ(Decode(parts[3]), "Cat");
}

// Here the parser yields exactly one part, even for empty input. Body holds the text still
// encoded, with bare LF turned into CR LF; decoded is what extraction writes. An unknown encoding
// leaves Body filled but extracts nothing, and the name falls back to MainBody unless a header
// gives one.
TEST(EmailParser, SinglePartMails) {
  struct Case {
    const char* what;
    std::string mail;
    const char* body;
    const char* fileName;
    const char* decoded;
  } cases[] = {
      // A multipart whose boundary never occurs is read as one part: nothing of it is lost.
      {"boundary that never occurs",
       "Content-Type: multipart/mixed; boundary=zz\r\n\r\n--b1\r\nX: 1\r\n\r\none\r\n",
       "--b1\r\nX: 1\r\n\r\none\r\n", "MainBody", "--b1\r\nX: 1\r\n\r\none\r\n"},
      {"lines of the body keep their breaks", "Subject: s\r\n\r\nline one\nline two\r\n",
       "line one\r\nline two\r\n", "MainBody", "line one\r\nline two\r\n"},
      {"uuencoded body", "Content-Transfer-Encoding: x-uue\n\nbegin 644 c.exe\n#0V%T\n`\nend\n",
       "begin 644 c.exe\r\n#0V%T\r\n`\r\nend\r\n", "MainBody", "Cat"},
      {"base64 body",
       "Content-Transfer-Encoding: BASE64\r\nContent-Disposition: inline; filename=a.bin\r\n\r\n"
       "SGVs\r\nbG8=\r\n",
       "SGVs\r\nbG8=\r\n", "a.bin", "Hello"},
      {"unknown encoding gives nothing", "Content-Transfer-Encoding: x-gzip64\r\n\r\nabc\r\n",
       "abc\r\n", "MainBody", ""},
      {"header only", "Subject: nothing else\r\n", "", "MainBody", ""},
      {"empty file", "", "", "MainBody", ""},
  };
  for (const auto& c : cases) {
    const auto parts = Parse(c.mail);
    ASSERT_EQ(parts.size(), 1u) << c.what;
    EXPECT_EQ(U8(parts[0].Body), c.body) << c.what;
    EXPECT_EQ(U8(parts[0].FileName), c.fileName) << c.what;
    EXPECT_EQ(Decode(parts[0]), c.decoded) << c.what;
  }
}

// Parse also expects success from the parser, so a mail whose only part never gets past its header
// must parse without error and still give zero parts. Once the blank line has been seen, the part
// counts even without a closing delimiter.
TEST(EmailParser, BoundaryRules) {
  struct Case {
    const char* what;
    std::string mail;
    size_t parts;
  } cases[] = {
      {"folded boundary header",
       "Content-Type: multipart/mixed;\r\n boundary=\"b1\"\r\n\r\n--b1\r\nX: "
       "1\r\n\r\none\r\n--b1--\r\n",
       1},
      {"boundary with further parameters",
       "Content-Type: multipart/mixed; boundary = \"q\"; charset=x\r\n\r\n--q\r\nX: "
       "1\r\n\r\na\r\n--q\r\nX: 2\r\n\r\nb\r\n--q--\r\n",
       2},
      {"no closing line: the last part runs to the end",
       "Content-Type: multipart/mixed; boundary=q\r\n\r\n--q\r\nX: 1\r\n\r\na\r\nb\r\n", 1},
      {"part whose header reaches the end is dropped",
       "Content-Type: multipart/mixed; boundary=q\r\n\r\n--q\r\nX: 1\r\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.mail).size(), c.parts) << c.what;
}

// Level i opens a part of boundary b(i) whose header declares b(i+1), so 20000 multiparts lie
// inside one another and the leaf belongs to b20000. A parser that recursed once per level without
// a limit would need a stack frame for each.
TEST(EmailParser, DeepNestingEndsWithoutExhaustingTheStack) {
  std::string mail = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
  const int depth = 20000;
  for (int i = 0; i < depth; ++i)
    mail += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=b" +
            std::to_string(i + 1) + "\r\n\r\n";
  mail += "--b" + std::to_string(depth) + "\r\nX: 1\r\n\r\nleaf\r\n";
  TBytesStream in(TBytes(mail.begin(), mail.end()));
  TEmailParser p;
  ASSERT_TRUE(p.ParseEmail(in));
  ASSERT_EQ(p.MailParts.size(), 1u);
  // The level past the limit is taken as one part holding the rest, and that is said.
  EXPECT_NE(U8(p.MailParts[0].Body).find("leaf"), std::string::npos);
  EXPECT_TRUE(p.DepthLimitReached);
  // The length leaves out the terminating NUL, which would otherwise become the last byte of the
  // mail.
  TBytesStream flat(TBytes(kMixed, kMixed + sizeof kMixed - 1));
  ASSERT_TRUE(p.ParseEmail(flat));
  // The same parser object is used again, so the flag set by the deep mail must be reset by the
  // next parse.
  EXPECT_FALSE(p.DepthLimitReached);
}

// Mails as clients write (and attackers bend) them: each must give the attachment "a.exe" with
// the bytes "MZ!" (base64 TVoh, or the uuencoded #35HA), as a mail client would show it.
TEST(EmailParser, VariantsOfHeadersAndBoundariesReachTheAttachment) {
  const std::string part =
      "Content-Type: application/octet-stream\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"a.exe\"\r\n\r\nTVoh\r\n";
  // Replaces the file name parameter in an otherwise plain mail. The searched text must stay
  // identical to the one in part: if find misses, replace gets npos as its position and throws
  // std::out_of_range.
  auto named = [&](const std::string& param) {
    std::string m =
        "Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\n" + part + "--b1--\r\n";
    const std::string old = "filename=\"a.exe\"";
    return m.replace(m.find(old), old.size(), param);
  };
  // header has to end with its own line break; the one added here makes the blank line that closes
  // the mail header. b is the boundary after decoding: the pieces ab and %63d join to abcd, as %63
  // is c, while b%31 gives the default b1.
  auto mixed = [&](const std::string& header, const std::string& b = "b1") {
    return header + "\r\n--" + b + "\r\nContent-Type: text/plain\r\n\r\nhi\r\n--" + b + "\r\n" +
           part + "--" + b + "--\r\n";
  };
  struct Case {
    const char* what;
    std::string mail;
  } cases[] = {
      {"type in another letter case", mixed("Content-Type: Multipart/Mixed; boundary=b1\r\n")},
      {"header names in any case", mixed("content-TYPE: multipart/mixed; BOUNDARY=\"b1\"\r\n")},
      {"a comment in the value",
       mixed("Content-Type: multipart/mixed (a comment; x=y); boundary=b1\r\n")},
      {"a boundary followed by ;", mixed("Content-Type: multipart/mixed; boundary=b1;\r\n")},
      {"a quoted boundary followed by ;",
       mixed("Content-Type: multipart/mixed; boundary=\"b1\";\r\n")},
      {"RFC 2231 extended boundary",
       mixed("Content-Type: multipart/mixed; boundary*=us-ascii'en'b%31\r\n")},
      {"RFC 2231 boundary in pieces",
       mixed("Content-Type: multipart/mixed;\r\n boundary*0=\"ab\";\r\n boundary*1*=%63d\r\n",
             "abcd")},
      {"two boundary parameters, the second used",
       mixed("Content-Type: multipart/mixed; boundary=fake; boundary=b1\r\n")},
      {"two Content-Type headers, the second multipart",
       mixed("Content-Type: text/plain\r\nContent-Type: multipart/mixed; boundary=b1\r\n")},
      {"a space before the colon", mixed("Content-Type : multipart/mixed; boundary=b1\r\n")},
      {"a comment before the colon",
       mixed("Content-Type (the parts): multipart/mixed; boundary=b1\r\n")},
      {"nested comments in the name and the value",
       mixed("Content-Type (a (b) c): multipart/mixed (x (y) z); (p) boundary=(q) b1\r\n")},
      // Both boundaries occur: the first reading sees the attachment as text inside its only
      // part, the second reading reaches it.
      {"two boundary parameters that both occur",
       "Content-Type: multipart/mixed; boundary=b0; boundary=b1\r\n\r\n--b0\r\n"
       "Content-Type: text/plain\r\n\r\nhi\r\n--b1\r\n" +
           part + "--b1--\r\n--b0--\r\n"},
      {"two multipart Content-Type headers that both occur",
       "Content-Type: multipart/mixed; boundary=b0\r\nContent-Type: multipart/mixed; "
       "boundary=b1\r\n\r\n--b0\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b1\r\n" +
           part + "--b1--\r\n--b0--\r\n"},
      {"the boundary folded on a line of its own",
       mixed("Content-Type: multipart/mixed\r\n\tboundary=b1\r\n")},
      {"delimiter lines with trailing blanks",
       "Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1  \r\n" + part + "--b1-- \r\n"},
      {"the name in Content-Type only",
       "Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\n"
       "Content-Type: application/x-msdownload; name=\"a.exe\"\r\n"
       "Content-Transfer-Encoding: BASE64 (binary)\r\n\r\nTVoh\r\n--b1--\r\n"},
      {"an RFC 2231 file name", named("filename*=UTF-8''%61.exe")},
      {"an RFC 2047 file name", named("filename=\"=?UTF-8?B?YS5leGU=?=\"")},
      {"a file name with folders", named("filename=\"C:\\\\tmp\\\\a.exe\"")},
      {"a host path as the file name", named("filename=/tmp/x/a.exe")},
      {"an inner multipart without its closing line",
       "Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\n"
       "Content-Type: multipart/alternative; boundary=b2\r\n\r\n--b2\r\n"
       "Content-Type: text/plain\r\n\r\nhi\r\n--b1\r\n" +
           part + "--b1--\r\n"},
  };
  for (const auto& c : cases) {
    const auto parts = Parse(c.mail);
    bool found = false;
    for (const auto& p : parts)
      if (p.FileName == u"a.exe" && Decode(p) == "MZ!") found = true;
    EXPECT_TRUE(found) << c.what << ": " << parts.size() << " parts";
  }
  // The uuencode names of the transfer encoding all decode.
  for (const char* enc : {"x-uuencode", "uuencode", "x-uu", "X-UUE", "x-uue"}) {
    const auto parts = Parse(std::string("Subject: s\r\nContent-Transfer-Encoding: ") + enc +
                             "\r\n\r\nbegin 644 a.exe\r\n#35HA\r\n`\r\nend\r\n");
    ASSERT_EQ(parts.size(), 1u) << enc;
    EXPECT_EQ(Decode(parts[0]), "MZ!") << enc;
  }
}

// Readings of one mail by each boundary that occurs: a part two readings give alike is listed
// once, and past the readings the parser makes, the mail says it was not fully split.
TEST(EmailParser, ReadingsByEveryBoundaryThatOccurs) {
  // "b1" and "b1 " name the same delimiter lines: two readings, the same two parts.
  const std::string same =
      "Content-Type: multipart/mixed; boundary=b1; boundary=\"b1 \"\r\n\r\n--b1\r\n"
      "X: 1\r\n\r\none\r\n--b1\r\nX: 2\r\n\r\ntwo\r\n--b1--\r\n";
  // Without merging, the two readings would list four parts.
  EXPECT_EQ(Parse(same).size(), 2u);
  std::string many = "Content-Type: multipart/mixed";
  for (int i = 0; i < 20; ++i) many += "; boundary=m" + std::to_string(i);
  many += "\r\n\r\n";
  // The X value differs from part to part, so merging alike parts cannot lower the count tested
  // below. Without closing lines, each part runs to the end.
  for (int i = 0; i < 20; ++i)
    many += "--m" + std::to_string(i) + "\r\nX: " + std::to_string(i) + "\r\n\r\npart\r\n";
  TBytesStream in(TBytes(many.begin(), many.end()));
  TEmailParser p;
  ASSERT_TRUE(p.ParseEmail(in));
  EXPECT_TRUE(p.ReadingsLimitReached);
  // One part from the first reading and one from each extra one. This holds only while
  // kMaxExtraReadings is below 19, the number of boundaries after the first; a larger limit needs
  // more boundaries in both loops.
  EXPECT_EQ(p.PartsCount(), 1 + TEmailParser::kMaxExtraReadings);
  EXPECT_FALSE(p.DepthLimitReached);
}

// Parts alike at two places of one reading are two parts; one part read by two boundaries is
// one.
TEST(EmailParser, PartsAlikeInOneReadingAreEachListed) {
  const std::string part = "--b1\r\nContent-Type: application/octet-stream\r\n\r\nsame\r\n";
  const auto parts = Parse("Content-Type: multipart/mixed; boundary=b1\r\n\r\n" + part + part +
                           part + "--b1--\r\n");
  ASSERT_EQ(parts.size(), 3u);
  for (const auto& p : parts) EXPECT_EQ(U8(p.Body), "same\r\n");
}

// Every uuencoded file of a body is a part of its own ("#0V%T" is "Cat", "#35HA" "MZ!"): the
// blocks of a uuencoded part (one block keeps the part as it is), the blocks of a plain-text part
// beside it (not when the text begins with its block: the kernel unpacks that text itself), and a
// block without its end line read as far as it goes, said to be cut short.
TEST(EmailParser, EveryUuencodedFileOfABodyIsAPart) {
  const std::string cat = "begin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\n";
  const std::string mz = "begin 755 mz.exe\r\n#35HA\r\n`\r\nend\r\n";
  const std::string uu = "Content-Transfer-Encoding: x-uue\r\n\r\n";
  // Expected FileName, Encoding and extracted bytes of one part. A block that is split off takes
  // the name from its begin line; a body that stays whole keeps MainBody. In a text with blocks
  // inside, the first part still holds the complete text and the blocks are listed after it.
  struct Part {
    std::string name, encoding, bytes;
    bool cut = false;
  };
  struct Case {
    const char* what;
    std::string mail;
    std::vector<Part> parts;
  } cases[] = {
      {"one block", uu + cat, {{"MainBody", "x-uue", "Cat"}}},
      {"two blocks", uu + cat + mz, {{"cat.txt", "x-uue", "Cat"}, {"mz.exe", "x-uue", "MZ!"}}},
      {"after empty begin lines and an empty file",
       uu + "begin\r\nbegin\r\nbegin 644 e\r\n`\r\nend\r\n" + mz,
       {{"e", "x-uue", ""}, {"mz.exe", "x-uue", "MZ!"}}},
      {"after empty begin lines", uu + "begin\r\nbegin\r\n" + mz, {{"MainBody", "x-uue", "MZ!"}}},
      {"the second without its end line",
       uu + cat + "begin 755 mz.exe\r\n#35HA\r\n",
       {{"cat.txt", "x-uue", "Cat"}, {"mz.exe", "x-uue", "MZ!", true}}},
      {"the first cut short by the second",
       uu + "begin 644 cat.txt\r\n#0V%T\r\n" + mz,
       {{"cat.txt", "x-uue", "Cat", true}, {"mz.exe", "x-uue", "MZ!"}}},
      {"one cut short",
       uu + "begin 644 cat.txt\r\n#0V%T\r\n",
       {{"MainBody", "x-uue", "Cat", true}}},
      {"in a text",
       "Subject: x\r\n\r\nHello\r\n" + cat + "text\r\n" + mz,
       {{"MainBody", "", "Hello\r\n" + cat + "text\r\n" + mz},
        {"cat.txt", "x-uue", "Cat"},
        {"mz.exe", "x-uue", "MZ!"}}},
      {"a text that begins with its block",
       "Subject: x\r\n\r\n" + cat + mz,
       {{"MainBody", "", cat + mz}}},
      {"words in a text are no block",
       "Subject: x\r\n\r\nHello\r\nbegin the meeting at noon\r\nbegin 644\r\n",
       {{"MainBody", "", "Hello\r\nbegin the meeting at noon\r\nbegin 644\r\n"}}},
  };
  for (const auto& c : cases) {
    const auto parts = Parse(c.mail);
    ASSERT_EQ(parts.size(), c.parts.size()) << c.what;
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(U8(parts[i].FileName), c.parts[i].name) << c.what << " " << i;
      EXPECT_EQ(U8(parts[i].Encoding), c.parts[i].encoding) << c.what << " " << i;
      EXPECT_EQ(Decode(parts[i]), c.parts[i].bytes) << c.what << " " << i;
      EXPECT_EQ(parts[i].CutShort, c.parts[i].cut) << c.what << " " << i;
    }
  }
}

// A known header name, with an optional comment before its colon, marks a mail; so does the From
// line without a colon that opens mbox files. A colon alone is not enough, as Name: value shows.
TEST(EmailParser, MailHeadersAreRecognisedInAnyCase) {
  struct Case {
    const char* text;
    bool mail;
  } cases[] = {
      {"Return-Path: <a@b>\r\n", true},
      {"return-path: <a@b>\r\n", true},
      {"Subject: hi\r\n", true},
      {"SUBJECT:hi\r\n", true},
      {"MIME-Version: 1.0\r\n", true},
      {"X-Mailer: x\r\n", true},
      {"From a@b Mon Jan  1 00:00:00 2024\n", true},
      {"Message-ID: <x@y>\n", true},
      {"Content-Type (the parts): multipart/mixed\r\n", true},
      {"Content-Type (a (nested) one) : text/plain\r\n", true},
      {"Subject (no colon\r\n", false},
      {"hello world\r\n", false},
      {"Subject hi\r\n", false},
      {"Name: value\r\n", false},
      {"MZ\x90\x00", false},
      {"", false},
  };
  // The length comes from strlen, so the row with a NUL passes only the three bytes before it.
  for (const auto& c : cases)
    EXPECT_EQ(LooksLikeMailHeader(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text)),
              c.mail)
        << c.text;
}

// Characters after = that are not hexadecimal are still used up in pairs: x=ZZy gives x, one zero
// byte and y. That result needs the explicit length 3, as a std::string built from the bare
// literal would stop at the NUL.
TEST(EmailParser, QuotedPrintableEdges) {
  struct Case {
    std::string body;
    std::string decoded;
  } cases[] = {
      {"=41=42", "AB"},  {"ab=4", "ab"},  // "=" among the last two characters ends the decoding
      {"ab=", "ab"},     {"x=ZZy", std::string("x\0y", 3)},  // not hexadecimal: byte 0
      {"a=\r\nb", "ab"},                                     // soft line break
      {"=3D=3d", "=="},
  };
  for (const auto& c : cases) {
    TMailPart part;
    part.Encoding = u"quoted-printable";
    part.Body = UTF8ToString(c.body);
    EXPECT_EQ(Decode(part), c.decoded) << c.body;
  }
}

TEST(EmailParser, MissingFileRaises) {
  testsupport::TempDir dir;
  TEmailParser p(UTF8ToString(dir / "none.eml"));
  EXPECT_THROW(p.ParseEmail(), Exception);
}

TEST(EmailParser, ReadsAFile) {
  testsupport::TempDir dir;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the parser reads it. Binary mode keeps the CR LF pairs as written.
  std::ofstream(dir / "m.eml", std::ios::binary) << kMixed;
  TEmailParser p(UTF8ToString(dir / "m.eml"));
  ASSERT_TRUE(p.ParseEmail());
  EXPECT_EQ(p.PartsCount(), 4);
}

std::string UU(const std::string& text) {
  const TBytes b = UUDecodeText(text);
  return std::string(b.begin(), b.end());
}

// A line starts with its count character, code minus 32, then groups of four characters for three
// bytes. A count of 2, the double quote, keeps Ca of Cat. Missing characters count as zero: 0V%
// without T leaves 5 & 3 shifted left by 6, which is 64 or @. With the count 6 of &, the second
// group becomes three zero bytes.
TEST(UUDecodeText, Rules) {
  struct Case {
    const char* what;
    std::string text;
    std::string decoded;
  } cases[] = {
      {"one line after CR LF", "begin 644 c\r\n#0V%T\r\nend\r\n", "Cat"},
      {"no begin", "#0V%T\r\n", ""},
      {"end stops decoding", "begin\r\n#0V%T\r\nend\r\n#0V%T\r\n", "Cat"},
      {"lower-case en stops too", "begin\r\n#0V%T\r\nen\r\n#0V%T\r\n", "Cat"},
      {"lines after a bare LF are decoded too", "begin 644 c\n#0V%T\nend\n", "Cat"},
      {"back-quote count skips the line", "begin\r\n`0V%T\r\n#0V%T\r\n", "Cat"},
      {"the begin line itself is never decoded", "begin#0V%T\r\n", ""},
      {"surplus bytes of the last group are dropped", "begin\r\n\"0V%T\r\n", "Ca"},
      // A line shorter than its count is completed with zeros (stripped trailing blanks), never
      // from its line end or the next line.
      {"group cut by the end of the text", "begin\r\n#0V%", "Ca@"},
      {"a short line is completed with zeros", "begin\r\n&0V%\r\n#0V%T\r\n",
       std::string("Ca@\0\0\0Cat", 9)},
      {"a short last line before its CR LF", "begin\r\n#0V%\r\n", "Ca@"},
      {"an end line cut to its first letter", "begin\r\n#0V%T\r\ne\r\n", "Cat"},
      {"an end line cut at the end of the text", "begin\r\n#0V%T\r\nE", "Cat"},
  };
  for (const auto& c : cases) EXPECT_EQ(UU(c.text), c.decoded) << c.what;
}

TEST(UUDecodeText, RoundTripOfABinary) {
  // A classic uuencoder: 45 bytes a line, back-quote for zero.
  std::string data;
  // 37 is odd, so 256 steps in a row pass through every byte value, zero included.
  for (int i = 0; i < 1000; ++i) data.push_back(char((i * 37 + 11) & 0xFF));
  // Maps 3 to # and 45 to M; zero becomes the back-quote instead of a blank, which could be
  // stripped from a line end.
  auto enc = [](uint8_t v) { return char(v ? v + 32 : '`'); };
  std::string text = "begin 644 data.bin\r\n";
  for (size_t at = 0; at < data.size(); at += 45) {
    const size_t n = std::min<size_t>(45, data.size() - at);
    text += enc(uint8_t(n));
    for (size_t k = 0; k < n; k += 3) {
      uint8_t b[3] = {0, 0, 0};
      // Bytes past the end of the data stay zero in b. The last line has 10 bytes, so its fourth
      // group holds one real byte, and the count tells the decoder to drop the two padding bytes.
      for (size_t j = 0; j < 3 && at + k + j < data.size(); ++j) b[j] = uint8_t(data[at + k + j]);
      text += enc(b[0] >> 2);
      text += enc(uint8_t(((b[0] & 3) << 4) | (b[1] >> 4)));
      text += enc(uint8_t(((b[1] & 15) << 2) | (b[2] >> 6)));
      text += enc(b[2] & 63);
    }
    text += "\r\n";
  }
  text += "`\r\nend\r\n";
  EXPECT_EQ(UU(text), data);
}

}  // namespace
