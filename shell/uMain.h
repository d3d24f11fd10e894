#pragma once
// TMain, the main window without Qt: its fields, the states of its controls and its logic. The Qt
// view (uMainView) shows these states and forwards the user's input to the handlers here. The
// methods are spread over several units, each group marked below with the unit that defines it.

#include <functional>
#include <memory>
#include <vector>

#include "core/zLogSystem.h"
#include "engine/zQVTDecompress.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"
#include "shell/ZShellTree.h"
#include "shell/uControls.h"

class TProcessInfo;
namespace platform {
class WalkFolder;
struct HostFile;
}  // namespace platform
struct TQVTFileInfo;
class Variant;

// One window message as the message filter sees it.
struct TMessage {
  uint32_t Msg = 0;
  uint64_t WParam = 0;
  int64_t LParam = 0;
  int64_t Result = 0;
};

using TWndMethod = std::function<void(TMessage& Message)>;

// The ways the program ends; each computes the exit code from the counters (ExitCodeFor).
enum class TExitWay { WindowClosed, Terminate, Watchdog, Signal, NewDesktop };

// Exit codes of a program that could not do all that was asked. What was found decides first (1
// viruses, 2 suspicious objects); of several of these, the first in ShortfallOrder() wins; 0 only
// when nothing was found and everything asked was done.
enum TShortfall : int {
  sfCommandLine = 3,   // an unknown option, an unusable machine folder, nothing to run unattended
  sfNotFound = 4,      // a folder, file, script or profile named was not found or cannot be read
  sfNoDatabases = 5,   // a database the scan needs is missing or damaged: the scan did not run
  sfInterrupted = 6,   // Stop, Exit or a signal ended the scan or the script before its end
  sfNotChecked = 7,    // objects could not be read, or not fully (a limit, damage, a hive read
                       // without its logs, a FIFO or device named as a file)
  sfScriptFailed = 8,  // the command-line script did not compile or ended with an error, or a
                       // write of the run was refused or failed (a registry change, a hive
                       // commit, a report, log, list or record)
};
const std::vector<TShortfall>& ShortfallOrder();

// The process-wide values of the shell that the windows share (one value each for the process).
// The folders, the log encoding and the options the lower layers read are in ShellSettings()
// (core/zShellSettings.h); the debug-log switch is DebugLogEnabled (core/zLogSystem.h); the
// deleted-files list and the reboot-needed flag are in core/zQuarantine.h; the language's font and
// character set are LanguageFontName and LanguageCharset (core/zTranslateDB.h).
struct TShellGlobals {
  String ProgramFolderLower;        // the program folder, lower-cased, ending with "\"
  String ExeFileName;               // the executable as a drive path
  String ApplicationName = u"qvt";  // emptied by option AM (the title is ApplicationTitle of core)
  String DangerousTypes =
      u".EXE.DLL.OCX.SCR.SYS.CPL.AX.COM.VXD.JS.HTM.HTML.CHM.HTA.CMD.BAT.DOC.LNK.INF.PIF.CAB.WAV."
      u"MP3.BAK.VBS.ZIP.RAR.JAR.TAR.GZ.TGZ.TMP.EML.MSG.MHT.MSI.XPI.MIM.BHX";
  Integer InterceptionCount = 0;  // kernel-mode interceptions neutralised by the rootkit stage
  bool AutoQuarantine = false;    // from cbQuarantine at the start of a run
  bool CopyToInfected = false;    // from cbInfected at the start of a run
  bool ScanQVTFolders = false;    // option ScanQVTFolders
  // Option ArcMemoryMB: the archive members held in memory at once, in MiB (0: every member
  // through its temporary file).
  Integer ArcMemoryMB = 64;
  String QrPWD = u"qvtqr";   // password of archives made from the stores (option QrPWD)
  Integer HiddenMode = 0;    // option HiddenMode
  bool CloseLock = false;    // option AM
  bool ExtUpdates = false;   // option ExtUpdates
  bool AutoResetACL = true;  // option AutoResetACL (the main script host's isAutoResetACL)
  // How long a hint (tool tip) stays shown, in milliseconds: set by the main window's creation,
  // applied to every widget by the main window's view. 0: the toolkit's own rule.
  Integer HintHidePause = 0;
};

