// HTML and XML text, file facts and web look-ups.
#include <gtest/gtest.h>

#include <fstream>

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zHTMLXML.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "platform/WinShell.h"
#include "rtl/Classes.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"
#include "support/PeWriter.h"
#include "support/TestSupport.h"

namespace {

String Host(const std::string& p) { return UTF8ToString(p); }

TEST(zHTMLXML, EscapingAndXMLValues) {
  EXPECT_EQ(XMLStr(u"a&b<c\td\ne"), u"a&amp;b&lt;c d\ne");
  EXPECT_EQ(EscapeEntities(u"\"'>\r"), u"&quot;&apos;&gt;\r");
  // Every control character XML forbids becomes a blank, code 20 among them; a surrogate pair
  // stays.
  String controls;
  for (char16_t c = 0; c < 0x20; ++c)
    if (c != 0x0A && c != 0x0D) controls += c;
  EXPECT_EQ(EscapeEntities(controls), String(controls.size(), u' '));
  EXPECT_EQ(EscapeEntities(String(u"\uFFFE\uFFFF")), u"  ");
  EXPECT_EQ(EscapeEntities(String(u"x\U0001F600y")), String(u"x\U0001F600y"));
  EXPECT_EQ(EscapeEntities(String(1, char16_t(0xD800)) + u"z"), u" z");
  EXPECT_EQ(EscapeEntities(u"\u0416\u00E9"), u"\u0416\u00E9");
  // Plain text before and after what is escaped or blanked, the characters at the edges of the
  // ranges kept.
  EXPECT_EQ(EscapeEntities(u"C:\\a b\uD7FF\uE000\uFFFD&x"), u"C:\\a b\uD7FF\uE000\uFFFD&amp;x");
  EXPECT_EQ(EscapeEntities(String(u"ab") + char16_t(0xDC00) + u"\u0001c"), u"ab  c");

  ShellSettings().XMLBase64Mode = true;
  EXPECT_EQ(XMLStr(u""), u"");
  EXPECT_EQ(XMLStr(u"a&<"), AnsiToString("YSY8"));
  ShellSettings().XMLBase64Mode = false;

  EXPECT_EQ(HTMLCellText(u"  ", true), u"&nbsp;");
  EXPECT_EQ(HTMLCellText(u"<b>", true), u"&lt;b&gt;");
  EXPECT_EQ(HTMLCellText(u"<b>", false), u"<b>");
  EXPECT_EQ(HTMLScrollText(String(500, u'&')).find(u"<div"), String::npos);
  const String long501 = HTMLScrollText(String(501, u'x'));
  EXPECT_EQ(long501.rfind(u"<div class=\"scroll_st\">", 0), 0u);
  EXPECT_EQ(long501.substr(long501.size() - 6), u"</div>");
  EXPECT_EQ(RemoveCRLF(u"a\r\nb\nc"), u"abc");
}

TEST(zHTMLXML, URLsAndLookUps) {
  SetAnsiCodePage(1251);
  EXPECT_EQ(URLEncode(StringToAnsi(u"a b.\u0416_-~")), "a+b.%C6_-%7E");
  SetAnsiCodePage(1252);
  std::vector<String> opened;
  platform::SetShellOpenHandler(
      [&](const String&, const String& file, const String&, const String&, int) {
        opened.push_back(file);
        return true;
      });
  EXPECT_FALSE(OpenWebSearch1(u"  "));
  EXPECT_TRUE(OpenWebSearch2(u" evil&name=1.exe "));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], u"https://yandex.ru/yandsearch?stype=&nl=0&text=evil%26name%3D1.exe");
  WebLookupHosts().Search3 = u"search.example";
  EXPECT_EQ(WebSearchURL(3, u"a"), u"https://search.example/search?query=a");
  // Each search's command says where it searches; one without a host says that it is off.
  EXPECT_EQ(WebSearchCaption(3), u"$QVT7102 search.example");
  EXPECT_TRUE(WebSearchOffered(3));
  WebLookupHosts().Search2 = u" ";
  EXPECT_EQ(WebSearchCaption(2), u"$QVT0754 $QVT7103");
  EXPECT_FALSE(WebSearchOffered(2));
  // The reputation page has a host by default and needs a digest text longer than ten
  // characters; a host set empty opens nothing.
  EXPECT_TRUE(WebRVWShowReportByMD5(u"0123456789ABCDEF"));
  EXPECT_EQ(opened.back(),
            u"http://reputation.qvt.invalid/application?MD5=0123456789ABCDEF&Lang=" + LanguageCode);
  WebLookupHosts().Reputation = u"reputation.example";
  EXPECT_FALSE(WebRVWShowReportByMD5(u"  0123456789 "));
  EXPECT_TRUE(WebRVWShowReportByMD5(u" 0123456789A "));
  EXPECT_EQ(opened.back(),
            u"http://reputation.example/application?MD5=0123456789A&Lang=" + LanguageCode);
  EXPECT_FALSE(WebRVWShowReportByFile(u"/no/such/file"));
  EXPECT_EQ(opened.size(), 3u);
  WebLookupHosts().Reputation = u" ";
  EXPECT_FALSE(WebRVWShowReportByMD5(u"0123456789ABCDEF"));
  EXPECT_EQ(opened.size(), 3u);
  WebLookupHosts() = TWebLookupHosts();
  platform::SetShellOpenHandler(nullptr);
}

