#pragma once
// The host of the expert-system rules: each rule is a small script that reads the token table of
// one process (engine/zMemScan.h), writes new tokens and may log lines, through seven functions of
// its own. The script language's engine lies above the detection engine, so the rule host runs its
// rules through TESScriptRuntime, which the script layer installs at start
// (SetESScriptRuntimeFactory); without one no rule runs. Compiled rules are kept by name and text,
// so the same rule over the next process is not compiled again.

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "rtl/RtlTypes.h"
#include "rtl/Variants.h"

class TTokenList;

// A compiled program of the runtime (its own type behind the pointer).
using TESCompiledRule = std::shared_ptr<const void>;

// What the rule host needs of the script language's engine.
class TESScriptRuntime {
 public:
  // One handler serves every function: the upper-cased function name and the argument values
  // (every declared parameter); the answer is the function's result.
  using THandler = std::function<Variant(const String& AName, std::vector<Variant>& AArgs)>;

  virtual ~TESScriptRuntime() = default;
  // Forgets the program and every registration.
  virtual void Clear() = 0;
  virtual void SetProgram(const String& AText) = 0;
  virtual void AddVariable(const String& AName, const String& ATypeName, const Variant& AValue) = 0;
  virtual void AddFunction(const String& ADeclaration, THandler AHandler) = 0;
  // Compiles the program; false with ErrorMessage and ErrorPos ("line:col") set.
  virtual bool Compile() = 0;
  // The program of the last successful Compile, runnable again after later registrations.
  virtual TESCompiledRule Program() const = 0;
  // Runs a compiled program; what the script raises passes to the caller.
  virtual void Execute(const TESCompiledRule& AProgram) = 0;
  virtual String ErrorMessage() const = 0;
  virtual String ErrorPos() const = 0;
};

using TESScriptRuntimeFactory = std::function<std::unique_ptr<TESScriptRuntime>()>;
// Installed by the script layer; rule hosts created afterwards use it.
void SetESScriptRuntimeFactory(TESScriptRuntimeFactory AFactory);
bool HasESScriptRuntimeFactory();

// The neural step of ExecuteNeuro: loads the profile's lines into the engine thread's neural
// network, asks the value of every input through AInput, computes it and hands every output's value
// to AOutput. Installed by the neural network's unit; without one ExecuteNeuro ends after the
// profile look-up.
using TESNeuroRunner = std::function<void(const String& AProfile,
                                          const std::function<Integer(const String&)>& AInput,
                                          const std::function<void(const String&, double)>& AOutput)>;
void SetESNeuroRunner(TESNeuroRunner ARunner);
bool HasESNeuroRunner();

class TESUserScript {
 public:
  // Compiled rules kept at most; the cache starts again beyond it.
  static constexpr size_t kMaxCachedRules = 4096;

  TESUserScript();
  ~TESUserScript();
  TESUserScript(const TESUserScript&) = delete;
  TESUserScript& operator=(const TESUserScript&) = delete;

  // Compiles and runs one rule: false for a blank text, a rule that does not compile (logged) and
  // when no runtime is installed. An error raised by the running rule reaches the caller.
  bool ExecuteScript(const String& AScript, const String& AScriptName);
  // The token's value (name upper-cased and trimmed; a trailing "#" reads non-zero as 1), or
  // ADefVal as it is when there is none.
  Integer GetTokenVal(const String& AName, Integer ADefVal) const;
  // Sets the token (a trailing "#" stores non-zero as 1), adding it under the upper-cased name;
  // the value stored. Nothing without a table.
  Integer SetTokenVal(const String& AName, Integer AVal);
  // Runs the neural profile of the name over the tokens; false.
  bool ExecuteNeuro(const String& ANetName);
  // "[ES]:" + s at level 1.
  void AddToLog(const String& s);

  // The table the rules read and write; not owned (the process check installs it).
  TTokenList* NeuroTokenList = nullptr;
  bool HasRuntime() const { return bool(fsScriptRuntime) || bool(FFactory); }

 private:
  TESScriptRuntime* Runtime();
  TESScriptRuntimeFactory FFactory;
  std::unique_ptr<TESScriptRuntime> fsScriptRuntime;
  std::unordered_map<String, TESCompiledRule> FCompiled;  // name + #0 + text

  Variant Dispatch(const String& AName, std::vector<Variant>& AArgs);
  void RegisterRuleItems(const String& AScriptName);
};
