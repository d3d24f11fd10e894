// The protocol handlers collector on a simulated machine: filters and handlers under HKLM (HKCU is
// not read), a switched-off filter, an entry whose server file is missing, one without a class,
// switching off and on, deletion, and the reports (entry names are outside text in the XML).

#include <gtest/gtest.h>

#include "ComExtFixture.h"
#include "investigation/zInvProtocols.h"
#include "rtl/SysUtils.h"

using namespace comext;

namespace {

// Five entries lie under HKEY_LOCAL_MACHINE and one under HKEY_CURRENT_USER. The last has a class
// whose file exists, so if it were read it would show up as a sixth item.
std::string Registry() {
  const std::string p = "SOFTWARE\\Classes\\PROTOCOLS";
  const std::string g = kGood, gone = kGone, tool = kTool;
  return "[HKEY_LOCAL_MACHINE\\" + p + "\\Filter\\text/xml]\n@=\"XML filter\"\n\"CLSID\"=\"" + g +
         "\"\n\n" + "[HKEY_LOCAL_MACHINE\\" + p + "\\Filter-\\text/old]\n\"CLSID\"=\"" + tool +
         "\"\n\n" + "[HKEY_LOCAL_MACHINE\\" + p + "\\Handler\\about]\n\"CLSID\"=\"" + gone +
         "\"\n\n" + "[HKEY_LOCAL_MACHINE\\" + p + "\\Handler\\noclass]\n@=\"no class\"\n\n" +
         "[HKEY_LOCAL_MACHINE\\" + p + "\\Handler\\a&b<c]\n\"CLSID\"=\"" + tool + "\"\n\n" +
         "[HKEY_CURRENT_USER\\Software\\Classes\\PROTOCOLS\\Handler\\user]\n\"CLSID\"=\"" + g +
         "\"\n\n";
}

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class ProtocolsTest : public Fixture {};

TEST_F(ProtocolsTest, RefreshListsFiltersAndHandlersOfTheMachine) {
  Load(Registry());
  TProtocolsInvestigate c;
  EXPECT_TRUE(c.Refresh());
  EXPECT_EQ(c.DefQRComment, u"$QVT0974");
  EXPECT_EQ(GetRedirectorsMode(), 0);
  ASSERT_EQ(c.Items->Count(), 5);  // the entry without a class stays, with an empty file
  // The rows stand in the order the collector must list: the plain filters, the plain handlers,
  // then the switched-off filters. Within a list names are sorted, so "a&b<c" precedes "about"
  // because "&" sorts before "b".
  struct Want {
    const char* key;
    int type;
    const char* typeText;
    int enabled;
    const char* clsid;
    const char* file;
    int exists;
  } wants[] = {
      {"Filter\\text/xml", 1, "Filter", 1, kGood, "C:\\Windows\\system32\\good.dll", 1},
      {"Handler\\a&b<c", 2, "Handler", 1, kTool, "C:\\Windows\\system32\\tool.dll", 1},
      {"Handler\\about", 2, "Handler", 1, kGone, "C:\\Windows\\system32\\gone.dll", 0},
      {"Handler\\noclass", 2, "Handler", 1, "", "", 0},
      {"Filter-\\text/old", 1, "Filter", 0, kTool, "C:\\Windows\\system32\\tool.dll", 1},
  };
  for (int i = 0; i < 5; ++i) {
    const Want& w = wants[i];
    const TInvestigateItem* it = c.Items->Items(i);
    EXPECT_EQ(it->GetAttrAsString(u"RegRoot"), u"HKEY_LOCAL_MACHINE") << i;
    // RegKey includes the entry name here, so it is the full path below the root; the switched-off
    // filter shows the "-" in the middle of it, after "Filter".
    EXPECT_EQ(it->GetAttrAsString(u"RegKey"), u"SOFTWARE\\Classes\\PROTOCOLS\\" + S(w.key)) << i;
    EXPECT_EQ(it->GetAttrAsInt(u"ProtocolType"), w.type) << i;
    EXPECT_EQ(it->GetAttrAsString(u"ProtocolTypeTxt"), S(w.typeText)) << i;
    EXPECT_EQ(it->GetAttrAsInt(u"Enabled"), w.enabled) << i;
    EXPECT_EQ(it->GetAttrAsString(u"CLSID"), S(w.clsid)) << i;
    EXPECT_EQ(it->GetAttrAsString(u"BinFile"), S(w.file)) << i;
    EXPECT_EQ(it->GetAttrAsInt(u"BinFileExists"), w.exists) << i;
  }
  // Prim comes from the key's default value. "about" has none, and then the attribute is absent,
  // not empty.
  EXPECT_EQ(c.Items->Items(0)->GetAttrAsString(u"Prim"), u"XML filter");
  EXPECT_FALSE(c.Items->Items(2)->AttrExists(u"Prim"));
}

TEST_F(ProtocolsTest, SwitchingOffAndOnAndDeletion) {
  Load(Registry());
  TProtocolsInvestigate c;
  c.Refresh();
  // List 1 is the filters and list 2 the handlers. The function gives the plain key, to which the
  // test adds "-" for the switched-off one.
  const String filter = ProtocolListKey(1);
  TInvestigateItem* xml = c.Items->Items(0);
  // Switching off moves the whole key, from Filter\text/xml to Filter-\text/xml, and the item's
  // RegKey and Enabled must follow.
  EXPECT_EQ(c.DisableItem(xml->UID), 0);
  EXPECT_EQ(xml->GetAttrAsString(u"RegKey"), filter + u"-\\text/xml");
  EXPECT_EQ(xml->GetAttrAsInt(u"Enabled"), 0);
  EXPECT_FALSE(KeyExists(win::HKEY_LOCAL_MACHINE, filter + u"\\text/xml"));
  EXPECT_TRUE(KeyExists(win::HKEY_LOCAL_MACHINE, filter + u"-\\text/xml"));
  // The target list existed before the move, so its earlier entry has to survive.
  EXPECT_TRUE(KeyExists(win::HKEY_LOCAL_MACHINE, filter + u"-\\text/old"));
  EXPECT_EQ(c.DisableItem(xml->UID), 1);

  // Reading the registry again shows that the move is really stored there. The item is looked up
  // anew because the pointer from before the refresh must not be used.
  c.Refresh();
  xml = Find(c, u"RegKey", filter + u"-\\text/xml");
  ASSERT_NE(xml, nullptr);
  EXPECT_EQ(xml->GetAttrAsInt(u"Enabled"), 0);
  EXPECT_EQ(xml->GetAttrAsString(u"Prim"), u"XML filter");  // values moved along
  EXPECT_EQ(c.EnableItem(xml->UID), 0);
  EXPECT_EQ(xml->GetAttrAsString(u"RegKey"), filter + u"\\text/xml");
  EXPECT_TRUE(KeyExists(win::HKEY_LOCAL_MACHINE, filter + u"\\text/xml"));
  EXPECT_FALSE(KeyExists(win::HKEY_LOCAL_MACHINE, filter + u"-\\text/xml"));

  TInvestigateItem* about = Find(c, u"RegKey", ProtocolListKey(2) + u"\\about");
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(c.DeleteItem(about->UID), 0);
  EXPECT_FALSE(KeyExists(win::HKEY_LOCAL_MACHINE, ProtocolListKey(2) + u"\\about"));
  EXPECT_TRUE(KeyExists(win::HKEY_LOCAL_MACHINE, ProtocolListKey(2) + u"\\noclass"));
  // The item is still in the list, but its key is gone, so deleting it again fails.
  EXPECT_EQ(c.DeleteItem(about->UID), 1);
  // an item whose key names no entry below a list is never deleted
  about->SetAttrAsString(u"RegKey", u"SOFTWARE");
  // RegKey decides what gets deleted. If "SOFTWARE" were accepted here, a whole branch would go
  // instead of one entry, so the call must fail and leave the tree below it standing.
  EXPECT_EQ(c.DeleteItem(about->UID), 1);
  EXPECT_TRUE(KeyExists(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes"));
  EXPECT_EQ(c.EnableItem(u"{no such item}"), 1);
}

TEST_F(ProtocolsTest, Reports) {
  Load(Registry());
  TProtocolsInvestigate c;
  c.Refresh();
  TStringList xml;
  c.CreateXMLReport(xml, false);
  // Five items and two section tags. No item was marked known good, so the good count is 0.
  ASSERT_EQ(xml.Count(), 7);
  EXPECT_EQ(xml[0], u" <ProtocolExt GoodFilesCount=\"0\">");
  // The report joins RegRoot and RegKey into one RegKey attribute. The slash in "text/xml" belongs
  // to the entry name and stays as it is.
  EXPECT_NE(xml[1].find(u" Enabled=\"1\" RegKey=\"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\"
                        u"PROTOCOLS\\Filter\\text/xml\" CLSID=\"" +
                        S(kGood) + u"\" />"),
            String::npos)
      << UTF8Encode(xml[1]);
  // an entry name from the machine cannot break the XML
  EXPECT_NE(xml[2].find(u"RegKey=\"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\PROTOCOLS\\Handler\\"
                        u"a&amp;b&lt;c\""),
            String::npos)
      << UTF8Encode(xml[2]);
  EXPECT_EQ(xml[6], u" </ProtocolExt>");

  TStringList html;
  c.CreateHTMLReport(html, true);
  // Eight opening lines, five rows and two closing lines. Known-good files are to be hidden, but
  // there are none, so each item keeps its row.
  ASSERT_EQ(html.Count(), 8 + 5 + 2);
  EXPECT_EQ(html[4], HTMLHeaderCell(u"$QVT1062"));
  // A column without a value is written as a non-breaking space and not left empty.
  EXPECT_NE(html[8].find(u"<TD>x32<TD>Filter<TD>&nbsp;<TD>&nbsp;<TD>" + S(kGood)), String::npos)
      << UTF8Encode(html[8]);
  // -2 is the check result of an item whose file is missing. The expected colour is taken from the
  // same helper, so the test does not fix its value. "about" is the third item, hence row 8 + 2.
  String missing;
  AppendCheckResultColor(-2, missing);
  EXPECT_EQ(html[10].rfind(u"<TR " + missing + u"><TD>C:\\Windows\\system32\\gone.dll", 0), 0u)
      << UTF8Encode(html[10]);
}

}  // namespace
