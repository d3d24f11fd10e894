// The main window's menu commands and tool buttons: the tool windows it opens, the log save and
// clear, the file checks and digests, file deletion, profiles, the self-guard and process-monitor
// driver commands, help and About.

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zGUIShared.h"
#include "core/zHash.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zQuarantine.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "core/zWinTrust.h"
#include "engine/zAutoUpdate.h"
#include "engine/zQVTDriver.h"
#include "engine/zQVTDriverN.h"
#include "engine/zQVTDriverRK.h"
#include "engine/zVirFileList.h"
#include "platform/WinFile.h"
#include "platform/WinProcessStart.h"
#include "platform/WinShell.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "rtl/Variants.h"
#include "shell/uAboutDLG.h"
#include "shell/uAutoQurantine.h"
#include "shell/uAutoUpdate.h"
#include "shell/uCookiesSearch.h"
#include "shell/uExecProcessDLG.h"
#include "shell/uExtLogView.h"
#include "shell/uFileDeleteModeDLG.h"
#include "shell/uFileSearchDLG.h"
#include "shell/uInfectedView.h"
#include "shell/uKeyloggerManager.h"
#include "shell/uLast.h"
#include "shell/uMain.h"
#include "shell/uProcessView.h"
#include "shell/uQurantineByList.h"
#include "shell/uRegSearchDLG.h"
#include "shell/uRepairWizard.h"
#include "shell/uRunScriptDLG.h"
#include "shell/uScriptListDLG.h"
#include "shell/uSelectDeletedFile.h"
#include "shell/uSetup.h"
#include "shell/uShellPlatform.h"
#include "shell/uStdManagerExecute.h"
#include "shell/uSysCheck.h"
#include "shell/uZozizirDLG.h"

namespace {

// The file of the file checks and digests; empty when none was chosen.
String ChooseFile() { return ExecuteFileOpenDialog(u"$QVT2819", u"$QVT0159", String()); }

// A file check's result: the box, then the log line at the result's level.
void ReportFileCheck(const String& AFileName, const String& AText, Integer ALevel) {
  TranslatedShowMessage(AText);
  AddToLog(u"$QVT1109: " + LogFileName(AFileName) + u". $QVT0928: " + AText, ALevel);
}

// The digest of a chosen file: the box with its middle text, then the log line with its own.
void ReportDigest(String (*ADigest)(const String&), const String& ABoxText,
                  const String& ALogText) {
  const String name = ChooseFile();
  if (name.empty()) return;
  String digest = ADigest(name);
  if (digest.empty()) digest = u"?";
  TranslatedShowMessage(u"$QVT1109: " + DisplayFileName(name) + ABoxText + digest);
  AddToLog(u"$QVT1109: " + LogFileName(name) + ALogText + digest, ltPlain);
}

String FileMD5(const String& AFileName) { return CachedCalkFileMD5(AFileName, false); }

// Switching a driver on writes its file into the examined machine: the user is asked first, the
// question naming the file and that it goes again with the switch. Where no driver of the program
// can load nothing is written (the switch says so itself): nothing to ask.
bool DriverWriteAgreed(const String& AFile, const char16_t* AWrites, const char16_t* AQuestion) {
  if (!DriverInstallAllowed(false)) return true;
  return TranslatedMessageDlg(
             String(AWrites) + u" " + DisplayFileName(AFile) + u" $QVT6841 " + AQuestion,
             mtConfirmation, mbYesNo, 0) == mrYes;
}

// A driver file that should have gone with its switch and did not is said.
void SayDriverFileLeft(const String& AFile) {
  if (DriverInstallAllowed(false) && !Trim(AFile).empty() && !FileIsMissing(AFile))
    AddToLog(u"$QVT6845 " + LogFileName(AFile), ltError);
}

// The answer of a process-monitor removal.
void ReportPMRemoval(Integer AResult) {
  if (AResult == 0)
    TranslatedShowMessage(u"$QVT0233");
  else if (AResult == 7)
    TranslatedShowMessage(u"$QVT0235");
  else
    TranslatedShowMessage(u"$QVT0684 " + IntToStr(AResult));
}

}  // namespace

