#pragma once
// The Qt view of the detected-objects view: the grid dgLog (check picture and file name, the
// description, the kind), the selection menu, the buttons, and the 5-second refresh. It is
// created once at start, like its model, and shown modally by Execute.

#include <QDialog>

class QPushButton;
class QTableWidget;
class QTimer;
class TExtLogView;
class TGUIShared;

class TExtLogViewView : public QDialog {
  Q_OBJECT
 public:
  TExtLogViewView(TExtLogView& AModel, TGUIShared* AShared, QWidget* AParent = nullptr);
  ~TExtLogViewView() override;
  // Fills the grid from the model's rows.
  void Refresh();
  QTableWidget* dgLog = nullptr;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  TExtLogView& FModel;
  TGUIShared* FShared;
  QTimer* FTimer = nullptr;
};

// Makes the view the model's service (nothing is shown where nobody can answer).
void InstallExtLogViewView(TExtLogViewView& AView);
