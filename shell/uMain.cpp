// The main window's state: its controls at creation, the creation and shutdown sequence, the log
// display, the message filter and the exit code.

#include "shell/uMain.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/zEngineContext.h"
#include "core/zMsgDlg.h"
#include "core/zNativeAPI.h"
#include "core/zPathMacros.h"
#include "core/zQuarantine.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zRunShortfalls.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "core/zWinTrust.h"
#include "engine/zEngineStart.h"
#include "engine/zFileSignCheck.h"
#include "engine/zQVTDecompress.h"
#include "engine/zQVTDriver.h"
#include "engine/zQVTDriverN.h"
#include "engine/zVirFileList.h"
#include "platform/HostInfo.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/RegistryStore.h"
#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "shell/uLast.h"
#include "shell/uShellPlatform.h"
#include "shell/uStart.h"

#ifdef QVT_SHELL_HAS_INVESTIGATION
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvestigationInit.h"
#include "investigation/zParserAR.h"
#include "investigation/zSysCheck.h"
#endif
#ifdef QVT_SHELL_HAS_SCRIPTING
#include "scripting/zESScriptRuntime.h"
#include "scripting/zFileSearch.h"
#include "scripting/zQvtUserScript.h"
#include "scripting/zWizard.h"
#endif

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
  // Lines logged after the window is gone (a hive that cannot be written, said once more when the
  // machine goes at the program's end) must not reach it.
  if (TLogger* logger = ThreadLogger(); logger && FLoggerHooked) {
    logger->OnAddToDebugLog = nullptr;
    logger->OnAddToLog = nullptr;
    logger->OnGetLog = nullptr;
  }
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
  for (TComboBoxState* c :
       {&cbModeVirus, &cbModeAdvWare, &cbModeSpy, &cbModePornWare, &cbModeRiskWare}) {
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
  SyncRunCommands();
  mbStopScript.Visible = false;
  TrayIcon.Visible = false;
  TrayIcon.Hint = u"$QVT0063";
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
  N49.Caption = u"$QVT0217";
  sbSelectFolder.Caption = u"$QVT0217";
  sbSelectFolder.Hint = u"$QVT7030";
  // The counter of the second panel: files scanned, viruses, suspicious objects.
  StatusBar.PanelHints[1] = u"$QVT7025";
  N50.Caption = u"$QVT0843";
  mmRefresh.Caption = u"$QVT0544";
  pmShowWindow.Caption = u"$QVT0891";
  pmStart.Caption = u"$QVT0882";
  pmPause.Caption = u"$QVT0699";
  pmPause.Enabled = false;
  pmStop.Caption = u"$QVT1053";
  pmStop.Enabled = false;
  pmExit.Caption = u"$QVT0195";
  InitMenuControls();
}

// ---- creation ----

namespace {

using namespace ShellPlatform;

// Text of an argument upper-cased by the locale's rules.
String UpperArg(const String& s) { return AnsiUpperCase(s); }

// The language of the system locale as the four hexadecimal digits of its number ("0419").
bool SystemLocaleLanguage(uint16_t id, String& AText) {
  if (id == 0) return false;
  static const char16_t kHex[] = u"0123456789ABCDEF";
  AText.clear();
  for (int shift = 12; shift >= 0; shift -= 4) AText += kHex[(id >> shift) & 0xF];
  return true;
}

}  // namespace

String StartProgramFileName() {
  win::WCHAR buf[1024] = {};
  win::DWORD n = win::GetModuleFileNameW(nullptr, buf, 1023);
  String name(buf, n < 1024 ? n : 0);
  // The windowed program is qvt with its windows: the profile, the settings and the texts
  // beside it are qvt's (qvt.prf, qvt.ini, qvt.loc).
  const String windowed = UTF8ToString(kWindowedProgramName);
  if (SameText(ExtractFileName(name), windowed)) name = ExtractFilePath(name) + u"qvt";
  return name;
}

