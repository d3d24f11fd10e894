// The scan-zone tree without Qt.

#include "shell/ZShellTree.h"

#include <algorithm>

#include "core/zSharedFunctions.h"
#include "platform/HostInfo.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"

// Keeps a folder tree in memory that grows from the disk only where someone looks. AddDriveRoots
// lays down the top-level nodes; CanExpand hangs one level of subfolders beneath a node, and both
// Expand and SearchDirNode go through it. Check states travel two ways: SetChildNodesState pushes
// one down, SetParentStates recomputes the ancestors, and ToggleNodeState runs them in that order.
// Nodes own their children and point back to the parent with a raw pointer, so the address of a
// loaded node holds until Clear, which AddDriveRoots also calls.
TZTreeNode* TZTreeNode::Add(const String& ACaption) {
  auto node = std::make_unique<TZTreeNode>();
  node->Text = ACaption;
  node->Parent = this;
  Children.push_back(std::move(node));
  return Children.back().get();
}

void TZCheckTreeView::Clear() {
  // Reset before the nodes go, since it points into them and would dangle when the callback runs.
  Selected = nullptr;
  Roots.clear();
  if (OnStructureChanged) OnStructureChanged();
}

void TZCheckTreeView::SetChildNodesState(TZTreeNode* ANode, Integer ANewState) {
  if (!ANode) return;
  // Subfolders not loaded yet are not reached; they take their parent's state later, in CanExpand.
  for (auto& child : ANode->Children) {
    child->StateIndex = ANewState;
    SetChildNodesState(child.get(), ANewState);
  }
}

void TZCheckTreeView::StateIconClick(TZTreeNode* ANode) {
  if (ANode && OnTreeNodeStateIconClick) OnTreeNodeStateIconClick(*this, *ANode);
}

void TZCheckTreeView::ToggleNodeState(TZTreeNode* ANode) {
  if (!ANode) return;
  const Integer state = (ANode->StateIndex == 1 || ANode->StateIndex == 3) ? 2 : 1;
  ANode->StateIndex = state;
  SetChildNodesState(ANode, state);
  // Last, because the parent's state is counted from its children's, which must be final by now.
  if (ANode->Parent) SetParentStates(ANode->Parent);
}

void TZCheckTreeView::SetParentStates(TZTreeNode* ANode) {
  for (TZTreeNode* node = ANode; node && !node->Children.empty(); node = node->Parent) {
    // Read before StateIndex is overwritten: the answer depends on the old state.
    const bool own = OwnFilesChecked(node);
    int n2 = 0, n3 = 0, n4 = 0;
    for (auto& child : node->Children) {
      if (child->StateIndex == 2) ++n2;
      if (child->StateIndex == 3) ++n3;
      if (child->StateIndex == 4) ++n4;
    }
    // Example: a checked folder with files and two subfolders loses one: n2 is 1, so it becomes 3
    // with OwnFiles set; losing the other makes it 4. Had it started unchecked, checking both
    // would give 3 without OwnFiles, and clearing both 1.
    if (n3 > 0)
      node->StateIndex = 3;
    else if (n2 == node->Count() && (own || !node->HasFiles))
      node->StateIndex = 2;
    else if (n2 > 0 || n4 > 0)
      node->StateIndex = 3;
    else
      node->StateIndex = own ? 4 : 1;
    node->OwnFiles = own;
  }
}

bool TZCheckTreeView::OwnFilesChecked(const TZTreeNode* ANode) {
  return ANode && (ANode->StateIndex == 2 || ANode->StateIndex == 4 ||
                   (ANode->StateIndex == 3 && ANode->OwnFiles));
}

namespace {

bool OnHost() { return platform::Current().kind == platform::MachineKind::Host; }

String VolumeCaption(const String& ARoot) {
  // This computer's folders go by its own names, as the log shows them ("/", "/mnt/usb").
  if (OnHost()) return DisplayFileName(ARoot);
  win::WCHAR label[261] = {};
  String caption = ARoot;
  // A volume labelled "Data" shows as "Data (C:)"; one with no label, or that cannot be queried,
  // as "C:".
  if (win::GetVolumeInformationW(ARoot.c_str(), label, 261, nullptr, nullptr, nullptr, nullptr,
                                 0) &&
      label[0])
    caption = String(label) + u" (" + NormalizeDirNoDelim(ARoot) + u")";
  else
    caption = NormalizeDirNoDelim(ARoot);
  return caption;
}

void SortChildren(TZTreeNode* ANode) {
  // Only the owning pointers move, so node addresses survive; names differing in case alone keep
  // their listing order.
  std::stable_sort(ANode->Children.begin(), ANode->Children.end(),
                   [](const std::unique_ptr<TZTreeNode>& a, const std::unique_ptr<TZTreeNode>& b) {
                     return AnsiLowerCase(a->Text) < AnsiLowerCase(b->Text);
                   });
  for (auto& child : ANode->Children) SortChildren(child.get());
}

}  // namespace