TShellGlobals& ShellGlobals();

class TMemIniFile;

class TMain {
 public:
  TMain();
  ~TMain();
  TMain(const TMain&) = delete;
  TMain& operator=(const TMain&) = delete;

  // ---- fields, in their order ----
  TWndMethod FDefaultWindowProc;
  Integer FVirCount = 0;
  Integer FScanCount = 0;
  Integer FScanArcCount = 0;
  Integer FPodVirCount = 0;
  Integer FFullScanFileCount = 0;
  Integer FDopFileCount = 0;
  // Of FScanCount, the files the other stages read (the processes' files and their modules): the
  // summary's files-scanned figure is what the zone held.
  Integer FOtherScanCount = 0;
  // Objects of the run the shell itself left unchecked (not a regular file, over the archive size
  // limit, nested too deep); NotCheckedCount adds what the archive kernel left unchecked.
  Integer FNotCheckedCount = 0;
  // Files of the scanned folders that the run left out by the settings: by their type (the
  // setting "Files to scan") and by the exclude masks; the summary says how many and why.
  Integer FLeftOutByTypeCount = 0;
  Integer FExcludedByMaskCount = 0;
  // The file whose archive or mail members are being scanned is scanned with treatment on: a
  // member found is said to be left untreated (members are never treated).
  bool FTreatingContainer = false;
  bool ScanAllFiles = false;
  bool ScanDangerFiles = false;
  bool ScanInProgress = false;
  bool TrayIconEnabled = false;
  Integer StartScanTime = 0;
  TStringList NeuroTokenList;
  TStringList ExtTranslateDB;
  bool CopyUnpackedFiles = false;
  String UserScriptText;
  TStringList IncludeMackList;
  TStringList ExcludeMaskList;
  TStringList ScanFileList;
  bool MiniLogMode = false;

  Integer VirCount() const { return FVirCount; }
  Integer ScanCount() const { return FScanCount; }
  Integer PodVirCount() const { return FPodVirCount; }
  void SetVirCount(Integer v) { FVirCount = v; }
  void SetScanCount(Integer v) { FScanCount = v; }
  void SetPodVirCount(Integer v) { FPodVirCount = v; }
  Integer NotCheckedCount() const;
  // The stages of the current run (1 to 9, a bit each) that found something besides the viruses
  // and suspicious files counted above: rootkit activity, detection rules of a process, heuristic
  // findings, Winsock faults, keyloggers, Trojan ports, files reported by the system check,
  // problems of the wizard. Any of them makes the run's exit code 2 when no virus was found.
  uint32_t FindingStages() const { return FFindingStages; }
  void NoteStageFinding(Integer AStage) {
    if (AStage >= 1 && AStage <= 31) FFindingStages |= 1u << AStage;
  }
  void ClearStageFindings() { FFindingStages = 0; }

