// The Active Setup collector: components of both roots and of the switched-off keys, one item per
// file of a StubPath, both registry views, moving components between the keys, deletion, the XML
// section and the HTML table.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/zEngineContext.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvActiveSetup.h"
#include "investigation/zParserAR.h"
#include "platform/Machine.h"
#include "platform/RegistryStore.h"
#include "rtl/SysUtils.h"
#include "support/FullParse.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// These tests run the Active Setup collector against a simulated machine whose registry and files
// the fixture writes before each test. Refresh turns component subkeys into items, and the tests
// then look an item up by its CLSID attribute, act on it through its UID, and compare both the
// item's attributes and the registry itself with what is expected. Enabled components live under
// the key below and disabled ones under the same path with "-" appended, so enabling or disabling
// is a move between two keys. The operations return 0 when they did the work and 1 when nothing
// was changed. The redirector mode is process-wide state, so it has to be 0 again after each test.
const String kKey = u"Software\\Microsoft\\Active Setup\\Installed Components";
const char* const kRegKey = "Software\\Microsoft\\Active Setup\\Installed Components";

bool KeyExists(win::HKEY root, const String& key) {
  TRegistry r;
  r.SetRootKey(root);
  return r.KeyExists(key);
}

String ReadStub(win::HKEY root, const String& key) {
  TRegistry r;
  r.SetRootKey(root);
  if (!r.OpenKeyReadOnly(key)) return u"<none>";
  return r.ReadString(u"StubPath");
}

class ActiveSetupTest : public ::testing::Test {
 protected:
  // Everything is written into the simulation before sim.Load() is called. A derived fixture must
  // therefore pass its registry text through extraReg, because its own constructor body runs only
  // after the machine is loaded.
  explicit ActiveSetupTest(bool win64 = false, const std::string& extraReg = "") : sim(dir / "m") {
    if (win64) sim.Set("Machine", "Win64", "1");
    sim.File('C', "Windows/System32/ie4uinit.exe", "MZ-ie4uinit");
    sim.File('C', "Windows/System32/rundll32.exe", "MZ-rundll32");
    sim.File('C', "Windows/System32/evil.dll", "MZ-evil");
    sim.File('C', "Users/Tester/AppData/user.exe", "MZ-user");
    std::string reg = "REGEDIT4\r\n\r\n";
    // The path is left without its closing bracket so that each entry can continue it: "\{...}]"
    // names an enabled component, "-\{...}]" a disabled one.
    const std::string lm = std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Active Setup\\") +
                           "Installed Components";
    // Backslashes are escaped twice, once for C++ and once for the REGEDIT4 text: four in the
    // source become two in the file and one in the stored value.
    reg += lm +
           "\\{11111111-0000-0000-0000-000000000001}]\r\n"
           "\"StubPath\"=\"C:\\\\Windows\\\\System32\\\\ie4uinit.exe -UserConfig\"\r\n\r\n";
    // This component has no StubPath and must give no item.
    reg += lm + "\\{11111111-0000-0000-0000-000000000002}]\r\n\"Version\"=\"1\"\r\n\r\n";
    // gone.exe is deliberately not among the files created above, so this component yields an item
    // with a missing file.
    reg += lm +
           "\\{11111111-0000-0000-0000-000000000003}]\r\n"
           "\"StubPath\"=\"C:\\\\Windows\\\\System32\\\\gone.exe\"\r\n\r\n";
    // The subkey name has a blank on each side. Its neighbour below has the trimmed name but no
    // StubPath, so a lookup of "Padded" can only find this one, while a deletion that used the
    // trimmed name would hit the wrong key.
    reg += lm +
           "\\ Padded ]\r\n"
           "\"StubPath\"=\"C:\\\\Windows\\\\System32\\\\ie4uinit.exe\"\r\n\r\n";
    reg += lm + "\\Padded]\r\n\"Version\"=\"keep me\"\r\n\r\n";
    reg += lm +
           "-\\{22222222-0000-0000-0000-000000000001}]\r\n"
           "\"StubPath\"=\"C:\\\\Windows\\\\System32\\\\evil.dll\"\r\n\r\n";
    reg += std::string("[HKEY_CURRENT_USER\\") + kRegKey + "\\UserComp]\r\n" +
           "\"StubPath\"=\"C:\\\\Users\\\\Tester\\\\AppData\\\\user.exe /run\"\r\n\r\n";
    reg += extraReg;
    sim.RegFile("as.reg", reg);
    // The simulated machine has to be in place before InitSystemFolders, which would otherwise
    // work from a different machine's folders.
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
    InitHTMLTemplate();
    SetRedirectorsMode(0);
  }
  // Restores the mode even when a failed ASSERT leaves a test early, before its own reset.
  ~ActiveSetupTest() override { SetRedirectorsMode(0); }

