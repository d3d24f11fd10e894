#pragma once
// Qt widgets made from and read back into the control states of shell/uControls.h, shared by the
// tool windows' views.

#include <QListWidget>
#include <QPushButton>

#include "core/ui/zQtText.h"
#include "shell/uControls.h"

// A push button with the state's name, caption and hint.
inline QPushButton* StateButton(const TButtonState& AState, QWidget* AParent) {
  auto* b = new QPushButton(QStr(AState.Caption), AParent);
  b->setObjectName(QStr(AState.Name));
  b->setToolTip(QStr(AState.Hint));
  b->setVisible(AState.Visible);
  b->setEnabled(AState.Enabled);
  return b;
}

// Fills a list widget with the lines of a check list, each with its check box.
inline void FillCheckList(QListWidget* AList, const TCheckListBoxState& AState) {
  AList->clear();
  for (const TCheckListItem& i : AState.Items) {
    auto* it = new QListWidgetItem(QStr(i.Caption), AList);
    it->setFlags(i.Enabled ? it->flags() | Qt::ItemIsUserCheckable
                           : it->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled));
    it->setCheckState(i.Checked ? Qt::Checked : Qt::Unchecked);
  }
}

// Reads the check boxes of a list widget back into the check list.
inline void ReadCheckList(const QListWidget* AList, TCheckListBoxState& AState) {
  for (int i = 0; i < AList->count() && i < int(AState.Items.size()); ++i)
    AState.Items[size_t(i)].Checked = AList->item(i)->checkState() == Qt::Checked;
}
