#pragma once
// Delphi-compatible text, number, file-name and date helpers. Positions are 1-based where Delphi
// counts from 1; an empty needle never matches; Trim removes characters up to ' '.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "rtl/RtlTypes.h"

// ---- exceptions ------------------------------------------------------------------------------
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EFileStreamError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EFileStreamError {
 public:
  using EFileStreamError::EFileStreamError;
};
class EFCreateError : public EFileStreamError {
 public:
  using EFileStreamError::EFileStreamError;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// The silent exception: ends an operation without an error message.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};
[[noreturn]] void Abort();

// ---- formatting settings (fixed defaults; '.' and ',')
// -------------------------------------------
struct TFormatSettings {
  char16_t DecimalSeparator = u'.';
  char16_t ThousandSeparator = u',';
};
extern TFormatSettings FormatSettings;

// ---- positions and pieces ---------------------------------------------------------------------
int Pos(const String& sub, const String& s);  // 1-based, 0 when absent or sub empty
int PosEx(const String& sub, const String& s, int offset = 1);
int Pos(const AnsiString& sub, const AnsiString& s);
int PosEx(const AnsiString& sub, const AnsiString& s, int offset = 1);
inline int AnsiPos(const String& sub, const String& s) { return Pos(sub, s); }
String Copy(const String& s, int index, int count);  // clamps like Delphi
String Copy(const String& s, int index);             // to the end
AnsiString Copy(const AnsiString& s, int index, int count);
void Delete(String& s, int index, int count);
void Delete(AnsiString& s, int index, int count);
void Insert(const String& sub, String& s, int index);
String LeftStr(const String& s, int count);
String RightStr(const String& s, int count);
String MidStr(const String& s, int start, int count);
String StringOfChar(char16_t ch, int count);
String DupeString(const String& s, int count);
String ReverseString(const String& s);
// Splits at every character of delimiters (Delphi's SplitString): "a,,b" gives "a", "", "b".
std::vector<String> SplitString(const String& s, const String& delimiters);
inline String IfThen(bool condition, const String& a, const String& b) { return condition ? a : b; }
int LastDelimiter(const String& delimiters, const String& s);  // 1-based, 0 when none
bool IsDelimiter(const String& delimiters, const String& s, int index);

// ---- trimming and case -----------------------------------------------------------------------
String Trim(const String& s);
String TrimLeft(const String& s);
String TrimRight(const String& s);
AnsiString Trim(const AnsiString& s);
AnsiString TrimLeft(const AnsiString& s);
AnsiString TrimRight(const AnsiString& s);
String UpperCase(const String& s);  // ASCII letters only
String LowerCase(const String& s);
AnsiString UpperCase(const AnsiString& s);
AnsiString LowerCase(const AnsiString& s);
String AnsiUpperCase(const String& s);  // Unicode simple case mapping
String AnsiLowerCase(const String& s);
char16_t AnsiUpperChar(char16_t c);
char16_t AnsiLowerChar(char16_t c);
inline String WideUpperCase(const String& s) { return AnsiUpperCase(s); }
inline String WideLowerCase(const String& s) { return AnsiLowerCase(s); }

// Overwrites every character with zero and empties the text (script texts decoded from a
// database are not left behind in memory that is given back).
void WipeString(String& AText);

// ---- comparison --------------------------------------------------------------------------------
int CompareStr(const String& a, const String& b);   // ordinal, <0 / 0 / >0
int CompareText(const String& a, const String& b);  // ASCII case-insensitive
bool SameText(const String& a, const String& b);
bool SameStr(const String& a, const String& b);
int CompareText(const AnsiString& a, const AnsiString& b);
bool SameText(const AnsiString& a, const AnsiString& b);
int AnsiCompareStr(const String& a, const String& b);
// Unicode case-insensitive, ordinal on the lower-case forms (punctuation before letters).
int AnsiCompareText(const String& a, const String& b);
bool AnsiSameText(const String& a, const String& b);
bool AnsiSameStr(const String& a, const String& b);
bool SameFileName(const String& a, const String& b);  // as Windows compares names
bool StartsText(const String& sub, const String& s);  // case-insensitive (Unicode)
bool EndsText(const String& sub, const String& s);
bool ContainsText(const String& s, const String& sub);  // note Delphi's argument order
bool StartsStr(const String& sub, const String& s);
bool EndsStr(const String& sub, const String& s);
bool ContainsStr(const String& s, const String& sub);
inline bool AnsiStartsText(const String& sub, const String& s) { return StartsText(sub, s); }
inline bool AnsiEndsText(const String& sub, const String& s) { return EndsText(sub, s); }
inline bool AnsiContainsText(const String& s, const String& sub) { return ContainsText(s, sub); }
int AnsiIndexText(const String& s, std::initializer_list<String> values);  // -1 when absent
bool MatchText(const String& s, std::initializer_list<String> values);

// ---- replacing
// -----------------------------------------------------------------------------------
enum TReplaceFlag : unsigned { rfReplaceAll = 1, rfIgnoreCase = 2 };
using TReplaceFlags = unsigned;
String StringReplace(const String& s, const String& oldPattern, const String& newPattern,
                     TReplaceFlags flags);
String ReplaceStr(const String& s, const String& from, const String& to);   // all, case-sensitive
String ReplaceText(const String& s, const String& from, const String& to);  // all, ignore case

// ---- quoting
// -------------------------------------------------------------------------------------
String QuotedStr(const String& s);  // 'it''s'
String AnsiQuotedStr(const String& s, char16_t quote);
// Removes the quotes around s and undoubles the inner ones; s unchanged when not quoted.
String AnsiDequotedStr(const String& s, char16_t quote);
// Reads a quoted string at p (1-based, advanced past it); "" when s[p] is not the quote.
String AnsiExtractQuotedStr(const String& s, int& p, char16_t quote);

// ---- integers ----------------------------------------------------------------------------------
String Int64ToStr(Int64 value);
String UIntToStr(UInt64 value);
// Upper-case hex of the value's two's complement in its own width, at least digits wide.
String UInt64ToHex(UInt64 value, int digits);
template <typename T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
String IntToStr(T value) {
  if constexpr (std::is_enum_v<T>)
    return Int64ToStr(static_cast<Int64>(value));
  else if constexpr (std::is_signed_v<T>)
    return Int64ToStr(static_cast<Int64>(value));
  else
    return UIntToStr(static_cast<UInt64>(value));
}
// The value of a hexadecimal digit (either case); -1 for any other character.
inline int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}
template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
String IntToHex(T value, int digits) {
  using U = std::make_unsigned_t<T>;
  return UInt64ToHex(static_cast<UInt64>(static_cast<U>(value)), digits);
}
// Accepts leading blanks, a sign, decimal, "$FF" and "0xFF" hex (hex up to the type's unsigned
// range).
bool TryStrToInt(const String& s, Integer& value);
bool TryStrToInt64(const String& s, Int64& value);
bool TryStrToUInt64(const String& s, UInt64& value);
Integer StrToInt(const String& s);  // raises EConvertError
Int64 StrToInt64(const String& s);
Integer StrToIntDef(const String& s, Integer def);
Int64 StrToInt64Def(const String& s, Int64 def);
inline bool TryStrToInt(const String& s, Int64& value) { return TryStrToInt64(s, value); }