  // ---- controls ----
  TPanelState Main{u"Main"};  // the form itself (Enabled, Visible, Caption)
  TCheckBoxState cbCheckRootKit{u"cbCheckRootKit"};
  TCheckBoxState cbAntiRootKitSystemUser{u"cbAntiRootKitSystemUser"};
  TCheckBoxState cbAntiRootKitSystemKernel{u"cbAntiRootKitSystemKernel"};
  TCheckBoxState cbCheckProcess{u"cbCheckProcess"};
  TCheckBoxState cbEvSysCheck{u"cbEvSysCheck"};
  TCheckBoxState cbEvSysIPU{u"cbEvSysIPU"};
  TCheckBoxState cbCheckLSP{u"cbCheckLSP"};
  TCheckBoxState cbAutoRepairLSP{u"cbAutoRepairLSP"};
  TCheckBoxState cbKeyloggerSearch{u"cbKeyloggerSearch"};
  TCheckBoxState cbSearchTrojanPorts{u"cbSearchTrojanPorts"};
  TCheckBoxState cbAutoFixSysProblems{u"cbAutoFixSysProblems"};
  TRadioGroupState rgFileTypes{u"rgFileTypes"};
  TCheckBoxState cbIncludeFiles{u"cbIncludeFiles"};
  TEditState edIncludeFiles{u"edIncludeFiles"};
  TCheckBoxState cbExcludeFiles{u"cbExcludeFiles"};
  TEditState edExcludeFiles{u"edExcludeFiles"};
  TCheckBoxState cbRepGood{u"cbRepGood"};
  TCheckBoxState cbRepGoodCheck{u"cbRepGoodCheck"};
  TCheckBoxState cbCheckArchives{u"cbCheckArchives"};
  TCheckBoxState cbMaxArcSize{u"cbMaxArcSize"};
  TSpinEditState seMaxArcSize{u"seMaxArcSize"};
  TCheckBoxState cbCheckNTFSStream{u"cbCheckNTFSStream"};
  TTrackBarState tbEvLevel{u"tbEvLevel"};
  TPanelState lbEvLevel{u"lbEvLevel"};
  TCheckBoxState cbExtEv{u"cbExtEv"};
  TCheckBoxState cbDeleteVirus{u"cbDeleteVirus"};
  TComboBoxState cbModeVirus{u"cbModeVirus"};
  TComboBoxState cbModeAdvWare{u"cbModeAdvWare"};
  TComboBoxState cbModeSpy{u"cbModeSpy"};
  TComboBoxState cbModePornWare{u"cbModePornWare"};
  TComboBoxState cbModeRiskWare{u"cbModeRiskWare"};
  TComboBoxState cbModeHackTools{u"cbModeHackTools"};
  TCheckBoxState cbExtFileDelete{u"cbExtFileDelete"};
  TCheckBoxState cbInfected{u"cbInfected"};
  TCheckBoxState cbQuarantine{u"cbQuarantine"};
  TLogMemoState reLogMemo{u"reLogMemo"};
  TStatusBarState StatusBar{u"StatusBar"};
  TProgressBarState pbScanProgress{u"pbScanProgress"};
  TButtonState mbStart{u"mbStart"};
  TButtonState mbPause{u"mbPause"};
  TButtonState mbStop{u"mbStop"};
  TButtonState mbStopScript{u"mbStopScript"};
  TButtonState sbDetailLogView{u"sbDetailLogView"};
  TPanelState psScanZone{u"psScanZone"};  // the scan-zone pages
  TPanelState tsScanParams{u"tsScanParams"};
  TPanelState tsScanOptions{u"tsScanOptions"};
  TPanelState gbSetup{u"gbSetup"};
  TTimerState tProgress{u"tProgress", 1000, true};
  TTimerState tRunScan{u"tRunScan", 1000, false};
  TTimerState tRunScript{u"tRunScript", 300, false};
  TTimerState tWatchDog{u"tWatchDog", 100000000, false};
  TButtonState TrayIcon{u"TrayIcon"};  // Visible: the tray icon is shown
  // Menu entries the start sequence and the interface state touch.
  TMenuItemState mmFile{u"mmFile"}, mmService{u"mmService"}, mmHelp{u"mmHelp"};
  TMenuItemState mmSysCheck{u"mmSysCheck"}, mmRepairSystem{u"mmRepairSystem"};
  TMenuItemState mmDelFileDiv{u"mmDelFileDiv"}, mmDelFile{u"mmDelFile"};
  TMenuItemState mmSetupProfileDiv{u"mmSetupProfileDiv"}, mmSaveSetupProfile{u"mmSaveSetupProfile"};
  TMenuItemState mmLoadProfile{u"mmLoadProfile"}, mmAutoQurantine{u"mmAutoQurantine"};
  TMenuItemState mmExtLogView{u"mmExtLogView"}, mmCheckWintrust{u"mmCheckWintrust"};
  TMenuItemState mmServiceView{u"mmServiceView"}, mmKernelModules{u"mmKernelModules"};
  TMenuItemState mmSG{u"mmSG"}, mmSG_TurnOn{u"mmSG_TurnOn"}, mmSG_TurnOff{u"mmSG_TurnOff"};
  TMenuItemState mmSG_TrustedRun{u"mmSG_TrustedRun"}, mmPMControl{u"mmPMControl"};
  TMenuItemState mmPMDriverInstall{u"mmPMDriverInstall"}, mmPMDriverRemove{u"mmPMDriverRemove"};
  TMenuItemState mmPMDriverUnloadRemove{u"mmPMDriverUnloadRemove"};
  TMenuItemState mmStart{u"mmStart"}, mmPause{u"mmPause"}, mmStop{u"mmStop"}, mmExit{u"mmExit"};
  // The menus of the menu bar and the rest of their items (shell/uMainMenu.cpp), in menu order.
  TMenuItemState mmBackup{u"mmBackup"}, mmZozizir{u"mmZozizir"}, mmWizards{u"mmWizards"};
  TMenuItemState mmStdScripts{u"mmStdScripts"}, mmRunScript{u"mmRunScript"};
  TMenuItemState mmAutoUpdate{u"mmAutoUpdate"}, mmSaveLog{u"mmSaveLog"}, mmCleanLog{u"mmCleanLog"};
  TMenuItemState mmShowInfected{u"mmShowInfected"}, mmShowQuarantine{u"mmShowQuarantine"};
  TMenuItemState mmQrByList{u"mmQrByList"};
  TMenuItemState mmProcessView{u"mmProcessView"}, mmKeyloggerManager{u"mmKeyloggerManager"};
  TMenuItemState mmRegSearch{u"mmRegSearch"}, mmFileSearch{u"mmFileSearch"};
  TMenuItemState mmCookiesSearch{u"mmCookiesSearch"}, mmAutoruns{u"mmAutoruns"};
  TMenuItemState mmBHOManager{u"mmBHOManager"}, mmCplManager{u"mmCplManager"};
  TMenuItemState mmExplorerExtManager{u"mmExplorerExtManager"};
  TMenuItemState mmPrintExtManager{u"mmPrintExtManager"}, mmTaskScheduler{u"mmTaskScheduler"};
  TMenuItemState mmProtocol{u"mmProtocol"}, mmDownloadedProgramFiles{u"mmDownloadedProgramFiles"};
  TMenuItemState mmActiveSetup{u"mmActiveSetup"}, mmBITS{u"mmBITS"};
  TMenuItemState mmInstalledProg{u"mmInstalledProg"}, mmLSPView{u"mmLSPView"};
  TMenuItemState mmLSPNameSpace{u"mmLSPNameSpace"}, mmLSPProtocol{u"mmLSPProtocol"};
  TMenuItemState mmHostsManager{u"mmHostsManager"}, mmOpenPortsManager{u"mmOpenPortsManager"};
  TMenuItemState mmNetShares{u"mmNetShares"}, N19{u"N19"}, N21{u"N21"}, MsConfig1{u"MsConfig1"};
  TMenuItemState QVT016351{u"QVT016351"}, mmGoodCheck{u"mmGoodCheck"};
  TMenuItemState mmCalkHash{u"mmCalkHash"}, mmMD5{u"mmMD5"}, mmSHA1{u"mmSHA1"};
  TMenuItemState mmSHA256{u"mmSHA256"};
  TMenuItemState mmHelp1{u"mmHelp1"}, mmHelp2{u"mmHelp2"}, mmAbout{u"mmAbout"};
  // Advanced mode: shows the menus, items and pages that the window hides at creation.
  TMenuItemState mmAdvancedMode{u"mmAdvancedMode"};
  // The tool buttons beside the log: detected objects (sbDetailLogView above), update, clear and
  // save the log.
  TButtonState sbAutoUpdate{u"sbAutoUpdate"}, SpeedButton1{u"SpeedButton1"};
  TButtonState SpeedButton2{u"SpeedButton2"};
  // The class labels of the treatment group and the "?" labels of the option pages: a click opens
  // the help topic of the tag.
  TLabelState lbClassVir{u"lbClassVir"}, Label3{u"Label3"}, Label4{u"Label4"};
  TLabelState Label8{u"Label8"}, Label5{u"Label5"}, Label6{u"Label6"};
  TLabelState Label2{u"Label2"}, Label1{u"Label1"}, Label9{u"Label9"};
  TMenuItemState mmSelectHDD{u"mmSelectHDD"}, mmSelectCDROM{u"mmSelectCDROM"},
      mmSelectFDD{u"mmSelectFDD"};
  TMenuItemState N49{u"N49"}, N50{u"N50"}, mmRefresh{u"mmRefresh"};  // the tree's popup menu
  // The button below the tree that does what N49 does, in plain sight.
  TButtonState sbSelectFolder{u"sbSelectFolder"};
  // The tray icon's menu pmQVTTrayPopup: pmShowWindow (the default item), separator, pmStart,
  // pmPause, pmStop, separator, pmExit.
  TMenuItemState pmShowWindow{u"pmShowWindow"}, pmStart{u"pmStart"}, pmPause{u"pmPause"};
  TMenuItemState pmStop{u"pmStop"}, pmExit{u"pmExit"};
  // The drive tree of the scan zone.
  TZShellTreeView ZShellTreeView;

