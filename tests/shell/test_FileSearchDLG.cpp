// The file search window's model: masks, size and date filters, text inside files (across block
// boundaries, ANSI only, any letter case), refusals before the search, links not entered, sorting.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/zMsgDlg.h"
#include "platform/Faults.h"
#include "platform/Machine.h"
#include "shell/uFileSearchDLG.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ScopedMachine;
using testsupport::SimMachine;
using testsupport::TempDir;

class FileSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimMachine>(dir.path());
    sim->Volume('C');
    sim->File('C', "S/a99.exe", std::string(99, 'x'));
    sim->File('C', "S/b100.exe", std::string(100, 'x'));
    sim->File('C', "S/c200.dll", std::string(200, 'x'));
    sim->File('C', "S/d201.sys", std::string(201, 'x'));
    sim->File('C', "S/Deep/e.txt", "Hello WORLD");
    machine = std::make_unique<ScopedMachine>(sim->Load());
    SetMessageBoxService([this](const String& m, Integer, Cardinal, Integer, Integer, Integer) {
      boxes.push_back(m);
      return mrOk;
    });
    dlg = std::make_unique<TFileSearchDLG>();
  }
  void TearDown() override { SetMessageBoxService(nullptr); }
  void Tick(const String& path) {
    TZTreeNode* n = dlg->ZShellTreeView.SearchDirNode(path);
    ASSERT_NE(n, nullptr);
    n->StateIndex = 2;
    dlg->SetParentStatus(n->Parent);
  }
  std::vector<String> Found() {
    std::vector<String> v;
    for (auto& r : dlg->lvFoundFiles) v.push_back(ExtractFileName(r.Caption));
    std::sort(v.begin(), v.end());
    return v;
  }
  std::string Host(const std::string& rel) { return sim->HostPath('C', rel); }

  TempDir dir;
  std::unique_ptr<SimMachine> sim;
  std::unique_ptr<ScopedMachine> machine;
  std::unique_ptr<TFileSearchDLG> dlg;
  std::vector<String> boxes;
};

TEST_F(FileSearch, MasksInAnySeparatorForm) {
  for (const char16_t* m : {u"*.exe;*.dll", u"*.exe *.dll", u" *.exe,*.DLL "}) {
    dlg->edFilter.Text = m;
    ASSERT_TRUE(dlg->CreateMaskList());
    ASSERT_EQ(dlg->MackList.Count(), 2);
    EXPECT_EQ(dlg->MackList[1], u"*.dll");
  }
  Tick(u"C:\\S");
  dlg->edFilter.Text = u"*.exe *.dll";
  dlg->mbStartClick();
  EXPECT_EQ(Found(), (std::vector<String>{u"a99.exe", u"b100.exe", u"c200.dll"}));
  EXPECT_EQ(dlg->ScanCount, 5);
  EXPECT_TRUE(dlg->mbStart.Enabled);
  EXPECT_FALSE(dlg->mbStop.Enabled);
  // Kept rows with cbAddFiles: the same files again below.
  dlg->cbAddFiles.Checked = true;
  dlg->mbStartClick();
  EXPECT_EQ(dlg->lvFoundFiles.size(), 6u);
}

TEST_F(FileSearch, SizeRanges) {
  Tick(u"C:\\S");
  dlg->edFilter.Text = u"*.*";
  dlg->feSize.SetFilterOn(true);
  dlg->feSize.SelectFilterItem(4);
  dlg->feSize.SetFilterText1(u"100");
  dlg->feSize.SetFilterText2(u"200");
  dlg->mbStartClick();
  EXPECT_EQ(Found(), (std::vector<String>{u"b100.exe", u"c200.dll"}));
  dlg->feSize.SelectFilterItem(5);
  dlg->mbStartClick();
  EXPECT_EQ(Found(), (std::vector<String>{u"a99.exe", u"d201.sys", u"e.txt"}));
  // A value beyond 32 bits counts as 0.
  dlg->feSize.SelectFilterItem(2);
  dlg->feSize.SetFilterText1(u"3000000000");
  dlg->mbStartClick();
  EXPECT_EQ(dlg->SizeMin, 0);
  EXPECT_EQ(dlg->lvFoundFiles.size(), 5u);
}

