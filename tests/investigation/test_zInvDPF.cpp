// The downloaded program files collector on a simulated machine: distribution units under HKLM
// and HKCU with their download address, a unit that is no registered class, a switched-off unit,
// switching off and on, deletion, and the reports (the address is outside text: escaped in HTML).

#include <gtest/gtest.h>

#include "ComExtFixture.h"
#include "investigation/zInvDPF.h"
#include "rtl/SysUtils.h"

using namespace comext;

namespace {

// Builds the registry text that the tests load into the simulated machine before a collector scans
// it. Units are subkeys of a list key, switched-off ones sit under the same key name with a minus
// sign, and the class ID leads to the server file. The scan takes the machine root before the user
// root, and the plain list before its twin, which fixes the item indexes used below. Operations
// are checked both in the item and in the registry. The user's address is deliberately a number,
// so it must read as empty.
std::string Registry() {
  const std::string list = "SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units";
  const std::string g = kGood, gone = kGone, tool = kTool;
  return "[HKEY_LOCAL_MACHINE\\" + list + "\\" + g + "]\n\n" + "[HKEY_LOCAL_MACHINE\\" + list +
         "\\" + g +
         "\\DownloadInformation]\n\"CODEBASE\"=\"http://example.test/a.cab?x=1&y=<b>\"\n\n" +
         "[HKEY_LOCAL_MACHINE\\" + list + "\\{Not-A-Class}]\n\n" +  // no server
         "[HKEY_LOCAL_MACHINE\\" + list + "-\\" + gone + "]\n\n" +  // switched off
         "[HKEY_CURRENT_USER\\" + list + "\\" + tool + "\\DownloadInformation]\n" +
         "\"CODEBASE\"=dword:00000001\n\n";  // not a text
}

class DPFTest : public Fixture {};

TEST_F(DPFTest, RefreshListsUnitsWithTheirAddress) {
  Load(Registry());
  TDPFInvestigate c;
  EXPECT_TRUE(c.Refresh());
  EXPECT_EQ(c.DefQRComment, u"$QVT0970");
  ASSERT_EQ(c.Items->Count(), 4);
  // One row for each expected item, in scan order. The suffix is appended to the list key: empty
  // for a unit that is on, a minus sign for one that is off.
  struct Want {
    const char* clsid;
    const char* root;
    const char* suffix;
    int enabled;
    const char* file;
    int exists;
    const char* codebase;
  } wants[] = {
      {kGood, "HKEY_LOCAL_MACHINE", "", 1, "C:\\Windows\\system32\\good.dll", 1,
       "http://example.test/a.cab?x=1&y=<b>"},
      {"{Not-A-Class}", "HKEY_LOCAL_MACHINE", "", 1, "", 0, ""},
      {kGone, "HKEY_LOCAL_MACHINE", "-", 0, "C:\\Windows\\system32\\gone.dll", 0, ""},
      {kTool, "HKEY_CURRENT_USER", "", 1, "C:\\Windows\\system32\\tool.dll", 1, ""},
  };
  for (int i = 0; i < 4; ++i) {
    const Want& w = wants[i];
    const TInvestigateItem* it = c.Items->Items(i);
    EXPECT_EQ(it->GetAttrAsString(u"CLSID"), S(w.clsid)) << i;
    EXPECT_EQ(it->GetAttrAsString(u"RegRoot"), S(w.root)) << i;
    EXPECT_EQ(it->GetAttrAsString(u"RegKey"), String(DPFListKey) + S(w.suffix)) << i;
    EXPECT_EQ(it->GetAttrAsInt(u"Enabled"), w.enabled) << i;
    EXPECT_EQ(it->GetAttrAsString(u"BinFile"), S(w.file)) << i;
    EXPECT_EQ(it->GetAttrAsInt(u"BinFileExists"), w.exists) << i;
    // The attribute is present even without an address; only its text is empty. The XML report, in
    // contrast, leaves an empty address out.
    EXPECT_TRUE(it->AttrExists(u"CodeBase")) << i;
    EXPECT_EQ(it->GetAttrAsString(u"CodeBase"), S(w.codebase)) << i;
    // Both a unit without a registered class and one whose file is gone must carry -2.
    if (!w.exists) {
      EXPECT_EQ(it->GetAttrAsInt(u"CheckResult"), -2) << i;
    }
  }
}

TEST_F(DPFTest, SwitchingOffAndOnAndDeletion) {
  Load(Registry());
  TDPFInvestigate c;
  c.Refresh();
  const String list = DPFListKey;
  TInvestigateItem* unit = c.Items->Items(0);
  // As the unit is on, there is nothing to move, and the answer is 1.
  EXPECT_EQ(c.EnableItem(unit->UID), 1);  // already on
  EXPECT_EQ(c.DisableItem(unit->UID), 0);
  EXPECT_EQ(unit->GetAttrAsString(u"RegKey"), list + u"-");
  EXPECT_EQ(unit->GetAttrAsInt(u"Enabled"), 0);
  // the whole unit moves, its download information with it
  EXPECT_TRUE(
      KeyExists(win::HKEY_LOCAL_MACHINE, list + u"-\\" + S(kGood) + u"\\DownloadInformation"));
  // The old place must be empty, or the unit would be listed twice, once on and once off.
  EXPECT_FALSE(KeyExists(win::HKEY_LOCAL_MACHINE, list + u"\\" + S(kGood)));
  // Scanning again shows that the state comes from the registry and not from the changed item. The
  // old pointer is dead after this, hence the new search by class ID.
  c.Refresh();
  unit = Find(c, u"CLSID", S(kGood));
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->GetAttrAsInt(u"Enabled"), 0);
  EXPECT_EQ(unit->GetAttrAsString(u"CodeBase"), u"http://example.test/a.cab?x=1&y=<b>");
  EXPECT_EQ(c.EnableItem(unit->UID), 0);
  EXPECT_EQ(unit->GetAttrAsString(u"RegKey"), list);
  EXPECT_TRUE(
      KeyExists(win::HKEY_LOCAL_MACHINE, list + u"\\" + S(kGood) + u"\\DownloadInformation"));
  EXPECT_FALSE(KeyExists(win::HKEY_LOCAL_MACHINE, list + u"-\\" + S(kGood)));

