// The program's start: the machine, the application object, the shared resource form, the main
// window and its view, the last form with the command line, the message loop and the exit code.

#include "shell/uStart.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zStopSignal.h"
#include "core/zTranslateDB.h"
#include "engine/zQVTDriverN.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "rtl/FileHooks.h"
#include "rtl/IniFiles.h"
#include "shell/uLast.h"
#include "shell/uMain.h"
#include "shell/uMainTimers.h"
#include "shell/uProgramServices.h"
#include "shell/uShellPlatform.h"

namespace {

// SIGTERM, SIGINT and SIGHUP (the terminal that started the run is closed): taken alike from the
// very start of the program; a SIGHUP that the start ignored (nohup) stays ignored. Each signal is
// counted and leaves a byte in a pipe; once the main window exists the pipe is read by
// TSignalExit's thread, which hands the first signal to the user-interface thread as the Exit
// command and a second one as the immediate end. A signal that comes before the message loop runs
// is seen there too: no scan or script then starts.
int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
  const int saved = errno;
  // Seen at once by every long loop (core's stop signal); the pipe wakes the window's thread.
  NoteStopSignal();
  const char c = 1;
  if (gSignalPipe[1] >= 0) {
    ssize_t ignored = write(gSignalPipe[1], &c, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

bool ExitSignalPending() { return StopSignalArrived(); }

void InstallSignalHandlers() {
  if (gSignalPipe[0] < 0 && pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    gSignalPipe[0] = gSignalPipe[1] = -1;
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  struct sigaction hangUp = {};
  if (sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler != SIG_IGN)
    sigaction(SIGHUP, &sa, nullptr);
}

TSignalExit::TSignalExit(std::function<void()> AOnExit, std::function<void()> AOnHalt)
    : FOnExit(std::move(AOnExit)), FOnHalt(std::move(AOnHalt)) {
  if (gSignalPipe[0] < 0 || pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) return;
  FThread = std::thread([this] { Watch(); });
}

TSignalExit::~TSignalExit() {
  if (!FThread.joinable()) return;
  const char c = 0;
  ssize_t ignored = write(FWake[1], &c, 1);
  (void)ignored;
  FThread.join();
  close(FWake[0]);
  close(FWake[1]);
}

// A thread of its own reads the pipe, so that a signal is seen whatever the user-interface thread
// is doing, and hands each one to that thread. The handlers stay installed after this object is
// gone: a signal then only waits for the end that is under way.
void TSignalExit::Watch() {
  int count = 0;
  for (;;) {
    pollfd fds[2] = {{gSignalPipe[0], POLLIN, 0}, {FWake[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    char c = 0;
    while (read(gSignalPipe[0], &c, 1) == 1) {
      if (++count == 1) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { FOnExit(); }, Qt::QueuedConnection);
        continue;
      }
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [this] {
            FHaltTaken = true;
            FOnHalt();
          },
          Qt::QueuedConnection);
      if (count == 2) WaitForHalt();
    }
  }
}

// The user-interface thread has a second to take the end; else it comes from here: the run's
// private temporary folder goes, the examined machine's hives keep what they held (nothing half
// written).
void TSignalExit::WaitForHalt() {
  for (int i = 0; i < 20 && !FHaltTaken; ++i) {
    pollfd wake = {FWake[0], POLLIN, 0};
    if (poll(&wake, 1, 50) > 0) return;  // the window is going: its end is under way
  }
  if (FHaltTaken || QVTGuardExitPatched()) return;
  std::fflush(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(platform::RunTempDir(), ec);
  std::_Exit(sfInterrupted);
}

namespace {

void PrintLines(FILE* AOut, const TStrings& ALines) {
  for (int i = 0; i < ALines.Count(); ++i)
    std::fprintf(AOut, "%s\n", UTF8Encode(ALines[i]).c_str());
  std::fflush(AOut);
}

// Without the message texts every line of the log would be a bare key: say so once, in plain
// words, where the user sees it.
void WarnWhenTextsAreMissing(const TMain& AMain) {
  const TTranslate* t = EngineContext().Translate.get();
  String probe;
  if (t && t->TranslateByCode(63, probe)) return;
  const String file = ShellSettings().DatabaseFolder + u"lang_" + AMain.LanguageCode() + u".qvt";
  std::fprintf(stderr,
               "qvt: the message texts cannot be read from %s: the program's databases are "
               "missing or damaged (a build writes them into BASE beside the program)\n",
               UTF8Encode(ShortValue(DisplayFileName(file), u"characters")).c_str());
}

// Where the version line's files are read: the program's language file (its .loc) and the
// folder of the databases, through the examined machine (its program drive) or, before any
// machine is made, on this computer by their host paths; and the machine's locale.
struct TVersionFiles {
  String LocFile;
  String Base;  // with its separator
  uint16_t SystemLanguage = 0;
  std::string HostFolder;  // the program's folder, when the files are read by host paths
};

bool AsciiOnly(const TStrings& ALines) {
  for (int i = 0; i < ALines.Count(); ++i)
    for (char16_t c : ALines[i])
      if (c >= 0x80) return false;
  return true;
}

// True when the host folder holds an entry of that name in other letter case: the machine finds
// a name without regard to case, a host path only as it is spelled.
bool HostNameInOtherCase(const std::string& AFolder, const String& AName) {
  DIR* d = opendir(AFolder.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d))
    if (platform::SameName(UTF8ToString(e->d_name), AName)) {
      found = true;
      break;
    }
  closedir(d);
  return found;
}

// The version line at once, without the main window and the engine: the language chosen as the
// window's start chooses it, only its texts read. False where that start would answer otherwise
// (a language file that is there and cannot be read, an external text database for the language,
// texts that do not load: the start says why), and, on this computer's paths, wherever the
// machine could read the files otherwise (a name in other letter case, a language file of other
// than ASCII characters, decoded by the code page the machine sets): its start then answers.
bool AnswerVersion(const std::vector<String>& AArgs, const TVersionFiles& AFiles) {
  const bool onHost = !AFiles.HostFolder.empty();
  TMemIniFile loc;
  {
    TStringList lines;
    String problem;
    if (ReadProgramFile(AFiles.LocFile, lines, problem)) {
      if (onHost && !AsciiOnly(lines)) return false;
      loc.SetStrings(lines);
    } else if (!StartsStr(u"$QVT3103 ", problem) ||
               (onHost &&
                HostNameInOtherCase(AFiles.HostFolder,
                                    AFiles.LocFile.substr(AFiles.LocFile.rfind(u'/') + 1)))) {
      return false;
    }
  }
  String locale;
  const String code = StartLanguageCode(AArgs, loc, locale, AFiles.SystemLanguage);
  if (!Trim(loc.ReadString(code, u"TxtLocDB", u"")).empty()) return false;
  if (onHost && !PlainLanguageCode(code)) return false;
  // Only the texts of the line's keys (and of the one that tells the texts are there) are read.
  const String line = u"$QVT0869 " + ProgramVersionText;
  std::vector<Word> keys = {63};
  for (size_t p = line.find(u"$QVT"); p != String::npos; p = line.find(u"$QVT", p + 4))
    keys.push_back(Word(StrToIntDef(line.substr(p + 4, 4), 0)));
  TTranslate texts(AFiles.Base);
  String probe;
  if (!texts.LoadBinDatabaseTexts(code, keys) || !texts.TranslateByCode(63, probe)) return false;
  const String translated = texts.TranslateStr(line);
  // A text that names a key of its own, or one the database lacks: the whole start answers.
  if (Pos(u"$QVT", translated) > 0 || Pos(u"[?", translated) > 0) return false;
  TStringList lines;
  lines.Add(translated);
  PrintLines(stdout, lines);
  return true;
}

// The version where no machine is named, before the host machine is made (its temporary folder,
// its environment and registry): the program's files on this computer. Until a machine is made
// files are reached by their host paths (rtl's own opener).
bool AnswerVersionOnThisComputer(const std::vector<String>& AArgs) {
  if (platform::MachineNamed(AArgs) || &rtl::GetFileOpener() != &rtl::DefaultFileOpener())
    return false;
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return false;
  const std::string self(buf, size_t(n));
  const size_t slash = self.rfind('/');
  if (slash == std::string::npos) return false;
  TVersionFiles files;
  files.HostFolder = slash == 0 ? std::string("/") : self.substr(0, slash);
  const String folder = UTF8ToString(files.HostFolder);
  const String name = UTF8ToString(self.substr(slash + 1));
  // A name that is not UTF-8 is reached through the machine, which keeps its bytes.
  if (UTF8Encode(folder) != files.HostFolder || UTF8Encode(name) != self.substr(slash + 1))
    return false;
  // The windowed program reads qvt's files, as StartProgramFileName names them.
  const String program = SameText(name, UTF8ToString(kWindowedProgramName)) ? u"qvt" : name;
  const String sep = folder.size() > 1 ? u"/" : u"";
  files.LocFile = folder + sep + ChangeFileExt(program, u".loc");
  files.Base = folder + sep + u"BASE/";
  files.SystemLanguage = platform::HostLanguageId();
  return AnswerVersion(AArgs, files);
}

// The version through the examined machine, once it is made.
bool AnswerVersionAtOnce(const std::vector<String>& AArgs) {
  const String exe = StartProgramFileName();
  if (exe.empty()) return false;
  TVersionFiles files;
  files.LocFile = ChangeFileExt(exe, u".loc");
  files.Base = ExtractFilePath(exe) + u"BASE\\";
  files.SystemLanguage = platform::Current().os.langId;
  return AnswerVersion(AArgs, files);
}

// What is answered before any window: the usage text, the version, an unknown option. The main
// window's start gives the language and its texts.
int AnswerCommandLine(const TCommandLineCheck& ACheck, const std::vector<String>& AArgs) {
  if (ACheck.Action == TCommandLineAction::Version && AnswerVersionAtOnce(AArgs)) return 0;
  TMain main;
  main.FormCreate(AArgs);
  WarnWhenTextsAreMissing(main);
  TStringList lines;
  switch (ACheck.Action) {
    case TCommandLineAction::Help:
      CommandLineUsage(lines);
      PrintLines(stdout, lines);
      return 0;
    case TCommandLineAction::Version:
      lines.Add(TranslateStr(u"$QVT0869 " + ProgramVersionText));
      PrintLines(stdout, lines);
      return 0;
    default:
      TMain::TellTerminal(ACheck.Expected.empty() ? u"$QVT3105 " + ACheck.Argument
                                                  : u"$QVT6917 " + ShortValue(ACheck.Argument) +
                                                        u" (" + ACheck.Expected + u")");
      TMain::TellTerminal(u"$QVT3106");
      return sfCommandLine;
  }
}

// The time zone of the computer, named once for the process: without TZ the C library looks at
// /etc/localtime again at every local-time conversion (the archive library converts the time of
// every member it reads). The zone stays the same: the one /etc/localtime names.
void FixProcessTimeZone() {
  const char* tz = std::getenv("TZ");
  if (!tz) setenv("TZ", ":/etc/localtime", 0);
  tzset();
}

// The process's windowless state for the time of one run.
class TWindowlessScope {
 public:
  explicit TWindowlessScope(bool AWindowless) { ShellPlatform::SetWindowless(AWindowless); }
  ~TWindowlessScope() { ShellPlatform::SetWindowless(false); }
  TWindowlessScope(const TWindowlessScope&) = delete;
  TWindowlessScope& operator=(const TWindowlessScope&) = delete;
};

bool HaveDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

}  // namespace

namespace {

// The X display through the library Qt's own X platform uses, loaded for the question only: a
// connection that is made (with its authorisation) and closed again.
bool XDisplayOpens(const char* ADisplay, std::string& AWhy) {
  void* lib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    AWhy = std::string("the X display ") + ADisplay + " (libxcb.so.1 cannot be loaded)";
    return false;
  }
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(dlsym(lib, "xcb_connect"));
  auto hasError = reinterpret_cast<HasError>(dlsym(lib, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "xcb_disconnect"));
  bool ok = false;
  if (connect && hasError && disconnect) {
    void* c = connect(ADisplay, nullptr);
    ok = c && hasError(c) == 0;
    if (c) disconnect(c);
  }
  dlclose(lib);
  if (!ok) AWhy = std::string("the X display ") + ADisplay;
  return ok;
}

bool WaylandDisplayOpens(const char* ADisplay, std::string& AWhy) {
  void* lib = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
  bool ok = false;
  if (lib) {
    using Connect = void* (*)(const char*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(lib, "wl_display_connect"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "wl_display_disconnect"));
    if (connect && disconnect) {
      void* d = connect(nullptr);  // the library reads WAYLAND_DISPLAY itself
      ok = d != nullptr;
      if (d) disconnect(d);
    }
    dlclose(lib);
  }
  if (!ok) AWhy += std::string(AWhy.empty() ? "" : ", ") + "the Wayland display " + ADisplay;
  return ok;
}

}  // namespace

bool DisplayCanBeOpened(std::string& AWhy) {
  AWhy.clear();
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  const std::string platform = qpa ? qpa : "";
  const bool wantsX = platform.empty() || platform.find("xcb") != std::string::npos;
  const bool wantsWayland = platform.empty() || platform.find("wayland") != std::string::npos;
  // Another platform Qt is told to use (minimal, vnc, eglfs...) is Qt's own affair.
  if (!wantsX && !wantsWayland) return true;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if (wantsX && x && *x && XDisplayOpens(x, AWhy)) return true;
  if (wantsWayland && w && *w && WaylandDisplayOpens(w, AWhy)) {
    // Only the Wayland display answers: Qt is told so, rather than try the X display first.
    if (platform.empty()) setenv("QT_QPA_PLATFORM", "wayland", 1);
    return true;
  }
  if (AWhy.empty()) AWhy = "no display";
  return false;
}

namespace {

// A display named that cannot be opened: said, and the run goes on as one without a display.
void GoOnWithoutDisplay(const std::string& AWhy) {
  std::fprintf(stderr,
               "qvt: %s cannot be opened: the program runs without windows (RUN= and SCRIPT= "
               "run unattended)\n",
               AWhy.c_str());
  SetDisplayUnreachable();
}

// Every category of the C library's locale that the environment can name, and LC_ALL.
constexpr const char* kLocaleNames[] = {
    "LC_ALL",  "LC_CTYPE",   "LC_COLLATE", "LC_MONETARY",  "LC_NUMERIC",     "LC_TIME",
    "LC_MESSAGES", "LC_PAPER", "LC_NAME",  "LC_ADDRESS",   "LC_TELEPHONE",   "LC_MEASUREMENT",
    "LC_IDENTIFICATION"};

}  // namespace

TCharacterTypeLocaleOnly::TCharacterTypeLocaleOnly() {
  const char* ctype = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* v = std::getenv(name); v && *v) {
      ctype = v;
      break;
    }
  if (!ctype) return;  // the C locale: no file to read
  const std::string keep(ctype);
  for (const char* name : kLocaleNames) {
    const char* v = std::getenv(name);
    saved_.push_back({name, v != nullptr, v ? v : ""});
  }
  unsetenv("LC_ALL");
  setenv("LC_CTYPE", keep.c_str(), 1);
  for (const char* name : kLocaleNames)
    if (std::strcmp(name, "LC_ALL") != 0 && std::strcmp(name, "LC_CTYPE") != 0)
      setenv(name, "C", 1);
}

TCharacterTypeLocaleOnly::~TCharacterTypeLocaleOnly() {
  for (const Saved& v : saved_)
    if (v.set)
      setenv(v.name, v.value.c_str(), 1);
    else
      unsetenv(v.name);
}

bool StartNeedsWindows(const std::vector<String>& AArgs) {
  if (CheckCommandLine(AArgs).Action != TCommandLineAction::Run) return false;
  std::string why;
  if (DisplayCanBeOpened(why)) return true;
  GoOnWithoutDisplay(why);
  return false;
}

int RunProgram(const std::string& AExePath, const std::vector<String>& AArgs,
               TStartWindows* AWindows) {
  // Before anything else can receive a signal.
  InstallSignalHandlers();
  FixProcessTimeZone();
  const TCommandLineCheck check = CheckCommandLine(AArgs);
  if (check.Action == TCommandLineAction::Version && AnswerVersionOnThisComputer(AArgs)) return 0;
  // The machine examined (MACHINE=, QVT_MACHINE, else this computer).
  try {
    platform::SelectMachine(AArgs);
  } catch (const Exception& e) {
    std::fprintf(stderr, "qvt: %s\n", UTF8Encode(e.Message).c_str());
    return sfCommandLine;
  }
  if (check.Action != TCommandLineAction::Run) return AnswerCommandLine(check, AArgs);
  // A display that cannot be opened is no display: the windowed program, started with one, does
  // not end where the windowing system's library would abort it.
  if (AWindows && !AWindows->DrivenByTest() && !IsUnattendedSession()) {
    std::string why;
    if (!DisplayCanBeOpened(why)) GoOnWithoutDisplay(why);
  }
  // Without a display the windows live on Qt's offscreen platform (unattended runs).
  if (!HaveDisplay() && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Without the windowed start, or without a display (and with no test driving the window), nobody
  // can see a window: none is built, nothing is painted, and what was asked for starts as soon as
  // the loop runs. Such a session either runs what RUN= or SCRIPT= asked for or ends at once. It
  // needs no graphical platform, fonts or style: its application object is Qt's core one.
  TStartWindows* const windows =
      AWindows && (!IsUnattendedSession() || AWindows->DrivenByTest()) ? AWindows : nullptr;
  const TWindowlessScope windowlessScope(windows == nullptr);
  // 1. Critical-error boxes do not exist on this platform. 2. The application object.
  std::string exe = AExePath.empty() ? std::string("qvt") : AExePath;
  int argc = 1;
  char* argv[] = {exe.data(), nullptr};
  // The windows' application object reads the locale the windows show (numbers, dates) from the
  // environment while it is made: only the windowless one is made with the character type alone.
  std::unique_ptr<QCoreApplication> app;
  if (windows) {
    app = windows->MakeApplication(argc, argv);
  } else {
    const TCharacterTypeLocaleOnly localeScope;
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  // 3. The message boxes, the shell's "open", help and the hooks of the lower layers; then the
  // views of the windows and dialogs, and the shared resource form with its file dialogs.
  InstallProgramServices();
  if (windows) windows->InstallServices();
  // 4. The main window, then the last form.
  auto main = std::make_unique<TMain>();
  SetMainForm(main.get());
  // exit(), not quit(): quit() would first ask the windows to close, and the window takes a close
  // request as the Exit command. An end asked for before the loop runs is remembered: exit() does
  // nothing then.
  bool ended = false;
  main->OnTerminateRequest = [&ended] {
    ended = true;
    QCoreApplication::exit(0);
  };
  // The start asks for the program's own files and folders (its settings, language file and
  // profile, the databases, the folders on the way) once: what one step learnt of a folder the
  // next one does not ask again. The scope ends before anything runs.
  std::optional<platform::ResolveScope> startScope(std::in_place, platform::ResolveExtent::Run);
  main->FormCreate(AArgs);
  WarnWhenTextsAreMissing(*main);
  // A language without texts is a value LANG does not take: refused as other values are.
  if (!main->RefusedLanguage().empty()) {
    TMain::TellTerminal(u"$QVT6917 " + ShortValue(u"LANG=" + main->RefusedLanguage()) +
                        u" ($QVT7503 " + ProgramLanguages() + u")");
    TMain::TellTerminal(u"$QVT3106");
    main->NoteStartShortfall(sfCommandLine);
    const int code = main->FormDestroy();
    SetMainForm(nullptr);
    return code;
  }
  // The detected-objects view lives for the whole run.
  std::unique_ptr<TUnattendedMain> unattended;
  if (windows)
    windows->BuildViews(*main);
  else
    unattended = std::make_unique<TUnattendedMain>(*main);
  auto releaseViews = [&] {
    if (windows) windows->ReleaseViews();
    unattended.reset();
  };
  TMain* const form = main.get();
  auto signalExit = std::make_unique<TSignalExit>([form] { form->mmExitClick(); },
                                                  [form] { form->HaltProgram(TExitWay::Signal); });
  const bool started = RunLastForm(*main, AArgs);
  startScope.reset();
  if (!started) {
    releaseViews();
    const int code = main->FormDestroy();
    signalExit.reset();
    return code;
  }
  // How the machine's registry was read (hives damaged, dirty, skipped), once the options (the
  // spool log among them) are in force.
  main->LogRegistryMessages();
  if (!windows && !main->ExitWhenRunEnds) {
    // Nothing can be shown and nothing was asked to run: waiting would be for ever.
    TMain::TellTerminal(u"$QVT3107");
    TMain::TellTerminal(u"$QVT3106");
    main->NoteStartShortfall(sfCommandLine);
    ended = true;
  }
  if (windows)
    windows->Show(*main);
  else
    unattended->Sync();
  // A script asked for but not found leaves nothing to wait for.
  main->EndUnattendedWhenDone();
  // 5. The message loop; the exit code comes from the counters and what could not be done.
  if (!ended && !StopSignalArrived()) app->exec();
  if (windows) windows->Hide();
  const int code = main->FormDestroy();
  releaseViews();
  signalExit.reset();
  SetMainForm(nullptr);
  main.reset();
  return code;
}

int StartWindowedProgram(char** AArgv) {
  // The windowed program lies beside this one.
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    // Never a program of that name from the current folder.
    std::fprintf(stderr, "qvt: the program with windows cannot be started (/proc/self/exe: %s)\n",
                 ec.message().c_str());
    return sfCommandLine;
  }
  const std::string windowed = (self.parent_path() / kWindowedProgramName).string();
  execv(windowed.c_str(), AArgv);
  std::fprintf(stderr, "qvt: the program with windows cannot be started (%s: %s)\n",
               windowed.c_str(), std::strerror(errno));
  return sfCommandLine;
}
