// The update window and the connection dialog without a display: settings, the connection line,
// one update run over a loader that serves files from memory, its message box and the reload.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/zHash.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "platform/PathMap.h"
#include "rtl/Classes.h"
#include "rtl/FileHooks.h"
#include "rtl/SysUtils.h"
#include "shell/uAutoUpdate.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"
#include "support/UpdateFixture.h"

namespace {

using testsupport::ReadHostFile;

using testsupport::SignedUpdateZip;

std::string SignedZip(const std::string& index) { return SignedUpdateZip(index); }

// Serves URLs from a table; a missing URL fails as a refused connection.
class TMemoryLoader : public TCustomFileLoader {
 public:
  std::map<String, std::string>* Files = nullptr;
  std::vector<String>* Urls = nullptr;
  bool LoadFile(const String& AFileName, const String& ASaveName, Integer) override {
    Urls->push_back(AFileName);
    auto it = Files->find(AFileName);
    if (it == Files->end()) {
      LoadStep = 21;
      GetLastErrorCode = 12029;
      return false;
    }
    TFileStream f(ASaveName, fmCreate);
    f.WriteBuffer(it->second.data(), static_cast<Int64>(it->second.size()));
    LoadStep = 4;
    return true;
  }
};

class AutoUpdateWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.path() + "/prog/Base");
    saved = ShellSettings();
    ShellSettings().ProgramFolder = platform::HostPathToDrivePath(dir.path() + "/prog") + u"\\";
    ShellSettings().TempFolder = platform::HostPathToDrivePath(dir.path() + "/tmp") + u"\\";
    ini = platform::HostPathToDrivePath(dir / "qvt.ini");
    // The update server the settings name (none is built in).
    std::ofstream(dir / "qvt.ini") << "[Update]\nServer=update.test.invalid\n";
    std::ofstream(dir.path() + "/prog/qvtupd.pub") << testsupport::TestUpdateKeys().Public;
    SetMessageBoxService([this](const String& m, Integer t, Cardinal, Integer, Integer, Integer) {
      boxes.push_back({m, t});
      return mrOk;
    });
  }
  void TearDown() override {
    SetMessageBoxService(nullptr);
    SetAutoUpdateSetupService(nullptr);
    ShellSettings() = saved;
  }
  void Wire(TAutoUpdate& w) {
    w.SettingsFile = ini;
    w.LoadSetup();
    w.WindowsMajorVersion = [this] { return major; };
    w.OnReloadDatabases = [this] { return ++reloads, true; };
    w.CreateLoader = [this] {
      auto l = std::make_unique<TMemoryLoader>();
      l->Files = &files;
      l->Urls = &urls;
      return std::unique_ptr<TCustomFileLoader>(std::move(l));
    };
  }
  void ServeIndex(const String& base, const std::string& xml) {
    files[base + u"qvtupd.zip"] = SignedZip(xml);
  }

  testsupport::TempDir dir;
  TShellSettings saved;
  String ini;
  Integer major = 10;
  int reloads = 0;
  std::map<String, std::string> files;
  std::vector<String> urls;
  std::vector<std::pair<String, Integer>> boxes;
};

TEST_F(AutoUpdateWindowTest, SettingsAndConnectionLine) {
  std::ofstream(dir / "qvt.ini")
      << "[Update]\nMode=7\nProxy=px:3128\nProxyUser=bob\nProxyPass=pw\nServer=up.test.invalid\n";
  TAutoUpdate w;
  Wire(w);
  w.Prepare();
  EXPECT_EQ(w.Mode, 0);
  EXPECT_EQ(w.ceSetup.Text, u"$QVT0319");
  EXPECT_EQ(w.ProxyPass, u"pw");
  EXPECT_EQ(w.cbSourceURL.ItemIndex, 0);
  EXPECT_EQ(w.cbSourceURL.Items[0], u"https://up.test.invalid/secur/qvt_up5/");
  EXPECT_FALSE(w.lbNoSource.Visible);
  EXPECT_TRUE(w.btnStart.Enabled);

  // The dialog without cbSaveSetup: the window takes the values, the file stays as it was.
  const std::string before = ReadHostFile(dir / "qvt.ini");
  SetAutoUpdateSetupService([](TAutoUpdateSetup& d) {
    EXPECT_FALSE(d.edProxy.Enabled);
    d.rgMode.ItemIndex = 3;
    d.SetupInterface();
    EXPECT_TRUE(d.edProxy.Enabled && d.edProxyUser.Enabled && d.edProxyPasswd.Enabled);
    d.edProxy.Text = u"other:8080";
    d.Accept();
    return true;
  });
  w.EditSetup();
  EXPECT_EQ(w.ceSetup.Text, u"$QVT1142 \"other:8080\", $QVT0781=\"bob\"");
  EXPECT_EQ(ReadHostFile(dir / "qvt.ini"), before);

  // With cbSaveSetup the settings file gets the values, the password encoded.
  SetAutoUpdateSetupService([](TAutoUpdateSetup& d) {
    d.rgMode.ItemIndex = 4;
    d.edProxyPasswd.Text = u"n3w";
    d.cbSaveSetup.Checked = true;
    d.Accept();
    return true;
  });
  w.EditSetup();
  EXPECT_EQ(ReadHostFile(dir / "qvt.ini").find("n3w"), std::string::npos);
  TAutoUpdate again;
  again.SettingsFile = ini;
  again.Prepare();
  EXPECT_EQ(again.Mode, 4);
  EXPECT_EQ(again.Proxy, u"other:8080");
  EXPECT_EQ(again.ProxyPass, u"n3w");
}