  TInvestigateItem* user = Find(c, u"RegRoot", u"HKEY_CURRENT_USER");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(c.DeleteItem(user->UID), 0);
  EXPECT_FALSE(KeyExists(win::HKEY_CURRENT_USER, list + u"\\" + S(kTool)));
  // Only the unit's own key goes; the list key stays even when its last unit is removed.
  EXPECT_TRUE(KeyExists(win::HKEY_CURRENT_USER, list));
  // A second deletion finds no key and answers 1, whereas deleting an applet file that is already
  // gone answers 0.
  EXPECT_EQ(c.DeleteItem(user->UID), 1);
  EXPECT_EQ(c.DeleteItem(u"{no such item}"), 1);
}

TEST_F(DPFTest, Reports) {
  Load(Registry());
  TDPFInvestigate c;
  c.Refresh();
  TStringList xml;
  c.CreateXMLReport(xml, false);
  // Four items between the opening and the closing tag line.
  ASSERT_EQ(xml.Count(), 6);
  EXPECT_EQ(xml[0], u" <DPF GoodFilesCount=\"0\">");
  EXPECT_NE(xml[1].find(u" Enabled=\"1\" RegKey=\"HKEY_LOCAL_MACHINE\\" + String(DPFListKey) +
                        u"\" CLSID=\"" + S(kGood) +
                        u"\" CodeBase=\"http://example.test/a.cab?x=1&amp;y=&lt;b&gt;\" />"),
            String::npos)
      << UTF8Encode(xml[1]);
  // the unit without a server: its missing file, no CodeBase piece
  EXPECT_EQ(xml[2].find(u"CodeBase="), String::npos);
  EXPECT_NE(xml[2].find(u"CheckResult=\"-2\""), String::npos) << UTF8Encode(xml[2]);
  EXPECT_EQ(xml[5], u" </DPF>");

  HTMLScriptLinks = true;
  TStringList html;
  c.CreateHTMLReport(html, false);
  // Two opening lines and six header cells take indexes 0 to 7, so row 8 is the first unit; a
  // count row and the closing tag end the table.
  ASSERT_EQ(html.Count(), 8 + 4 + 2);
  EXPECT_EQ(html[7], HTMLHeaderCell(u"$QVT0033"));
  const String row = html[8];
  // Four backslashes in this literal are two in the report: the path stands inside a script
  // string, where a single one would be read as an escape.
  EXPECT_NE(row.find(u"add_scr_d(\"C:\\\\Windows\\\\system32\\\\good.dll\",\"32\")"), String::npos)
      << UTF8Encode(row);
  EXPECT_EQ(row.find(u"add_scr_t"), String::npos);  // no terminate link
  EXPECT_NE(row.find(u"<TD>" + S(kGood) + u"<br><font size=-2> <a href='Javascript:add_scr_clsid("),
            String::npos);
  // the download address is text, never markup
  EXPECT_NE(row.find(u"<TD>http://example.test/a.cab?x=1&amp;y=&lt;b&gt;"), String::npos)
      << UTF8Encode(row);
  // Complements the check for the escaped form: the raw address must not appear anywhere else in
  // the row either.
  EXPECT_EQ(row.find(u"y=<b>"), String::npos);
}

}  // namespace
