/*
 * Feeds whole documents to the XML parser as strings and checks the token tree, the typed
 * attribute reads and the debug trace that result. Most tests go through a helper that parses
 * while it is being constructed, so the result flag, the tree and the trace are ready at once. The
 * document's top-level nodes hang under an added node named ROOT, and elements are found by a
 * backslash-separated path that starts below it. Malformed markup is expected to leave the parse
 * result true, while nesting beyond the depth bound makes it false.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/zxml.h"
#include "rtl/SysUtils.h"
#include "support/TestSupport.h"

namespace {

struct Parsed {
  TXMLParser parser;
  std::vector<String> trace;
  explicit Parsed(const String& text) {
    // The handler has to be in place before ParseXML, since the messages arrive while it runs. It
    // captures this, so a Parsed object must stay where it was built; a copy's handler would still
    // write to the first object's trace.
    parser.OnXMLDebug = [this](TXMLParser*, const String& m) { trace.push_back(m); };
    ok = parser.ParseXML(text);
  }
  TXMLToken* root() { return parser.XMLRootToken(); }
  bool traced(const String& part) const {
    for (const auto& t : trace)
      if (t.find(part) != String::npos) return true;
    return false;
  }
  // The default is set before the constructor body runs, although the member is declared after it,
  // so the result of ParseXML is not overwritten.
  bool ok = false;
};

TEST(zxml, DeclarationThenElementWithoutLineBreak) {
  Parsed p(u"<?xml version=\"1.0\"?><Task><Name>A &amp; B</Name></Task>");
  ASSERT_TRUE(p.ok);
  ASSERT_NE(p.root(), nullptr);
  EXPECT_EQ(p.root()->TokenName(), u"ROOT");
  // The two children are the declaration and Task; Name is counted under Task.
  ASSERT_EQ(p.root()->SubNodes().Count(), 2);
  TXMLToken* pi = p.root()->SubNodes().GetToken(0);
  EXPECT_EQ(pi->TokenType(), xttProcessingInstruction);
  EXPECT_EQ(pi->TokenName(), u"xml");
  // The attribute is written in lower case and asked for in upper case: names are matched without
  // regard to case.
  EXPECT_EQ(pi->ReadString(u"VERSION", u""), u"1.0");
  // Blanks around the path are dropped and case is ignored, so this finds Task and then Name.
  TXMLToken* name = p.parser.SearchToken(u" task\\NAME ");
  ASSERT_NE(name, nullptr);
  // The source has no blank before the A; GetFullText puts one in front of the text.
  EXPECT_EQ(name->GetFullText(), u" A &amp; B");  // references stay as written
  EXPECT_EQ(p.parser.SearchToken(u"Other\\Name"), nullptr);
  EXPECT_EQ(p.parser.SearchToken(u""), nullptr);
}

TEST(zxml, EmptyElementChildAndTextInDocumentOrder) {
  Parsed p(u"<a><b x='1'/>  hello  </a>");
  TXMLToken* a = p.parser.SearchToken(u"a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->SubNodes().Count(), 2);
  EXPECT_EQ(a->SubNodes().GetToken(0)->TokenName(), u"b");
  EXPECT_TRUE(a->SubNodes().GetToken(0)->IsEmpty());
  EXPECT_EQ(a->SubNodes().GetToken(0)->ReadInteger(u"x", 0), 1);
  EXPECT_EQ(a->SubNodes().GetToken(1)->TokenType(), xttText);
  EXPECT_EQ(a->SubNodes().GetToken(1)->Text(),
            u"hello  ");  // leading blanks skipped, trailing kept
}

TEST(zxml, MismatchedAndUnmatchedClosingTagsAreOnlyTraced) {
  // The first tag closes nothing. The c tag arrives while b is open, so it is reported and
  // skipped, the text still lands in b, and the last two tags close b and a normally.
  Parsed p(u"</x><a><b></c>text</b></a>");
  EXPECT_TRUE(p.ok);
  EXPECT_TRUE(p.traced(u"Error: Закрывающий тег без открывающего: /x"));
  EXPECT_TRUE(p.traced(
      u"Error: Несоответствие закрывающего и открывающего тегов: найден \"c\", ожидался \"b\""));
  TXMLToken* b = p.parser.SearchToken(u"a\\b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->SubNodes().Count(), 1);  // the closing tag is not stored; b stayed current
  EXPECT_EQ(b->SubNodes().GetToken(0)->Text(), u"text");
}

TEST(zxml, AttributeForms) {
  Parsed p(u"<e a='say \"hi\"' b = \"2\" bare=3 c=\"x\" d=\"open />");
  TXMLToken* e = p.parser.SearchToken(u"e");
  ASSERT_NE(e, nullptr);
  // Single quotes delimit the value, so the double quotes inside it are plain characters.
  EXPECT_EQ(e->ReadString(u"a", u""), u"say \"hi\"");
  EXPECT_EQ(e->ReadString(u"B", u""), u"2");
  // An unquoted value is not taken and becomes part of the next name.
  EXPECT_EQ(e->ReadString(u"bare", u"-"), u"-");
  EXPECT_EQ(e->ReadString(u"3 c", u""), u"x");
  EXPECT_EQ(e->ReadString(u"d", u"none"), u"none");  // closing quote missing
}

TEST(zxml, TypedReads) {
  Parsed p(
      u"<e h=\"0x1F\" n=\"-12\" bad=\"1x\" f1=\"1,5\" f2=\"2.25\" y=\"yes\" z=\"0\" w=\"false\" "
      u"t=\"True\" e=\"\"/>");
  TXMLToken* e = p.parser.SearchToken(u"e");
  ASSERT_NE(e, nullptr);
  // Hexadecimal is accepted with the 0x prefix: 1 * 16 + 15 = 31.
  EXPECT_EQ(e->ReadInteger(u"h", 0), 31);
  EXPECT_EQ(e->ReadInteger(u"n", 0), -12);
  EXPECT_EQ(e->ReadInteger(u"bad", 7), 7);
  // Comma and point both serve as the decimal separator.
  EXPECT_DOUBLE_EQ(e->ReadFloat(u"f1", 0), 1.5);
  EXPECT_DOUBLE_EQ(e->ReadFloat(u"f2", 0), 2.25);
  EXPECT_DOUBLE_EQ(e->ReadFloat(u"e", 9), 9);
  EXPECT_TRUE(e->ReadBool(u"y", false));
  EXPECT_TRUE(e->ReadBool(u"t", false));
  // The value is the number zero, so it overrides the default of true.
  EXPECT_FALSE(e->ReadBool(u"z", true));
  EXPECT_TRUE(e->ReadBool(u"w", true));  // a word that is no number gives the default
  EXPECT_FALSE(e->ReadBool(u"absent", false));
  EXPECT_TRUE(e->ReadBool(u"absent", true));
}

TEST(zxml, SpecialTokens) {
  Parsed p(
      u"<!DOCTYPE note SYSTEM \"n.dtd\"><!ENTITY writer \"Someone\"><r><!-- c1 --><![CDATA[<x>]]>"
      u"</r>");
  TXMLToken* root = p.root();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->SubNodes().Count(), 3);
  EXPECT_EQ(root->SubNodes().GetToken(0)->TokenType(), xttDocumentType);
  EXPECT_EQ(root->SubNodes().GetToken(0)->TokenName(), u"note");
  EXPECT_EQ(root->SubNodes().GetToken(1)->TokenType(), xttEntity);
  EXPECT_EQ(root->SubNodes().GetToken(1)->TokenName(), u"writer");
  TXMLToken* r = root->SubNodes().GetToken(2);
  ASSERT_EQ(r->SubNodes().Count(), 2);
  EXPECT_EQ(r->SubNodes().GetToken(0)->TokenName(), u"COMMENT");
  // The blanks just inside the comment marks are trimmed from the text.
  EXPECT_EQ(r->SubNodes().GetToken(0)->Text(), u"c1");
  EXPECT_EQ(r->SubNodes().GetToken(1)->TokenName(), u"CDATA");
  // The content is kept as written; the x in angle brackets does not become an element.
  EXPECT_EQ(r->SubNodes().GetToken(1)->Text(), u"<x>");
}

TEST(zxml, BrokenDocumentsNeverFail) {
  const String cases[] = {u"",      u"no markup at all", u"<",    u"<a",
                          u"<!--",  u"<![CDATA[x",       u"<?pi", u"<a><b>",
                          u"<!x>y", u"<a b=\"1>"};
  for (const auto& c : cases) {
    Parsed p(c);
    EXPECT_TRUE(p.ok) << UTF8Encode(c);
  }
  Parsed text(u"text before <a>in</a> after");
  EXPECT_EQ(text.root()->SubNodes().Count(),
            1);  // text before the first markup and after the last is dropped
}

TEST(zxml, UnclosedMarkupInBulkIsReadOnce) {
  // Each unclosed piece would otherwise search the rest of the text again.
  for (const String& piece :
       {String(u"<a "), String(u"<![CDATA["), String(u"<?p "), String(u"<!DOCTYPE ")}) {
    String text = u"<r>";
    // With 100000 pieces, a search to the end of the text for each one would grow with the square
    // of the length. No time is asserted, so a regression shows only as a very long run.
    for (int i = 0; i < 100000; ++i) text += piece;
    Parsed p(text);
    EXPECT_TRUE(p.ok);
    ASSERT_NE(p.parser.SearchToken(u"r"), nullptr);
  }
}

TEST(zxml, DepthBoundIsAClearError) {
  String deep;
  for (int i = 0; i < TXMLParser::MaxDepth + 10; ++i) deep += u"<a>";
  Parsed p(deep);
  EXPECT_FALSE(p.ok);
  EXPECT_FALSE(p.parser.LastError().empty());
  EXPECT_TRUE(p.traced(u"deeper"));
  // What came before the bound is kept.
  EXPECT_NE(p.parser.SearchToken(u"a\\a\\a"), nullptr);
  p.parser.Clear();
  EXPECT_EQ(p.parser.XMLRootToken(), nullptr);
}

TEST(zxml, LoadAndParseXMLReadsAnsiAndRaisesForMissingFile) {
  testsupport::TempDir dir;
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the parser opens it. The lone byte E9 is not valid UTF-8 and can only come out
  // as é through a single-byte code page.
  std::ofstream(dir / "t.xml", std::ios::binary) << "<r v=\"caf\xE9\"/>";
  TXMLParser parser;
  EXPECT_TRUE(parser.LoadAndParseXML(UTF8ToString(dir / "t.xml")));
  TXMLToken* r = parser.SearchToken(u"r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ReadString(u"v", u""), u"caf\u00E9");
  TXMLParser other;
  EXPECT_THROW(other.LoadAndParseXML(UTF8ToString(dir / "missing.xml")), Exception);
}

}  // namespace