String StartLanguageCode(const std::vector<String>& AArgs, TMemIniFile& ALanguageFile,
                         String& ALocale, uint16_t ASystemLanguage) {
  ALocale.clear();
  String code;
  // Of an option given twice the last counts.
  for (const String& a : AArgs)
    if (UpperArg(a).rfind(u"LANG=", 0) == 0) code = AnsiUpperCase(Trim(a.substr(a.find(u'=') + 1)));
  if (code.empty()) code = AnsiUpperCase(Trim(ALanguageFile.ReadString(u"Main", u"Lang", u"")));
  if (code.empty()) {
    code = u"EN";
    String locale;
    if (SystemLocaleLanguage(ASystemLanguage, locale)) {
      ALocale = locale;
      if (StrToIntDef(Trim(locale), 0) == 419) code = u"RU";
    }
  }
  return code;
}

bool PlainLanguageCode(const String& ACode) {
  if (ACode.empty()) return false;
  for (char16_t c : ACode)
    if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-'))
      return false;
  return true;
}

bool LanguageTextsThere(const String& ACode) {
  const String base = ShellSettings().DatabaseFolder;
  if (base.empty() || !PlainLanguageCode(ACode)) return false;
  if (FileExistsW(base + u"lang_" + ACode + u".qvt")) return true;
  TStringList lines;
  String problem;
  if (ShellGlobals().ExeFileName.empty() ||
      !ReadProgramFile(ChangeFileExt(ShellGlobals().ExeFileName, u".loc"), lines, problem))
    return false;
  TMemIniFile loc;
  loc.SetStrings(lines);
  return !Trim(loc.ReadString(ACode, u"TxtLocDB", u"")).empty();
}

bool LanguageRefused(const String& ACode) {
  if (!PlainLanguageCode(ACode)) return true;
  return !LanguageTextsThere(ACode) && !ProgramLanguages().empty();
}

String ProgramLanguages() {
  std::vector<String> codes;
  win::WIN32_FIND_DATAW fd;
  const String mask = ShellSettings().DatabaseFolder + u"lang_*.qvt";
  win::HANDLE h = win::FindFirstFileW(mask.c_str(), &fd);
  if (h != win::INVALID_HANDLE_VALUE) {
    do {
      const String name = AnsiUpperCase(ChangeFileExt(String(fd.cFileName), u""));
      const String code = name.substr(5);
      if (!(fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) && PlainLanguageCode(code))
        codes.push_back(code);
    } while (win::FindNextFileW(h, &fd));
    win::FindClose(h);
  }
  std::sort(codes.begin(), codes.end());
  String text;
  for (const String& c : codes) AppendWithSeparator(text, c, u", ");
  return text;
}

