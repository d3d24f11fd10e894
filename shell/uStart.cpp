// The program's start: the machine, the application object, the shared resource form, the main
// window and its view, the last form with the command line, the message loop and the exit code.

#include "shell/uStart.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/ui/zTranslateForm.h"
#include "core/zLogSystem.h"
#include "platform/Machine.h"
#include "shell/uExtLogView.h"
#include "shell/uExtLogViewView.h"
#include "shell/uGUIShared.h"
#include "shell/uLast.h"
#include "shell/uMain.h"
#include "shell/uMainView.h"
#include "shell/uProgramServices.h"
#include "shell/uShellPlatform.h"

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char c = 1;
  if (gSignalPipe[1] >= 0) {
    ssize_t ignored = write(gSignalPipe[1], &c, 1);
    (void)ignored;
  }
}

// SIGTERM and SIGINT are taken as the Exit command; a second one ends the program at once.
class TSignalExit {
 public:
  explicit TSignalExit(TMain& AMain) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) != 0) return;
    FNotifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [&AMain, this] {
      char c = 0;
      ssize_t ignored = read(gSignalPipe[0], &c, 1);
      (void)ignored;
      if (++FCount == 1)
        AMain.mmExitClick();
      else
        AMain.HaltProgram(TExitWay::Signal);
    });
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
  }
  ~TSignalExit() {
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    FNotifier.reset();
    for (int& fd : gSignalPipe) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

 private:
  std::unique_ptr<QSocketNotifier> FNotifier;
  int FCount = 0;
};

bool HaveDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

}  // namespace

int RunProgram(const std::string& AExePath, const std::vector<String>& AArgs,
               const TProgramReady& AOnReady) {
  // The machine examined (MACHINE=, QVT_MACHINE, else this computer).
  try {
    platform::SelectMachine(AArgs);
  } catch (const Exception& e) {
    std::fprintf(stderr, "qvt: %s\n", UTF8Encode(e.Message).c_str());
    return 3;
  }
  // Without a display the windows live on Qt's offscreen platform (unattended runs).
  if (!HaveDisplay() && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // 1. Critical-error boxes do not exist on this platform. 2. The application object.
  std::string exe = AExePath.empty() ? std::string("qvt") : AExePath;
  int argc = 1;
  char* argv[] = {exe.data(), nullptr};
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // The message boxes, the views of the windows and dialogs, the shell's "open", help and the
  // hooks of the lower layers.
  InstallProgramServices();
  // 3. The shared resource form and its file dialogs.
  auto shared = std::make_unique<TGUIShared>();
  shared->RegisterFileDialogService();
  // 4. The main window, then the last form.
  auto main = std::make_unique<TMain>();
  SetMainForm(main.get());
  // exit(), not quit(): quit() would first ask the windows to close, and the window takes a close
  // request as the Exit command.
  main->OnTerminateRequest = [] { QCoreApplication::exit(0); };
  main->FormCreate(AArgs);
  main->LogRegistryMessages();
  // The detected-objects view lives for the whole run.
  auto extLogView = std::make_unique<TExtLogViewView>(ExtLogView(), shared.get());
  InstallExtLogViewView(*extLogView);
  auto view = std::make_unique<TMainView>(*main, shared.get());
  TSignalExit signalExit(*main);
  if (!RunLastForm(*main, AArgs)) {
    view.reset();
    extLogView.reset();
    return main->FormDestroy();
  }
  TranslateForm(shared.get());
  const Integer hidden = ShellGlobals().HiddenMode;
  if ((hidden < 1 || hidden > 3) && main->Main.Visible) view->show();
  view->SyncFromModel();
  if (AOnReady) QTimer::singleShot(0, [&] { AOnReady(*main, *view); });
  // 5. The message loop; the exit code comes from the counters.
  app.exec();
  view->hide();
  const int code = main->FormDestroy();
  view.reset();
  extLogView.reset();
  SetMainForm(nullptr);
  main.reset();
  shared.reset();
  return code;
}
