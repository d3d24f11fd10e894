// The scan-zone tree: check states and the parent-state rule, lazy loading of subfolders, finding
// folders by path, the drive list and the scan path text.

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/ZShellTree.h"
#include "shell/uMain.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ScopedMachine;
using testsupport::SimMachine;
using testsupport::TempDir;

class ScanZoneTree : public ::testing::Test {
 protected:
  void SetUp() override {
    SimMachine sim(dir.path());
    sim.Volume('C').Volume('D');
    sim.Folder('C', "Windows/System32").Folder('C', "Windows/Temp").Folder('C', "Data/Empty");
    sim.File('C', "Windows/win.ini", "[x]");
    sim.Folder('D', "Docs").Folder('D', "Music");
    machine = std::make_unique<ScopedMachine>(sim.Load());
    main.ZShellTreeView.OnTreeNodeStateIconClick = [this](TZCheckTreeView&, TZTreeNode& n) {
      main.TreeNodeStateIconClick(&n);
    };
    main.ZShellTreeView.OnNewTreeNodeSetState = [this](TZShellTreeView&, TZTreeNode& n,
                                                       TZTreeNode& nn, Integer& s) {
      main.NewTreeNodeSetState(n, nn, s);
    };
    main.RefreshDirInfo();
  }

  TZTreeNode* Root(char16_t letter) {
    for (auto& r : main.ZShellTreeView.Roots)
      if (r->Data && r->Data->Text[0] == letter) return r.get();
    return nullptr;
  }
  TZTreeNode* Child(TZTreeNode* n, const String& caption) {
    main.ZShellTreeView.CanExpand(n);
    for (auto& c : n->Children)
      if (c->Text == caption) return c.get();
    return nullptr;
  }

  TempDir dir;
  std::unique_ptr<ScopedMachine> machine;
  TMain main;
};

TEST_F(ScanZoneTree, DrivesAndPaths) {
  TZTreeNode* c = Root(u'C');
  ASSERT_NE(c, nullptr);
  ASSERT_NE(Root(u'D'), nullptr);
  EXPECT_EQ(c->StateIndex, 1);
  EXPECT_TRUE(c->HasChildren);
  EXPECT_TRUE(c->Children.empty());  // nothing read before the first expansion
  EXPECT_EQ(main.ZShellTreeView.GetPath(c), u"C:");
  TZTreeNode* sys = Child(Child(c, u"Windows"), u"System32");
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(main.ZShellTreeView.GetPath(sys), u"C:\\Windows\\System32");
  // Only folders become nodes, sorted by caption.
  TZTreeNode* win = Child(c, u"Windows");
  ASSERT_EQ(win->Count(), 2);
  EXPECT_EQ(win->Item(0)->Text, u"System32");
  EXPECT_EQ(win->Item(1)->Text, u"Temp");
}

