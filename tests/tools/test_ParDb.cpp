// The command-line parser database through the builder: a source with every rule kind written and
// read back by TParserAR (normalised samples, path macros in replacements, the date), source
// errors, the shipped rules, and engine start reloading them.

#include <gtest/gtest.h>

#include <fstream>

#include "core/zEngineContext.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "engine/zEngineStart.h"
#include "investigation/zInvestigationInit.h"
#include "investigation/zParserAR.h"
#include "rtl/SysUtils.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/ParDb.h"

namespace {

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Gives each test a simulated Windows machine with a few files and a BASE folder for the built
// database. Rules are written as source text, built on the host side and then read by the parser
// through the machine's own paths.
class ParDbTest : public ::testing::Test {
 protected:
  ParDbTest() : sim(dir / "m") {
    sim.File('C', "Windows/system32/rundll32.exe", "MZ");
    sim.File('C', "Windows/system32/shell32.dll", "MZ");
    sim.File('C', "Users/Tester/AppData/Local/Temp/drop.exe", "MZ");
    sim.Folder('C', "BASE");
    // The simulated machine must be in place before the system folders are set up, since the tests
    // expect #%System32% to become its C:\Windows\system32.
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
  }
  // Compiles the source and, only if that succeeds, writes par.qvt into the machine's BASE folder.
  // Either step can fail, and the error text then comes from that step.
  bool Build(const std::string& source, std::string& error) {
    WriteText(dir / "par.src", source);
    TBytes file;
    return qvtdb::BuildParDatabase(dir / "par.src", file, error) &&
           qvtdb::WriteOutput(sim.HostPath('C', "BASE/par.qvt"), file, error);
  }
  // The order of these members matters: the machine's files live below dir, so dir is constructed
  // first and destroyed last.
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

}  // namespace

TEST_F(ParDbTest, RoundTripOfEveryRuleKind) {
  std::string error;
  ASSERT_TRUE(
      Build("# rules\n"
            "date 2026-11-30\n"
            "prefix \"RunDll32 \" \"#%System32%\\rundll32.exe \"\n"
            "  # an indented comment\n"
            "replace \"$(Runtime.System32)\" \"#%System32%\\\"\n"
            "suffix \" \"\"%1\"\"\" \"\"\n"
            "level 3 \"*\\temp\\*\" \"*evil*\"\n"
            "reset \"  C:\\Users\\Tester\\AppData\\Local\\Temp\\Known.exe \"\n",
            error))
      << error;
  TParserAR p(u"C:\\BASE\\");
  ASSERT_TRUE(p.LoadBinDatabase()) << UTF8Encode(p.LastError());
  EXPECT_DOUBLE_EQ(p.MainDBDate, EncodeDate(2026, 11, 30));
  // Comments and the date line make no rules, which leaves five, in source order.
  ASSERT_EQ(p.ParserARRules.size(), 5u);
  const auto& r = p.ParserARRules;
  EXPECT_EQ(r[0].ParseMode, PAR_PREFIX);
  EXPECT_EQ(r[0].SampleTxt, u"rundll32 ");  // lower-cased at load
  EXPECT_EQ(r[0].ReplaceTxt, u"C:\\Windows\\system32\\rundll32.exe ");
  EXPECT_EQ(r[1].ParseMode, PAR_REPLACE);
  EXPECT_EQ(r[1].SampleTxt, u"$(Runtime.System32)");  // kept as stored
  EXPECT_EQ(r[1].ReplaceTxt, u"C:\\Windows\\system32\\");
  // A doubled quote inside a quoted source text stands for one quote, so " ""%1""" is stored as a
  // blank followed by "%1" with its quotes.
  EXPECT_EQ(r[2].SampleTxt, u" \"%1\"");
  EXPECT_EQ(r[3].ParseMode, PAR_LEVEL);
  EXPECT_EQ(r[3].DR, 3);
  // The samples of one level statement share a single rule, joined by line breaks.
  EXPECT_EQ(r[3].SampleTxt, u"*\\temp\\*\r\n*evil*");
  EXPECT_EQ(r[4].ParseMode, PAR_RESET);
  // Reset samples lose their outer blanks and are lower-cased, unlike the replace sample above,
  // which keeps its case.
  EXPECT_EQ(r[4].SampleTxt, u"c:\\users\\tester\\appdata\\local\\temp\\known.exe");

  // The suffix rule removes the quoted %1 and the prefix rule puts the full path in place of
  // "rundll32 ". Two files remain, the second without its ",Entry" part. No level sample matches,
  // so the result is false.
  EXPECT_FALSE(p.Parse(u"rundll32 shell32.dll,Entry \"%1\"", true));
  ASSERT_EQ(p.ParsedNames.Count(), 2);
  EXPECT_EQ(p.ParsedNames.Strings(0), u"C:\\Windows\\system32\\rundll32.exe");
  EXPECT_EQ(p.ParsedNames.Strings(1), u"C:\\Windows\\system32\\shell32.dll");
  // the flagged line is the file itself: one name, with the level
  EXPECT_TRUE(p.Parse(u"C:\\Users\\Tester\\AppData\\Local\\Temp\\drop.exe", true));
  ASSERT_EQ(p.ParsedNames.Count(), 1);
  EXPECT_EQ(p.ParsedNames.Objects(0), 3);
  // This path also matches *\temp\*, but the reset rule names exactly this file and lifts the
  // level, although its source text differs in case and has blanks around it.
  EXPECT_FALSE(p.Parse(u"C:\\Users\\Tester\\AppData\\Local\\Temp\\known.exe", true));

  // a second file appends; the main load starts again
  EXPECT_TRUE(p.LoadBinDatabaseFile(u"C:\\BASE\\par.qvt", false));
  EXPECT_EQ(p.ParserARRules.size(), 10u);
  EXPECT_TRUE(p.LoadBinDatabase());
  EXPECT_EQ(p.ParserARRules.size(), 5u);
}

TEST_F(ParDbTest, SourceErrorsAreLocated) {
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"prefix \"a\"\n", "par.src:1: prefix"},
      {"\nprefix \"\" \"x\"\n", "par.src:2: an empty sample"},
      {"level x \"*\"\n", "par.src:1: bad level"},
      {"level 0 \"*\"\n", "par.src:1: levels are"},
      {"reset \"open\n", "par.src:1: unclosed quote"},
      {"reset plain\n", "par.src:1: reset"},
      {"frobnicate \"a\"\n", "par.src:1: unknown statement"},
      {"date tomorrow\n", "par.src:1: bad date"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Build(c.source, error)) << c.source;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST_F(ParDbTest, ShippedRulesBuildAndEngineStartReloadsThem) {
  TBytes file;
  std::string error;
  ASSERT_TRUE(qvtdb::BuildParDatabase(testsupport::SourceDir() + "/data/base/par.src", file, error))
      << error;
  ASSERT_TRUE(qvtdb::WriteOutput(sim.HostPath('C', "BASE/par.qvt"), file, error)) << error;

  // The folder has to be set before the reload, which looks for par.qvt there. The investigation
  // objects are registered before the engine starts, so that the start can create the parser.
  ShellSettings().DatabaseFolder = u"C:\\BASE\\";
  RegisterInvestigationEngineObjects();
  InitEngine(u"EN", 1);
  TEngineContext& ctx = EngineContext();
  ASSERT_TRUE(ctx.ParserAR);
  // Engine start only creates the parser; its rules arrive with the reload.
  EXPECT_TRUE(ctx.ParserAR->ParserARRules.empty());
  ReloadDatabases();  // the other databases are missing here; the parser's rules load
  EXPECT_GT(ctx.ParserAR->ParserARRules.size(), 10u);
  EXPECT_EQ(ctx.ParserAR->LastError(), u"");

  TParserAR& p = *ctx.ParserAR;
  EXPECT_FALSE(p.Parse(u"rundll32 shell32.dll,Control_RunDLL desk.cpl", true));
  ASSERT_EQ(p.ParsedNames.Count(), 2);
  EXPECT_EQ(p.ParsedNames.Strings(0), u"C:\\Windows\\system32\\rundll32.exe");
  EXPECT_EQ(p.ParsedNames.Strings(1), u"C:\\Windows\\system32\\shell32.dll");
  EXPECT_TRUE(p.Parse(u"\"C:\\Users\\Tester\\AppData\\Local\\Temp\\drop.exe\" /quiet", true));
  ASSERT_EQ(p.ParsedNames.Count(), 2);
  // The level, here 2, sits on the first entry and the file's path comes second. The line holds
  // more than the path, unlike the bare path in the round-trip test, which gave one entry.
  EXPECT_EQ(p.ParsedNames.Objects(0), 2);
  EXPECT_EQ(p.ParsedNames.Strings(1), u"C:\\Users\\Tester\\AppData\\Local\\Temp\\drop.exe");
  EXPECT_TRUE(p.Parse(u"mshta.exe http://example.invalid/x.hta", true));
  EXPECT_EQ(p.ParsedNames.Objects(0), 3);
  // The registered factories are global, so they are emptied again for the tests that run later in
  // this process.
  SetEngineStartFactories({});
}
