// The list window's Qt view over small collectors, shown and driven with keys and the mouse: the
// widgets carry their control names, the grid shows the configured columns, the filter button
// hides known-good rows, the toolbar shows exactly the configured buttons (hidden through its
// actions, with separators only between groups), the buttons act on the row the arrow keys chose
// and ask before a deletion, and F1 opens the configured help topic.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <set>

#include "core/ui/zQtText.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "rtl/SysUtils.h"
#include "shell/ui/uStdManagerView.h"
#include "support/QtTestApp.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TestApp;

class TwoItems : public TBaseInvestigate {
 public:
  TwoItems() { CollectInfo = false; }
  bool Refresh() override {
    Items->Clear();
    for (int i = 0; i < 2; i++) {
      auto item = std::make_unique<TInvestigateItem>();
      item->SetAttrAsString(u"BinFile", i ? u"C:\\b.exe" : u"C:\\a.exe");
      item->SetAttrAsInt(u"CheckResult", i);
      Items->Add(std::move(item), false);
    }
    return true;
  }
};

// Four items a.exe .. d.exe that note what is done to them (by file name).
class Recorder : public TBaseInvestigate {
 public:
  Recorder() { CollectInfo = false; }
  bool Refresh() override {
    Items->Clear();
    for (int i = 0; i < 4; i++) {
      auto item = std::make_unique<TInvestigateItem>();
      item->SetAttrAsString(u"BinFile", u"C:\\Apps\\" + String(1, char16_t(u'a' + i)) + u".exe");
      item->SetAttrAsInt(u"CheckResult", -1);
      Items->Add(std::move(item), false);
    }
    return true;
  }
  Integer DeleteItem(const String& AItemUID) override {
    deleted.push_back(NameOf(AItemUID));
    return INV_OP_DONE;
  }
  Integer QurantineItem(const String& AItemUID, const String&) override {
    quarantined.push_back(NameOf(AItemUID));
    return INV_OP_DONE;
  }
  String NameOf(const String& AItemUID) const {
    const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
    return item ? ExtractFileName(item->GetAttrAsString(u"BinFile")) : String();
  }
  std::vector<String> deleted, quarantined;
};

String Config(const String& AFields, const String& AButtons) {
  return u"<MANAGER Caption=\"Files\" HelpKeyword=\"t_files\"><FIELDS>" + AFields +
         u"</FIELDS><COLUMNS><COL Field=\"BinFile\" Caption=\"File\"/></COLUMNS><BUTTONS>" +
         AButtons + u"</BUTTONS></MANAGER>";
}

String Text(const QString& q) { return StrQ(q); }

// Answers every question with `answer` and notes it.
struct Questions {
  Questions() {
    SetMessageBoxService([this](const String& msg, Integer, Cardinal, Integer, Integer, Integer) {
      asked.push_back(msg);
      return answer;
    });
  }
  ~Questions() { SetMessageBoxService(nullptr); }
  std::vector<String> asked;
  Word answer = mrNo;
};

// A shown window over the model.
struct Shown {
  explicit Shown(TStdManager& AModel) : view(AModel) {
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.dgData->setFocus();
  }
  void Keys(Qt::Key AKey, int ATimes = 1, Qt::KeyboardModifiers AMods = Qt::NoModifier) {
    for (int i = 0; i < ATimes; i++) QTest::keyClick(view.dgData, AKey, AMods);
  }
  void Click(const char16_t* AButton) {
    QToolButton* b = view.Buttons.at(AButton);
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
  }
  // What the toolbar shows, left to right: button captions and "|" for a separator.
  // (a second row, where the screen is narrow, stands for a separator)
  std::vector<String> Bar() {
    std::vector<String> out;
    for (QToolBar* bar : {view.ToolBar1, view.ToolBar2}) {
      if (!bar || !bar->isVisible()) continue;
      if (!out.empty()) out.push_back(u"|");
      for (QAction* a : bar->actions()) {
        if (!a->isVisible()) continue;
        QWidget* w = bar->widgetForAction(a);
        if (a->isSeparator() || !qobject_cast<QToolButton*>(w))
          out.push_back(u"|");
        else if (auto* b = qobject_cast<QToolButton*>(w); b && b->isVisible())
          out.push_back(Text(b->objectName()));
      }
    }
    return out;
  }
  TStdManagerView view;
};

}  // namespace

