// The list window's model over the browser extension collector of a simulated machine: the
// configuration (fields, columns, buttons, filter tree), the filters, the buttons that follow the
// current item, item operations (a registry error is reported, not raised), sorting and the report.

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/zEngineContext.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "investigation/ComExtFixture.h"
#include "investigation/zInvBHO.h"
#include "investigation/zInvestigateGUI.h"
#include "rtl/SysUtils.h"
#include "shell/uStdManager.h"
#include "support/TestSupport.h"

using namespace comext;

namespace {

const std::string kBHOKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";

std::string Registry() {
  const std::string g = kGood, gone = kGone, tool = kTool;
  return "[HKEY_LOCAL_MACHINE\\" + kBHOKey + "\\" + g + "]\n\n" + "[HKEY_LOCAL_MACHINE\\" +
         kBHOKey + "-\\" + gone + "]\n\n" + "[HKEY_LOCAL_MACHINE\\" + kBHOKey + "\\" + tool +
         "]\n\n" +
         // a toolbar whose value is binary: switching it off raises the registry error
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer\\Toolbar]\n\"" + g +
         "\"=hex:01,02\n\n";
}

const char16_t* kConfig =
    uR"(<MANAGER Caption="Helpers" LogFileName="bho.htm" LogTitle="Report title">
  <FIELDS StdFileFields="1">
    <FIELD Name=" BHOTypeTxt " Type=" str " Size="60"/>
    <FIELD Name="CLSID" Type="STRING"/>
    <FIELD Name="Enabled" Type="INTEGER"/>
    <FIELD Name="Odd" Type="FLOAT"/>
  </FIELDS>
  <COLUMNS>
    <COL Field="BinFile" Caption="$QVT0307" Width="300"/>
    <COL Field="Enabled" Caption="On" DataAlign=" center "/>
    <COL Field="CLSID" DataAlign="RIGHT"/>
    <COL Field="" Caption="none"/>
  </COLUMNS>
  <BUTTONS>
    <BUTTON Name="tbdelete" Enabled="1"/>
  </BUTTONS>
  <FILTER_TREE Visible="1" Width="150" Field="BinFile">
    <ITEM Name="All" Filter="*" Expand="1">
      <ITEM Name="Tools" Filter="*TOOL.dll">
        <ITEM Name="Deep" Filter="x"/>
      </ITEM>
      <ITEM Name="Good" Filter="*good.[a-e]ll" Selected="1"/>
    </ITEM>
    <ITEM Name="Clsid" Field="CLSID" Filter="{11111111-*-0000000000?3}"/>
  </FILTER_TREE>
</MANAGER>)";

class StdManagerTest : public Fixture {
 protected:
  void SetUp() override {
    Load(Registry());
    SetMessageBoxService(
        [this](const String& msg, Integer, Cardinal, Integer, Integer, Integer) -> Word {
          messages.push_back(msg);
          return answer;
        });
    win.Investigate = &coll;
    win.LoadConfig(kConfig);
  }
  void TearDown() override {
    SetMessageBoxService(nullptr);
    Fixture::TearDown();
  }
  std::vector<String> Files() {
    std::vector<String> out;
    for (Integer i : win.VisibleRows())
      out.push_back(coll.Items->Items(i)->GetAttrAsString(u"BinFile"));
    return out;
  }
  Integer IndexOf(const String& attr, const String& text) {
    for (Integer i = 0; i < coll.Items->Count(); i++)
      if (SameText(coll.Items->Items(i)->GetAttrAsString(attr), text)) return i;
    return -1;
  }
  TBHOInvestigate coll;
  TStdManager win;
  std::vector<String> messages;
  Word answer = mrYes;
};

const String kGoodDll = u"C:\\Windows\\system32\\good.dll";
const String kToolDll = u"C:\\Windows\\system32\\tool.dll";

}  // namespace

