/*
 * Implements a tagged value: the type tag decides whether the signed, unsigned or floating member
 * of the shared union, or the string, holds the content. The conversion methods each look at the
 * tag first, read the matching member, parse strings, and raise EVariantError when nothing fits.
 * Comparison, type casting and Format arguments are built on those conversions, so they inherit
 * the same rules for Empty, Null and Boolean. Callers that must accept Null have to test for it
 * before converting, as the comparison and VarToStr do.
 */
#include "rtl/Variants.h"

#include <cmath>
#include <limits>

#include "rtl/CodePages.h"

namespace {

String TypeName(TVarType t) {
  switch (t) {
    case varEmpty: return u"Empty";
    case varNull: return u"Null";
    case varSmallint: return u"Smallint";
    case varInteger: return u"Integer";
    case varSingle: return u"Single";
    case varDouble: return u"Double";
    case varCurrency: return u"Currency";
    case varDate: return u"Date";
    case varOleStr: return u"OleStr";
    case varBoolean: return u"Boolean";
    case varShortInt: return u"ShortInt";
    case varByte: return u"Byte";
    case varWord: return u"Word";
    case varLongWord: return u"LongWord";
    case varInt64: return u"Int64";
    case varUInt64: return u"UInt64";
    case varString: return u"String";
    case varUString: return u"UnicodeString";
    default: return u"Unknown";
  }
}

// Raised when a kind has no conversion or a string does not parse; Overflow is for a readable
// value outside the target's range. Being noreturn, both can end a function that returns a value.
[[noreturn]] void CastError(TVarType from, TVarType to) {
  throw EVariantError(u"Could not convert variant of type (" + TypeName(from) + u") into type (" +
                      TypeName(to) + u")");
}
[[noreturn]] void Overflow(TVarType from, TVarType to) {
  throw EVariantError(u"Overflow while converting variant of type (" + TypeName(from) + u") into type (" +
                      TypeName(to) + u")");
}

// Boolean is left out because its stored 1 converts to -1, so the conversions handle it
// separately. varUInt64 is included although it lives in u_, so code that reads i_ after this test
// must have dealt with varUInt64 before.
bool IsIntType(TVarType t) {
  switch (t) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
      return true;
    default:
      return false;
  }
}
// Counts varDate, which is also stored in d_, whereas Variant::IsFloat does not; a date therefore
// converts like a float but is not reported as numeric.
bool IsFloatType(TVarType t) { return t == varSingle || t == varDouble || t == varCurrency || t == varDate; }

// Delphi rounds floats to integers to the nearest, halves to even.
bool RoundToInt64(double d, Int64& out) {
  if (!std::isfinite(d)) return false;
  // In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  double r = std::nearbyint(d);
  // The bounds are -2^63 and 2^63. The upper test is >= because 2^63 is exact as a double but one
  // more than Int64 can hold.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
  out = Int64(r);
  return true;
}

}  // namespace

Variant::Variant(const AnsiString& s) : type_(varUString), s_(AnsiToString(s)) {}
Variant::Variant(const char* s) : type_(varUString), s_(AnsiToString(s ? s : "")) {}

Variant Variant::MakeNull() {
  Variant v;
  v.type_ = varNull;
  return v;
}
// The double constructor tags the value varDouble; only the tag is changed afterwards, the day
// count stays in d_.
Variant Variant::FromDateTime(TDateTime dt) {
  Variant v(dt);
  v.type_ = varDate;
  return v;
}
// Stores x without a range check, so the caller must make sure it fits the type, as VarAsType
// does. For varUInt64 the bits are kept, so -1 becomes the largest unsigned value.
Variant Variant::FromInt64As(Int64 x, TVarType type) {
  Variant v;
  switch (type) {
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
      v.type_ = type;
      v.d_ = double(x);
      return v;
    case varUInt64:
      v.type_ = type;
      v.u_ = UInt64(x);
      return v;
    case varBoolean:
      return Variant(x != 0);
    default:
      if (!IsIntType(type)) CastError(varInt64, type);
      v.type_ = type;
      v.i_ = x;
      return v;
  }
}

Variant Variant::FromDoubleAs(double x, TVarType type) {
  if (!IsFloatType(type)) CastError(varDouble, type);
  Variant v(x);
  v.type_ = type;
  return v;
}

bool Variant::IsOrdinal() const { return IsIntType(type_) || type_ == varBoolean; }
bool Variant::IsFloat() const { return type_ == varSingle || type_ == varDouble || type_ == varCurrency; }
bool Variant::IsNumeric() const { return IsOrdinal() || IsFloat(); }

