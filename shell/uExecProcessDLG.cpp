/*
 * Asks for a program and its parameters through a registered service and hands back the trimmed
 * texts after OK.
 */
#include "shell/uExecProcessDLG.h"

#include "core/zMsgDlg.h"
#include "rtl/SysUtils.h"

namespace {
TExecProcessDLGService& Service() {
  static TExecProcessDLGService s;
  return s;
}
}  // namespace

TExecProcessDLG::TExecProcessDLG() {
  feProgramm.Caption = u"$QVT0797:";
  edCmdLine.Caption = u"$QVT0351:";
  mbOk.Caption = u"OK";
  feProgrammChange();
}

void TExecProcessDLG::feProgrammChange() { mbOk.Enabled = !Trim(feProgramm.Text).empty(); }

bool TExecProcessDLG::Execute() {
  feProgramm.Text.clear();
  edCmdLine.Text.clear();
  // Clearing the text in code does not update the OK button, so its state is worked out again
  // here.
  feProgrammChange();
  ModalResult = 0;
  if (Service()) Service()(*this);
  return ModalResult == mrOk;
}

void SetExecProcessDLGService(TExecProcessDLGService AService) { Service() = std::move(AService); }
bool HasExecProcessDLGService() { return bool(Service()); }

bool ShowExecProcessDialog(String& AProgram, String& AParams) {
  TExecProcessDLG dlg;
  if (!dlg.Execute()) return false;
  AProgram = Trim(dlg.feProgramm.Text);
  AParams = Trim(dlg.edCmdLine.Text);
  // The view could close with mrOk despite blank text, so the program is checked again.
  return !AProgram.empty();
}
