// Open-array parameters ("array of const", "array of <type>") and the array constructor [a, b, c]
// as an argument, for host functions and for routines declared in scripts.

#include <gtest/gtest.h>

#include "pascal/PascalStdLib.h"
#include "tests/pascal/PascalTestUtil.h"

using namespace pascaltest;
using pascal::Call;
using pascal::Value;

namespace {

// Host functions that describe what they received: "Kinds" lists each item's kind letter and text.
void AddOpenArrayHost(pascal::Scope& s) {
  auto describe = [](Call& c) {
    String r;
    pascal::ArrObj* a = c[0].Arr();
    if (!a) return Value(String(u"not an array"));
    r = u"#";
    r += pascal::IntToText(int64_t(a->Items.size()));
    for (const Value& v : a->Items) {
      char16_t k = u'?';
      switch (v.Kind()) {
        case pascal::ValueKind::Integer: k = u'i'; break;
        case pascal::ValueKind::Float: k = u'f'; break;
        case pascal::ValueKind::String: k = u's'; break;
        case pascal::ValueKind::Char: k = u'c'; break;
        case pascal::ValueKind::Boolean: k = u'b'; break;
        case pascal::ValueKind::Object: k = u'o'; break;
        default: break;
      }
      r += u' ';
      r += k;
      if (v.Kind() != pascal::ValueKind::Object) {
        r += u':';
        r += v.AsString();
      }
    }
    return Value(r);
  };
  s.AddFunction(u"function Kinds(const Items: array of const): string", describe);
  s.AddFunction(u"function Names(Items: array of string): string", describe);
  s.AddFunction(u"function SumAll(A: array of Integer; Scale: Integer = 1): Integer", [](Call& c) {
    int64_t sum = 0;
    if (pascal::ArrObj* a = c[0].Arr())
      for (const Value& v : a->Items) sum += v.AsInteger();
    return Value(sum * c[1].AsInteger());
  });
  s.AddFunction(u"function AsSet(S: Variant): string", [](Call& c) {
    return Value(String(c[0].Kind() == pascal::ValueKind::Set ? u"set" : c[0].Arr() ? u"array" : u"other"));
  });
}

Outcome RunOpen(const std::string& src) {
  auto lib = pascal::NewStdLibScope();
  pascal::Engine e(lib);
  e.Globals().AddVariable(u"OutRes", u"string", Value(String()));
  AddOpenArrayHost(e.Globals());
  return RunScript(e, src);
}

}  // namespace

TEST(PascalOpenArrays, FormatTakesAnArrayConstructor) {
  struct Case {
    const char* expr;
    const char* want;
  } cases[] = {
      {"Format('%s=%d', [a, b])", "key=42"},
      {"Format('%s=%d', ['x' + a, b * 2])", "xkey=84"},
      {"Format('%d|%s|%.2f|%s', [b, 'lit', 2.5, 'c'])", "42|lit|2.50|c"},
      {"Format('%s', [a]) + Format('<%d>', b)", "key<42>"},
      {"Format('none', [])", "none"},
      {"Format('%s/%s', [Copy(a, 1, 2), IntToStr(b)])", "ke/42"},
      {"Format('%d', [Length(a)])", "3"},
      {"Format('%d-%s', [v, VarToStr(v)])", "7-7"},
      // a Variant argument: one item, or none while it is unassigned
      {"Format('<%d>', v) + Format('none', e)", "<7>none"},
  };
  for (const Case& c : cases) {
    auto o = RunOpen(std::string("var a: string; b: Integer; v, e: Variant; begin a := 'key'; b := 42; v := 7; OutRes := ") +
                 c.expr + "; end.");
    EXPECT_EQ(o.Text(), c.want) << c.expr;
  }
}

