// The network-shares collector on a simulated machine's server: the items in remark order, the
// operations it does not offer, and both reports (escaped cells, no remark in the XML).

#include <gtest/gtest.h>

#include <memory>

#include "engine/zMSNetInfo.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvNetShares.h"
#include "support/ImageFixture.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Each test puts a simulated or offline-image machine in place, refreshes the shares collector
// against it, and compares its items and report lines with exact text. The fixture's Load must run
// first in a test, because it installs the machine and fills the collector that the assertions
// then read. The network API is unloaded before every refresh and again at the end, so that no
// test goes on with functions bound for another machine.
class NetSharesInvestigateTest : public ::testing::Test {
 protected:
  // Returns void because ASSERT_TRUE can only be used in such a function. The three shares are
  // entered in an order that differs from their remark order, so that a missing sort shows.
  void Load(bool withShares) {
    testsupport::SimMachine sim(dir / "m");
    sim.Set("Machine", "ComputerName", "TESTPC");
    if (withShares) {
      sim.Set("Share.1", "Name", "Public")
          .Set("Share.1", "Path", "C:\\Public")
          .Set("Share.1", "Remark", "zeta")
          .Set("Share.1", "Users", "2");
      sim.Set("Share.2", "Name", "ADMIN$").Set("Share.2", "Remark", "Remote Admin");
      sim.Set("Share.3", "Name", "A&B")
          .Set("Share.3", "Path", "C:\\<x>")
          .Set("Share.3", "Remark", "alpha");
    }
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    UnloadNetAPI();
    InitHTMLTemplate();
    ASSERT_TRUE(c.Refresh());
  }
  void TearDown() override { UnloadNetAPI(); }
  // Members are destroyed in reverse order: the collector, then the machine, then the directory
  // that holds the machine's files.
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  TNetSharesInvestigate c;
};

TEST_F(NetSharesInvestigateTest, SharesByRemarkAndNoOperations) {
  Load(true);
  EXPECT_EQ(c.DefQRComment, u"$QVT0562");
  ASSERT_EQ(c.Items->Count(), 3);
  // The order alpha, Remote Admin, zeta needs a comparison that ignores case: by character code
  // the capital R would come before the small a, and ADMIN$ would be first.
  EXPECT_EQ(c.Items->Items(0)->GetAttrAsString(u"NetName"), u"A&B");
  EXPECT_EQ(c.Items->Items(1)->GetAttrAsString(u"NetName"), u"ADMIN$");
  const TInvestigateItem& pub = *c.Items->Items(2);
  EXPECT_EQ(pub.GetAttrAsString(u"NetName"), u"Public");
  EXPECT_EQ(pub.GetAttrAsString(u"Remark"), u"zeta");
  EXPECT_EQ(pub.GetAttrAsString(u"Path"), u"C:\\Public");
  EXPECT_EQ(pub.GetAttrAsInt(u"Connections"), 2);
  EXPECT_TRUE(pub.AttrExists(u"Is64"));
  // The UID belongs to an existing item, so 2 is the answer to the operation itself and not to an
  // unknown item.
  EXPECT_EQ(c.DeleteItem(pub.UID), 2);
  EXPECT_EQ(c.EnableItem(pub.UID), 2);
  EXPECT_EQ(c.DisableItem(pub.UID), 2);
  // pub refers to an item of the old list, so it is not used from here on. A count of 6 would mean
  // that the shares were appended.
  ASSERT_TRUE(c.Refresh());  // a refresh replaces the items
  EXPECT_EQ(c.Items->Count(), 3);
}

