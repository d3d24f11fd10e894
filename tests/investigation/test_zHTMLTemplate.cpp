// The HTML report template: the pieces in their order and texts, the page script, the colours by
// check result, the link fragments (with names that carry quotes, "<", "&" or "%"), the file-facts
// line of an item, the log wrapping, the standard recommendations and the table shape of the
// collector base.

#include <gtest/gtest.h>

#include <vector>

#include "core/zEngineContext.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvestigate.h"
#include "platform/WinShell.h"
#include "rtl/SysUtils.h"

namespace {

// Failure messages go to a narrow stream, so the UTF-16 text is turned into UTF-8 before it is
// printed there.
std::string U8(const String& s) { return UTF8Encode(s); }

bool Contains(const String& hay, const String& needle) { return hay.find(needle) != String::npos; }

// The template, the link switch, the log style and the check menu are all global. TearDown puts
// back the last three but leaves the template standing, and InitHTMLTemplate keeps one that is
// already built. A test that alters a template line must therefore free and build it again itself,
// or the next test in the same process sees the altered line.
class HTMLTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitHTMLTemplate();
    HTMLScriptLinks = true;
    HTMLLogStyle = 0;
  }
  void TearDown() override {
    HTMLScriptLinks = false;
    HTMLLogStyle = 0;
    EngineContext().SysCheckMenu.clear();
  }
};

