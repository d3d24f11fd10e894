#pragma once
// What the registry and cookie search windows share: their log in a QPlainTextEdit, appended in
// batches (the lines a search logs wait until Flush: the window's message pump, or the next turn of
// the event loop), so a search that logs many lines stays quick; and their controls made from the
// models' states.

#include <QApplication>
#include <QDialog>
#include <QObject>
#include <QStringList>
#include <QTreeWidget>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/ui/zTranslateForm.h"
#include "core/zMsgDlg.h"
#include "shell/uControls.h"
#include "shell/uShellPlatform.h"
#include "shell/ui/uHelpViewerView.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// The dialog of a search window: closing it stops a running search (at the search's next step),
// F1 opens its help topic, and the hourglass follows the model's busy state.
class TSearchWindow : public QDialog {
 public:
  TSearchWindow(const String& AHelpKeyword, std::function<void()> AOnStop, QWidget* AParent);
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void ShowBusy(bool ABusy);

 private:
  String FHelpKeyword;
  std::function<void()> FOnStop;
  bool FBusyShown = false;
};

// Shows a search window's model modally in its view; false (nothing shown) where nobody can answer.
template <class TView, class TModel>
bool RunSearchWindow(TModel& AModel) {
  if (ShellPlatform::NobodyCanAnswer()) return false;
  TView view(AModel, DialogParentWindow());
  AModel.ModalResult = view.exec() == QDialog::Accepted ? mrOk : mrCancel;
  return AModel.ModalResult == mrOk;
}

// Appends the items of a model's list that the tree does not show yet (after clearing it, all of
// them, when AAll): each with its check box and the texts AColumns gives for it.
template <class TItem, class TColumns>
void AppendCheckRows(QTreeWidget* ATree, const std::vector<TItem>& AItems, bool AAll,
                     TColumns AColumns) {
  const QSignalBlocker quiet(ATree);
  if (AAll) ATree->clear();
  QList<QTreeWidgetItem*> rows;
  for (size_t i = size_t(ATree->topLevelItemCount()); i < AItems.size(); ++i) {
    auto* it = new QTreeWidgetItem(AColumns(AItems[i]));
    it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
    it->setCheckState(0, AItems[i].Checked ? Qt::Checked : Qt::Unchecked);
    rows.push_back(it);
  }
  if (!rows.isEmpty()) ATree->addTopLevelItems(rows);
  // (the rows added: a long search widens its columns once a batch, not once a row of it)
  FitTreeColumnsToRows(ATree, rows);
}

// The check boxes' states back into the model.
void ReadCheckBoxes(std::initializer_list<std::pair<const QCheckBox*, TCheckBoxState*>> ABoxes);

// A check box or push button named after its state (the check box ticked as the state is).
QCheckBox* StateCheckBox(const QString& ACaption, const TCheckBoxState& AState, QWidget* AParent);
QPushButton* StatePushButton(const QString& ACaption, const TControlState& AState,
                             QWidget* AParent);
// The read-only log memo of a search window (both scroll bars, no wrapping).
QPlainTextEdit* NewSearchLogMemo();

class TSearchLogView : public QObject {
 public:
  TSearchLogView(TLogMemoState& AState, QPlainTextEdit* AMemo);
  ~TSearchLogView() override;
  void Flush();

 private:
  TLogMemoState& FState;
  QPlainTextEdit* FMemo;
  QStringList FPending;
  bool FScheduled = false;
};
