/*
 * Collects the log lines of a search and writes them to its memo in batches, and gives the search
 * windows their common dialog behaviour and controls. A line comes in through OnAppend, waits in
 * FPending and reaches the memo in Flush, called either by a zero-delay timer or directly.
 */
#include "shell/ui/uSearchWindow.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "core/ui/zQtText.h"
#include "core/zTranslateDB.h"

TSearchLogView::TSearchLogView(TLogMemoState& AState, QPlainTextEdit* AMemo)
    : QObject(AMemo), FState(AState), FMemo(AMemo) {
  // Lines logged before the view existed are queued too; the Flush at the end of the constructor
  // shows them.
  for (const TLogLine& l : FState.Lines) FPending.push_back(QStr(l.Text));
  FState.OnAppend = [this](const TLogLine& l) {
    FPending.push_back(QStr(l.Text));
    // One timer serves a whole burst: 100 lines logged in one go make one timer and one append. If
    // a direct Flush empties the queue first, the late timer finds nothing to do.
    if (!FScheduled) {
      FScheduled = true;
      QTimer::singleShot(0, this, [this] { Flush(); });
    }
  };
  FState.OnClear = [this] {
    // Without this, lines still waiting would appear in the memo after it was cleared.
    FPending.clear();
    FMemo->clear();
  };
  Flush();
}

TSearchLogView::~TSearchLogView() {
  FState.OnAppend = nullptr;
  FState.OnClear = nullptr;
}

void TSearchLogView::Flush() {
  FScheduled = false;
  // Appending an empty string would still add a blank line to the memo.
  if (FPending.isEmpty()) return;
  FMemo->appendPlainText(FPending.join(QLatin1Char('\n')));
  FPending.clear();
}

QCheckBox* StateCheckBox(const QString& ACaption, const TCheckBoxState& AState, QWidget* AParent) {
  auto* b = new QCheckBox(ACaption, AParent);
  b->setObjectName(QStr(AState.Name));
  b->setChecked(AState.Checked);
  return b;
}

QPushButton* StatePushButton(const QString& ACaption, const TControlState& AState,
                             QWidget* AParent) {
  auto* b = new QPushButton(ACaption, AParent);
  b->setObjectName(QStr(AState.Name));
  b->setEnabled(AState.Enabled);
  return b;
}

QPlainTextEdit* NewSearchLogMemo() {
  auto* m = new QPlainTextEdit;
  m->setObjectName("LogMemo");
  m->setReadOnly(true);
  m->setLineWrapMode(QPlainTextEdit::NoWrap);
  return m;
}

TSearchWindow::TSearchWindow(const String& AHelpKeyword, std::function<void()> AOnStop,
                             QWidget* AParent)
    : QDialog(AParent), FHelpKeyword(AHelpKeyword), FOnStop(std::move(AOnStop)) {
  setProperty("HelpKeyword", QStr(FHelpKeyword));
}

void TSearchWindow::reject() {
  if (FOnStop) FOnStop();
  QDialog::reject();
}

void TSearchWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    ShowHelpTopic(FHelpKeyword);
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void TSearchWindow::ShowBusy(bool ABusy) {
  // Only a change gets through, so each cursor set is matched by one restore, however often the
  // same state is reported.
  if (ABusy == FBusyShown) return;
  FBusyShown = ABusy;
  if (ABusy)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

void ReadCheckBoxes(std::initializer_list<std::pair<const QCheckBox*, TCheckBoxState*>> ABoxes) {
  for (const auto& [box, state] : ABoxes) state->Checked = box->isChecked();
}