TEST_F(NetSharesInvestigateTest, Reports) {
  Load(true);
  TStringList html;
  c.CreateHTMLReport(html, true);  // the hide flag does not apply
  ASSERT_EQ(html.Count(), 5 + 6 + 1);
  EXPECT_EQ(html[1], u"<TR " + HTMLHeaderRowColor + u">");
  EXPECT_EQ(html[2], HTMLHeaderCell(u"$QVT0948"));
  EXPECT_EQ(html[4], HTMLHeaderCell(u"$QVT0802"));
  EXPECT_EQ(html[5], u"<TR bgColor=\"#ffc06d\">");
  EXPECT_EQ(html[6], u" <TD>A&amp;B<TD>C:\\&lt;x&gt;<TD>alpha");
  // (a "$" of the machine's names as its character reference: never read as a message key)
  EXPECT_EQ(html[8], u" <TD>ADMIN&#36;<TD>&nbsp;<TD>Remote Admin");
  EXPECT_EQ(html[10], u" <TD>Public<TD>C:\\Public<TD>zeta");
  EXPECT_EQ(html[11], u"</TABLE>");

  TStringList xml;
  c.CreateXMLReport(xml, true);
  ASSERT_EQ(xml.Count(), 5);
  EXPECT_EQ(xml[0], u" <NET_SHARE>");
  // This share has no Users entry on the machine, which is reported as 0 connections.
  EXPECT_EQ(xml[1], u"  <ITEM Name=\"A&amp;B\" Path=\"C:\\&lt;x&gt;\" Connections=\"0\" />");
  EXPECT_EQ(xml[3], u"  <ITEM Name=\"Public\" Path=\"C:\\Public\" Connections=\"2\" />");
  EXPECT_EQ(xml[4], u" </NET_SHARE>");
}

TEST_F(NetSharesInvestigateTest, NoSharesGiveTheHeaderRowOnly) {
  Load(false);
  EXPECT_EQ(c.Items->Count(), 0);
  TStringList html, xml;
  c.CreateHTMLReport(html, false);
  ASSERT_EQ(html.Count(), 6);
  EXPECT_EQ(html[5], u"</TABLE>");
  c.CreateXMLReport(xml, false);
  // Even the last line ends with CR LF, and the section is written when it is empty.
  EXPECT_EQ(xml.Text(), u" <NET_SHARE>\r\n </NET_SHARE>\r\n");
}

}  // namespace

namespace {

TEST(NetSharesImage, TheSharesOfAnOfflineImageComeFromItsSystemHive) {
  testsupport::TempDir dir;
  testsupport::ImageFixture image(dir / "img");
  const String shares = u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares";
  image.MultiText(shares, u"Data",
                  {u"CSCFlags=0", u"MaxUses=4294967295", u"Path=D:\\Data", u"Permissions=0",
                   u"Remark=team files", u"Type=0"});
  image.MultiText(shares, u"Plain", {u"Path=C:\\Plain", u"Type=0"});
  // A plain text value under the same key gives no item: the key holds three values and two shares
  // are expected.
  image.Text(shares, u"NotAShare", u"text value");
  testsupport::ScopedMachine machine(image.Load());
  UnloadNetAPI();
  InitHTMLTemplate();
  TNetSharesInvestigate c;
  ASSERT_TRUE(c.Refresh());
  ASSERT_EQ(c.Items->Count(), 2);
  // in remark order: the empty remark first
  EXPECT_EQ(c.Items->Items(0)->GetAttrAsString(u"NetName"), u"Plain");
  EXPECT_EQ(c.Items->Items(0)->GetAttrAsString(u"Path"), u"C:\\Plain");
  const TInvestigateItem& data = *c.Items->Items(1);
  EXPECT_EQ(data.GetAttrAsString(u"NetName"), u"Data");
  EXPECT_EQ(data.GetAttrAsString(u"Path"), u"D:\\Data");
  EXPECT_EQ(data.GetAttrAsString(u"Remark"), u"team files");
  EXPECT_EQ(data.GetAttrAsInt(u"Connections"), 0);  // nothing runs on an image
  // There is no fixture here to do this, so the test unloads the API itself, while the machine is
  // still in place.
  UnloadNetAPI();
}

}  // namespace