void TMain::InitMenuControls() {
  struct Caption {
    TMenuItemState* item;
    const char16_t* text;
  } captions[] = {
      {&mmSysCheck, u"$QVT0322"},
      {&mmRepairSystem, u"$QVT0145"},
      {&mmBackup, u"$QVT1186"},
      {&mmZozizir, u"$QVT0906"},
      {&mmWizards, u"$QVT1245"},
      {&mmStdScripts, u"$QVT1048"},
      {&mmRunScript, u"$QVT0189"},
      {&mmAutoUpdate, u"$QVT0550"},
      {&mmExtLogView, u"$QVT0862"},
      {&mmSaveLog, u"$QVT1032"},
      {&mmCleanLog, u"$QVT0626"},
      {&mmShowInfected, u"$QVT0859"},
      {&mmShowQuarantine, u"$QVT0858"},
      {&mmQrByList, u"$QVT0225"},
      {&mmAutoQurantine, u"$QVT0039"},
      {&mmDelFile, u"$QVT0611"},
      {&mmSaveSetupProfile, u"$QVT1033"},
      {&mmLoadProfile, u"$QVT0256"},
      {&mmAdvancedMode, u"$QVT2107"},
      {&mmProcessView, u"$QVT0211"},
      {&mmServiceView, u"$QVT0212"},
      {&mmKernelModules, u"$QVT0430"},
      {&mmKeyloggerManager, u"$QVT0394"},
      {&mmRegSearch, u"$QVT0757"},
      {&mmFileSearch, u"$QVT0776"},
      {&mmCookiesSearch, u"$QVT0748"},
      {&mmAutoruns, u"$QVT0391"},
      {&mmBHOManager, u"$QVT0398"},
      {&mmCplManager, u"$QVT0393"},
      {&mmExplorerExtManager, u"$QVT0399"},
      {&mmPrintExtManager, u"$QVT0400"},
      {&mmTaskScheduler, u"$QVT0395"},
      {&mmProtocol, u"$QVT0396"},
      {&mmDownloadedProgramFiles, u"$QVT0389"},
      {&mmActiveSetup, u"$QVT0388"},
      {&mmBITS, u"$QVT1911"},
      {&mmInstalledProg, u"$QVT1922"},
      {&mmLSPView, u"$QVT0390"},
      {&mmLSPNameSpace, u"$QVT0788"},
      {&mmLSPProtocol, u"$QVT0789"},
      {&mmHostsManager, u"$QVT0401"},
      {&mmOpenPortsManager, u"$QVT0606"},
      {&mmNetShares, u"$QVT0563"},
      {&N19, u"$QVT0959"},
      {&N21, u"$QVT0024"},
      {&MsConfig1, u"$QVT0020"},
      {&QVT016351, u"$QVT1635"},
      {&mmGoodCheck, u"$QVT0810"},
      {&mmCheckWintrust, u"$QVT0808"},
      {&mmCalkHash, u"$QVT1876"},
      {&mmMD5, u"MD5"},
      {&mmSHA1, u"SHA1"},
      {&mmSHA256, u"SHA256"},
      {&mmSG, u"$QVT7614"},
      {&mmSG_TurnOn, u"$QVT0110"},
      {&mmSG_TrustedRun, u"$QVT0283"},
      {&mmSG_TurnOff, u"$QVT0605"},
      {&mmPMControl, u"$QVT7615"},
      {&mmPMDriverInstall, u"$QVT1106"},
      {&mmPMDriverRemove, u"$QVT1085"},
      {&mmPMDriverUnloadRemove, u"$QVT1086"},
      {&mmHelp1, u"$QVT1041"},
      {&mmHelp2, u"$QVT1010"},
      {&mmAbout, u"$QVT0529"},
  };
  for (const Caption& c : captions) c.item->Caption = c.text;
  mmFile.Caption = u"$QVT1109";
  mmService.Caption = u"$QVT0945";
  mmHelp.Caption = u"$QVT1041";
  sbDetailLogView.Hint = u"$QVT0862";
  sbAutoUpdate.Hint = u"$QVT0550";
  SpeedButton1.Hint = u"$QVT0626";
  SpeedButton2.Hint = u"$QVT1032";
  struct Label {
    TLabelState* label;
    const char16_t* caption;
    Integer tag;
  } labels[] = {{&lbClassVir, u"$QVT0105:", 1},
                {&Label3, u"$QVT7616:", 2},
                {&Label4, u"$QVT7617:", 3},
                {&Label8, u"$QVT7618:", 4},
                {&Label5, u"$QVT7619:", 5},
                {&Label6, u"$QVT7620:", 6},
                {&Label2, u"?", 7},
                {&Label1, u"?", 8},
                {&Label9, u"?", 9}};
  for (const Label& l : labels) {
    l.label->Caption = l.caption;
    l.label->Tag = l.tag;
  }
}

