// The expert-system rule runtime on the script engine: the shipped rules of the expert-system
// database source run over a token table and fire, compiled rules are reused, errors are logged or
// reach the caller, and a rule that never ends stops at the user's stop request.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "engine/zAntivirus.h"
#include "engine/zESUserScript.h"
#include "engine/zMemScan.h"
#include "engine/zNeuralNetwork.h"
#include "pascal/PascalValue.h"
#include "rtl/SysUtils.h"
#include "scripting/zESScriptRuntime.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/EngineDb.h"
#include "tools/qvtdb/SignatureDb.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The rules that the expert-system database source lists ("script <file> <name>"), by file name.
std::map<std::string, String> ShippedRules() {
  const std::string base = testsupport::SourceDir() + "/data/base/";
  std::map<std::string, String> rules;
  std::istringstream src(ReadText(base + "neurale.src"));
  std::string line;
  while (std::getline(src, line)) {
    std::istringstream words(line);
    std::string kind, file;
    if (!(words >> kind >> file) || kind != "script") continue;
    rules[file.substr(file.rfind('/') + 1)] = UTF8ToString(ReadText(base + file));
  }
  return rules;
}

class ESRuntimeTest : public ::testing::Test {
 protected:
  ESRuntimeTest() {
    RegisterESScriptRuntime();
    es = std::make_unique<TESUserScript>();
    es->NeuroTokenList = &tokens;
    InitThreadLogging();
    ThreadLogger()->OnAddToLog = [this](const String& m, Integer) { log.push_back(UTF8Encode(m)); };
  }
  ~ESRuntimeTest() override {
    ThreadLogger()->OnAddToLog = nullptr;
    SetESScriptRuntimeFactory(nullptr);
    EngineContext().STOP = false;
  }
  Integer Tok(const String& name) const {
    const int i = tokens.IndexOf(name);
    return i < 0 ? -1 : tokens.Values(i);
  }

  TTokenList tokens;
  std::unique_ptr<TESUserScript> es;
  std::vector<std::string> log;
};

}  // namespace

TEST_F(ESRuntimeTest, ShippedRulesFireOverATokenTable) {
  const auto rules = ShippedRules();
  ASSERT_TRUE(rules.count("es_hidden_hook.pas") && rules.count("es_no_windows.pas"));
  ASSERT_TRUE(es->HasRuntime());
  const String& hook = rules.at("es_hidden_hook.pas");

  // a hidden process from a hidden file with a keyboard-hook signature
  tokens.SetToken(u"PROC.HIDDEN", 1);
  tokens.SetToken(u"FILE.HIDDEN", 1);
  tokens.SetToken(u"SIGN.HOOK.3", 2);
  ASSERT_TRUE(es->ExecuteScript(hook, u"es_hidden_hook"));
  EXPECT_EQ(Tok(u"ES.KEYLOGGER"), 1);

  // the same rule (compiled once) over the next process, which is not hidden: no finding
  tokens.Clear();
  tokens.SetToken(u"FILE.HIDDEN", 1);
  tokens.SetToken(u"SIGN.HOOK.3", 2);
  ASSERT_TRUE(es->ExecuteScript(hook, u"es_hidden_hook"));
  EXPECT_EQ(Tok(u"ES.KEYLOGGER"), -1);

  // invisible windows outside the system folder, several memory signatures: a token and a log line
  tokens.Clear();
  tokens.SetToken(u"WND.ALL", 4);
  tokens.SetToken(u"WND.VISIBLE", 0);
  for (const char16_t* s : {u"SIGN.A.1", u"SIGN.B.2", u"SIGN.C.3"}) tokens.SetToken(s, 1);
  ASSERT_TRUE(es->ExecuteScript(rules.at("es_no_windows.pas"), u"es_no_windows"));
  EXPECT_EQ(Tok(u"ES.INVISIBLEWINDOWS"), 4);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "[ES]:es_no_windows: $QVT2858");

  // the first rule's kept program still runs after another rule was compiled, over the new table
  tokens.Clear();
  for (const char16_t* s : {u"PROC.HIDDEN", u"FILE.HIDDEN", u"SIGN.HOOK.1"}) tokens.SetToken(s, 5);
  ASSERT_TRUE(es->ExecuteScript(hook, u"es_hidden_hook"));
  EXPECT_EQ(Tok(u"ES.KEYLOGGER"), 1);
}

TEST_F(ESRuntimeTest, TokenFunctionsAndTheStandardLibrary) {
  tokens.SetToken(u"DLL.USER32.DLL", 1);
  tokens.SetToken(u"DLL.KERNEL32.DLL", 3);
  ASSERT_TRUE(es->ExecuteScript(
      u"begin\n"
      u"  AddToken('x.y#', 5);\n"
      u"  AddToken(' cnt ', QueryTokenCnt('dll.') * 10 + QueryTokenGrCnt('DLL.'));\n"
      u"  AddToken('empty', QueryTokenCnt('') + QueryTokenGrCnt(''));\n"
      u"  if TokenExists('dll.user32.dll') and not TokenExists('DLL.USER32.DLL#') then "
      u"AddToken('exists', 1);\n"
      u"  AddToken('def', QueryTokenVal('none', -7));\n"
      u"  AddToken('neuro', Ord(ExecuteNeuro('nonet')));\n"
      u"  AddToLog(Format('%s: %d of %s', [AScriptName, QueryTokenVal('DLL.KERNEL32.DLL#', 0), "
      u"UpperCase('dll')]));\n"
      u"end.",
      u"r1"));
  EXPECT_EQ(Tok(u"X.Y"), 1);
  EXPECT_EQ(Tok(u"CNT"), 42);
  EXPECT_EQ(Tok(u"EMPTY"), 0);
  EXPECT_EQ(Tok(u"EXISTS"), 1);
  EXPECT_EQ(Tok(u"DEF"), -7);
  EXPECT_EQ(Tok(u"NEURO"), 0);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "[ES]:r1: 1 of DLL");
}

