// The shell extension collector on a simulated machine: approved extensions (values) and column
// handlers (subkeys) under HKLM and HKCU, switched-off entries in the "-" twins, a server that is
// missing, switching off and on, deletion and the reports.

#include <gtest/gtest.h>

#include "ComExtFixture.h"
#include "core/zRegistry.h"
#include "investigation/zInvExplorerExt.h"
#include "rtl/SysUtils.h"

using namespace comext;

namespace {

// Two kinds of entry pass through one collector: approved extensions are values of a single key,
// named by class ID, while column handlers are subkeys named by class ID. ExtType 1 and 2 tell
// them apart and decide whether an operation moves or deletes a value or a whole key. The tests
// load the same registry text, scan it and compare items by index, so the order of the scan
// matters. After an operation they look at the item and at the registry, and scan again where the
// stored state has to be proved.
const std::string kApproved =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
const std::string kColumns = "SOFTWARE\\Classes\\Folder\\shellex\\ColumnHandlers";

// The tool class appears three times: as a machine-wide value with a number for its data, as a
// column handler and as a user's value. A class ID alone therefore does not identify an item; root
// and type are needed too. One further class has no registered server, and one entry starts out in
// the switched-off twin.
std::string Registry() {
  const std::string g = kGood, gone = kGone, tool = kTool, unreg = kUnreg;
  return "[HKEY_LOCAL_MACHINE\\" + kApproved + "]\n\"" + g + "\"=\"Good extension\"\n\"" + tool +
         "\"=dword:00000001\n\n" +  // no name
         "[HKEY_LOCAL_MACHINE\\" + kApproved + "-]\n\"" + gone + "\"=\"Gone extension\"\n\n" +
         "[HKEY_LOCAL_MACHINE\\" + kColumns + "\\" + tool + "]\n\n" + "[HKEY_CURRENT_USER\\" +
         kApproved + "]\n\"" + tool + "\"=\"User extension\"\n\"" + unreg +
         "\"=\"Unregistered\"\n\n";
}

class ExplorerExtTest : public Fixture {};

TEST_F(ExplorerExtTest, RefreshListsApprovedExtensionsAndColumnHandlers) {
  Load(Registry());
  SetRedirectorsMode(3);  // whatever the mode was, the collector leaves it native
  TExplorerExtInvestigate c;
  EXPECT_TRUE(c.Refresh());
  EXPECT_EQ(GetRedirectorsMode(), 0);
  EXPECT_EQ(c.DefQRComment, u"$QVT0972");
  // Under the machine root come two approved values, one column handler and one switched-off
  // value, then two values of the user: 2 + 1 + 1 + 2 = 6.
  ASSERT_EQ(c.Items->Count(), 6);

  // The key field holds only the suffix added to the list key that belongs to the row's type, so a
  // minus sign means the twin of that list.
  struct Want {
    int type;
    const char* clsid;
    const char* root;
    const char* key;
    int enabled;
    const char* file;
    int exists;
    const char* name;  // nullptr: no ExtName
  } wants[] = {
      {1, kGood, "HKEY_LOCAL_MACHINE", "", 1, "C:\\Windows\\system32\\good.dll", 1,
       "Good extension"},
      {1, kTool, "HKEY_LOCAL_MACHINE", "", 1, "C:\\Windows\\system32\\tool.dll", 1, nullptr},
      {2, kTool, "HKEY_LOCAL_MACHINE", "", 1, "C:\\Windows\\system32\\tool.dll", 1,
       "ColumnHandler"},
      {1, kGone, "HKEY_LOCAL_MACHINE", "-", 0, "C:\\Windows\\system32\\gone.dll", 0,
       "Gone extension"},
      {1, kTool, "HKEY_CURRENT_USER", "", 1, "C:\\Windows\\system32\\tool.dll", 1,
       "User extension"},
      // a class without a registered server stays, with an empty file
      {1, kUnreg, "HKEY_CURRENT_USER", "", 1, "", 0, "Unregistered"},
  };
  for (int i = 0; i < 6; ++i) {
    const Want& w = wants[i];
    const TInvestigateItem* it = c.Items->Items(i);
    EXPECT_EQ(it->GetAttrAsInt(u"ExtType"), w.type) << i;
    EXPECT_EQ(it->GetAttrAsString(u"CLSID"), S(w.clsid)) << i;
    EXPECT_EQ(it->GetAttrAsString(u"RegRoot"), S(w.root)) << i;
    EXPECT_EQ(it->GetAttrAsString(u"RegKey"), ExplorerExtListKey(w.type) + S(w.key)) << i;
    EXPECT_EQ(it->GetAttrAsInt(u"Enabled"), w.enabled) << i;
    // Windows paths do not depend on case, so the comparison ignores it.
    EXPECT_TRUE(SameText(it->GetAttrAsString(u"BinFile"), S(w.file))) << i;
    EXPECT_EQ(it->GetAttrAsInt(u"BinFileExists"), w.exists) << i;
    // Tells a missing name from an empty one: the entry with numeric data must not have the
    // attribute at all.
    EXPECT_EQ(it->AttrExists(u"ExtName"), w.name != nullptr) << i;
    if (w.name) {
      EXPECT_EQ(it->GetAttrAsString(u"ExtName"), S(w.name)) << i;
    }
    EXPECT_TRUE(it->AttrExists(u"ExtTypeTxt"));
  }
}

TEST_F(ExplorerExtTest, SwitchingOffAndOnAndDeletion) {
  Load(Registry());
  TExplorerExtInvestigate c;
  c.Refresh();
  const String approved = ExplorerExtListKey(1);
  const String columns = ExplorerExtListKey(2);
  // The indexes 0, 2 and 4 follow the scan order checked in the previous test; the assertion on
  // the type below guards against a changed order.
  TInvestigateItem* ext = c.Items->Items(0);
  TInvestigateItem* column = c.Items->Items(2);
  TInvestigateItem* user = c.Items->Items(4);
  ASSERT_EQ(column->GetAttrAsInt(u"ExtType"), 2);

  // an approved value moves into the twin key with its text
  EXPECT_EQ(c.DisableItem(ext->UID), 0);
  EXPECT_EQ(ext->GetAttrAsString(u"RegKey"), approved + u"-");
  EXPECT_EQ(ext->GetAttrAsInt(u"Enabled"), 0);
  EXPECT_FALSE(ValueExists(win::HKEY_LOCAL_MACHINE, approved, S(kGood)));
  {
    // The block limits the life of this registry object, so its key is closed before the following
    // operations move values again.
    TRegistry r;
    r.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(r.OpenKeyReadOnly(approved + u"-"));
    EXPECT_EQ(r.ReadString(S(kGood)), u"Good extension");
    EXPECT_TRUE(r.ValueExists(S(kGone)));  // what stood there stays
  }
  // The item already points to the twin key, so a second switch-off has nothing to do and answers
  // 1.
  EXPECT_EQ(c.DisableItem(ext->UID), 1);
  EXPECT_EQ(c.EnableItem(ext->UID), 0);
  EXPECT_TRUE(ValueExists(win::HKEY_LOCAL_MACHINE, approved, S(kGood)));
  EXPECT_EQ(ext->GetAttrAsString(u"RegKey"), approved);

  // a column handler's subkey moves into the twin of the column-handler list
  EXPECT_EQ(c.DisableItem(column->UID), 0);
  EXPECT_TRUE(KeyExists(win::HKEY_LOCAL_MACHINE, columns + u"-\\" + S(kTool)));
  EXPECT_FALSE(KeyExists(win::HKEY_LOCAL_MACHINE, columns + u"\\" + S(kTool)));
  c.Refresh();
  // The scan replaced the items, so the old pointer must not be used. The text holds a single
  // column handler, which makes the type enough to find it.
  column = nullptr;
  for (int i = 0; i < c.Items->Count(); ++i)
    if (c.Items->Items(i)->GetAttrAsInt(u"ExtType") == 2) column = c.Items->Items(i);
  ASSERT_NE(column, nullptr);
  // The new item was read from the twin list, so the switched-off state survived in the registry
  // itself.
  EXPECT_EQ(column->GetAttrAsInt(u"Enabled"), 0);
  EXPECT_EQ(c.EnableItem(column->UID), 0);
  EXPECT_EQ(column->GetAttrAsInt(u"Enabled"), 1);
  EXPECT_TRUE(KeyExists(win::HKEY_LOCAL_MACHINE, columns + u"\\" + S(kTool)));

  // an approved value of another type cannot be moved: the registry error, nothing changed
  TInvestigateItem* numeric = nullptr;
  for (int i = 0; i < c.Items->Count(); ++i)
    if (c.Items->Items(i)->GetAttrAsInt(u"ExtType") == 1 &&
        !c.Items->Items(i)->AttrExists(u"ExtName"))
      numeric = c.Items->Items(i);
  ASSERT_NE(numeric, nullptr);
  // This failure arrives as an exception and not as the answer 1, so a caller of the operation has
  // to be ready for both.
  EXPECT_THROW(c.DisableItem(numeric->UID), ERegistryException);
  EXPECT_TRUE(ValueExists(win::HKEY_LOCAL_MACHINE, approved, S(kTool)));

  // deletion: a value only, never the list key; a column handler's key
  user = Find(c, u"RegRoot", u"HKEY_CURRENT_USER");
  // Searched anew because the pointer taken at the start was replaced by the second scan. The
  // first match is the tool class, the earlier of the user's two values.
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(c.DeleteItem(user->UID), 0);
  EXPECT_FALSE(ValueExists(win::HKEY_CURRENT_USER, approved, S(kTool)));
  EXPECT_TRUE(KeyExists(win::HKEY_CURRENT_USER, approved));
  EXPECT_EQ(c.DeleteItem(user->UID), 1);
  // The handler was switched on again above, so its key is back in the plain list and is deleted
  // from there.
  EXPECT_EQ(c.DeleteItem(column->UID), 0);
  EXPECT_FALSE(KeyExists(win::HKEY_LOCAL_MACHINE, columns + u"\\" + S(kTool)));
  EXPECT_TRUE(KeyExists(win::HKEY_LOCAL_MACHINE, columns));
  EXPECT_EQ(c.DeleteItem(u"{no such item}"), 1);
}

TEST_F(ExplorerExtTest, Reports) {
  Load(Registry());
  TExplorerExtInvestigate c;
  c.Refresh();
  TStringList xml;
  c.CreateXMLReport(xml, false);
  // Six items and two tag lines. The good count is 0 because no item was marked as known good.
  ASSERT_EQ(xml.Count(), 8);
  EXPECT_EQ(xml[0], u" <ExplorerExt GoodFilesCount=\"0\">");
  EXPECT_NE(xml[1].find(u" Enabled=\"1\" ExtType=\"1\" ExtName=\"Good extension\" "
                        u"RegKey=\"HKEY_LOCAL_MACHINE\\" +
                        ExplorerExtListKey(1) + u"\" CLSID=\"" + S(kGood) + u"\" />"),
            String::npos)
      << UTF8Encode(xml[1]);
  EXPECT_EQ(xml[2].find(u"ExtName="), String::npos);  // the numeric approved value
  EXPECT_EQ(xml[7], u" </ExplorerExt>");

  TStringList html;
  c.CreateHTMLReport(html, false);
  // Two opening lines and six header cells come first, so the items take indexes 8 to 13, the
  // count row 14 and the closing tag 15.
  ASSERT_EQ(html.Count(), 8 + 6 + 2);
  EXPECT_EQ(html[4], HTMLHeaderCell(u"$QVT0451"));
  EXPECT_NE(html[8].find(u"<TD>x32<TD>Good extension<TD>&nbsp;<TD>&nbsp;<TD>" + S(kGood) +
                         u"<br><font size=-2> <a href='Javascript:add_scr_clsid("),
            String::npos)
      << UTF8Encode(html[8]);
  // The count cell spans six columns, matching the six header cells, and its total of 6 includes
  // the switched-off entry and the one without a server.
  EXPECT_EQ(
      html[14].rfind(u"<TR bgColor=" + HTMLTotalRowColor + u"><TD colspan=6> $QVT0541 - 6, ", 0),
      0u);
}

}  // namespace
