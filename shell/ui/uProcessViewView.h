#pragma once
// The Qt view of the process viewer (form "ProcessView"): the process grid with its buttons, the
// module and window grids on the detail pages, the options page, and the two pop-up menus. It
// mirrors a TProcessView and sends every click to it.

#include <QDialog>

#include "shell/uProcessView.h"

class QTableWidget;
class QWidget;
class QTabWidget;
class QCheckBox;
class QToolButton;
class QMenu;

class TProcessViewView : public QDialog {
  Q_OBJECT
 public:
  explicit TProcessViewView(TProcessView& AModel, QWidget* parent = nullptr);
  // Shows the grids of the model again.
  void RefreshGrids();

  TProcessView& Model;
  QTabWidget* pcMain = nullptr;
  QTabWidget* pbDetail = nullptr;
  QTableWidget* dgProcessList = nullptr;
  QTableWidget* dgDLL = nullptr;
  QTableWidget* dgWindowsList = nullptr;
  QWidget* lbLegend = nullptr;  // what the colours of the rows mean, a line each
  QCheckBox* cbCalkMD5Summ = nullptr;
  QCheckBox* cbCheckFile = nullptr;
  QCheckBox* cbCheckWinTrust = nullptr;
  QMenu* pmProcessPopUp = nullptr;
  QMenu* pmDLLPopUp = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  bool FSyncing = false;  // the grids are being filled from the model
};

// Makes the Qt view the process viewer's window. On the offscreen platform nothing is shown.
void InstallProcessViewView();
