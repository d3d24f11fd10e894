// Engine start with the investigation layer's factories: the command-line parser, the neural
// network and the XML logger in their slots, the parser's rules reloaded with the databases, and a
// start without the factories that leaves the slots empty and does not fail.

#include <gtest/gtest.h>

#include "core/zEngineContext.h"
#include "core/zShellSettings.h"
#include "engine/zEngineStart.h"
#include "engine/zNeuralNetwork.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvestigationInit.h"
#include "investigation/zParserAR.h"
#include "investigation/zXMLLogger.h"
#include "rtl/SysUtils.h"
#include "support/TestSupport.h"

TEST(InvestigationInit, EngineStartCreatesTheInvestigationObjects) {
  testsupport::TempDir dir;
  ShellSettings().DatabaseFolder = UTF8ToString(dir / "");
  RegisterInvestigationEngineObjects();
  EXPECT_TRUE(HTMLTemplateReady());  // the report pieces exist before any report
  InitEngine(u"EN", 1);
  TEngineContext& ctx = EngineContext();
  ASSERT_TRUE(ctx.ParserAR);
  EXPECT_EQ(ctx.ParserAR->FDatabasePath, UTF8ToString(dir / ""));
  EXPECT_TRUE(ctx.ParserAR->ParserARRules.empty());  // not loaded at start
  ASSERT_TRUE(ctx.XMLLogger);
  EXPECT_EQ(ctx.XMLLogger->TagCount(), 0);
  ASSERT_TRUE(ctx.WizardNeuralNetwork);
  EXPECT_EQ(ctx.WizardNeuralNetwork->fGetOutputValues(u"any"), 0);
  EXPECT_TRUE(ctx.WizardNeuralNetwork->InputsList().IsEmpty());
  // the reload asks the parser too: its database is missing here
  EXPECT_FALSE(ReloadDatabases());
  EXPECT_NE(ctx.ParserAR->LastError().find(u"par.qvt"), String::npos);

  // without the factories the start leaves the slots empty
  SetEngineStartFactories({});
  InitEngine(u"EN", 1);
  EXPECT_FALSE(ctx.ParserAR);
  EXPECT_FALSE(ctx.XMLLogger);
  EXPECT_TRUE(ctx.WizardNeuralNetwork);
  EXPECT_FALSE(ReloadDatabases());
}
