/*
 * Holds the state and logic of the update window and its connection dialog, while registered
 * services do the showing. ShowAutoUpdateDialog creates the window and calls Prepare, which loads
 * the settings and fills the sources, before the service gets it. Start passes the connection
 * fields to ExecuteUpdate, which sets up one TQVTAutoUpdater; its callbacks write into the
 * progress controls and then call OnChanged and Pump so that the view keeps up. EditSetup lends
 * the same fields to TAutoUpdateSetup and gets them back changed only after OK.
 */
#include "shell/uAutoUpdate.h"

#include <algorithm>

#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "engine/zEngineStart.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"
#include "shell/uMain.h"

namespace {

TAutoUpdateSetupService& SetupService() {
  static TAutoUpdateSetupService s;
  return s;
}
TAutoUpdateService& WindowService() {
  static TAutoUpdateService s;
  return s;
}

// An empty name stands for the default settings file, and this is settled at each use, so
// SettingsFile may be set at any time before Prepare.
String SettingsOf(const String& AFile) { return AFile.empty() ? UpdateSettingsFileName() : AFile; }

// The download runs on this computer through its own TLS client, whatever machine is examined:
// the plain-HTTP fallback for Windows too old for the server's TLS never applies here (an offline
// image of an old Windows says nothing of the client that downloads).
Integer DownloadingSystemMajorVersion() { return 10; }

}  // namespace

// ---- TAutoUpdateSetup -------------------------------------------------------------------------

TAutoUpdateSetup::TAutoUpdateSetup() {
  rgMode.Caption = u" $QVT0911 ";
  // The position of an item is the mode number: Prepare and Accept copy the index to and from Mode
  // unchanged, so the items cannot be reordered freely.
  rgMode.Items = {u"$QVT0319", u"$QVT0880", u"$QVT1140", u"$QVT1142", u"$QVT1141"};
  lbProxy.Caption = u"Proxy:port";
  edProxy.Hint = u"$QVT0305";
  lbProxyUser.Caption = u"$QVT0300";
  lbProxyPasswd.Caption = u"$QVT0698 ";
  cbSaveSetup.Caption = u"$QVT0274";
}

void TAutoUpdateSetup::Prepare() {
  rgMode.ItemIndex = Mode;
  edProxy.Text = Proxy;
  edProxyUser.Text = ProxyUser;
  edProxyPasswd.Text = ProxyPass;
  // Saving has to be asked for at each showing.
  cbSaveSetup.Checked = false;
  SetupInterface();
}

// Mode 2 opens the proxy edit alone, modes 3 and 4 the login edits too; 0, 1 and no selection (-1)
// leave all of them off.
void TAutoUpdateSetup::SetupInterface() {
  const Integer m = rgMode.ItemIndex;
  const bool proxy = m >= 2 && m <= 4, login = m == 3 || m == 4;
  edProxy.Enabled = lbProxy.Enabled = proxy;
  edProxyUser.Enabled = lbProxyUser.Enabled = login;
  edProxyPasswd.Enabled = lbProxyPasswd.Enabled = login;
}

// The fields are filled before SaveSetup because it writes the fields, not the controls. No
// selection (-1) becomes mode 0.
void TAutoUpdateSetup::Accept() {
  Mode = static_cast<Byte>(rgMode.ItemIndex < 0 ? 0 : rgMode.ItemIndex);
  Proxy = edProxy.Text;
  ProxyUser = edProxyUser.Text;
  ProxyPass = edProxyPasswd.Text;
  if (cbSaveSetup.Checked) SaveSetup();
}

bool TAutoUpdateSetup::SaveSetup() {
  TUpdateSettings s;
  s.Mode = Mode;
  s.Proxy = Proxy;
  s.ProxyUser = ProxyUser;
  s.ProxyPass = ProxyPass;
  const String file = SettingsOf(SettingsFile);
  String why;
  if (SaveUpdateSettings(file, s, &why)) return true;
  // The settings hold for this run; the next start does not know them, which is said.
  AddToLog(u"$QVT7180 " + LogFileName(file) + u" (" + why + u")", ltError);
  return false;
}

void SetAutoUpdateSetupService(TAutoUpdateSetupService AService) {
  SetupService() = std::move(AService);
}

// The four references are both input and output. They change only when the service answers true;
// after a cancel, or without a service, the caller's values stay as they were.
bool ShowAutoUpdateSetup(Byte& AMode, String& AProxy, String& AProxyUser, String& AProxyPass,
                         const String& ASettingsFile) {
  TAutoUpdateSetup d;
  d.SettingsFile = ASettingsFile;
  d.Mode = AMode;
  d.Proxy = AProxy;
  d.ProxyUser = AProxyUser;
  d.ProxyPass = AProxyPass;
  d.Prepare();
  if (!SetupService() || !SetupService()(d)) return false;
  AMode = d.Mode;
  AProxy = d.Proxy;
  AProxyUser = d.ProxyUser;
  AProxyPass = d.ProxyPass;
  return true;
}