TEST(zHTMLXML, FileFacts) {
  testsupport::TempDir dir;
  std::ofstream(dir / "plain.txt") << std::string(2048, 'a');
  testsupport::PeWriter w;
  w.pe64 = true;
  w.characteristics = 0x2022;  // executable, large address aware, DLL
  w.sections.push_back({".text", std::vector<uint8_t>(0x200, 0xC3)});
  testsupport::PeVersion v;
  v.tables.push_back({0x409, 1200, {{u"CompanyName", u"A&B <Corp>"}, {u"ProductName", u"Prod"}}});
  w.AddVersion(v);
  const std::vector<uint8_t> pe = w.Build();
  std::ofstream(dir / "lib.dll", std::ios::binary)
      .write(reinterpret_cast<const char*>(pe.data()), std::streamsize(pe.size()));

  const String plain = Host(dir / "plain.txt");
  EXPECT_EQ(GetFileAttrLetters(Host(dir / "missing")), u"");
  EXPECT_EQ(GetFileAttrLetters(plain).size(), 4u);
  // A file without version information still has its size, attributes, dates and digest.
  const String xml = GetXMLFileInfo(u" " + plain + u" ", false);
  EXPECT_EQ(xml.rfind(u"Size=\"2048\" Attr=\"", 0), 0u) << UTF8Encode(xml);
  for (const char16_t* a : {u" CreateDate=\"", u" ChangeDate=\"", u" MD5=\""})
    EXPECT_NE(xml.find(a), String::npos);
  for (const char16_t* a : {u"Vendor=", u"Ver=", u"IsPE", u"CheckResult=", u"SHA1="})
    EXPECT_EQ(xml.find(a), String::npos) << UTF8Encode(a);
  EXPECT_EQ(GetXMLFileInfo(u"  ", true), u"");
  EXPECT_EQ(GetXMLFileInfo(Host(dir / "missing"), true), u"");

  InitFileCache();
  ShellSettings().SHA1 = true;
  const String dll = GetXMLFileInfo(Host(dir / "lib.dll"), true);
  ShellSettings().SHA1 = false;
  EXPECT_EQ(dll.rfind(u"CheckResult=\"-1\" Size=", 0), 0u) << UTF8Encode(dll);
  EXPECT_NE(dll.find(u" SHA1=\""), String::npos);
  EXPECT_NE(dll.find(u" Vendor=\"A&amp;B &lt;Corp&gt;\" Product=\"Prod\" Ver=\"1.2.3.4\""),
            String::npos)
      << UTF8Encode(dll);
  EXPECT_NE(dll.find(u" IsPE=\"1\" IsPE64=\"1\" IsDLL=\"1\""), String::npos);
  EngineContext().FileCache.reset();

  // A national letter in the name.
  const String national = GetXMLFileInfo(Host(dir / "missing\u0416.txt"), false);
  EXPECT_EQ(national, u"NationalName=\"Y\"");

  // The HTML line: size in kilobytes, letters, dates of a file changed just now in red.
  const String html = GetHTMLFileInfo(plain, u"; ");
  EXPECT_EQ(html.rfind(u"2.00 $QVT1191, ", 0), 0u) << UTF8Encode(html);
  EXPECT_NE(html.find(u"; $QVT0295: <b><font color=red>"), String::npos);
  EXPECT_EQ(GetHTMLFileInfo(Host(dir / "missing"), u", "), u"$QVT0676");
}

// A page made a few lines at a time gives the bytes of the whole list made at once: ASCII, text
// the ANSI code page holds (from the first line or a later one), text it does not (UTF-8 then),
// UTF-8 asked for, with and without the last line break.
TEST(zHTMLXML, ReportBytesTakenAsTheLinesComeAreThoseOfTheWholePage) {
  const Cardinal was = GetAnsiCodePage();
  SetAnsiCodePage(1251);
  const std::vector<std::vector<String>> pages = {
      {u"<p>one</p>", u"two", u""},
      {u"\u041f\u0440\u0438\u0432\u0435\u0442", u"ascii after"},
      {u"ascii first", u"", u"\u0442\u0435\u0441\u0442", u"and more"},
      {u"ascii", u"\u0442\u0435\u0441\u0442", u"\u00e9t\u00e9 \u4e2d"},  // not in 1251
  };
  auto head = [](Cardinal APage) { return u"<head " + IntToStr(Integer(APage)) + u">"; };
  for (const auto& lines : pages)
    for (bool utf8 : {false, true})
      for (bool trailing : {true, false}) {
        TStringList whole;
        whole.TrailingLineBreak = trailing;
        for (const String& l : lines) whole.Add(l);
        Cardinal wholePage = 0, partsPage = 0;
        const TBytes expected = EncodeReportLinesWithPrefix(whole, utf8, head, wholePage);
        TReportBytes parts(utf8);
        for (size_t i = 0; i < lines.size(); i += 2) {
          TStringList some;
          for (size_t k = i; k < std::min(lines.size(), i + 2); ++k) some.Add(lines[k]);
          parts.Take(some);
          EXPECT_EQ(some.Count(), 0);
        }
        EXPECT_EQ(parts.Finish(head, trailing, partsPage), expected)
            << UTF8Encode(lines[0]) << " utf8 " << utf8 << " trailing " << trailing;
        EXPECT_EQ(partsPage, wholePage);
      }
  SetAnsiCodePage(was);
}

}  // namespace