TEST_F(ESRuntimeTest, FailuresOfRules) {
  // blank text: false, nothing compiled or logged
  EXPECT_FALSE(es->ExecuteScript(u" \r\n\t ", u"blank"));
  EXPECT_TRUE(log.empty());
  // a rule that does not compile is logged with its position and skipped
  EXPECT_FALSE(es->ExecuteScript(u"begin\n  AddToken('a', );\nend.", u"bad"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("[ES]:$QVT0630: bad ", 0), 0u) << log[0];
  EXPECT_NE(log[0].find(", $QVT0745 [2:"), std::string::npos) << log[0];
  // an unknown function is a compile error too (the rules see only their seven functions)
  EXPECT_FALSE(es->ExecuteScript(u"begin DeleteFile('C:\\x'); end.", u"nofile"));
  // an error raised by the running rule reaches the caller; the host stays usable
  EXPECT_THROW(
      es->ExecuteScript(u"var i: Integer; begin i := 0; AddToken('z', 1 div i); end.", u"div"),
      pascal::ERuntimeError);
  EXPECT_TRUE(es->ExecuteScript(u"begin AddToken('after', 1); end.", u"after"));
  EXPECT_EQ(Tok(u"AFTER"), 1);
}

TEST_F(ESRuntimeTest, AnEndlessRuleEndsAtTheStopRequest) {
  EngineContext().STOP = true;
  EXPECT_THROW(es->ExecuteScript(u"begin while True do AddToken('spin', 1); end.", u"spin"),
               pascal::EScriptAbort);
  EXPECT_EQ(Tok(u"SPIN"), 1);
}

// The shipped neural profile "Spy" through the shipped rule that runs it (es_neuro_spy) and the
// shipped detection rules: a hidden, hooking, networking process scores high and is reported as
// Suspicious.Spy.Neuro; a plain process scores near 0 and is not.
TEST_F(ESRuntimeTest, ShippedSpyProfileScoresTheProcess) {
  testsupport::ScopedMachine host(platform::MakeHostMachine());
  testsupport::TempDir dir;
  std::vector<qvtdb::NeuralProfile> profiles;
  TDateTime date = 0;
  std::string error;
  TBytes file;
  ASSERT_TRUE(qvtdb::ParseNeuralSource(testsupport::SourceDir() + "/data/base/neural.src", profiles,
                                       date, error))
      << error;
  ASSERT_TRUE(qvtdb::BuildNeuralFile(profiles, date, file, error)) << error;
  testsupport::WriteHostFile(dir / "neural.qvt", std::string(file.begin(), file.end()));
  ASSERT_TRUE(qvtdb::BuildEngineDatabase(
      "rules", testsupport::SourceDir() + "/data/base/neurald.src", file, error))
      << error;
  testsupport::WriteHostFile(dir / "neurald.qvt", std::string(file.begin(), file.end()));
  TEngineContext& ctx = EngineContext();
  ctx.Antivirus = MakeOwnedNew<TAntivirus>(testsupport::HostDrivePath(dir.path() + "/"));
  ASSERT_TRUE(
      ctx.Antivirus->LoadBinNeuralFile(testsupport::HostDrivePath(dir / "neural.qvt"), true));
  ctx.WizardNeuralNetwork = MakeOwnedNew<TWizardNeuralNetwork>();
  InstallWizardNeuroRunner();
  TMemScanBase rules(testsupport::HostDrivePath(dir.path() + "/"));
  ASSERT_TRUE(rules.LoadBinDatabaseFileD(testsupport::HostDrivePath(dir / "neurald.qvt"), true));
  std::vector<String> suspicions;
  rules.OnMemSuspFound = [&](const String& name) { suspicions.push_back(name); };
  const auto rule = ShippedRules();
  ASSERT_TRUE(rule.count("es_neuro_spy.pas"));

  for (const char16_t* t : {u"PROC.HIDDEN", u"FILE.HIDDEN", u"SIGN.HOOK.1", u"SIGN.HOOK.3",
                            u"SIGN.NET.1", u"TCP.CONNECTED"})
    tokens.SetToken(t, 1);
  tokens.SetToken(u"WND.VISIBLEC", 2);
  ASSERT_TRUE(es->ExecuteScript(rule.at("es_neuro_spy.pas"), u"es_neuro_spy"));
  EXPECT_GE(Tok(u"NN.SPY"), 70);
  EXPECT_LE(Tok(u"NN.SPY"), 100);
  rules.NeuroTokenList = &tokens;
  EXPECT_TRUE(rules.Detect());
  EXPECT_EQ(std::count(suspicions.begin(), suspicions.end(), u"Suspicious.Spy.Neuro"), 1);

  tokens.Clear();
  suspicions.clear();
  tokens.SetToken(u"WND.VISIBLEC", 0);
  tokens.SetToken(u"FILE.SYSDIR", 1);
  ASSERT_TRUE(es->ExecuteScript(rule.at("es_neuro_spy.pas"), u"es_neuro_spy"));
  EXPECT_GE(Tok(u"NN.SPY"), 0);
  EXPECT_LT(Tok(u"NN.SPY"), 5);
  rules.Detect();
  EXPECT_TRUE(suspicions.empty());
  rules.NeuroTokenList = nullptr;
  ctx.Antivirus.reset();
  ctx.WizardNeuralNetwork.reset();
  SetESNeuroRunner(nullptr);
}