TEST_F(AutoUpdateWindowTest, CurrentDatabasesOnOldWindowsUsePlainHttp) {
  major = 5;
  TAutoUpdate w;
  Wire(w);
  const String http = w.cbSourceURL.Items[1];
  std::ofstream(dir.path() + "/prog/Base/a.txt") << "a";
  ServeIndex(http, "<QVT CurVer=\"5.90\"><BASE><FILE Name=\"a.txt\" MD5=\"" +
                       UTF8Encode(CalkStrMD5("a")) + "\"/></BASE></QVT>");
  ASSERT_TRUE(w.Start());
  EXPECT_EQ(urls.at(0), http + u"qvtupd.zip");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, u"$QVT0049. $QVT0552 \r\n$QVT0168 5.9");
  EXPECT_EQ(boxes[0].second, mtInformation);
  EXPECT_EQ(reloads, 0);
  EXPECT_EQ(w.FCurrentStep, -1);
  EXPECT_TRUE(w.btnStart.Enabled && w.btnExit.Enabled);
}

// The download runs on this computer, whatever Windows the examined machine is: an old one
// (an offline XP disk) does not send the updater to plain HTTP.
TEST_F(AutoUpdateWindowTest, AnOldExaminedWindowsKeepsTheHttpsSource) {
  testsupport::SimMachine sim(dir / "xp");
  sim.Set("Machine", "Version", "5.1.2600");
  TAutoUpdate w;
  Wire(w);  // (the settings of this computer's test folder)
  testsupport::ScopedMachine machine(sim.Load());
  w.WindowsMajorVersion = nullptr;
  const String https = w.cbSourceURL.Items[0];
  ASSERT_TRUE(StartsText(u"https://", https));
  ServeIndex(https, "<QVT CurVer=\"5.90\"><BASE></BASE></QVT>");
  w.Start();
  ASSERT_FALSE(urls.empty());
  EXPECT_EQ(urls.at(0), https + u"qvtupd.zip");
}

TEST_F(AutoUpdateWindowTest, InstallReloadsAndFailureShowsTheError) {
  TAutoUpdate w;
  Wire(w);
  const String base = u"http://local.invalid/up/";
  ServeIndex(base, "<QVT><BASE><FILE Name=\"n.txt\" Size=\"2048\" MD5=\"" +
                       UTF8Encode(CalkStrMD5("new")) + "\"/></BASE></QVT>");
  files[base + u"n.txt"] = "new";
  ASSERT_TRUE(w.ExecuteUpdate(false, u"  " + base + u" ", 1, u"", u"", u""));
  EXPECT_EQ(ReadHostFile(dir.path() + "/prog/Base/n.txt"), "new");
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(boxes.back().first, u"$QVT0049. $QVT0553");
  EXPECT_EQ(w.lbAnalizResult.Caption, u"$QVT1069 2.0 $QVT1191)");
  // As the window shows it in either language: what the size stands in is opened and closed.
  for (const char* lang : {"EN", "RU"}) {
    const std::string texts =
        ReadHostFile(testsupport::SourceDir() + "/data/lang/lang_" + lang + ".txt");
    std::string shown = UTF8Encode(w.lbAnalizResult.Caption);
    for (const char* key : {"1069", "1191"}) {
      const size_t at = texts.find(std::string("\n") + key + "=");
      ASSERT_NE(at, std::string::npos) << key;
      const size_t from = at + 6, to = texts.find('\n', from);
      const std::string mark = std::string("$QVT") + key;
      shown.replace(shown.find(mark), mark.size(), texts.substr(from, to - from));
    }
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '('), std::count(shown.begin(), shown.end(), ')'))
        << lang << ": " << shown;
  }

  EXPECT_FALSE(w.ExecuteUpdate(false, u"http://nothing.invalid/", 0, u"", u"", u""));
  EXPECT_EQ(boxes.back().first, u"$QVT0644 $QVT0659 http://nothing.invalid/ - $QVT2850");
  EXPECT_EQ(boxes.back().second, mtError);
  EXPECT_FALSE(w.ExecuteUpdate(true, base, 9, u"", u"", u""));
  EXPECT_EQ(boxes.size(), 2u);  // NoGUI, and mode 9 answers false at once
}

