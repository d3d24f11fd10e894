#pragma once
// What the registry and cookie search windows share: their log in a QPlainTextEdit, appended in
// batches (the lines a search logs wait until Flush: the window's message pump, or the next turn of
// the event loop), so a search that logs many lines stays quick; and their controls made from the
// models' states.

#include <QObject>
#include <QStringList>

#include "shell/uControls.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QWidget;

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
