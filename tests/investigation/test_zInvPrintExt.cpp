// The print extensions collector: monitors and providers of the plain and the switched-off keys,
// one pass (the 64-bit view under Wow64), moving and deleting their keys, the XML section and the
// HTML table.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/zHTMLXML.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvPrintExt.h"
#include "rtl/SysUtils.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// The plain key holds switched-on entries; appending "-" to it gives the sibling key of the
// switched-off ones, so the tests build both paths from this one constant.
const String kMon = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors";
const String kProv = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Providers";

// Asks the registry through a fresh TRegistry at each call, so the answer shows what a move or
// deletion really did and does not depend on the attributes the collector keeps in its items.
bool KeyExists(const String& key) {
  TRegistry r;
  r.SetRootKey(win::HKEY_LOCAL_MACHINE);
  return r.KeyExists(key);
}

class PrintExtTest : public ::testing::Test {
 protected:
  // win64 is a constructor argument because the setting has to be in the simulated machine's
  // description before sim.Load() below; a derived fixture could not add it afterwards.
  explicit PrintExtTest(bool win64 = false) : sim(dir / "m") {
    if (win64) sim.Set("Machine", "Win64", "1");
    sim.File('C', "Windows/System32/localspl.dll", "MZ-localspl");
    sim.File('C', "Windows/System32/win32spl.dll", "MZ-win32spl");
    sim.File('C', "Windows/System32/inetpp.dll", "MZ-inetpp");
    sim.File('C', "Temp/evil.dll", "MZ-evil");
    // This copy is 13 bytes long and the one in System32 is 11, so the Size attribute tells which
    // of the two folders an item was read from.
    if (win64) sim.File('C', "Windows/SysWOW64/localspl.dll", "MZ-localspl32");
    // The section header is left open here; each entry below adds its list, its own name and the
    // closing bracket.
    const std::string base = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\";
    std::string reg = "REGEDIT4\r\n\r\n";
    reg +=
        base +
        "Monitors\\Local Port]\r\n\"Driver\"=\"C:\\\\Windows\\\\System32\\\\localspl.dll\"\r\n\r\n";
    // Has a value, but not the one a monitor is read from, so the key exists and must still yield
    // no item.
    reg += base + "Monitors\\No Driver]\r\n\"Other\"=\"x\"\r\n\r\n";
    // The quotes and angle brackets in the key name are there for the report test, which expects
    // them escaped in both XML and HTML.
    reg += base + "Monitors\\Odd \"Name\" <b>]\r\n\"Driver\"=\"C:\\\\Temp\\\\evil.dll\"\r\n\r\n";
    reg += base + "Monitors-\\Evil Monitor]\r\n\"Driver\"=\"C:\\\\Temp\\\\evil.dll\"\r\n\r\n";
    reg += base +
           "Providers\\LanMan Print "
           "Services]\r\n\"Name\"=\"C:\\\\Windows\\\\System32\\\\win32spl.dll\"\r\n"
           "\"DisplayName\"=\"LanMan Print Services\"\r\n\r\n";
    reg += base +
           "Providers\\Internet Print "
           "Provider]\r\n\"Name\"=\"C:\\\\Windows\\\\System32\\\\inetpp.dll\"\r\n\r\n";
    reg += base +
           "Providers-\\Off Provider]\r\n\"Name\"=\"C:\\\\Temp\\\\evil.dll\"\r\n"
           "\"DisplayName\"=\"Off\"\r\n\r\n";
    sim.RegFile("print.reg", reg);
    // The files and registry text must be complete before Load(). The machine has to be in place
    // before the system folders are initialised, since those are to be the simulated ones.
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
    InitHTMLTemplate();
    SetRedirectorsMode(0);
  }
  // The redirector mode outlives a test, so it goes back to 0 here even when a fatal assertion
  // ended the test body early.
  ~PrintExtTest() override { SetRedirectorsMode(0); }

  // Finds an item by the name of its registry subkey and returns nullptr when there is none. The
  // list keeps ownership, and the first match wins if a name occurs twice.
  TInvestigateItem* ByExtKey(const TPrintExtInvestigate& c, const String& ext) const {
    for (int i = 0; i < c.Items->Count(); ++i)
      if (c.Items->Items(i)->GetAttrAsString(u"ExtKey") == ext) return c.Items->Items(i);
    return nullptr;
  }