bool TZShellTreeView::AddDriveRoots() {
  Clear();
  win::WCHAR buf[512] = {};
  const win::DWORD n = win::GetLogicalDriveStringsW(511, buf);
  // Zero means the call failed, more than 511 that the buffer was too small.
  if (n == 0 || n > 511) return false;
  // The list is zero-terminated strings closed by an empty one: "C:\" is 3 characters, so 4 steps
  // reach the next.
  for (const win::WCHAR* p = buf; *p; p += String(p).size() + 1) AddRootFolder(String(p));
  // This computer has one drive, its "/"; its other mounted file systems are roots of their own
  // beside it, as a drive would be (a folder below them is still walked once in a run).
  if (OnHost())
    for (const platform::HostMount& mount : platform::HostMounts()) {
      const String path = platform::HostPathToDrivePath(mount.mountPoint);
      // A path as short as "C:\" is a drive's root, which the loop above covers.
      if (path.size() > 3) AddRoot(path, mount.driveType);
    }
  return true;
}

bool TZShellTreeView::AddRootFolder(const String& AName) {
  const String root = NormalizeDirNoDelim(AName) + u"\\";
  AddRoot(root, win::GetDriveTypeW(root.c_str()));
  return true;
}

void TZShellTreeView::AddRoot(const String& APath, uint32_t ADriveType) {
  auto node = std::make_unique<TZTreeNode>();
  node->Data = std::make_unique<TZStringClass>();
  node->Data->Text = NormalizeDirNoDelim(APath);
  // Assumed without reading the disk; CanExpand corrects it.
  node->HasChildren = true;
  node->StateIndex = 1;
  node->DriveType = ADriveType;
  node->Text = VolumeCaption(node->Data->Text + u"\\");
  Roots.push_back(std::move(node));
  if (OnStructureChanged) OnStructureChanged();
}

String TZShellTreeView::GetPath(const TZTreeNode* ATreeNode) const {
  String path;
  for (const TZTreeNode* n = ATreeNode; n; n = n->Parent) {
    // A root's caption may hold a volume label, so its Data is used; a child's caption must stay
    // the bare folder name. "C:", "Windows" and "Temp" give "C:\Windows\Temp".
    const String part = n->Data ? n->Data->Text : n->Text;
    path = path.empty() ? part : part + u"\\" + path;
  }
  return path;
}

bool TZShellTreeView::CanExpand(TZTreeNode* Node) {
  if (!Node) return false;
  // Loaded children are never read again, whereas a node without any is listed anew on each call.
  if (!Node->Children.empty()) return true;
  // The subfolders from the folder's listing alone: no entry is asked for its attributes.
  std::vector<String> folders;
  bool hasFiles = false;
  bool added = false;
  if (platform::ListSubfolders(GetPath(Node) + u"\\", folders, hasFiles) == 0) {
    if (hasFiles) Node->HasFiles = true;
    for (const String& name : folders) {
      TZTreeNode* child = Node->Add(name);
      child->HasChildren = true;
      // The parent's state is the default; the handler may replace it through the reference.
      Integer state = Node->StateIndex;
      if (OnNewTreeNodeSetState) OnNewTreeNodeSetState(*this, *Node, *child, state);
      child->StateIndex = state;
      added = true;
    }
  }
  if (added) SortChildren(Node);
  Node->HasChildren = added;
  if (added && OnStructureChanged) OnStructureChanged();
  return added;
}

bool TZShellTreeView::Expand(TZTreeNode* Node) {
  bool has = CanExpand(Node);
  if (Node && has) Node->Expanded = true;
  return has;
}

TZTreeNode* TZShellTreeView::SearchDirNode(const String& AName) {
  const String target = AnsiLowerCase(NormalizeDir(AName));
  auto key = [this](const TZTreeNode* n) { return AnsiLowerCase(NormalizeDir(GetPath(n))); };
  auto isPrefix = [&target](const String& p) { return !p.empty() && target.rfind(p, 0) == 0; };
  TZTreeNode* node = nullptr;
  // The first matching root is taken and no other tried, so the order of Roots decides when one
  // lies below another.
  for (auto& root : Roots)
    if (isPrefix(key(root.get()))) {
      node = root.get();
      break;
    }
  while (node) {
    if (key(node) == target) return node;
    // Loads one level per step; if nothing loads, no child matches and the search ends with
    // nullptr.
    CanExpand(node);
    TZTreeNode* next = nullptr;
    for (auto& child : node->Children)
      if (isPrefix(key(child.get()))) {
        next = child.get();
        break;
      }
    node = next;
  }
  return nullptr;
}

void TZShellTreeView::Reveal(TZTreeNode* ANode) {
  if (!ANode) return;
  // Starts at the parent: the node itself is not opened.
  for (TZTreeNode* n = ANode->Parent; n; n = n->Parent) n->Expanded = true;
  Selected = ANode;
  if (OnStructureChanged) OnStructureChanged();
}
