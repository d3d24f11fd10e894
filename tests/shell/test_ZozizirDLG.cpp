// The snapshot window's model: taking a snapshot of the ticked folders into a file (folders made
// on the way), the mask choices, comparing a saved file with the disk, fast snapshots switching
// the compare mode, refused files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/zMsgDlg.h"
#include "core/zShellSettings.h"
#include "shell/uZozizirDLG.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ScopedMachine;
using testsupport::SimMachine;
using testsupport::TempDir;

// Drives the snapshot window's model without any widgets: a test sets its fields, calls the click
// handlers directly and reads back lists, log lines and buttons. SetUp builds a small drive C and
// then the dialog, which starts with C:\Windows ticked. Message boxes go to a service that notes
// the text in boxes and answers OK, so nothing waits for a user. A snapshot must be written by
// mbStartClick before mbStart1Click can compare it with the disk.
class SnapshotWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimMachine>(dir.path());
    sim->Volume('C');
    sim->File('C', "Windows/notepad.exe", "MZ1");
    sim->File('C', "Windows/readme.txt", "text");
    sim->File('C', "Windows/System32/k.dll", "MZ22");
    sim->Folder('C', "Out");
    machine = std::make_unique<ScopedMachine>(sim->Load());
    SetMessageBoxService([this](const String& m, Integer, Cardinal, Integer, Integer, Integer) {
      boxes.push_back(m);
      return mrOk;
    });
    dlg = std::make_unique<TZozizirDLG>();
    // With both exclusions off, the rows depend on the snapshot and the disk alone.
    dlg->cbExcludeGoodFiles.Checked = false;
    dlg->cbExcludeWindowsTrusted.Checked = false;
  }
  // The service is global and its lambda holds this fixture's address, so it must be removed
  // before the fixture goes.
  void TearDown() override { SetMessageBoxService(nullptr); }
  std::string Host(const std::string& rel) { return sim->HostPath('C', rel); }

  TempDir dir;
  std::unique_ptr<SimMachine> sim;
  std::unique_ptr<ScopedMachine> machine;
  std::unique_ptr<TZozizirDLG> dlg;
  std::vector<String> boxes;
};

TEST_F(SnapshotWindow, WindowsFolderTickedAndMaskControls) {
  TZTreeNode* win = dlg->ZShellTreeView.SearchDirNode(u"C:\\Windows");
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(win->StateIndex, 2);
  // Choice 1 takes all files, so the include mask has no use: its tick is cleared and both
  // controls are disabled.
  dlg->rgFileTypes.ItemIndex = 1;
  dlg->cbIncludeFiles.Checked = true;
  dlg->UpdateMaskControls();
  EXPECT_FALSE(dlg->cbIncludeFiles.Checked);
  EXPECT_FALSE(dlg->cbIncludeFiles.Enabled);
  EXPECT_FALSE(dlg->edIncludeFiles.Enabled);
}

