// The registry search window's model on a simulated machine and on an image built from hive
// fixtures: what is found (key paths with everything below them, value names, string data only),
// the options and roots, the refusal of an empty text, Stop, the export as a .reg file that reads
// back exactly, and the deletion walk with its outcomes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/zGUIShared.h"
#include "core/zMsgDlg.h"
#include "core/zRegistry.h"
#include "core/zShellSettings.h"
#include "platform/RegText.h"
#include "platform/WinReg.h"
#include "shell/uRegSearchDLG.h"
#include "support/ImageFixture.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ScopedMachine;

const char kReg[] =
    "REGEDIT4\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n"
    "\"Path\"=\"C:\\\\Tools\\\\EvilTool.exe\"\r\n"
    "\"EvilBin\"=hex:65,76,69,6c\r\n"
    "\"EvilNum\"=dword:00000001\r\n"
    "\"Expand\"=hex(2):25,65,76,69,6c,25,00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\EvilSub]\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\EvilSub\\Deeper]\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
    "\"evil\"=\"EVIL data\"\r\n"
    "\"Quote\"=\"say \\\"evil\\\" 'now' \\\\x\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\EvilLocked]\r\n"
    ";QvtAccess=NONE\r\n"
    "\"evil\"=\"hidden\"\r\n\r\n"
    "[HKEY_USERS\\S-1-5-21-1-2-3-1001\\Software\\Run]\r\n"
    "\"Tool\"=\"evil.exe\"\r\n";

struct Find {
  std::u16string caption;
  Integer type;
  std::u16string name, data;
  bool operator==(const Find& o) const {
    return caption == o.caption && type == o.type && name == o.name && data == o.data;
  }
};

void PrintTo(const Find& f, std::ostream* os) {
  *os << UTF8Encode(f.caption) << " " << f.type << " " << UTF8Encode(f.name) << "="
      << UTF8Encode(f.data);
}

class RegSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<testsupport::SimMachine>(tmp / "m");
    sim->Set("Machine", "UserSid", "S-1-5-21-1-2-3-1001");
    sim->RegFile("test.reg", kReg);
    machine = std::make_unique<ScopedMachine>(sim->Load());
    SetMessageBoxService([this](const String& m, Integer, Cardinal, Integer, Integer, Integer) {
      boxes.push_back(m);
      return answer;
    });
    saved = ShellSettings();
  }
  void TearDown() override {
    SetMessageBoxService(nullptr);
    SetFileDialogService({});
    ShellSettings() = saved;
  }
  std::vector<Find> Finds() const {
    std::vector<Find> v;
    for (const TRegSearchFind& f : dlg.lvFoundKeys)
      v.push_back({f.Caption, f.FindType, f.ValueName, f.ValueData});
    return v;
  }
  bool LogHas(const String& text) const {
    for (const TLogLine& l : dlg.LogMemo.Lines)
      if (l.Text.find(text) != String::npos) return true;
    return false;
  }
  void Search(const String& text) {
    dlg.edSearchTest.Text = text;
    dlg.mbStartClick();
  }
  static bool ValueExists(win::HKEY root, const String& key, const String& name) {
    TRegistry r;
    r.SetRootKey(root);
    return r.OpenKeyReadOnly(key) && r.ValueExists(name);
  }

  testsupport::TempDir tmp;
  std::unique_ptr<testsupport::SimMachine> sim;
  std::unique_ptr<ScopedMachine> machine;
  TShellSettings saved;
  TRegSearchDLG dlg;
  std::vector<String> boxes;
  Word answer = mrOk;
};

const String kLM = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\";

TEST_F(RegSearch, FindsPathsNamesAndStringDataInEveryRoot) {
  Search(u"  EviL ");
  EXPECT_EQ(dlg.edSearchTest.Text, u"EviL");  // the edit keeps the text as typed (trimmed)
  const std::vector<Find> want = {
      {u"HKEY_CURRENT_USER\\Software\\Run", 2, u"Tool", u"evil.exe"},
      {kLM + u"EvilLocked", 0, u"", u""},          // its path matches, though it cannot be opened
      {kLM + u"Other", 1, u"evil", u"EVIL data"},  // by name and by data: two finds
      {kLM + u"Other", 2, u"evil", u"EVIL data"},
      {kLM + u"Other", 2, u"Quote", u"say \"evil\" 'now' \\x"},
      {kLM + u"Vendor", 2, u"Path", u"C:\\Tools\\EvilTool.exe"},
      {kLM + u"Vendor", 2, u"Expand", u"%evil%"},
      {kLM + u"Vendor\\EvilSub", 0, u"", u""},  // and everything below a matching key
      {kLM + u"Vendor\\EvilSub\\Deeper", 0, u"", u""},
  };
  EXPECT_EQ(Finds(), want);  // sorted by caption; binary and numeric values never found
  EXPECT_TRUE(LogHas(u"$QVT0286 \"EviL\""));
  EXPECT_TRUE(LogHas(u"-- $QVT0751 HKEY_CLASSES_ROOT --"));
  EXPECT_TRUE(LogHas(kLM + u"EvilLocked - $QVT2161"));  // what was not read is said
  EXPECT_TRUE(LogHas(kLM + u"Other\\evil = EVIL data"));
  EXPECT_EQ(dlg.LogMemo.Lines[dlg.LogMemo.Lines.size() - 2].Text, u"-- $QVT0759 --");
  EXPECT_TRUE(dlg.mbStart.Enabled && dlg.edSearchTest.Enabled && !dlg.mbStop.Enabled);
  EXPECT_TRUE(dlg.SortedByCaption);
  // The key counter runs on over the searches of one window.
  const Integer keys = dlg.GlobalKeyCounter;
  EXPECT_GT(keys, 5);
  Search(u"evil");
  EXPECT_EQ(dlg.GlobalKeyCounter, 2 * keys);
  EXPECT_EQ(Finds(), want);
}