TEST_F(StdManagerTest, ConfigurationSetsWindowFieldsColumnsButtonsAndTree) {
  EXPECT_EQ(win.Caption, u"Helpers");
  EXPECT_EQ(win.LogFileName, u"bho.htm");
  EXPECT_EQ(win.SearchKeyAttrName, u"BinFile");
  auto& defs = win.InvestigateDataset.FieldDefs;
  EXPECT_EQ(defs.size(), 24u + 3u);  // "FLOAT" adds nothing
  EXPECT_EQ(defs[size_t(win.InvestigateDataset.IndexOfFieldDef(u"CLSID"))].Size, 100);
  EXPECT_EQ(defs[size_t(win.InvestigateDataset.IndexOfFieldDef(u"BHOTypeTxt"))].Size, 60);
  EXPECT_EQ(defs[size_t(win.InvestigateDataset.IndexOfFieldDef(u"Enabled"))].DataType, ftInteger);
  ASSERT_EQ(win.Columns.size(), 3u);
  EXPECT_EQ(win.Columns[1].Width, 50);
  EXPECT_EQ(win.Columns[1].Alignment, taCenter);
  EXPECT_EQ(win.Columns[2].Alignment, taRightJustify);
  EXPECT_EQ(win.Columns[0].Alignment, taLeftJustify);
  // A BUTTON without Visible hides its button.
  EXPECT_FALSE(win.tbDelete.Visible);
  EXPECT_TRUE(win.tbDelete.Enabled);
  EXPECT_TRUE(win.tbRefresh.Visible);
  // The tree: rules with the tree's default field, expansion of a node and all below it.
  EXPECT_TRUE(win.pnlFilter.Visible);
  EXPECT_EQ(win.FilterPanelWidth, 150);
  EXPECT_EQ(win.SplitterLeft, 155);
  ASSERT_EQ(win.FilterTree.size(), 2u);
  TFilterNode& all = *win.FilterTree[0];
  ASSERT_EQ(all.Children.size(), 2u);
  EXPECT_TRUE(all.Children[0]->Children[0]->Expanded);
  EXPECT_FALSE(win.FilterTree[1]->Expanded);
  EXPECT_EQ(all.Children[0]->Rule->FilterField, u"BinFile");
  EXPECT_EQ(win.FilterTree[1]->Rule->FilterField, u"CLSID");
  EXPECT_EQ(win.SelectedNode, all.Children[1].get());
}

TEST_F(StdManagerTest, IncompleteConfigurationChangesNothing) {
  TStdManager other;
  other.LoadConfig(u"<MANAGER Caption=\"X\"><FIELDS/></MANAGER>");
  other.LoadConfig(String());
  EXPECT_EQ(other.Caption, u"$QVT0135");
  EXPECT_TRUE(other.InvestigateDataset.FieldDefs.empty());
  EXPECT_TRUE(other.Columns.empty());
}

TEST_F(StdManagerTest, FilterTreeAndKnownGoodFilter) {
  win.Prepare();
  // The selected node's rule: the helper object and the toolbar of the same class.
  EXPECT_EQ(Files(), (std::vector<String>{kGoodDll, kGoodDll}));
  win.SelectFilterNode(win.FilterTree[0]->Children[0].get());
  EXPECT_EQ(Files(), (std::vector<String>{kToolDll}));  // "*TOOL.dll" in any case
  win.SelectFilterNode(win.FilterTree[1].get());        // a rule on another field
  EXPECT_EQ(Files(), (std::vector<String>{kToolDll}));
  win.SelectFilterNode(nullptr);
  EXPECT_EQ(win.VisibleRows().size(), size_t(coll.Items->Count()));

  // Known-good rows vanish with tbFilter down; a row without a check result stays.
  for (Integer i = 0; i < coll.Items->Count(); i++)
    if (coll.Items->Items(i)->GetAttrAsString(u"BinFile") == kGoodDll)
      coll.Items->Items(i)->SetAttrAsInt(u"CheckResult", 0);
  coll.Items->Items(IndexOf(u"BinFile", kToolDll))->SetAttrAsString(u"CheckResult", u"");
  win.tbFilter.Down = true;
  win.tbFilterClick();
  auto files = Files();
  EXPECT_EQ(std::count(files.begin(), files.end(), kGoodDll), 0);
  EXPECT_EQ(std::count(files.begin(), files.end(), kToolDll), 1);
  win.tbFilter.Down = false;
  win.tbFilterClick();
  EXPECT_EQ(Files().size(), size_t(coll.Items->Count()));
}

