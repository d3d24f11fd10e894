// The update window and the connection dialog without a display: settings, the connection line,
// one update run over a loader that serves files from memory, its message box and the reload.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/zHash.h"
#include "core/zMsgDlg.h"
#include "core/zShellSettings.h"
#include "platform/PathMap.h"
#include "rtl/Classes.h"
#include "rtl/FileHooks.h"
#include "rtl/SysUtils.h"
#include "shell/uAutoUpdate.h"
#include "support/TestSupport.h"

namespace {

std::string Zip(const std::string& name, const std::string& data) {
  std::vector<char> buf(1 << 16);
  size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_write_header(a, e);
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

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

std::string ReadFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class AutoUpdateWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.path() + "/prog/Base");
    saved = ShellSettings();
    ShellSettings().ProgramFolder = platform::HostPathToDrivePath(dir.path() + "/prog") + u"\\";
    ShellSettings().TempFolder = platform::HostPathToDrivePath(dir.path() + "/tmp") + u"\\";
    ini = platform::HostPathToDrivePath(dir / "qvt.ini");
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
    files[base + u"qvtupd.zip"] = Zip("file.dta", xml);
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
      << "[Update]\nMode=7\nProxy=px:3128\nProxyUser=bob\nProxyPass=pw\n";
  TAutoUpdate w([](Integer) { return 0; });
  Wire(w);
  w.Prepare();
  EXPECT_EQ(w.Mode, 0);
  EXPECT_EQ(w.ceSetup.Text, u"$QVT0319");
  EXPECT_EQ(w.ProxyPass, u"pw");
  EXPECT_EQ(w.cbSourceURL.ItemIndex, 0);
  EXPECT_TRUE(StartsText(u"https://", w.cbSourceURL.Items[0]));
  EXPECT_EQ(TAutoUpdate([](Integer) { return 18; }).cbSourceURL.ItemIndex, 1);

  // The dialog without cbSaveSetup: the window takes the values, the file stays as it was.
  const std::string before = ReadFile(dir / "qvt.ini");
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
  EXPECT_EQ(ReadFile(dir / "qvt.ini"), before);

  // With cbSaveSetup the settings file gets the values, the password encoded.
  SetAutoUpdateSetupService([](TAutoUpdateSetup& d) {
    d.rgMode.ItemIndex = 4;
    d.edProxyPasswd.Text = u"n3w";
    d.cbSaveSetup.Checked = true;
    d.Accept();
    return true;
  });
  w.EditSetup();
  EXPECT_EQ(ReadFile(dir / "qvt.ini").find("n3w"), std::string::npos);
  TAutoUpdate again;
  again.SettingsFile = ini;
  again.Prepare();
  EXPECT_EQ(again.Mode, 4);
  EXPECT_EQ(again.Proxy, u"other:8080");
  EXPECT_EQ(again.ProxyPass, u"n3w");
}

TEST_F(AutoUpdateWindowTest, CurrentDatabasesOnOldWindowsUsePlainHttp) {
  major = 5;
  TAutoUpdate w([](Integer) { return 0; });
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

TEST_F(AutoUpdateWindowTest, InstallReloadsAndFailureShowsTheError) {
  TAutoUpdate w([](Integer) { return 0; });
  Wire(w);
  const String base = u"http://local.invalid/up/";
  ServeIndex(base, "<QVT><BASE><FILE Name=\"n.txt\" Size=\"2048\" MD5=\"" +
                       UTF8Encode(CalkStrMD5("new")) + "\"/></BASE></QVT>");
  files[base + u"n.txt"] = "new";
  ASSERT_TRUE(w.ExecuteUpdate(false, u"  " + base + u" ", 1, u"", u"", u""));
  EXPECT_EQ(ReadFile(dir.path() + "/prog/Base/n.txt"), "new");
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(boxes.back().first, u"$QVT0049. $QVT0553");
  EXPECT_EQ(w.lbAnalizResult.Caption, u"$QVT1069 2.0 $QVT1191)");

  EXPECT_FALSE(w.ExecuteUpdate(false, u"http://nothing.invalid/", 0, u"", u"", u""));
  EXPECT_EQ(boxes.back().first, u"$QVT0644 $QVT0659 http://nothing.invalid/ [21, 00002EFD]");
  EXPECT_EQ(boxes.back().second, mtError);
  EXPECT_FALSE(w.ExecuteUpdate(true, base, 9, u"", u"", u""));
  EXPECT_EQ(boxes.size(), 2u);  // NoGUI, and mode 9 answers false at once
}

}  // namespace