void TMain::FormCreate(const std::vector<String>& AArgs) {
  FArgs = AArgs;
  TShellGlobals& g = ShellGlobals();
  TShellSettings& s = ShellSettings();
  TEngineContext& ctx = EngineContext();
  // 1. Advanced menus and panels hidden (the interface state shows them again).
  ShowAdvancedItems(false);
  cbDeleteVirus.Enabled = false;
  // 2. The log is empty (error boxes are off for the whole process on this platform).
  reLogMemo.Clear();
  // 3. The external text database starts empty; the tree gets its state pictures from the view.
  ExtTranslateDB.Clear();
  ZShellTreeView.OnTreeNodeStateIconClick = [this](TZCheckTreeView&, TZTreeNode& node) {
    TreeNodeStateIconClick(&node);
  };
  ZShellTreeView.OnNewTreeNodeSetState = [this](TZShellTreeView&, TZTreeNode& node,
                                                TZTreeNode& newNode, Integer& state) {
    NewTreeNodeSetState(node, newNode, state);
  };
  // 4. A 64-bit machine: no self-guard or process-monitor commands.
  if (IsWow64()) {
    mmSG.Enabled = false;
    mmPMControl.Enabled = false;
  }
  // This computer has no deletion at reboot: the command is off there, its hint says why.
  if (platform::Current().kind == platform::MachineKind::Host) {
    mmDelFile.Enabled = false;
    mmDelFile.Hint = u"$QVT2813";
  }
  // The Windows tools (the registry editor, the system configuration, the file checker) are
  // Windows programs, which no machine of this program runs: the commands are off, their hints
  // say why.
  for (TMenuItemState* tool : {&N21, &MsConfig1, &QVT016351}) {
    tool->Enabled = false;
    tool->Hint = u"$QVT7101";
  }
  // 5. Logging.
  ctx.STOP = false;
  InitThreadLogging();
  MiniLogMode = false;
  if (TLogger* logger = ThreadLogger()) {
    logger->OnAddToDebugLog = [this](const String& msg) { DoAddToDebugLog(msg); };
    logger->OnAddToLog = [this](const String& msg, Integer level) { DoAddToLog(msg, level); };
    logger->OnGetLog = [this](TStrings& log) { DoGetLog(log); };
    FLoggerHooked = true;
  }
  // 6. DEBUG=Y.
  for (const String& a : AArgs)
    if (UpperArg(a) == u"DEBUG=Y") DebugLogEnabled = true;
  // 7. Start is bound to mbStartClick by the view.
  // 8. Folders.
  if (g.ExeFileName.empty()) g.ExeFileName = StartProgramFileName();
  const String exeDir = ExtractFilePath(g.ExeFileName);
  s.ProgramFolder = exeDir;
  s.ProgramFile = g.ExeFileName;
  s.Arguments = AArgs;
  g.ProgramFolderLower = AnsiLowerCase(exeDir);
  s.DatabaseFolder = exeDir + u"BASE\\";
  SafeForceDirectories(s.DatabaseFolder);
  s.QuarantineBaseFolder = exeDir;
  {
    // The run's private temporary folder (mode 0700), as a drive path of the machine.
    String temp = platform::HostPathToDrivePath(platform::RunTempDir());
    s.TempFolder = temp.empty() ? GetTempDir() : NormalizeDir(temp);
  }
  SafeForceDirectories(s.TempFolder);
  // Nothing below the program's own folders is changed through a link.
  GuardOwnFolders();
  // 9. The language. The language file is read once, as the program's other own files are
  // (bounded, never blocking); one that is there and cannot be read is said.
  {
    TMemIniFile loc;
    String locProblem;  // said once the texts are there
    {
      TStringList lines;
      if (ReadProgramFile(ChangeFileExt(g.ExeFileName, u".loc"), lines, locProblem))
        loc.SetStrings(lines);
      else if (StartsStr(u"$QVT3103 ", locProblem))
        locProblem.clear();
    }
    String locale;
    String code = StartLanguageCode(AArgs, loc, locale, platform::Current().os.langId);
    // A language the program has no texts for is refused; the refusal is said in the language
    // the start takes without it.
    FRefusedLanguage.clear();
    const bool asked = std::any_of(AArgs.begin(), AArgs.end(), [](const String& a) {
      return UpperArg(a).rfind(u"LANG=", 0) == 0;
    });
    if (asked && LanguageRefused(code)) {
      FRefusedLanguage = code;
      code = StartLanguageCode({}, loc, locale, platform::Current().os.langId);
    }
    if (!locale.empty()) AddToDebugLog(u"[LOCALE] GetLocaleInfo=" + Trim(locale));
    AddToDebugLog(u"[LOCALE] Locale DB=" + ShortValue(code));
    FLanguageCode = code;
    // 10. Font, character set and thread locale of the language.
    LanguageFontName = Trim(loc.ReadString(code, u"Font", u""));
    LanguageCharset = Byte(StrToIntDef(loc.ReadString(code, u"Charset", u"204"), 204));
    const Integer threadLocale =
        StrToIntDef(Trim(loc.ReadString(code, u"ThreadLocale", u"-1")), -1);
    if (threadLocale >= 0) {
      const bool set = win::SetThreadLocale(win::LCID(threadLocale));
      AddToDebugLog(u"[LOCALE] ThreadLocale=" + IntToStr(threadLocale) + (set ? u"" : u" refused"));
    }
    // 11. The engine. The layers above the engine hand it their objects first: the rule runtime
    // and the script file search (scripting), the command-line parser and the XML logger
    // (investigation).
#ifdef QVT_SHELL_HAS_SCRIPTING
    RegisterESScriptRuntime();
    RegisterFileSearch();
    RegisterWizardRunner();
#endif
#ifdef QVT_SHELL_HAS_INVESTIGATION
    RegisterInvestigationEngineObjects();
#endif
    LoadNtdllAPI();
    InitEngine(code, 0);
    if (!locProblem.empty()) TellStart(locProblem);
    if (!ctx.Decompress) ctx.Decompress = MakeOwnedNew<TQVTDecompress>(s.DatabaseFolder);
    if (!ctx.VirFileList) ctx.VirFileList = MakeOwnedNew<TVirFileList>();
#ifdef QVT_SHELL_HAS_INVESTIGATION
    if (!ctx.ParserAR) ctx.ParserAR = MakeOwnedNew<TParserAR>(s.DatabaseFolder);
#endif
    // 12. An external text database.
    const String txtDb = Trim(loc.ReadString(code, u"TxtLocDB", u""));
    if (!txtDb.empty() && LoadExtTranslateDB(txtDb) && ctx.Translate)
      ctx.Translate->OnTranslate = [this](const String& text) { return ExtTranslateStr(text); };
  }
  // 13. The main script host with the two links.
#ifdef QVT_SHELL_HAS_SCRIPTING
  CreateMainUserScript();
  if (TQvtUserScript* host = MainUserScript()) {
    host->SetGUILink([this](void* sender, Integer op, const String& msg, const String& param,
                            Variant& res) { return GUILink(sender, op, msg, param, res); });
    host->SetSetupLink(
        [this](void* sender, const String& setting) { return SetupLink(sender, setting); });
  }
#endif
  // 14. The trust API.
  mmCheckWintrust.Enabled = LoadWinTrustAPI();
  // 15. Hints stay shown for ten seconds.
  g.HintHidePause = 10000;
  // 16. The archive kernel.
  if (TQVTDecompress* d = ctx.Decompress.get()) {
    d->SetTempPath(s.TempFolder);
    d->SetOnQVTFileExtracted(
        [this](const TQVTArcInfoArray& chain) { return DoQVTFileExtracted(chain); });
    d->SetOnQVTFileCheckName([this](const String& name) { return DoQVTFileCheckName(name); });
    d->SetOnQVTExtractLog(
        [this](const String& msg, Integer level) { return DoQVTExtractLog(msg, level); });
    d->DetectMailBomb = true;
  }
  // 18. The message filter.
  FDefaultWindowProc = [](TMessage&) {};
  // 19.
  CopyUnpackedFiles = false;
  s.NQ = false;
  StartScanTime = 0;
  ScanInProgress = false;
  // 20. The script host's quarantine folder.
#ifdef QVT_SHELL_HAS_SCRIPTING
  if (TQvtUserScript* host = MainUserScript())
    host->QurantinePath = GetQuarantineDir(u"Quarantine", false);
#endif
  // 21. The drive tree.
  RefreshDirInfo();
  // 22. Default treatment modes.
  cbModeVirus.ItemIndex = 1;
  cbModeAdvWare.ItemIndex = 1;
  cbModeSpy.ItemIndex = 1;
  cbModePornWare.ItemIndex = 1;
  cbModeHackTools.ItemIndex = 0;
  cbModeRiskWare.ItemIndex = 0;
  rgFileTypes.ItemIndex = 0;
  tbEvLevel.Position = 1;
  // 23. AG=1 / AG=Y: the self-guard.
  for (const String& a : AArgs) {
    const String u = UpperArg(a);
    if (u == u"AG=1" || u == u"AG=Y") {
      // While the guard is on a stop signal stops nothing by itself: the Exit command it stands
      // for asks first (the guard's own operations say so to the stop signal).
      EnableQVTGuard();
      break;
    }
  }
  // 24. The interface state.
  RefreshInterface();
  // 25. NT-only commands.
  mmServiceView.Enabled = IsWinNT();
  mmKernelModules.Enabled = IsWinNT();
  cbCheckNTFSStream.Enabled = IsWinNT();
  // 26. Privileges (each one that cannot be enabled is skipped).
  for (const char16_t* p :
       {u"SeDebugPrivilege", u"SeLoadDriverPrivilege", u"SeBackupPrivilege", u"SeRestorePrivilege",
        u"SeShutdownPrivilege", u"SeTakeOwnershipPrivilege"})
    SetPrivilege(p, true);
  // 27. The lists of the run.
  DeletedFilesList().Clear();
  IncludeMackList.Clear();
  ExcludeMaskList.Clear();
  ScanFileList.Clear();
  // 28. The view translates the form; the three menu captions.
  mmFile.Caption = TranslateStr(u"$QVT1109");
  mmService.Caption = TranslateStr(u"$QVT0945");
  mmHelp.Caption = TranslateStr(u"$QVT1041");
  // The title names the machine examined (the close lock of option AM empties it again).
  Main.Caption = u"$QVT0063 - " + MachineTitle();
  // 29. The clean-file list and the command-line rules.
  if (TFileSignCheck* f = ctx.FileSignCheck.get())
    if (!f->LoadBinDatabase()) AddToLog(u"$QVT0677 " + f->LastError(), ltError);
#ifdef QVT_SHELL_HAS_INVESTIGATION
  if (TParserAR* p = ctx.ParserAR.get())
    if (!p->LoadBinDatabase()) AddToLog(u"$QVT0677 " + p->LastError(), ltError);
#endif
  // The advanced mode as the user left it.
  LoadAdvancedMode();
  FCreated = true;
  if (OnStateChanged) OnStateChanged();
}

