#pragma once
// Shared helpers of the script engine tests: an engine with a few host functions and a runner that
// answers the script's OutRes or its error.

#include <gtest/gtest.h>

#include <string>

#include "pascal/PascalEngine.h"

namespace pascaltest {

inline std::string U8(const String& s) { return UTF8Encode(s); }
inline String U16(const std::string& s) { return UTF8ToString(s); }

struct Outcome {
  bool Compiled = false;
  bool Ran = false;
  std::string Out;    // OutRes after the run
  std::string Error;  // message of the error
  std::string Pos;    // line:col of the error
  std::string Text() const { return Ran ? Out : "ERROR " + Error + " @" + Pos; }
};

// Registers OutRes and the small helpers the tables use.
inline void AddHelpers(pascal::Scope& s) {
  s.AddVariable(u"OutRes", u"string", pascal::Value(String()));
  s.AddFunction(u"function IntToStr(Value: Int64): string", [](pascal::Call& c) { return pascal::Value(c[0].AsString()); });
  s.AddFunction(u"function FloatToStr(Value: Extended): string", [](pascal::Call& c) { return pascal::Value(c[0].AsString()); });
  s.AddFunction(u"function StrToInt(const S: string): Integer", [](pascal::Call& c) { return pascal::Value(c[0].AsInteger()); });
}

inline Outcome RunScript(pascal::Engine& e, const std::string& src) {
  Outcome o;
  e.SetProgram(U16(src));
  o.Compiled = e.Compile();
  if (!o.Compiled) {
    o.Error = U8(e.ErrorMessage());
    o.Pos = U8(e.ErrorPos());
    return o;
  }
  try {
    e.Execute();
    o.Ran = true;
    o.Out = U8(e.GetVariable(u"OutRes").AsString());
  } catch (pascal::EScriptError& x) {
    o.Error = U8(x.Message);
    o.Pos = U8(x.Pos.Text());
  }
  return o;
}

inline Outcome RunScript(const std::string& src) {
  pascal::Engine e;
  AddHelpers(e.Globals());
  return RunScript(e, src);
}

}  // namespace pascaltest
