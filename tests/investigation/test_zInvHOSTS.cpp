// The HOSTS file collector on a simulated machine: the lines it keeps, their index, comments and
// active entries, the missing file, the operations it answers, and both reports.

#include <gtest/gtest.h>

#include <memory>

#include "core/zSharedFunctions.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvHOSTS.h"
#include "rtl/SysUtils.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Tests share one path: Load builds a machine with or without a hosts file and refreshes the
// collector c, then the body compares c's items and reports. Members are destroyed in reverse
// order, so the collector goes first, then the scoped machine, and the temporary folder behind it
// last.
class HostsInvestigateTest : public ::testing::Test {
 protected:
  // A null pointer leaves the etc folder without a hosts file, which differs from a pointer to an
  // empty string, since that would write an empty file. The ASSERT inside ends Load but not the
  // calling test.
  void Load(const std::string* hosts) {
    testsupport::SimMachine sim(dir / "m");
    sim.Folder('C', "Windows/System32/drivers/etc");
    if (hosts) sim.File('C', "Windows/System32/drivers/etc/hosts", *hosts);
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    // Runs after the machine is in place and before Refresh, because the hosts file's name is
    // built from GetSystemDir().
    InitSystemFolders();
    InitHTMLTemplate();
    ASSERT_TRUE(c.Refresh());
  }
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  THostsInvestigate c;
};

const std::string kHosts =
    "\r\n   \r\n# the local names\r\n127.0.0.1 localhost # loop\r\n"
    "  10.0.0.1\tbad<host>&x  \r\n#0.0.0.0 off\r\n";

TEST_F(HostsInvestigateTest, LinesIndexAndComments) {
  Load(&kHosts);
  EXPECT_TRUE(SameText(c.HostsFileName(), GetSystemDir() + u"Drivers\\Etc\\hosts"));
  EXPECT_EQ(c.DefQRComment, u"$QVT1112");
  ASSERT_EQ(c.Items->Count(), 4);
  // Indx is the zero-based position in the file with blank lines counted, so the first item has 2
  // and not 0. Str loses its outer blanks but keeps the tab inside.
  const struct {
    Integer indx;
    const char16_t* str;
    bool enabled;
  } want[] = {{2, u"# the local names", false},  // Enabled: the line takes effect
              {3, u"127.0.0.1 localhost # loop", true},
              {4, u"10.0.0.1\tbad<host>&x", true},
              {5, u"#0.0.0.0 off", false}};
  for (int i = 0; i < 4; ++i) {
    const TInvestigateItem& it = *c.Items->Items(i);
    EXPECT_EQ(it.GetAttrAsInt(u"Indx"), want[i].indx) << i;
    EXPECT_EQ(it.GetAttrAsString(u"Str"), want[i].str) << i;
    EXPECT_EQ(it.GetAttrAsBool(u"Enabled"), want[i].enabled) << i;
    EXPECT_EQ(it.GetAttrAsInt(u"Enabled"), want[i].enabled ? 1 : 0) << i;
    EXPECT_TRUE(it.AttrExists(u"Is64txt"));
    EXPECT_FALSE(it.AttrExists(u"BinFile"));
  }
  // The operations: no deletion, and no line passes the switching rule.
  for (int i = 0; i < 4; ++i) {
    const String uid = c.Items->Items(i)->UID;
    EXPECT_EQ(c.DeleteItem(uid), 2);
    EXPECT_EQ(c.EnableItem(uid), 1);
    EXPECT_EQ(c.DisableItem(uid), 1);
  }
  // An unknown UID gives the same 1 as a known line that may not be switched, so the result does
  // not tell the two cases apart.
  EXPECT_EQ(c.EnableItem(u"{unknown}"), 1);
  EXPECT_EQ(c.Items->Items(1)->GetAttrAsString(u"Str"), u"127.0.0.1 localhost # loop");
}