TEST(StdManagerView, WidgetsAndFilterButton) {
  TestApp();
  TwoItems c;
  TStdManager model;
  model.Investigate = &c;
  model.LoadConfig(
      u"<MANAGER Caption=\"Files\"><FIELDS/><COLUMNS><COL Field=\"BinFile\" Caption=\"File\"/>"
      u"<COL Field=\"CheckResult\"/></COLUMNS><FILTER_TREE Visible=\"1\"><ITEM Name=\"exe\" "
      u"Field=\"BinFile\" Filter=\"*.exe\"/></FILTER_TREE></MANAGER>");
  model.Prepare();
  TStdManagerView view(model);
  for (const char* name : {"ToolBar1", "tbRefresh", "tbFilter", "tbDelete", "tbInetSearch",
                           "tvFilter", "dgData", "pnlFilter", "pmGridPopUp", "pmiGoogle"})
    EXPECT_NE(view.findChild<QObject*>(name), nullptr) << name;
  EXPECT_EQ(view.windowTitle(), QString("Files"));
  EXPECT_EQ(view.tvFilter->topLevelItemCount(), 1);
  ASSERT_EQ(view.dgData->columnCount(), 2);
  EXPECT_EQ(view.dgData->rowCount(), 2);
  EXPECT_EQ(view.dgData->item(0, 0)->text(), QString("C:\\a.exe"));
  view.Buttons[u"tbFilter"]->click();
  EXPECT_TRUE(model.tbFilter.Down);
  EXPECT_EQ(view.dgData->rowCount(), 1);
  EXPECT_EQ(view.dgData->item(0, 0)->text(), QString("C:\\b.exe"));
  EXPECT_FALSE(view.findChild<QToolButton*>("tbEnableItem")->isVisibleTo(&view));
}