TGUILink TMain::MainGUILink() {
  return [this](void* sender, Integer op, const String& msg, const String& param, Variant& res) {
    return GUILink(sender, op, msg, param, res);
  };
}

TSetupLink TMain::MainSetupLink() {
  return [this](void* sender, const String& setting) { return SetupLink(sender, setting); };
}

// ---- menu mmFile ----

void TMain::mmSysCheckClick() { ShowSysCheckDialog(MainGUILink(), MainSetupLink()); }
void TMain::mmZozizirClick() { ShowZozizirDialog(MainGUILink(), MainSetupLink()); }
void TMain::mmWizardsClick() { ShowRepairWizard(); }
void TMain::mmAutoUpdateClick() { ShowAutoUpdateDialog(); }
void TMain::mmExtLogViewClick() { ExtLogView().Execute(MainGUILink(), MainSetupLink()); }

void TMain::mmSaveLogClick() {
  const String name = ExecuteFileSaveDialog(u"$QVT1027", u"$QVT1058", u"qvt_log", u"txt");
  if (name.empty()) return;
  try {
    TStringList lines;
    for (const TLogLine& line : reLogMemo.Lines) lines.Add(line.Text);
    SaveLogText(name, lines);
  } catch (const Exception&) {
    // The log stays as it is; the user learns that the file is not there.
    TranslatedErrorMessage(u"$QVT2102 " + name);
  }
}

void TMain::mmCleanLogClick() {
  if (!ConfirmLoss(u"$QVT7613")) return;
  reLogMemo.Clear();
  if (TVirFileList* list = EngineContext().VirFileList.get()) list->Clear();
}

void TMain::mmQrByListClick() { ShowQuarantineByListDialog(); }
void TMain::mmAutoQurantineClick() { ShowAutoQuarantineDialog(); }

void TMain::mmDelFileClick() {
  if (!mmDelFile.Enabled) return;  // this computer: no deletion at reboot (the hint says so)
  String name = ShowSelectDeletedFileDialog();
  if (name.empty()) return;
  AddToLog(u"$QVT0611 " + LogFileName(name), ltFinding);
  Integer mode = 0;
  bool quarantine = false;
  ShowFileDeleteModeDialog(mode, quarantine);
  if (mode == 0) return;
  name = ReplaceStr(name, u"\"", u"");
  // Nothing is deleted that was not kept first when the user asked for it (the copy routine
  // logs why the copy failed).
  if (quarantine && !CopyToInfected(name, u"$QVT0376", u"Quarantine")) return;
  if (!QVTDeleteFile(name, true)) AddToLog(u"$QVT2109 " + LogFileName(name), ltError);
  if (mode == 2) {
    TStringList files;
    files.Add(name);
    CleanRegistryAfterDeletion(files, MainSetupLink(), MainGUILink());
  }
}

void TMain::mmSaveSetupProfileClick() {
  const String name = ExecuteFileSaveDialog(u"$QVT1028", u"$QVT0873", u"qvt_profile", u"prf");
  if (name.empty()) return;
  try {
    TStringList lines;
    CreateSetupProfile(*this, lines);
    lines.SaveToFile(name, ShellSettings().UnicodeDef ? TEncoding::UTF8 : TEncoding::ANSI);
  } catch (const Exception&) {
    AddToLog(u"$QVT2102 " + LogFileName(name), ltError);
  }
}