// ---- external text database ----

bool TMain::LoadExtTranslateDB(const String& AFileName) {
  ExtTranslateDB.Clear();
  String name = AFileName;
  // A name without a drive or root lies beside the program; an absolute path of this computer
  // ("/usr/share/qvt/texts.txt") is a file of this computer, like the program's other own files.
  if (name.find(u':') == String::npos && !name.empty() && name[0] != u'\\' && name[0] != u'/')
    name = ShellSettings().ProgramFolder + name;
  TStringList lines;
  String problem;
  if (!ReadProgramFile(name, lines, problem)) {
    AddToDebugLog(u"TxtLocDB: " + ShortValue(problem));
    return false;
  }
  ExtTranslateDB.Assign(lines);
  return true;
}

String TMain::ExtTranslateStr(const String& S) {
  return TranslateByLookup(S, [this](const String& key, String& value) {
    int i = ExtTranslateDB.IndexOfName(key);
    if (i < 0) return false;
    value = ExtTranslateDB.ValueFromIndex(i);
    return true;
  });
}

// ---- log display ----

void TMain::DoAddToLog(const String& AMsg, Integer InfoType) {
  if (MiniLogMode && InfoType == ltInfo) return;
  TLogColor color = TLogColor::Black;
  switch (InfoType) {
    case 2:
    case 3:
    case 10:
      color = TLogColor::Red;
      break;
    case 4:
      color = TLogColor::Green;
      break;
    case 11:
      color = TLogColor::Grey;
      break;
    default:
      break;
  }
  String text = AMsg;
  for (char16_t& c : text)
    if (c == 0) c = u' ';
  reLogMemo.Append(TranslateStr(text), color);
}