// ---- TAutoUpdate --------------------------------------------------------------------------------

TAutoUpdate::TAutoUpdate() {
  // The window starts on the https source; plain http only when the user picks it (or on a
  // Windows too old for the server's TLS). LoadSetup puts the server of the settings in.
  SetSources(String());
  ceSetup.Hint = u"$QVT0297";
  const char16_t* steps[4] = {u"1. $QVT0258", u"2. $QVT0059", u"3. $QVT0259", u"4. $QVT0837"};
  for (int i = 0; i < 4; ++i) lbStep[i].Caption = steps[i];
  pbFullProgress.Max = 4;
  btnStart.Caption = u"$QVT0882";
  btnExit.Caption = u"$QVT0266";
}

void TAutoUpdate::Prepare() {
  lbAnalizResult.Caption.clear();
  lbCurrentFile.Caption.clear();
  LoadSetup();
  RefreshSetupStr();
}

// The list is filled first because HasSource, and with it the label and the Start button, depends
// on it. The constructor's call with an empty server leaves index -1, which the first call with a
// server raises to 0, the https entry; a choice of 1 (http) survives a reload of the settings.
void TAutoUpdate::SetSources(const String& AServer) {
  const Integer chosen = cbSourceURL.ItemIndex;
  cbSourceURL.Items.clear();
  if (!Trim(AServer).empty())
    cbSourceURL.Items = {DefaultUpdateURL(true, AServer), DefaultUpdateURL(false, AServer)};
  cbSourceURL.ItemIndex = cbSourceURL.Items.empty() ? -1 : std::max<Integer>(chosen, 0);
  // No server is built in: without one in the settings there is nothing to try.
  lbNoSource.Visible = !HasSource();
  lbNoSource.Caption =
      HasSource() ? String() : TranslateStr(NoUpdateSourceText(SettingsOf(SettingsFile)));
  cbSourceURL.Visible = HasSource();
  btnStart.Enabled = HasSource();
  btnStart.Hint = HasSource() ? String() : lbNoSource.Caption;
}

bool TAutoUpdate::LoadSetup() {
  TUpdateSettings s = LoadUpdateSettings(SettingsOf(SettingsFile));
  SetSources(s.Server);
  Mode = s.Mode;
  Proxy = s.Proxy;
  ProxyUser = s.ProxyUser;
  ProxyPass = s.ProxyPass;
  return true;
}

void TAutoUpdate::RefreshSetupStr() {
  ceSetup.Text = FormatConnectionModeText(Mode, Proxy, ProxyUser);
}

// Value is the step number from 1 to 4, so step 2 makes lbStepBold[1] true and clears the others.
// With -1 no step is bold.
void TAutoUpdate::SetStep(Integer Value) {
  FCurrentStep = Value;
  pbFullProgress.Position = Value;
  Pump();
  for (int i = 0; i < 4; ++i) lbStepBold[i] = (i + 1) == Value;
  if (OnChanged) OnChanged();
  for (int i = 0; i < 4; ++i) Pump();
}