  // Returns the first item with this CLSID, or null when there is none. The list keeps ownership,
  // so the pointer must not outlive the collector. When a component exists both enabled and
  // disabled, the CLSID alone does not tell the two apart.
  TInvestigateItem* ByClsid(const TActiveSetupInvestigate& c, const String& clsid) const {
    for (int i = 0; i < c.Items->Count(); ++i)
      if (c.Items->Items(i)->GetAttrAsString(u"CLSID") == clsid) return c.Items->Items(i);
    return nullptr;
  }

  // Declaration order matters: sim is built from dir, and destruction in reverse order removes the
  // machine first and the folder it was loaded from last.
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

}  // namespace

TEST_F(ActiveSetupTest, RefreshFindsTheComponentsOfBothRootsAndTheDisabledKey) {
  TActiveSetupInvestigate c;
  ASSERT_TRUE(c.Refresh());
  EXPECT_EQ(c.DefQRComment, u"$QVT0970");
  EXPECT_EQ(GetRedirectorsMode(), 0);
  // without StubPath: no item; a StubPath naming a missing file: an item marked missing
  EXPECT_EQ(ByClsid(c, u"{11111111-0000-0000-0000-000000000002}"), nullptr);
  const TInvestigateItem* gone = ByClsid(c, u"{11111111-0000-0000-0000-000000000003}");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->GetAttrAsInt(u"BinFileExists"), 0);
  EXPECT_EQ(gone->GetAttrAsInt(u"CheckResult"), -2);
  // Three enabled machine components with a StubPath (...0001, ...0003 and the padded one), one
  // disabled and one of the user make 5. The two keys that hold only Version add nothing.
  ASSERT_EQ(c.Items->Count(), 5);

  const TInvestigateItem* ie = ByClsid(c, u"{11111111-0000-0000-0000-000000000001}");
  ASSERT_NE(ie, nullptr);
  EXPECT_EQ(ie->GetAttrAsInt(u"Enabled"), 1);
  EXPECT_EQ(ie->GetAttrAsString(u"RegRoot"), u"HKEY_LOCAL_MACHINE");
  EXPECT_EQ(ie->GetAttrAsString(u"RegKey"), kKey);
  EXPECT_TRUE(SameText(ie->GetAttrAsString(u"BinFile"), u"C:\\Windows\\System32\\ie4uinit.exe"))
      << UTF8Encode(ie->GetAttrAsString(u"BinFile"));
  EXPECT_EQ(ie->GetAttrAsInt(u"BinFileExists"), 1);

  const TInvestigateItem* off = ByClsid(c, u"{22222222-0000-0000-0000-000000000001}");
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(off->GetAttrAsInt(u"Enabled"), 0);
  EXPECT_EQ(off->GetAttrAsString(u"RegKey"), kKey + u"-");

  const TInvestigateItem* user = ByClsid(c, u"UserComp");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->GetAttrAsString(u"RegRoot"), u"HKEY_CURRENT_USER");
  EXPECT_EQ(user->GetAttrAsInt(u"Enabled"), 1);

  // a subkey with blanks around its name is listed under the trimmed CLSID
  EXPECT_NE(ByClsid(c, u"Padded"), nullptr);
}

