/*
 * Runs rule scripts against a token table that the caller supplies. A rule's text is compiled
 * once, cached and executed; while it runs, its calls to the declared functions come back through
 * one dispatcher, which reads or writes tokens, logs, or starts a neural profile whose outputs are
 * stored as tokens too. The script engine and the neural runner are reached only through
 * process-wide hooks. A host copies the engine factory when it is constructed, so that hook must
 * be set first, while the neural hook is looked up at each call.
 */
#include "engine/zESUserScript.h"

#include <cfenv>
#include <cmath>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "engine/zAntivirus.h"
#include "engine/zMemScan.h"
#include "rtl/SysUtils.h"

namespace {

// A function-local static is built on first use, so a hook can be installed even during another
// unit's static initialisation.
TESScriptRuntimeFactory& RuntimeFactory() {
  static TESScriptRuntimeFactory factory;
  return factory;
}

TESNeuroRunner& NeuroRunner() {
  static TESNeuroRunner runner;
  return runner;
}

// Each name here needs a branch in Dispatch, spelled in upper case; a declaration without one
// would compile in rules and return an empty Variant.
const char16_t* const kRuleFunctions[] = {
    u"procedure AddToLog(S : String)",
    u"function TokenExists(S : String) : boolean",
    u"procedure AddToken(ATokenName : String; Cnt : integer)",
    u"function QueryTokenCnt(ATokenName : String) : integer",
    u"function QueryTokenVal(ATokenName : String; ADefVal : integer) : integer",
    u"function QueryTokenGrCnt(ATokenGrName : String) : integer",
    u"function ExecuteNeuro(ANetName : String) : boolean",
};

String ArgStr(const std::vector<Variant>& a, size_t i) { return i < a.size() ? VarToStr(a[i]) : String(); }
Integer ArgInt(const std::vector<Variant>& a, size_t i) { return i < a.size() ? a[i].AsInteger() : 0; }

// Halves go to the even neighbour.
Integer RoundHalfEven(double v) {
  // nearbyint follows the thread's current rounding mode, so the mode is forced and then put back:
  // 12.5 gives 12 and 13.5 gives 14.
  const int mode = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(v);
  std::fesetround(mode);
  // The negated test also catches NaN, which fails every comparison and ends as the lowest
  // integer.
  if (!(r > -2147483648.0 && r < 2147483647.0)) return r > 0 ? 2147483647 : -2147483647 - 1;
  return Integer(r);
}

}  // namespace

void SetESScriptRuntimeFactory(TESScriptRuntimeFactory AFactory) {
  RuntimeFactory() = std::move(AFactory);
}

void SetESNeuroRunner(TESNeuroRunner ARunner) { NeuroRunner() = std::move(ARunner); }
bool HasESScriptRuntimeFactory() { return bool(RuntimeFactory()); }
bool HasESNeuroRunner() { return bool(NeuroRunner()); }

// The runtime (a script engine with its standard library) is made, by the factory installed when
// this host was made, for the first rule run: a run that runs none makes none.
TESUserScript::TESUserScript() : FFactory(RuntimeFactory()) {}

TESScriptRuntime* TESUserScript::Runtime() {
  if (!fsScriptRuntime && FFactory) fsScriptRuntime = FFactory();
  return fsScriptRuntime.get();
}

TESUserScript::~TESUserScript() = default;

// Uses fsScriptRuntime unchecked, so Runtime() must have succeeded before. The handlers capture
// this, which stays valid because the host owns the runtime and cannot be copied.
void TESUserScript::RegisterRuleItems(const String& AScriptName) {
  fsScriptRuntime->AddVariable(u"AScriptName", u"string", Variant(AScriptName));
  for (const char16_t* decl : kRuleFunctions)
    fsScriptRuntime->AddFunction(
        decl, [this](const String& name, std::vector<Variant>& args) { return Dispatch(name, args); });
}