// What the configuration and the collector's fields leave on the toolbar of the shown window.
TEST(StdManagerView, TheShownToolbarHoldsTheConfiguredButtons) {
  TestApp();
  struct Case {
    const char* name;
    String fields, buttons;
    std::vector<String> bar;
  } cases[] = {
      // No Enabled field: neither Enable nor Disable nor their separator; Delete hidden by the
      // configuration, and the separator before it with it.
      {"kernel modules",
       u"",
       u"<BUTTON Name=\"tbDelete\" Enabled=\"0\" Visible=\"0\"/>",
       {u"tbRefresh", u"|", u"tbSaveHTMLLog", u"tbRVWReport", u"tbInetSearch", u"|", u"tbFilter",
        u"|", u"tbCopyToQurantine", u"tbQuarantineAll"}},
      // With the Enabled field every button shows, tbDivEnable as a separator.
      {"switchable",
       u"<FIELD Name=\"Enabled\" Type=\"INT\"/>",
       u"",
       {u"tbRefresh", u"|", u"tbSaveHTMLLog", u"tbRVWReport", u"tbInetSearch", u"|", u"tbFilter",
        u"|", u"tbCopyToQurantine", u"tbQuarantineAll", u"|", u"tbEnableItem", u"tbDisableItem",
        u"|", u"tbDelete"}},
      // A group whose buttons are all hidden leaves one separator between its neighbours.
      {"no quarantine",
       u"",
       u"<BUTTON Name=\"tbCopyToQurantine\"/><BUTTON Name=\"tbQuarantineAll\"/>"
       u"<BUTTON Name=\"tbRefresh\"/>",
       {u"tbSaveHTMLLog", u"tbRVWReport", u"tbInetSearch", u"|", u"tbFilter", u"|", u"tbDelete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder coll;
    TStdManager model;
    model.Investigate = &coll;
    model.LoadConfig(Config(c.fields, c.buttons));
    model.Prepare();
    Shown w(model);
    EXPECT_EQ(w.Bar(), c.bar);
    // Every button shows its text, never its component name.
    for (const String& name : c.bar) {
      if (name == u"|") continue;
      const QToolButton* b = w.view.Buttons.at(name);
      EXPECT_EQ(Text(b->text()), TranslateStr(model.FindButton(name)->Hint)) << UTF8Encode(name);
      EXPECT_FALSE(b->text().isEmpty());
      EXPECT_FALSE(b->text().contains(QStr(name.substr(2)))) << UTF8Encode(name);
    }
  }
}

// The arrow keys choose the item; the buttons act on it. A deletion is asked first and No leaves
// the item; a button the configuration switched off stays off on every row.
TEST(StdManagerView, TheButtonsActOnTheRowTheKeysChose) {
  TestApp();
  Questions q;
  Recorder coll;
  TStdManager model;
  model.Investigate = &coll;
  model.LoadConfig(Config(u"", u"<BUTTON Name=\"tbDelete\" Enabled=\"1\" Visible=\"1\"/>"));
  model.Prepare();
  Shown w(model);
  ASSERT_EQ(w.view.dgData->rowCount(), 4);
  w.Keys(Qt::Key_Down, 2);
  EXPECT_EQ(w.view.dgData->currentRow(), 2);
  EXPECT_EQ(coll.NameOf(model.CurrentUID()), u"c.exe");
  ASSERT_TRUE(w.view.Buttons.at(u"tbDelete")->isEnabled());
  w.Click(u"tbDelete");
  ASSERT_EQ(q.asked.size(), 1u);
  EXPECT_EQ(q.asked[0], u"$QVT1096 C:\\Apps\\c.exe?");
  EXPECT_TRUE(coll.deleted.empty());
  q.answer = mrYes;
  w.Click(u"tbDelete");
  EXPECT_EQ(coll.deleted, std::vector<String>{u"c.exe"});
  w.Keys(Qt::Key_Up);
  w.Click(u"tbCopyToQurantine");
  ASSERT_EQ(q.asked.size(), 3u);
  EXPECT_EQ(q.asked[2], u"$QVT0359 C:\\Apps\\b.exe $QVT0090?");
  EXPECT_EQ(coll.quarantined, std::vector<String>{u"b.exe"});
  w.Keys(Qt::Key_End, 1, Qt::ControlModifier);
  w.Click(u"tbDelete");
  EXPECT_EQ(coll.deleted, (std::vector<String>{u"c.exe", u"d.exe"}));

  // Delete shown but switched off: no row switches it on, and it deletes nothing.
  Recorder other;
  TStdManager off;
  off.Investigate = &other;
  off.LoadConfig(Config(u"", u"<BUTTON Name=\"tbDelete\" Visible=\"1\"/>"));
  off.Prepare();
  Shown o(off);
  for (int row = 0; row < 4; row++) {
    EXPECT_TRUE(o.view.Buttons.at(u"tbDelete")->isVisible());
    EXPECT_FALSE(o.view.Buttons.at(u"tbDelete")->isEnabled()) << row;
    o.Click(u"tbDelete");
    o.Keys(Qt::Key_Down);
  }
  off.tbDeleteClick();
  EXPECT_TRUE(other.deleted.empty());
}

TEST(StdManagerView, F1OpensTheConfiguredHelpTopic) {
  TestApp();
  std::vector<std::string> files;
  SetHtmlHelpHandler([&files](void*, const AnsiString& file, Cardinal, uintptr_t) {
    files.push_back(file);
    return 0;
  });
  Recorder coll;
  TStdManager model;
  model.Investigate = &coll;
  model.LoadConfig(Config(u"", u""));
  model.Prepare();
  {
    Shown w(model);
    w.Keys(Qt::Key_F1);
  }
  SetHtmlHelpHandler(nullptr);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find("::/t_files.htm"), std::string::npos) << files[0];
}

// Every shipped configuration, shown: the toolbar holds the buttons its model shows and nothing
// else, with no separator at an end or beside another; Delete is gone where nothing may be deleted
// and the switches only where items can be switched.
TEST(StdManagerView, EveryShippedWindowShowsItsConfiguredButtons) {
  TestApp();
  TStringList lines;
  lines.LoadFromFile(UTF8ToString(testsupport::SourceDir() + "/data/lookup/managers.txt"),
                     TEncoding::UTF8);
  std::vector<std::pair<String, String>> configs;
  for (int i = 0; i < lines.Count(); i++) {
    const String& l = lines[i];
    if (!l.empty() && l[0] == u'[')
      configs.emplace_back(l.substr(1, l.find(u']') - 1), String());
    else if (!configs.empty() && (l.empty() || (l[0] != u'#' && l[0] != u'@')))
      configs.back().second += l + u"\n";
  }
  ASSERT_EQ(configs.size(), 18u);
  const std::set<String> noDelete = {u"KernelObjects", u"BITSManager", u"Hosts", u"NetShares"};
  const std::set<String> switches = {u"Autorun",          u"BHOManager", u"ExplorerExtManager",
                                     u"ProtocolsManager", u"DPFManager", u"CPLManager",
                                     u"ServiceManager"};
  for (const auto& [name, xml] : configs) {
    SCOPED_TRACE(UTF8Encode(name));
    Recorder coll;
    TStdManager model;
    model.Investigate = &coll;
    model.LoadConfig(xml);
    model.Prepare();
    Shown w(model);
    const std::vector<String> bar = w.Bar();
    ASSERT_FALSE(bar.empty());
    EXPECT_NE(bar.front(), u"|");
    EXPECT_NE(bar.back(), u"|");
    for (size_t i = 1; i < bar.size(); i++) EXPECT_FALSE(bar[i] == u"|" && bar[i - 1] == u"|");
    std::vector<String> expected;
    for (TButtonState* b : model.ToolButtons())
      if (b->Visible && b->Name != u"tbDivEnable") expected.push_back(b->Name);
    std::vector<String> shown;
    for (const String& b : bar)
      if (b != u"|") shown.push_back(b);
    EXPECT_EQ(shown, expected);
    const bool hasDelete = std::count(shown.begin(), shown.end(), u"tbDelete") > 0;
    EXPECT_EQ(hasDelete, !noDelete.count(name));
    const bool hasSwitch = std::count(shown.begin(), shown.end(), u"tbEnableItem") > 0;
    EXPECT_EQ(hasSwitch, switches.count(name) > 0);
  }
}