  // The order of these members matters: sim is initialised from dir, and destruction runs in
  // reverse, so the machine goes before the folder that holds its files.
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

}  // namespace

TEST_F(PrintExtTest, RefreshReadsMonitorsAndProvidersOfBothKeys) {
  TPrintExtInvestigate c;
  ASSERT_TRUE(c.Refresh());
  EXPECT_EQ(c.DefQRComment, u"$QVT0973");
  EXPECT_EQ(GetRedirectorsMode(), 0);
  EXPECT_EQ(ByExtKey(c, u"No Driver"), nullptr);  // no Driver value: no item
  // Seven keys are written: three monitors, one switched-off monitor, two providers and one
  // switched-off provider. Without "No Driver" six remain.
  ASSERT_EQ(c.Items->Count(), 6);
  // monitors first, then providers; the plain keys, then the "-" keys
  const char16_t* order[] = {
      u"Local Port",   u"Odd \"Name\" <b>", u"Internet Print Provider", u"LanMan Print Services",
      u"Evil Monitor", u"Off Provider"};
  // Within one key the entries come sorted by name: "Internet Print Provider" is expected before
  // "LanMan Print Services" although the registry text writes them the other way round.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(c.Items->Items(i)->GetAttrAsString(u"ExtKey"), order[i]) << i;

  const TInvestigateItem* mon = ByExtKey(c, u"Local Port");
  ASSERT_NE(mon, nullptr);
  // ExtType is 1 for a monitor and 2 for a provider, and the switched-off entries use the same
  // numbers; Enabled alone tells them apart.
  EXPECT_EQ(mon->GetAttrAsInt(u"ExtType"), 1);
  EXPECT_EQ(mon->GetAttrAsString(u"ExtTypeTxt"), TranslateStr(u"$QVT0443"));
  // A monitor takes its Name from the key name. A provider takes it from the DisplayName value,
  // and the name stays empty without one, as the Internet provider shows below.
  EXPECT_EQ(mon->GetAttrAsString(u"Name"), u"Local Port");
  EXPECT_EQ(mon->GetAttrAsString(u"RegRoot"), u"HKEY_LOCAL_MACHINE");
  // RegKey stops at the list and ExtKey holds the entry below it, so the full path of an entry is
  // RegKey, a backslash and ExtKey.
  EXPECT_EQ(mon->GetAttrAsString(u"RegKey"), kMon);
  EXPECT_EQ(mon->GetAttrAsInt(u"Enabled"), 1);
  EXPECT_EQ(mon->GetAttrAsInt(u"BinFileExists"), 1);

  const TInvestigateItem* lanman = ByExtKey(c, u"LanMan Print Services");
  ASSERT_NE(lanman, nullptr);
  EXPECT_EQ(lanman->GetAttrAsInt(u"ExtType"), 2);
  EXPECT_EQ(lanman->GetAttrAsString(u"ExtTypeTxt"), TranslateStr(u"$QVT0805"));
  EXPECT_EQ(lanman->GetAttrAsString(u"Name"), u"LanMan Print Services");
  EXPECT_TRUE(
      SameText(lanman->GetAttrAsString(u"BinFile"), u"C:\\Windows\\System32\\win32spl.dll"));
  EXPECT_EQ(ByExtKey(c, u"Internet Print Provider")->GetAttrAsString(u"Name"),
            u"");  // no DisplayName

  const TInvestigateItem* off = ByExtKey(c, u"Off Provider");
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(off->GetAttrAsInt(u"Enabled"), 0);
  EXPECT_EQ(off->GetAttrAsString(u"RegKey"), kProv + u"-");
  EXPECT_EQ(off->GetAttrAsString(u"Name"), u"Off");
}

