// The main window's option state: how the option controls depend on one another, the treatment
// modes by detection class, the heuristic level, the mask lists, and Start, Stop, Pause and Exit.

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zNativeAPI.h"
#include "core/zStopSignal.h"
#include "core/zTranslateDB.h"
#include "engine/zQVTDriverN.h"
#include "rtl/SysUtils.h"
#include "shell/uMain.h"
#include "shell/uShellPlatform.h"

#ifdef QVT_SHELL_HAS_SCRIPTING
#include "scripting/zQvtUserScript.h"
#endif

namespace {

// Indexed by EvLevel(), 0 to 3. The entries are message keys, so they go through TranslateStr
// before they are shown.
const char16_t* const kEvLevelNames[4] = {u"$QVT1152", u"$QVT0427", u"$QVT1047", u"$QVT0381"};

// Appends to AList without clearing it. An unticked box or blank text adds nothing, whatever the
// other control holds.
void FillMaskList(const TCheckBoxState& ABox, const TEditState& AEdit, TStringList& AList) {
  if (!ABox.Checked || Trim(AEdit.Text).empty()) return;
  String text = AEdit.Text;
  for (char16_t& c : text)
    if (c == u';' || c == u' ') c = u',';
  // The closing comma ends the last piece, so the loop needs no tail case. "*.TXT; *.doc" becomes
  // "*.TXT,,*.doc," and yields "*.txt" and "*.doc"; the empty piece between them is dropped. A
  // mask cannot contain a blank, since blanks separate too.
  text += u',';
  size_t start = 0;
  for (size_t pos = text.find(u','); pos != String::npos; pos = text.find(u',', start)) {
    String piece = LowerCase(Trim(text.substr(start, pos - start)));
    if (!piece.empty()) AList.Add(piece);
    start = pos + 1;
  }
}

}  // namespace

using namespace ShellPlatform;

String TMain::GetCureModeStr() const { return cbDeleteVirus.Checked ? u"$QVT0108" : u"$QVT0178"; }

// Picks the treatment mode from the text before the first dot: "AdvWare.Win32.X" gives "advware"
// and so the index of cbModeAdvWare. ScanFileObject deletes on 1, asks the user on 2 and otherwise
// only reports, so a name without a class (0) is never deleted automatically.
Integer TMain::DeleteGroupEnabled(const String& AVirusName) const {
  size_t dot = AVirusName.find(u'.');
  if (dot == String::npos) return 0;
  String cls = Trim(LowerCase(AVirusName.substr(0, dot)));
  if (cls.empty()) return 0;
  auto in = [&cls](std::initializer_list<const char16_t*> words) {
    for (const char16_t* w : words)
      if (cls == w) return true;
    return false;
  };
  if (in({u"adware", u"advware"})) return cbModeAdvWare.ItemIndex;
  if (in({u"spy", u"spyware"})) return cbModeSpy.ItemIndex;
  if (in({u"porno", u"pornware", u"dialer"})) return cbModePornWare.ItemIndex;
  if (in({u"hacktool", u"exploit", u"ddos", u"constructor", u"hacktools"}))
    return cbModeHackTools.ItemIndex;
  if (in({u"riskware", u"risktool", u"downloader"})) return cbModeRiskWare.ItemIndex;
  // A class in none of the lists, such as "trojan", follows the virus mode.
  return cbModeVirus.ItemIndex;
}

void TMain::RefreshInterface() {
  const Integer level = EvLevel();
  lbEvLevel.Caption = (level >= 0 && level <= 3) ? TranslateStr(kEvLevelNames[level]) : String();
  cbExtEv.Enabled = level == 3;
  // The box must be cleared as well as disabled, because ScanFileObject reads only Checked.
  // Raising the level again does not bring the tick back.
  if (!cbExtEv.Enabled) cbExtEv.Checked = false;
  const bool treat = cbDeleteVirus.Checked;
  for (TComboBoxState* c : {&cbModeVirus, &cbModeAdvWare, &cbModeSpy, &cbModePornWare,
                            &cbModeHackTools, &cbModeRiskWare})
    c->Enabled = treat;
  cbInfected.Enabled = treat;
  cbExtFileDelete.Enabled = treat;
  // Index 1 scans all files, so include masks have no use. This must come before edIncludeFiles
  // takes its state from the box.
  if (rgFileTypes.ItemIndex == 1) {
    cbIncludeFiles.Checked = false;
    cbIncludeFiles.Enabled = false;
  } else {
    cbIncludeFiles.Enabled = true;
  }
  edIncludeFiles.Enabled = cbIncludeFiles.Checked;
  edExcludeFiles.Enabled = cbExcludeFiles.Checked;
  if (IsWinNT()) {
    cbAntiRootKitSystemUser.Enabled = cbCheckRootKit.Checked;
    cbAntiRootKitSystemKernel.Enabled = cbCheckRootKit.Checked;
    const bool guard = IsQVTGuardLoaded();
    mmSG_TurnOff.Enabled = guard;
    mmSG_TrustedRun.Enabled = guard;
    mmSG_TurnOn.Enabled = !guard;
    mmPMDriverInstall.Enabled = ProcessMonitorDriverPresent() && !ProcessMonitorDriverLoaded();
    mmPMDriverRemove.Enabled = !mmPMDriverInstall.Enabled;
    mmPMDriverUnloadRemove.Enabled = !mmPMDriverInstall.Enabled;
    // A loaded guard rules out the kernel option, overriding the state set above. The tick goes
    // too, since mbStartClick and RunStages test Checked alone.
    if (guard) {
      cbAntiRootKitSystemKernel.Checked = false;
      cbAntiRootKitSystemKernel.Enabled = false;
    } else {
      cbAntiRootKitSystemKernel.Enabled = cbCheckRootKit.Checked;
    }
  } else {
    cbAntiRootKitSystemKernel.Enabled = false;
    cbAntiRootKitSystemKernel.Checked = false;
    mmPMControl.Enabled = false;
    mmSG.Enabled = false;
  }
  StateChanged();
}

