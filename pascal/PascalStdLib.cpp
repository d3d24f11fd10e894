/*
 * Fills a Scope with what scripts expect of the language's library: routines for text, numbers and
 * dates, dialog constants, error classes and string lists. AddStdLib runs the group functions,
 * which pair a declaration text with a lambda that reads the Call's arguments, calls the rtl or
 * the C++ library and wraps the answer in a Value. Routine declarations are parsed at their first
 * look-up, while types, constants and classes are registered at once, so a type must be added
 * before a class member that names it. List callbacks reach the native TStringList through
 * StringListOf and keep the memory charge of the script object in step with its lines.
 */
#include "pascal/PascalStdLib.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <mutex>
#include <random>

#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

namespace pascal {

namespace {

// Runs a routine of the rtl; its errors reach the script as the exception class of the same name.
template <class F>
Value Rtl(F&& fn) {
  // An exception of another type passes through unchanged. That lets ToWord and StringListOf raise
  // their own ERuntimeError from inside fn without it being renamed here.
  try {
    return fn();
  } catch (EConvertError& e) {
    // The library knows no place in the script, so it passes a default position. The class name
    // has to be one that AddClasses registers, or a script could not name it in a handler.
    throw ERuntimeError(e.Message, SourcePos{}, u"EConvertError");
  } catch (EStringListError& e) {
    throw ERuntimeError(e.Message, SourcePos{}, u"EStringListError");
  } catch (EFOpenError& e) {
    // The two file errors are caught ahead of EStreamError. Scripts see them as its descendants,
    // and if the rtl types are related the same way, a handler for the base placed first would
    // take them and lose the exact class name.
    throw ERuntimeError(e.Message, SourcePos{}, u"EFOpenError");
  } catch (EFCreateError& e) {
    throw ERuntimeError(e.Message, SourcePos{}, u"EFCreateError");
  } catch (EStreamError& e) {
    throw ERuntimeError(e.Message, SourcePos{}, u"EStreamError");
  }
}

// Clamps to the range of int instead of raising. A count of 3000000000 becomes 2147483647 and
// still means "as many as there are", while a plain cast would turn it into -1294967296.
int ToInt(const Value& v) {
  int64_t i = v.AsInteger();
  if (i > INT_MAX) return INT_MAX;
  if (i < INT_MIN) return INT_MIN;
  return int(i);
}

// Raises instead of clamping or cutting, since a cut value could pass for a valid one: the year
// 67560 would become 2024 in 16 bits.
Word ToWord(const Value& v) {
  int64_t i = v.AsInteger();
  if (i < 0 || i > 0xFFFF) throw ERuntimeError(u"Range check error", SourcePos{}, u"ERangeError");
  return Word(i);
}

// Round half to even, as the language's Round does.
int64_t BankersRound(double d) {
  // The limit lies just below 2^63, about 9.223e18. Converting a double outside the range of
  // int64_t is undefined in C++, so NaN, the infinities and large values must stop here.
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
    throw ERuntimeError(u"Invalid floating point operation", SourcePos{}, u"EInvalidOp");
  // A tie goes to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
  return int64_t(std::nearbyint(d));  // the default rounding mode rounds half to even
}

// A whole float as an integer; one beyond the integers is an invalid operation.
int64_t FloatToInt64(double d) {
  // The same guard as in BankersRound. Callers pass a value that trunc, ceil or floor has already
  // made whole, so the cast below drops no fraction: for -2.5, Trunc and Ceil arrive with -2 and
  // Floor with -3.
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
    throw ERuntimeError(u"Invalid floating point operation", SourcePos{}, u"EInvalidOp");
  return int64_t(d);
}

// Converts one Format argument and keeps its kind, so that a number reaches the rtl as a number
// and not as text. Empty and Null become an empty string; kinds without a case of their own go
// through AsString.
TVarRec ToVarRec(const Value& v) {
  switch (v.Kind()) {
    case ValueKind::Integer:
      return TVarRec(v.RawInt());
    case ValueKind::Float:
      return TVarRec(v.RawFloat());
    case ValueKind::Boolean:
      return TVarRec(v.RawBool());
    case ValueKind::Char:
      return TVarRec(v.RawChar());
    case ValueKind::Empty:
    case ValueKind::Null:
      return TVarRec(String());
    default:
      return TVarRec(v.AsString());
  }
}

// An object a script keeps beside a line of a list: named, not kept alive, by the list.
struct ScriptListObject : TListObject {
  // The list shares ownership of this cell, which holds the object's address, and not of the
  // object itself.
  std::shared_ptr<ObjRef*> Handle;
};

// Wraps a script object for storage beside a line; ObjectOfList is the way back. A value without a
// handle gives nullptr, which leaves the line without an object.
std::shared_ptr<TListObject> ListObjectOf(const Value& v) {
  std::shared_ptr<ObjRef*> h = v.WeakHandle();
  if (!h) return nullptr;
  auto o = std::make_shared<ScriptListObject>();
  o->Handle = std::move(h);
  return o;
}

// A dynamic_cast of a null pointer gives null, so a line without an object reads as nil. So does a
// line whose TListObject is of another type than the one ListObjectOf makes.
Value ObjectOfList(const std::shared_ptr<TListObject>& o) {
  auto* entry = dynamic_cast<const ScriptListObject*>(o.get());
  return entry ? Value::OfHandle(entry->Handle) : Value::Nil();
}

// Climbs the ancestors and compares names without regard to case. A class that a host derives from
// TStrings passes too, and a null class answers false.
bool IsStringsClass(const ClassInfo* c) {
  for (; c; c = c->Parent.get())
    if (SameText(c->Name, String(u"TStrings"))) return true;
  return false;
}

// The lambdas read arguments by their position in the declaration text, so text and lambda must be
// changed together. Omitted arguments have been filled with their defaults by the time of the
// call. A mistake in one of these texts shows only when a look-up first finds the routine.
void AddStringRoutines(Scope& s) {
  // The default Count is the largest Integer, so Copy(S, 3) takes everything from the third
  // character on.
  s.AddFunctionParsedAtFirstUse(u"function Copy(S: string; Index: Integer; Count: Integer = 2147483647): string",
                [](Call& c) { return Value(Copy(c[0].AsString(), ToInt(c[1]), ToInt(c[2]))); });
  s.AddFunctionParsedAtFirstUse(u"function Pos(Substr: string; S: string): Integer",
                [](Call& c) { return Value(Pos(c[0].AsString(), c[1].AsString())); });
  s.AddFunctionParsedAtFirstUse(
      u"function PosEx(Substr: string; S: string; Offset: Integer = 1): Integer",
      [](Call& c) { return Value(PosEx(c[0].AsString(), c[1].AsString(), ToInt(c[2]))); });
  s.AddFunctionParsedAtFirstUse(u"procedure Delete(var S: string; Index, Count: Integer)", [](Call& c) {
    // The rtl edits a String in place, so a local copy is changed and then stored into c[0]. That
    // store is what carries the result back to the caller's var variable.
    String t = c[0].AsString();
    Delete(t, ToInt(c[1]), ToInt(c[2]));
    c[0] = Value(std::move(t));
    return Value();
  });
  // Here the var parameter is the second one, so the edited text goes into c[1] and not c[0].
  s.AddFunctionParsedAtFirstUse(u"procedure Insert(Source: string; var S: string; Index: Integer)", [](Call& c) {
    String t = c[1].AsString();
    Insert(c[0].AsString(), t, ToInt(c[2]));
    c[1] = Value(std::move(t));
    return Value();
  });
  s.AddFunctionParsedAtFirstUse(u"function UpperCase(S: string): string",
                [](Call& c) { return Value(UpperCase(c[0].AsString())); });
  s.AddFunctionParsedAtFirstUse(u"function LowerCase(S: string): string",
                [](Call& c) { return Value(LowerCase(c[0].AsString())); });
  s.AddFunctionParsedAtFirstUse(u"function AnsiUpperCase(S: string): string",
                [](Call& c) { return Value(AnsiUpperCase(c[0].AsString())); });
  s.AddFunctionParsedAtFirstUse(u"function AnsiLowerCase(S: string): string",
                [](Call& c) { return Value(AnsiLowerCase(c[0].AsString())); });
  s.AddFunctionParsedAtFirstUse(u"function Trim(S: string): string",
                [](Call& c) { return Value(Trim(c[0].AsString())); });
  s.AddFunctionParsedAtFirstUse(u"function TrimLeft(S: string): string",
                [](Call& c) { return Value(TrimLeft(c[0].AsString())); });
  s.AddFunctionParsedAtFirstUse(u"function TrimRight(S: string): string",
                [](Call& c) { return Value(TrimRight(c[0].AsString())); });
  s.AddFunctionParsedAtFirstUse(u"function StringOfChar(Ch: Char; Count: Integer): string", [](Call& c) {
    int n = ToInt(c[1]);
    // Refuses more than 2^28 characters, 512 MiB of UTF-16 text, before the allocation is tried. A
    // count too large for int has been clamped to INT_MAX and fails here as well.
    if (n > (1 << 28)) throw ERuntimeError(u"Out of memory");
    return Value(StringOfChar(c[0].AsChar(), n));
  });
  s.AddFunctionParsedAtFirstUse(u"function Format(Fmt: string; const Args: array of const): string", [](Call& c) {
    std::vector<TVarRec> args;
    // The arguments come in several shapes: an array object gives its items in order, a set gives
    // its one member, and another single value counts as a list of one. An empty value, or an
    // array value without an array object, gives no arguments.
    if (ArrObj* a = c[1].Arr()) {
      for (const Value& v : a->Items) args.push_back(ToVarRec(v));
    } else if (c[1].Kind() == ValueKind::Set) {
      // the compiler reads a bracketed list as a set: an empty one or a single number is
      // unambiguous
      const auto& bits = c[1].SetBits();
      // A set keeps neither order nor repeats: [5, 3] would arrive as 3, 5 and [5, 5] as a single
      // 5. With more than one member the intended list can't be recovered, so the call raises.
      if (bits.count() > 1)
        throw ERuntimeError(u"Format: pass the arguments as an array variable", SourcePos{},
                            u"EConvertError");
      // At most one bit is set by now, so [7] adds the integer 7 and [] adds nothing.
      for (int i = 0; i < 256; ++i)
        if (bits[size_t(i)]) args.push_back(TVarRec(i));
    } else if (!c[1].IsEmpty() && c[1].Kind() != ValueKind::Array) {
      args.push_back(ToVarRec(c[1]));
    }
    return Rtl([&] { return Value(Format(c[0].AsString(), args)); });
  });
  s.AddFunctionParsedAtFirstUse(u"function IntToStr(Value: Int64): string",
                [](Call& c) { return Value(IntToStr(c[0].AsInteger())); });
  s.AddFunctionParsedAtFirstUse(u"function IntToHex(Value: Int64; Digits: Integer): string",
                [](Call& c) { return Value(ScriptIntToHex(c[0].AsInteger(), ToInt(c[1]))); });
  s.AddFunctionParsedAtFirstUse(u"function TryStrToInt(S: string; out Value: Integer): Boolean", [](Call& c) {
    Integer v = 0;
    const bool ok = TryStrToInt(c[0].AsString(), v);
    c[1] = Value(ok ? v : 0);  // 0 when the text is no number, as Delphi's Val leaves it
    return Value(ok);
  });
  s.AddFunctionParsedAtFirstUse(u"function StrToInt(S: string): Integer",
                [](Call& c) { return Rtl([&] { return Value(StrToInt(c[0].AsString())); }); });
  s.AddFunctionParsedAtFirstUse(u"function StrToIntDef(S: string; Default: Integer): Integer",
                [](Call& c) { return Value(StrToIntDef(c[0].AsString(), ToInt(c[1]))); });
  s.AddFunctionParsedAtFirstUse(u"function StrToInt64(S: string): Int64",
                [](Call& c) { return Rtl([&] { return Value(StrToInt64(c[0].AsString())); }); });
  s.AddFunctionParsedAtFirstUse(u"function StrToInt64Def(S: string; Default: Int64): Int64",
                [](Call& c) { return Value(StrToInt64Def(c[0].AsString(), c[1].AsInteger())); });
  s.AddFunctionParsedAtFirstUse(u"function FloatToStr(Value: Extended): string",
                [](Call& c) { return Value(FloatToStr(c[0].AsFloat())); });
  s.AddFunctionParsedAtFirstUse(u"function StrToFloat(S: string): Extended",
                [](Call& c) { return Rtl([&] { return Value(StrToFloat(c[0].AsString())); }); });
  // Values are numbered by position from 0, and FloatToStrF casts that number straight to the
  // rtl's TFloatFormat. The names must therefore stay in the order of the C++ enumeration.
  s.AddEnum(u"TFloatFormat", {u"ffGeneral", u"ffExponent", u"ffFixed", u"ffNumber", u"ffCurrency"});
  s.AddFunctionParsedAtFirstUse(
      u"function FloatToStrF(Value: Extended; Format: TFloatFormat; Precision, Digits: Integer): string",
      [](Call& c) {
        // Precision and Digits are held to 0..64 before the rtl sees them: 1000 becomes 64 and -1
        // becomes 0.
        return Value(FloatToStrF(c[0].AsFloat(), TFloatFormat(c[1].AsInteger()),
                                 std::clamp(ToInt(c[2]), 0, 64), std::clamp(ToInt(c[3]), 0, 64)));
      });
  s.AddFunctionParsedAtFirstUse(u"function StrToFloatDef(S: string; Default: Extended): Extended",
                [](Call& c) { return Value(StrToFloatDef(c[0].AsString(), c[1].AsFloat())); });
  s.AddFunctionParsedAtFirstUse(u"function FormatFloat(Format: string; Value: Extended): string", [](Call& c) {
    return Rtl([&] { return Value(FormatFloat(c[0].AsString(), c[1].AsFloat())); });
  });
  s.AddFunctionParsedAtFirstUse(u"function CompareText(S1, S2: string): Integer",
                [](Call& c) { return Value(CompareText(c[0].AsString(), c[1].AsString())); });
  s.AddFunctionParsedAtFirstUse(u"function CompareStr(S1, S2: string): Integer",
                [](Call& c) { return Value(CompareStr(c[0].AsString(), c[1].AsString())); });
  s.AddFunctionParsedAtFirstUse(u"function SameText(S1, S2: string): Boolean",
                [](Call& c) { return Value(SameText(c[0].AsString(), c[1].AsString())); });
  s.AddFunctionParsedAtFirstUse(u"function LeftStr(AText: string; ACount: Integer): string",
                [](Call& c) { return Value(LeftStr(c[0].AsString(), ToInt(c[1]))); });
  s.AddFunctionParsedAtFirstUse(u"function RightStr(AText: string; ACount: Integer): string",
                [](Call& c) { return Value(RightStr(c[0].AsString(), ToInt(c[1]))); });
  s.AddFunctionParsedAtFirstUse(u"function UpCase(Ch: Char): Char", [](Call& c) {
    // Changes only a to z, whose codes lie 32 above their capitals: 97 for a gives 65 for A. Other
    // letters, accented ones included, come back as they are, unlike with AnsiUpperCase.
    const char16_t ch = c[0].AsChar();
    return Value::Char(ch >= u'a' && ch <= u'z' ? char16_t(ch - 32) : ch);
  });
  s.AddFunctionParsedAtFirstUse(u"function ChangeFileExt(FileName, Extension: string): string", [](Call& c) {
    return Value(ChangeFileExt(c[0].AsString(), c[1].AsString()));
  });
  s.AddFunctionParsedAtFirstUse(u"function IncludeTrailingPathDelimiter(S: string): string",
                [](Call& c) { return Value(IncludeTrailingPathDelimiter(c[0].AsString())); });
  s.AddFunctionParsedAtFirstUse(u"function QuotedStr(S: string): string",
                [](Call& c) { return Value(QuotedStr(c[0].AsString())); });
  s.AddFunctionParsedAtFirstUse(u"function BoolToStr(B: Boolean; UseBoolStrs: Boolean = False): string",
                [](Call& c) { return Value(BoolToStr(c[0].AsBoolean(), c[1].AsBoolean())); });
  s.AddFunctionParsedAtFirstUse(u"function Null: Variant", [](Call&) { return Value::Null(); });
  s.AddFunctionParsedAtFirstUse(u"function VarIsNull(V: Variant): Boolean",
                [](Call& c) { return Value(c[0].IsNull()); });
  s.AddFunctionParsedAtFirstUse(u"function VarToStr(V: Variant): string", [](Call& c) {
    const Value& v = c[0];
    // Empty and Null are answered before a conversion is tried, so both give an empty string. A
    // float takes the route of FloatToStr, which makes the two routines agree on its text.
    if (v.IsEmpty() || v.IsNull()) return Value(String());
    if (v.Kind() == ValueKind::Float) return Value(FloatToStr(v.RawFloat()));
    return Value(v.AsString());
  });
}

// Random numbers: one generator per scope, shared by the engines that use it.
struct RandomState {
  // Guards Gen. A draw changes the generator's state, and engines sharing the scope may run on
  // different threads.
  std::mutex Lock;
  // The seed is fixed, so a fresh scope yields the same sequence of draws until a script calls
  // Randomize.
  std::mt19937_64 Gen{0x5eed};
};

void AddNumberRoutines(Scope& s) {
  s.AddFunctionParsedAtFirstUse(u"function Abs(X: Variant): Variant", [](Call& c) {
    const Value& v = c[0];
    if (v.Kind() == ValueKind::Integer) {
      // The lowest int64 has no positive counterpart, and negating it would overflow, which is
      // undefined in C++. Other integers stay integers, -5 giving 5, while -2.5 takes the float
      // path below.
      if (v.RawInt() == INT64_MIN)
        throw ERuntimeError(u"Integer overflow", SourcePos{}, u"EIntOverflow");
      return Value(v.RawInt() < 0 ? -v.RawInt() : v.RawInt());
    }
    return Value(std::fabs(v.AsFloat()));
  });
  s.AddFunctionParsedAtFirstUse(u"function Round(X: Extended): Int64",
                [](Call& c) { return Value(BankersRound(c[0].AsFloat())); });
  s.AddFunctionParsedAtFirstUse(u"function Trunc(X: Extended): Int64",
                [](Call& c) { return Value(FloatToInt64(std::trunc(c[0].AsFloat()))); });
  s.AddFunctionParsedAtFirstUse(u"function Frac(X: Extended): Extended", [](Call& c) {
    // The result keeps the sign of the argument: -2.75 gives -0.75.
    double d = c[0].AsFloat();
    return Value(d - std::trunc(d));
  });
  s.AddFunctionParsedAtFirstUse(u"function Sqrt(X: Extended): Extended",
                [](Call& c) { return Value(std::sqrt(c[0].AsFloat())); });
  // Sqr keeps an integer an integer, as Abs does.
  s.AddFunctionParsedAtFirstUse(u"function Sqr(X: Variant): Variant", [](Call& c) {
    const Value& v = c[0];
    // Multiplies as unsigned, where overflow is defined to wrap: 4294967296 squared is 2^64 and
    // gives 0. The signed product would be undefined behaviour.
    if (v.Kind() == ValueKind::Integer) return Value(int64_t(uint64_t(v.RawInt()) * uint64_t(v.RawInt())));
    const double d = v.AsFloat();
    return Value(d * d);
  });
  // Testing the lowest bit works for negative numbers too: -3 & 1 is 1, while -3 % 2 is -1 in C++
  // and would fail a comparison with 1.
  s.AddFunctionParsedAtFirstUse(u"function Odd(X: Int64): Boolean", [](Call& c) { return Value((c[0].AsInteger() & 1) != 0); });
  // Takes bits 8 to 15, whatever the width of the argument: $1234 gives $12, and Lo gives $34.
  s.AddFunctionParsedAtFirstUse(u"function Hi(X: Int64): Byte", [](Call& c) { return Value((c[0].AsInteger() >> 8) & 0xFF); });
  s.AddFunctionParsedAtFirstUse(u"function Lo(X: Int64): Byte", [](Call& c) { return Value(c[0].AsInteger() & 0xFF); });
  // Drops the fraction like Trunc but stays a float, so it needs no range check and accepts values
  // beyond int64.
  s.AddFunctionParsedAtFirstUse(u"function Int(X: Extended): Extended",
                [](Call& c) { return Value(std::trunc(c[0].AsFloat())); });
  s.AddFunctionParsedAtFirstUse(u"function Pi: Extended", [](Call&) { return Value(3.14159265358979323846); });
  s.AddFunctionParsedAtFirstUse(u"function Sin(X: Extended): Extended", [](Call& c) { return Value(std::sin(c[0].AsFloat())); });
  s.AddFunctionParsedAtFirstUse(u"function Cos(X: Extended): Extended", [](Call& c) { return Value(std::cos(c[0].AsFloat())); });
  s.AddFunctionParsedAtFirstUse(u"function ArcTan(X: Extended): Extended",
                [](Call& c) { return Value(std::atan(c[0].AsFloat())); });
  s.AddFunctionParsedAtFirstUse(u"function Exp(X: Extended): Extended", [](Call& c) { return Value(std::exp(c[0].AsFloat())); });
  s.AddFunctionParsedAtFirstUse(u"function Ln(X: Extended): Extended", [](Call& c) { return Value(std::log(c[0].AsFloat())); });
  s.AddFunctionParsedAtFirstUse(u"function Power(Base, Exponent: Extended): Extended", [](Call& c) {
    const double b = c[0].AsFloat(), e = c[1].AsFloat();
    // std::pow would answer infinity here without raising anything, so the script's error is made
    // by hand.
    if (b == 0.0 && e < 0.0)
      throw ERuntimeError(u"Floating point division by zero", SourcePos{}, u"EZeroDivide");
    // A negative base with a fractional exponent has no real result, and std::pow would give NaN.
    // A whole exponent is fine: Power(-2, 3) is -8.
    if (b < 0.0 && e != std::trunc(e))
      throw ERuntimeError(u"Invalid floating point operation", SourcePos{}, u"EInvalidOp");
    return Value(std::pow(b, e));
  });
  s.AddFunctionParsedAtFirstUse(u"function Ceil(X: Extended): Int64",
                [](Call& c) { return Value(FloatToInt64(std::ceil(c[0].AsFloat()))); });
  s.AddFunctionParsedAtFirstUse(u"function Floor(X: Extended): Int64",
                [](Call& c) { return Value(FloatToInt64(std::floor(c[0].AsFloat()))); });
  // Max and Min of two integers are an integer, of anything else a float.
  auto pick = [](bool max) {
    // The flag is captured by value, because the returned lambda is stored in the scope and
    // outlives this call of pick.
    return [max](Call& c) {
      const Value &a = c[0], &b = c[1];
      // Two integers are compared as integers, since a double can't tell neighbouring values apart
      // beyond 2^53.
      if (a.Kind() == ValueKind::Integer && b.Kind() == ValueKind::Integer)
        return Value(max ? std::max(a.RawInt(), b.RawInt()) : std::min(a.RawInt(), b.RawInt()));
      // A mixed pair gives a float even when the integer wins: Max(3, 2.5) is 3.0. On a tie the
      // first argument is returned.
      const double x = a.AsFloat(), y = b.AsFloat();
      return Value(max ? (x < y ? y : x) : (y < x ? y : x));
    };
  };
  s.AddFunctionParsedAtFirstUse(u"function Max(A, B: Variant): Variant", pick(true));
  s.AddFunctionParsedAtFirstUse(u"function Min(A, B: Variant): Variant", pick(false));
  s.AddConstant(u"MaxInt", u"Integer", Value(2147483647));
  // Random and Randomize both hold this pointer, so reseeding affects later draws of every engine
  // on the scope, and the generator lives as long as either callback.
  auto rnd = std::make_shared<RandomState>();
  // Random: a float in [0, 1); Random(N): an integer in [0, N) (0 for N <= 0).
  s.AddFunctionParsedAtFirstUse(u"function Random(Range: Integer = -1): Variant", [rnd](Call& c) {
    int64_t n = c[0].AsInteger();
    std::lock_guard<std::mutex> g(rnd->Lock);
    if (n < 0) return Value(std::uniform_real_distribution<double>(0.0, 1.0)(rnd->Gen));
    // Answered apart, because the distribution below would get the bounds 0 and -1, which it does
    // not allow.
    if (n == 0) return Value(0);
    // Both bounds of the distribution are inclusive, hence n - 1: Random(6) gives 0 to 5.
    return Value(std::uniform_int_distribution<int64_t>(0, n - 1)(rnd->Gen));
  });
  s.AddFunctionParsedAtFirstUse(u"procedure Randomize", [rnd](Call&) {
    std::lock_guard<std::mutex> g(rnd->Lock);
    // Reseeding happens under the same lock as drawing, since another engine may be in the middle
    // of a draw. The clock is mixed with random_device so that the seed does not rest on one
    // source.
    rnd->Gen.seed(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                  std::random_device{}());
    return Value();
  });
}

// A TDateTime travels through Value as a float, so these routines read dates with AsFloat.
// Parsing, formatting and encoding run inside Rtl, which lets a script catch a bad date text or
// format as EConvertError.
void AddDateRoutines(Scope& s) {
  s.AddFunctionParsedAtFirstUse(u"function Now: TDateTime", [](Call&) { return Value(Now()); });
  s.AddFunctionParsedAtFirstUse(u"function Date: TDateTime", [](Call&) { return Value(Date()); });
  s.AddFunctionParsedAtFirstUse(u"function Time: TDateTime", [](Call&) { return Value(Time()); });
  s.AddFunctionParsedAtFirstUse(u"function DateToStr(D: TDateTime): string",
                [](Call& c) { return Value(DateToStr(c[0].AsFloat())); });
  s.AddFunctionParsedAtFirstUse(u"function TimeToStr(D: TDateTime): string",
                [](Call& c) { return Value(TimeToStr(c[0].AsFloat())); });
  s.AddFunctionParsedAtFirstUse(u"function DateTimeToStr(D: TDateTime): string",
                [](Call& c) { return Value(DateTimeToStr(c[0].AsFloat())); });
  s.AddFunctionParsedAtFirstUse(u"function StrToDate(S: string): TDateTime",
                [](Call& c) { return Rtl([&] { return Value(StrToDate(c[0].AsString())); }); });
  s.AddFunctionParsedAtFirstUse(u"function StrToDateTime(S: string): TDateTime",
                [](Call& c) { return Rtl([&] { return Value(StrToDateTime(c[0].AsString())); }); });
  s.AddFunctionParsedAtFirstUse(
      u"function FormatDateTime(Format: string; DateTime: TDateTime): string", [](Call& c) {
        return Rtl([&] { return Value(FormatDateTime(c[0].AsString(), c[1].AsFloat())); });
      });
  s.AddFunctionParsedAtFirstUse(u"function EncodeDate(Year, Month, Day: Word): TDateTime", [](Call& c) {
    // ToWord raises ERangeError for a part outside 0..65535 before EncodeDate runs. A part that
    // fits a Word but makes no date, such as month 13, is left to EncodeDate to judge.
    return Rtl([&] { return Value(EncodeDate(ToWord(c[0]), ToWord(c[1]), ToWord(c[2]))); });
  });
  s.AddFunctionParsedAtFirstUse(u"function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime", [](Call& c) {
    return Rtl(
        [&] { return Value(EncodeTime(ToWord(c[0]), ToWord(c[1]), ToWord(c[2]), ToWord(c[3]))); });
  });
  s.AddFunctionParsedAtFirstUse(u"procedure DecodeDate(Date: TDateTime; var Year, Month, Day: Word)", [](Call& c) {
    // The rtl fills Word variables, so the parts land in locals first and are then stored as
    // integers. The var parameters start at index 1, after Date.
    Word y = 0, m = 0, d = 0;
    DecodeDate(c[0].AsFloat(), y, m, d);
    c[1] = Value(int(y));
    c[2] = Value(int(m));
    c[3] = Value(int(d));
    return Value();
  });
  s.AddFunctionParsedAtFirstUse(u"procedure DecodeTime(Time: TDateTime; var Hour, Min, Sec, MSec: Word)",
                [](Call& c) {
                  Word h = 0, m = 0, sec = 0, ms = 0;
                  DecodeTime(c[0].AsFloat(), h, m, sec, ms);
                  c[1] = Value(int(h));
                  c[2] = Value(int(m));
                  c[3] = Value(int(sec));
                  c[4] = Value(int(ms));
                  return Value();
                });
  s.AddFunctionParsedAtFirstUse(u"function IncDay(D: TDateTime; Days: Integer = 1): TDateTime",
                [](Call& c) { return Value(IncDay(c[0].AsFloat(), ToInt(c[1]))); });
  s.AddFunctionParsedAtFirstUse(u"function DayOfWeek(D: TDateTime): Integer",
                [](Call& c) { return Value(DayOfWeek(c[0].AsFloat())); });
}

// Message dialog types, buttons and the modal results (the platform's button result numbers).
void AddDialogTypes(Scope& s) {
  // Position gives the number, from mtWarning = 0 to mtCustom = 4. A name inserted in the middle
  // would shift the ones after it.
  s.AddEnum(u"TMsgDlgType",
            {u"mtWarning", u"mtError", u"mtInformation", u"mtConfirmation", u"mtCustom"});
  s.AddEnum(u"TMsgDlgBtn", {u"mbYes", u"mbNo", u"mbOK", u"mbCancel", u"mbAbort", u"mbRetry",
                            u"mbIgnore", u"mbAll", u"mbNoToAll", u"mbYesToAll", u"mbHelp"});
  // The element type is looked up by name, so TMsgDlgBtn has to be registered before this line.
  s.AddSetType(u"TMsgDlgButtons", u"TMsgDlgBtn");
  // An alias and not an enumeration, so the mr constants below are plain integers that scripts can
  // compare with a dialog's numeric answer.
  s.AddType(u"TModalResult", u"Integer");
  const std::pair<const char16_t*, int> results[] = {
      {u"mrNone", 0},  {u"mrOk", 1},      {u"mrCancel", 2},    {u"mrAbort", 3},
      {u"mrRetry", 4}, {u"mrIgnore", 5},  {u"mrYes", 6},       {u"mrNo", 7},
      {u"mrAll", 8},   {u"mrNoToAll", 9}, {u"mrYesToAll", 10}, {u"mrClose", 11}};
  for (const auto& [name, v] : results) s.AddConstant(name, u"Integer", Value(v));
}

void AddClasses(Scope& s, const StdLibFiles& files) {
  // error classes that run-time errors of the library name
  for (const char16_t* name :
       {u"EConvertError", u"EStringListError", u"EStreamError", u"ERangeError", u"EDivByZero",
        u"EZeroDivide", u"EInvalidCast", u"EInvalidOp", u"EIntOverflow"})
    s.AddClass(name, u"Exception");
  // Both come after the loop because their ancestor EStreamError must exist by then. A script that
  // handles EStreamError thereby catches failures to open or create a file too.
  s.AddClass(u"EFOpenError", u"EStreamError");
  s.AddClass(u"EFCreateError", u"EStreamError");

  // No factory is given, so the native part, if there is one, comes from an ancestor's. The
  // constructor takes AOwner but creation makes no use of it.
  auto comp = s.AddClass(u"TComponent", u"TObject");
  comp->AddConstructor(u"constructor Create(AOwner: TComponent)", [](Call& c) { return c.Self; });

  // TStringList is added below without a factory and inherits this one, so both classes hold a
  // native TStringList. The void pointer must be made from a pointer to exactly that type, because
  // StringListOf casts it straight back.
  auto strings = s.AddClass(u"TStrings", u"TObject", [](const ClassInfo&) {
    return std::static_pointer_cast<void>(std::make_shared<TStringList>());
  });
  // The list is looked up anew in each call, so a script that uses a nil or freed list gets a
  // run-time error instead of a stale pointer.
  auto L = [](Call& c) { return StringListOf(c.Self); };
  // The lines a list holds count in the memory budget of the run: a line as it is added, put or
  // deleted, the whole list again after the calls that replace many lines at once.
  auto lineBytes = [](const String& s) {
    // Counts the String object, its characters and a terminator: "abc" costs sizeof(String) + 8
    // bytes.
    return sizeof(String) + (s.size() + 1) * sizeof(char16_t);
  };
  auto grow = [lineBytes](Call& c, const String& added, const String* removed = nullptr) {
    size_t now = c.Self.NativeCharge() + lineBytes(added);
    // Limited to what is charged, since the unsigned total would otherwise wrap round to a huge
    // number. Replacing a line of 10 characters by one of 3 adds 8 and takes off 22 bytes of text,
    // 14 less in all.
    if (removed) now -= std::min(now, lineBytes(*removed));
    c.Self.SetNativeCharge(now);
  };
  // Walks the whole list, so it costs time in proportion to its length. It serves calls after
  // which the change can't be told from the arguments alone.
  auto recount = [lineBytes](Call& c) {
    size_t bytes = 0;
    for (const String& line : *StringListOf(c.Self)) bytes += lineBytes(line);
    c.Self.SetNativeCharge(bytes);
  };
  strings->AddConstructor(u"constructor Create", [](Call& c) { return c.Self; });
  strings->AddMethod(u"function Add(S: string): Integer", [L, grow](Call& c) {
    return Rtl([&] {
      // The size is checked before the list takes the line and charged only after Add has
      // returned. If either step raises, the charge stays as it was.
      CheckValueMemory(c[0].StrRef().size() * sizeof(char16_t));
      Value r(L(c)->Add(c[0].AsString()));
      grow(c, c[0].StrRef());
      return r;
    });
  });
  strings->AddMethod(u"procedure Append(S: string)", [L, grow](Call& c) {
    return Rtl([&] {
      CheckValueMemory(c[0].StrRef().size() * sizeof(char16_t));
      L(c)->Add(c[0].AsString());
      grow(c, c[0].StrRef());
      return Value();
    });
  });
  strings->AddMethod(u"procedure Insert(Index: Integer; S: string)", [L, grow](Call& c) {
    return Rtl([&] {
      CheckValueMemory(c[1].StrRef().size() * sizeof(char16_t));
      L(c)->Insert(ToInt(c[0]), c[1].AsString());
      grow(c, c[1].StrRef());
      return Value();
    });
  });
  strings->AddMethod(u"procedure Delete(Index: Integer)", [L, grow](Call& c) {
    return Rtl([&] {
      // The line is copied first, because its length is needed for the charge once Delete has
      // removed it.
      const String old = L(c)->Get(ToInt(c[0]));
      L(c)->Delete(ToInt(c[0]));
      grow(c, String(), &old);
      return Value();
    });
  });
  strings->AddMethod(u"procedure Clear", [L](Call& c) {
    L(c)->Clear();
    c.Self.SetNativeCharge(0);
    return Value();
  });
  // Exchange, Sort and Move only reorder lines, so the bytes held stay the same and the charge is
  // left alone.
  strings->AddMethod(u"procedure Exchange(Index1, Index2: Integer)", [L](Call& c) {
    return Rtl([&] {
      L(c)->Exchange(ToInt(c[0]), ToInt(c[1]));
      return Value();
    });
  });
  strings->AddMethod(u"procedure Sort", [L](Call& c) {
    L(c)->Sort();
    return Value();
  });
  strings->AddMethod(u"function IndexOf(S: string): Integer",
                     [L](Call& c) { return Value(L(c)->IndexOf(c[0].AsString())); });
  strings->AddMethod(u"function IndexOfName(Name: string): Integer",
                     [L](Call& c) { return Value(L(c)->IndexOfName(c[0].AsString())); });
  strings->AddMethod(u"procedure AddStrings(Strings: TStrings)", [L, recount](Call& c) {
    TStringList* other = StringListOf(c[0]);
    TStringList* self = L(c);
    std::vector<String> lines = other->Items();  // a copy: the list may be added to itself
    return Rtl([&] {
      self->AddStrings(lines);
      recount(c);
      return Value();
    });
  });
  strings->AddMethod(u"procedure Assign(Source: TStrings)", [L, recount](Call& c) {
    // The source is resolved before the target is touched, so a nil or freed source raises while
    // the script's own list is still intact.
    TStringList* other = StringListOf(c[0]);
    return Rtl([&] {
      L(c)->Assign(*other);
      recount(c);
      return Value();
    });
  });
  // How many lines a file brings is known only after reading, so the list is counted once the load
  // has succeeded.
  strings->AddMethod(u"procedure LoadFromFile(FileName: string)", [L, recount](Call& c) {
    return Rtl([&] {
      L(c)->LoadFromFile(c[0].AsString());
      recount(c);
      return Value();
    });
  });
  // The file a list is saved to is the script's output: the host names the file it is and hears
  // of one that was not written; the script gets the error all the same.
  strings->AddMethod(u"procedure SaveToFile(FileName: string)", [L, files](Call& c) {
    // Both hooks are optional. Without OutputName the script's own name is used, and the name
    // worked out here is also the one reported to OutputNotWritten.
    const String name = files.OutputName ? files.OutputName(c[0].AsString()) : c[0].AsString();
    return Rtl([&] {
      try {
        // This try sits inside Rtl on purpose: the bare throw keeps the exception's real type, and
        // Rtl needs that type to choose the class the script sees.
        L(c)->SaveToFile(name);
      } catch (const Exception&) {
        if (files.OutputNotWritten) files.OutputNotWritten(name);
        throw;
      }
      return Value();
    });
  });
  strings->AddProperty(
      u"property Strings[Index: Integer]: string",
      [L](Call& c) { return Rtl([&] { return Value(L(c)->Get(ToInt(c[0]))); }); },
      [L, grow](Call& c) {
        return Rtl([&] {
          // Copied before Put overwrites the line, so that grow can take the old length off the
          // charge. The index is c[0] and the new text, as the last argument, is c[1].
          const String old = L(c)->Get(ToInt(c[0]));
          L(c)->Put(ToInt(c[0]), c[1].AsString());
          grow(c, c[1].StrRef(), &old);
          return Value();
        });
      },
      true);
  // Without a setter the property is read-only for scripts.
  strings->AddProperty(u"property Count: Integer", [L](Call& c) { return Value(L(c)->Count()); });
  // the lines as one text: the list is counted again after it is set
  auto linesProperty = [&strings, L, recount](const char16_t* decl, String (TStrings::*get)() const,
                                              void (TStrings::*set)(const String&)) {
    // The strings pointer is captured by reference, which holds because this helper runs only
    // while AddClasses does. The callbacks stored in the class capture L, recount and the member
    // pointers by value.
    strings->AddProperty(
        decl, [L, get](Call& c) { return Value((L(c)->*get)()); },
        [L, recount, set](Call& c) {
          return Rtl([&] {
            (L(c)->*set)(c[0].AsString());
            recount(c);
            return Value();
          });
        });
  };
  linesProperty(u"property Text: string", &TStrings::Text, &TStrings::SetText);
  linesProperty(u"property CommaText: string", &TStrings::CommaText, &TStrings::SetCommaText);
  linesProperty(u"property DelimitedText: string", &TStrings::DelimitedText, &TStrings::SetDelimitedText);
  strings->AddProperty(
      u"property Values[Name: string]: string",
      [L](Call& c) { return Value(L(c)->Values(c[0].AsString())); },
      [L, recount](Call& c) {
        // Setting a value by name may change a line or add a new one, so the list is counted
        // afresh instead of working out the difference.
        return Rtl([&] {
          L(c)->SetValues(c[0].AsString(), c[1].AsString());
          recount(c);
          return Value();
        });
      });
  strings->AddProperty(u"property Names[Index: Integer]: string", [L](Call& c) {
    return Rtl([&] { return Value(L(c)->Names(ToInt(c[0]))); });
  });
  strings->AddProperty(
      u"property Sorted: Boolean", [L](Call& c) { return Value(L(c)->Sorted()); },
      [L](Call& c) {
        return Rtl([&] {
          L(c)->SetSorted(c[0].AsBoolean());
          return Value();
        });
      });
  strings->AddProperty(
      u"property CaseSensitive: Boolean", [L](Call& c) { return Value(L(c)->CaseSensitive()); },
      [L](Call& c) {
        L(c)->SetCaseSensitive(c[0].AsBoolean());
        return Value();
      });
  // The same scheme as linesProperty for settings that are plain data members: one pointer to
  // member serves both reading and writing. They hold no lines, so the charge is not involved.
  auto charProperty = [&strings, L](const char16_t* decl, char16_t TStrings::*field) {
    strings->AddProperty(
        decl, [L, field](Call& c) { return Value::Char(L(c)->*field); },
        [L, field](Call& c) {
          L(c)->*field = c[0].AsChar();
          return Value();
        });
  };
  charProperty(u"property Delimiter: Char", &TStrings::Delimiter);
  charProperty(u"property QuoteChar: Char", &TStrings::QuoteChar);
  charProperty(u"property NameValueSeparator: Char", &TStrings::NameValueSeparator);
  strings->AddProperty(
      u"property StrictDelimiter: Boolean", [L](Call& c) { return Value(L(c)->StrictDelimiter); },
      [L](Call& c) {
        L(c)->StrictDelimiter = c[0].AsBoolean();
        return Value();
      });
  strings->AddProperty(
      u"property ValueFromIndex[Index: Integer]: string",
      [L](Call& c) { return Value(L(c)->ValueFromIndex(ToInt(c[0]))); },
      [L, recount](Call& c) {
        return Rtl([&] {
          L(c)->SetValueFromIndex(ToInt(c[0]), c[1].AsString());
          recount(c);
          return Value();
        });
      });
  strings->AddProperty(
      u"property Objects[Index: Integer]: TObject",
      [L](Call& c) { return Rtl([&] { return ObjectOfList(L(c)->GetObject(ToInt(c[0]))); }); },
      [L](Call& c) {
        return Rtl([&] {
          // Only a handle is stored, so the charge does not change. A null from ListObjectOf
          // leaves the line without an object.
          L(c)->PutObject(ToInt(c[0]), ListObjectOf(c[1]));
          return Value();
        });
      });
  strings->AddMethod(u"function AddObject(S: string; AObject: TObject): Integer", [L, grow](Call& c) {
    return Rtl([&] {
      CheckValueMemory(c[0].StrRef().size() * sizeof(char16_t));
      Value r(L(c)->AddObject(c[0].AsString(), ListObjectOf(c[1])));
      grow(c, c[0].StrRef());
      return r;
    });
  });
  strings->AddMethod(u"procedure Move(CurIndex, NewIndex: Integer)", [L](Call& c) {
    return Rtl([&] {
      L(c)->Move(ToInt(c[0]), ToInt(c[1]));
      return Value();
    });
  });
  // Nothing is drawn from a list while it changes: updates need no bracket here.
  strings->AddMethod(u"procedure BeginUpdate", [](Call&) { return Value(); });
  strings->AddMethod(u"procedure EndUpdate", [](Call&) { return Value(); });

  // Registered ahead of the Duplicates property, whose type is resolved as the property is added.
  // The order has to match the C++ enumerators, because the getter and setter convert by number.
  s.AddEnum(u"TDuplicates", {u"dupIgnore", u"dupAccept", u"dupError"});
  auto list = s.AddClass(u"TStringList", u"TStrings");
  list->AddProperty(
      u"property Duplicates: TDuplicates", [L](Call& c) { return Value(int(L(c)->Duplicates())); },
      [L](Call& c) {
        // Keeps the number inside the enumeration before the cast: 7 is taken as dupError.
        L(c)->SetDuplicates(TDuplicates(std::clamp<int64_t>(c[0].AsInteger(), dupIgnore, dupError)));
        return Value();
      });
  list->AddMethod(u"function Find(S: string; var Index: Integer): Boolean", [L](Call& c) {
    int index = 0;
    const bool found = L(c)->Find(c[0].AsString(), index);
    // Index is written whether or not the text was found, so the caller's variable changes in both
    // cases.
    c[1] = Value(index);
    return Value(found);
  });
}

}  // namespace

String ScriptIntToHex(int64_t AValue, int ADigits) {
  // A negative number that fits 32 bits is shown in 32 bits: -1 gives FFFFFFFF and not sixteen Fs.
  // Going through uint32_t first clears the upper half. A lower one such as -2147483649 keeps its
  // 64 bits and gives FFFFFFFF7FFFFFFF.
  const uint64_t v = AValue < 0 && AValue >= INT32_MIN ? uint64_t(uint32_t(AValue)) : uint64_t(AValue);
  return UInt64ToHex(v, std::clamp(ADigits, 0, 64));
}

// The gate between script values and native lists. The returned pointer is borrowed: the script
// object keeps owning the list, so use it within the call and do not store it.
TStringList* StringListOf(const Value& v) {
  ObjRef* o = v.Obj();
  // Tells a nil object from a value that is no object at all, so that the message fits the
  // mistake.
  if (!o)
    throw ERuntimeError(v.IsObject() ? u"Access violation: the list is nil"
                                     : u"A string list was expected");
  if (o->Freed) throw ERuntimeError(u"Access violation: the list was freed");
  // The cast below starts from a void pointer and can check nothing itself. It relies on the class
  // descending from TStrings and on the native part being present, so both are tested first.
  if (!IsStringsClass(o->Class.get()) || !o->Native)
    throw ERuntimeError(u"A string list was expected, not " + o->Class->Name, SourcePos{},
                        u"EInvalidCast");
  return static_cast<TStringList*>(o->Native.get());
}

// Wraps a list made by the host as a script object that shares ownership of it. The class is
// looked up along the scope chain, so the library may sit in the given scope or in a parent.
Value NewStringListObject(const Scope& scope, std::shared_ptr<TStringList> list) {
  TypePtr t = scope.FindType(u"TStringList");
  // The name might also stand for a type that is no class, so the class pointer is tested as well
  // as the type.
  if (!t || !t->Class) throw ERuntimeError(u"TStringList is not registered");
  return Value::NewObject(t->Class, std::static_pointer_cast<void>(std::move(list)));
}

// The hooks in files are copied into the SaveToFile callback, so the caller's struct need not
// outlive this call. Adding the library again to the same scope replaces the items of the same
// names.
void AddStdLib(Scope& scope, const StdLibFiles& files) {
  AddStringRoutines(scope);
  AddNumberRoutines(scope);
  AddDateRoutines(scope);
  AddDialogTypes(scope);
  AddClasses(scope, files);
}

// Makes a scope without a parent, fit to be the parent of several engines' scopes. Those engines
// then share one set of parsed declarations and one random generator.
std::shared_ptr<Scope> NewStdLibScope(const StdLibFiles& files) {
  auto s = std::make_shared<Scope>();
  AddStdLib(*s, files);
  return s;
}

}  // namespace pascal
