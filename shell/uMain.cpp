// The main window's state: its controls at creation, the creation and shutdown sequence, the log
// display, the message filter and the exit code.

#include "shell/uMain.h"

namespace {
TMain* gMainForm = nullptr;
}

TShellGlobals& ShellGlobals() {
  static TShellGlobals globals;
  return globals;
}

TMain* MainForm() { return gMainForm; }
void SetMainForm(TMain* AMain) { gMainForm = AMain; }

TMain::TMain() { InitControls(); }

TMain::~TMain() {
  if (gMainForm == this) gMainForm = nullptr;
}

void TMain::InitControls() {
  Main.Caption = u"$QVT0063";
  auto box = [](TCheckBoxState& c, const char16_t* caption, bool checked) {
    c.Caption = caption;
    c.Checked = checked;
  };
  box(cbCheckRootKit, u"$QVT0210", true);
  box(cbAntiRootKitSystemUser, u"$QVT0077", false);
  box(cbAntiRootKitSystemKernel, u"$QVT0076", false);
  cbAntiRootKitSystemKernel.Hint = u"$QVT0126";
  box(cbCheckProcess, u"$QVT0840 ", true);
  box(cbEvSysCheck, u"$QVT1150 ", true);
  box(cbEvSysIPU, u"$QVT0773", true);
  box(cbCheckLSP, u"$QVT0841", true);
  box(cbAutoRepairLSP, u"$QVT0042", false);
  box(cbKeyloggerSearch, u"$QVT0761", true);
  box(cbSearchTrojanPorts, u"$QVT0772", false);
  box(cbAutoFixSysProblems, u"$QVT1633", false);
  rgFileTypes.Caption = u" $QVT1064 ";
  rgFileTypes.Items = {u"$QVT0790", u"$QVT0158", u"$QVT1127"};
  rgFileTypes.ItemIndex = 0;
  box(cbIncludeFiles, u"$QVT0107:", false);
  box(cbExcludeFiles, u"$QVT0313:", false);
  box(cbRepGood, u"$QVT0624", false);
  box(cbRepGoodCheck, u"$QVT0846", false);
  cbRepGoodCheck.Enabled = false;
  box(cbCheckArchives, u"$QVT0839", true);
  box(cbMaxArcSize, u"$QVT0483", true);
  seMaxArcSize.Value = 5;
  box(cbCheckNTFSStream, u"$QVT0842", true);
  tbEvLevel.Min = 0;
  tbEvLevel.Max = 3;
  tbEvLevel.Position = 1;
  tbEvLevel.Hint = u"$QVT0908";
  box(cbExtEv, u"$QVT0901", false);
  box(cbDeleteVirus, u"$QVT0193:", false);
  cbDeleteVirus.Enabled = false;
  for (TComboBoxState* c : {&cbModeVirus, &cbModeAdvWare, &cbModeSpy, &cbModePornWare,
                            &cbModeRiskWare}) {
    c->Items = {u"$QVT1067", u"$QVT1097", u"$QVT1042"};
    c->ItemIndex = 1;
  }
  cbModeRiskWare.ItemIndex = 0;
  cbModeHackTools.Items = {u"$QVT1067", u"$QVT0379", u"$QVT1042"};
  cbModeHackTools.ItemIndex = 0;
  box(cbExtFileDelete, u"$QVT1153", true);
  box(cbInfected, u"$QVT0373", false);
  cbInfected.Enabled = false;
  box(cbQuarantine, u"$QVT0372", false);
  mbStart.Caption = u"$QVT0882";
  mbPause.Caption = u"$QVT0699";
  mbStop.Caption = u"$QVT1053";
  mbPause.Enabled = false;
  mbStop.Enabled = false;
  mbStopScript.Visible = false;
  TrayIcon.Visible = false;
  mmStart.Caption = u"$QVT0284";
  mmPause.Caption = u"$QVT0700";
  mmStop.Caption = u"$QVT0598";
  mmExit.Caption = u"$QVT0195";
  mmSelectHDD.Caption = u"$QVT0175";
  mmSelectHDD.Tag = 1;
  mmSelectCDROM.Caption = u"$QVT0174";
  mmSelectCDROM.Tag = 2;
  mmSelectFDD.Caption = u"$QVT0176";
  mmSelectFDD.Tag = 3;
}
