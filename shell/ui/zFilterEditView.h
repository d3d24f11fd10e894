#pragma once
// The Qt view of the filter row (TFilterEdit): a panel with the caption check box
// ("FilterCaption"), the operator list ("FFilterCombo"), the value edits ("FFilterEdit",
// "FFilterEdit1"), the "..." label between them ("FDopLabel") and, when shown, the small buttons
// ("FFilterEdit1b", "FFilterEdit2b"). Values that failed the last check get a red zigzag below
// their edit while the row is on. The form translator translates it through TranslateSelf.

#include <QWidget>

#include "core/ui/zTranslateForm.h"
#include "shell/zFilterEdit.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QLabel;
class QToolButton;

class TFilterEditView : public QWidget, public ITranslatableWidget {
  Q_OBJECT
 public:
  explicit TFilterEditView(TFilterEdit& AModel, QWidget* AParent = nullptr);
  void TranslateSelf() override;
  // Shows the model's state.
  void Sync();

  QCheckBox* FCaptionLabel = nullptr;
  QComboBox* FFilterCombo = nullptr;
  QLineEdit* FFilterEdit1 = nullptr;
  QLineEdit* FFilterEdit2 = nullptr;
  QLabel* FDopLabel = nullptr;
  QToolButton* FFilterEdit1b = nullptr;
  QToolButton* FFilterEdit2b = nullptr;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Arrange();
  TFilterEdit& FModel;
  bool FSyncing = false;
};