void TMain::mmLoadProfileClick() {
  const String name = ExecuteFileOpenDialog(u"$QVT2820", u"$QVT0873", u"prf");
  if (name.empty() || !ShellPlatform::FileExistsOnMachine(name)) return;
  // Read as the start reads a profile, and held to its rules: a line the program does not take
  // is said (in the log and in a box) and left out; the others are applied, and the window shows
  // what they set.
  TStringList read, lines;
  String problem;
  if (!ReadProgramFile(name, read, problem)) {
    AddToLog(problem, ltError);
    TranslatedMessageDlg(problem, mtError, MsgDlgBit(mbOK), 0);
    return;
  }
  String refused;
  for (int i = 0; i < read.Count(); ++i) {
    const String why = ProfileLineRefusal(read[i]);
    if (why.empty()) {
      lines.Add(read[i]);
      continue;
    }
    const String message = ProfileLineMessage(why, name, i + 1, Trim(read[i]));
    AddToLog(message, ltError);
    AppendWithSeparator(refused, message, u"\r\n");
  }
  ProcessSetup(*this, lines);
  RefreshInterface();
  if (!refused.empty()) TranslatedMessageDlg(refused, mtError, MsgDlgBit(mbOK), 0);
}

// ---- menu mmService ----

void TMain::mmProcessViewClick() { ShowProcessView(); }
void TMain::mmKeyloggerManagerClick() { ShowKeyloggerManager(); }
void TMain::mmFileSearchClick() { ShowFileSearchDialog(MainGUILink(), MainSetupLink()); }
void TMain::mmRegSearchClick() { ShowRegSearch(String()); }
void TMain::mmCookiesSearchClick() { ShowCookiesSearch(); }

// ---- the script editor and the script list dialogs ----

void TMain::mmRunScriptClick() { ShowRunScriptDialog(); }
void TMain::mmStdScriptsClick() { ShowStdScriptsDialog(); }
void TMain::mmBackupClick() { ShowBackupScriptsDialog(); }
void TMain::mmRepairSystemClick() { ShowSysRepairDialog(MainSetupLink()); }

void TMain::mmServiceViewClick() { ShowServiceManager(); }
void TMain::mmKernelModulesClick() { ShowKernelObjectsManager(); }
void TMain::mmAutorunsClick() { ShowAutorunManager(); }
void TMain::mmBHOManagerClick() { ShowBHOManager(); }
void TMain::mmCplManagerClick() { ShowCPLManager(); }
void TMain::mmExplorerExtManagerClick() { ShowExplorerExtManager(); }
void TMain::mmPrintExtManagerClick() { ShowPrintExtManager(); }
void TMain::mmTaskSchedulerClick() { ShowTaskSchedulerManager(); }
void TMain::mmProtocolClick() { ShowProtocolsManager(); }
void TMain::mmDownloadedProgramFilesClick() { ShowDPFManager(); }
void TMain::mmActiveSetupClick() { ShowActiveSetupManager(); }
void TMain::mmBITSClick() { ShowBITSManager(); }
void TMain::mmInstalledProgClick() { ShowInstalledProgManager(); }
void TMain::mmLSPNameSpaceClick() { ShowSPINameSpaceManager(); }
void TMain::mmLSPProtocolClick() { ShowSPIProtocolManager(); }
void TMain::mmHostsManagerClick() { ShowHostsManager(); }
void TMain::mmOpenPortsManagerClick() { ShowOpenPortsManager(); }
void TMain::mmNetSharesClick() { ShowNetSharesManager(); }

void TMain::N21Click() { ShellExecuteFile(u"regedit.exe", String(), String(), win::SW_SHOWNORMAL); }
void TMain::MsConfig1Click() {
  ShellExecuteFile(u"msconfig.exe", String(), String(), win::SW_SHOWNORMAL);
}
void TMain::QVT016351Click() {
  ShellExecuteFile(u"sfc.exe", u"/scannow", String(), win::SW_SHOWNORMAL);
}