TEST_F(ActiveSetupTest, DisableAndEnableMoveTheComponentKey) {
  TActiveSetupInvestigate c;
  c.Refresh();
  TInvestigateItem* ie = ByClsid(c, u"{11111111-0000-0000-0000-000000000001}");
  ASSERT_NE(ie, nullptr);
  // The UID stays the same across the moves, so one copy serves every call below.
  const String uid = ie->UID;
  const String plain = kKey + u"\\{11111111-0000-0000-0000-000000000001}";
  const String off = kKey + u"-\\{11111111-0000-0000-0000-000000000001}";
  // Asking for the state the item already has returns 1, the same code as a failure.
  EXPECT_EQ(c.EnableItem(uid), 1);  // enabled already
  EXPECT_EQ(c.DisableItem(uid), 0);
  // The item is updated in place, without another Refresh, so its RegKey must already name the new
  // parent for the later EnableItem to find the component.
  EXPECT_EQ(ie->GetAttrAsInt(u"Enabled"), 0);
  EXPECT_EQ(ie->GetAttrAsString(u"RegKey"), kKey + u"-");
  EXPECT_FALSE(KeyExists(win::HKEY_LOCAL_MACHINE, plain));
  EXPECT_EQ(ReadStub(win::HKEY_LOCAL_MACHINE, off),
            u"C:\\Windows\\System32\\ie4uinit.exe -UserConfig");
  EXPECT_EQ(c.DisableItem(uid), 1);  // disabled already
  EXPECT_EQ(c.EnableItem(uid), 0);
  EXPECT_EQ(ie->GetAttrAsInt(u"Enabled"), 1);
  EXPECT_EQ(ie->GetAttrAsString(u"RegKey"), kKey);
  EXPECT_TRUE(KeyExists(win::HKEY_LOCAL_MACHINE, plain));
  EXPECT_FALSE(KeyExists(win::HKEY_LOCAL_MACHINE, off));

  // the user's component moves under HKEY_CURRENT_USER
  TInvestigateItem* user = ByClsid(c, u"UserComp");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(c.DisableItem(user->UID), 0);
  EXPECT_TRUE(KeyExists(win::HKEY_CURRENT_USER, kKey + u"-\\UserComp"));
  EXPECT_FALSE(KeyExists(win::HKEY_CURRENT_USER, kKey + u"\\UserComp"));
}

TEST_F(ActiveSetupTest, AMoveOntoAnExistingComponentFailsAndChangesNothing) {
  {
    TRegistry r;
    r.SetRootKey(win::HKEY_LOCAL_MACHINE);
    // Creates an enabled component with the name of the disabled one, so that enabling the latter
    // has an occupied target.
    ASSERT_TRUE(r.OpenKey(kKey + u"\\{22222222-0000-0000-0000-000000000001}", true));
    r.WriteString(u"StubPath", u"the enabled twin");
  }
  TActiveSetupInvestigate c;
  c.Refresh();
  // The search goes by Enabled because the twins share a CLSID and ByClsid could return the wrong
  // one. The fixture holds a single disabled component.
  TInvestigateItem* off = nullptr;
  for (int i = 0; i < c.Items->Count(); ++i)
    if (c.Items->Items(i)->GetAttrAsInt(u"Enabled") == 0) off = c.Items->Items(i);
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(c.EnableItem(off->UID), 1);
  EXPECT_EQ(off->GetAttrAsInt(u"Enabled"), 0);
  EXPECT_EQ(off->GetAttrAsString(u"RegKey"), kKey + u"-");
  // Both keys are read back: the target must not be overwritten and the source must not be lost.
  EXPECT_EQ(ReadStub(win::HKEY_LOCAL_MACHINE, kKey + u"\\{22222222-0000-0000-0000-000000000001}"),
            u"the enabled twin");
  EXPECT_EQ(ReadStub(win::HKEY_LOCAL_MACHINE, kKey + u"-\\{22222222-0000-0000-0000-000000000001}"),
            u"C:\\Windows\\System32\\evil.dll");

  // unknown items and items without the attributes the operations need
  EXPECT_EQ(c.EnableItem(u"{no such}"), 1);
  EXPECT_EQ(c.DisableItem(u"{no such}"), 1);
  EXPECT_EQ(c.DeleteItem(u"{no such}"), 1);
  auto bare = std::make_unique<TInvestigateItem>();
  // Enabled is 1 so that DisableItem cannot return 1 merely because the item is off already; what
  // is missing is RegKey and CLSID.
  bare->SetAttrAsInt(u"Enabled", 1);
  bare->SetAttrAsString(u"RegRoot", u"HKEY_LOCAL_MACHINE");
  // The UID is copied first because the pointer is empty after the move into the list.
  const String uid = bare->UID;
  c.Items->Add(std::move(bare), false);
  EXPECT_EQ(c.DisableItem(uid), 1);
  EXPECT_EQ(c.DeleteItem(uid), 1);
}