Int64 Variant::AsInt64() const {
  switch (type_) {
    case varEmpty: return 0;
    case varBoolean: return i_ ? -1 : 0;
    case varUInt64:
      // Above 2^63 - 1 the cast would turn the value negative, so it raises instead.
      if (u_ > UInt64(std::numeric_limits<Int64>::max())) Overflow(type_, varInt64);
      return Int64(u_);
    default: break;
  }
  if (IsIntType(type_)) return i_;
  if (IsFloatType(type_)) {
    Int64 r;
    if (!RoundToInt64(d_, r)) Overflow(type_, varInt64);
    return r;
  }
  if (IsString()) {
    Int64 r;
    // Integer syntax is tried first so that large whole numbers do not pass through a double,
    // which is exact only up to 2^53. Otherwise "2.5" is read as a float and rounded to 2, and
    // "True" ends up as -1.
    if (TryStrToInt64(s_, r)) return r;
    double d;
    if (TryStrToFloat(s_, d)) {
      if (!RoundToInt64(d, r)) Overflow(type_, varInt64);
      return r;
    }
    bool b;
    if (TryStrToBool(s_, b)) return b ? -1 : 0;
  }
  CastError(type_, varInt64);
}

Integer Variant::AsInteger() const {
  // The LongWord 4294967295 gives -1 here, while the same number held as varInt64 fails the range
  // check below.
  if (type_ == varLongWord) return Integer(uint32_t(i_));  // as Delphi: the bits of the value
  Int64 v = AsInt64();
  if (v < std::numeric_limits<Integer>::min() || v > std::numeric_limits<Integer>::max())
    Overflow(type_, varInteger);
  return Integer(v);
}

UInt64 Variant::AsUInt64() const {
  if (type_ == varUInt64) return u_;
  Int64 v = AsInt64();
  if (v < 0) Overflow(type_, varUInt64);
  return UInt64(v);
}

double Variant::AsDouble() const {
  switch (type_) {
    case varEmpty: return 0;
    case varBoolean: return i_ ? -1.0 : 0.0;
    case varUInt64: return double(u_);
    default: break;
  }
  if (IsIntType(type_)) return double(i_);
  if (IsFloatType(type_)) return d_;
  if (IsString()) {
    double d;
    // A number is preferred to a date here; AsDateTime tries them in the opposite order.
    if (TryStrToFloat(s_, d)) return d;
    TDateTime dt;
    if (TryStrToDateTime(s_, dt)) return dt;
    bool b;
    if (TryStrToBool(s_, b)) return b ? -1.0 : 0.0;
  }
  CastError(type_, varDouble);
}

bool Variant::AsBoolean() const {
  switch (type_) {
    case varEmpty: return false;
    case varBoolean: return i_ != 0;
    case varUInt64: return u_ != 0;
    default: break;
  }
  if (IsIntType(type_)) return i_ != 0;
  if (IsFloatType(type_)) return d_ != 0;
  if (IsString()) {
    bool b;
    if (TryStrToBool(s_, b)) return b;
  }
  CastError(type_, varBoolean);
}

// Null matches no branch and raises; VarToStr tests for it beforehand.
String Variant::AsString() const {
  switch (type_) {
    case varEmpty: return String();
    case varBoolean: return i_ ? u"True" : u"False";
    case varUInt64: return UIntToStr(u_);
    case varDate: return FormatDateTime(u"c", d_);
    default: break;
  }
  if (IsIntType(type_)) return IntToStr(i_);
  if (IsFloatType(type_)) return FloatToStr(d_);
  if (IsString()) return s_;
  CastError(type_, varUString);
}

TDateTime Variant::AsDateTime() const {
  if (IsString()) {
    TDateTime dt;
    if (TryStrToDateTime(s_, dt)) return dt;
    double d;
    if (TryStrToFloat(s_, d)) return d;
    CastError(type_, varDate);
  }
  // AsDouble would raise for Null too, but would name Double as the target type. Empty passes
  // through and gives 0, which is 30.12.1899.
  if (type_ == varNull) CastError(type_, varDate);
  return AsDouble();
}

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  // Null is settled first because the conversions below raise on it. Null against Empty is
  // vrNotEqual, so both == and < are false for that pair.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull() ? vrEqual : vrNotEqual;
  auto rel = [](auto x, auto y) { return x < y ? vrLessThan : (y < x ? vrGreaterThan : vrEqual); };
  if (a.IsEmpty() && b.IsEmpty()) return vrEqual;
  // Empty takes the form of its partner: it equals "" beside a string and 0 beside a number.
  bool as = a.IsString() || a.IsEmpty(), bs = b.IsString() || b.IsEmpty();
  if (as && bs) return rel(a.AsString(), b.AsString());
  // The negation gives True the value -1, so True sorts before False.
  if (a.VType() == varBoolean && b.VType() == varBoolean) return rel(-int(a.AsBoolean()), -int(b.AsBoolean()));
  // a number against a number, or a string or Empty read as a number
  bool ai = a.IsOrdinal() || a.IsEmpty(), bi = b.IsOrdinal() || b.IsEmpty();
  if (ai && bi) {
    if (a.VType() == varUInt64 || b.VType() == varUInt64) {
      // compare across the unsigned range
      auto wide = [](const Variant& v) -> long double {
        // AsInt64 would raise for an unsigned value above 2^63 - 1, so both sides are widened to a
        // floating type that covers both ranges.
        return v.VType() == varUInt64 ? (long double)v.AsUInt64() : (long double)v.AsInt64();
      };
      return rel(wide(a), wide(b));
    }
    return rel(a.AsInt64(), b.AsInt64());
  }
  // Reached when a side is a float, a date or a string facing a non-string. The string "True"
  // equals Boolean True, both being -1.0; a string that does not parse raises.
  return rel(a.AsDouble(), b.AsDouble());
}