// mbStartClick calls this before the scan filter copies the lists. Both are emptied first because
// FillMaskList only appends.
void TMain::RefrechFilterList() {
  IncludeMackList.Clear();
  ExcludeMaskList.Clear();
  FillMaskList(cbIncludeFiles, edIncludeFiles, IncludeMackList);
  FillMaskList(cbExcludeFiles, edExcludeFiles, ExcludeMaskList);
}

// mbPause is left out on purpose of this switch: the stages enable it themselves while they can be
// paused.
void TMain::SetScanMode(bool AScanning) {
  mbStart.Enabled = !AScanning;
  mbStop.Enabled = AScanning;
  psScanZone.Enabled = !AScanning;
  gbSetup.Enabled = !AScanning;
  cbDeleteVirus.Enabled = !AScanning;
  cbInfected.Enabled = !AScanning;
  cbQuarantine.Enabled = !AScanning;
  sbDetailLogView.Enabled = !AScanning;
  StateChanged();
}

bool TMain::Script_Check(const String&) { return true; }

void TMain::OnFileCountThreadProgress(void*, Int64 FileCount, Int64, bool ScanComplete) {
  if (ScanComplete) {
    FFullScanFileCount = Integer(FileCount);
    return;
  }
  // Until the count is complete, the total stays at least 5000 ahead of the scan, so the progress
  // bar does not fill early. With 1000 scanned and 1200 counted it is 6000; with 9000 counted it
  // is 9000.
  if (FileCount - Int64(FScanCount) < 5000)
    FFullScanFileCount = FScanCount + 5000;
  else
    FFullScanFileCount = Integer(FileCount);
}

void TMain::cbCheckArchivesClick() {
  cbMaxArcSize.Enabled = cbCheckArchives.Checked;
  seMaxArcSize.Enabled = cbCheckArchives.Checked;
}

void TMain::cbRepGoodClick() { cbRepGoodCheck.Enabled = cbRepGood.Checked; }

void TMain::cbCheckLSPClick() { cbAutoRepairLSP.Enabled = cbCheckLSP.Checked; }

void TMain::mbPauseClick() {
  TEngineContext& ctx = EngineContext();
  // ScanWalkFolder waits while this flag is set but keeps pumping messages, which lets a second
  // click resume it.
  ctx.PAUSE = !ctx.PAUSE;
  mbPause.Down = ctx.PAUSE;
  StateChanged();
}

void TMain::mbStopScriptClick() {
#ifdef QVT_SHELL_HAS_SCRIPTING
  if (TQvtUserScript* host = MainUserScript()) host->SetStopF(true);
#endif
  RequestEngineStop();
}

bool TMain::CheckCanClose() {
  if (!IsQVTGuardLoaded()) return true;
  return TranslatedMessageDlg(u"$QVT0091", mtConfirmation, mbYesNo, 0) == mrYes;
}

void TMain::mmExitClick() {
  if (!CheckCanClose()) return;
  RemoveQVTGuardHooks();
  SetStopSignalsHonoured(true);  // the end is agreed: a stop signal now stops every long loop
  // Set before messages are pumped: mbStartClick clears STOP but refuses to run once this flag is
  // set.
  ExitRequested = true;
  RequestEngineStop();
  ProcessAppMessages();
  ProcessAppMessages();
  SleepMs(100);
  ProcessAppMessages();
  ProcessAppMessages();
  if (OnTerminateRequest) OnTerminateRequest();
}