  // The view's hooks: repaint after a change of state, pump messages, end the message loop.
  std::function<void()> OnStateChanged;
  std::function<void()> OnTerminateRequest;
  // Ends the process at once with the given code (default: std::_Exit after the hives are flushed).
  std::function<void(int)> OnHalt;

  // ---- start, shutdown, log display, message filter, exit code (shell/uMain.cpp) ----
  // The creation sequence with the program's arguments (without the executable's own name).
  void FormCreate(const std::vector<String>& AArgs);
  // The shutdown sequence; answers the exit code.
  int FormDestroy();
  void DoAddToLog(const String& AMsg, Integer InfoType);
  void DoAddToDebugLog(const String& AMsg);
  void DoGetLog(TStrings& ALog);
  void ProtectedWndProc(TMessage& Message);
  void TrayIconClick();
  // The popup handler the tray menu and the drive tree's menu share: before either opens, pmStart,
  // pmPause and pmStop take the enabled states of mbStart, mbPause and mbStop.
  void PopupMenuPopup();
  void pmShowWindowClick();  // shows the window, hides the tray icon
  void pmStartClick();
  void pmPauseClick();  // only while mbPause is enabled
  void pmStopClick();   // only while mbStop is enabled
  void pmExitClick();   // asks "$QVT0244"; on Yes the menu's Exit
  // The window was closed: the tray icon is hidden and every help window closed.
  void FormClose();
  // The application's help request: opens the topic (the active window's help keyword, empty for
  // the contents) and answers true, so the platform's own help handling is suppressed.
  bool AppHelp(const String& AKeyword);
  // The exit code: 1 viruses, else 2 suspicious objects, else the first shortfall that applies
  // (work armed or running that has not ended counts as interrupted), else 0.
  int CurrentExitCode() const;
  // The code the process ends with on the given way out (the counters decide on every way).
  int ExitCodeFor(TExitWay AWay) const;
  // Ends the process at once (terminate command, watchdog, signal): flushes the hives, then
  // OnHalt with ExitCodeFor(AWay).
  void HaltProgram(TExitWay AWay);
  // Writes the changed hive files of the machine and logs the registry's messages.
  void FlushMachineRegistry();
  // Logs the registry's messages from the given index on (damaged or dirty hives, failed writes).
  void LogRegistryMessages(size_t AFrom = 0);
  // The external text database named by the language file, and the translation through it.
  bool LoadExtTranslateDB(const String& AFileName);
  String ExtTranslateStr(const String& S);
  // What could not be done: a shortfall of the start (the command line, its script; kept) or of
  // the current run (cleared when a run begins).
  void NoteStartShortfall(TShortfall AWhy) { FStartShortfalls |= 1u << AWhy; }
  void NoteRunShortfall(TShortfall AWhy) { FRunShortfalls |= 1u << AWhy; }
  void ClearRunShortfalls() { FRunShortfalls = 0; }
  // A name given that cannot be used (TargetNotFoundMessage, ReadProgramFile): said on the
  // terminal and in the log (during the start once the options are applied, so that the spool log
  // has it too), counted as sfNotFound; scan targets are said again by every scan.
  void NoteNotFound(const String& AMessage, bool AScanTarget);
  // A line of the start for the user: on the terminal and in the log (as NoteNotFound's, without
  // counting).
  void TellStart(const String& AMessage);
  // Logs the names noted while the start was applying the command line; afterwards notes are
  // logged at once.
  void EndStartNotes();
  // A line for whoever started the program from a terminal (standard error, translated).
  static void TellTerminal(const String& AMessage);
  // The examined machine as the window's title names it.
  static String MachineTitle();
  // The scan targets that were not found (messages), said again by every scan.
  TStringList TargetsNotFound;
  // An Exit was asked for (menu, close button, a signal): a run starting now stops at once.
  bool ExitRequested = false;
  // The exit code of a "NewDsk" run's second run, the code this one ends with.
  int SecondRunExitCode = 0;
  // The command-line script is running.
  bool CommandLineScriptRunning = false;
  // The unattended end: with ExitWhenRunEnds, the program ends once the armed scan and script are
  // both over.
  void EndUnattendedWhenDone();
  const std::vector<String>& Args() const { return FArgs; }
  bool Created() const { return FCreated; }
  String LanguageCode() const { return FLanguageCode; }
  // The LANG= argument's code when the program has no texts for it (the start then took the
  // language as if none was given, and refuses the command line); empty otherwise.
  String RefusedLanguage() const { return FRefusedLanguage; }

