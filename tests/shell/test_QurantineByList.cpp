// Quarantine by list and automatic quarantine on a simulated machine: comments after ">", masks in
// one folder, bare names tried in the Windows and system folders, a missing file, a name with
// "..", and the automatic quarantine of chosen autostart groups.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zQuarantine.h"
#include "core/zRedirectors.h"
#include "core/zScriptServices.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zParserAR.h"
#include "platform/WinFile.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "shell/uAutoQurantine.h"
#include "shell/uQurantineByList.h"
#include "support/FullParse.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class QuarantineListTest : public ::testing::Test {
 protected:
  QuarantineListTest() : sim(dir / "m") {}
  void Load() {
    sim.Folder('C', "QVT").Folder('C', "Program");  // the program's folder keeps the sealing key
    sim.File('C', "Data/a.dll", "MZ a")
        .File('C', "Data/b.DLL", "MZ b")
        .File('C', "Data/c.exe", "MZ c");
    sim.File('C', "Data/sub/d.dll", "MZ d").Folder('C', "Data/dir.dll");
    sim.File('C', "Windows/system32/tool.exe", "MZ tool");
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
    InitThreadLogging();
    ThreadLogger()->OnAddToDebugLog = [this](const String& m) { debug.push_back(m); };
    DebugLogEnabled = true;
    saved = ShellSettings();
    TShellSettings& s = ShellSettings();
    s.ProgramFolder = u"C:\\Program\\";
    s.QuarantineBaseFolder = u"C:\\QVT\\";
    s.NQ = s.QrOnlyEXE = s.EncryptedQR = s.UseInfected = false;
    ClearQuarantineFilter();
    TreatmentLinks() = TTreatmentLinks();
    SetQuarantineClock([] { return EncodeDate(2023, 6, 22) + 0.5; });
  }
  ~QuarantineListTest() override {
    SetQuarantineClock(nullptr);
    ClearQuarantineFilter();
    DebugLogEnabled = false;
    if (ThreadLogger()) ThreadLogger()->OnAddToDebugLog = nullptr;
    ShellSettings() = saved;
  }
  // Src and comment of every record of the day, in record order.
  std::vector<std::pair<String, String>> Records() {
    std::vector<std::pair<String, String>> out;
    for (int n = 1; n < 50; n++) {
      String num = IntToStr(n);
      while (num.size() < 5) num = u"0" + num;
      String ini = u"C:\\QVT\\Quarantine\\2023-06-22\\qvt" + num + u".ini";
      if (win::GetFileAttributesW(ini.c_str()) == win::INVALID_FILE_ATTRIBUTES) break;
      TIniFile f(ini);
      out.emplace_back(f.ReadString(u"InfectedFile", u"Src", u""),
                       f.ReadString(u"InfectedFile", u"Virus", u""));
    }
    return out;
  }
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  TShellSettings saved;
  std::vector<String> debug;
};

using Recs = std::vector<std::pair<String, String>>;

}  // namespace

TEST(QurantineByListLine, CommentAfterTheFirstGreaterThan) {
  struct Case {
    const char16_t* line;
    const char16_t* name;
    const char16_t* comment;
  } cases[] = {
      {u"  C:\\x.exe > dropper", u"C:\\x.exe", u"$QVT0224 (dropper)"},
      {u"C:\\x.exe", u"C:\\x.exe", u"$QVT0224 ($QVT0326)"},
      {u"C:\\x.exe>a>b ", u"C:\\x.exe", u"$QVT0224 (a>b)"},
      {u"C:\\x.exe>", u"C:\\x.exe", u"$QVT0224 ()"},
  };
  for (const Case& c : cases) {
    String name, comment;
    TQurantineByList::SplitLine(c.line, name, comment);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(comment, c.comment);
  }
}

TEST_F(QuarantineListTest, StartQuarantinesListedFilesInOrder) {
  Load();
  TQurantineByList dlg;
  dlg.mmFileList.Text =
      u"C:\\Data\\c.exe > dropper\r\n"
      u"C:\\Data\\*.dll\r\n"
      u"\r\n"
      u"C:\\Data\\missing.exe\r\n"
      u"C:\\Data\\sub\\..\\c.exe\r\n";
  dlg.mbStartClick();
  Recs recs = Records();
  ASSERT_GE(recs.size(), 3u);
  EXPECT_EQ(recs[0], (std::pair<String, String>{u"C:\\Data\\c.exe", u"$QVT0224 (dropper)"}));
  // The mask: the folder's files only; not its sub-folder, not a folder named like a match.
  std::vector<String> masked{recs[1].first, recs[2].first};
  std::sort(masked.begin(), masked.end());
  EXPECT_EQ(masked, (std::vector<String>{u"C:\\Data\\a.dll", u"C:\\Data\\b.DLL"}));
  EXPECT_EQ(recs[1].second, u"$QVT0224 ($QVT0326)");
  for (const auto& r : recs) {
    EXPECT_EQ(r.first.find(u"d.dll"), String::npos);
  }
  ASSERT_FALSE(dlg.LogLines.empty());
  EXPECT_EQ(dlg.LogLines.front(), u"$QVT0876");
  EXPECT_EQ(dlg.LogLines.back(), u"$QVT0875");
  EXPECT_NE(
      std::find(dlg.LogLines.begin(), dlg.LogLines.end(), u"$QVT1109 C:\\Data\\c.exe $QVT0220"),
      dlg.LogLines.end());
  // A missing file is not reported as quarantined.
  for (const String& l : dlg.LogLines) {
    EXPECT_EQ(l.find(u"missing.exe"), String::npos) << UTF8Encode(l);
  }
  // Every record lies in the store's day folder, and nothing was written beside the sources.
  for (const auto& e : fs::recursive_directory_iterator(sim.HostPath('C', "QVT"))) {
    if (e.is_regular_file()) {
      EXPECT_NE(e.path().string().find("Quarantine/2023-06-22/qvt"), std::string::npos) << e.path();
    }
  }
  size_t dataFiles = 0;
  for (const auto& e : fs::recursive_directory_iterator(sim.HostPath('C', "Data")))
    if (e.is_regular_file()) dataFiles++;
  EXPECT_EQ(dataFiles, 4u);
  // A second Start clears the log first; the same file named twice is handled twice.
  dlg.mbStartClick();
  EXPECT_EQ(dlg.LogLines.front(), u"$QVT0876");
}

