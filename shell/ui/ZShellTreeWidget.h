#pragma once
// The Qt view of the scan-zone tree: shows a TZShellTreeView with the check-state pictures as
// item icons; a press on a picture (or the space key) is the state-icon click, expanding a node
// loads its subfolders.

#include <QTreeWidget>
#include <vector>

#include "shell/ZShellTree.h"

class TZShellTreeWidget : public QTreeWidget {
  Q_OBJECT
 public:
  TZShellTreeWidget(TZShellTreeView& ATree, QWidget* AParent = nullptr);

  // The check-state pictures by state index (the shared state image list).
  void SetStateImages(const std::vector<QPixmap>& AImages);
  // Rebuilds every item from the tree (after it changed in structure).
  void Rebuild();
  // Updates the pictures of the check states.
  void SyncStates();
  TZTreeNode* NodeOf(QTreeWidgetItem* AItem) const;
  QTreeWidgetItem* ItemOf(const TZTreeNode* ANode) const;
  // Whether a point of the viewport lies on the state picture of its item.
  bool OnStateIcon(const QPoint& APos, QTreeWidgetItem** AItem) const;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void AddChildren(QTreeWidgetItem* AItem, TZTreeNode* ANode);
  QTreeWidgetItem* MakeItem(TZTreeNode* ANode);
  void OnExpanded(QTreeWidgetItem* AItem);
  void ScheduleRebuild();

  TZShellTreeView& FTree;
  std::vector<QPixmap> FStateImages;
  bool FRebuildPending = false;
  bool FBuilding = false;
};
