/*
 * Supplies the Qt half of a windowed program start. RunProgram gets a TStartWindows object through
 * which it can make the application, install the services, build the views, show and hide them and
 * release them. The steps build on each other: InstallServices makes the shared resource form that
 * BuildViews hands to both views, and Show and Hide need the main view to exist.
 * InstallWindowServices registers the dialogs.
 */
#include "shell/ui/uStartWindows.h"

#include <QApplication>
#include <QDesktopServices>
#include <QTimer>
#include <memory>

#include "core/ui/zAccessKeys.h"
#include "core/ui/zMsgDlgView.h"
#include "core/ui/zTranslateForm.h"
#include "core/ui/zWindowPlace.h"
#include "shell/uExtLogView.h"
#include "shell/uMain.h"
#include "shell/uShellOpen.h"
#include "shell/uShellPlatform.h"
#include "shell/uStart.h"
#include "shell/ui/uAutoUpdateView.h"
#include "shell/ui/uCookiesSearchView.h"
#include "shell/ui/uDeleteModeDLGView.h"
#include "shell/ui/uExtLogViewView.h"
#include "shell/ui/uFileSearchDLGView.h"
#include "shell/ui/uGUIShared.h"
#include "shell/ui/uHelpViewerView.h"
#include "shell/ui/uInfectedViewView.h"
#include "shell/ui/uKeyloggerManagerView.h"
#include "shell/ui/uMainView.h"
#include "shell/ui/uProcessViewView.h"
#include "shell/ui/uQurantineDialogsView.h"
#include "shell/ui/uRegSearchDLGView.h"
#include "shell/ui/uRepairWizardView.h"
#include "shell/ui/uRunScriptDLGView.h"
#include "shell/ui/uScriptListDLGView.h"
#include "shell/ui/uSmallDialogsView.h"
#include "shell/ui/uStdManagerView.h"
#include "shell/ui/uSysCheckView.h"
#include "shell/ui/uZozizirDLGView.h"

void InstallWindowServices() {
  InstallAccessKeys();
  InstallWindowPlacement();
  // Left out where nobody can answer, so that this service puts up no box that waits for a click.
  // The other services are installed either way.
  if (!ShellPlatform::NobodyCanAnswer()) InstallMessageBoxService();
  InstallShellOpen([](const QUrl& url) { return QDesktopServices::openUrl(url); });
  InstallHelpViewer();
  InstallDeleteModeDLGView();
  InstallSmallDialogsViews();
  InstallProcessViewView();
  InstallAutoUpdateViews();
  InstallKeyloggerManagerView();
  InstallStdManagerView();
  InstallQurantineDialogsView();
  InstallFileSearchDialogView();
  InstallZozizirDialogView();
  InstallSysCheckView();
  InstallRegSearchView();
  InstallCookiesSearchView();
  InstallInfectedViewView();
  InstallRepairWizardView();
  InstallRunScriptDialogView();
  InstallScriptListDialogView();
}

namespace {

class TQtStartWindows final : public TStartWindows {
 public:
  // Only a reference is kept, so the callback has to outlive this object. An empty one means an
  // ordinary start, a filled one a run driven by a test.
  explicit TQtStartWindows(const TProgramReady& AOnReady) : FOnReady(AOnReady) {}

  bool DrivenByTest() const override { return bool(FOnReady); }

  std::unique_ptr<QCoreApplication> MakeApplication(int& AArgc, char** AArgv) override {
    auto app = std::make_unique<QApplication>(AArgc, AArgv);
    // By default Qt quits when the last visible window closes, so closing a dialog while the main
    // window is hidden could end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    return app;
  }

  void InstallServices() override {
    InstallWindowServices();
    // The shared resource form and its file dialogs.
    FShared = std::make_unique<TGUIShared>();
    FShared->RegisterFileDialogService();
  }

  void BuildViews(TMain& AMain) override {
    FExtLogView = std::make_unique<TExtLogViewView>(ExtLogView(), FShared.get());
    InstallExtLogViewView(*FExtLogView);
    FView = std::make_unique<TMainView>(AMain, FShared.get());
  }

  void Show(TMain& AMain) override {
    TranslateForm(FShared.get());
    const Integer hidden = ShellGlobals().HiddenMode;
    // Hidden modes 1 to 3 keep the main window off the screen: 0 or 4 shows it if the model says
    // visible, 2 never does. The view is synchronized with the model in both cases.
    if ((hidden < 1 || hidden > 3) && AMain.Main.Visible) FView->show();
    FView->SyncFromModel();
    // The zero delay puts the callback into the event loop, so it runs after Show has returned.
    if (FOnReady) QTimer::singleShot(0, [this, &AMain] { FOnReady(AMain, *FView); });
  }

  void Hide() override { FView->hide(); }

  // Everything of Qt's widgets goes while the application object exists: a file dialog (which
  // watches its folder with timers) and its widgets cannot be taken down after it.
  void ReleaseViews() override {
    // Both views were given a plain pointer to the shared form, so they go first and the form
    // last.
    FView.reset();
    FExtLogView.reset();
    FShared.reset();
  }

 private:
  const TProgramReady& FOnReady;
  std::unique_ptr<TGUIShared> FShared;
  std::unique_ptr<TExtLogViewView> FExtLogView;
  std::unique_ptr<TMainView> FView;
};

}  // namespace

int RunWindowedProgram(const std::string& AExePath, const std::vector<String>& AArgs,
                       const TProgramReady& AOnReady) {
  // Lives on the stack until RunProgram returns, which keeps the views and the callback reference
  // valid throughout the run.
  TQtStartWindows windows(AOnReady);
  return RunProgram(AExePath, AArgs, &windows);
}