// Runs one update and answers whether it succeeded. A server path that is not blank takes
// precedence over the chosen source, and the connection comes from the arguments, not from the
// fields. NoGUI suppresses the message boxes only: progress, log lines and the database reload
// stay.
bool TAutoUpdate::ExecuteUpdate(bool NoGUI, const String& AServerPath, Byte ConnectMode,
                                const String& AProxyServer, const String& AProxyUser,
                                const String& AProxyPass) {
  lbAnalizResult.Caption.clear();
  const String serverPath = Trim(AServerPath);
  // Without a source nothing is tried: the box and the log say that none is set and where.
  if (serverPath.empty() && !HasSource()) {
    const String text = NoUpdateSourceText(SettingsOf(SettingsFile));
    AddToLog(text, ltError);
    if (!NoGUI) TranslatedMessageDlg(text, mtError, MsgDlgBit(mbOK), 0);
    return false;
  }
  TQVTAutoUpdater u;
  u.CreateLoader = CreateLoader;
  const Integer major =
      WindowsMajorVersion ? WindowsMajorVersion() : DownloadingSystemMajorVersion();
  if (major < 6) {
    for (size_t i = 0; i < cbSourceURL.Items.size(); ++i)
      if (Pos(u"http:", cbSourceURL.Items[i]) > 0) {
        cbSourceURL.ItemIndex = static_cast<Integer>(i);
        break;
      }
  }
  if (cbSourceURL.ItemIndex >= 0 &&
      cbSourceURL.ItemIndex < static_cast<Integer>(cbSourceURL.Items.size()))
    u.ServerPath = cbSourceURL.Items[static_cast<size_t>(cbSourceURL.ItemIndex)];
  u.ServerMode = ShellGlobals().ExtUpdates;
  if (!serverPath.empty()) u.ServerPath = serverPath;
  if (ConnectMode > 4) return false;
  u.HTTPDownloadMode = static_cast<THTTPDownloadMode>(ConnectMode);
  // Proxy data goes along only where the mode uses it: the server from mode 2 on, user and
  // password for 3 and 4.
  if (ConnectMode >= 2) u.ProxyServer = AProxyServer;
  if (ConnectMode >= 3) {
    u.ProxyUser = AProxyUser;
    u.ProxyPass = AProxyPass;
  }
  String temp = Trim(ShellSettings().TempFolder);
  if (temp.empty()) temp = GetTempDir();
  u.TempPath = NormalizeDir(temp) + u"QVT\\";
  u.DestPath = ShellSettings().ProgramFolder;
  u.OnStep = [this](Integer s) { SetStep(s); };
  u.OnFileOperation = [this](const String& AFileName, Integer ATek, Integer AMax) {
    lbCurrentFile.Caption = AFileName;
    pbCurrentOp.Max = AMax;
    pbCurrentOp.Position = ATek;
    if (OnChanged) OnChanged();
    Pump();
  };
  u.OnAnalizComplete = [this](Integer ASize) {
    // The size is divided by 1024 and shown with one decimal, so 1536 appears as 1.5.
    lbAnalizResult.Caption = TranslateStr(u"$QVT1069 ") + FormatFloat(u"0.0", ASize / 1024.0) +
                             TranslateStr(u" $QVT1191)");
    if (OnChanged) OnChanged();
    Pump();
  };
  u.LocalVer = QVTLocalVersion;
  u.PublicKeyFile = UpdatePublicKeyFile(SettingsOf(SettingsFile));
  u.CAFile = UpdateCAFile(SettingsOf(SettingsFile));

  // Once the run has ended no step is shown as running: the outcome is the box's to say.
  auto ended = [this] {
    pbCurrentOp.Position = pbFullProgress.Position = 0;
    lbCurrentFile.Caption.clear();
    SetStep(-1);
  };
  AddToDebugLog(u"[UPDATE] Start");
  bool ok;
  try {
    // The display is reset on both ways out. An exception is passed on after that, so Start can
    // release its buttons.
    ok = u.Execute();
  } catch (...) {
    ended();
    throw;
  }
  AddToDebugLog(String(u"[UPDATE] Complete, res = ") + (ok ? u"-1" : u"0"));
  AddToDebugLog(u"[UPDATE] LocalVer   = " + FloatToStr(u.LocalVer));
  AddToDebugLog(u"[UPDATE] CurrentVer = " + FloatToStr(u.CurrentVer));
  ended();
  if (!NoGUI) {
    if (ok) {
      String text = String(u"$QVT0049. ") + (u.ResStatus == 1 ? u"$QVT0552" : u"$QVT0553");
      if (u.CurrentVer > u.LocalVer) text += u" \r\n$QVT0168 " + FloatToStr(u.CurrentVer);
      TranslatedMessageDlg(text, mtInformation, MsgDlgBit(mbOK), 0);
    } else {
      TranslatedMessageDlg(u"$QVT0644 " + u.LastError, mtError, MsgDlgBit(mbOK), 0);
    }
  }
  // A successful run with ResStatus 1 reloads nothing. Otherwise the reload comes after the
  // message box has been closed, through the hook if one is set.
  if (ok && u.ResStatus != 1) {
    if (OnReloadDatabases)
      OnReloadDatabases();
    else
      ReloadDatabases();
  }
  return ok;
}

bool TAutoUpdate::Start() {
  // Both buttons go off because the run handles pending messages through Pump, and a click then
  // could start a second run inside the first. Afterwards Start comes back only if there is a
  // source, also when an exception is passed on.
  btnStart.Enabled = btnExit.Enabled = false;
  if (OnChanged) OnChanged();
  bool ok = false;
  try {
    ok = ExecuteUpdate(false, u"", Mode, Proxy, ProxyUser, ProxyPass);
  } catch (...) {
    btnStart.Enabled = HasSource();
    btnExit.Enabled = true;
    if (OnChanged) OnChanged();
    throw;
  }
  btnStart.Enabled = HasSource();
  btnExit.Enabled = true;
  if (OnChanged) OnChanged();
  return ok;
}

void TAutoUpdate::EditSetup() {
  // New values apply to the next Start even if they were not saved; after a cancel the connection
  // line needs no update.
  if (ShowAutoUpdateSetup(Mode, Proxy, ProxyUser, ProxyPass, SettingsFile)) RefreshSetupStr();
}

void SetAutoUpdateService(TAutoUpdateService AService) { WindowService() = std::move(AService); }

bool ShowAutoUpdateDialog() {
  TAutoUpdate w;
  w.Prepare();
  return WindowService() && WindowService()(w);
}

bool HasAutoUpdateSetupService() { return bool(SetupService()); }

bool HasAutoUpdateService() { return bool(WindowService()); }