void TMain::DoAddToDebugLog(const String& AMsg) { AddToLog(u"[DEBUG]>" + AMsg, ltDebug); }

void TMain::DoGetLog(TStrings& ALog) {
  AddToDebugLog(u"OnGetLog");
  for (const TLogLine& line : reLogMemo.Lines) ALog.Add(line.Text);
}

// ---- message filter ----

namespace {
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_NCDESTROY = 0x0082;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr uint64_t SC_MINIMIZE = 0xF020;
constexpr uint64_t SC_CLOSE = 0xF060;
}  // namespace

void TMain::ProtectedWndProc(TMessage& Message) {
  // Close and destroy requests never reach the window: only its own commands end the program.
  if (Message.Msg == WM_DESTROY || Message.Msg == WM_CLOSE || Message.Msg == WM_NCDESTROY) {
    Message.Msg = 0;
    return;
  }
  if (Message.Msg == WM_SYSCOMMAND) {
    if (Message.WParam == SC_MINIMIZE) {
      Main.Visible = false;
      TrayIcon.Visible = true;
      if (OnStateChanged) OnStateChanged();
      return;
    }
    if (Message.WParam == SC_CLOSE) {
      if (ShellGlobals().CloseLock || IsQVTGuardLoaded()) return;
      if (!CheckCanClose()) return;
      // A run in progress stops, as with the Exit command, so that the program does end.
      ExitRequested = true;
      RequestEngineStop();
      if (OnTerminateRequest) OnTerminateRequest();
    }
  }
  if (FDefaultWindowProc) FDefaultWindowProc(Message);
}