// No update server is built in: where the settings name none, the window offers no source and
// says that none is set and in which file to set it, Start is off, and a run asked for all the
// same tries nothing: its box and the log say the same. The script's update says it too.
TEST_F(AutoUpdateWindowTest, WithoutAnUpdateSourceNothingIsTriedAndTheWindowSaysWhereToSetOne) {
  std::ofstream(dir / "qvt.ini") << "[Update]\nMode=1\n";
  TAutoUpdate w;
  Wire(w);
  w.Prepare();
  const String where = NoUpdateSourceText(ini);
  EXPECT_EQ(where, u"$QVT7032 " + DisplayFileName(ini));
  EXPECT_NE(where.find(UTF8ToString(dir / "qvt.ini")), String::npos) << UTF8Encode(where);
  EXPECT_TRUE(w.cbSourceURL.Items.empty());
  EXPECT_FALSE(w.cbSourceURL.Visible);
  EXPECT_TRUE(w.lbNoSource.Visible);
  EXPECT_EQ(w.lbNoSource.Caption, TranslateStr(where));
  EXPECT_FALSE(w.btnStart.Enabled);
  InitThreadLogging();
  std::vector<String> log;
  ThreadLogger()->OnAddToLog = [&](const String& m, Integer) { log.push_back(m); };
  EXPECT_FALSE(w.Start());
  EXPECT_TRUE(urls.empty());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, where);
  EXPECT_EQ(boxes[0].second, mtError);
  EXPECT_FALSE(w.btnStart.Enabled);
  // The script's update on the program's own settings file: the same line, nothing tried.
  ShellSettings().ProgramFile = ShellSettings().ProgramFolder + u"qvt";
  log.clear();
  EXPECT_FALSE(RunAVUpdate(u"", 1, u"", u"", u""));
  ThreadLogger()->OnAddToLog = nullptr;
  EXPECT_EQ(log, std::vector<String>{NoUpdateSourceText()});
  EXPECT_NE(log[0].find(u"qvt.ini"), String::npos);
  // Named in the settings, the server gives the two sources again.
  std::ofstream(dir / "qvt.ini") << "[Update]\nServer=https://mirror.test.invalid/qvt\n";
  w.Prepare();
  ASSERT_EQ(w.cbSourceURL.Items.size(), 2u);
  EXPECT_EQ(w.cbSourceURL.Items[0], u"https://mirror.test.invalid/qvt/");
  EXPECT_TRUE(w.btnStart.Enabled && !w.lbNoSource.Visible);
}

// The setting "PublicKey" names the key the index must be signed with; an index signed with the
// key beside the program is then refused, and the reason is in the error box and the log.
TEST_F(AutoUpdateWindowTest, TheSettingNamesTheUpdateKey) {
  const auto& keys = testsupport::TestUpdateKeys();
  std::ofstream(dir / "other.pub") << keys.OtherPublic;
  std::ofstream(dir / "qvt.ini") << "[Update]\nServer=update.test.invalid\nPublicKey="
                                 << (dir / "other.pub") << "\n";
  TAutoUpdate w;
  Wire(w);
  w.Prepare();
  const String base = u"http://local.invalid/up/";
  const std::string xml = "<QVT><BASE><FILE Name=\"n.txt\" MD5=\"" + UTF8Encode(CalkStrMD5("new")) +
                          "\"/></BASE></QVT>";
  files[base + u"n.txt"] = "new";
  files[base + u"qvtupd.zip"] = SignedZip(xml);
  InitThreadLogging();
  std::vector<String> log;
  ThreadLogger()->OnAddToLog = [&](const String& m, Integer) { log.push_back(m); };
  EXPECT_FALSE(w.ExecuteUpdate(false, base, 1, u"", u"", u""));
  ThreadLogger()->OnAddToLog = nullptr;
  EXPECT_EQ(boxes.back().first, u"$QVT0644 $QVT2461");
  EXPECT_EQ(log, std::vector<String>{u"$QVT0644 $QVT2461"});
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/prog/Base/n.txt"));

  files[base + u"qvtupd.zip"] = SignedUpdateZip(xml, keys.OtherPrivate);
  ASSERT_TRUE(w.ExecuteUpdate(true, base, 1, u"", u"", u""));
  EXPECT_EQ(ReadHostFile(dir.path() + "/prog/Base/n.txt"), "new");
}

}  // namespace
