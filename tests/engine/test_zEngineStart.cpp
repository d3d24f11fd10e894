// Engine start over an empty database folder: the objects of the engine thread context, the
// file-result cache and the treatment links it sets, and the reload that reports missing databases.

#include <gtest/gtest.h>

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zQuarantine.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "engine/zAntivirus.h"
#include "engine/zESUserScript.h"
#include "engine/zEngineStart.h"
#include "engine/zFileSignCheck.h"
#include "engine/zQVTDecompress.h"
#include "engine/zVirFileList.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"
#include "support/TestSupport.h"

namespace {

class EngineStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellSettings().DatabaseFolder = UTF8ToString(std::string(dir / ""));
    TreatmentLinks() = TTreatmentLinks();
  }
  void TearDown() override { TreatmentLinks() = TTreatmentLinks(); }
  testsupport::TempDir dir;
};

}  // namespace

TEST_F(EngineStartTest, EmptyFolderStillBuildsEveryObject) {
  InitEngine(u"  en ", 0);
  TEngineContext& ctx = EngineContext();
  EXPECT_EQ(LanguageCode, u"EN");
  EXPECT_TRUE(ctx.FileCache);
  EXPECT_FALSE(ctx.FileCacheBypass);
  EXPECT_TRUE(ctx.Antivirus && ctx.FileSignCheck && ctx.ESUserScript && ctx.KeyloggerBase && ctx.RootkitBase &&
              ctx.OfficeMacroBase && ctx.SystemCheck && ctx.SystemIPU && ctx.SystemRepair && ctx.MemScanBase &&
              ctx.StdScripts && ctx.BackupScripts && ctx.IpPortsDB && ctx.ESSystem && ctx.Translate &&
              ctx.ManagerConfigs && ctx.WinTypesDecoder);
  ASSERT_TRUE(ctx.Decompress);
  ASSERT_TRUE(ctx.VirFileList);
  EXPECT_EQ(ctx.VirFileList->VirFileCount(), 0);
  EXPECT_TRUE(ctx.KMBase);  // driver mode 0 has the driver image database (empty here)
  EXPECT_TRUE(ctx.WizardNeuralNetwork);
  // the investigation layer's objects need its factories, which nothing registered here
  EXPECT_FALSE(ctx.ParserAR);
  EXPECT_FALSE(ctx.XMLLogger);
  // no database loaded: every reload fails, and the start itself did not
  EXPECT_FALSE(ReloadDatabases());

  // a second start replaces the objects: the detected-objects list starts empty again
  ctx.VirFileList->AddVir(u"C:\\x.exe", u"Test", 1, -1);
  InitEngine(u"RU", 1);
  EXPECT_EQ(LanguageCode, u"RU");
  EXPECT_FALSE(ctx.KMBase);
  ASSERT_TRUE(ctx.VirFileList);
  EXPECT_EQ(ctx.VirFileList->VirFileCount(), 0);
}

TEST_F(EngineStartTest, TreatmentLinksAskTheEngineOfTheThread) {
  TTreatmentLinks& links = TreatmentLinks();
  EXPECT_FALSE(links.CheckFileSign);
  InitEngine(u"EN", 1);
  ASSERT_TRUE(links.CheckFileSign && links.MainAVBaseDate && links.GetCureScript);
  // nothing loaded: unknown file, no date, no cure script
  const std::string path = dir / "a.exe";
  ASSERT_TRUE(WriteFileBytes(UTF8ToString(path), reinterpret_cast<const uint8_t*>("MZ-some-bytes"), 13));
  const String file = UTF8ToString(path);
  EXPECT_EQ(links.CheckFileSign(file), -1);
  EXPECT_EQ(links.MainAVBaseDate(), 0.0);
  EXPECT_EQ(links.GetCureScript(1), u"");
  // the check went through the file-result cache
  TEngineContext& ctx = EngineContext();
  ASSERT_TRUE(ctx.FileCache);
  auto it = ctx.FileCache->Items.find(FileCacheKey(file));
  ASSERT_NE(it, ctx.FileCache->Items.end());
  EXPECT_EQ(it->second.CheckFileRes[1], -1);  // with trust check
  EXPECT_EQ(it->second.CheckFileRes[0], FILE_CACHE_NOT_SET);
  // the reload empties the cache
  ReloadDatabases();
  EXPECT_TRUE(ctx.FileCache->Items.empty());
  // with the engine objects gone the links answer as if nothing were known
  ctx.Antivirus.reset();
  EXPECT_EQ(links.MainAVBaseDate(), 0.0);
  EXPECT_EQ(links.GetCureScript(1), u"");
}