TEST_F(ActiveSetupTest, DeleteRemovesTheComponentKeyAsSpeltInTheRegistry) {
  TActiveSetupInvestigate c;
  c.Refresh();
  const TInvestigateItem* off = ByClsid(c, u"{22222222-0000-0000-0000-000000000001}");
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(c.DeleteItem(off->UID), 0);
  EXPECT_FALSE(
      KeyExists(win::HKEY_LOCAL_MACHINE, kKey + u"-\\{22222222-0000-0000-0000-000000000001}"));
  // The item remains in the list after its key is deleted, so a second call still finds it and
  // fails on the absent key.
  EXPECT_EQ(c.DeleteItem(off->UID), 1);  // gone already

  // the padded subkey goes, the key of the trimmed name stays
  const TInvestigateItem* padded = ByClsid(c, u"Padded");
  ASSERT_NE(padded, nullptr);
  EXPECT_EQ(c.DeleteItem(padded->UID), 0);
  // The item shows the trimmed CLSID, yet the deletion has to use the name with its blanks.
  EXPECT_FALSE(KeyExists(win::HKEY_LOCAL_MACHINE, kKey + u"\\ Padded "));
  EXPECT_TRUE(KeyExists(win::HKEY_LOCAL_MACHINE, kKey + u"\\Padded"));
}

TEST_F(ActiveSetupTest, XMLSectionAndHTMLTable) {
  TActiveSetupInvestigate c;
  c.Refresh();
  TInvestigateItem* ie = ByClsid(c, u"{11111111-0000-0000-0000-000000000001}");
  ASSERT_NE(ie, nullptr);
  // A CheckResult of 0 makes this the one good file, which the counts, the hidden line and the row
  // colour below depend on.
  ie->SetAttrAsInt(u"CheckResult", 0);
  TStringList x;
  c.CreateXMLReport(x, false);
  // One line for each item between an opening and a closing tag: 2 + 5 = 7.
  ASSERT_EQ(x.Count(), 2 + c.Items->Count());
  EXPECT_EQ(x[0], u" <ActiveSetup GoodFilesCount=\"1\">");
  EXPECT_EQ(x[x.Count() - 1], u" </ActiveSetup>");
  String line;
  for (int i = 1; i < x.Count() - 1; ++i)
    if (x[i].find(u"{11111111-0000-0000-0000-000000000001}") != String::npos) line = x[i];
  EXPECT_EQ(line.rfind(u"  <ITEM File=\"", 0), 0u) << UTF8Encode(line);
  EXPECT_TRUE(EndsText(u" Enabled=\"1\" RegKey=\"HKEY_LOCAL_MACHINE\\" + kKey +
                           u"\" CLSID=\"{11111111-0000-0000-0000-000000000001}\" />",
                       line))
      << UTF8Encode(line);
  TStringList hidden;
  c.CreateXMLReport(hidden, true);
  // Hiding good files drops one line, 7 - 1 = 6, but the opening tag still counts the hidden file.
  EXPECT_EQ(hidden.Count(), x.Count() - 1);
  EXPECT_EQ(hidden[0], x[0]);

  TStringList h;
  c.CreateHTMLReport(h, false);
  // Two opening lines, five header cells, five rows and two closing lines make 14. The header
  // cells are h[2] to h[6], the rows start at h[7], and the totals are in h[12].
  ASSERT_EQ(h.Count(), 2 + 5 + c.Items->Count() + 2);
  EXPECT_EQ(h[6], HTMLHeaderCell(u"CLSID"));
  String row;
  for (int i = 7; i < h.Count(); ++i)
    if (h[i].find(u"ie4uinit") != String::npos) row = h[i];
  EXPECT_EQ(row.rfind(u"<TR bgColor=" + HTMLGoodColor + u"><TD>", 0), 0u) << UTF8Encode(row);
  EXPECT_NE(row.find(u"<TD>{11111111-0000-0000-0000-000000000001}<br><font size=-2> "
                     u"<a href='Javascript:add_scr_clsid("),
            String::npos)
      << UTF8Encode(row);
  EXPECT_NE(h[h.Count() - 2].find(TranslateStr(u" $QVT0541 - 5, $QVT0586 - 1")), String::npos);
}