TEST_F(FileSearch, ModificationDate) {
  Tick(u"C:\\S");
  dlg->edFilter.Text = u"*.*";
  struct utimbuf old {};
  old.actime = old.modtime = time(nullptr) - 10 * 86400;
  utime(Host("S/a99.exe").c_str(), &old);
  dlg->feDateM.SetFilterOn(true);
  dlg->feDateM.SelectFilterItem(0);
  dlg->feDateM.SetFilterText1(DateToStr(Date()));
  dlg->mbStartClick();
  EXPECT_EQ(dlg->lvFoundFiles.size(), 4u);
  for (auto& r : dlg->lvFoundFiles) EXPECT_NE(ExtractFileName(r.Caption), u"a99.exe");
}

TEST_F(FileSearch, TextInsideFiles) {
  std::string big(65000 - 3, 'a');
  big += "NEEDLE";
  big += std::string(1000, 'b');
  std::ofstream(Host("S/big.bin"), std::ios::binary) << big;
  std::string wide;
  for (char c : std::string("needle")) wide += std::string(1, c) + '\0';
  std::ofstream(Host("S/wide.bin"), std::ios::binary) << wide;
  std::filesystem::create_directory_symlink(Host("S/Deep"), Host("S/Link"));
  Tick(u"C:\\S");
  dlg->edFilter.Text = u"*.*";
  dlg->cbSearchText.Checked = true;
  dlg->edText.Text = u"needle";
  dlg->mbStartClick();
  EXPECT_EQ(Found(), (std::vector<String>{u"big.bin"}));
  dlg->edText.Text = u"hello world";
  dlg->mbStartClick();
  ASSERT_EQ(dlg->lvFoundFiles.size(), 1u);  // found once: the linked folder is not entered
  EXPECT_EQ(dlg->lvFoundFiles[0].Caption, u"C:\\S\\Deep\\e.txt");
}

// The text search inside one large file pumps the messages before each block, so Stop is seen
// there; a file that shrinks while it is read ends the search of it at the reads' end.
TEST_F(FileSearch, TextSearchInALargeFileSeesStopAndEndsWhenTheFileShrinks) {
  const std::string file = Host("T/big.txt");
  sim->File('C', "T/big.txt", std::string(400000, 'a'));
  Tick(u"C:\\T");
  dlg->edFilter.Text = u"*.txt";
  dlg->cbSearchText.Checked = true;
  dlg->edText.Text = u"needle";
  // The first pump is the folder's, the ones after it come from inside the file.
  int pumps = 0;
  dlg->OnPump = [&] {
    if (++pumps == 2) dlg->mbStopClick();
  };
  dlg->mbStartClick();
  EXPECT_EQ(pumps, 2);  // stopped before its first block
  EXPECT_TRUE(dlg->lvFoundFiles.empty());

  pumps = 0;
  dlg->OnPump = [&] {
    if (++pumps == 2) std::filesystem::resize_file(file, 70000);
  };
  dlg->mbStartClick();
  EXPECT_EQ(pumps, 3);  // the full first block, then the short last one
  EXPECT_TRUE(dlg->lvFoundFiles.empty());
  EXPECT_FALSE(dlg->mbStop.Enabled);
}

TEST_F(FileSearch, RefusalsAndEndLines) {
  dlg->edFilter.Text = u"  ";
  dlg->mbStartClick();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], u"$QVT0472");
  ASSERT_EQ(dlg->LogMemo.Lines.size(), 2u);  // the end lines only
  EXPECT_EQ(dlg->LogMemo.Lines[0].Text, u"$QVT0775");
  dlg->edFilter.Text = u"*.exe";
  dlg->cbSearchText.Checked = true;
  dlg->edText.Text = u"  ";
  dlg->mbStartClick();
  EXPECT_EQ(boxes.back(), u"$QVT0470");
  dlg->cbSearchText.Checked = false;
  dlg->feSize.SetFilterOn(true);
  dlg->feSize.SelectFilterItem(2);
  dlg->feSize.SetFilterText1(u"abc");
  dlg->mbStartClick();
  EXPECT_EQ(boxes.back().substr(0, 9), u"$QVT0513 ");
  dlg->feSize.SetFilterOn(false);
  dlg->feDateC.SetFilterOn(true);
  dlg->mbStartClick();
  EXPECT_EQ(boxes.back().substr(0, 9), u"$QVT0508 ");
  // No folder ticked: the opening and closing lines, nothing found.
  dlg->feDateC.SetFilterOn(false);
  dlg->mbStartClick();
  EXPECT_EQ(dlg->LogMemo.Lines.size(), 3u);
  EXPECT_TRUE(dlg->lvFoundFiles.empty());
}