bool VarSameValue(const Variant& a, const Variant& b) { return VarCompareValue(a, b) == vrEqual; }
bool Variant::operator==(const Variant& o) const { return VarCompareValue(*this, o) == vrEqual; }
bool Variant::operator<(const Variant& o) const { return VarCompareValue(*this, o) == vrLessThan; }

Variant Null() { return Variant::MakeNull(); }
Variant Unassigned() { return Variant(); }
TVarType VarType(const Variant& v) { return v.VType(); }
bool VarIsNull(const Variant& v) { return v.IsNull(); }
bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
bool VarIsClear(const Variant& v) { return v.IsEmpty(); }
bool VarIsStr(const Variant& v) { return v.IsString(); }
bool VarIsNumeric(const Variant& v) { return v.IsNumeric(); }
bool VarIsOrdinal(const Variant& v) { return v.IsOrdinal(); }
bool VarIsFloat(const Variant& v) { return v.IsFloat(); }
String VarToStr(const Variant& v) { return v.IsNull() ? String() : v.AsString(); }
// Empty also yields def, not only Null.
String VarToStrDef(const Variant& v, const String& def) {
  return v.IsNull() || v.IsEmpty() ? def : v.AsString();
}
Variant VarFromDateTime(TDateTime dt) { return Variant::FromDateTime(dt); }
TDateTime VarToDateTime(const Variant& v) { return v.AsDateTime(); }

Variant VarAsType(const Variant& v, TVarType type) {
  if (type == v.VType()) return v;
  // The range is checked before FromInt64As, which stores unchecked: 300 to varByte raises instead
  // of leaving a Byte that holds 300.
  auto ranged = [&](Int64 lo, Int64 hi) {
    Int64 x = v.AsInt64();
    if (x < lo || x > hi) Overflow(v.VType(), type);
    return Variant::FromInt64As(x, type);
  };
  switch (type) {
    case varEmpty: return Variant();
    case varNull: return Null();
    case varBoolean: return Variant(v.AsBoolean());
    case varShortInt: return ranged(-128, 127);
    case varSmallint: return ranged(-32768, 32767);
    // AsInteger does its own range check and keeps the bits of a LongWord, so 4294967295 becomes
    // -1.
    case varInteger: return Variant(v.AsInteger());
    case varByte: return ranged(0, 255);
    case varWord: return ranged(0, 65535);
    case varLongWord: return ranged(0, 0xFFFFFFFFll);
    case varInt64: return Variant(v.AsInt64());
    case varUInt64: return Variant(v.AsUInt64());
    case varSingle:
    case varDouble:
    case varCurrency:
      return Variant::FromDoubleAs(v.AsDouble(), type);
    case varDate: return Variant::FromDateTime(v.AsDateTime());
    case varUString:
    case varString:
    case varOleStr:
      // Checked here so that the error names the requested string type. The result is tagged
      // varUString whichever of the three was asked for.
      if (v.IsNull()) CastError(v.VType(), type);
      return Variant(v.AsString());
    default:
      CastError(v.VType(), type);
  }
}

TVarRec VarToVarRec(const Variant& v) {
  switch (v.VType()) {
    case varEmpty:
    case varNull:
      return TVarRec(String());
    case varBoolean:
      return TVarRec(v.AsBoolean());
    // Passed on as unsigned, since AsInt64 below would raise for values above 2^63 - 1.
    case varUInt64:
      return TVarRec(v.AsUInt64());
    default:
      break;
  }
  if (v.IsOrdinal()) return TVarRec(v.AsInt64());
  if (v.IsString()) return TVarRec(v.AsString());
  // Floats and dates arrive here; a date is passed as its day count, not as date text.
  return TVarRec(v.AsDouble());
}
