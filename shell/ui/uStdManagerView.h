#pragma once
// The Qt view of the list window: the toolbar, the filter tree and the grid over TStdManager.

#include <QDialog>
#include <map>

#include "shell/uStdManager.h"

class QAction;
class QLabel;
class QSplitter;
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
  // The second row of buttons, where the window is too narrow for one (hidden while it holds none).
  QToolBar* ToolBar2 = nullptr;
  std::map<String, QToolButton*> Buttons;  // by control name (tbDivEnable is a separator)
  // The toolbar's action of each button and separator (by control name; the unnamed separators
  // as "-1", "-2" ...): what the toolbar shows or hides.
  std::map<String, QAction*> Actions;
  QWidget* pnlFilter = nullptr;
  QTreeWidget* tvFilter = nullptr;
  QTableWidget* dgData = nullptr;
  QLabel* lbNotice = nullptr;
  QSplitter* Splitter = nullptr;  // the filter tree and the grid  // the model's Notice, above the
                                  // grid (hidden when it has none)

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  // The window's least width (the toolbar's most compact arrangement) and its first width (the
  // toolbar in one row, within the screen): no button hides behind the toolbar's overflow arrow,
  // at any size of the window.
  void FitToolBar();
  // The toolbar arranged for a width: the captions on one line or two, the last groups in a
  // second row where one row is too wide.
  void ArrangeToolBar(int AWidth);
  void PlaceToolBar(bool ATwoLines, size_t ASecondRow);
  int RowWidth(QToolBar* ABar) const;
  int ArrangedWidth() const;  // the window's width that the toolbar as it stands needs
  void FillTree();
  void FillGrid();
  TStdManager& FModel;
  std::vector<Integer> FRows;
  bool FFilling = false;
  // The toolbar's entries in order: the button's state (null for an unnamed separator) and its
  // action.
  struct TToolEntry {
    TButtonState* State;
    QAction* Action;
    bool Separator;
  };
  std::vector<TToolEntry> FTools;
  size_t FSecondRow = 0;   // the first entry of the second row (none: the count of entries)
  bool FTwoLines = false;  // the captions are on two lines
  bool FArranging = false;
};

// Makes the Qt view the list window's service (nothing is shown on the offscreen platform).
void InstallStdManagerView();
