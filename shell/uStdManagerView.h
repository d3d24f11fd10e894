#pragma once
// The Qt view of the list window: the toolbar, the filter tree and the grid over TStdManager.

#include <QDialog>
#include <map>

#include "shell/uStdManager.h"

class QToolBar;
class QToolButton;
class QTreeWidget;
class QTableWidget;
class QWidget;

class TStdManagerView : public QDialog {
  Q_OBJECT
 public:
  explicit TStdManagerView(TStdManager& AModel, QWidget* parent = nullptr);
  // Fills the widgets from the model's state.
  void Sync();

  QToolBar* ToolBar1 = nullptr;
  std::map<String, QToolButton*> Buttons;  // by control name
  QWidget* pnlFilter = nullptr;
  QTreeWidget* tvFilter = nullptr;
  QTableWidget* dgData = nullptr;

 private:
  void FillTree();
  void FillGrid();
  TStdManager& FModel;
  std::vector<Integer> FRows;
  bool FFilling = false;
};

// Makes the Qt view the list window's service (nothing is shown on the offscreen platform).
void InstallStdManagerView();
