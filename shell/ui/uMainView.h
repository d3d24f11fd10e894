#pragma once
// The Qt view of the main window: widgets named after TMain's controls, kept in step with their
// states (SyncFromModel) and writing the user's input back into them before calling the window's
// handlers. The log is plain text, coloured by level.

#include <QMainWindow>
#include <functional>
#include <vector>

#include "shell/uControls.h"

class QAction;
class QCheckBox;
class QCloseEvent;
class QShowEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QEvent;
class QObject;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTextEdit;
class QTimer;
class QButtonGroup;
class QGroupBox;
class QHBoxLayout;
class QResizeEvent;
class TMain;
class TGUIShared;
class TZShellTreeWidget;

class TMainView : public QMainWindow {
  Q_OBJECT
 public:
  // The lines of the log that the window holds (the newest).
  static constexpr size_t kShownLogLines = 20000;

  TMainView(TMain& AMain, TGUIShared* AShared, QWidget* AParent = nullptr);
  ~TMainView() override;

  // Shows every control's state in its widget.
  void SyncFromModel();
  TMain& Model() { return FMain; }
  QTextEdit* LogMemo() const { return FLog; }
  TZShellTreeWidget* Tree() const { return FTree; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void BuildMenus();
  void BuildTreeMenu();
  // The folder box of the tree's "Select a folder..." (null when cancelled).
  QString AskFolder();
  // "Select a folder..." (the tree's menu and the button below it): the folder box, then the
  // folder ticked with its subfolders.
  void SelectFolderByName();
  QMenu* BuildTrayMenu();
  QWidget* BuildScanZonePage();
  QWidget* BuildScanParamsPage();
  QWidget* BuildScanOptionsPage();
  QWidget* BuildButtons();
  QHBoxLayout* BuildLogTools();
  QLabel* HelpLabel(TLabelState& AState, QWidget* AParent);
  QCheckBox* Check(TCheckBoxState& AState, std::function<void()> AAfter = {});
  QComboBox* Combo(TComboBoxState& AState);
  QPushButton* Button(TButtonState& AState, std::function<void()> AClick);
  QAction* Action(TMenuItemState& AState, std::function<void()> ATrigger);
  void BindTimer(TTimerState& AState, std::function<void()> AFire, bool ASingleShot);
  // Appends the memo's lines not shown yet, in one edit.
  void FlushLog();
  void Changed();

  TMain& FMain;
  TGUIShared* FShared;
  QTextEdit* FLog = nullptr;
  QTimer* FLogFlush = nullptr;
  size_t FLogShown = 0;  // lines of the memo the log shows
  TZShellTreeWidget* FTree = nullptr;
  QTabWidget* FPages = nullptr;
  QProgressBar* FProgress = nullptr;
  QLabel* FPanels[3] = {};
  // The least size the window is given; it grows to what its controls need in the language.
  QSize FLeastSize;
  std::vector<std::function<void()>> FSyncers;
  bool FSyncing = false;
  bool FShown = false;
  bool FTrayAvailable = false;
};