  // ---- option state and run control (shell/uMainOptions.cpp) ----
  Integer EvLevel() const { return 3 - tbEvLevel.Position; }
  String GetCureModeStr() const;
  Integer DeleteGroupEnabled(const String& AVirusName) const;
  void RefreshInterface();
  void RefrechFilterList();
  void SetScanMode(bool AScanning);
  bool Script_Check(const String& AFileName);
  void OnFileCountThreadProgress(void* Sender, Int64 FileCount, Int64 FullFilesCount,
                                 bool ScanComplete);
  void cbCheckArchivesClick();
  void cbRepGoodClick();
  void cbCheckLSPClick();
  void mbPauseClick();
  void mbStopScriptClick();
  // Menu Exit: when CheckCanClose answers true, STOP, pump, then the application's termination.
  void mmExitClick();
  bool CheckCanClose();

  // ---- menu commands (shell/uMainMenu.cpp) ----
  // The main window's two links bound to it, as the windows it opens take them.
  TGUILink MainGUILink();
  TSetupLink MainSetupLink();
  void mmSysCheckClick();
  void mmZozizirClick();
  void mmWizardsClick();
  void mmAutoUpdateClick();
  void mmExtLogViewClick();
  void mmSaveLogClick();
  void mmCleanLogClick();
  void mmQrByListClick();
  void mmAutoQurantineClick();
  void mmDelFileClick();
  void mmSaveSetupProfileClick();
  void mmLoadProfileClick();
  void mmProcessViewClick();
  void mmKeyloggerManagerClick();
  void mmFileSearchClick();
  // The list windows of the autostart and extension points (each builds its own collector).
  void mmServiceViewClick();
  void mmKernelModulesClick();
  void mmAutorunsClick();
  void mmBHOManagerClick();
  void mmCplManagerClick();
  void mmExplorerExtManagerClick();
  void mmPrintExtManagerClick();
  void mmTaskSchedulerClick();
  void mmProtocolClick();
  void mmDownloadedProgramFilesClick();
  void mmActiveSetupClick();
  void mmBITSClick();
  void mmInstalledProgClick();
  void mmLSPNameSpaceClick();
  void mmLSPProtocolClick();
  void mmHostsManagerClick();
  void mmOpenPortsManagerClick();
  void mmNetSharesClick();
  // The Windows tools: the registry editor, the system configuration, the system file check.
  void N21Click();
  void MsConfig1Click();
  void QVT016351Click();
  void mmGoodCheckClick();
  void mmCheckWintrustClick();
  void mmMD5Click();
  void mmSHA1Click();
  void mmSHA256Click();
  void mmSG_TurnOnClick();
  void mmSG_TurnOffClick();
  void mmSG_TrustedRunClick();
  // The process-monitor driver: StartPMDriver's answer; UninstallPMDriver answers 10 without a
  // driver object, else StopPMDriver's.
  Integer InstallPMDriver();
  Integer UninstallPMDriver(bool AUnload);
  void mmPMDriverInstallClick();
  void mmPMDriverRemoveClick();
  void mmPMDriverUnloadRemoveClick();
  void mmHelp1Click();
  void mmHelp2Click();
  void mmAboutClick();
  // A help label's click: the topic of its tag (1..9); any other tag does nothing.
  void HelpLabelClick(Integer ATag);
  // Advanced mode on or off: the hidden menus, items, the treatment group and the two option
  // pages are shown or hidden again.
  void mmAdvancedModeClick();
  // The advanced mode is kept in the program's settings file (qvt.ini, section "Main", value
  // "AdvancedMode"): read at creation, written by every switch (a write that fails is said).
  static String SettingsFileName();
  void LoadAdvancedMode();
  void SaveAdvancedMode();
  // The items and pages hidden at creation (the menus mmService, mmSG, mmPMControl, the advanced
  // File items and separators, the treatment group and the two option pages): shown or hidden.
  void ShowAdvancedItems(bool AOn);
  // The first status-bar panel's width for a window of that width.
  static Integer StatusPanelWidth(Integer AWindowWidth);
  // The script dialogs, the store browsers and the registry and cookie searches (uMainMenu.cpp).
  void mmRepairSystemClick();
  void mmBackupClick();
  void mmStdScriptsClick();
  void mmRunScriptClick();
  void mmShowInfectedClick();
  void mmShowQuarantineClick();
  void mmRegSearchClick();
  void mmCookiesSearchClick();