TEST_F(FileSearch, StopAndSort) {
  Tick(u"C:\\S");
  dlg->edFilter.Text = u"*.*";
  dlg->OnPump = [this] { dlg->StopF = true; };
  dlg->mbStartClick();
  EXPECT_TRUE(dlg->lvFoundFiles.empty());
  bool stopped = false;
  for (const auto& l : dlg->LogMemo.Lines) stopped |= l.Text == u"$QVT0580";
  EXPECT_TRUE(stopped);
  dlg->OnPump = nullptr;
  dlg->mbStartClick();
  dlg->lvFoundFiles.push_back({u"C:\\huge", u"3000000000", u"", u""});
  dlg->SortRows(1);
  EXPECT_EQ(dlg->lvFoundFiles.back().Caption, u"C:\\huge");
  dlg->SortRows(0);
  EXPECT_EQ(dlg->lvFoundFiles.front().Caption, u"C:\\S\\Deep\\e.txt");
}

// Delete of the ticked rows: the confirmation and the mode can refuse; a deleted file's row goes, a
// file that cannot be deleted now stays listed, and both have their registry references cleaned in
// mode 2; a file whose quarantine copy fails is neither deleted nor cleaned.
TEST_F(FileSearch, DeleteTickedRows) {
  Integer answer = mrNo, mode = 2;
  bool quarantine = false;
  SetMessageBoxService(
      [&](const String&, Integer, Cardinal, Integer, Integer, Integer) { return answer; });
  dlg->OnAskDeleteMode = [&](bool& q) {
    q = quarantine;
    return mode;
  };
  std::vector<String> cleaned;
  dlg->OnSystemClean = [&](const TStringList& files, const TSetupLink&, const TGUILink&) {
    for (int i = 0; i < files.Count(); ++i) cleaned.push_back(files[i]);
  };
  auto rows = [&] {
    dlg->lvFoundFiles = {{u"C:\\S\\a99.exe", u"", u"", u"", true},
                         {u"C:\\S\\b100.exe", u"", u"", u"", false},
                         {u"C:\\S\\c200.dll", u"", u"", u"", true}};
  };
  auto left = [&] {
    std::vector<String> v;
    for (auto& r : dlg->lvFoundFiles) v.push_back(r.Caption);
    return v;
  };
  platform::FaultInjector& faults = *platform::Current().faults;

  rows();
  dlg->mbDeleteClick();  // not confirmed
  answer = mrYes, mode = 0;
  dlg->mbDeleteClick();  // cancelled in the mode dialog
  EXPECT_EQ(left().size(), 3u);
  EXPECT_TRUE(std::filesystem::exists(Host("S/a99.exe")));

  mode = 2;
  faults.LockAgainstDelete(u"C:\\S\\c200.dll");
  dlg->mbDeleteClick();
  EXPECT_FALSE(std::filesystem::exists(Host("S/a99.exe")));
  EXPECT_TRUE(std::filesystem::exists(Host("S/b100.exe")));  // not ticked
  EXPECT_EQ(left(), (std::vector<String>{u"C:\\S\\b100.exe", u"C:\\S\\c200.dll"}));
  EXPECT_EQ(cleaned, (std::vector<String>{u"C:\\S\\a99.exe", u"C:\\S\\c200.dll"}));
  bool logged = false;
  for (const auto& l : dlg->LogMemo.Lines) logged |= l.Text == u"$QVT1109 C:\\S\\a99.exe $QVT1104";
  EXPECT_TRUE(logged);

  faults.Clear();
  faults.RefuseOpen(u"C:\\S\\b100.exe", 5);
  cleaned.clear();
  quarantine = true;
  rows();
  dlg->lvFoundFiles.erase(dlg->lvFoundFiles.begin());
  dlg->lvFoundFiles[0].Checked = true;
  dlg->lvFoundFiles.pop_back();
  dlg->mbDeleteClick();
  EXPECT_TRUE(std::filesystem::exists(Host("S/b100.exe")));
  EXPECT_EQ(left(), (std::vector<String>{u"C:\\S\\b100.exe"}));
  EXPECT_TRUE(cleaned.empty());
  faults.Clear();
}

}  // namespace
