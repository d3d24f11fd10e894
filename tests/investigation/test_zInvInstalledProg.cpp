// The installed programs collector: uninstall entries of both registry views sorted by name,
// entries without a usable name skipped, deletion of one entry in its own view, and the XML and
// HTML sections.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvInstalledProg.h"
#include "rtl/SysUtils.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// The roots end in a backslash so that a subkey name can be appended directly. These two carry the
// hive's name because they go into the text of a .reg file.
const std::string kNative =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// On 64-bit Windows the 32-bit view of SOFTWARE is stored under Wow6432Node, so entries written
// here are what a 32-bit reader finds under the plain path.
const std::string kWow =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// Has no hive name, since KeyExists passes the hive to TRegistry through SetRootKey. The same path
// serves both views.
const String kUninstall = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::string Programs(const std::string& root) {
  return "[" + root +
         "Beta]\r\n\"DisplayName\"=\"Beta\"\r\n\"DisplayVersion\"=\"2.0\"\r\n"
         "\"Publisher\"=\"B & Co <b>\"\r\n\"InstallDate\"=\"20240105\"\r\n\r\n"
         "[" +
         root +
         "beta-lower]\r\n\"DisplayName\"=\"beta\"\r\n\"IsMinorUpgrade\"=dword:00000001\r\n\r\n"
         "[" +
         root +
         "{A1}]\r\n\"DisplayName\"=\"Alpha\"\r\n"
         "\"InstallLocation\"=\"C:\\\\Program Files\\\\Alpha\\\\\"\r\n"
         "\"UninstallString\"=\"MsiExec.exe /X{A1}\"\r\n\r\n"
         "[" +
         root +
         "NoName]\r\n\"DisplayVersion\"=\"1\"\r\n\r\n"
         "[" +
         root +
         "EmptyName]\r\n\"DisplayName\"=\"\"\r\n\r\n"
         "[" +
         root + "NumberName]\r\n\"DisplayName\"=dword:00000005\r\n\r\n";
}

// A test calls Load first and then creates its own collector, so that collector meets a registry
// that is already filled. Names, ByKey and KeyExists are the ways to look at the result: the first
// two read the collected items, the last reads the registry itself.
class InstalledProgTest : public ::testing::Test {
 protected:
  InstalledProgTest() : sim(dir / "m") {}
  // The redirector mode lives outside the fixture, and one test ends with it at 1. Without the
  // reset that value would carry over into the next test.
  ~InstalledProgTest() override { SetRedirectorsMode(0); }
  // With win64 the machine also gets Common32 and Common64, one in each view and both with the
  // display name "Common", so that just the view and the key tell them apart. The settings must be
  // made before sim.Load().
  void Load(bool win64) {
    std::string reg = "REGEDIT4\r\n\r\n" + Programs(kNative);
    if (win64) {
      sim.Set("Machine", "Win64", "1");
      reg += "[" + kWow + "Common32]\r\n\"DisplayName\"=\"Common\"\r\n\r\n";
      reg += "[" + kNative + "Common64]\r\n\"DisplayName\"=\"Common\"\r\n\r\n";
    }
    sim.RegFile("programs.reg", reg);
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitHTMLTemplate();
  }
  // Joins name and view of the items in list order, with a blank after each, as in "Alpha/x32
  // Beta/x32 ". One comparison thus checks order, count and view.
  static String Names(const TInstalledProgInvestigate& c) {
    String s;
    for (int i = 0; i < c.Items->Count(); ++i)
      s += c.Items->Items(i)->GetAttrAsString(u"DisplayName") + u"/" +
           c.Items->Items(i)->GetAttrAsString(u"Is64txt") + u" ";
    return s;
  }
  // RegKey holds the bare subkey name, such as "{A1}", not a full path. The item still belongs to
  // the collector, and the result is null when no key matches.
  static TInvestigateItem* ByKey(const TInstalledProgInvestigate& c, const String& key) {
    for (int i = 0; i < c.Items->Count(); ++i)
      if (c.Items->Items(i)->GetAttrAsString(u"RegKey") == key) return c.Items->Items(i);
    return nullptr;
  }
  // The flag asks for the 64-bit view explicitly. Without it the process gets its default view,
  // which is the 32-bit one under WOW64.
  static bool KeyExists(const String& key, bool view64) {
    TRegistry reg;
    reg.ExtAccesFlags = view64 ? Cardinal(win::KEY_WOW64_64KEY) : 0;
    reg.SetAccess(win::KEY_READ);
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    return reg.KeyExists(key);
  }

