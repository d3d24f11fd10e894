#pragma once
// TExecProcessDLG: the program (and its parameters) that the self-guard starts as trusted.

#include <functional>

#include "rtl/RtlTypes.h"
#include "shell/uControls.h"

class TExecProcessDLG {
 public:
  TExecProcessDLG();
  String Caption = u"$QVT0278";
  String HelpKeyword = u"SystemGuard_Main";
  String ProgramFilter = u"$QVT0801";  // the browse button's filter
  TEditState feProgramm{u"feProgramm"};
  TEditState edCmdLine{u"edCmdLine"};
  TButtonState mbOk{u"mbOk"};
  Word ModalResult = 0;

  // OK is enabled exactly while the trimmed program text is not empty.
  void feProgrammChange();
  // Empties both edits and shows the dialog through the service; true when it closed with OK.
  bool Execute();
};

using TExecProcessDLGService = std::function<void(TExecProcessDLG& ADialog)>;
void SetExecProcessDLGService(TExecProcessDLGService AService);
bool HasExecProcessDLGService();
// True only after OK with a program; AProgram and AParams are then the trimmed texts.
bool ShowExecProcessDialog(String& AProgram, String& AParams);