String BoolToStr(bool b, bool useBoolStrs = false);  // "-1"/"0" or "True"/"False"
bool TryStrToBool(const String& s, bool& value);     // "True"/"False", or a number (non-zero true)
bool StrToBool(const String& s);
bool StrToBoolDef(const String& s, bool def);

// ---- floats
// ---------------------------------------------------------------------------------------
enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };
String FloatToStr(double value);  // general form, 15 significant digits
String FloatToStrF(double value, TFloatFormat format, int precision, int digits);
bool TryStrToFloat(const String& s, double& value);
double StrToFloat(const String& s);  // raises EConvertError
double StrToFloatDef(const String& s, double def);
// Patterns of '0', '#', '.', ',' (thousands), 'E+00', quoted text, and ';' sections
// (positive;negative;zero).
String FormatFloat(const String& format, double value);

// Comparison within epsilon (0: a default scaled to the values): -1, 0 or 1; SameValue when 0.
int CompareValue(double a, double b, double epsilon = 0);
bool SameValue(double a, double b, double epsilon = 0);

// ---- Format
// --------------------------------------------------------------------------------------- One
// argument of Format (Delphi's array of const).
class TVarRec {
 public:
  enum class Kind { Integer, Unsigned, Extended, String, Boolean, Pointer };

  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                 !std::is_same_v<T, char16_t> && !std::is_same_v<T, char> &&
                                 !std::is_same_v<T, wchar_t>,
                             int> = 0>
  TVarRec(T v) {  // NOLINT: implicit on purpose
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Integer;
      i_ = static_cast<int64_t>(v);
    } else {
      kind_ = Kind::Unsigned;
      u_ = static_cast<uint64_t>(v);
    }
  }
  template <typename T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  TVarRec(T v) : kind_(Kind::Integer), i_(static_cast<int64_t>(v)) {}
  TVarRec(bool b) : kind_(Kind::Boolean), u_(b ? 1 : 0) {}
  TVarRec(double d) : kind_(Kind::Extended), d_(d) {}
  TVarRec(float d) : kind_(Kind::Extended), d_(d) {}
  TVarRec(long double d) : kind_(Kind::Extended), d_(double(d)) {}
  TVarRec(char16_t c) : kind_(Kind::String), s_(1, c) {}
  TVarRec(const String& s) : kind_(Kind::String), s_(s) {}
  TVarRec(String&& s) : kind_(Kind::String), s_(std::move(s)) {}
  TVarRec(const char16_t* s) : kind_(Kind::String), s_(s ? s : u"") {}
  TVarRec(StringView s) : kind_(Kind::String), s_(s) {}
  TVarRec(const AnsiString& s);  // through the current ANSI code page
  TVarRec(const char* s);
  TVarRec(const void* p) : kind_(Kind::Pointer), u_(reinterpret_cast<uintptr_t>(p)) {}

  Kind kind() const { return kind_; }
  int64_t AsInt64() const { return i_; }    // Integer
  uint64_t AsUInt64() const { return u_; }  // Unsigned, Boolean, Pointer
  double AsDouble() const { return d_; }    // Extended
  const String& AsString() const { return s_; }

 private:
  Kind kind_;
  union {
    int64_t i_;
    uint64_t u_;
    double d_;
  };
  String s_;
};