void TMain::mmGoodCheckClick() {
  const String name = ChooseFile();
  if (name.empty()) return;
  if (CachedCheckFileSign(name, false, false) == 0)
    ReportFileCheck(name, u"$QVT1120", ltGood);
  else
    ReportFileCheck(name, u"$QVT1118", ltPlain);
}

void TMain::mmCheckWintrustClick() {
  const String name = ChooseFile();
  if (name.empty()) return;
  if (WinTrustCheckFile(name, ShellSettings().WinTrustLevel))
    ReportFileCheck(name, u"$QVT1122", ltGood);
  else
    ReportFileCheck(name, u"$QVT1119", ltPlain);
}

void TMain::mmMD5Click() { ReportDigest(&FileMD5, u". $QVT1609 = ", u". $QVT1609: "); }
void TMain::mmSHA1Click() { ReportDigest(&GetFileSHA1, u". SHA1 = ", u". SHA1: "); }
void TMain::mmSHA256Click() { ReportDigest(&CalkFileSHA256, u". SHA256 = ", u". SHA256: "); }

// ---- menus mmSG and mmPMControl ----

void TMain::mmSG_TurnOnClick() {
  const String file = QVTDriverSG().DriverFile();
  if (!DriverWriteAgreed(file, u"$QVT6840", u"$QVT6842")) return;
  if (EnableQVTGuard()) {
    TranslatedShowMessage(u"$QVT0007");
  } else {
    TranslatedErrorMessage(u"$QVT0641");
    SayDriverFileLeft(file);
  }
  RefreshInterface();
}

void TMain::mmSG_TurnOffClick() {
  if (DisableQVTGuard())
    TranslatedShowMessage(u"$QVT0008");
  else
    TranslatedErrorMessage(u"$QVT0669");
  SayDriverFileLeft(QVTDriverSG().DriverFile());
  RefreshInterface();
}

void TMain::mmSG_TrustedRunClick() {
  String program, params;
  if (!ShowExecProcessDialog(program, params)) return;
  SetQVTGuardRestrictedMode(true);
  try {
    // The program path in quotes: a path with blanks starts that program, not a shorter one.
    String commandLine = u"\"" + program + u"\" " + params;
    win::STARTUPINFOW si;
    si.dwFlags = win::STARTF_USESHOWWINDOW;
    si.wShowWindow = 4;  // SW_SHOWNOACTIVATE
    win::PROCESS_INFORMATION pi;
    if (win::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, win::FALSE,
                            win::CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr, &si, &pi)) {
      win::CloseHandle(pi.hThread);
      win::CloseHandle(pi.hProcess);
    } else {
      AddToLog(u"$QVT2108 " + program, ltError);
    }
  } catch (...) {
    AddToLog(u"$QVT2108 " + program, ltError);
  }
  SetQVTGuardRestrictedMode(false);
}

// (The view shows the wait cursor while these run.)
Integer TMain::InstallPMDriver() {
  try {
    return StartPMDriver();
  } catch (...) {
    return 3;
  }
}

Integer TMain::UninstallPMDriver(bool AUnload) {
  if (!EngineContext().DriverRK) return 10;
  try {
    return StopPMDriver(AUnload);
  } catch (...) {
    return 3;
  }
}

void TMain::mmPMDriverInstallClick() {
  const TQVTDriverRK* pm = EngineContext().DriverRK.get();
  const String file = pm ? pm->DriverFile() : String();
  if (pm && !DriverWriteAgreed(file, u"$QVT6843", u"$QVT6844")) return;
  if (InstallPMDriver() == 0) {
    TranslatedShowMessage(u"$QVT0236");
  } else if (pm && DriverInstallAllowed(false)) {
    // A driver that was written and did not start is not left behind: its file and service go.
    UninstallPMDriver(false);
    SayDriverFileLeft(file);
  }
  RefreshInterface();
}

void TMain::mmPMDriverRemoveClick() {
  ReportPMRemoval(UninstallPMDriver(false));
  if (const TQVTDriverRK* pm = EngineContext().DriverRK.get()) SayDriverFileLeft(pm->DriverFile());
  RefreshInterface();
}