TEST(PascalOpenArrays, HostFunctionsSeeTheItems) {
  auto o = RunOpen(
      "var L: TStringList; s: string; begin L := TStringList.Create; s := 'q';"
      "OutRes := Kinds([1, 'ab', s, 2.5, False, L]) + ';' + Names(['a', s]) + ';' + Kinds([]) + ';' + Kinds(s);"
      "L.Free; end.");
  EXPECT_EQ(o.Text(), "#6 i:1 s:ab s:q f:2.5 b:False o;#2 s:a s:q;#0;#1 s:q");

  // typed items are converted to the element type; a default after the open array still applies
  auto t = RunOpen("var x: Integer; begin x := 5; OutRes := IntToStr(SumAll([1, x, x * 2])) + ' ' + "
               "IntToStr(SumAll([1, 2], 10)) + ' ' + IntToStr(SumAll([])); end.");
  EXPECT_EQ(t.Text(), "16 30 0");

  // a dynamic array variable passes as it is
  auto v = RunOpen("var A: array of Integer; begin SetLength(A, 2); A[0] := 3; A[1] := 4; "
               "OutRes := IntToStr(SumAll(A)); end.");
  EXPECT_EQ(v.Text(), "7");
}

TEST(PascalOpenArrays, BracketsStaySetsWhereSetsBelong) {
  // a Variant parameter gets a set for ordinal items and an array for texts or numbers with fractions
  auto o = RunOpen("var i: Integer; begin i := 3; OutRes := AsSet([1, 2]) + ' ' + AsSet([]) + ' ' + AsSet(['a', 'b']) + "
               "' ' + AsSet(['ab', 'c']) + ' ' + AsSet([1.5]) + ' ' + AsSet([1..i]); "
               "if i in [1, 3] then OutRes := OutRes + ' in'; end.");
  EXPECT_EQ(o.Text(), "set set set array array set in");
  // a set expression that starts with a bracket is still a set
  auto e = RunOpen("begin OutRes := AsSet([1] + [2]); end.");
  EXPECT_EQ(e.Text(), "set");
}

TEST(PascalOpenArrays, ScriptRoutinesTakeOpenArrays) {
  auto o = RunOpen(
      "function Join(const Items: array of const; Sep: string): string;\n"
      "var i: Integer;\n"
      "begin\n"
      "  Result := '';\n"
      "  for i := Low(Items) to High(Items) do begin\n"
      "    if i > 0 then Result := Result + Sep;\n"
      "    Result := Result + VarToStr(Items[i]);\n"
      "  end;\n"
      "end;\n"
      "function Total(A: array of Integer): Integer;\n"
      "var i: Integer;\n"
      "begin Result := 0; for i := 0 to Length(A) - 1 do Result := Result + A[i]; end;\n"
      "begin OutRes := Join([1, 'two', 3.5], ',') + ' ' + Join([], ',') + ' ' + IntToStr(Total([4, 5, 6])); end.");
  EXPECT_EQ(o.Text(), "1,two,3.5  15");
}

TEST(PascalOpenArrays, ErrorsAtCompileTime) {
  struct Case {
    const char* src;
    const char* pos;
  } cases[] = {
      // ranges make no array
      {"begin OutRes := IntToStr(SumAll([1..3])); end.", "1:33"},
      // a procedure has no value to put into the array
      {"procedure P; begin end;\nbegin OutRes := Kinds([1, P]); end.", "2:27"},
      // a typed open array refuses a single value; items must fit the element type
      {"begin OutRes := IntToStr(SumAll(5)); end.", "1:33"},
      {"var L: TStringList; begin OutRes := IntToStr(SumAll([L])); end.", "1:54"},
      // an open array cannot be a var argument built on the spot
      {"procedure Q(var A: array of Integer); begin end;\nbegin Q([1]); end.", "2:9"},
  };
  for (const Case& c : cases) {
    auto o = RunOpen(c.src);
    EXPECT_FALSE(o.Compiled) << c.src << " -> " << o.Text();
    EXPECT_EQ(o.Pos, c.pos) << c.src << " -> " << o.Error;
  }
}
