// The updater as a user reaches it: the whole program running a script that calls the update
// functions, with the key and the server its settings name, against local servers (plain, behind
// a proxy that asks for its login, behind TLS); and the update window opened from the main
// window's menu in the running program, driven with the keyboard and the mouse.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/ui/zQtText.h"
#include "core/zMsgDlg.h"
#include "rtl/SysUtils.h"
#include "shell/uMain.h"
#include "shell/uShellPlatform.h"
#include "shell/uStart.h"
#include "shell/ui/uMainView.h"
#include "shell/ui/uStartWindows.h"
#include "support/ModalWatch.h"
#include "support/ProgramRun.h"
#include "support/TestHttpServer.h"
#include "support/TestSupport.h"
#include "support/TlsFront.h"
#include "support/UpdateFixture.h"
#include "tools/qvtdb/UpdateIndex.h"

namespace fs = std::filesystem;
using testsupport::HasLine;
using testsupport::Lines;
using testsupport::ReadHostFile;

namespace {

// A press and release of the left mouse button in the middle of the widget.
void MouseClick(QWidget* w) {
  ASSERT_NE(w, nullptr);
  const QPointF pos(w->width() / 2.0, w->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, pos, w->mapToGlobal(pos), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, pos, w->mapToGlobal(pos), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

void KeyPress(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

// A signed index of one file, dated and versioned as given.
std::string Index(const std::string& name, const std::string& data, const std::string& date,
                  double curVer = 5.77) {
  return qvtdb::BuildUpdateIndex({{name, data, ""}}, 5.0, curVer, date);
}

class UpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    build = testsupport::BuildDir();
    if (!fs::exists(build / "qvt") || !fs::exists(build / "BASE" / "main.qvt"))
      GTEST_SKIP() << "the program and its databases come with the full build";
    prog = testsupport::CopyProgram(fs::path(tmp.path()));
    std::ofstream(fs::path(tmp.path()) / "test.pub") << testsupport::TestUpdateKeys().Public;
    Settings("");
    spool = fs::path(tmp.path()) / "run.log";
  }
  // The program's settings: the test key, and the lines given.
  void Settings(const std::string& lines) {
    std::ofstream(prog / "qvt.ini")
        << "[Update]\r\nPublicKey=" << (fs::path(tmp.path()) / "test.pub").string() << "\r\n"
        << lines;
  }
  // Runs a script of one statement; the spool log starts empty.
  testsupport::ProgramResult RunScript(const std::string& statement) {
    const fs::path script = fs::path(tmp.path()) / "upd.pas";
    std::ofstream(script) << "begin " << statement << "; end.";
    fs::remove(spool);
    testsupport::ProgramRun run;
    run.args = {"SCRIPT=" + script.string(), "SpoolLog=" + spool.string()};
    // The system's proxy settings (mode 0) never send the local servers' traffic elsewhere.
    run.env = {{"no_proxy", "127.0.0.1"}, {"NO_PROXY", "127.0.0.1"}};
    run.timeoutSec = 120;
    return testsupport::RunProgram(prog / "qvt", run);
  }
  std::vector<std::string> Log() { return Lines(ReadHostFile(spool)); }
  std::string Base(const std::string& n) { return (prog / "BASE" / n).string(); }

  testsupport::TempDir tmp;
  fs::path build, prog, spool;
};

// A validly signed index older than the one the databases came from is refused: replayed by the
// server, or reached through a redirect from https to plain http (never followed), it changes
// nothing. From the first start, before any update was installed, the shipped databases are
// that floor.
TEST_F(UpdateEndToEnd, OlderSignedIndexAndHttpsToHttpRedirectAreRefused) {
  testsupport::TestHttpServer plain;
  const std::string upd = "ExecuteAVUpdateEx('" + plain.Base() + "up/', 1, '', '', '')";
  plain.Set(
      "/up/qvtupd.zip",
      {200, testsupport::SignedUpdateZip(Index("note.txt", "old\r\n", "2020-01-01 00:00:00")), ""});
  plain.Set("/up/note.txt", {200, "old\r\n", ""});
  ASSERT_FALSE(fs::exists(Base("qvtupd.cur")));
  auto first = RunScript(upd);
  ASSERT_FALSE(first.timedOut);
  EXPECT_TRUE(HasLine(Log(),
                      "Update failed: The update index is older than the one the databases "
                      "came from, nothing was changed: 2020-01-01 00:00:00 (5.77), "
                      "installed databases of "))
      << ReadHostFile(spool);
  EXPECT_FALSE(fs::exists(Base("note.txt")));
  plain.Set(
      "/up/qvtupd.zip",
      {200, testsupport::SignedUpdateZip(Index("note.txt", "june\r\n", "2099-06-01 12:00:00")),
       ""});
  plain.Set("/up/note.txt", {200, "june\r\n", ""});
  auto r = RunScript(upd);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(ReadHostFile(Base("note.txt")), "june\r\n") << ReadHostFile(spool);
  EXPECT_FALSE(HasLine(Log(), "Update failed"));

  // The January index, signed with the same key: refused, before its file is fetched.
  plain.Set(
      "/up/qvtupd.zip",
      {200, testsupport::SignedUpdateZip(Index("note.txt", "january\r\n", "2099-01-01 12:00:00")),
       ""});
  plain.Set("/up/note.txt", {200, "january\r\n", ""});
  const size_t before = plain.Requests().size();
  r = RunScript(upd);
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(HasLine(Log(),
                      "Update failed: The update index is older than the one the databases came "
                      "from, nothing was changed: 2099-01-01 12:00:00 (5.77), installed: "
                      "2099-06-01 12:00:00 (5.77)"))
      << ReadHostFile(spool);
  EXPECT_EQ(plain.Requests().size(), before + 1);
  EXPECT_EQ(ReadHostFile(Base("note.txt")), "june\r\n");

  // The update server on https, trusted through the settings: a newer index is installed there.
  testsupport::TestHttpServer secureBack;
  const fs::path cert = fs::path(tmp.path()) / "server.pem";
  testsupport::TlsFront tls(secureBack.Port(), cert.string());
  ASSERT_TRUE(tls.Ready());
  Settings("CAFile=" + cert.string() + "\r\n");
  secureBack.Set(
      "/up/qvtupd.zip",
      {200, testsupport::SignedUpdateZip(Index("note.txt", "july\r\n", "2099-07-01 12:00:00")),
       ""});
  secureBack.Set("/up/note.txt", {200, "july\r\n", ""});
  const std::string secure = "ExecuteAVUpdateEx('" + tls.Base() + "up/', 1, '', '', '')";
  r = RunScript(secure);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(ReadHostFile(Base("note.txt")), "july\r\n") << ReadHostFile(spool);

  // ... and when it sends the client on to plain http, where an older index waits, the
  // redirect is not followed.
  secureBack.Set("/up/qvtupd.zip", {302, "", "Location: " + plain.Base() + "up/qvtupd.zip\r\n"});
  const size_t plainBefore = plain.Requests().size();
  r = RunScript(secure);
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(HasLine(
      Log(), "Update failed: The update archive could not be downloaded from " + tls.Base() + "up/",
      "the server sent the download from https on to plain http"))
      << ReadHostFile(spool);
  EXPECT_EQ(plain.Requests().size(), plainBefore);
  EXPECT_EQ(ReadHostFile(Base("note.txt")), "july\r\n");
}

// Through a proxy that asks for its login (mode 3) the proxy's 407 page is answered, and a 3-byte
// file arrives whole.
TEST_F(UpdateEndToEnd, ProxyThatAsksForItsLoginIsAnswered) {
  testsupport::TestHttpServer proxy;
  proxy.Set(
      "/up/qvtupd.zip",
      {200, testsupport::SignedUpdateZip(Index("extra.txt", "abc", "2099-06-01 12:00:00")), ""});
  proxy.Set("/up/extra.txt", {200, "abc", ""});
  proxy.RequireHeader("Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=", 407);
  auto r = RunScript("ExecuteAVUpdateEx('http://updates.example.invalid/up/', 3, '" +
                     proxy.HostPort() + "', 'user', 'secret')");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(ReadHostFile(Base("extra.txt")), "abc") << ReadHostFile(spool);
  EXPECT_FALSE(HasLine(Log(), "Update failed"));
}

// ExecuteAVUpdate fetches from the server the settings name.
TEST_F(UpdateEndToEnd, ExecuteAVUpdateUsesTheServerOfTheSettings) {
  testsupport::TestHttpServer srv;
  srv.Set("/mirror/qvtupd.zip",
          {200, testsupport::SignedUpdateZip(Index("mirror.txt", "m", "2099-06-01 12:00:00")), ""});
  srv.Set("/mirror/mirror.txt", {200, "m", ""});
  Settings("Server=" + srv.Base() + "mirror/\r\n");
  auto r = RunScript("ExecuteAVUpdate");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(ReadHostFile(Base("mirror.txt")), "m") << ReadHostFile(spool);
  ASSERT_FALSE(srv.Requests().empty());
  EXPECT_EQ(srv.Requests()[0].rfind("GET /mirror/qvtupd.zip", 0), 0u);
}

// The update window of the running program, opened from its menu: the first opening offers the
// server of the settings; the source picked with the keyboard stays picked across the connection
// dialog; the run installs a file and says so, in the user's language.
struct TWindowRun {
  QStringList Sources;
  int PickedAfterDialog = -1;
  std::vector<std::string> Opened;
  QString Box;
  std::string Installed;
};

TWindowRun RunTheUpdateWindow(const String& ALanguage) {
  TWindowRun out;
  testsupport::TempDir tmp;
  const fs::path prog = fs::path(tmp.path()) / "prog";
  fs::create_directories(prog);
  fs::copy(fs::path(testsupport::BuildDir()) / "BASE", prog / "BASE", fs::copy_options::recursive);
  std::ofstream(prog / "qvtupd.pub") << testsupport::TestUpdateKeys().Public;
  testsupport::TestHttpServer srv;
  srv.Set("/secur/qvt_up5/qvtupd.zip",
          {200, testsupport::SignedUpdateZip(Index("w.txt", "w", "2099-06-01 12:00:00")), ""});
  srv.Set("/secur/qvt_up5/w.txt", {200, "w", ""});
  // Mode 1 (direct): no proxy of the environment comes between.
  std::ofstream(prog / "qvt.ini") << "[Update]\r\nServer=" << srv.HostPort() << "\r\nMode=1\r\n";
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("QVT_MACHINE");
  ShellGlobals().ExeFileName = testsupport::HostDrivePath((prog / "qvt").string());
  ShellPlatform::SetNobodyCanAnswerOverride(0);

  // The update window stays open while the test drives it; the box that says what the run did
  // answers OK; any other window is closed.
  testsupport::ModalWatch watch(mrOk);
  watch.answers["AutoUpdate"] = [&](QDialog* d) {
    auto* combo = d->findChild<QComboBox*>(QStringLiteral("cbSourceURL"));
    for (int i = 0; i < combo->count(); ++i) out.Sources << combo->itemText(i);
    combo->setFocus();
    KeyPress(combo, Qt::Key_Down);  // the second source, plain http
    MouseClick(d->findChild<QToolButton*>(QStringLiteral("ceSetupButton")));
  };
  watch.answers["AutoUpdateSetup"] = [&](QDialog* d) {
    d->reject();
    // Back in the update window: the source is still the one picked; then Start.
    QTimer::singleShot(0, [&] {
      auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_TRUE(w && w->objectName() == QLatin1String("AutoUpdate"));
      out.PickedAfterDialog =
          w->findChild<QComboBox*>(QStringLiteral("cbSourceURL"))->currentIndex();
      MouseClick(w->findChild<QPushButton*>(QStringLiteral("btnStart")));
    });
  };
  RunWindowedProgram((prog / "qvt").string(), {u"LANG=" + ALanguage}, [&](TMain&, TMainView& view) {
    testsupport::ModalWatch::Looking looking(watch);
    QAction* update = view.findChild<QAction*>(QStringLiteral("mmAutoUpdate"));
    EXPECT_NE(update, nullptr);
    if (update) update->trigger();
    QCoreApplication::exit(0);
  });
  out.Opened = watch.opened;
  if (!watch.boxes.empty()) out.Box = QStr(watch.boxes.back());
  ShellPlatform::SetNobodyCanAnswerOverride(-1);
  ShellGlobals().ExeFileName.clear();
  EXPECT_EQ(out.Sources.size(), 2);
  if (out.Sources.size() == 2) {
    EXPECT_EQ(out.Sources[0].toStdString(), "https://" + srv.HostPort() + "/secur/qvt_up5/");
    EXPECT_EQ(out.Sources[1].toStdString(), "http://" + srv.HostPort() + "/secur/qvt_up5/");
  }
  out.Installed = ReadHostFile(prog / "BASE" / "w.txt");
  return out;
}

TEST(UpdateWindowEndToEnd, TheWindowOffersTheServerOfTheSettingsAndSaysWhatItDid) {
  if (!fs::exists(fs::path(testsupport::BuildDir()) / "BASE" / "main.qvt"))
    GTEST_SKIP() << "the databases come with the full build";
  struct Case {
    const char16_t* Language;
    const char* Box;
  } cases[] = {{u"EN", "Operation completed. The databases were updated"},
               {u"RU", "Операция выполнена. Базы обновлены"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(UTF8Encode(c.Language));
    const TWindowRun r = RunTheUpdateWindow(c.Language);
    EXPECT_EQ(r.PickedAfterDialog, 1);
    EXPECT_EQ(r.Installed, "w");
    EXPECT_EQ(r.Box.toStdString(), c.Box);
    EXPECT_EQ(r.Opened, (std::vector<std::string>{"AutoUpdate", "AutoUpdateSetup", "MessageForm"}));
  }
}

}  // namespace