  // The order of these members matters: sim is built from dir in the constructor, and in
  // destruction the machine goes before both.
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

}  // namespace

TEST_F(InstalledProgTest, OneViewOn32BitWindowsSortedByName) {
  Load(false);
  TInstalledProgInvestigate c;
  EXPECT_TRUE(c.Refresh());
  EXPECT_EQ(c.DefQRComment, u"$QVT0973");
  // no name, an empty name or a name that is not text: no item; upper case sorts first
  EXPECT_EQ(Names(c), u"Alpha/x32 Beta/x32 beta/x32 ");
  const TInvestigateItem* alpha = c.Items->Items(0);
  EXPECT_EQ(alpha->GetAttrAsString(u"RegRoot"), u"HKEY_LOCAL_MACHINE");
  EXPECT_EQ(alpha->GetAttrAsString(u"RegKey"), u"{A1}");
  EXPECT_EQ(alpha->GetAttrAsInt(u"RecType"), 1);
  EXPECT_EQ(alpha->GetAttrAsString(u"InstallLocation"), u"C:\\Program Files\\Alpha\\");
  EXPECT_EQ(alpha->GetAttrAsString(u"UninstallString"), u"MsiExec.exe /X{A1}");
  EXPECT_EQ(alpha->GetAttrAsString(u"Publisher"), u"");
  // The {A1} entry has no InstallDate value, yet the attribute is present, so its existence says
  // nothing about the registry.
  EXPECT_TRUE(alpha->AttrExists(u"InstallDate"));
  EXPECT_EQ(alpha->GetAttrAsInt(u"Is64"), 0);
  EXPECT_FALSE(alpha->AttrExists(u"BinFile"));
  // This is beta-lower, whose IsMinorUpgrade value of 1 makes it record type 2. Alpha has no such
  // value and is type 1.
  EXPECT_EQ(c.Items->Items(2)->GetAttrAsInt(u"RecType"), 2);
  EXPECT_EQ(GetRedirectorsMode(), 0);
}

TEST_F(InstalledProgTest, BothViewsOn64BitWindowsAndTheModeIsRestored) {
  Load(true);
  ASSERT_TRUE(IsWow64());
  // Starts from a mode other than 0, so that a collector that merely reset the mode to 0 would be
  // noticed.
  SetRedirectorsMode(1);
  TInstalledProgInvestigate c;
  c.Refresh();
  EXPECT_EQ(GetRedirectorsMode(), 1);
  // the native key holds the programs and Common64; the 32-bit view holds Common32 only
  EXPECT_EQ(Names(c).find(u"Alpha/x64 Beta/x64 Common/"), 0u) << UTF8Encode(Names(c));
  // The check of the names stops at "Common/" because two items share that name and their order is
  // left open. They are looked up by key instead.
  const TInvestigateItem* c32 = ByKey(c, u"Common32");
  const TInvestigateItem* c64 = ByKey(c, u"Common64");
  ASSERT_TRUE(c32 && c64);
  EXPECT_EQ(c32->GetAttrAsString(u"Is64txt"), u"x32");
  EXPECT_EQ(c64->GetAttrAsString(u"Is64txt"), u"x64");
  EXPECT_EQ(c64->GetAttrAsInt(u"Is64"), 1);
  // Three usable names of the native key plus the two Common entries. The three entries without a
  // usable name add nothing.
  EXPECT_EQ(c.Items->Count(), 5);

  // deletion acts in the item's own view
  EXPECT_EQ(c.DeleteItem(c64->UID), 0);
  EXPECT_FALSE(KeyExists(kUninstall + u"Common64", true));
  EXPECT_TRUE(KeyExists(kUninstall + u"Common32", false));
  EXPECT_TRUE(KeyExists(kUninstall + u"Beta", true));
  EXPECT_EQ(c.DeleteItem(c32->UID), 0);
  EXPECT_FALSE(KeyExists(kUninstall + u"Common32", false));
  // The item is still in the list, so its UID is found, and the call fails because the key is
  // missing.
  EXPECT_EQ(c.DeleteItem(c32->UID), 1);  // already gone
  EXPECT_EQ(GetRedirectorsMode(), 1);
}