// Delphi's Format: %[index:][-][width][.prec]type with d u x e f g n m p s and %%; "*" takes the
// width or precision from the arguments. A missing or mismatched argument raises EConvertError.
String Format(const String& format, const std::vector<TVarRec>& args);

// ---- file names (Windows paths: '\' and ':' delimit)
// -------------------------------------------------
String ExtractFileName(const String& fileName);
String ExtractFilePath(const String& fileName);   // with the trailing '\'
String ExtractFileDir(const String& fileName);    // without it, except for "C:\"
String ExtractFileExt(const String& fileName);    // with the dot
String ExtractFileDrive(const String& fileName);  // "C:" or "\\server\share"
String ChangeFileExt(const String& fileName, const String& extension);
String IncludeTrailingPathDelimiter(const String& s);
String ExcludeTrailingPathDelimiter(const String& s);
inline String IncludeTrailingBackslash(const String& s) { return IncludeTrailingPathDelimiter(s); }
inline String ExcludeTrailingBackslash(const String& s) { return ExcludeTrailingPathDelimiter(s); }

// ---- UTF-16 from raw memory
// ---------------------------------------------------------------------------
String WideCharToString(const char16_t* s);  // up to the terminating zero
String WideCharLenToString(const char16_t* s, int length);
// Little-endian UTF-16 bytes (any alignment); stops at the first zero character when stopAtZero.
String UTF16LEToString(const uint8_t* p, size_t byteCount, bool stopAtZero = false);
TBytes StringToUTF16LE(const String& s);

// ---- the six-byte real
// ---------------------------------------------------------------------------------
double Real48ToDouble(const uint8_t* p);
void DoubleToReal48(double value, uint8_t* p);  // out of range values saturate; 0 for tiny values

// ---- dates
// -------------------------------------------------------------------------------------------------
// TDateTime counts days since 30 December 1899; the fraction is the time of day (its absolute value
// for dates before 1899, as Delphi).
constexpr double MSecsPerDay = 86400000.0;
constexpr Int64 UnixDateDelta = 25569;  // days from 30.12.1899 to 1.1.1970

