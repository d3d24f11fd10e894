#pragma once
// The detection action dialog: when a scan with treatment on finds a virus whose class is in the
// "ask" mode, the user chooses per file: report only (0), delete (1) or stop the scan (10).
// TDeleteModeDLG holds the dialog's state and its answer rule without Qt; the Qt view
// (shell/ui/uDeleteModeDLGView.h) shows it. ShowDeleteModeDLG goes through one service that the
// shell sets to the Qt view and tests set to their own answers.

#include <functional>

#include "rtl/RtlTypes.h"

enum : Integer { dmReportOnly = 0, dmDelete = 1, dmStopScan = 10 };

class TDeleteModeDLG {
 public:
  // What Execute shows: the two bold labels.
  String lbFileName;
  String lbVirusName;
  // The two radio buttons; rbLog is selected at creation.
  bool rbLog = true;
  bool rbDelete = false;
  // The modal result the dialog was closed with (core/zMsgDlg.h: mrOk, mrCancel, mrNo; 0 closed
  // otherwise).
  Word ModalResult = 0;

  // Fills the labels; the view shows them and sets ModalResult and the radio buttons.
  void Prepare(const String& AFileName, const String& AVirusName);
  // 10 after the stop button (mrNo), 1 after OK with rbDelete, 0 in every other case.
  Integer Answer() const;
};

// Shows one question and answers 0, 1 or 10. The service gets a prepared dialog, shows it
// modally and fills ModalResult and the radio buttons. Without a service, and when no one can
// answer (no display: an unattended run), the answer is 0: report only, the scan goes on.
using TDeleteModeDLGService = std::function<void(TDeleteModeDLG& ADialog)>;
void SetDeleteModeDLGService(TDeleteModeDLGService AService);
bool HasDeleteModeDLGService();
Integer ShowDeleteModeDLG(const String& AFileName, const String& AVirusName);
// The service's answer where nobody can answer: the scan goes on with the detection reported
// only, and the log says which question went unanswered.
void AnswerDeleteModeUnattended(TDeleteModeDLG& ADialog);
