#pragma once
// The Qt view of the registry search window (form "RegSearchDLG") over TRegSearchDLG: the search
// text with Start, Stop and Save, the log page, the finds page (the list with its check boxes and
// pop-up menu, export and delete) and the options page, and the status bar with the key being
// searched. Finds and log lines reach the widgets in batches at each message pump.
// InstallRegSearchView makes it the way ShowRegSearch shows the window.

#include "shell/uRegSearchDLG.h"
#include "shell/ui/uSearchWindow.h"

class QCheckBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTreeWidget;

class TRegSearchDLGView : public TSearchWindow {
 public:
  explicit TRegSearchDLGView(TRegSearchDLG& AModel, QWidget* AParent = nullptr);
  ~TRegSearchDLGView() override;
  // Shows the model's state: controls, the status bar, the finds not shown yet (or all of them
  // after a change of the whole list), the waiting log lines.
  void Sync();

  QLineEdit* edSearchTest = nullptr;
  QPushButton *mbStart = nullptr, *mbStop = nullptr, *mbSave = nullptr;
  QPushButton *mbExpReg = nullptr, *mbDelKey = nullptr;
  QPlainTextEdit* LogMemo = nullptr;
  QTreeWidget* lvFoundKeys = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QCheckBox *cbSearchInHKLM = nullptr, *cbSearchInHKCU = nullptr, *cbSearchInHKCR = nullptr,
            *cbSearchInHKUS = nullptr;
  QCheckBox *cbSearchInKeyName = nullptr, *cbSearchInParamName = nullptr,
            *cbSearchInParamVal = nullptr;
  QStatusBar* StatusBar1 = nullptr;

 private:
  void ReadControls();
  void AppendRows(bool AAll);
  TRegSearchDLG& FModel;
  TSearchLogView* FLog = nullptr;
};

void InstallRegSearchView();
