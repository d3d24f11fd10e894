// The Qt views of the update windows, on the offscreen platform; and a run shown as the user sees
// it: the step labels and the bar, and the error box.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "core/ui/zQtText.h"
#include "core/zHash.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "platform/PathMap.h"
#include "rtl/Classes.h"
#include "shell/ui/uAutoUpdateView.h"
#include "support/QtTestApp.h"
#include "support/TestSupport.h"
#include "support/UpdateFixture.h"

namespace {

using testsupport::TestApp;

TEST(AutoUpdateView, WidgetsAndTheModeClick) {
  TestApp();
  TAutoUpdate w;
  w.SetSources(u"update.test.invalid");
  TAutoUpdateView view(w);
  for (const char* n :
       {"cbSourceURL", "ceSetup", "lbStep1", "lbStep4", "lbAnalizResult", "lbCurrentFile",
        "pbCurrentOp", "pbFullProgress", "btnStart", "btnExit", "lbNoSource"})
    EXPECT_NE(view.findChild<QWidget*>(n), nullptr) << n;
  EXPECT_EQ(view.cbSourceURL->count(), 2);
  // Without a server in the settings: no source to pick, the line that says where to set one,
  // Start off with the same words as its hint.
  TAutoUpdate none;
  TAutoUpdateView noneView(none);
  noneView.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&noneView));
  EXPECT_FALSE(noneView.cbSourceURL->isVisible());
  auto* line = noneView.findChild<QLabel*>(QStringLiteral("lbNoSource"));
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(StrQ(line->text()), TranslateStr(NoUpdateSourceText()));
  EXPECT_FALSE(noneView.btnStart->isEnabled());
  EXPECT_EQ(noneView.btnStart->toolTip(), line->text());

  TAutoUpdateSetup d;
  d.Mode = 0;
  d.Prepare();
  TAutoUpdateSetupView sv(d);
  QTimer::singleShot(0, &sv, [&] {
    EXPECT_FALSE(sv.edProxyUser->isEnabled());
    sv.findChild<QRadioButton*>("rgMode3")->click();
    EXPECT_TRUE(sv.edProxyUser->isEnabled());
    sv.edProxy->setText("px:1");
    sv.btnOK->click();
  });
  ASSERT_TRUE(sv.Execute());
  EXPECT_EQ(d.Mode, 3);
  EXPECT_EQ(d.Proxy, u"px:1");
  EXPECT_EQ(sv.edProxyPasswd->echoMode(), QLineEdit::Password);
}

// Serves the index from memory; the database file it names fails as a server name that does not
// resolve, after AtFile has looked at the window.
class TFailingFileLoader : public TCustomFileLoader {
 public:
  std::string Index;
  std::function<void()> AtFile;
  bool LoadFile(const String& AFileName, const String& ASaveName, Integer) override {
    if (AFileName.size() >= 10 && AFileName.substr(AFileName.size() - 10) == u"qvtupd.zip") {
      TFileStream f(ASaveName, fmCreate);
      f.WriteBuffer(Index.data(), Int64(Index.size()));
      return true;
    }
    if (AtFile) AtFile();
    LoadStep = 21;
    GetLastErrorCode = ERROR_INTERNET_NAME_NOT_RESOLVED;
    return false;
  }
};

// While the bar stands at a step, that step's label alone is bold; when the run has failed, no step
// is shown as running behind the error box, which gives the reason in words (the loader's step and
// code go to the debug log).
TEST(AutoUpdateView, TheCurrentStepAloneIsBoldAndTheReasonIsInWords) {
  TestApp();
  testsupport::TempDir dir;
  const std::filesystem::path root = dir.path();
  std::filesystem::create_directories(root / "prog" / "Base");
  std::ofstream(root / "prog" / "qvtupd.pub") << testsupport::TestUpdateKeys().Public;
  const TShellSettings saved = ShellSettings();
  ShellSettings().ProgramFolder = platform::HostPathToDrivePath((root / "prog").string()) + u"\\";
  ShellSettings().TempFolder = platform::HostPathToDrivePath((root / "tmp").string()) + u"\\";
  std::vector<String> boxes, debug;
  // What the update window shows: each step label bold or not, then the bar.
  QDialog* shown = nullptr;
  auto steps = [&shown] {
    std::vector<int> out;
    for (int i = 1; i <= 4; ++i)
      out.push_back(shown->findChild<QLabel*>(QStringLiteral("lbStep%1").arg(i))->font().bold());
    out.push_back(shown->findChild<QProgressBar*>(QStringLiteral("pbFullProgress"))->value());
    return out;
  };
  std::vector<int> atFile, behindTheBox;
  SetMessageBoxService([&](const String& m, Integer, Cardinal, Integer, Integer, Integer) {
    boxes.push_back(m);
    QApplication::processEvents();
    behindTheBox = steps();
    return mrOk;
  });
  if (!ThreadLogger()) InitThreadLogging();
  const bool debugWas = DebugLogEnabled;
  DebugLogEnabled = true;
  ThreadLogger()->OnAddToDebugLog = [&debug](const String& m) { debug.push_back(m); };

  TAutoUpdate w;
  std::ofstream(root / "qvt.ini") << "[Update]\nServer=update.test.invalid\n";
  w.SettingsFile = platform::HostPathToDrivePath((root / "qvt.ini").string());
  w.LoadSetup();
  TAutoUpdateView view(w);
  shown = &view;
  w.CreateLoader = [&] {
    auto l = std::make_unique<TFailingFileLoader>();
    l->Index = testsupport::SignedUpdateZip("<QVT><BASE><FILE Name=\"n.txt\" Size=\"3\" MD5=\"" +
                                            UTF8Encode(CalkStrMD5("new")) + "\"/></BASE></QVT>");
    l->AtFile = [&] {
      QApplication::processEvents();
      atFile = steps();
    };
    return std::unique_ptr<TCustomFileLoader>(std::move(l));
  };
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  auto* start = view.findChild<QPushButton*>(QStringLiteral("btnStart"));
  ASSERT_NE(start, nullptr);
  QTest::mouseClick(start, Qt::LeftButton);

  // The download is step 3: its label alone is bold, the bar stands at 3.
  EXPECT_EQ(atFile, (std::vector<int>{0, 0, 1, 0, 3}));
  EXPECT_EQ(behindTheBox, (std::vector<int>{0, 0, 0, 0, 0}));
  EXPECT_EQ(steps(), (std::vector<int>{0, 0, 0, 0, 0}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], u"$QVT0644 $QVT0645 n.txt - $QVT2849");
  bool traced = false;
  for (const String& line : debug) traced = traced || line.find(u"[21, 00002EE7]") != String::npos;
  EXPECT_TRUE(traced);

  ThreadLogger()->OnAddToDebugLog = nullptr;
  DebugLogEnabled = debugWas;
  SetMessageBoxService(nullptr);
  ShellSettings() = saved;
}

}  // namespace
