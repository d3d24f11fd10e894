// The keylogger manager's model over a simulated own process: the hook library, a system library
// from the wrong folder, one from a side-by-side folder, one loaded only by the trace; grid texts,
// the HTML report and quarantine.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "engine/zKeyloggerSearch.h"
#include "shell/uKeyloggerManager.h"
#include "support/KeyloggerFixture.h"

namespace fs = std::filesystem;

namespace {

// The search's machine, with a library of a side-by-side folder and a system library that only
// the trace loads.
class KeyloggerManagerModel : public testsupport::KeyloggerMachineTest {
 protected:
  KeyloggerManagerModel() {
    sim.Set("Process.500", "Module6",
            "C:\\Windows\\WinSxS\\x86_Microsoft.Windows.Common\\imm32.dll")
        .Set("Process.500", "Module7", "C:\\Windows\\system32\\msctf.dll")
        .Set("Process.500", "Module7.LoadsOnKeys", "1");
    sim.File('C', "Windows/WinSxS/x86_Microsoft.Windows.Common/imm32.dll",
             testsupport::Dll("imm32.dll", 0x76390000, {"ImmGetContext"}));
    sim.File('C', "Windows/system32/msctf.dll", testsupport::Dll("msctf.dll", 0x74690000, {"TF"}));
  }
};

TEST_F(KeyloggerManagerModel, ListsSuspiciousModulesWithReasonsScoresAndVerdicts) {
  Start();
  SetCheckFileSignHandler(
      [](const String& f, bool) -> Integer { return Pos(u"late.dll", LowerCase(f)) > 0 ? 0 : -1; });
  TKeyloggerManager m;
  m.RefreshList();
  std::vector<String> names, reasons;
  for (const TKeyloggerInfo& r : m.FModulesList) {
    names.push_back(LowerCase(r.FileName));
    reasons.push_back(r.Msg);
  }
  ASSERT_EQ(m.FModulesList.size(), 4u);
  EXPECT_EQ(names[0], u"c:\\spy\\klog.dll");
  EXPECT_EQ(reasons[0], TranslateStr(u"$QVT0726"));
  EXPECT_EQ(names[1], u"c:\\temp\\imm32.dll");
  EXPECT_EQ(reasons[1], TranslateStr(u"$QVT0727"));
  // The trace brought two libraries in; a known one is listed too.
  EXPECT_EQ(names[2], u"c:\\spy\\late.dll");
  EXPECT_EQ(reasons[2], TranslateStr(u"$QVT0933"));
  EXPECT_EQ(names[3], u"c:\\windows\\system32\\msctf.dll");
  EXPECT_EQ(reasons[3], TranslateStr(u"$QVT0933"));
  EXPECT_EQ(m.RowCount, 5);
  EXPECT_EQ(m.FModulesList[0].NeiroResult, 0.0);
  EXPECT_EQ(m.CellText(2, 1), u"0.0%");
  EXPECT_EQ(m.CellText(3, 1).rfind(TranslateStr(u"$QVT0902: "), 0), 0u);
  EXPECT_EQ(m.CellText(0, 6), u"");
  EXPECT_EQ(m.CellText(0, 0), TranslateStr(u"$QVT1109"));
  EXPECT_TRUE(m.RowIsGood(3));
  m.SelectRow(3);
  EXPECT_FALSE(m.sbCopyToQurantine.Enabled);
  m.SelectRow(1);
  EXPECT_TRUE(m.sbCopyToQurantine.Enabled);

  TStringList html;
  m.CreateHTMLReport(html, true);
  const String text = html.Text();
  EXPECT_NE(text.find(u"klog.dll"), String::npos);
  EXPECT_EQ(text.find(u"late.dll"), String::npos);
  EXPECT_NE(text.find(TranslateStr(u" $QVT0541 - 4, $QVT0586 - 1")), String::npos);
  EXPECT_EQ(text.find(u"$QVT0902"), String::npos);

  // Quarantine of the selected row after a Yes, and of every record that is not known good.
  ShellSettings().QuarantineBaseFolder = u"C:\\QVT\\";
  std::vector<String> asked;
  SetMessageBoxService(
      [&](const String& msg, Integer, Cardinal, Integer, Integer, Integer) -> Word {
        asked.push_back(msg);
        return mrYes;
      });
  m.sbCopyToQurantineClick();
  m.sbQuarantineAllClick();
  SetMessageBoxService(nullptr);
  ASSERT_EQ(asked.size(), 2u);
  int records = 0;
  for (const auto& e : fs::recursive_directory_iterator(sim.HostPath('C', "QVT/Quarantine")))
    if (e.path().extension() == ".ini") ++records;
  EXPECT_GE(records, 3);
}

// The program's own image named but missing from the disk (it has no size there): the library
// loaded at its base is still told apart from it; a library that is no program gets no score, and
// its cell says so.
TEST_F(KeyloggerManagerModel, OwnImageMissingFromTheDiskAndAScoreNeverComputed) {
  sim.Set("Process.500", "Image", "C:\\QVT\\missing");
  // The library whose own base is the first one given to a module without a file comes first.
  sim.Set("Process.500", "Module1", "C:\\Spy\\klog.dll")
      .Set("Process.500", "Module3", "C:\\Windows\\system32\\kernel32.dll");
  sim.File('C', "Spy/text.dll", "not a program");
  sim.Set("Process.500", "Module8", "C:\\Spy\\text.dll");
  Start();
  TKeyloggerManager m;
  m.RefreshList();
  std::vector<String> names;
  for (const TKeyloggerInfo& r : m.FModulesList) names.push_back(LowerCase(r.FileName));
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], u"c:\\spy\\klog.dll");
  EXPECT_EQ(std::count(names.begin(), names.end(), u"c:\\qvt\\missing"), 0);
  const auto text = std::find(names.begin(), names.end(), u"c:\\spy\\text.dll");
  ASSERT_NE(text, names.end());
  const Integer row = Integer(text - names.begin()) + 1;
  EXPECT_EQ(m.CellText(2, row), TranslateStr(u"$QVT2521"));
  EXPECT_EQ(m.CellText(2, 1), u"0.0%");
}

TEST_F(KeyloggerManagerModel, MissingDatabaseLeavesTheListEmpty) {
  Start();
  fs::remove(base + "/keylogger.qvt");
  TKeyloggerManager m;
  m.RefreshList();
  EXPECT_TRUE(m.FModulesList.empty());
  EXPECT_EQ(m.RowCount, 2);
  EXPECT_EQ(m.CellText(0, 1), u"");
}

// On the host the program is a Linux process: its shared libraries are no evidence of a keylogger,
// so the manager lists nothing and says why.
TEST_F(KeyloggerManagerModel, OnTheHostSaysNotAvailableAndListsNothing) {
  Start();
  testsupport::ScopedMachine host(platform::MakeHostMachine());
  TKeyloggerManager m;
  m.RefreshList();
  EXPECT_TRUE(m.FModulesList.empty());
  EXPECT_EQ(m.RowCount, 2);
  EXPECT_TRUE(Logged(u" $QVT2015", 0)) << UTF8Encode(Joined());
}

}  // namespace