bool TESUserScript::ExecuteScript(const String& AScript, const String& AScriptName) {
  if (Trim(AScript).empty()) return false;
  if (!Runtime()) {
    AddToLog(u"$QVT0630: " + AScriptName + u" the script runtime is not available");
    return false;
  }
  // The zero character keeps name and text apart: "ab" with "c" and "a" with "bc" get different
  // keys.
  String key = AScriptName;
  key += u'\0';
  key += AScript;
  auto it = FCompiled.find(key);
  if (it != FCompiled.end()) {
    fsScriptRuntime->Execute(it->second);
    return true;
  }
  // One runtime serves all rules, so the previous rule's program and registrations are dropped
  // before the new ones go in.
  fsScriptRuntime->Clear();
  fsScriptRuntime->SetProgram(AScript);
  RegisterRuleItems(AScriptName);
  if (!fsScriptRuntime->Compile()) {
    AddToLog(u"$QVT0630: " + AScriptName + u" " + fsScriptRuntime->ErrorMessage() + u", $QVT0745 [" +
             fsScriptRuntime->ErrorPos() + u"]");
    return false;
  }
  TESCompiledRule program = fsScriptRuntime->Program();
  // Stored before it runs, so a rule that raises an error stays compiled. A full cache is emptied
  // whole.
  if (FCompiled.size() >= kMaxCachedRules) FCompiled.clear();
  FCompiled.emplace(std::move(key), program);
  fsScriptRuntime->Execute(program);
  return true;
}

Variant TESUserScript::Dispatch(const String& AName, std::vector<Variant>& AArgs) {
  ProcessAppMessages();
  // An exception inside a function is logged here and the script gets an empty Variant, so it
  // doesn't end the rule.
  try {
    if (AName == u"ADDTOLOG") {
      AddToLog(ArgStr(AArgs, 0));
    } else if (AName == u"TOKENEXISTS") {
      return Variant(NeuroTokenList != nullptr && NeuroTokenList->IndexOf(ArgStr(AArgs, 0)) >= 0);
    } else if (AName == u"QUERYTOKENCNT") {
      return Variant(NeuroTokenList ? NeuroTokenList->SumByPrefix(ArgStr(AArgs, 0)) : 0);
    } else if (AName == u"QUERYTOKENVAL") {
      return Variant(GetTokenVal(ArgStr(AArgs, 0), ArgInt(AArgs, 1)));
    } else if (AName == u"QUERYTOKENGRCNT") {
      return Variant(NeuroTokenList ? NeuroTokenList->CountByPrefix(ArgStr(AArgs, 0)) : 0);
    } else if (AName == u"ADDTOKEN") {
      SetTokenVal(ArgStr(AArgs, 0), ArgInt(AArgs, 1));
    } else if (AName == u"EXECUTENEURO") {
      return Variant(ExecuteNeuro(ArgStr(AArgs, 0)));
    }
  } catch (...) {
    AddToLog(u"$QVT0654 " + AName + u", $QVT0631");
  }
  return Variant();
}

Integer TESUserScript::GetTokenVal(const String& AName, Integer ADefVal) const {
  String name = AnsiUpperCase(Trim(AName));
  bool boolForm = false;
  if (!name.empty() && name.back() == u'#') {
    name.pop_back();
    boolForm = true;
  }
  const int i = NeuroTokenList ? NeuroTokenList->IndexOf(name) : -1;
  // The default skips the "#" reduction: with default 5, "X#" gives 5 if X is missing, but 1 if X
  // holds 5.
  if (i < 0) return ADefVal;
  const Integer v = NeuroTokenList->Values(i);
  return boolForm && v != 0 ? 1 : v;
}

Integer TESUserScript::SetTokenVal(const String& AName, Integer AVal) {
  String name = AnsiUpperCase(Trim(AName));
  if (!name.empty() && name.back() == u'#') {
    name.pop_back();
    if (AVal != 0) AVal = 1;
  }
  if (NeuroTokenList) NeuroTokenList->SetToken(name, AVal);
  return AVal;
}

bool TESUserScript::ExecuteNeuro(const String& ANetName) {
  TAntivirus* av = EngineContext().Antivirus.get();
  if (!av) return false;
  const String profile = av->GetNeuroProfile(ANetName);
  if (profile.empty() || !NeuroRunner()) return false;
  // Missing inputs count as 0. Outputs are stored as rounded hundredths: 0.737 becomes 74.
  NeuroRunner()(
      profile, [this](const String& input) { return GetTokenVal(input, 0); },
      [this](const String& output, double value) { SetTokenVal(output, RoundHalfEven(value * 100.0)); });
  return false;
}

// The :: is needed because this member hides the global function of the same name.
void TESUserScript::AddToLog(const String& s) { ::AddToLog(u"[ES]:" + s, 1); }