void TMain::TrayIconClick() {
  if (!TrayIconEnabled) return;
  Main.Visible = true;
  TrayIcon.Visible = false;
  if (OnStateChanged) OnStateChanged();
}

void TMain::PopupMenuPopup() { SyncRunCommands(); }

void TMain::pmShowWindowClick() {
  Main.Visible = true;
  TrayIcon.Visible = false;
  if (OnStateChanged) OnStateChanged();
}

void TMain::pmStartClick() { mbStartClick(); }

void TMain::pmPauseClick() {
  if (mbPause.Enabled) mbPauseClick();
}

void TMain::pmStopClick() {
  if (mbStop.Enabled) mbStopClick();
}

void TMain::pmExitClick() {
  if (TranslatedMessageDlg(u"$QVT0244", mtConfirmation, mbYesNo, 0) == mrYes) mmExitClick();
}

void TMain::FormClose() {
  TrayIcon.Visible = false;
  DynHtmlHelpA(nullptr, AnsiString(), HH_CLOSE_ALL, 0);  // any error is of no interest here
}

bool TMain::AppHelp(const String& AKeyword) {
  ShowHelpTopic(AKeyword);
  return true;
}

// ---- shutdown and the exit code ----

const std::vector<TShortfall>& ShortfallOrder() {
  static const std::vector<TShortfall> order = {sfCommandLine,  sfNoDatabases, sfInterrupted,
                                                sfScriptFailed, sfNotFound,    sfNotChecked};
  return order;
}

int TMain::CurrentExitCode() const { return ExitCode(CommandLineScriptRunning); }

int TMain::ExitCode(bool AScriptPending) const {
  if (FVirCount > 0) return 1;
  if (FPodVirCount > 0 || FFindingStages != 0) return 2;
#ifdef QVT_SHELL_HAS_INVESTIGATION
  // What the system-check report's checks found (and fixed) while it was made, by a script or
  // the dialog.
  if (SysCheckProblemsFound() > 0) return 2;
#endif
  uint32_t all = FStartShortfalls | FRunShortfalls;
  if (NotCheckedCount() > 0) all |= 1u << sfNotChecked;
  // What the lower layers met, whichever run it was in: a write, a registry change or a report
  // that was refused or failed, and objects not read (or only in part), such as a hive read
  // without its logs.
  if (RunHadUnwrittenChanges()) all |= 1u << sfScriptFailed;
  if (RunHadUnreadObjects()) all |= 1u << sfNotChecked;
  // A scan or script that was asked for and has not run to its end.
  if (tRunScan.Enabled || tRunScript.Enabled || ScanInProgress || AScriptPending || RunActive())
    all |= 1u << sfInterrupted;
  for (TShortfall s : ShortfallOrder())
    if (all & (1u << s)) return s;
  return 0;
}

void TMain::NoteNotFound(const String& AMessage, bool AScanTarget) {
  NoteStartShortfall(sfNotFound);
  if (AScanTarget) TargetsNotFound.Add(AMessage);
  TellStart(AMessage);
}

void TMain::TellStart(const String& AMessage) {
  TellTerminal(AMessage);
  if (FStartNotesDone)
    AddToLog(AMessage, ltError);
  else
    FStartNotes.push_back(AMessage);
}

