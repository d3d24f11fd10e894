/*
 * Hands a text and a caption to the installed window service and turns the window's ModalResult
 * into a yes or no.
 */
#include "shell/uTxtLogView.h"

#include "core/zMsgDlg.h"

namespace {
TTxtLogViewService& Service() {
  static TTxtLogViewService s;
  return s;
}
}  // namespace

bool TTxtLogView::Execute(const TStrings& AText, const String& ACaption) {
  Caption = ACaption;
  TextMemo.Assign(AText);
  // Cleared first, so a reused window cannot repeat its last answer.
  ModalResult = 0;
  if (Service()) Service()(*this);
  return ModalResult == mrOk;
}

void SetTxtLogViewService(TTxtLogViewService AService) { Service() = std::move(AService); }
bool HasTxtLogViewService() { return bool(Service()); }

bool ShowTextReport(const TStrings& AText, const String& ACaption) {
  TTxtLogView window;
  return window.Execute(AText, ACaption);
}