namespace {

class ActiveSetup64Test : public ActiveSetupTest {
 protected:
  // The extra component is written under Wow6432Node, so it belongs to the 32-bit view only.
  ActiveSetup64Test()
      : ActiveSetupTest(
            true,
            std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Active ") +
                "Setup\\Installed Components\\Comp32]\r\n" +
                "\"StubPath\"=\"C:\\\\Windows\\\\System32\\\\rundll32.exe evil.dll,Run\"\r\n\r\n") {
    sim.File('C', "Windows/SysWOW64/rundll32.exe", "MZ-rundll32-32");
  }
};

}  // namespace

TEST_F(ActiveSetup64Test, EachViewIsReadAndTheOperationsUseTheItemsView) {
  TActiveSetupInvestigate c;
  c.Refresh();
  EXPECT_EQ(GetRedirectorsMode(), 0);
  TInvestigateItem* comp32 = ByClsid(c, u"Comp32");
  ASSERT_NE(comp32, nullptr);
  EXPECT_FALSE(comp32->GetAttrAsBool(u"Is64"));
  const TInvestigateItem* ie = ByClsid(c, u"{11111111-0000-0000-0000-000000000001}");
  ASSERT_NE(ie, nullptr);
  EXPECT_TRUE(ie->GetAttrAsBool(u"Is64"));
  EXPECT_EQ(ie->GetAttrAsString(u"Is64txt"), u"x64");
  // disabling the 32-bit component moves it inside Wow6432Node
  EXPECT_EQ(c.DisableItem(comp32->UID), 0);
  EXPECT_EQ(GetRedirectorsMode(), 0);
  // The full Wow6432Node path is spelt out, so the check shows where the key really went.
  EXPECT_TRUE(KeyExists(win::HKEY_LOCAL_MACHINE,
                        u"SOFTWARE\\Wow6432Node\\Microsoft\\Active Setup\\Installed Components-"
                        u"\\Comp32"));
  // deleting the 64-bit component reaches the 64-bit key
  EXPECT_EQ(c.DeleteItem(ie->UID), 0);
  // The 64-bit view is selected before looking; in the other view the key would be absent whether
  // or not the deletion worked.
  SetRedirectorsMode(3);
  EXPECT_FALSE(
      KeyExists(win::HKEY_LOCAL_MACHINE, kKey + u"\\{11111111-0000-0000-0000-000000000001}"));
  SetRedirectorsMode(0);
}

TEST_F(ActiveSetupTest, AKeyThatRefusesFullAccessContributesNothing) {
  // the list key is opened for full access: a key granting only reading adds nothing
  ASSERT_TRUE(platform::Current().registry->SetGranted(
      platform::RegistryStore::SplitPath(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Active "
                                         u"Setup\\Installed Components"),
      win::KEY_READ));
  TActiveSetupInvestigate c;
  c.Refresh();
  // The three enabled machine components drop out, 5 - 3 = 2. The disabled list is a separate key
  // with its own access, and the user's key is in another root.
  ASSERT_EQ(c.Items->Count(), 2);
  EXPECT_NE(ByClsid(c, u"UserComp"), nullptr);
  EXPECT_NE(ByClsid(c, u"{22222222-0000-0000-0000-000000000001}"), nullptr);
}

TEST_F(ActiveSetupTest, AStubPathThatNamesNoFileKeepsItsComponent) {
  // with the parser's rules a command line may name nothing it accepts; the component stays
  testsupport::InstallFullParseParser();
  {
    TRegistry r;
    r.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(r.OpenKey(kKey + u"\\{33333333-0000-0000-0000-000000000001}", true));
    r.WriteString(u"StubPath", u"nosuchprogram -x");
  }
  TActiveSetupInvestigate c;
  c.Refresh();
  // Removed before the first ASSERT, so that a failure cannot leave the parser behind for later
  // tests.
  EngineContext().ParserAR.reset();
  const TInvestigateItem* odd = ByClsid(c, u"{33333333-0000-0000-0000-000000000001}");
  ASSERT_NE(odd, nullptr);
  // With no file recognised, BinFile holds the whole StubPath text, arguments included, and the
  // result is the same -2 as for a missing file.
  EXPECT_EQ(odd->GetAttrAsString(u"BinFile"), u"nosuchprogram -x");
  EXPECT_EQ(odd->GetAttrAsInt(u"CheckResult"), -2);
  // a component without StubPath still gives none
  EXPECT_EQ(ByClsid(c, u"{11111111-0000-0000-0000-000000000002}"), nullptr);
}
