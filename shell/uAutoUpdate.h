#pragma once
// The update windows without Qt: TAutoUpdate (the update window: source, connection line, one
// update run with step, file and overall progress, the closing message box, the database reload)
// and TAutoUpdateSetup (the connection dialog: mode and proxy data, saved on request into section
// "Update" of the program's INI file). Their Qt views (shell/uAutoUpdateView.h) register as the
// services below; ShowAutoUpdateDialog is the entry point of the main window's update command.

#include <functional>
#include <memory>

#include "engine/zAutoUpdate.h"
#include "shell/uControls.h"

class TAutoUpdateSetup {
 public:
  TAutoUpdateSetup();

  Byte Mode = 0;
  String Proxy, ProxyUser, ProxyPass;
  String SettingsFile;  // empty: UpdateSettingsFileName()

  TRadioGroupState rgMode{u"rgMode"};
  TEditState edProxy{u"edProxy"}, edProxyUser{u"edProxyUser"}, edProxyPasswd{u"edProxyPasswd"};
  TPanelState lbProxy{u"lbProxy"}, lbProxyUser{u"lbProxyUser"}, lbProxyPasswd{u"lbProxyPasswd"};
  TCheckBoxState cbSaveSetup{u"cbSaveSetup"};

  // Before the modal showing: the controls from the fields, SetupInterface.
  void Prepare();
  // Enables the proxy edit for modes 2 to 4, login and password for 3 and 4; again on every click
  // in rgMode.
  void SetupInterface();
  // OK: the controls back into the fields, SaveSetup when cbSaveSetup is checked.
  void Accept();
  bool SaveSetup();
};

// Shows the dialog modally; answers true when it closed with OK (then Accept has run).
using TAutoUpdateSetupService = std::function<bool(TAutoUpdateSetup& ADialog)>;
void SetAutoUpdateSetupService(TAutoUpdateSetupService AService);
bool HasAutoUpdateSetupService();
bool ShowAutoUpdateSetup(Byte& AMode, String& AProxy, String& AProxyUser, String& AProxyPass,
                         const String& ASettingsFile = String());

class TAutoUpdate {
 public:
  TAutoUpdate();

  Integer FCurrentStep = -1;
  Byte Mode = 0;
  String Proxy, ProxyUser, ProxyPass;
  String SettingsFile;  // empty: UpdateSettingsFileName()

  TComboBoxState cbSourceURL{u"cbSourceURL"};
  TEditState ceSetup{u"ceSetup"};
  TPanelState lbStep[4] = {TPanelState(u"lbStep1"), TPanelState(u"lbStep2"),
                           TPanelState(u"lbStep3"), TPanelState(u"lbStep4")};
  bool lbStepBold[4] = {false, false, false, false};
  TPanelState lbAnalizResult{u"lbAnalizResult"}, lbCurrentFile{u"lbCurrentFile"};
  TProgressBarState pbCurrentOp{u"pbCurrentOp"}, pbFullProgress{u"pbFullProgress"};
  TButtonState btnStart{u"btnStart"}, btnExit{u"btnExit"};
  // Shown in place of the sources where the settings name no update server: that none is set and
  // where to set it (translated); Start is off then.
  TPanelState lbNoSource{u"lbNoSource"};

  // What the view hooks in: repaint and pending messages; the reload after an installing run
  // (empty: ReloadDatabases); the loader of the run (tests).
  std::function<void()> ProcessMessages;
  std::function<void()> OnChanged;
  std::function<bool()> OnReloadDatabases;
  std::function<std::unique_ptr<TCustomFileLoader>()> CreateLoader;
  // Windows major version (empty: the machine's).
  std::function<Integer()> WindowsMajorVersion;

  // Execute's part before the modal showing.
  void Prepare();
  // The connection values and the update server (setting "Server") from the settings file.
  bool LoadSetup();
  // The two sources (https, http) on the server AServer; the chosen entry stays chosen. An empty
  // AServer gives no source: lbNoSource says so, Start is off.
  void SetSources(const String& AServer);
  bool HasSource() const { return !cbSourceURL.Items.empty(); }
  void RefreshSetupStr();
  bool ExecuteUpdate(bool NoGUI, const String& AServerPath, Byte ConnectMode,
                     const String& AProxyServer, const String& AProxyUser,
                     const String& AProxyPass);
  // Start: true when the window closes with OK.
  bool Start();
  // The ellipsis button of ceSetup.
  void EditSetup();
  void SetStep(Integer Value);

 private:
  void Pump() const {
    if (ProcessMessages) ProcessMessages();
  }
};

// Shows the window modally; answers true when it closed with OK.
using TAutoUpdateService = std::function<bool(TAutoUpdate& AWindow)>;
void SetAutoUpdateService(TAutoUpdateService AService);
bool HasAutoUpdateService();
// The main window's update command: creates the window, Prepare, shows it; true after a
// successful update.
bool ShowAutoUpdateDialog();
