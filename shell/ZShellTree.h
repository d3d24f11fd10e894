#pragma once
// The scan-zone tree, Qt-free: a tree of drives and folders whose nodes carry a four-valued check
// state (1 not checked, 2 checked with all subfolders, 3 partly checked, 4 this folder alone).
// TZCheckTreeView holds the nodes and the state-icon click; TZShellTreeView fills itself with the
// machine's drives and loads a folder's subfolders when the node is first expanded. Paths are the
// machine's drive paths. The Qt view (ZShellTreeWidget) shows a tree and forwards clicks here.

#include <functional>
#include <memory>
#include <vector>

#include "rtl/RtlTypes.h"

// Data object of a top-level node: its root path without trailing separators ("C:").
struct TZStringClass {
  String Text;
};

class TZTreeNode {
 public:
  String Text;                          // caption
  Integer StateIndex = 1;               // the check state
  std::unique_ptr<TZStringClass> Data;  // top-level nodes only
  bool HasChildren = false;             // shows an expand button
  bool HasFiles = false;  // files of its own were listed when its subfolders were loaded
  // Partly checked (3) only: the folder's own files are in the zone (it was checked, and some of
  // its subfolders were left out since).
  bool OwnFiles = false;
  bool Expanded = false;
  uint32_t DriveType = 0;  // top-level nodes: the drive type (win::DRIVE_FIXED...)
  TZTreeNode* Parent = nullptr;
  std::vector<std::unique_ptr<TZTreeNode>> Children;

  int Count() const { return int(Children.size()); }
  TZTreeNode* Item(int i) const { return Children[size_t(i)].get(); }
  TZTreeNode* Add(const String& ACaption);
};

class TZCheckTreeView {
 public:
  virtual ~TZCheckTreeView() = default;

  std::vector<std::unique_ptr<TZTreeNode>> Roots;  // top-level nodes in tree order
  TZTreeNode* Selected = nullptr;

  int RootCount() const { return int(Roots.size()); }
  TZTreeNode* Root(int i) const { return Roots[size_t(i)].get(); }
  void Clear();

  // Every loaded descendant of ANode, depth first, gets ANewState; ANode itself is not changed.
  void SetChildNodesState(TZTreeNode* ANode, Integer ANewState);
  // A press of the left button on the node's state icon: fires OnTreeNodeStateIconClick.
  void StateIconClick(TZTreeNode* ANode);
  // What the windows do on that click: a node not or partly checked becomes checked with all its
  // subfolders, any other becomes not checked; its loaded descendants follow, its ancestors are
  // worked out again (SetParentStates).
  void ToggleNodeState(TZTreeNode* ANode);
  // ANode and its ancestors, from the states of their children: partly checked (3) when a child
  // is partly checked, checked (2) when all children are and the folder holds no files of its own
  // or its own files are in the zone (files the user did not check are never taken in through a
  // checked subfolder), partly checked when some are or one is checked alone (4), else not
  // checked. A folder whose own files were in the zone keeps them there: with none of its
  // children left in the zone it is this folder alone (4). A node without children keeps its
  // state and ends the walk.
  static void SetParentStates(TZTreeNode* ANode);
  // Whether the folder's own files are in the zone: checked (2), this folder alone (4), or partly
  // checked after some of its subfolders were left out.
  static bool OwnFilesChecked(const TZTreeNode* ANode);

  std::function<void(TZCheckTreeView& Sender, TZTreeNode& Node)> OnTreeNodeStateIconClick;
  // Fired after the nodes changed in structure (cleared, loaded), so that a view can follow.
  std::function<void()> OnStructureChanged;
};

class TZShellTreeView : public TZCheckTreeView {
 public:
  // Adds a top-level node for a root folder ("C:\" or "C:"); always true.
  bool AddRootFolder(const String& AName);
  // Clears the tree and adds a top-level node for each drive of the machine (on this computer
  // "/" and each mounted file system, by their own names); false (tree left empty) when the
  // drives cannot be listed.
  bool AddDriveRoots();
  // The node's path: data texts or captions from the top-level node down, joined with "\".
  String GetPath(const TZTreeNode* ATreeNode) const;
  // Loads the node's subfolders the first time; answers whether the node has children.
  bool CanExpand(TZTreeNode* Node);
  // CanExpand, then marks the node expanded.
  bool Expand(TZTreeNode* Node);
  // The node of a folder path (either separator, any case), expanding on the way; nullptr when the
  // tree does not hold it.
  TZTreeNode* SearchDirNode(const String& AName);
  // Opens the tree down to the node (its ancestors expanded) and selects it, so that a view shows
  // it.
  void Reveal(TZTreeNode* ANode);

  std::function<void(TZShellTreeView& Sender, TZTreeNode& Node, TZTreeNode& NewNode,
                     Integer& State)>
      OnNewTreeNodeSetState;

 private:
  void AddRoot(const String& APath, uint32_t ADriveType);
};