TEST_F(QuarantineListTest, BareNameIsTriedInTheWindowsAndSystemFolders) {
  Load();
  TQurantineByList dlg;
  dlg.mmFileList.Text = u"tool.exe";
  dlg.mbStartClick();
  Recs recs = Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(SameText(recs[0].first, GetSystemDir() + u"tool.exe"));
  // A full name that the filter excludes is not tried elsewhere.
  AddQuarantineFilter(u"C:\\DATA\\C.EXE");
  dlg.mmFileList.Text = u"C:\\Data\\c.exe";
  dlg.mbStartClick();
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_EQ(dlg.LogLines.size(), 2u);
}

TEST_F(QuarantineListTest, AutomaticQuarantineSectionSelection) {
  Load();
  std::vector<String> ran;
  SetAutoQuarantineSectionRunner([&ran](const String& tag) { ran.push_back(tag); });
  struct Case {
    const char16_t* list;
    std::vector<String> want;
    Integer progress;
  } cases[] = {
      {u"process, autorun", {u"PROCESS", u"AUTORUN"}, 200},
      {u"SERVICE.ALL,SERVICE.ACTIVE", {u"SERVICE"}, 200},
      {u"", {}, 100},
      {u"-all-",
       {u"PROCESS", u"KRNL_MODULE", u"SERVICE", u"AUTORUN", u"BHO", u"EXPLORER_EXT", u"PRINT_EXT",
        u"TASK_SCHEDULER", u"OPEN_PORTS", u"PROTOCOLS", u"DPF", u"CPL", u"SPI", u"ACTIVE_SETUP",
        u"BITS"},
       1300},
      {u"XBHO,BITS", {u"BHO", u"BITS"}, 200},  // a tag that ends another word matches too
  };
  for (const Case& c : cases) {
    ran.clear();
    ThreadProgress()->SetCurrent(0);
    ThreadProgress()->SetMax(0);
    Integer added = -1;  // the maximum the first report shows: what was added before any step
    ThreadProgress()->OnProgress = [&added](Integer max, Integer) {
      if (added < 0) added = max;
    };
    EXPECT_TRUE(RunAutoQuarantine(c.list));
    ThreadProgress()->OnProgress = nullptr;
    EXPECT_EQ(ran, c.want) << UTF8Encode(c.list);
    EXPECT_EQ(added, c.progress) << UTF8Encode(c.list);
  }
  SetAutoQuarantineSectionRunner(nullptr);
}

TEST_F(QuarantineListTest, AutomaticQuarantineDialog) {
  Load();
  std::vector<String> ran;
  SetAutoQuarantineSectionRunner([&ran](const String& tag) { ran.push_back(tag); });
  TAutoQurantine dlg;
  EXPECT_EQ(dlg.SelectedTags().size(), 15u);
  for (TCheckBoxState* b : dlg.CheckBoxes()) b->Checked = false;
  debug.clear();
  dlg.btnStartClick();
  EXPECT_EQ(debug, (std::vector<String>{u"AutoQurantine 0", u"AutoQurantine End"}));
  EXPECT_TRUE(ran.empty());
  dlg.cbService.Checked = true;
  dlg.cbServiceMode.ItemIndex = 1;
  dlg.cbSPI.Checked = true;
  EXPECT_EQ(dlg.SelectedTags(), (std::vector<String>{u"SERVICE.ALL", u"SPI"}));
  dlg.btnStartClick();
  EXPECT_EQ(ran, (std::vector<String>{u"SERVICE", u"SPI"}));
  EXPECT_EQ(dlg.ProgressBar.Position, 2);
  SetAutoQuarantineSectionRunner(nullptr);
}

TEST_F(QuarantineListTest, AutomaticQuarantineCopiesTheAutorunFiles) {
  // One Run entry of the machine: its program is copied aside with the collector's comment, and
  // the other sections of the list that find nothing change nothing.
  sim.RegFile(
      "run.reg",
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\n"
      "\"Sample\"=\"C:\\\\Data\\\\c.exe /quiet\"\n\n");
  Load();
  BindWow64Entries();
  SetRedirectorsMode(0);
  InitHTMLTemplate();
  testsupport::InstallFullParseParser();
  EXPECT_TRUE(RunAutoQuarantine(u"autorun,CPL"));
  EngineContext().ParserAR.reset();
  Recs recs = Records();
  bool found = false;
  for (const auto& r : recs)
    if (SameText(r.first, u"C:\\Data\\c.exe")) found = true;
  EXPECT_TRUE(found);
  EXPECT_NE(std::find(debug.begin(), debug.end(), u"AutoQurantine Autorun"), debug.end());
  EXPECT_NE(std::find(debug.begin(), debug.end(), u"AutoQurantine CPL"), debug.end());
  EXPECT_EQ(debug.back(), u"AutoQurantine End");
}
