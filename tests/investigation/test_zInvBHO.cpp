// The browser extension collector on a simulated machine: the five kinds of entries under HKLM and
// HKCU, switched-off entries in the "-" twins, entries whose server is missing or not registered,
// switching entries off and on (keys and values), deletion, the 64-bit view, and the reports.

#include <gtest/gtest.h>

#include "ComExtFixture.h"
#include "core/zRegistry.h"
#include "investigation/zInvBHO.h"
#include "rtl/SysUtils.h"

using namespace comext;

namespace {

const std::string kBHOKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
const std::string kIE = "SOFTWARE\\Microsoft\\Internet Explorer";

std::string Registry() {
  const std::string g = kGood, gone = kGone, tool = kTool, ext = kExtCls, unreg = kUnreg;
  return
      // helper objects: one active, one switched off whose file is missing, one not registered
      "[HKEY_LOCAL_MACHINE\\" + kBHOKey + "\\" + g + "]\n\n" + "[HKEY_LOCAL_MACHINE\\" + kBHOKey +
      "-\\" + gone + "]\n\n" + "[HKEY_LOCAL_MACHINE\\" + kBHOKey + "\\" + unreg + "]\n\n" +
      // toolbars: names with a brace only; one binary value
      "[HKEY_LOCAL_MACHINE\\" + kIE + "\\Toolbar]\n\"" + tool + "\"=\"\"\n\"NoBrace\"=\"" + g +
      "\"\n\"" + g + "\"=hex:01,02\n\n" +
      // browser extensions: the class of ClsidExtension wins over Exec; one with Exec only; one
      // under HKCU, which is not read
      "[HKEY_LOCAL_MACHINE\\" + kIE + "\\Extensions\\{E0000000-0000-0000-0000-000000000001}]\n" +
      "\"ClsidExtension\"=\"" + ext + "\"\n\"Exec\"=\"C:\\\\Windows\\\\system32\\\\tool.dll\"\n\n" +
      "[HKEY_LOCAL_MACHINE\\" + kIE + "\\Extensions\\{E0000000-0000-0000-0000-000000000002}]\n" +
      "\"Exec\"=\"C:\\\\Windows\\\\system32\\\\tool.dll\"\n\n" + "[HKEY_CURRENT_USER\\" + kIE +
      "\\Extensions\\{E0000000-0000-0000-0000-000000000003}]\n" +
      "\"Exec\"=\"C:\\\\Windows\\\\system32\\\\tool.dll\"\n\n" +
      // a URL search hook and an Explorer bar of the user
      "[HKEY_CURRENT_USER\\" + kIE + "\\URLSearchHooks]\n\"" + g + "\"=\"\"\n\n" +
      "[HKEY_CURRENT_USER\\" + kIE + "\\Explorer Bars\\" + tool + "]\n\n";
}

class BHOTest : public Fixture {};

TEST_F(BHOTest, RefreshListsEveryKindOnce) {
  Load(Registry());
  TBHOInvestigate c;
  EXPECT_TRUE(c.Refresh());
  EXPECT_EQ(c.DefQRComment, u"$QVT0973");
  ASSERT_EQ(c.Items->Count(), 9);

  struct Want {
    int type;
    const char* clsid;
    const char* root;
    const char* key;
    int enabled;
    const char* file;
    int exists;
    const char* text;
  } wants[] = {
      {1, kGood, "HKEY_LOCAL_MACHINE", "", 1, "C:\\Windows\\system32\\good.dll", 1, "BHO"},
      {1, kGone, "HKEY_LOCAL_MACHINE", "-", 0, "C:\\Windows\\system32\\gone.dll", 0, "BHO"},
      // a class without a registered server stays listed, with an empty file
      {1, kUnreg, "HKEY_LOCAL_MACHINE", "", 1, "", 0, "BHO"},
      {2, kTool, "HKEY_LOCAL_MACHINE", "", 1, "C:\\Windows\\system32\\tool.dll", 1, "$QVT0689"},
      {3, "{E0000000-0000-0000-0000-000000000001}", "HKEY_LOCAL_MACHINE", "", 1,
       "C:\\Windows\\system32\\ext.dll", 1, "$QVT0440"},
      {3, "{E0000000-0000-0000-0000-000000000002}", "HKEY_LOCAL_MACHINE", "", 1,
       "C:\\Windows\\system32\\tool.dll", 1, "$QVT0440"},
      {4, kGood, "HKEY_CURRENT_USER", "", 1, "C:\\Windows\\system32\\good.dll", 1, "URLSearchHook"},
      {5, kTool, "HKEY_CURRENT_USER", "", 1, "C:\\Windows\\system32\\tool.dll", 1, "Explorer Bar"},
  };
  for (const Want& w : wants) {
    const TInvestigateItem* found = nullptr;
    for (int i = 0; i < c.Items->Count(); ++i) {
      const TInvestigateItem* it = c.Items->Items(i);
      if (it->GetAttrAsInt(u"BHOType") == w.type && it->GetAttrAsString(u"CLSID") == S(w.clsid) &&
          it->GetAttrAsString(u"RegRoot") == S(w.root))
        found = it;
    }
    ASSERT_NE(found, nullptr) << w.type << " " << w.clsid;
    EXPECT_EQ(found->GetAttrAsString(u"RegKey"), BHOListKey(w.type) + S(w.key));
    EXPECT_EQ(found->GetAttrAsInt(u"Enabled"), w.enabled);
    EXPECT_EQ(found->GetAttrAsString(u"BinFile"), S(w.file));
    EXPECT_EQ(found->GetAttrAsInt(u"BinFileExists"), w.exists);
    EXPECT_EQ(found->GetAttrAsString(u"BHOTypeTxt"), S(w.text));
    EXPECT_EQ(found->GetAttrAsString(u"Is64txt"), u"x32");
    if (!w.exists) {
      EXPECT_EQ(found->GetAttrAsInt(u"CheckResult"), -2);
    }
  }
  // the binary toolbar value has a brace too, so it is listed; "NoBrace" is not; neither is the
  // user's browser extension
  EXPECT_EQ(CountWith(c, u"BHOType", u"2"), 2);
  EXPECT_EQ(Find(c, u"CLSID", u"NoBrace"), nullptr);
  EXPECT_EQ(Find(c, u"CLSID", u"{E0000000-0000-0000-0000-000000000003}"), nullptr);
}

TEST_F(BHOTest, SwitchingOffAndOnMovesKeysAndValues) {
  Load(Registry());
  TBHOInvestigate c;
  c.Refresh();
  const String bho = String(BHOListKey(1));
  TInvestigateItem* helper = Find(c, u"CLSID", S(kGood));  // the helper object comes first
  ASSERT_NE(helper, nullptr);
  ASSERT_EQ(helper->GetAttrAsInt(u"BHOType"), 1);

  // a key entry
  EXPECT_EQ(c.DisableItem(helper->UID), 0);
  EXPECT_EQ(helper->GetAttrAsString(u"RegKey"), bho + u"-");
  EXPECT_EQ(helper->GetAttrAsInt(u"Enabled"), 0);
  EXPECT_FALSE(KeyExists(win::HKEY_LOCAL_MACHINE, bho + u"\\" + S(kGood)));
  EXPECT_TRUE(KeyExists(win::HKEY_LOCAL_MACHINE, bho + u"-\\" + S(kGood)));
  EXPECT_EQ(c.DisableItem(helper->UID), 1);  // already off
  c.Refresh();
  helper = nullptr;
  for (int i = 0; i < c.Items->Count(); ++i)
    if (c.Items->Items(i)->GetAttrAsInt(u"BHOType") == 1 &&
        c.Items->Items(i)->GetAttrAsString(u"CLSID") == S(kGood))
      helper = c.Items->Items(i);
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(helper->GetAttrAsInt(u"Enabled"), 0);
  EXPECT_EQ(helper->GetAttrAsString(u"RegKey"), bho + u"-");
  EXPECT_EQ(c.EnableItem(helper->UID), 0);
  EXPECT_EQ(helper->GetAttrAsString(u"RegKey"), bho);
  EXPECT_TRUE(KeyExists(win::HKEY_LOCAL_MACHINE, bho + u"\\" + S(kGood)));
  EXPECT_FALSE(KeyExists(win::HKEY_LOCAL_MACHINE, bho + u"-\\" + S(kGood)));
  EXPECT_EQ(c.EnableItem(helper->UID), 1);  // already on

  // a value entry of the user: the twin key is created, the value moves there
  const String hooks = BHOListKey(4);
  TInvestigateItem* hook = nullptr;
  for (int i = 0; i < c.Items->Count(); ++i)
    if (c.Items->Items(i)->GetAttrAsInt(u"BHOType") == 4) hook = c.Items->Items(i);
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(c.DisableItem(hook->UID), 0);
  EXPECT_FALSE(ValueExists(win::HKEY_CURRENT_USER, hooks, S(kGood)));
  EXPECT_TRUE(ValueExists(win::HKEY_CURRENT_USER, hooks + u"-", S(kGood)));
  EXPECT_EQ(c.EnableItem(hook->UID), 0);
  EXPECT_TRUE(ValueExists(win::HKEY_CURRENT_USER, hooks, S(kGood)));
  EXPECT_FALSE(ValueExists(win::HKEY_CURRENT_USER, hooks + u"-", S(kGood)));

  // a binary toolbar value cannot be moved as a string: the registry error, nothing changed
  TInvestigateItem* binary = nullptr;
  for (int i = 0; i < c.Items->Count(); ++i)
    if (c.Items->Items(i)->GetAttrAsInt(u"BHOType") == 2 &&
        c.Items->Items(i)->GetAttrAsString(u"CLSID") == S(kGood))
      binary = c.Items->Items(i);
  ASSERT_NE(binary, nullptr);
  EXPECT_THROW(c.DisableItem(binary->UID), ERegistryException);
  EXPECT_TRUE(ValueExists(win::HKEY_LOCAL_MACHINE, BHOListKey(2), S(kGood)));
  EXPECT_FALSE(KeyExists(win::HKEY_LOCAL_MACHINE, BHOListKey(2) + u"-"));
  EXPECT_EQ(binary->GetAttrAsInt(u"Enabled"), 1);

  EXPECT_EQ(c.DisableItem(u"{no such item}"), 1);
}

TEST_F(BHOTest, SwitchingOffNeverOverwritesTheTwin) {
  // the same helper object stands in the list and, switched off earlier, in the twin
  const std::string g = kGood;
  Load("[HKEY_LOCAL_MACHINE\\" + kBHOKey + "\\" + g + "]\n\"Marker\"=\"active\"\n\n" +
       "[HKEY_LOCAL_MACHINE\\" + kBHOKey + "-\\" + g + "]\n\"Marker\"=\"old\"\n\n");
  TBHOInvestigate c;
  c.Refresh();
  ASSERT_EQ(c.Items->Count(), 2);
  TInvestigateItem* active = c.Items->Items(0);
  ASSERT_EQ(active->GetAttrAsInt(u"Enabled"), 1);
  EXPECT_EQ(c.DisableItem(active->UID), 1);
  EXPECT_EQ(active->GetAttrAsInt(u"Enabled"), 1);
  EXPECT_EQ(active->GetAttrAsString(u"RegKey"), BHOListKey(1));
  TRegistry r;
  r.SetRootKey(win::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(r.OpenKeyReadOnly(BHOListKey(1) + u"\\" + S(kGood)));
  EXPECT_EQ(r.ReadString(u"Marker"), u"active");
  r.CloseKey();
  ASSERT_TRUE(r.OpenKeyReadOnly(BHOListKey(1) + u"-\\" + S(kGood)));
  EXPECT_EQ(r.ReadString(u"Marker"), u"old");
}

TEST_F(BHOTest, DeleteRemovesTheKeyOrTheValue) {
  Load(Registry());
  TBHOInvestigate c;
  c.Refresh();
  TInvestigateItem* ext = Find(c, u"CLSID", u"{E0000000-0000-0000-0000-000000000001}");
  TInvestigateItem* tool = Find(c, u"CLSID", S(kTool));  // the toolbar value comes first
  ASSERT_NE(ext, nullptr);
  ASSERT_NE(tool, nullptr);
  ASSERT_EQ(tool->GetAttrAsInt(u"BHOType"), 2);
  EXPECT_EQ(c.DeleteItem(ext->UID), 0);
  EXPECT_FALSE(
      KeyExists(win::HKEY_LOCAL_MACHINE, BHOListKey(3) + u"\\" + ext->GetAttrAsString(u"CLSID")));
  EXPECT_TRUE(KeyExists(win::HKEY_LOCAL_MACHINE,
                        BHOListKey(3) + u"\\{E0000000-0000-0000-0000-000000000002}"));
  EXPECT_EQ(c.DeleteItem(ext->UID), 1);  // already gone
  EXPECT_EQ(c.DeleteItem(tool->UID), 0);
  EXPECT_FALSE(ValueExists(win::HKEY_LOCAL_MACHINE, BHOListKey(2), S(kTool)));
  EXPECT_TRUE(ValueExists(win::HKEY_LOCAL_MACHINE, BHOListKey(2), u"NoBrace"));
  EXPECT_EQ(c.DeleteItem(u"{no such item}"), 1);
  // an item that lacks an attribute of the rule
  tool->Clear();
  EXPECT_EQ(c.DeleteItem(tool->UID), 1);
}

TEST_F(BHOTest, SixtyFourBitMachineListsBothViewsAndActsInTheItemsView) {
  const std::string g = kGood;
  // the 64-bit helper object, and a 32-bit one under Wow6432Node
  Load("[HKEY_LOCAL_MACHINE\\" + kBHOKey + "\\" + g + "]\n\n" +
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\"
           "Explorer\\Browser Helper Objects\\" +
           std::string(kTool) + "]\n\n" +
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Classes\\CLSID\\" + std::string(kTool) +
           "\\InprocServer32]\n@=\"C:\\\\Windows\\\\system32\\\\tool.dll\"\n\n",
       true);
  ASSERT_TRUE(IsWow64());
  TBHOInvestigate c;
  c.Refresh();
  ASSERT_EQ(c.Items->Count(), 2);
  TInvestigateItem* native64 = Find(c, u"CLSID", S(kGood));
  TInvestigateItem* wow32 = Find(c, u"CLSID", S(kTool));
  ASSERT_NE(native64, nullptr);
  ASSERT_NE(wow32, nullptr);
  EXPECT_EQ(native64->GetAttrAsString(u"Is64txt"), u"x64");
  EXPECT_EQ(wow32->GetAttrAsString(u"Is64txt"), u"x32");
  EXPECT_EQ(GetRedirectorsMode(), 0);  // the mode it found

  // switching the 64-bit entry off moves the key of the 64-bit view
  EXPECT_EQ(c.DisableItem(native64->UID), 0);
  EXPECT_EQ(GetRedirectorsMode(), 0);
  EXPECT_TRUE(
      KeyExists(win::HKEY_LOCAL_MACHINE, BHOListKey(1) + u"-\\" + S(kGood), win::KEY_WOW64_64KEY));
  EXPECT_FALSE(
      KeyExists(win::HKEY_LOCAL_MACHINE, BHOListKey(1) + u"\\" + S(kGood), win::KEY_WOW64_64KEY));
  // the 32-bit entry stays where it was
  EXPECT_TRUE(KeyExists(win::HKEY_LOCAL_MACHINE, BHOListKey(1) + u"\\" + S(kTool)));
}

TEST_F(BHOTest, Reports) {
  Load(Registry());
  TBHOInvestigate c;
  c.Refresh();
  TInvestigateItem* helper = Find(c, u"CLSID", S(kGood));
  ASSERT_NE(helper, nullptr);
  helper->SetAttrAsInt(u"CheckResult", 0);

  TStringList xml;
  EXPECT_FALSE(c.CreateXMLReport(xml, true));
  ASSERT_EQ(xml.Count(), 1 + 8 + 1);  // the known-good item is left out
  EXPECT_EQ(xml[0], u" <BHO GoodFilesCount=\"1\">");
  EXPECT_EQ(xml[xml.Count() - 1], u" </BHO>");
  String gone;
  for (int i = 1; i < xml.Count() - 1; ++i)
    if (xml[i].find(u"gone.dll") != String::npos) gone = xml[i];
  EXPECT_EQ(gone.rfind(u"  <ITEM File=\"C:\\Windows\\system32\\gone.dll\"", 0), 0u)
      << UTF8Encode(gone);
  EXPECT_NE(gone.find(u" CheckResult=\"-2\""), String::npos);
  EXPECT_NE(gone.find(u" Enabled=\"0\" BHOType=\"1\" RegKey=\"HKEY_LOCAL_MACHINE\\" +
                      BHOListKey(1) + u"-\" CLSID=\"" + S(kGone) + u"\" />"),
            String::npos)
      << UTF8Encode(gone);

  HTMLScriptLinks = true;
  TStringList html;
  html.Add(u"before");
  EXPECT_FALSE(c.CreateHTMLReport(html, false));
  EXPECT_EQ(html[0], u"before");
  EXPECT_EQ(html[1], u"<TABLE " + HTMLTableAttrs + u">");
  EXPECT_EQ(html[2], u"<TR " + HTMLHeaderRowColor + u">");
  EXPECT_EQ(html[3], HTMLHeaderCell(u"$QVT0307"));
  EXPECT_EQ(html[8], HTMLHeaderCell(u"CLSID"));
  ASSERT_EQ(html.Count(), 9 + 9 + 2);
  const String good = html[9];
  EXPECT_EQ(
      good.rfind(u"<TR bgColor=" + HTMLGoodColor + u"><TD>C:\\Windows\\system32\\good.dll", 0), 0u)
      << UTF8Encode(good);
  EXPECT_NE(good.find(u"add_scr_k"), String::npos);
  EXPECT_NE(good.find(u"<TD>x32<TD>BHO<TD>&nbsp;<TD>&nbsp;<TD>" + S(kGood)), String::npos)
      << UTF8Encode(good);
  EXPECT_NE(good.find(u"add_scr_bho"), String::npos);
  EXPECT_EQ(html[html.Count() - 2],
            u"<TR bgColor=" + HTMLTotalRowColor + u"><TD colspan=6> $QVT0541 - 9, $QVT0586 - 1");
  EXPECT_EQ(html[html.Count() - 1], u"</TABLE>");
}

}  // namespace

namespace {

TEST_F(BHOTest, ClassLookUpFollowsTreatAsAndStopsOnLoops) {
  const std::string cls = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\";
  Load(cls + "{A0000000-0000-0000-0000-000000000001}\\TreatAs]\n@=\"" + std::string(kGood) +
       "\"\n\n" + cls + "{A0000000-0000-0000-0000-000000000002}\\TreatAs]\n" +
       "@=\"{A0000000-0000-0000-0000-000000000003}\"\n\n" + cls +
       "{A0000000-0000-0000-0000-000000000003}\\TreatAs]\n" +
       "@=\"{A0000000-0000-0000-0000-000000000002}\"\n\n");
  EXPECT_EQ(CLSIDFileNameHook(S(kGood)), u"C:\\Windows\\system32\\good.dll");
  EXPECT_EQ(CLSIDFileNameHook(u" A0000000-0000-0000-0000-000000000001 "),
            u"C:\\Windows\\system32\\good.dll");
  EXPECT_EQ(CLSIDFileNameHook(u"{A0000000-0000-0000-0000-000000000002}"), u"");
  EXPECT_EQ(CLSIDFileNameHook(S(kUnreg)), u"");
  EXPECT_EQ(CLSIDFileNameHook(u""), u"");
}

}  // namespace

namespace {

TEST_F(BHOTest, AnEntryBothViewsShareIsListedOnce) {
  // the user's search hooks are one key in both views; the classes are not
  const std::string g = kGood, tool = "{11111111-0000-0000-0000-0000000000AA}", unreg = kUnreg;
  Load("[HKEY_CURRENT_USER\\" + kIE + "\\URLSearchHooks]\n\"" + g + "\"=\"\"\n\"" + tool +
           "\"=\"\"\n\"" + unreg + "\"=\"\"\n\n" +
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Classes\\CLSID\\" + tool +
           "\\InprocServer32]\n@=\"C:\\\\Windows\\\\system32\\\\tool.dll\"\n\n",
       true);
  TBHOInvestigate c;
  c.Refresh();
  ASSERT_EQ(c.Items->Count(), 3);
  // each with its server in the view that has one; the unregistered one once, without a file
  const struct {
    const char* clsid;
    const char* view;
    const char* file;
  } wants[] = {{kGood, "x64", "C:\\Windows\\system32\\good.dll"},
               {"{11111111-0000-0000-0000-0000000000AA}", "x32", "C:\\Windows\\system32\\tool.dll"},
               {kUnreg, "x64", ""}};
  for (const auto& w : wants) {
    const TInvestigateItem* it = Find(c, u"CLSID", S(w.clsid));
    ASSERT_NE(it, nullptr) << w.clsid;
    EXPECT_EQ(it->GetAttrAsString(u"Is64txt"), S(w.view)) << w.clsid;
    EXPECT_EQ(it->GetAttrAsString(u"BinFile"), S(w.file)) << w.clsid;
  }
}

}  // namespace