void TMain::EndStartNotes() {
  FStartNotesDone = true;
  for (const String& note : FStartNotes) AddToLog(note, ltError);
  FStartNotes.clear();
}

void TMain::TellTerminal(const String& AMessage) { ::TellTerminal(AMessage); }

String TMain::MachineTitle() {
  const platform::Machine& m = platform::Current();
  switch (m.kind) {
    case platform::MachineKind::Image:
      return u"$QVT3111 " + UTF8ToString(m.folder);
    case platform::MachineKind::Simulated:
      return u"$QVT3112 " + UTF8ToString(m.folder);
    default: {
      const String host = platform::Host().hostName;
      return host.empty() ? String(u"$QVT3110") : u"$QVT3110 (" + host + u")";
    }
  }
}

void TMain::EndUnattendedWhenDone() {
  if (!ExitWhenRunEnds || tRunScan.Enabled || tRunScript.Enabled || ScanInProgress ||
      CommandLineScriptRunning || RunActive())
    return;
  if (OnTerminateRequest) OnTerminateRequest();
}

int TMain::ExitCodeFor(TExitWay AWay) const {
  // Every way out reports what the last run found: an unattended run that ends through the
  // terminate command, the watchdog or a signal must not report success after finding viruses.
  // The terminate command is a script's own end: that script is not interrupted by it. A
  // "NewDsk" run did its work in the second run: its code is that run's.
  if (AWay == TExitWay::NewDesktop) return SecondRunExitCode;
  return ExitCode(AWay != TExitWay::Terminate && CommandLineScriptRunning);
}

int TMain::FormDestroy() {
  if (FDestroyed) return CurrentExitCode();
  FDestroyed = true;
  TEngineContext& ctx = EngineContext();
  // 1.
  FormClose();
  ExtTranslateDB.Clear();
  // 2. The main kernel driver: unloaded and removed (on a machine without it, both calls fail
  // harmlessly); the self-guard client goes with the window.
  if (TQVTDriver* drv = ctx.Driver.get()) {
    drv->UnLoadDriver();
    drv->UnInstallDriver();
  }
  RemoveQVTGuardHooks();
  FinalizeQVTDriverSG();
  // 3.
  DeletedFilesList().Clear();
  ctx.Antivirus.reset();
  IncludeMackList.Clear();
  ExcludeMaskList.Clear();
#ifdef QVT_SHELL_HAS_INVESTIGATION
  FreeHTMLTemplate();
#endif
  FlushMachineRegistry();
  // 4.
  return CurrentExitCode();
}

void TMain::FlushMachineRegistry() {
  // Changes that do not reach the image's hives are a run that did not do what it asked for.
  if (!CommitMachineRegistry()) NoteStartShortfall(sfScriptFailed);
}

void TMain::LogRegistryMessages(size_t AFrom) {
  platform::Machine& m = platform::Current();
  if (!m.registry) return;
  auto& messages = m.registry->Messages();
  // A hive read whole that stays read-only is information; a damaged or skipped one an error.
  for (size_t i = AFrom; i < messages.size(); ++i)
    AddToLog(messages[i], m.registry->IsInformation(i) ? ltInfo : ltError);
}

void TMain::HaltProgram(TExitWay AWay) {
  // While the self-guard's exit patch is in place only the program's own ways end the process
  // (they remove the guard's hooks first, as its shutdown does); an end asked from outside is
  // refused.
  if (AWay == TExitWay::Signal && QVTGuardExitPatched()) {
    AddToLog(u"$QVT2070", 1);
    return;
  }
  RemoveQVTGuardHooks();
  FlushMachineRegistry();  // first: a hive that cannot be written counts in the exit code
  const int code = ExitCodeFor(AWay);
  std::fflush(nullptr);
  if (OnHalt) {
    OnHalt(code);
    return;
  }
  // An immediate end runs no exit handlers: the run's private temporary folder goes now.
  if (TQVTDecompress* d = EngineContext().Decompress.get()) d->DelTempFiles();
  std::error_code ec;
  std::filesystem::remove_all(platform::RunTempDir(), ec);
  std::_Exit(code);
}
