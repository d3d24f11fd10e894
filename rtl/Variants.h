#pragma once
// Delphi's Variant: Empty, Null, Boolean, the integer kinds, Double, Date and String, with Delphi's
// conversion rules. A conversion that cannot be made raises EVariantError.

#include <cstdint>
#include <type_traits>

#include "rtl/RtlTypes.h"
#include "rtl/SysUtils.h"

using TVarType = Word;
constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varUInt64 = 0x0015;
constexpr TVarType varString = 0x0100;
constexpr TVarType varUString = 0x0102;  // the type of a String held in a Variant

class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

class Variant {
 public:
  Variant() = default;  // Empty
  Variant(bool b) : type_(varBoolean), i_(b ? 1 : 0) {}
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                 !std::is_same_v<T, char16_t> && !std::is_same_v<T, char> &&
                                 !std::is_same_v<T, wchar_t>,
                             int> = 0>
  Variant(T v) {  // NOLINT: implicit on purpose
    if constexpr (std::is_signed_v<T>) {
      type_ = sizeof(T) <= 4 ? varInteger : varInt64;
      i_ = static_cast<int64_t>(v);
    } else if constexpr (sizeof(T) == 1) {
      type_ = varByte;
      i_ = v;
    } else if constexpr (sizeof(T) == 2) {
      type_ = varWord;
      i_ = v;
    } else if constexpr (sizeof(T) == 4) {
      type_ = varLongWord;
      i_ = v;
    } else {
      type_ = varUInt64;
      u_ = static_cast<uint64_t>(v);
    }
  }
  Variant(double d) : type_(varDouble), d_(d) {}
  Variant(float d) : type_(varDouble), d_(d) {}
  Variant(char16_t c) : type_(varUString), s_(1, c) {}
  Variant(const String& s) : type_(varUString), s_(s) {}
  Variant(String&& s) : type_(varUString), s_(std::move(s)) {}
  Variant(const char16_t* s) : type_(varUString), s_(s ? s : u"") {}
  Variant(StringView s) : type_(varUString), s_(s) {}
  Variant(const AnsiString& s);  // 8-bit text in the current ANSI code page
  Variant(const char* s);

  static Variant MakeNull();
  static Variant FromDateTime(TDateTime dt);
  // A value of the given integer or floating type (varSmallint, varShortInt, varByte,
  // varSingle...).
  static Variant FromInt64As(Int64 v, TVarType type);
  // A floating value of the given type (varSingle, varDouble, varCurrency, varDate).
  static Variant FromDoubleAs(double v, TVarType type);

  TVarType VType() const { return type_; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsNull() const { return type_ == varNull; }
  bool IsNumeric() const;  // an integer kind, a float kind, or Boolean
  bool IsOrdinal() const;  // an integer kind or Boolean
  bool IsFloat() const;    // Single, Double, Currency
  bool IsString() const { return type_ == varUString || type_ == varString || type_ == varOleStr; }
  // The text a string variant holds (what AsString gives), without a copy; null for the others.
  const String* TextIf() const { return IsString() ? &s_ : nullptr; }

  // Conversions with Delphi's rules: Empty is 0 / "" / False; Null raises (Null to string is
  // allowed only through VarToStr); strings are parsed ("True"/"False" for Boolean, numbers in
  // decimal or "$"/"0x" hex, floats with '.').
  Integer AsInteger() const;
  Int64 AsInt64() const;
  UInt64 AsUInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  String AsString() const;  // Null raises; Boolean gives "True"/"False"
  TDateTime AsDateTime() const;

  bool operator==(const Variant& o) const;
  bool operator!=(const Variant& o) const { return !(*this == o); }
  bool operator<(const Variant& o) const;
  bool operator>(const Variant& o) const { return o < *this; }
  bool operator<=(const Variant& o) const { return !(o < *this); }
  bool operator>=(const Variant& o) const { return !(*this < o); }

 private:
  TVarType type_ = varEmpty;
  union {
    int64_t i_ = 0;
    uint64_t u_;
    double d_;
  };
  String s_;
};

enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

Variant Null();
Variant Unassigned();
TVarType VarType(const Variant& v);
bool VarIsNull(const Variant& v);
bool VarIsEmpty(const Variant& v);
bool VarIsClear(const Variant& v);
bool VarIsStr(const Variant& v);
bool VarIsNumeric(const Variant& v);
bool VarIsOrdinal(const Variant& v);
bool VarIsFloat(const Variant& v);
String VarToStr(const Variant& v);  // Null and Empty give ""
String VarToStrDef(const Variant& v, const String& def);
Variant VarFromDateTime(TDateTime dt);
TDateTime VarToDateTime(const Variant& v);
// Converts to the given type (varInteger, varInt64, varDouble, varBoolean, varUString, varDate...).
Variant VarAsType(const Variant& v, TVarType type);
// Delphi's comparison: numbers compare as numbers (a string against a number is parsed), strings
// ordinally, Null equals only Null and is otherwise vrNotEqual.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
bool VarSameValue(const Variant& a, const Variant& b);
// A Format argument of the Variant's value.
TVarRec VarToVarRec(const Variant& v);