bool IsLeapYear(Word year);
Word DaysInAMonth(Word year, Word month);
bool TryEncodeDate(Word year, Word month, Word day, TDateTime& date);
bool TryEncodeTime(Word hour, Word min, Word sec, Word msec, TDateTime& time);
TDateTime EncodeDate(Word year, Word month, Word day);  // raises EConvertError
TDateTime EncodeTime(Word hour, Word min, Word sec, Word msec);
TDateTime EncodeDateTime(Word year, Word month, Word day, Word hour, Word min, Word sec, Word msec);
void DecodeDate(TDateTime date, Word& year, Word& month, Word& day);
void DecodeTime(TDateTime time, Word& hour, Word& min, Word& sec, Word& msec);
void DecodeDateTime(TDateTime dt, Word& year, Word& month, Word& day, Word& hour, Word& min,
                    Word& sec, Word& msec);
int DayOfWeek(TDateTime date);  // 1 Sunday .. 7 Saturday
Word YearOf(TDateTime dt);
Word MonthOf(TDateTime dt);
Word DayOf(TDateTime dt);
TDateTime Now();  // local time
TDateTime Date();
TDateTime Time();
TDateTime DateOf(TDateTime dt);
TDateTime TimeOf(TDateTime dt);

String DateTimeToStr(TDateTime dt);  // "DD.MM.YYYY HH:NN:SS"
String DateToStr(TDateTime dt);      // "DD.MM.YYYY"
String TimeToStr(TDateTime dt);      // "HH:NN:SS"
// Accept "D.M.YYYY" with an optional " H:N[:S[.ZZZ]]"; a two-digit year is taken as 19xx/20xx
// within 50 years of now.
bool TryStrToDateTime(const String& s, TDateTime& dt);
bool TryStrToDate(const String& s, TDateTime& dt);
bool TryStrToTime(const String& s, TDateTime& dt);
TDateTime StrToDateTime(const String& s);  // raises EConvertError
TDateTime StrToDate(const String& s);
TDateTime StrToTime(const String& s);
TDateTime StrToDateTimeDef(const String& s, TDateTime def);
TDateTime StrToDateDef(const String& s, TDateTime def);
// Delphi tokens: yyyy yy mmmm mmm mm m dddd ddd dd d hh h nn n ss s zzz z am/pm a/p ampm c,
// '/' (date separator '.'), ':' and "quoted" or 'quoted' text.
String FormatDateTime(const String& format, TDateTime dt);

TDateTime IncDay(TDateTime dt, int days = 1);
TDateTime IncHour(TDateTime dt, Int64 hours = 1);
TDateTime IncMinute(TDateTime dt, Int64 minutes = 1);
TDateTime IncSecond(TDateTime dt, Int64 seconds = 1);
TDateTime IncMilliSecond(TDateTime dt, Int64 msecs = 1);
Int64 DaysBetween(TDateTime a, TDateTime b);  // whole days, never negative
Int64 HoursBetween(TDateTime a, TDateTime b);
Int64 MinutesBetween(TDateTime a, TDateTime b);
Int64 SecondsBetween(TDateTime a, TDateTime b);
Int64 MilliSecondsBetween(TDateTime a, TDateTime b);
double DaySpan(TDateTime a, TDateTime b);

Int64 DateTimeToUnix(TDateTime dt);  // seconds since 1.1.1970, no time zone applied
TDateTime UnixToDateTime(Int64 seconds);
// FILETIME as one number: 100 ns intervals since 1.1.1601 (no time zone applied; times before
// 1601 give 0). Precision is one millisecond.
UInt64 DateTimeToFileTime(TDateTime dt);
TDateTime FileTimeToDateTime(UInt64 fileTime);
// DOS date: date in the high word, time (2-second steps) in the low word. Dates outside
// 1980..2107 give 0; a DOS date that is no valid date gives 0 (30.12.1899) rather than raising.
Integer DateTimeToFileDate(TDateTime dt);
TDateTime FileDateToDateTime(Integer fileDate);
// Local time offset of this machine for the given UTC moment, in minutes (UTC = local - offset).
int LocalTimeOffsetMinutes(TDateTime utc);
TDateTime UTCToLocal(TDateTime utc);
TDateTime LocalToUTC(TDateTime local);