  // ---- scan-zone tree handlers (shell/uMainTree.cpp) ----
  void TreeNodeStateIconClick(TZTreeNode* Node);
  void NewTreeNodeSetState(TZTreeNode& Node, TZTreeNode& NewNode, Integer& State);
  void SetParentStatus(TZTreeNode* ANode);
  bool ScanTreeDirs(TZTreeNode* ARootNode, bool ADeleteF);
  void RefreshDirInfo();
  // mmSelectHDD (tag 1), mmSelectCDROM (tag 2), mmSelectFDD (tag 3).
  void SelectDrivesByTag(Integer ATag);
  // N49: checks the folder typed by the user with its subfolders; N50: the selected node alone.
  void CheckFolderByName(const String& AName);
  void CheckSelectedAlone();
  // Gives a node of the drive tree the state with its loaded subfolders, works out its parents',
  // and shows a node that joins the zone (expanded down to it, selected).
  void TickFolderNode(TZTreeNode* ANode, Integer AState);
  // Checks a folder of the drive tree (a drive path, or a host path of the machine) with the state
  // (2 with its subfolders, 1 unchecked) and sets its parents' states; false when not in the tree.
  bool CheckDirectory(const String& AName, Integer AState);
  // Adds a file to ScanFileList: double quotes removed, trimmed, once (case-insensitive).
  void AddScanFile(const String& APath);
  // The scan path text (state 2 folders joined with ";").
  String CreateScanPathStr();

