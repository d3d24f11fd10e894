// The Qt view of the scan-zone tree.

#include "shell/ui/ZShellTreeWidget.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include "core/ui/zQtText.h"

namespace {
// Item data slot that holds the address of the model node behind each item.
constexpr int kNodeRole = Qt::UserRole + 1;
}

TZShellTreeWidget::TZShellTreeWidget(TZShellTreeView& ATree, QWidget* AParent)
    : QTreeWidget(AParent), FTree(ATree) {
  setObjectName(QStringLiteral("ZShellTreeView"));
  setHeaderHidden(true);
  setColumnCount(1);
  setIconSize(QSize(16, 16));
  // The tree keeps a callback into this widget and the widget a reference to the tree, so neither
  // may be used after the other is gone.
  FTree.OnStructureChanged = [this] { ScheduleRebuild(); };
  connect(this, &QTreeWidget::itemExpanded, this, &TZShellTreeWidget::OnExpanded);
  connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
    if (TZTreeNode* n = NodeOf(item)) n->Expanded = false;
  });
  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item, QTreeWidgetItem*) { FTree.Selected = NodeOf(item); });
  Rebuild();
}

void TZShellTreeWidget::SetStateImages(const std::vector<QPixmap>& AImages) {
  FStateImages = AImages;
  SyncStates();
}

// The pointer is borrowed from the tree. Once nodes are removed, the items that name them are
// stale until the next Rebuild.
TZTreeNode* TZShellTreeWidget::NodeOf(QTreeWidgetItem* AItem) const {
  if (!AItem) return nullptr;
  return static_cast<TZTreeNode*>(AItem->data(0, kNodeRole).value<void*>());
}

QTreeWidgetItem* TZShellTreeWidget::MakeItem(TZTreeNode* ANode) {
  auto* item = new QTreeWidgetItem();
  item->setText(0, QStr(ANode->Text));
  item->setData(0, kNodeRole, QVariant::fromValue<void*>(ANode));
  // The arrow follows HasChildren rather than the loaded children, so a folder not read yet can
  // still be opened.
  item->setChildIndicatorPolicy(ANode->HasChildren ? QTreeWidgetItem::ShowIndicator
                                                   : QTreeWidgetItem::DontShowIndicator);
  // A negative state becomes a huge number here and fails the range test, so it gets no icon
  // instead of a bad index.
  const size_t state = size_t(ANode->StateIndex);
  if (state < FStateImages.size()) item->setIcon(0, QIcon(FStateImages[state]));
  return item;
}

void TZShellTreeWidget::AddChildren(QTreeWidgetItem* AItem, TZTreeNode* ANode) {
  for (auto& child : ANode->Children) {
    QTreeWidgetItem* ci = MakeItem(child.get());
    AItem->addChild(ci);
    AddChildren(ci, child.get());
  }
}

void TZShellTreeWidget::Rebuild() {
  FRebuildPending = false;
  // setExpanded below emits itemExpanded; the flag keeps OnExpanded from expanding the model again
  // and stops further rebuilds from being queued.
  FBuilding = true;
  // Remembered because clear() and setCurrentItem can fire currentItemChanged, which overwrites
  // FTree.Selected; it is put back at the end.
  TZTreeNode* selected = FTree.Selected;
  clear();
  for (auto& root : FTree.Roots) {
    QTreeWidgetItem* item = MakeItem(root.get());
    addTopLevelItem(item);
    AddChildren(item, root.get());
  }
  // Expansion states, parents first.
  std::vector<QTreeWidgetItem*> stack;
  for (int i = 0; i < topLevelItemCount(); ++i) stack.push_back(topLevelItem(i));
  QTreeWidgetItem* current = nullptr;
  while (!stack.empty()) {
    QTreeWidgetItem* item = stack.back();
    stack.pop_back();
    TZTreeNode* n = NodeOf(item);
    if (n && n->Expanded) item->setExpanded(true);
    if (n && n == selected) current = item;
    for (int i = 0; i < item->childCount(); ++i) stack.push_back(item->child(i));
  }
  // The selected folder is in sight.
  if (current) {
    setCurrentItem(current);
    scrollToItem(current);
  }
  FTree.Selected = selected;
  FBuilding = false;
}

QTreeWidgetItem* TZShellTreeWidget::ItemOf(const TZTreeNode* ANode) const {
  QTreeWidgetItemIterator it(const_cast<TZShellTreeWidget*>(this));
  for (; *it; ++it)
    if (NodeOf(*it) == ANode) return *it;
  return nullptr;
}

// Refreshes every icon, since one click can also change the states of parents and children. Items
// are kept, so scrolling and open branches stay as they are.
void TZShellTreeWidget::SyncStates() {
  QTreeWidgetItemIterator it(this);
  for (; *it; ++it) {
    TZTreeNode* n = NodeOf(*it);
    if (!n) continue;
    const size_t state = size_t(n->StateIndex);
    if (state < FStateImages.size()) (*it)->setIcon(0, QIcon(FStateImages[state]));
  }
}

void TZShellTreeWidget::ScheduleRebuild() {
  if (FRebuildPending || FBuilding) return;
  FRebuildPending = true;
  // Several changes in a row lead to one rebuild. It waits for the event loop, so items are not
  // deleted while a handler is still using them, and Qt drops the call if the widget is destroyed
  // first.
  QTimer::singleShot(0, this, [this] {
    if (FRebuildPending) Rebuild();
  });
}

void TZShellTreeWidget::OnExpanded(QTreeWidgetItem* AItem) {
  if (FBuilding) return;
  TZTreeNode* node = NodeOf(AItem);
  if (!node) return;
  const bool had = !node->Children.empty();
  FBuilding = true;  // the tree's own change notice is not needed here
  FTree.Expand(node);
  FBuilding = false;
  node->Expanded = true;
  // Items are added only when the node had no children before; otherwise they already exist and
  // would appear twice. A folder that turns out to be empty loses its arrow.
  if (!had) {
    AddChildren(AItem, node);
    if (node->Children.empty()) AItem->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
  }
}

bool TZShellTreeWidget::OnStateIcon(const QPoint& APos, QTreeWidgetItem** AItem) const {
  QTreeWidgetItem* item = itemAt(APos);
  if (AItem) *AItem = item;
  if (!item) return false;
  const QRect r = visualItemRect(item);
  // The hit area is the icon plus 4 pixels: with the item at x = 40 and a 16 pixel icon, 40 to 59
  // count.
  return APos.x() >= r.left() && APos.x() < r.left() + iconSize().width() + 4;
}

void TZShellTreeWidget::mousePressEvent(QMouseEvent* e) {
  QTreeWidgetItem* item = nullptr;
  if (e->button() == Qt::LeftButton && OnStateIcon(e->position().toPoint(), &item)) {
    // The event is not passed to the base class, so ticking a folder does not select it.
    FTree.StateIconClick(NodeOf(item));
    SyncStates();
    e->accept();
    return;
  }
  QTreeWidget::mousePressEvent(e);
}

void TZShellTreeWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  // The first press has already toggled the tick. Swallowing the double click keeps the base class
  // from also opening or closing the branch.
  if (e->button() == Qt::LeftButton && OnStateIcon(e->position().toPoint(), nullptr)) {
    e->accept();
    return;
  }
  QTreeWidget::mouseDoubleClickEvent(e);
}

void TZShellTreeWidget::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space && currentItem()) {
    FTree.StateIconClick(NodeOf(currentItem()));
    SyncStates();
    e->accept();
    return;
  }
  QTreeWidget::keyPressEvent(e);
}