TEST_F(InstalledProgTest, OperationsAndKeysThatDeletionRefuses) {
  Load(false);
  TInstalledProgInvestigate c;
  c.Refresh();
  TInvestigateItem* beta = ByKey(c, u"Beta");
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(c.EnableItem(beta->UID), 2);
  EXPECT_EQ(c.DisableItem(beta->UID), 2);
  EXPECT_EQ(c.DeleteItem(u"{none}"), 1);
  const String uid = beta->UID;
  // The item's key name is replaced by hand. An empty or blank name would point at the Uninstall
  // key itself, and a backslash or ".." could lead to some other key, so these must be refused
  // before anything is deleted.
  for (const char16_t* bad : {u"", u"  ", u"Beta\\..", u"..\\Run"}) {
    beta->SetAttrAsString(u"RegKey", bad);
    EXPECT_EQ(c.DeleteItem(uid), 1) << UTF8Encode(bad);
  }
  EXPECT_TRUE(KeyExists(kUninstall + u"Beta", false));
  // With the proper name back, the same UID works, which shows that the refusals came from the
  // name alone.
  beta->SetAttrAsString(u"RegKey", u"Beta");
  EXPECT_EQ(c.DeleteItem(uid), 0);
  EXPECT_FALSE(KeyExists(kUninstall + u"Beta", false));
  EXPECT_TRUE(KeyExists(kUninstall + u"beta-lower", false));
  EXPECT_TRUE(KeyExists(kUninstall + u"NoName", false));
  // Deletion changes the registry but leaves the item in the list.
  EXPECT_NE(c.Items->GetItemByUID(uid), nullptr);
}

TEST_F(InstalledProgTest, XMLAndHTMLList) {
  Load(false);
  TInstalledProgInvestigate c;
  c.Refresh();
  c.Items->Items(0)->SetAttrAsInt(u"CheckResult", 0);  // the hide flag is not applied
  TStringList x;
  EXPECT_FALSE(c.CreateXMLReport(x, true));
  // The opening tag, the three items and the closing tag. Alpha is among them although its
  // CheckResult is 0 and the second argument is true.
  ASSERT_EQ(x.Count(), 5);
  EXPECT_EQ(x[0], u" <InstalledProg>");
  // Values that are empty for an entry are left out: Alpha has no version, publisher or date here.
  EXPECT_EQ(x[1],
            u"  <ITEM Is64=\"0\" DisplayName=\"Alpha\" InstallLocation=\"C:\\Program "
            u"Files\\Alpha\\\" UninstallString=\"MsiExec.exe /X{A1}\" />");
  EXPECT_EQ(x[2],
            u"  <ITEM Is64=\"0\" DisplayName=\"Beta\" DisplayVersion=\"2.0\" "
            u"Publisher=\"B &amp; Co &lt;b&gt;\" InstallDate=\"20240105\" />");
  EXPECT_EQ(x[4], u" </InstalledProg>");

  TStringList h;
  EXPECT_FALSE(c.CreateHTMLReport(h, true));
  // Two opening lines, seven heading cells (h[2] to h[8]), three rows (h[9] to h[11]) and the
  // closing tag h[12].
  ASSERT_EQ(h.Count(), 2 + 7 + 3 + 1);  // no count row
  EXPECT_EQ(h[2], HTMLHeaderCell(u"DisplayName"));
  EXPECT_EQ(h[3], HTMLHeaderCell(TranslateStr(u"$QVT1834")));
  // Beta has no install location and no uninstall string. The table fills such cells with a
  // non-breaking space, where the XML drops the attribute.
  EXPECT_EQ(h[10], u"<TR bgColor=" + HTMLWarnColor +
                       u"><TD>Beta<TD>x32<TD>2.0<TD>&nbsp;<TD>&nbsp;<TD>B &amp; Co &lt;b&gt;"
                       u"<TD>20240105");
  EXPECT_EQ(h[12], u"</TABLE>");
}