  // ---- GUI link and setup link (shell/uMainLinks.cpp) ----
  bool GUILink(void* Sender, Integer OpCode, const String& AMessage, const String& AParam,
               Variant& Res);
  bool SetupLink(void* Sender, const String& ASetting);
  void tWatchDogTimer();
  // The one-shot timers: tRunScan clicks Start once; tRunScript runs UserScriptText.
  void tRunScanTimer();
  void tRunScriptTimer();

  // ---- scan run, file scan (shell/uMainScan.cpp, helper scan) ----
  void mbStartClick();
  // A scan run is between its first and its last step.
  bool RunActive() const;
  void mbStopClick();
  void tProgressTimer();
  // The menu's and the tray menu's Start, Pause and Stop follow the buttons at once (the progress
  // timer does it too), and the view is told.
  void SyncRunCommands();
  void StateChanged();
  Integer VirusScan(const String& AFileName, bool DeleteF, TProcessInfo* ProcessInfo,
                    const TQVTArcInfoArray& ArcInfo, bool IsFileSteam);
  Integer VirusScanNTFSStreams(const String& AFileName, bool DeleteF);
  bool ScanDir(const String& ADir, bool ADeleteF, bool AScanSubdir);
  // VirusScan of a file that a folder walk has opened (AOpened, closed by the scan as soon as it
  // reads no more; null: the file is reached by its name).
  Integer ScanFileObject(const String& AFileName, platform::HostFile* AOpened, bool DeleteF,
                         TProcessInfo* ProcessInfo, const TQVTArcInfoArray& ArcInfo,
                         bool IsFileSteam);
  // The folder walk of ScanDir from an opened folder.
  struct TWalkFrame;
  bool ScanWalkFolder(std::unique_ptr<platform::WalkFolder> ARoot, bool ADeleteF, bool AScanSubdir);
  bool EnterWalkFolder(TWalkFrame& AFrame);
  bool IQ_Check(const String& AFileName, TProcessInfo* ProcessInfo, const TQVTFileInfo& PEFileInfo);
  bool SearchPorts();
  bool DoQVTFileExtracted(const TQVTArcInfoArray& QVTArcInfo);
  bool DoQVTFileCheckName(const String& AFileName);
  bool MemberExcluded(const String& AMemberName);
  bool DoQVTExtractLog(const String& AMsg, Integer InfoType);
  // Kills the process that runs a detected file (memory stage); called only when the file is
  // deleted, never in "report only". Unset: no process is killed.
  std::function<bool(TProcessInfo* AProcess)> OnKillScannedProcess;
  // An unattended start (RUN or SCRIPT without a display): the program ends when the armed scan
  // and script have ended (EndUnattendedWhenDone).
  bool ExitWhenRunEnds = false;
  // The state of the current run (file-count thread, folders already walked), uMainScan.cpp.
  std::shared_ptr<struct TScanRunState> FScanRun;