TEST_F(ScanZoneTree, FolderWithoutSubfoldersLosesItsExpandButton) {
  TZTreeNode* empty = Child(Child(Root(u'C'), u"Data"), u"Empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->HasChildren);
  EXPECT_FALSE(main.ZShellTreeView.CanExpand(empty));
  EXPECT_FALSE(empty->HasChildren);
  // A folder that cannot be listed expands to nothing, without an error.
  TZTreeNode* gone = Child(Root(u'D'), u"Docs");
  ASSERT_NE(gone, nullptr);
  std::filesystem::remove_all(dir.path() + "/drive_d/Docs");
  EXPECT_FALSE(main.ZShellTreeView.CanExpand(gone));
}

TEST_F(ScanZoneTree, ParentStateRule) {
  TZTreeNode* win = Child(Root(u'C'), u"Windows");
  TZTreeNode* sys = Child(win, u"System32");
  TZTreeNode* temp = Child(win, u"Temp");
  main.ZShellTreeView.StateIconClick(sys);
  EXPECT_EQ(sys->StateIndex, 2);
  EXPECT_EQ(win->StateIndex, 3);
  EXPECT_EQ(Root(u'C')->StateIndex, 3);
  main.ZShellTreeView.StateIconClick(temp);
  // Both subfolders are checked, but Windows holds win.ini, which the user did not check: the
  // folder stays partly checked, so a scan takes in its subfolders and not its own files.
  EXPECT_EQ(win->StateIndex, 3);
  EXPECT_EQ(Root(u'C')->StateIndex, 3);
  // D: holds folders only: once both are checked, all of it is.
  TZTreeNode* d = Root(u'D');
  main.ZShellTreeView.StateIconClick(Child(d, u"Docs"));
  EXPECT_EQ(d->StateIndex, 3);
  main.ZShellTreeView.StateIconClick(Child(d, u"Music"));
  EXPECT_EQ(d->StateIndex, 2);
  // A parent whose loaded children are all "this folder alone" is partly checked.
  sys->StateIndex = 4;
  temp->StateIndex = 4;
  main.SetParentStatus(win);
  EXPECT_EQ(win->StateIndex, 3);
  // A click on a node in state 4 makes it and its loaded descendants state 1.
  main.ZShellTreeView.StateIconClick(win);  // 3 -> 2
  EXPECT_EQ(sys->StateIndex, 2);
  win->StateIndex = 4;
  main.ZShellTreeView.StateIconClick(win);
  EXPECT_EQ(win->StateIndex, 1);
  EXPECT_EQ(sys->StateIndex, 1);
  EXPECT_EQ(temp->StateIndex, 1);
}

// A checked folder one of whose subfolders is left out keeps its own files in the zone (partly
// checked, its files scanned); with all of them left out it is "this folder alone". A folder only
// partly checked through its subfolders keeps its files out.
TEST_F(ScanZoneTree, LeavingOutASubfolderKeepsTheFolderOwnFiles) {
  TZTreeNode* win = Child(Root(u'C'), u"Windows");
  TZTreeNode* sys = Child(win, u"System32");
  TZTreeNode* temp = Child(win, u"Temp");
  main.ZShellTreeView.StateIconClick(win);
  main.ZShellTreeView.StateIconClick(sys);
  EXPECT_EQ(win->StateIndex, 3);
  EXPECT_TRUE(TZShellTreeView::OwnFilesChecked(win));
  EXPECT_FALSE(TZShellTreeView::OwnFilesChecked(Root(u'C')));  // the drive itself was never checked
  main.ZShellTreeView.StateIconClick(temp);
  EXPECT_EQ(win->StateIndex, 4);
  main.ZShellTreeView.StateIconClick(sys);  // back in: its own files are still in
  EXPECT_EQ(win->StateIndex, 3);
  main.ZShellTreeView.StateIconClick(temp);
  EXPECT_EQ(win->StateIndex, 2);
  // Unchecked, then a subfolder checked: the folder's own files stay out.
  main.ZShellTreeView.StateIconClick(win);
  main.ZShellTreeView.StateIconClick(sys);
  EXPECT_EQ(win->StateIndex, 3);
  EXPECT_FALSE(TZShellTreeView::OwnFilesChecked(win));
  // The same by the names of the command line: Scan=, then NOSCAN= of the subfolder.
  main.CheckDirectory(u"D:\\Docs", 2);
  main.CheckDirectory(u"D:\\", 2);
  main.CheckDirectory(u"D:\\Music", 1);
  EXPECT_EQ(Root(u'D')->StateIndex, 3);
  EXPECT_TRUE(TZShellTreeView::OwnFilesChecked(Root(u'D')));
}

TEST_F(ScanZoneTree, NewChildrenInheritExceptUnderThisFolderAlone) {
  TZTreeNode* c = Root(u'C');
  main.ZShellTreeView.StateIconClick(c);  // 2 before loading
  TZTreeNode* win = Child(c, u"Windows");
  EXPECT_EQ(win->StateIndex, 2);
  TZTreeNode* data = Child(c, u"Data");
  data->StateIndex = 4;
  TZTreeNode* empty = Child(data, u"Empty");
  EXPECT_EQ(empty->StateIndex, 1);
}

TEST_F(ScanZoneTree, SearchDirNodeAnySeparatorAndCase) {
  TZTreeNode* a = main.ZShellTreeView.SearchDirNode(u"c:/windows/system32");
  TZTreeNode* b = main.ZShellTreeView.SearchDirNode(u"C:\\WINDOWS\\System32\\");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->Text, u"System32");
  EXPECT_EQ(main.ZShellTreeView.SearchDirNode(u"C:\\Win"), nullptr);
  EXPECT_EQ(main.ZShellTreeView.SearchDirNode(u"Q:\\Data"), nullptr);
  EXPECT_EQ(main.ZShellTreeView.SearchDirNode(u"C:\\Windows\\Missing"), nullptr);
}

TEST_F(ScanZoneTree, CheckDirectoryAndScanPath) {
  EXPECT_TRUE(main.CheckDirectory(u"C:\\Windows", 2));
  EXPECT_TRUE(main.CheckDirectory(u"d:/docs", 2));
  EXPECT_FALSE(main.CheckDirectory(u"C:\\Nowhere", 2));
  EXPECT_EQ(main.CreateScanPathStr(), u"C:\\Windows\\;D:\\Docs\\");
  // A host path of the machine lands on its drive path; the drive is then wholly checked.
  EXPECT_TRUE(main.CheckDirectory(UTF8ToString(dir.path() + "/drive_c/Data"), 2));
  EXPECT_EQ(Root(u'C')->StateIndex, 2);
  EXPECT_EQ(main.CreateScanPathStr(), u"C:\\;D:\\Docs\\");
  EXPECT_TRUE(main.CheckDirectory(u"C:\\Windows", 1));
  EXPECT_EQ(main.CreateScanPathStr(), u"C:\\Data\\;D:\\Docs\\");
  // "This folder alone" is not part of the scan path text.
  main.ZShellTreeView.Selected = main.ZShellTreeView.SearchDirNode(u"C:\\Windows\\Temp");
  main.CheckSelectedAlone();
  EXPECT_EQ(main.CreateScanPathStr(), u"C:\\Data\\;D:\\Docs\\");
  EXPECT_EQ(Child(Root(u'C'), u"Windows")->StateIndex, 3);
}

TEST_F(ScanZoneTree, DriveTypeSelectionAndExplicitFiles) {
  main.SelectDrivesByTag(1);  // every fixed drive
  EXPECT_EQ(Root(u'C')->StateIndex, 2);
  EXPECT_EQ(Root(u'D')->StateIndex, 2);
  main.AddScanFile(u"\"C:\\Windows\\win.ini\"");
  main.AddScanFile(u"c:\\windows\\WIN.INI");
  main.AddScanFile(u"  ");
  ASSERT_EQ(main.ScanFileList.Count(), 1);
  EXPECT_EQ(main.ScanFileList[0], u"C:\\Windows\\win.ini");
  main.RefreshDirInfo();  // starts over: every mark is lost
  EXPECT_EQ(Root(u'C')->StateIndex, 1);
}

}  // namespace
