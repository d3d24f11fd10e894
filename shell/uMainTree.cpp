// The main window's handlers of its scan-zone tree: the check-state rules, the walk over the
// checked folders, the drive list and the tree menu's commands.

#include <algorithm>
#include <vector>

#include "core/zPathMacros.h"
#include "core/zScriptServices.h"
#include "core/zSharedFunctions.h"
#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"
#include "shell/uLast.h"
#include "shell/uMain.h"
#include "shell/uShellPlatform.h"

void TMain::TreeNodeStateIconClick(TZTreeNode* Node) {
  if (!Node) return;
  ZShellTreeView.ToggleNodeState(Node);
  if (OnStateChanged) OnStateChanged();
}

void TMain::NewTreeNodeSetState(TZTreeNode& Node, TZTreeNode&, Integer& State) {
  if (Node.StateIndex == 4) State = 1;
}

void TMain::SetParentStatus(TZTreeNode* ANode) { TZShellTreeView::SetParentStates(ANode); }

bool TMain::ScanTreeDirs(TZTreeNode* ARootNode, bool ADeleteF) {
  if (!ARootNode) return true;
  const String path = NormalizeDir(ZShellTreeView.GetPath(ARootNode));
  switch (ARootNode->StateIndex) {
    case 2:
      return ScanDir(path, ADeleteF, true);
    case 3: {
      bool result = true;
      // A checked folder some of whose subfolders were left out: its own files first.
      if (TZShellTreeView::OwnFilesChecked(ARootNode)) ScanDir(path, ADeleteF, false);
      // ScanDir pumps messages; the loaded children do not change while it runs (nodes are only
      // removed by RefreshDirInfo, which the busy window does not offer).
      for (int i = 0; i < ARootNode->Count(); ++i) {
        TZTreeNode* child = ARootNode->Item(i);
        if (child->StateIndex >= 2 && child->StateIndex <= 4)
          result = ScanTreeDirs(child, ADeleteF) && result;
      }
      return result;
    }
    case 4:
      ScanDir(path, ADeleteF, false);
      return true;
    default:
      return true;
  }
}

void TMain::RefreshDirInfo() {
  if (ZShellTreeView.AddDriveRoots() && OnStateChanged) OnStateChanged();
}

void TMain::SelectDrivesByTag(Integer ATag) {
  uint32_t type = 0;
  switch (ATag) {
    case 1:
      type = win::DRIVE_FIXED;
      break;
    case 2:
      type = win::DRIVE_CDROM;
      break;
    case 3:
      type = win::DRIVE_REMOVABLE;
      break;
    default:
      return;
  }
  for (auto& root : ZShellTreeView.Roots)
    if (root->DriveType == type) root->StateIndex = 2;
  if (OnStateChanged) OnStateChanged();
}

void TMain::CheckFolderByName(const String& AName) {
  if (Trim(AName).empty()) return;
  TZTreeNode* node = ZShellTreeView.SearchDirNode(ShellPlatform::UserPathToDrivePath(AName));
  if (node) TickFolderNode(node, 2);
}

void TMain::TickFolderNode(TZTreeNode* ANode, Integer AState) {
  ANode->StateIndex = AState;
  ZShellTreeView.SetChildNodesState(ANode, AState);
  SetParentStatus(ANode->Parent);
  // A folder that joins the zone is shown: the tree opens down to it and selects it.
  if (AState != 1) ZShellTreeView.Reveal(ANode);
  if (OnStateChanged) OnStateChanged();
}

void TMain::CheckSelectedAlone() {
  TZTreeNode* node = ZShellTreeView.Selected;
  if (!node) return;
  node->StateIndex = 4;
  SetParentStatus(node->Parent);
  if (OnStateChanged) OnStateChanged();
}

bool TMain::CheckDirectory(const String& AName, Integer AState) {
  String name = Trim(AName);
  name.erase(std::remove(name.begin(), name.end(), u'"'), name.end());
  // Path macros ("%SystemRoot%\Temp") name the examined machine's folders.
  if (MainScriptHost()) name = ExpandPathMacros(name);
  if (name.empty()) return false;
  TZTreeNode* node = ZShellTreeView.SearchDirNode(ShellPlatform::UserPathToDrivePath(name));
  if (!node) return false;
  TickFolderNode(node, AState);
  return true;
}

void TMain::AddScanFile(const String& APath) {
  String path = APath;
  path.erase(std::remove(path.begin(), path.end(), u'"'), path.end());
  path = Trim(path);
  if (path.empty()) return;
  const String given = path;
  path = ShellPlatform::UserPathToDrivePath(path);
  // A file the examined machine does not have is said now, not skipped unseen by the scan.
  const win::DWORD attrs = win::GetFileAttributesW(path.c_str());
  if (attrs == win::INVALID_FILE_ATTRIBUTES || (attrs & win::FILE_ATTRIBUTE_DIRECTORY)) {
    NoteNotFound(TargetNotFoundMessage(given), true);
    return;
  }
  const String key = AnsiUpperCase(path);
  for (int i = 0; i < ScanFileList.Count(); ++i)
    if (AnsiUpperCase(ScanFileList[i]) == key) return;
  ScanFileList.Add(path);
}

namespace {

void AppendScanPath(const TZShellTreeView& ATree, const TZTreeNode* ANode, String& AText) {
  if (ANode->StateIndex == 2) {
    AppendWithSeparator(AText, NormalizeDir(ATree.GetPath(ANode)), u";");
  } else if (ANode->StateIndex == 3) {
    for (auto& child : ANode->Children)
      if (child->StateIndex != 1) AppendScanPath(ATree, child.get(), AText);
  }
}

}  // namespace

String TMain::CreateScanPathStr() {
  String text;
  for (auto& root : ZShellTreeView.Roots) AppendScanPath(ZShellTreeView, root.get(), text);
  return text;
}