  // ---- memory stage (shell/uMainMemory.cpp) ----
  // Stage 2 of the scan: the executables of the processes and every loaded module scanned as
  // files; processes that are not known clean analysed in memory (AVScanProcessMemory). True.
  bool ScanMemory(bool ADeleteF);
  // The expert-system analysis of one process (only with cbExtEv): the token table from its
  // modules, windows, file, image and memory-signature hits, the rule scripts, the detection rules.
  bool AVScanProcessMemory(const String& AFileName, uint32_t APID, bool AHidden);
  // Counts a memory-signature hit in the token named by the signature's name and ID.
  void OnMemSignFound(const struct TMemSign& MemSign, uint32_t Rel);
  // The token table of the analysis in progress (nullptr between analyses; the analysis owns it).
  class TTokenList* FMemTokenList = nullptr;

 private:
  void InitControls();
  void InitMenuControls();
  // The exit code, counting the command-line script as interrupted when AScriptPending.
  int ExitCode(bool AScriptPending) const;
  std::vector<String> FArgs;
  String FLanguageCode;
  String FRefusedLanguage;
  bool FCreated = false;
  bool FDestroyed = false;
  bool FStartNotesDone = false;
  std::vector<String> FStartNotes;
  bool FLoggerHooked = false;  // the thread's logger calls this window
  uint32_t FStartShortfalls = 0;
  uint32_t FRunShortfalls = 0;
  uint32_t FFindingStages = 0;
};

// The one main window of the run (nullptr before it is created and after it is gone).
TMain* MainForm();
void SetMainForm(TMain* AMain);

// The program's own file as the start names it: its path on the machine's program drive, the
// windowed program's taken as qvt's (qvt.prf, qvt.ini, qvt.loc are beside it).
String StartProgramFileName();
// The language the start takes (upper case): the last LANG= argument's, else the language
// file's [Main] Lang, else Russian on a machine whose locale is Russian, else English. The locale
// is the machine's (its language number, ASystemLanguage); ALocale receives its four
// hexadecimal digits when it was asked.
String StartLanguageCode(const std::vector<String>& AArgs, TMemIniFile& ALanguageFile,
                         String& ALocale, uint16_t ASystemLanguage);
// A language code that names a file of the databases' folder and nothing else (capital letters,
// digits, "_" and "-").
bool PlainLanguageCode(const String& ACode);
// Whether the program has texts for the language code (upper case): its databases' folder holds
// "lang_" + code + ".qvt", or the language file names an external text database for it.
bool LanguageTextsThere(const String& ACode);
// The codes of the languages whose texts the databases' folder holds, as "EN, RU".
String ProgramLanguages();
// Whether LANG= with the code (upper case) is refused: a code that is no plain file name, or one
// without texts while the program has texts for other languages (with none at all the start
// says the texts are missing, whatever the language).
bool LanguageRefused(const String& ACode);