TEST_F(StdManagerTest, ButtonsFollowTheCurrentItemAndOperationsWork) {
  win.SelectFilterNode(nullptr);
  win.Prepare();
  EXPECT_TRUE(win.tbEnableItem.Visible);
  Integer helper = -1;
  for (Integer i = 0; i < coll.Items->Count(); i++)
    if (coll.Items->Items(i)->GetAttrAsInt(u"BHOType") == 1 &&
        coll.Items->Items(i)->GetAttrAsString(u"CLSID") == S(kGood))
      helper = i;
  ASSERT_GE(helper, 0);
  win.InvestigateDataset.GotoBookmark(helper);
  EXPECT_FALSE(win.tbEnableItem.Enabled);
  EXPECT_TRUE(win.tbDisableItem.Enabled);
  EXPECT_TRUE(win.tbDelete.Enabled);
  EXPECT_TRUE(win.tbCopyToQurantine.Enabled);  // check result unknown (-1)

  win.tbDisableItemClick();
  const String bho = UTF8ToString(kBHOKey);
  EXPECT_TRUE(KeyExists(win::HKEY_LOCAL_MACHINE, bho + u"-\\" + S(kGood)));
  EXPECT_FALSE(KeyExists(win::HKEY_LOCAL_MACHINE, bho + u"\\" + S(kGood)));
  EXPECT_TRUE(win.tbEnableItem.Enabled);
  EXPECT_FALSE(win.tbDisableItem.Enabled);
  win.tbEnableItemClick();
  EXPECT_TRUE(KeyExists(win::HKEY_LOCAL_MACHINE, bho + u"\\" + S(kGood)));

  // The binary toolbar value: the registry error is reported and the window goes on.
  Integer binary = -1;
  for (Integer i = 0; i < coll.Items->Count(); i++)
    if (coll.Items->Items(i)->GetAttrAsInt(u"BHOType") == 2) binary = i;
  ASSERT_GE(binary, 0);
  win.InvestigateDataset.GotoBookmark(binary);
  EXPECT_NO_THROW(win.tbDisableItemClick());
  EXPECT_FALSE(win.LastError.empty());
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(coll.Items->Items(binary)->GetAttrAsInt(u"Enabled"), 1);

  // A known-good item has no quarantine button.
  coll.Items->Items(binary)->SetAttrAsInt(u"CheckResult", 0);
  win.InvestigateDataset.Refresh();
  EXPECT_FALSE(win.tbCopyToQurantine.Enabled);
}

// Delete names what goes (the registration's key) and what stays (the file); the list is read
// again after it, and the row that went leaves no other row as the target. An entry that is gone
// already (removed behind the window's back) is reported as left unchanged.
TEST_F(StdManagerTest, DeleteNamesWhatGoesAndAFailureIsReported) {
  win.SelectFilterNode(nullptr);
  win.Prepare();
  const Integer tool = IndexOf(u"CLSID", S(kTool));
  ASSERT_GE(tool, 0);
  win.tbDelete.Visible = true;  // the configuration hides it; a hidden button does nothing
  win.GoToItem(tool);
  win.tbDeleteClick();
  EXPECT_FALSE(KeyExists(win::HKEY_LOCAL_MACHINE, UTF8ToString(kBHOKey) + u"\\" + S(kTool)));
  EXPECT_TRUE(win.LastError.empty());
  ASSERT_EQ(messages.size(), 1u);  // the question before the deletion
  EXPECT_EQ(messages[0], u"$QVT1096 $QVT2801 HKEY_LOCAL_MACHINE\\" + UTF8ToString(kBHOKey) + u"\\" +
                             S(kTool) + u"? $QVT2804");
  EXPECT_LT(IndexOf(u"CLSID", S(kTool)), 0);  // read again: gone from the list
  EXPECT_FALSE(win.HasTarget());
  EXPECT_TRUE(win.CurrentUID().empty());
  EXPECT_FALSE(win.tbDelete.Enabled);
  // An entry removed behind the window's back: nothing to delete any more, and the window says so.
  Integer other = -1;
  for (Integer i = 0; i < coll.Items->Count(); ++i)
    if (coll.Items->Items(i)->GetAttrAsString(u"CLSID") == S(kGood) &&
        SameText(coll.Items->Items(i)->GetAttrAsString(u"RegKey"), UTF8ToString(kBHOKey)))
      other = i;
  ASSERT_GE(other, 0);
  win.GoToItem(other);
  ASSERT_TRUE(win.tbDelete.Enabled);
  {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.DeleteKey(UTF8ToString(kBHOKey) + u"\\" + S(kGood)));
  }
  win.tbDeleteClick();
  EXPECT_EQ(win.LastError, u"$QVT2021");
  EXPECT_EQ(messages.size(), 3u);
}

