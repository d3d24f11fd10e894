#pragma once
// The Qt view of the cookie search window (form "CookiesSearch") over TCookiesSearch: the
// fragments with Start, Stop and Save, the log page, the cookies page (the list and the button that
// shows a cookie's text) and the options page (browsers and decodings). InstallCookiesSearchView
// makes it the way ShowCookiesSearch shows the window.

#include "shell/uCookiesSearch.h"
#include "shell/ui/uSearchWindow.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

class TCookiesSearchView : public TSearchWindow {
 public:
  explicit TCookiesSearchView(TCookiesSearch& AModel, QWidget* AParent = nullptr);
  ~TCookiesSearchView() override;
  void Sync();

  QLineEdit* edSearchTest = nullptr;
  QPushButton *mbStart = nullptr, *mbStop = nullptr, *sbSave = nullptr, *BitBtn1 = nullptr;
  QPlainTextEdit* LogMemo = nullptr;
  QTreeWidget* lvFoundCookies = nullptr;
  QCheckBox *cbCheckExplorer = nullptr, *cbCheckFirefox = nullptr;
  QCheckBox *cbCodeBase64 = nullptr, *cbCodeUUE = nullptr, *cbCodeURL = nullptr,
            *cbCodeQP = nullptr;

 private:
  void ReadControls();
  void AppendRows(bool AAll);
  TCookiesSearch& FModel;
  TSearchLogView* FLog = nullptr;
};

void InstallCookiesSearchView();
