// fuzz-libs: pascal
// The script engine on arbitrary text: lexer, parser and compiler, and a short run of whatever
// compiles (bounded steps, recursion, string and array sizes), with a host function, a host class and
// a var parameter to reach the host paths. Every outcome must be a result or an EScriptError.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "pascal/PascalEngine.h"

namespace {

struct Box {
  int64_t N = 0;
};

std::shared_ptr<const pascal::Scope> Library() {
  static const std::shared_ptr<const pascal::Scope> lib = [] {
    auto s = std::make_shared<pascal::Scope>();
    s->AddFunction(u"function IntToStr(V: Int64): string", [](pascal::Call& c) { return pascal::Value(c[0].AsString()); });
    s->AddFunction(u"function Twice(var X: integer; D: integer = 2): boolean", [](pascal::Call& c) {
      c[0] = pascal::Value(c[0].AsInteger() * c[1].AsInteger());
      return pascal::Value(true);
    });
    s->AddEnum(u"TBtn", {u"bOk", u"bNo"});
    s->AddSetType(u"TBtns", u"TBtn");
    auto cls = s->AddClass(u"TBox", u"TObject", [](const pascal::ClassInfo&) { return std::make_shared<Box>(); });
    const pascal::ClassInfo* raw = cls.get();
    cls->AddMethod(u"procedure Add(X: integer)", [raw](pascal::Call& c) {
      c.Self.NativeOf<Box>(*raw)->N += c[0].AsInteger();
      return pascal::Value();
    });
    cls->AddProperty(
        u"property N: Int64", [raw](pascal::Call& c) { return pascal::Value(c.Self.NativeOf<Box>(*raw)->N); },
        [raw](pascal::Call& c) {
          c.Self.NativeOf<Box>(*raw)->N = c[0].AsInteger();
          return pascal::Value();
        });
    cls->AddProperty(u"property Items[I: integer]: integer", [](pascal::Call& c) { return c[0]; }, nullptr, true);
    return s;
  }();
  return lib;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  String text;
  text.reserve(size);
  for (size_t i = 0; i < size; ++i) text.push_back(char16_t(data[i]));
  pascal::Engine e(Library());
  e.Globals().AddVariable(u"OutRes", u"string");
  e.Limits.MaxSteps = 5000;
  e.Limits.MaxCallDepth = 200;
  e.Limits.MaxStringLength = 1 << 14;
  e.Limits.MaxArrayLength = 1 << 16;
  e.SetProgram(text);
  if (!e.Compile()) return 0;
  try {
    e.Execute();
  } catch (pascal::EScriptError&) {
  }
  return 0;
}
