#pragma once
// The Qt view of the detection action dialog (form "DeleteModeDLG"): a picture, the file and
// virus names in bold, the choice "report only" / "delete" and the buttons OK, Cancel and Stop.

#include <QDialog>

#include "shell/uDeleteModeDLG.h"

class QLabel;
class QRadioButton;
class QPushButton;

class TDeleteModeDLGView : public QDialog {
  Q_OBJECT
 public:
  explicit TDeleteModeDLGView(QWidget* parent = nullptr);
  // Shows the dialog modally for the prepared state and writes the choice back into it.
  void Execute(TDeleteModeDLG& ADialog);

  QLabel* lbFileName = nullptr;
  QLabel* lbVirusName = nullptr;
  QRadioButton* rbLog = nullptr;
  QRadioButton* rbDelete = nullptr;
  QPushButton* mbOK = nullptr;
  QPushButton* mbCancel = nullptr;
  QPushButton* mbStop = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
};

// Makes the Qt view the dialog's service. On the offscreen platform (no display: an unattended
// run) nobody could answer, so the service answers "report only" without showing anything.
void InstallDeleteModeDLGView();