TEST_F(HostsInvestigateTest, ReportsListTheActiveEntries) {
  Load(&kHosts);
  TStringList html;
  c.CreateHTMLReport(html, true);
  // Six lines: the table tag, the heading row, two active entries, the row with the clear link and
  // the closing tag. The two commented lines get no row.
  ASSERT_EQ(html.Count(), 6);
  EXPECT_EQ(html[0], u"<TABLE " + HTMLTableAttrs + u">");
  EXPECT_EQ(html[1],
            u"<TR BgColor=\"#0000FF\"><TD align=center><b><font color=White>$QVT0272</font></b>");
  EXPECT_EQ(html[2],
            u"<TR bgColor=\"#ffc06d\"><TD><pre><code>127.0.0.1 localhost # loop</code></pre>");
  EXPECT_EQ(html[3],
            u"<TR bgColor=\"#ffc06d\"><TD><pre><code>10.0.0.1\tbad&lt;host&gt;&amp;x</code></pre>");
  EXPECT_EQ(html[4],
            u"<TR bgColor=\"#ffc06d\"><TD> <a href='Javascript:add_scr_line_q("
            u"\"ClearHostsFile;\", 0)'>$QVT0629</a>");
  EXPECT_EQ(html[5], u"</TABLE>");

  TStringList xml;
  c.CreateXMLReport(xml, true);
  ASSERT_EQ(xml.Count(), 4);
  EXPECT_EQ(xml[0], u" <HOSTS>");
  EXPECT_EQ(xml[1], u"  <ITEM Line=\"127.0.0.1 localhost # loop\" />");
  // The tab of the entry turns into a space here, while the HTML row above keeps it.
  EXPECT_EQ(xml[2], u"  <ITEM Line=\"10.0.0.1 bad&lt;host&gt;&amp;x\" />");
  EXPECT_EQ(xml[3], u" </HOSTS>");
}

TEST_F(HostsInvestigateTest, CommentsOnlyGiveNoRowsAndNoClearLink) {
  const std::string hosts = "# a\r\n\r\n   # b\r\n";
  Load(&hosts);
  ASSERT_EQ(c.Items->Count(), 2);
  EXPECT_EQ(c.Items->Items(1)->GetAttrAsInt(u"Indx"), 2);
  TStringList html, xml;
  c.CreateHTMLReport(html, false);
  // Without active entries both the entry rows and the link row fall away, which leaves the table
  // tag, the heading and the closing tag.
  ASSERT_EQ(html.Count(), 3);
  EXPECT_EQ(html[2], u"</TABLE>");
  c.CreateXMLReport(xml, false);
  EXPECT_EQ(xml.Text(), u" <HOSTS>\r\n </HOSTS>\r\n");
}

TEST_F(HostsInvestigateTest, UnicodeFileByItsByteOrderMark) {
  const String text = u"\uFEFF\r\n\r\n1.2.3.4 \u0445\u043E\u0441\u0442\r\n";
  std::string bytes;
  // Low byte first, so U+FEFF at the start becomes the bytes FF FE, the mark of little-endian
  // UTF-16.
  for (char16_t ch : text) {
    bytes += char(ch & 0xFF);
    bytes += char(ch >> 8);
  }
  Load(&bytes);
  ASSERT_EQ(c.Items->Count(), 1);
  EXPECT_EQ(c.Items->Items(0)->GetAttrAsInt(u"Indx"), 2);
  EXPECT_EQ(c.Items->Items(0)->GetAttrAsString(u"Str"), u"1.2.3.4 \u0445\u043E\u0441\u0442");
}

TEST_F(HostsInvestigateTest, MissingFileIsAnEmptyCollection) {
  // Load also asserts that Refresh returns true, so a missing file is no failure of the collector.
  Load(nullptr);
  EXPECT_EQ(c.Items->Count(), 0);
  TStringList xml;
  c.CreateXMLReport(xml, false);
  // The opening and closing tags of the section are written even when there are no items.
  EXPECT_EQ(xml.Count(), 2);
}

}  // namespace