TEST_F(HTMLTemplateTest, HeadsBodyAndFixedTexts) {
  ASSERT_TRUE(HTMLTemplateReady());
  const std::vector<String> head = {
      u"<!-- saved from url=(0014)about:internet -->",
      u"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">",
      u"<HTML>",
      u"<HEAD>",
      u" <META http-equiv=Content-Type content=\"text/html; charset=$QVT9999\">",
      u" <META http-equiv=\"nocache\">",
      u"<style>",
      u".scroll_st {overflow-x: scroll; max-width: 400px; }",
      u"</style>",
      u"</HEAD>"};
  // The count is asserted first, because a shorter list would make the reads in the loop run past
  // its end.
  ASSERT_EQ(HTMLHeadTemplate->Count(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(HTMLHeadTemplate->Get(i), head[i]) << i;
  ASSERT_EQ(HTMLHeadUTF8Template->Count(), 8);
  for (int i = 0; i < 8; ++i) {
    if (i == 2) continue;
    EXPECT_EQ(HTMLHeadUTF8Template->Get(i), head[i + 2]) << i;
  }
  EXPECT_EQ(HTMLHeadUTF8Template->Get(2),
            u" <META http-equiv=Content-Type content=\"text/html; charset=utf-8\">");
  ASSERT_EQ(HTMLBodyTemplate->Count(), 1);
  EXPECT_EQ(HTMLBodyTemplate->Get(0), u"<BODY bgColor=\"#ffdfb7\">");

  EXPECT_EQ(HTMLTableAttrs, u"cellSpacing=1 cellPadding=2 width=\"100%\" bgColor=#ffffff border=0");
  EXPECT_EQ(HTMLHeaderCellStart, u"<TD align=center><b><font color=White>");
  EXPECT_EQ(HTMLHeaderRowColor, u"BgColor=\"#0000FF\"");
  // The row colours hold just the quoted value, while the header row's text above brings its own
  // BgColor attribute. Code that uses a row colour has to write "bgColor=" in front of it.
  EXPECT_EQ(HTMLPlainRowColor, u"\"#ffc06d\"");
  EXPECT_EQ(HTMLAlertColor, u"\"#FF7C80\"");
  EXPECT_EQ(HTMLTotalRowColor, u"\"#00CC66\"");
  EXPECT_EQ(HTMLReportTitle, u"<H1 align=center>$QVT0870</H1>");
  // Without a site the footer names the product and links nowhere (a bare path would point into
  // the reader's disk); with one, the link opens the product's page in a new window.
  EXPECT_EQ(HTMLReportFooter, u"<p align=center>QVT 5.77</p>");
  // The footer is composed while the template is built, and building does nothing when a template
  // exists. The old one has to go before the new site can show. Clearing the site afterwards does
  // not touch the footer already made, which is why it can be checked after that.
  FreeHTMLTemplate();
  HTMLProductSite = u"https://qvt.example/";
  InitHTMLTemplate();
  HTMLProductSite.clear();
  EXPECT_EQ(HTMLReportFooter,
            u"<p align=center>QVT 5.77 <a href=\"https://qvt.example/secur/qvt/\" "
            u"target=\"_blank\">https://qvt.example/secur/qvt/</a></p>");
}

TEST_F(HTMLTemplateTest, StartUpOnceFreeAndAgain) {
  // The pointer is kept to prove that a second start returns the very same list. Comparing texts
  // alone would not tell a kept list from one that was built anew.
  TStringList* head = HTMLHeadTemplate.get();
  HTMLHeadTemplate->Put(4, u"translated");  // a report writes its translation back
  InitHTMLTemplate();
  EXPECT_EQ(HTMLHeadTemplate.get(), head);
  EXPECT_EQ(HTMLHeadTemplate->Get(4), u"translated");

  // One menu entry is put in beforehand so that the check below can show that freeing the template
  // empties the check menu too. Code that adds entries must do so after the last free.
  EngineContext().SysCheckMenu.push_back({u"n", u"c;", 0});
  FreeHTMLTemplate();
  EXPECT_FALSE(HTMLTemplateReady());
  EXPECT_EQ(HTMLHeadTemplate, nullptr);
  EXPECT_EQ(HTMLScriptTemplate, nullptr);
  EXPECT_TRUE(HTMLTableAttrs.empty());
  EXPECT_TRUE(HTMLWarnColor.empty());
  EXPECT_TRUE(EngineContext().SysCheckMenu.empty());
  InitHTMLTemplate();
  EXPECT_EQ(HTMLHeadTemplate->Get(4),
            u" <META http-equiv=Content-Type content=\"text/html; charset=$QVT9999\">");
}

TEST_F(HTMLTemplateTest, PageScriptHasItsFunctionsInOrder) {
  const TStringList& s = *HTMLScriptTemplate;
  ASSERT_GT(s.Count(), 2);
  EXPECT_EQ(s.Get(0), u"<script language=\"JavaScript\">");
  EXPECT_EQ(s.Get(s.Count() - 1), u"</script>");
  const String text = s.Text();
  // Each function must start after the one before it. The parameter lists belong to the searched
  // text because some names begin with others: "add_scr_d(s, s1)" cannot match inside add_scr_db
  // or add_scr_dpf, and "add_scr_line(s" cannot match add_scr_line_q.
  size_t last = 0;
  for (const char16_t* f :
       {u"add_scr_line(s, InsMode)", u"add_f_line(s)", u"add_scr_d(s, s1)",
        u"add_scr_rdv(s1, s2, s3, s_redir)", u"add_scr_rdk(s1, s2, s_redir)", u"del_ts(s)",
        u"add_scr_bho(s)", u"add_scr_clsid(s)", u"add_scr_dpf(s)", u"add_scr_s1(s)",
        u"add_scr_s2(s)", u"add_scr_s3(s)", u"add_scr_s4(s)", u"add_scr_db(s)", u"add_scr_k(s)",
        u"add_scr_t(s)", u"add_scr_line_q(s, InsMode)"}) {
    const size_t at = text.find(String(u"function ") + f);
    ASSERT_NE(at, String::npos) << U8(f);
    EXPECT_GT(at, last) << U8(f);
    last = at;
  }
  // Here just the presence of each text counts, not its place. The doubled backslashes are really
  // two characters in the page, since they stand inside a string of the page script, where a pair
  // means one backslash.
  for (const char16_t* call :
       {u"RegKeyParamDel(", u"RegKeyDel(", u"DeleteSchedulerTask(", u"DelBHO(", u"DelCLSID(",
        u"StopService(", u"DeleteService(", u"SetServiceStart(", u"BC_DeleteSvc(",
        u"BC_DeleteFile(", u"QuarantineFile(", u"TerminateProcessByName(",
        u"Code Store Database\\\\Distribution Units\\\\", u"document.ScriptForm.CureScript",
        u"document.FilesForm.FileList", u"unescape(s)"})
    EXPECT_TRUE(Contains(text, call)) << U8(call);
}

// Result 0 gives the green row and the tested results from 3 upwards give the yellow one. The
// negative results, 1 and 2 keep the plain row colour, so the change lies between 2 and 3.
TEST_F(HTMLTemplateTest, CheckResultColours) {
  const struct {
    Integer result;
    const char16_t* colour;
  } cases[] = {{-2, u"\"#ffc06d\""}, {-1, u"\"#ffc06d\""}, {0, u"\"#00CC66\""}, {1, u"\"#ffc06d\""},
               {2, u"\"#ffc06d\""},  {3, u"\"#FFFF99\""},  {7, u"\"#FFFF99\""}};
  for (const auto& c : cases) {
    // The text starts out filled to show that the call replaces it, although its name speaks of
    // appending.
    String r = u"old";
    AppendCheckResultColor(c.result, r);
    EXPECT_EQ(r, String(u"bgColor=") + c.colour) << c.result;
  }
}

TEST_F(HTMLTemplateTest, FileLinksDropQuotesAndDoubleBackslashes) {
  String r;
  // The name passes through three steps: the outer blanks are trimmed, both kinds of quote are
  // dropped, and the backslash is doubled for the script literal. So C:\a'b"c.exe arrives as
  // C:\\abc.exe in the page.
  MakeFileScriptLinks(u"  C:\\a'b\"c.exe ", false, u"32", r);
  const String n = u"\"C:\\\\abc.exe\"";
  EXPECT_EQ(r, u"<br><font size=-2>$QVT0988: <a href='Javascript:add_scr_k(" + n +
                   u")'>$QVT0018</a>,  <a href='Javascript:add_scr_d(" + n +
                   u",\"32\")'>$QVT1084</a>,  <a href='Javascript:add_scr_db(" + n +
                   u")'>$QVT1094</a></font>");
  MakeFileScriptLinks(u"C:\\x.exe", true, u"32", r);
  EXPECT_TRUE(Contains(r, u",  <a href='Javascript:add_scr_t(\"C:\\\\x.exe\")'>$QVT1599</a>"));
  // Nothing remains of this name after trimming and dropping quotes, so no link is made. The links
  // of the previous call are wiped as well, since r must come back empty.
  MakeFileScriptLinks(u" '\" ", true, u"32", r);
  EXPECT_TRUE(r.empty());
}

// A name can end neither the attribute (entities are decoded first), nor the address (which is
// percent-decoded), nor the literal.
TEST_F(HTMLTemplateTest, NamesCannotBreakOutOfTheLink) {
  String r;
  // The browser undoes the encodings in turn, so each special character is encoded once more.
  // "&#39;" becomes "&amp;#39;" and reads as plain text again, not as a quote; "%22" becomes
  // "%2522", which percent-decodes to "%22" and no further.
  MakeFileScriptLinks(u"C:\\a&#39;<b>%22&amp;.exe", false, u"32", r);
  EXPECT_TRUE(Contains(r, u"add_scr_k(\"C:\\\\a&amp;#39;&lt;b&gt;%2522&amp;amp;.exe\")"));
  // A line break would end a script literal in the middle, so CR and LF are removed from the name.
  MakeFileScriptLinks(u"C:\\a\r\nb.exe", false, u"32", r);
  EXPECT_TRUE(Contains(r, u"add_scr_k(\"C:\\\\ab.exe\")"));
  // The registry names keep their quotes, as escapes of the literal.
  MakeRegValueScriptLink(u"HKLM", u"Soft\\it's", u"v\"x", u"", r);
  EXPECT_EQ(r,
            u"<br><font size=-2> <a href='Javascript:add_scr_rdv(\"HKLM\",\"Soft\\\\it\\x27s\","
            u"\"v\\x22x\",\"\")'>$QVT1084</a></font>");
  // The opening quote of href stands at index 27, so a search from 30 begins inside the attribute.
  // The next apostrophe found must be the closing one; an unescaped one from "it's" would be met
  // earlier and fail the check.
  EXPECT_EQ(String(r).find(u'\'', 30), r.find(u"'>"));  // the attribute ends where it should
}

TEST_F(HTMLTemplateTest, ItemLinksFollowTheirFixedOrder) {
  TInvestigateItem item;
  item.SetAttrAsString(u"BinFile", u"C:\\w\\a.dll");
  item.SetAttrAsString(u"CLSID", u"{0000-1}");
  String r;
  // The order of the links is fixed and does not follow the bit values. Bit 1 gives the add_scr_d
  // link, yet that link comes second here, after add_scr_k. The links are parted by a comma and
  // one space, where MakeFileScriptLinks puts two spaces.
  MakeItemScriptLinks(&item, 11, r);  // 1 + 2 + 8
  EXPECT_EQ(r,
            u"<br><font size=-2>$QVT0988: "
            u"<a href='Javascript:add_scr_k(\"C:\\\\w\\\\a.dll\")'>$QVT0018</a>, "
            u"<a href='Javascript:add_scr_d(\"C:\\\\w\\\\a.dll\",\"32\")'>$QVT1084</a>, "
            u"<a href='Javascript:add_scr_db(\"C:\\\\w\\\\a.dll\")'>$QVT1094</a></font>");
  // The Is64 attribute changes the second argument of add_scr_d from "32" to "64"; an item without
  // the attribute counts as 32-bit.
  item.SetAttrAsBool(u"Is64", true);
  MakeItemScriptLinks(&item, 1 | 4 | 16, r);
  EXPECT_TRUE(Contains(r,
                       u"add_scr_d(\"C:\\\\w\\\\a.dll\",\"64\")'>$QVT1084</a>, "
                       u"<a href='Javascript:add_scr_t(\"C:\\\\w\\\\a.dll\")'>$QVT1599</a>, "
                       u"<a href='Javascript:add_scr_clsid(\"{0000-1}\")'>$QVT1084</a></font>"));
  MakeItemScriptLinks(&item, 0, r);
  EXPECT_TRUE(r.empty());
  MakeItemScriptLinks(nullptr, 15, r);
  EXPECT_TRUE(r.empty());
  // Without a file name there are no links at all, not even the class id link that bit 16 asks for
  // and for which the item has a value.
  TInvestigateItem noFile;
  noFile.SetAttrAsString(u"CLSID", u"{0000-1}");
  MakeItemScriptLinks(&noFile, 31, r);
  EXPECT_TRUE(r.empty());
}

TEST_F(HTMLTemplateTest, SingleLinksAndTheScriptLinksSwitch) {
  String r;
  MakeTaskScriptLink(u"Job 1", r);
  EXPECT_EQ(r,
            u"<br><font size=-2>$QVT0988: <a href='Javascript:del_ts(\"Job 1\")'>$QVT1875</a>"
            u"</font>");
  MakeBHOScriptLink(u"{A}", r);
  EXPECT_EQ(r, u"<br><font size=-2> <a href='Javascript:add_scr_bho(\"{A}\")'>$QVT1084</a></font>");
  MakeRegKeyScriptLink(u"HKLM", u"SOFTWARE\\X", u"64", r);
  EXPECT_EQ(r,
            u"<br><font size=-2> <a href='Javascript:add_scr_rdk(\"HKLM\",\"SOFTWARE\\\\X\","
            u"\"64\")'>$QVT1084</a></font>");
  // A lone backslash or slash in place of a class id counts as no id, so the result is emptied
  // instead of holding a link with a useless argument.
  MakeCLSIDScriptLink(u"\\", r);
  EXPECT_TRUE(r.empty());
  MakeCLSIDScriptLink(u"/", r);
  EXPECT_TRUE(r.empty());
  // A value name of nothing but blanks gives no link either.
  MakeRegValueScriptLink(u"HKLM", u"K", u"  ", u"", r);
  EXPECT_TRUE(r.empty());
  MakeServiceScriptLinks(u" svc ", false, r);
  EXPECT_EQ(r,
            u"<br><font size=-2>$QVT0998: <a href='Javascript:add_scr_s1(\"svc\")'>$QVT1053</a>,"
            u"  <a href='Javascript:add_scr_s2(\"svc\")'>$QVT1084</a>,"
            u"  <a href='Javascript:add_scr_s3(\"svc\")'>$QVT1601</a>,"
            u"  <a href='Javascript:add_scr_s4(\"svc\")'>$QVT1094</a></font>");
  // For a driver the same script functions are called, but the heading and the first caption use
  // other message keys. Searching backwards from position 0 and expecting 0 is a test for the
  // beginning of the text.
  MakeServiceScriptLinks(u"drv", true, r);
  EXPECT_EQ(
      r.rfind(u"<br><font size=-2>$QVT1603: <a href='Javascript:add_scr_s1(\"drv\")'>$QVT1602", 0),
      0u);

  // With the switch off, the file, item, task and service links come back empty. The browser
  // object, registry key, registry value and class id links do not look at the switch and are
  // still made, so a caller that wants none of these must leave out the call.
  HTMLScriptLinks = false;
  TInvestigateItem item;
  item.SetAttrAsString(u"BinFile", u"C:\\a.exe");
  MakeFileScriptLinks(u"C:\\a.exe", true, u"32", r);
  EXPECT_TRUE(r.empty());
  MakeItemScriptLinks(&item, 15, r);
  EXPECT_TRUE(r.empty());
  MakeTaskScriptLink(u"Job", r);
  EXPECT_TRUE(r.empty());
  MakeServiceScriptLinks(u"svc", false, r);
  EXPECT_TRUE(r.empty());
  MakeBHOScriptLink(u"{A}", r);
  EXPECT_FALSE(r.empty());
  MakeRegKeyScriptLink(u"HKLM", u"K", u"", r);
  EXPECT_FALSE(r.empty());
  MakeRegValueScriptLink(u"HKLM", u"K", u"V", u"", r);
  EXPECT_FALSE(r.empty());
  MakeCLSIDScriptLink(u"{A}", r);
  EXPECT_FALSE(r.empty());
}

TEST_F(HTMLTemplateTest, ItemFileFacts) {
  String r = u"old";
  TInvestigateItem none;
  MakeItemFileInfoHTML(none, r);
  EXPECT_TRUE(r.empty());

  // For a missing file the line holds just the message for that, with no size, attributes or
  // dates.
  TInvestigateItem missing;
  missing.SetAttrAsString(u"BinFile", u"C:\\gone.exe");
  missing.SetAttrAsInt(u"BinFileExists", 0);
  MakeItemFileInfoHTML(missing, r);
  EXPECT_EQ(r, u"<br><font size=-2>$QVT0676</font>");

  TInvestigateItem item;
  item.SetAttrAsString(u"BinFile", u"C:\\a.exe");
  item.SetAttrAsInt(u"BinFileExists", 1);
  // The size is shown divided by 1024 with two decimals, so 2048 reads as 2.00 in the format of
  // the current locale.
  item.SetAttrAsInt(u"Size", 2048);
  // In "rSaH" the upper-case S and H are wrapped in red, while the lower-case letters stay plain.
  item.SetAttrAsString(u"Attr", u"rSaH");
  // The two dates lie on either side of the limit for a recent date: one of 14 days ago stays
  // plain, one of 13 days ago turns red.
  item.SetAttrAsDateTime(u"CreateDate", Now() - 14);
  item.SetAttrAsDateTime(u"ChangeDate", Now() - 13);
  item.SetAttrAsInt(u"NationalName", 1);
  MakeItemFileInfoHTML(item, r);
  const String red = u"<b><font color=red>";
  const String end = u"</font></b>";
  EXPECT_EQ(r, u"<br><font size=-2>" + FormatFloat(u"0.00", 2.0) + u" $QVT1191, r" + red + u"S" +
                   end + u"a" + red + u"H" + end + u", $QVT1015: " +
                   item.GetAttrAsString(u"CreateDate") + u", $QVT0295: " + red +
                   item.GetAttrAsString(u"ChangeDate") + end + u", $QVT0306</font>");

  // This item has no BinFileExists attribute, and that is not taken as a missing file. Facts that
  // were not set are left out together with their separators, so the attributes stand alone.
  TInvestigateItem plain;
  plain.SetAttrAsString(u"BinFile", u"C:\\a.exe");
  plain.SetAttrAsString(u"Attr", u"Rs");  // short text: padded, nothing red
  MakeItemFileInfoHTML(plain, r);
  EXPECT_EQ(r, u"<br><font size=-2>Rs  </font>");
}

TEST_F(HTMLTemplateTest, LogLinesByStyle) {
  TStringList lines;
  lines.Add(u"one");
  lines.Add(u"two");
  String r;
  LogLinesToHTML(lines, r);
  EXPECT_EQ(r, u"<PRE>\r\none\r\ntwo\r\n</PRE>\r\n");
  SetHTMLLogStyle(1);
  LogLinesToHTML(lines, r);
  EXPECT_EQ(r.rfind(u"<PRE style=\"white-space: pre-wrap;", 0), 0u);
  EXPECT_TRUE(Contains(r, u"word-wrap: break-word;\">\r\none\r\ntwo\r\n</PRE>"));
  SetHTMLLogStyle(2);
  SetHTMLLogStyle(3);  // ignored
  // Style 2 was set just before, so its survival shows that values on both sides of the range 0 to
  // 2 leave the current style as it is.
  SetHTMLLogStyle(-1);
  EXPECT_EQ(HTMLLogStyle, 2);
  LogLinesToHTML(lines, r);
  EXPECT_EQ(r,
            u"<div id=\"log\" style=\"height: 350px;width: 100%;overflow-x: scroll;overflow-y: "
            u"scroll;\">\r\n<PRE>\r\none\r\ntwo\r\n</PRE>\r\n</div>\r\n");
}

TEST_F(HTMLTemplateTest, StandardRecommendations) {
  String r;
  MakeStdRecommendations(r);
  EXPECT_EQ(r.rfind(u"<ul><li><a href='Javascript:add_scr_line(\"SearchRootkit(true, true);\", "
                    u"1)'>$QVT0499</a><br>",
                    0),
            0u);
  // "ExecuteWizard('TSW',2,3,true);" byte by byte.
  EXPECT_TRUE(Contains(
      r,
      u"<li><a href='Javascript:add_scr_line_q(\"%45%78%65%63%75%74%65%57%69%7A%61%72%64%28%27"
      u"%54%53%57%27%2C%32%2C%33%2C%74%72%75%65%29%3B\", 0)'>ExecuteWizard ('TSW',2,3,true) - "
      u"$QVT1620</a><br>"));
  EXPECT_TRUE(Contains(r, u"add_scr_line(\"RebootWindows(true);\", 0)'>$QVT0703</a><br>"));
  EXPECT_TRUE(
      Contains(r, u"%44%65%6C%43%4C%53%49%44%28%27%27%29%3B\", 1)'>$QVT0160</a><br></ul><hr>"));
  // Without menu entries the text ends in "<hr>", four characters. With entries, their list is put
  // in before that rule, so it begins at fixedEnd - 4, and the rule moves to the very end.
  const size_t fixedEnd = r.size();

  EngineContext().SysCheckMenu.push_back({u"Fix <b>it</b>", u"DeleteFile('C:\\x\"y');", 1});
  // The caption is escaped as HTML, the script as percent codes. Its backslash becomes %5C%5C,
  // which the address decodes to a pair and the literal reads as one. Its quote becomes %2522: the
  // address decodes that to %22, which cannot end the literal, and unescape() then makes the
  // quote.
  MakeStdRecommendations(r);
  EXPECT_EQ(r.substr(fixedEnd - 4),
            u"$QVT0229:<ul><li><a href='Javascript:add_scr_line_q(\"%44%65%6C%65%74%65%46%69%6C"
            u"%65%28%27%43%3A%5C%5C%78%2522%79%27%29%3B\", 1)'>Fix &lt;b&gt;it&lt;/b&gt;</a><br>"
            u"</ul><hr>");
  // A national letter goes as its character ("%u" for unescape()), whatever the code page:
  // as an ANSI byte it would come back as the Latin-1 letter of that value.
  EngineContext().SysCheckMenu.clear();
  EngineContext().SysCheckMenu.push_back({u"x", u"'\u0416\u00fc'", 0});
  MakeStdRecommendations(r);
  // The address decoding turns "%25u0416" into "%u0416", and unescape() turns that into the
  // letter. The second letter, U+00FC, would fit in one byte but takes the same form.
  EXPECT_TRUE(Contains(r, u"add_scr_line_q(\"%27%25u0416%25u00FC%27\", 0)")) << UTF8Encode(r);
}

TEST_F(HTMLTemplateTest, HeaderCellAndFileInfo) {
  TStringList lines;
  AddHTMLHeaderCell(lines, u"$QVT0307");
  ASSERT_EQ(lines.Count(), 1);
  EXPECT_EQ(lines[0], u"<TD align=center><b><font color=White>$QVT0307</font></b>");
  String r;
  MakeFileInfoHTML(u"C:\\no\\such\\file.exe", r);
  EXPECT_EQ(r.rfind(u"<br><font size=-2>", 0), 0u);
  EXPECT_TRUE(Contains(r, u"$QVT0676"));
  // Seven is the length of "</font>", so this compares the end of the text.
  EXPECT_EQ(r.substr(r.size() - 7), u"</font>");
}

TEST_F(HTMLTemplateTest, ShellOpenAsksFirstWhenTold) {
  std::vector<String> opened;
  // The handlers stand in for the shell and the message box, so the test opens nothing and shows
  // no dialog. They hold references to the local variables, which lets the test change the answer
  // between calls.
  platform::SetShellOpenHandler(
      [&](const String& verb, const String& file, const String&, const String&, int show) {
        EXPECT_EQ(verb, u"open");
        EXPECT_EQ(show, win::SW_SHOWNORMAL);
        opened.push_back(file);
        return true;
      });
  Word answer = mrNo;
  String asked;
  SetMessageBoxService(
      [&](const String& msg, Integer type, Cardinal buttons, Integer, Integer, Integer) {
        asked = msg;
        EXPECT_EQ(type, mtConfirmation);
        EXPECT_EQ(buttons, mbYesNo);
        return answer;
      });
  ShellOpenFile(u"C:\\r.htm", true);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(asked, u"$QVT0871");
  answer = mrYes;
  ShellOpenFile(u"C:\\r.htm", true);
  // The recorded question is cleared first, so that finding it still empty after the next call
  // proves that no question was asked.
  asked.clear();
  ShellOpenFile(u"C:\\s.htm", false);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(opened, (std::vector<String>{u"C:\\r.htm", u"C:\\s.htm"}));
  // Both handlers refer to locals of this test and must be taken out before it returns; a later
  // call would otherwise reach variables that no longer exist.
  SetMessageBoxService(nullptr);
  platform::SetShellOpenHandler(nullptr);
}

// ---- The collector base's table ---------------------------------------------------------------

class TTableCollector : public TBaseInvestigate {
 public:
  // Nothing is collected from the machine: the tests fill the list through Add, so the table
  // depends on nothing but the given names and results.
  bool Refresh() override { return true; }
  void Add(const String& file, Integer result) {
    auto item = std::make_unique<TInvestigateItem>();
    item->SetAttrAsString(u"BinFile", file);
    item->SetAttrAsInt(u"CheckResult", result);
    Items->Add(std::move(item), false);
  }
  void Write(TStrings& lines, bool hide, const String& rowColor = String(), bool summary = true) {
    // The callback writes just the cells of one item. The row tag with its colour, the header, the
    // count row and the table's end come from the base, so the cells must follow the order of the
    // titles given here.
    WriteHTMLTable(
        lines, hide, {u"$QVT0307", u"$QVT0581"},
        [](const TInvestigateItem& it, String& cells) {
          cells += HTMLFileCell(it, HTML_LINK_DELETE);
          cells += u"<TD>" + it.GetAttrAsString(u"CheckResult");
        },
        rowColor, summary);
  }
};

TEST_F(HTMLTemplateTest, CollectorTableShape) {
  TTableCollector c;
  c.Add(u"C:\\good.dll", 0);
  c.Add(u"C:\\<odd>&.dll", 3);
  c.Add(u"C:\\unknown.dll", -1);
  TStringList lines;
  lines.Add(u"before");
  // The table is added after the lines already in the list, so "before" stays first. The items
  // carry no file facts, which leaves an empty font element between name and links. The count row
  // spans both columns and gives all items, 3, and those with result 0, here 1.
  c.Write(lines, false);
  const std::vector<String> want = {
      u"before",
      u"<TABLE cellSpacing=1 cellPadding=2 width=\"100%\" bgColor=#ffffff border=0>",
      u"<TR BgColor=\"#0000FF\">",
      u"<TD align=center><b><font color=White>$QVT0307</font></b>",
      u"<TD align=center><b><font color=White>$QVT0581</font></b>",
      u"<TR bgColor=\"#00CC66\"><TD>C:\\good.dll<br><font size=-2></font><br><font size=-2>"
      u"$QVT0988: <a "
      u"href='Javascript:add_scr_d(\"C:\\\\good.dll\",\"32\")'>$QVT1084</a></font><TD>0",
      u"<TR bgColor=\"#FFFF99\"><TD>C:\\&lt;odd&gt;&amp;.dll<br><font size=-2></font><br><font "
      u"size=-2>$QVT0988: <a href='Javascript:add_scr_d(\"C:\\\\&lt;odd&gt;&amp;.dll\",\"32\")'>"
      u"$QVT1084</a></font><TD>3",
      u"<TR bgColor=\"#ffc06d\"><TD>C:\\unknown.dll<br><font size=-2></font><br><font size=-2>"
      u"$QVT0988: <a href='Javascript:add_scr_d(\"C:\\\\unknown.dll\",\"32\")'>$QVT1084</a></font>"
      u"<TD>-1",
      u"<TR bgColor=\"#00CC66\"><TD colspan=2> $QVT0541 - 3, $QVT0586 - 1",
      u"</TABLE>"};
  ASSERT_EQ(lines.Count(), int(want.size()));
  for (int i = 0; i < lines.Count(); ++i) EXPECT_EQ(lines[i], want[i]) << i;

  TStringList hidden;
  HTMLScriptLinks = false;
  // A given row colour takes the place of the colour by result, so the item with result 3 is not
  // yellow here. Hiding drops the item with result 0, and the switched-off links leave the cell
  // ending after the file facts.
  c.Write(hidden, true, u"\"#ffc06d\"", false);
  ASSERT_EQ(hidden.Count(), 2 + 2 + 2 + 1);  // no good file, no count row
  EXPECT_EQ(hidden[4],
            u"<TR bgColor=\"#ffc06d\"><TD>C:\\&lt;odd&gt;&amp;.dll<br><font size=-2>"
            u"</font><TD>3");
  EXPECT_EQ(hidden[6], u"</TABLE>");
}

// Fragments with message keys come back translated; the table translates all of ALines, the lines
// that stood there before included.
TEST_F(HTMLTemplateTest, TranslatedFragmentsAndTable) {
  TTranslate t(u"");
  t.OnTranslate = [](const String& s) {
    String r = s;
    for (size_t p = r.find(u"$QVT"); p != String::npos; p = r.find(u"$QVT")) r.replace(p, 4, u"#");
    return r;
  };
  // The thread keeps a pointer to the local translator, so it has to be unset before t goes out of
  // scope.
  SetThreadTranslator(&t);
  String r;
  MakeTaskScriptLink(u"Job", r);
  EXPECT_EQ(r, u"<br><font size=-2>#0988: <a href='Javascript:del_ts(\"Job\")'>#1875</a></font>");
  TStringList lines;
  AddHTMLHeaderCell(lines, u"$QVT0307");  // left to the report
  EXPECT_EQ(lines[0], HTMLHeaderCell(u"$QVT0307"));
  // The file information, like the header cell above, keeps its message keys even while a
  // translator is set.
  MakeFileInfoHTML(u"C:\\none.exe", r);
  EXPECT_TRUE(Contains(r, u"$QVT0676"));
  TTableCollector c;
  c.Add(u"C:\\a.dll", 5);
  c.Write(lines, false);
  SetThreadTranslator(nullptr);
  for (int i = 0; i < lines.Count(); ++i) EXPECT_FALSE(Contains(lines[i], u"$QVT")) << i;
  // This cell was added with its key before the table was written, and the table's pass over the
  // list has translated it.
  EXPECT_EQ(lines[0], HTMLHeaderCellStart + u"#0307" + HTMLHeaderCellEnd);
  // The last line closes the table, so the count row is the one before it. The single item has
  // result 5, hence a total of 1 and 0 good ones.
  EXPECT_EQ(lines[lines.Count() - 2],
            u"<TR bgColor=\"#00CC66\"><TD colspan=2> #0541 - 1, #0586 - 0");
}

}  // namespace
