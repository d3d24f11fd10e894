#pragma once
// TTxtLogView: a window that shows a text (the cookie search shows its findings in it).

#include <functional>

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

class TTxtLogView {
 public:
  String Caption = u"$QVT0863";
  TStringList TextMemo;
  Word ModalResult = 0;

  // Sets the caption, copies the lines and shows the window; true only when closed with OK (the
  // window has no OK button, so closing it answers false).
  bool Execute(const TStrings& AText, const String& ACaption);
};

using TTxtLogViewService = std::function<void(TTxtLogView& AWindow)>;
void SetTxtLogViewService(TTxtLogViewService AService);
bool HasTxtLogViewService();
bool ShowTextReport(const TStrings& AText, const String& ACaption);