TEST_F(SnapshotWindow, TakeSaveAndCompare) {
  // The blanks around the path are trimmed, and the folders a and b do not exist yet. The file
  // lies outside C:\Windows, so it cannot turn up in its own comparison.
  dlg->feZozizirFileOUT.Text = u" C:\\Out\\a\\b\\snap.frz ";
  dlg->mbStartClick();
  // The end is said, with the file the snapshot is in.
  ASSERT_EQ(boxes.size(), 1u);
  // rfind with position 0 tests for a prefix, so the text after the bracket is left open.
  EXPECT_EQ(boxes[0].rfind(u"$QVT2855 C:\\Out\\a\\b\\snap.frz (", 0), 0u) << UTF8Encode(boxes[0]);
  boxes.clear();
  ASSERT_TRUE(std::filesystem::exists(Host("Out/a/b/snap.frz")));
  EXPECT_TRUE(dlg->mbStart.Enabled);
  EXPECT_FALSE(dlg->mbStop.Enabled);
  // Program types only: the text file is not part of it.
  std::ofstream(Host("Windows/readme.txt")) << "changed text";
  // Still three bytes long, so the change can be found only by reading the contents.
  std::ofstream(Host("Windows/notepad.exe")) << "MZ2";
  std::filesystem::remove(Host("Windows/System32/k.dll"));
  std::ofstream(Host("Windows/new.sys")) << "x";
  dlg->feZozizirFileIN.Text = u"C:\\Out\\a\\b\\snap.frz";
  dlg->mbStart1Click();
  ASSERT_TRUE(boxes.empty());
  // Each as the disk spells it, marked new, changed or deleted.
  ASSERT_EQ(dlg->lvFoundFiles.size(), 3u);
  EXPECT_EQ(dlg->lvFoundFiles[0].Caption, u"C:\\Windows\\new.sys");
  EXPECT_EQ(dlg->lvFoundFiles[0].Change, u"$QVT1124");
  EXPECT_EQ(dlg->lvFoundFiles[1].Caption, u"C:\\Windows\\notepad.exe");
  EXPECT_EQ(dlg->lvFoundFiles[1].Change, u"$QVT1115, $QVT0296 ");
  EXPECT_EQ(dlg->lvFoundFiles[2].Caption, u"C:\\Windows\\System32\\k.dll");
  EXPECT_EQ(dlg->lvFoundFiles[2].Change, u"$QVT1125");
  // The size is that of the saved record (MZ22, 4 bytes), as the file is gone from the disk.
  EXPECT_EQ(dlg->lvFoundFiles[2].Size, u"4");
  EXPECT_TRUE(dlg->ResultNotice.empty());
  EXPECT_EQ(dlg->CompareLogMemo.Lines.back().Text, u"$QVT1046");
  EXPECT_EQ(dlg->FoundCount, 3);
}

TEST_F(SnapshotWindow, FastSnapshotSwitchesCompareModeAndMasksOnly) {
  dlg->feZozizirFileOUT.Text = u"C:\\Out\\fast.frz";
  dlg->rgCreateDBMode.ItemIndex = 1;
  dlg->mbStartClick();
  dlg->feZozizirFileIN.Text = u"C:\\Out\\fast.frz";
  dlg->mbStart1Click();
  // The test does not set the compare mode; the comparison switches it on finding a fast snapshot,
  // which has no checksums to compare contents with.
  EXPECT_EQ(dlg->rgCompareMode.ItemIndex, 1);
  bool said = false;
  for (const auto& l : dlg->CompareLogMemo.Lines) said |= l.Text == u"$QVT0249";
  EXPECT_TRUE(said);
  EXPECT_TRUE(dlg->lvFoundFiles.empty());
  EXPECT_EQ(dlg->ResultNotice, u"$QVT7633");  // nothing changed, and the window says so
  // Masks only, none given: folders, but no files.
  dlg->rgFileTypes.ItemIndex = 2;
  dlg->mbStartClick();
  ASSERT_EQ(dlg->Zozizir.DirsArray.size(), 1u);
  EXPECT_TRUE(dlg->Zozizir.DirsArray[0]->FilesArray.empty());
  // The one subfolder is System32, recorded although no file in it was accepted.
  EXPECT_EQ(dlg->Zozizir.DirsArray[0]->SubDirsArray.size(), 1u);
}

TEST_F(SnapshotWindow, RefusedInputs) {
  dlg->feZozizirFileOUT.Text = u"  ";
  dlg->mbStartClick();
  EXPECT_EQ(boxes.back(), u"$QVT0473");
  dlg->feZozizirFileIN.Text = u"C:\\Out\\none.frz";
  dlg->mbStart1Click();
  EXPECT_EQ(boxes.back(), u"$QVT0478 C:\\Out\\none.frz");
  // The file exists and is longer than a header, so it gets past the check for a missing file and
  // is refused on its contents, with a message of its own.
  std::ofstream(Host("Out/bad.frz")) << std::string(100, 'k');
  dlg->feZozizirFileIN.Text = u"C:\\Out\\bad.frz";
  dlg->mbStart1Click();
  EXPECT_EQ(boxes.back(), u"$QVT0656 C:\\Out\\bad.frz");
  // A refusal must leave Start usable, so that another file can be tried.
  EXPECT_TRUE(dlg->mbStart1.Enabled);
}

}  // namespace