TEST_F(PrintExtTest, DisableEnableAndDelete) {
  TPrintExtInvestigate c;
  c.Refresh();
  TInvestigateItem* mon = ByExtKey(c, u"Local Port");
  ASSERT_NE(mon, nullptr);
  // These calls return 0 when the change was made and 1 when it was refused or failed; asking for
  // the state an item already has counts as refused.
  EXPECT_EQ(c.EnableItem(mon->UID), 1);  // enabled already
  EXPECT_EQ(c.DisableItem(mon->UID), 0);
  EXPECT_EQ(mon->GetAttrAsInt(u"Enabled"), 0);
  // The item is updated together with the registry. The calls that follow reuse the same UID
  // without a refresh, so a stale RegKey would send them to the wrong key.
  EXPECT_EQ(mon->GetAttrAsString(u"RegKey"), kMon + u"-");
  EXPECT_FALSE(KeyExists(kMon + u"\\Local Port"));
  EXPECT_TRUE(KeyExists(kMon + u"-\\Local Port"));
  EXPECT_TRUE(KeyExists(kMon + u"-\\Evil Monitor"));  // the other entry stays
  EXPECT_EQ(c.DisableItem(mon->UID), 1);
  EXPECT_EQ(c.EnableItem(mon->UID), 0);
  EXPECT_EQ(mon->GetAttrAsString(u"RegKey"), kMon);
  EXPECT_TRUE(KeyExists(kMon + u"\\Local Port"));

  // deleting a switched-off provider removes its key below the "-" key
  const TInvestigateItem* off = ByExtKey(c, u"Off Provider");
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(c.DeleteItem(off->UID), 0);
  EXPECT_FALSE(KeyExists(kProv + u"-\\Off Provider"));
  EXPECT_TRUE(KeyExists(kProv + u"\\LanMan Print Services"));
  // The item stays in the list after its key is gone, so the UID is still found and the second
  // call fails on the missing key.
  EXPECT_EQ(c.DeleteItem(off->UID), 1);

  // a move onto an existing entry fails and changes nothing
  {
    // Creates the plain key that enabling "Evil Monitor" would move to. The braces end the
    // TRegistry object before the collector works on the same keys.
    TRegistry r;
    r.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(r.OpenKey(kMon + u"\\Evil Monitor", true));
  }
  TInvestigateItem* evil = ByExtKey(c, u"Evil Monitor");
  ASSERT_NE(evil, nullptr);
  EXPECT_EQ(c.EnableItem(evil->UID), 1);
  EXPECT_EQ(evil->GetAttrAsInt(u"Enabled"), 0);
  EXPECT_TRUE(KeyExists(kMon + u"-\\Evil Monitor"));

  EXPECT_EQ(c.DeleteItem(u"{no such}"), 1);
  EXPECT_EQ(c.EnableItem(u"{no such}"), 1);
  EXPECT_EQ(c.DisableItem(u"{no such}"), 1);
}