TEST_F(StdManagerTest, ItemWithoutFileHasNoDeleteAndCollectorWithoutEnabledNoSwitches) {
  TStdManager plain;
  plain.Investigate = &coll;
  plain.LoadConfig(
      u"<MANAGER><FIELDS/><COLUMNS><COL Field=\"BinFile\"/><COL Field=\"CLSID\"/></COLUMNS>"
      u"<FIELDS StdFileFields=\"0\"/></MANAGER>");
  plain.Prepare();
  EXPECT_FALSE(plain.tbEnableItem.Visible);
  EXPECT_FALSE(plain.tbDisableItem.Visible);
  EXPECT_FALSE(plain.tbDivEnable.Visible);
  EXPECT_FALSE(plain.pnlFilter.Visible);  // no FILTER_TREE
  coll.Items->Items(0)->SetAttrAsString(u"BinFile", u"");
  plain.InvestigateDataset.GotoBookmark(0);
  EXPECT_FALSE(plain.tbDelete.Enabled);
  plain.InvestigateDataset.GotoBookmark(1);
  EXPECT_TRUE(plain.tbDelete.Enabled);
}

TEST_F(StdManagerTest, SortingByColumnAndCellTexts) {
  win.SelectFilterNode(nullptr);
  win.Prepare();
  for (int click = 0; click < 2; click++) {
    win.GridTitleClick(0);  // BinFile, ascending both times
    auto files = Files();
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end(), [](const String& a, const String& b) {
      return AnsiCompareText(a, b) < 0;
    }));
  }
  // A STR field without Size holds 100 characters.
  coll.Items->Items(0)->SetAttrAsString(u"CLSID", String(130, u'c'));
  EXPECT_EQ(win.CellText(0, win.Columns[2]), String(100, u'c'));
  EXPECT_EQ(win.CellColor(0), scNormal);
  coll.Items->Items(0)->SetAttrAsInt(u"CheckResult", 0);
  EXPECT_EQ(win.CellColor(0), scGood);
  coll.Items->Items(0)->SetAttrAsInt(u"CheckResult", 2);
  EXPECT_EQ(win.CellColor(0), scBad);
}

// A field the configuration marks Translate="1" holds message keys: its cells show their
// translation, other fields show their text as it stands; a switch marked YesNo="1" says Yes or
// No, and nothing for an entry that has no such switch.
TEST_F(StdManagerTest, MessageKeyFieldsAreShownTranslated) {
  TTranslate translator(u"");
  translator.OnTranslate = [](const String& s) {
    return ReplaceStr(ReplaceStr(ReplaceStr(s, u"$QVT0338", u"Registry"), u"$QVT1585", u"Yes"),
                      u"$QVT1586", u"No");
  };
  TTranslate* before = EngineContext().Translator;
  SetThreadTranslator(&translator);
  TStdManager w;
  w.Investigate = &coll;
  w.LoadConfig(
      uR"(<MANAGER Caption="x"><FIELDS StdFileFields="1">
    <FIELD Name="Kind" Type="STR" Translate="1"/><FIELD Name="CLSID" Type="STR"/>
    <FIELD Name="Enabled" Type="INT" YesNo="1"/><FIELD Name="Count" Type="INT"/></FIELDS>
  <COLUMNS><COL Field="Kind"/><COL Field="CLSID"/><COL Field="Enabled"/><COL Field="Count"/>
  </COLUMNS></MANAGER>)");
  w.Prepare();
  ASSERT_GT(coll.Items->Count(), 0);
  coll.Items->Items(0)->SetAttrAsString(u"Kind", u"$QVT0338");
  coll.Items->Items(0)->SetAttrAsString(u"CLSID", u"$QVT0338");
  EXPECT_EQ(w.CellText(0, w.Columns[0]), u"Registry");
  EXPECT_EQ(w.CellText(0, w.Columns[1]), u"$QVT0338");
  EXPECT_EQ(coll.Items->Items(0)->GetAttrAsString(u"Kind"), u"$QVT0338");
  ASSERT_GT(coll.Items->Count(), 1);
  coll.Items->Items(0)->SetAttrAsBool(u"Enabled", true);
  coll.Items->Items(1)->SetAttrAsBool(u"Enabled", false);
  coll.Items->Items(0)->SetAttrAsInt(u"Count", 1);
  EXPECT_EQ(w.CellText(0, w.Columns[2]), u"Yes");
  EXPECT_EQ(w.CellText(1, w.Columns[2]), u"No");
  EXPECT_EQ(w.CellText(0, w.Columns[3]), u"1");  // a number stays a number
  auto bare = std::make_unique<TInvestigateItem>();
  bare->SetAttrAsString(u"BinFile", u"C:\\bare.dll");
  coll.Items->Add(std::move(bare), false);
  EXPECT_EQ(w.CellText(coll.Items->Count() - 1, w.Columns[2]), u"");
  SetThreadTranslator(before);
}