void TMain::mmPMDriverUnloadRemoveClick() {
  Integer result = UninstallPMDriver(true);
  // A driver that does not let itself be unloaded still goes: its file and service are removed,
  // and it is gone after the next start (the answer 7).
  if (result == 1 || result == 2) result = UninstallPMDriver(false);
  ReportPMRemoval(result);
  if (const TQVTDriverRK* pm = EngineContext().DriverRK.get()) SayDriverFileLeft(pm->DriverFile());
  RefreshInterface();
}

// ---- menu mmHelp and the help labels ----

void TMain::mmHelp1Click() { ShowHelpTopic(u"t_main_1"); }
void TMain::mmHelp2Click() { ShowHelpTopic(String()); }
void TMain::mmAboutClick() { ShowAboutDialog(); }

void TMain::HelpLabelClick(Integer ATag) {
  static const char16_t* kTopics[9] = {
      u"t_klass_vir",      u"t_klass_adware",   u"t_klass_spy",
      u"t_klass_pornware", u"t_klass_hijacker", u"t_klass_riskware",
      u"term_ha",          u"term_rootkit",     u"term_lsp"};
  if (ATag >= 1 && ATag <= 9) ShowHelpTopic(kTopics[ATag - 1]);
}

// ---- advanced mode ----

void TMain::ShowAdvancedItems(bool AOn) {
  for (TMenuItemState* m : {&mmSysCheck, &mmRepairSystem, &mmDelFileDiv, &mmDelFile,
                            &mmSetupProfileDiv, &mmSaveSetupProfile, &mmLoadProfile, &mmService,
                            &mmSG, &mmPMControl, &mmAutoQurantine, &mmExtLogView})
    m->Visible = AOn;
  gbSetup.Visible = AOn;
  tsScanParams.Visible = AOn;
  tsScanOptions.Visible = AOn;
}

void TMain::mmAdvancedModeClick() {
  mmAdvancedMode.Checked = !mmAdvancedMode.Checked;
  ShowAdvancedItems(mmAdvancedMode.Checked);
  // Treatment can be switched on once its group is shown (not while a scan runs).
  if (mmAdvancedMode.Checked && !ScanInProgress) cbDeleteVirus.Enabled = true;
  RefreshInterface();
  SaveAdvancedMode();
}

String TMain::SettingsFileName() { return UpdateSettingsFileName(); }

void TMain::LoadAdvancedMode() {
  // Read once, as the program's other own files (bounded, never blocking); a file that is not
  // there leaves the mode off, one that cannot be read is said.
  TStringList lines;
  String problem;
  if (!ReadProgramFile(SettingsFileName(), lines, problem)) {
    if (!StartsStr(u"$QVT3103 ", problem)) TellStart(problem);
    return;
  }
  TMemIniFile ini;
  ini.SetStrings(lines);
  if (!ini.ReadBool(u"Main", u"AdvancedMode", false) || mmAdvancedMode.Checked) return;
  mmAdvancedMode.Checked = true;
  ShowAdvancedItems(true);
  if (!ScanInProgress) cbDeleteVirus.Enabled = true;
  RefreshInterface();
}

void TMain::SaveAdvancedMode() {
  const String file = SettingsFileName();
  const bool on = mmAdvancedMode.Checked;
  String why;
  if (!UpdateSettingsFile(
          file, [on](TCustomIniFile& ini) { ini.WriteBool(u"Main", u"AdvancedMode", on); }, &why)) {
    // The mode holds for this run; the next start does not know it, which is said.
    AddToLog(u"$QVT7031 " + LogFileName(file) + u" (" + why + u")", ltError);
  }
}

Integer TMain::StatusPanelWidth(Integer AWindowWidth) {
  return AWindowWidth <= 650 ? 400 : AWindowWidth - 250;
}

// ---- the store browsers ----

void TMain::mmShowInfectedClick() { ShowInfectedView(u"Infected", u"$QVT0016"); }
void TMain::mmShowQuarantineClick() { ShowInfectedView(u"Quarantine", u"$QVT0325"); }
