// A script's registry changes on an offline image are in its hive file when the run ends, and a
// hive that cannot be written is logged beside the run, not only at program end, and fails the
// run that changed it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/zLogSystem.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"
#include "support/ImageFixture.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

class ScriptHiveCommitTest : public ::testing::Test {
 protected:
  ScriptHiveCommitTest() : image(dir / "img") {
    image.Text(u"HKLM\\SOFTWARE\\Qvt", u"Old", u"1");
    machine = std::make_unique<testsupport::ScopedMachine>(image.Load());
    InitSystemFolders();
    InitThreadLogging();
    ThreadLogger()->OnAddToLog = [this](const String& m, Integer l) { log.emplace_back(m, l); };
    host = std::make_unique<TQvtUserScript>();
  }
  ~ScriptHiveCommitTest() override {
    host.reset();
    if (ThreadLogger()) ThreadLogger()->OnAddToLog = nullptr;
  }
  bool Run(const std::string& text) {
    return host->ExecuteScript(u"", UTF8ToString(text), u"", false);
  }
  // The value as a fresh load of the image folder reads it from the hive file.
  String OnDisk(const String& key, const String& name) {
    auto again = platform::LoadMachine(image.root());
    testsupport::ScopedMachine scoped(std::move(again));
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(key)) return u"<no key>";
    return reg.ValueExists(name) ? reg.ReadString(name) : u"<no value>";
  }

  testsupport::TempDir dir;
  testsupport::ImageFixture image;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::unique_ptr<TQvtUserScript> host;
  std::vector<std::pair<String, Integer>> log;
};

TEST_F(ScriptHiveCommitTest, AWriteIsInTheHiveFileWhenTheRunEnds) {
  ASSERT_TRUE(
      Run("begin RegKeyStrParamWrite('HKEY_LOCAL_MACHINE', 'SOFTWARE\\Qvt', 'New', "
          "'fixed'); end."));
  EXPECT_EQ(OnDisk(u"SOFTWARE\\Qvt", u"New"), u"fixed");
  EXPECT_EQ(OnDisk(u"SOFTWARE\\Qvt", u"Old"), u"1");
}

TEST_F(ScriptHiveCommitTest, AHiveThatCannotBeWrittenIsLoggedWhenTheRunEnds) {
  // A link planted where the commit makes its copy: the hive is not written.
  const std::string config = image.root() + "/Windows/System32/config/";
  std::filesystem::create_symlink(dir / "elsewhere", config + "SOFTWARE.qvtnew");
  // The run did not do what it asked for: it answers false, with the reason.
  EXPECT_FALSE(
      Run("begin RegKeyStrParamWrite('HKEY_LOCAL_MACHINE', 'SOFTWARE\\Qvt', 'New', 'x'); end."));
  EXPECT_EQ(host->LastError(), u"its registry changes could not be written to the hive files");
  // A run that changes nothing is not made to fail by the hive that stays unwritten.
  EXPECT_TRUE(Run("begin AddToLog('nothing changed'); end."));
  bool said = false;
  for (auto& [m, l] : log)
    if (l == 10 && m.find(u"its changes are not on disk") != String::npos) said = true;
  EXPECT_TRUE(said);
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

}  // namespace