TEST_F(StdManagerTest, HTMLReportHasTitleButNoScriptOrForms) {
  win.Prepare();
  HTMLScriptLinks = true;
  String page = BuildInvestigateHTMLReport(coll, win.LogTitle);
  EXPECT_TRUE(HTMLScriptLinks);  // restored afterwards
  String upper = AnsiUpperCase(page);
  EXPECT_NE(page.find(u"<H2 align=center>Report title</H2>"), String::npos);
  EXPECT_NE(upper.find(u"GOOD.DLL"), String::npos);
  EXPECT_EQ(upper.find(u"<SCRIPT"), String::npos);
  EXPECT_EQ(upper.find(u"<FORM"), String::npos);
  EXPECT_NE(upper.find(u"</BODY></HTML>"), String::npos);
}

TEST_F(StdManagerTest, QuarantineAllAsksFirst) {
  win.Prepare();
  answer = mrNo;
  EXPECT_FALSE(QuarantineAllItems(coll));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], u"$QVT0368");
}

TEST(StdManagerMask, FileMasks) {
  struct Case {
    const char16_t* text;
    const char16_t* mask;
    bool match;
  } cases[] = {
      {u"C:\\a\\B.EXE", u"*.exe", true},
      {u"b.exe.txt", u"*.exe", false},
      {u"abc", u"a?c", true},
      {u"ac", u"a?c", false},
      {u"b", u"[a-c]", true},
      {u"d", u"[a-c]", false},
      {u"d", u"[!a-c]", true},
      {u"", u"*", true},
      {u"x", u"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesFileMask(c.text, c.mask), c.match);
}

// Every shipped configuration is complete: each column shows a defined field, and the windows of
// collectors that switch items off have the Enabled field.
TEST(StdManagerConfigs, ShippedConfigurationsAreComplete) {
  TStringList lines;
  lines.LoadFromFile(UTF8ToString(testsupport::SourceDir() + "/data/lookup/managers.txt"),
                     TEncoding::UTF8);
  std::vector<std::pair<String, String>> configs;
  for (int i = 0; i < lines.Count(); i++) {
    const String& l = lines[i];
    if (!l.empty() && l[0] == u'[')
      configs.emplace_back(l.substr(1, l.find(u']') - 1), String());
    else if (!configs.empty() && (l.empty() || l[0] != u'#'))
      configs.back().second += l + u"\n";
  }
  EXPECT_EQ(configs.size(), 18u);
  for (const auto& [name, xml] : configs) {
    TStdManager w;
    w.LoadConfig(xml);
    EXPECT_NE(w.Caption, u"$QVT0135") << UTF8Encode(name);
    EXPECT_FALSE(w.Columns.empty()) << UTF8Encode(name);
    for (const auto& c : w.Columns)
      EXPECT_GE(w.InvestigateDataset.IndexOfFieldDef(c.FieldName), 0)
          << UTF8Encode(name + u" " + c.FieldName);
    EXPECT_GE(w.InvestigateDataset.IndexOfFieldDef(u"UID"), 0) << UTF8Encode(name);
    for (const char16_t* withSwitch : {u"ServiceManager", u"BHOManager", u"Autorun"})
      if (name == withSwitch) {
        EXPECT_GE(w.InvestigateDataset.IndexOfFieldDef(u"Enabled"), 0);
      }
  }
}