TEST_F(RegSearch, OptionsChooseWhereToLook) {
  dlg.cbSearchInParamName.Checked = dlg.cbSearchInParamVal.Checked = false;
  Search(u"evil");
  for (const Find& f : Finds()) EXPECT_EQ(f.type, 0);
  EXPECT_EQ(Finds().size(), 3u);
  dlg.cbSearchInKeyName.Checked = false;
  dlg.cbSearchInParamName.Checked = true;
  for (TCheckBoxState* c : {&dlg.cbSearchInHKLM, &dlg.cbSearchInHKCU, &dlg.cbSearchInHKCR})
    c->Checked = false;
  dlg.cbSearchInHKUS.Checked = true;
  Search(u"TOOL");
  EXPECT_EQ(Finds(), (std::vector<Find>{{u"HKEY_USERS\\S-1-5-21-1-2-3-1001\\Software\\Run", 1,
                                         u"Tool", u"evil.exe"}}));
  // A find by the value's name says its value in the log too.
  EXPECT_TRUE(LogHas(u"HKEY_USERS\\S-1-5-21-1-2-3-1001\\Software\\Run\\Tool = evil.exe"));
  EXPECT_FALSE(LogHas(u"HKEY_LOCAL_MACHINE"));
}

TEST_F(RegSearch, EmptyTextIsRefusedAndStopEndsTheSearch) {
  Search(u"   ");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], u"$QVT0489");
  EXPECT_TRUE(dlg.LogMemo.Lines.empty());
  dlg.OnFoundAdded = [this](const TRegSearchFind&) { dlg.mbStopClick(); };
  Search(u"evil");
  EXPECT_EQ(dlg.lvFoundKeys.size(), 1u);
  EXPECT_EQ(dlg.LogMemo.Lines[dlg.LogMemo.Lines.size() - 2].Text, u"$QVT0774");
  EXPECT_FALSE(LogHas(u"$QVT0751 HKEY_CURRENT_USER"));
}

TEST_F(RegSearch, ExportWritesOneHeaderPerKeyAndReadsBackExactly) {
  Search(u"evil");
  for (TRegSearchFind& f : dlg.lvFoundKeys)
    f.Checked = f.Caption == kLM + u"Other" || f.Caption == kLM + u"Vendor\\EvilSub";
  TStringList lines;
  dlg.ExportLines(lines);
  // A find by the value's name writes the value as it is: imported again it changes nothing.
  EXPECT_EQ(lines.Text(),
            u"REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"evil\"=\"EVIL data\"\r\n"
            u"\"evil\"=\"EVIL data\"\r\n\"Quote\"=\"say \\\"evil\\\" 'now' \\\\x\"\r\n\r\n"
            u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\EvilSub]\r\n@=\"\"\r\n");

  // Saved through the save dialog, UTF-8 with its mark under UnicodeDef; read back into a store.
  ShellSettings().UnicodeDef = true;
  const std::string host = sim->HostPath('C', "export.reg");
  String title;
  SetFileDialogService({[&](const String& t, const String&, const String& name, const String& ext) {
                          title = t + u"|" + name + u"|" + ext;
                          return String(u"C:\\export.reg");
                        },
                        nullptr});
  dlg.mbExpRegClick();
  EXPECT_EQ(title, u"$QVT1154|Export|reg");
  const std::string bytes = testsupport::ReadHostFile(host);
  ASSERT_GT(bytes.size(), 3u);
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  platform::RegistryStore store;
  String error;
  ASSERT_TRUE(platform::LoadRegText(store, reinterpret_cast<const uint8_t*>(bytes.data()),
                                    bytes.size(), error))
      << UTF8Encode(error);
  platform::RegValue v;
  ASSERT_TRUE(store.GetValue(platform::RegistryStore::SplitPath(kLM + u"Other"), u"Quote", v));
  EXPECT_EQ(UTF16LEToString(v.data.data(), v.data.size(), true), u"say \"evil\" 'now' \\x");

  // A file that cannot be written is said.
  SetFileDialogService({[&](const String&, const String&, const String&, const String&) {
                          return String(u"C:\\no\\such\\folder\\x.reg");
                        },
                        nullptr});
  dlg.mbSaveClick();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), u"$QVT2102 C:\\no\\such\\folder\\x.reg");
}