TEST_F(PrintExtTest, XMLSectionAndHTMLTable) {
  TPrintExtInvestigate c;
  c.Refresh();
  // A CheckResult of 0 marks a known-good file. The report below is asked to hide those, so this
  // item leaves the lines but still counts in GoodFilesCount.
  ByExtKey(c, u"Local Port")->SetAttrAsInt(u"CheckResult", 0);
  TStringList x;
  c.CreateXMLReport(x, true);
  ASSERT_EQ(x.Count(), 2 + 5);
  EXPECT_EQ(x[0], u" <PrintEXT GoodFilesCount=\"1\">");
  EXPECT_EQ(x[6], u" </PrintEXT>");
  // a key name with markup characters cannot break the item line
  EXPECT_EQ(x[1].rfind(u"  <ITEM File=\"C:\\Temp\\evil.dll\"", 0), 0u) << UTF8Encode(x[1]);
  EXPECT_TRUE(
      EndsText(u" Enabled=\"1\" ExtType=\"1\" Name=\"Odd &quot;Name&quot; &lt;b&gt;\" "
               u"RegKey=\"HKEY_LOCAL_MACHINE\\" +
                   kMon + u"\\Odd &quot;Name&quot; &lt;b&gt;\" />",
               x[1]))
      << UTF8Encode(x[1]);
  // The five remaining items fill x[1] to x[5] in list order, which makes the switched-off
  // provider the last one.
  EXPECT_TRUE(EndsText(u" Enabled=\"0\" ExtType=\"2\" Name=\"Off\" RegKey=\"HKEY_LOCAL_MACHINE\\" +
                           kProv + u"-\\Off Provider\" />",
                       x[5]))
      << UTF8Encode(x[5]);

  // The flag is global, so it is set for this one report and cleared at once; otherwise later
  // tests would get script links too.
  HTMLScriptLinks = true;
  TStringList h;
  c.CreateHTMLReport(h, false);
  HTMLScriptLinks = false;
  // Eight opening lines, six rows and two closing lines. Nothing is hidden this time, so the
  // known-good item has a row as well: rows are h[8] to h[13] and the totals are in h[14].
  ASSERT_EQ(h.Count(), 2 + 6 + 6 + 2);
  const String& first = h[8];
  EXPECT_EQ(
      first.rfind(u"<TR bgColor=" + HTMLGoodColor + u"><TD>C:\\Windows\\System32\\localspl.dll", 0),
      0u)
      << UTF8Encode(first);
  EXPECT_NE(first.find(u"add_scr_d("), String::npos);
  EXPECT_EQ(first.find(u"add_scr_t("), String::npos);  // no terminate link
  EXPECT_NE(
      first.find(u"<TD>x32<TD>Local Port<TD>" + HTMLCellText(TranslateStr(u"$QVT0443"), true)),
      String::npos)
      << UTF8Encode(first);
  EXPECT_NE(h[9].find(u"<TD>Odd &quot;Name&quot; &lt;b&gt;<TD>"), String::npos) << UTF8Encode(h[9]);
  EXPECT_NE(h[14].find(u"colspan=6>"), String::npos);
  // The totals line counts six items in the list and one known good.
  EXPECT_NE(h[14].find(TranslateStr(u" $QVT0541 - 6, $QVT0586 - 1")), String::npos);
}

namespace {

// Runs the same files and registry on a 64-bit machine by handing true to the base constructor.
class PrintExt64Test : public PrintExtTest {
 protected:
  PrintExt64Test() : PrintExtTest(true) {}
};

}  // namespace

TEST_F(PrintExt64Test, OnePassInThe64BitView) {
  // Starts from a mode other than 0, so the check after Refresh proves that the collector sets the
  // mode back to 0 and does not just leave it alone.
  SetRedirectorsMode(2);
  TPrintExtInvestigate c;
  c.Refresh();
  EXPECT_EQ(GetRedirectorsMode(), 0);
  ASSERT_EQ(c.Items->Count(), 6);  // read once
  const TInvestigateItem* mon = ByExtKey(c, u"Local Port");
  ASSERT_NE(mon, nullptr);
  EXPECT_TRUE(mon->GetAttrAsBool(u"Is64"));
  EXPECT_EQ(mon->GetAttrAsString(u"Is64txt"), u"x64");
  EXPECT_EQ(mon->GetAttrAsInt(u"Size"), 11);  // the 64-bit system folder's file
}

TEST_F(PrintExtTest, DeletionByTheLibrarysFileName) {
  TPrintExtInvestigate c;
  c.Refresh();
  // every monitor and provider of the library, switched off or not; none that merely holds it
  EXPECT_FALSE(c.DeleteByBinaryName(u"vil.dll"));
  // The full path in another letter case matches the three entries that name C:\Temp\evil.dll.
  // "vil.dll" above is merely the tail of that name and must match none.
  EXPECT_TRUE(c.DeleteByBinaryName(u"C:\\TEMP\\EVIL.DLL"));
  EXPECT_FALSE(KeyExists(kMon + u"\\Odd \"Name\" <b>"));
  EXPECT_FALSE(KeyExists(kMon + u"-\\Evil Monitor"));
  EXPECT_FALSE(KeyExists(kProv + u"-\\Off Provider"));
  EXPECT_TRUE(KeyExists(kMon + u"\\Local Port"));
  EXPECT_TRUE(KeyExists(kProv + u"\\LanMan Print Services"));
  EXPECT_FALSE(c.DeleteByBinaryName(u"evil.dll"));  // nothing left to delete
  // A blank name must delete nothing.
  EXPECT_FALSE(c.DeleteByBinaryName(u"  "));
}
