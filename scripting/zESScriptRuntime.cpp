/*
 * Runs rules on a script engine, one engine per runtime object, behind the TESScriptRuntime
 * interface. Variable values and handler results enter the engine through ToValue, and call
 * arguments leave it through ToVariant. Compile leaves its program in the engine, Program hands it
 * out, and Execute runs whichever program it is given. The engine's poll callback, counted in
 * FStatements, keeps messages moving and ends a run on a stop request.
 */
#include "scripting/zESScriptRuntime.h"

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "pascal/PascalEngine.h"
#include "pascal/PascalStdLib.h"
#include "rtl/Variants.h"

namespace {

// Polls of the engine (64 loop turns or routine starts each) between two message pumps and stop
// tests of a rule.
constexpr uint32_t kPumpEvery = 64;

// The standard library every rule engine chains to (built once, shared read-only, kept to the
// end as the script library's scope is).
const std::shared_ptr<const pascal::Scope>& RuleStdLib() {
  static const auto* const lib =
      new std::shared_ptr<const pascal::Scope>(pascal::NewStdLibScope());
  return *lib;
}

// Tags that need their own treatment come first, then strings and ordinals as groups, and whatever
// remains becomes its text. Dates turn into plain floats, so one that comes back through ToVariant
// is a number.
pascal::Value ToValue(const Variant& v) {
  switch (v.VType()) {
    case varEmpty:
      return pascal::Value();
    case varNull:
      return pascal::Value::Null();
    case varBoolean:
      return pascal::Value(v.AsBoolean());
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
      return pascal::Value(v.AsDouble());
    case varUInt64:
      // Values above 9223372036854775807 wrap: 18446744073709551615 arrives as -1.
      return pascal::Value(static_cast<long long>(v.AsUInt64()));
    default:
      break;
  }
  if (v.IsString()) return pascal::Value(v.AsString());
  if (v.IsOrdinal()) return pascal::Value(static_cast<long long>(v.AsInt64()));
  return pascal::Value(VarToStr(v));
}

Variant ToVariant(const pascal::Value& v) {
  switch (v.Kind()) {
    case pascal::ValueKind::Empty:
      return Variant();
    case pascal::ValueKind::Null:
      return Variant::MakeNull();
    case pascal::ValueKind::Boolean:
      return Variant(v.RawBool());
    case pascal::ValueKind::Integer:
      return Variant(static_cast<Int64>(v.RawInt()));
    case pascal::ValueKind::Float:
      return Variant(v.RawFloat());
    case pascal::ValueKind::Char:
      return Variant(v.RawChar());
    case pascal::ValueKind::String:
      return Variant(v.StrRef());
    default:
      return Variant(v.AsString());  // raises for values that have no text
  }
}

class TPascalESRuntime final : public TESScriptRuntime {
 public:
  TPascalESRuntime() : FEngine(RuleStdLib()) {
    // A rule that loops keeps the window alive and ends at the user's stop request.
    FEngine.OnPoll = [this] {
      // The 64th poll falls through, which is 64 x 64 = 4096 loop turns or routine starts since
      // the last pump.
      if (++FStatements < kPumpEvery) return;
      FStatements = 0;
      ProcessAppMessages();
      // Tested after the pump, so a stop set by a message just handled ends the run in this same
      // poll.
      if (EngineContext().STOP) throw pascal::EScriptAbort();
    };
  }

  void Clear() override { FEngine.Clear(); }
  void SetProgram(const String& AText) override { FEngine.SetProgram(AText); }

  void AddVariable(const String& AName, const String& ATypeName, const Variant& AValue) override {
    FEngine.Globals().AddVariable(AName, ATypeName, ToValue(AValue));
  }

  void AddFunction(const String& ADeclaration, THandler AHandler) override {
    // The arguments are copies that are not written back, so a handler cannot change the script's
    // variables through them. The name is passed along so that one handler can serve several
    // declarations.
    FEngine.Globals().AddFunction(ADeclaration, [handler = std::move(AHandler)](pascal::Call& c) {
      std::vector<Variant> args;
      args.reserve(c.Count());
      for (size_t i = 0; i < c.Count(); ++i) args.push_back(ToVariant(c[i]));
      Variant r = handler(String(c.Name), args);
      return ToValue(r);
    });
  }

  bool Compile() override { return FEngine.Compile(); }

  TESCompiledRule Program() const override { return FEngine.Program(); }

  void Execute(const TESCompiledRule& AProgram) override {
    FStatements = 0;
    // The cast checks nothing: AProgram has to be a compiled program such as Program returns.
    FEngine.Execute(std::static_pointer_cast<const pascal::CompiledProgram>(AProgram));
  }

  String ErrorMessage() const override { return FEngine.ErrorMessage(); }
  String ErrorPos() const override { return FEngine.ErrorPos(); }

 private:
  pascal::Engine FEngine;
  uint32_t FStatements = 0;
};

}  // namespace

std::unique_ptr<TESScriptRuntime> NewESScriptRuntime() {
  return std::make_unique<TPascalESRuntime>();
}

void RegisterESScriptRuntime() {
  SetESScriptRuntimeFactory([] { return NewESScriptRuntime(); });
}