TEST_F(RegSearch, DeletionWalksTheCheckedFindsAndSaysEachOutcome) {
  Search(u"evil");
  answer = mrNo;
  dlg.CheckAll(0);
  dlg.mbDelKeyClick();
  EXPECT_EQ(dlg.lvFoundKeys.size(), 9u);  // No: nothing
  // The question counts the finds and names the first five of them, each on its own line.
  const String& q = boxes.back();
  EXPECT_EQ(q.rfind(u"$QVT76059$QVT7606\r\n", 0), 0u) << UTF8Encode(q);
  EXPECT_NE(q.find(u"\r\n" + dlg.lvFoundKeys[0].Caption), String::npos) << UTF8Encode(q);
  EXPECT_TRUE(q.ends_with(u"\r\n$QVT7600 4")) << UTF8Encode(q);
  answer = mrYes;
  dlg.mbDelKeyClick();
  EXPECT_TRUE(LogHas(u"$QVT0336 " + kLM + u"Vendor\\EvilSub $QVT1070"));
  // Gone with its parent: removed with "not found".
  EXPECT_TRUE(LogHas(u"$QVT0336 " + kLM + u"Vendor\\EvilSub\\Deeper - $QVT0337"));
  EXPECT_TRUE(LogHas(u"$QVT0336 " + kLM + u"Other, $QVT0694 evil $QVT1070"));
  // The second find of the same value: already deleted.
  EXPECT_TRUE(LogHas(u"$QVT0336 " + kLM + u"Other, $QVT0694 evil - $QVT0622"));
  // The key that denies access stays, and so does its find.
  EXPECT_TRUE(LogHas(u"$QVT0336 " + kLM + u"EvilLocked - $QVT0683"));
  ASSERT_EQ(dlg.lvFoundKeys.size(), 1u);
  EXPECT_EQ(dlg.lvFoundKeys[0].Caption, kLM + u"EvilLocked");
  EXPECT_FALSE(ValueExists(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", u"Path"));
  EXPECT_TRUE(ValueExists(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", u"EvilBin"));
  EXPECT_FALSE(ValueExists(win::HKEY_CURRENT_USER, u"Software\\Run", u"Tool"));
  EXPECT_EQ(dlg.LogMemo.Lines.back().Text, u"-- $QVT1076 --");
  // Nothing ticked: the selected find is the one named; with none selected nothing is asked.
  dlg.lvFoundKeys[0].Checked = false;
  dlg.Selected = -1;
  dlg.mbDelKeyClick();
  EXPECT_EQ(boxes.back(), u"$QVT2812");
  dlg.Selected = 0;
  answer = mrNo;
  dlg.mbDelKeyClick();
  EXPECT_EQ(boxes.back(), u"$QVT76051$QVT7606\r\n" + kLM + u"EvilLocked");
  EXPECT_FALSE(dlg.lvFoundKeys[0].Checked);
}

TEST_F(RegSearch, ShowPutsTheTrimmedTextIntoTheWindow) {
  EXPECT_FALSE(ShowRegSearch(u"x"));  // no view: nothing shown
  String seen;
  SetRegSearchRunner([&](TRegSearchDLG& d) {
    seen = d.edSearchTest.Text;
    d.ModalResult = mrOk;
    return true;
  });
  EXPECT_TRUE(ShowRegSearch(u"  evil.exe "));
  EXPECT_EQ(seen, u"evil.exe");
  SetRegSearchRunner(nullptr);
}

// An offline image: the machine's hives and the user's hive through hivex; a key with many values
// lets the window's messages run while its values are searched.
TEST(RegSearchImage, SearchesTheHivesOfAnImage) {
  testsupport::TempDir tmp;
  testsupport::ImageFixture image(tmp / "img");
  image.Text(u"HKLM\\SOFTWARE\\Vendor", u"Path", u"C:\\Tools\\EvilTool.exe")
      .Text(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\EvilSvc", u"ImagePath", u"x", true)
      .Text(u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", u"Evil", u"c:\\e.exe");
  for (int i = 0; i < 600; ++i)
    image.Text(u"HKLM\\SOFTWARE\\Many", u"v" + IntToStr(i), i == 599 ? u"the evil end" : u"plain");
  ScopedMachine machine(image.Load());
  TRegSearchDLG dlg;
  int pumps = 0;
  dlg.OnPump = [&] { ++pumps; };
  dlg.edSearchTest.Text = u"evil";
  dlg.mbStartClick();
  std::vector<String> captions;
  for (const TRegSearchFind& f : dlg.lvFoundKeys)
    captions.push_back(f.Caption + u"|" + f.ValueName + u"|" + IntToStr(f.FindType));
  EXPECT_EQ(captions,
            (std::vector<String>{
                u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run|Evil|1",
                u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Many|v599|2",
                u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor|Path|2",
                u"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\EvilSvc||0",
                u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EvilSvc||0"}));
  EXPECT_GE(pumps, 2);  // every 255 values of "Many" and every 10 keys
}

}  // namespace
