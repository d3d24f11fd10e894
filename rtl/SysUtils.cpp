/*
 * Supplies string handling, number and date conversion, text formatting and file name splitting in
 * the manner of Delphi, with string positions counted from 1. The Try functions do the parsing and
 * report failure by their result; the plain forms call them and raise EConvertError, and the Def
 * forms return a default. Floats pass through one decimal digit string that is rounded as text,
 * with separators read from the shared FormatSettings at each call. Date functions split a
 * TDateTime into a day number and milliseconds, and arithmetic on dates runs on a linear
 * millisecond scale made from the two.
 */
#include "rtl/SysUtils.h"

#include <algorithm>
#include <bit>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "rtl/CodePages.h"

// Shared by float output, FormatFloat, Format and TryStrToFloat, which read the separators on each
// call. A changed decimal separator therefore also changes which float texts can be parsed.
TFormatSettings FormatSettings;

void Abort() { throw EAbort(u"Operation aborted"); }

namespace {

// Widens char by char without decoding, which is right just for ASCII. The callers here pass
// digits and the English month and day names.
String Ascii(std::string_view s) { return String(s.begin(), s.end()); }


// ---- Unicode simple case mapping -------------------------------------------------------------
// Computed by the compiler: the tables lie in the program's read-only data, and a run reads from
// its pages only those of the characters it meets, instead of filling 256 KB at its first use.
struct CaseTables {
  // There is one entry for each possible UTF-16 unit, so a lookup needs no bounds check.
  std::array<char16_t, 65536> up{};
  std::array<char16_t, 65536> lo{};

  // Writes both directions at once. A later call for the same character overwrites an earlier one,
  // so one-way mappings are set directly in the arrays instead.
  constexpr void Pair(unsigned u, unsigned l) {
    up[l] = char16_t(u);
    lo[u] = char16_t(l);
  }
  constexpr void Shift(unsigned first, unsigned last, unsigned delta) {  // upper first..last, lower +delta
    for (unsigned c = first; c <= last; ++c) Pair(c, c + delta);
  }
  // The case of a letter depends on its distance from first, not on whether its code is odd. The
  // ranges below are split where that parity flips: 0x132 starts an even run of capitals, 0x139 an
  // odd one.
  constexpr void Alternate(unsigned first, unsigned last) {  // first is upper, first+1 lower, ...
    for (unsigned c = first; c + 1 <= last; c += 2) Pair(c, c + 1);
  }

  // Starts from the identity, so a character that is not listed below maps to itself in both
  // tables.
  constexpr CaseTables() {
    for (unsigned i = 0; i < 65536; ++i) up[i] = lo[i] = char16_t(i);
    Shift('A', 'Z', 0x20);
    // The range stops at 0xD6 and resumes at 0xD8 because 0xD7 is the multiplication sign, and
    // 0xF7, 0x20 above it, the division sign. Neither may be treated as a letter.
    Shift(0xC0, 0xD6, 0x20);
    Shift(0xD8, 0xDE, 0x20);
    Pair(0x178, 0xFF);
    Alternate(0x100, 0x12F);
    Alternate(0x132, 0x137);
    Alternate(0x139, 0x148);
    Alternate(0x14A, 0x177);
    Alternate(0x179, 0x17E);
    // Latin Extended-B
    for (unsigned c : {0x182u, 0x184u, 0x187u, 0x18Bu, 0x191u, 0x198u, 0x1A0u, 0x1A2u, 0x1A4u, 0x1A7u,
                       0x1ACu, 0x1AFu, 0x1B3u, 0x1B5u, 0x1B8u, 0x1BCu, 0x1F4u})
      Pair(c, c + 1);
    // Each triple holds capital, title and small form in a row. The title form needs its own two
    // entries: 0x1C5 goes up to 0x1C4 and down to 0x1C6.
    for (unsigned c : {0x1C4u, 0x1C7u, 0x1CAu, 0x1F1u}) {  // DŽ, Dž, dž style triples
      Pair(c, c + 2);
      up[c + 1] = char16_t(c);
      lo[c + 1] = char16_t(c + 2);
    }
    Alternate(0x1CD, 0x1DC);
    Alternate(0x1DE, 0x1EF);
    Alternate(0x1F8, 0x21F);
    Alternate(0x222, 0x233);
    Alternate(0x246, 0x24F);
    // From here on the small letter does not stand next to its capital, so each pair is spelled
    // out.
    Pair(0x181, 0x253);
    Pair(0x186, 0x254);
    Pair(0x189, 0x256);
    Pair(0x18A, 0x257);
    Pair(0x18E, 0x1DD);
    Pair(0x18F, 0x259);
    Pair(0x190, 0x25B);
    Pair(0x193, 0x260);
    Pair(0x194, 0x263);
    Pair(0x196, 0x269);
    Pair(0x197, 0x268);
    Pair(0x19C, 0x26F);
    Pair(0x19D, 0x272);
    Pair(0x19F, 0x275);
    Pair(0x1A9, 0x283);
    Pair(0x1AE, 0x288);
    Pair(0x1B1, 0x28A);
    Pair(0x1B2, 0x28B);
    Pair(0x1B7, 0x292);
    // Greek
    Shift(0x391, 0x3A1, 0x20);
    Shift(0x3A3, 0x3AB, 0x20);
    // Set upwards only. With Pair, the capital 0x3A3 would go down to the final form 0x3C2 instead
    // of 0x3C3. As a result the two small sigmas match in ContainsText, which folds up, but differ
    // in AnsiSameText, which folds down.
    up[0x3C2] = 0x3A3;  // final sigma
    Pair(0x386, 0x3AC);
    Shift(0x388, 0x38A, 0x25);
    Pair(0x38C, 0x3CC);
    Pair(0x38E, 0x3CD);
    Pair(0x38F, 0x3CE);
    Alternate(0x3D8, 0x3EF);
    Pair(0x3F7, 0x3F8);
    Pair(0x3FA, 0x3FB);
    // Cyrillic
    Shift(0x400, 0x40F, 0x50);
    Shift(0x410, 0x42F, 0x20);
    Alternate(0x460, 0x481);
    Alternate(0x48A, 0x4BF);
    // The small partner of 0x4C0 stands at the end of the block, so the alternating run that
    // follows starts at the odd code 0x4C1.
    Pair(0x4C0, 0x4CF);
    Alternate(0x4C1, 0x4CE);
    Alternate(0x4D0, 0x52F);
    // Armenian
    Shift(0x531, 0x556, 0x30);
    // Latin Extended Additional
    Alternate(0x1E00, 0x1E95);
    Alternate(0x1EA0, 0x1EFF);
    // Greek Extended (the plain letter pairs)
    for (unsigned base : {0x1F00u, 0x1F10u, 0x1F20u, 0x1F30u, 0x1F40u, 0x1F60u}) {
      // In this block the small letters come first and the capitals 8 higher, so 0x1F08 pairs with
      // 0x1F00. Two of the rows have six letters instead of eight, and the codes after them stay
      // unmapped.
      unsigned n = (base == 0x1F10u || base == 0x1F40u) ? 6 : 8;
      for (unsigned k = 0; k < n; ++k) Pair(base + 8 + k, base + k);
    }
    // Letter-like symbols, enclosed letters, fullwidth forms
    Shift(0x2160, 0x216F, 0x10);
    Shift(0x24B6, 0x24CF, 0x1A);
    Shift(0x2C00, 0x2C2E, 0x30);
    Shift(0xFF21, 0xFF3A, 0x20);
  }
};

constexpr CaseTables kCaseTables;

const CaseTables& Cases() { return kCaseTables; }

// Strips everything up to and including the space, so tabs, line ends and other control characters
// go too. The unsigned cast keeps 8-bit characters from 0x80 up from comparing as negative and
// being stripped. Text made of blanks alone ends with b == e and gives an empty string.
template <typename S>
S TrimImpl(const S& s, bool left, bool right) {
  size_t b = 0, e = s.size();
  if (left)
    while (b < e && static_cast<std::make_unsigned_t<typename S::value_type>>(s[b]) <= ' ') ++b;
  if (right)
    while (e > b && static_cast<std::make_unsigned_t<typename S::value_type>>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Clamps instead of failing: an index below 1 counts as 1 without shortening count, and an index
// past the end gives an empty string. For "abcdef" with index 5 and count 10, start is 4 and count
// is cut to 2, giving "ef".
template <typename S>
S CopyImpl(const S& s, int index, int count) {
  int len = int(s.size());
  int start = index < 1 ? 0 : std::min(index - 1, len);
  if (count < 0) count = 0;
  // Compared with what is left rather than by adding start and count, because callers pass the
  // largest int to mean "to the end" and the sum would overflow.
  if (count > len - start) count = len - start;
  return s.substr(size_t(start), size_t(count));
}

// Takes and returns positions counted from 1, with 0 for not found. An empty sub is never found,
// and an offset outside the text gives 0. Searching "b" in "abcb" from offset 3 starts at index 2,
// hits index 3 and returns 4.
template <typename S>
int PosImpl(const S& sub, const S& s, int offset) {
  if (sub.empty() || offset < 1 || offset > int(s.size())) return 0;
  size_t p = s.find(sub, size_t(offset - 1));
  return p == S::npos ? 0 : int(p) + 1;
}

// Unlike CopyImpl, an index outside the text is not clamped: nothing is deleted. len - index + 1
// is the number of characters from index to the end, so length 5 and index 4 allow at most 2.
template <typename S>
void DeleteImpl(S& s, int index, int count) {
  int len = int(s.size());
  if (index < 1 || index > len || count <= 0) return;
  s.erase(size_t(index - 1), size_t(std::min(count, len - index + 1)));
}

// Touches just the 26 ASCII letters. The arithmetic is done in int, hence the cast back to the
// character type.
template <typename C>
C AsciiUp(C c) {
  return (c >= 'a' && c <= 'z') ? C(c - 32) : c;
}
template <typename C>
C AsciiLo(C c) {
  return (c >= 'A' && c <= 'Z') ? C(c + 32) : c;
}

// std::basic_string::compare promises no more than the sign of its result; this narrows it to -1,
// 0 or 1.
int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

// ---- positions and pieces ---------------------------------------------------------------------
int Pos(const String& sub, const String& s) { return PosImpl(sub, s, 1); }
int PosEx(const String& sub, const String& s, int offset) { return PosImpl(sub, s, offset); }
int Pos(const AnsiString& sub, const AnsiString& s) { return PosImpl(sub, s, 1); }
int PosEx(const AnsiString& sub, const AnsiString& s, int offset) { return PosImpl(sub, s, offset); }
String Copy(const String& s, int index, int count) { return CopyImpl(s, index, count); }
String Copy(const String& s, int index) { return CopyImpl(s, index, std::numeric_limits<int>::max()); }
AnsiString Copy(const AnsiString& s, int index, int count) { return CopyImpl(s, index, count); }
void Delete(String& s, int index, int count) { DeleteImpl(s, index, count); }
void Delete(AnsiString& s, int index, int count) { DeleteImpl(s, index, count); }

// The index is clamped to 1..len + 1, so a large index appends and a small one prepends. For
// "abc", index 9 becomes 4 and the text goes in at offset 3.
void Insert(const String& sub, String& s, int index) {
  if (sub.empty()) return;
  int len = int(s.size());
  if (index < 1) index = 1;
  if (index > len + 1) index = len + 1;
  s.insert(size_t(index - 1), sub);
}

String LeftStr(const String& s, int count) { return CopyImpl(s, 1, count); }
// The two early returns bound count to between 1 and size - 1, without which the unsigned
// subtraction below could wrap.
String RightStr(const String& s, int count) {
  if (count <= 0) return String();
  if (count >= int(s.size())) return s;
  return s.substr(s.size() - size_t(count));
}
String MidStr(const String& s, int start, int count) { return CopyImpl(s, start, count); }
String StringOfChar(char16_t ch, int count) { return count > 0 ? String(size_t(count), ch) : String(); }
String DupeString(const String& s, int count) {
  String out;
  if (count > 0) out.reserve(s.size() * size_t(count));
  for (int i = 0; i < count; ++i) out += s;
  return out;
}
String ReverseString(const String& s) { return String(s.rbegin(), s.rend()); }

// Each character of delimiters separates by itself; they do not form one separator string. Empty
// pieces are kept: "a;;b" gives "a", "" and "b", and "a;" gives "a" and "". Empty input gives no
// pieces at all rather than one empty piece.
std::vector<String> SplitString(const String& s, const String& delimiters) {
  std::vector<String> out;
  if (s.empty()) return out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (delimiters.find(s[i]) != String::npos) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(s.substr(start));
  return out;
}

// Returns the position counted from 1, or 0 for none. That number is also the 0-based index just
// after the delimiter, which the file name functions use directly as a substring bound.
int LastDelimiter(const String& delimiters, const String& s) {
  for (size_t i = s.size(); i > 0; --i)
    if (delimiters.find(s[i - 1]) != String::npos) return int(i);
  return 0;
}
bool IsDelimiter(const String& delimiters, const String& s, int index) {
  if (index < 1 || index > int(s.size())) return false;
  return delimiters.find(s[size_t(index - 1)]) != String::npos;
}

// ---- trimming and case -----------------------------------------------------------------------
String Trim(const String& s) { return TrimImpl(s, true, true); }
String TrimLeft(const String& s) { return TrimImpl(s, true, false); }
String TrimRight(const String& s) { return TrimImpl(s, false, true); }
AnsiString Trim(const AnsiString& s) { return TrimImpl(s, true, true); }
AnsiString TrimLeft(const AnsiString& s) { return TrimImpl(s, true, false); }
AnsiString TrimRight(const AnsiString& s) { return TrimImpl(s, false, true); }

// Changes ASCII letters only; AnsiUpperCase is the form that knows the other alphabets.
String UpperCase(const String& s) {
  String r(s);
  for (auto& c : r) c = AsciiUp(c);
  return r;
}
String LowerCase(const String& s) {
  String r(s);
  for (auto& c : r) c = AsciiLo(c);
  return r;
}
AnsiString UpperCase(const AnsiString& s) {
  AnsiString r(s);
  for (auto& c : r) c = AsciiUp(c);
  return r;
}
AnsiString LowerCase(const AnsiString& s) {
  AnsiString r(s);
  for (auto& c : r) c = AsciiLo(c);
  return r;
}
char16_t AnsiUpperChar(char16_t c) { return Cases().up[c]; }
char16_t AnsiLowerChar(char16_t c) { return Cases().lo[c]; }
// Maps unit by unit, so the result has the same length as the input and offsets agree between the
// two. StringReplace depends on this when it ignores case.
String AnsiUpperCase(const String& s) {
  const auto& t = Cases().up;
  String r(s);
  for (auto& c : r) c = t[c];
  return r;
}
String AnsiLowerCase(const String& s) {
  const auto& t = Cases().lo;
  String r(s);
  for (auto& c : r) c = t[c];
  return r;
}

void WipeString(String& AText) {
  for (char16_t& ch : AText) ch = u'\0';
  AText.clear();
}

// ---- comparison --------------------------------------------------------------------------------
int CompareStr(const String& a, const String& b) { return Sign(a.compare(b)); }
bool SameStr(const String& a, const String& b) { return a == b; }

// Folds ASCII letters to upper case, which places '_' (0x5F) after the letters: "a_" comes after
// "ab" here but before it in AnsiCompareText. When one text is the start of the other, the shorter
// sorts first.
int CompareText(const String& a, const String& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = AsciiUp(a[i]), y = AsciiUp(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}
bool SameText(const String& a, const String& b) { return a.size() == b.size() && CompareText(a, b) == 0; }
int CompareText(const AnsiString& a, const AnsiString& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Without the unsigned casts, bytes from 0x80 up could compare as negative and sort before
    // ASCII.
    unsigned char x = AsciiUp(static_cast<unsigned char>(a[i]));
    unsigned char y = AsciiUp(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}
bool SameText(const AnsiString& a, const AnsiString& b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}
int AnsiCompareStr(const String& a, const String& b) { return CompareStr(a, b); }
// Folded to lower case, so that punctuation such as '_' sorts before the letters as on Windows.
int AnsiCompareText(const String& a, const String& b) {
  const auto& t = Cases().lo;
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = t[a[i]], y = t[b[i]];
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}
bool AnsiSameText(const String& a, const String& b) {
  return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}
bool AnsiSameStr(const String& a, const String& b) { return a == b; }
bool SameFileName(const String& a, const String& b) { return AnsiSameText(a, b); }

// Takes the part first and the whole text second, whereas ContainsText takes the whole text first.
// An empty part matches any text.
bool StartsText(const String& sub, const String& s) {
  if (sub.size() > s.size()) return false;
  return AnsiSameText(sub, s.substr(0, sub.size()));
}
bool EndsText(const String& sub, const String& s) {
  if (sub.size() > s.size()) return false;
  return AnsiSameText(sub, s.substr(s.size() - sub.size()));
}
bool ContainsText(const String& s, const String& sub) {
  if (sub.empty()) return true;  // as Delphi: every text contains the empty text
  return AnsiUpperCase(s).find(AnsiUpperCase(sub)) != String::npos;
}
bool StartsStr(const String& sub, const String& s) {
  return sub.size() <= s.size() && s.compare(0, sub.size(), sub) == 0;
}
bool EndsStr(const String& sub, const String& s) {
  return sub.size() <= s.size() && s.compare(s.size() - sub.size(), sub.size(), sub) == 0;
}
bool ContainsStr(const String& s, const String& sub) { return s.find(sub) != String::npos; }
// Returns the 0-based place of the first match, or -1, unlike the string positions in this file,
// which count from 1.
int AnsiIndexText(const String& s, std::initializer_list<String> values) {
  int i = 0;
  for (const auto& v : values) {
    if (AnsiSameText(s, v)) return i;
    ++i;
  }
  return -1;
}
bool MatchText(const String& s, std::initializer_list<String> values) {
  return AnsiIndexText(s, values) >= 0;
}

// ---- replacing -----------------------------------------------------------------------------------
String StringReplace(const String& s, const String& oldPattern, const String& newPattern,
                     TReplaceFlags flags) {
  // An empty pattern returns the text unchanged; a search for it would match at once and never
  // advance.
  if (oldPattern.empty() || s.empty()) return s;
  bool ignoreCase = (flags & rfIgnoreCase) != 0;
  String searchIn = ignoreCase ? AnsiUpperCase(s) : String();
  String pattern = ignoreCase ? AnsiUpperCase(oldPattern) : oldPattern;
  // The search may run on the upper-case copy while the output is taken from s, because folding
  // keeps offsets the same. The text between matches thus keeps its own case.
  const String& hay = ignoreCase ? searchIn : s;
  size_t f = hay.find(pattern);
  if (f == String::npos) return s;  // nothing to replace: the text as it is
  String out;
  out.reserve(s.size());
  size_t pos = 0;
  do {
    out.append(s, pos, f - pos);
    out += newPattern;
    // Continues after the match in the source, so matches do not overlap and inserted text is not
    // searched again. Replacing "aa" by "b" in "aaa" leaves pos at 2 and gives "ba".
    pos = f + pattern.size();
    if (!(flags & rfReplaceAll)) break;
    f = hay.find(pattern, pos);
  } while (f != String::npos);
  out.append(s, pos, String::npos);
  return out;
}
String ReplaceStr(const String& s, const String& from, const String& to) {
  return StringReplace(s, from, to, rfReplaceAll);
}
String ReplaceText(const String& s, const String& from, const String& to) {
  return StringReplace(s, from, to, rfReplaceAll | rfIgnoreCase);
}

// ---- quoting -------------------------------------------------------------------------------------
String AnsiQuotedStr(const String& s, char16_t quote) {
  String out;
  out.reserve(s.size() + 2);
  out += quote;
  for (char16_t c : s) {
    out += c;
    // A quote inside the text is doubled, which is how AnsiExtractQuotedStr tells it from the
    // closing one.
    if (c == quote) out += c;
  }
  out += quote;
  return out;
}
String QuotedStr(const String& s) { return AnsiQuotedStr(s, u'\''); }

// p is a position counted from 1 that must stand on the opening quote; otherwise the result is
// empty and p stays as it was. On return p is just past the closing quote. For 'a''b',c and p = 1
// the result is a'b and p becomes 7, the comma. If the quote is not closed, the rest of the text
// is taken and p ends at size + 1.
String AnsiExtractQuotedStr(const String& s, int& p, char16_t quote) {
  if (p < 1 || p > int(s.size()) || s[size_t(p - 1)] != quote) return String();
  String out;
  size_t i = size_t(p);  // 0-based index after the opening quote
  while (i < s.size()) {
    if (s[i] == quote) {
      if (i + 1 < s.size() && s[i + 1] == quote) {
        out += quote;
        i += 2;
        continue;
      }
      ++i;
      break;
    }
    out += s[i++];
  }
  p = int(i) + 1;
  return out;
}

String AnsiDequotedStr(const String& s, char16_t quote) {
  int p = 1;
  String r = AnsiExtractQuotedStr(s, p, quote);
  // Being at the end alone does not prove that the quote was closed, so the test that follows also
  // looks at the first and last characters. 'ab without its closing quote comes back unchanged,
  // while 'ab'cd gives ab and drops what follows.
  bool atEnd = p > int(s.size());
  // Delphi's rule: the text itself when it is not quoted, or when the quote is not closed
  if ((r.empty() || atEnd) && !s.empty() && (s[0] != quote || s.back() != quote)) return s;
  return r;
}

// ---- integers ----------------------------------------------------------------------------------
String Int64ToStr(Int64 value) {
  char buf[32];
  // to_chars writes no terminating zero, so the length comes from the returned pointer. The
  // longest value, the least Int64, takes 20 characters.
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return Ascii(std::string_view(buf, size_t(r.ptr - buf)));
}
String UIntToStr(UInt64 value) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return Ascii(std::string_view(buf, size_t(r.ptr - buf)));
}
// Collects digits from the lowest up and then writes them in reverse. The do loop runs at least
// once, so zero gives "0". digits is a minimum width, capped at 64: 255 with 8 digits gives
// "000000FF".
String UInt64ToHex(UInt64 value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  char buf[24];
  int n = 0;
  do {
    buf[n++] = kHex[value & 15];
    value >>= 4;
  } while (value);
  String out;
  if (digits > n) out.assign(size_t(std::min(digits, 64) - n), u'0');
  while (n) out += char16_t(buf[--n]);
  return out;
}

namespace {

// Delphi's Val for integers: leading blanks, a sign, decimal or "$"/"0x"/"x" hex, nothing after.
// maxHex is the unsigned range accepted for hex, maxPos/minNeg the decimal range.
bool ParseInteger(const String& s, UInt64 maxHex, Int64 minNeg, UInt64 maxPos, Int64& out) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] == u' ') ++i;
  bool neg = false;
  // The sign comes before the hex prefix, so "-$10" is read as -16.
  if (i < n && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
  bool hex = false;
  if (i < n && s[i] == u'$') {
    hex = true;
    ++i;
  } else if (i + 1 < n && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    hex = true;
    i += 2;
  } else if (i < n && (s[i] == u'x' || s[i] == u'X')) {
    hex = true;
    ++i;
  }
  // Rejects empty text as well as a sign or prefix with no digits after it.
  if (i >= n) return false;
  UInt64 v = 0;
  for (; i < n; ++i) {
    char16_t c = s[i];
    unsigned d;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (hex && c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    else
      return false;
    UInt64 base = hex ? 16 : 10;
    // The least value cannot be negated in its own type, so it is raised by one first and the one
    // is added back unsigned. For the 32-bit minimum that gives 2147483648, one more than the
    // positive limit.
    UInt64 limit = hex ? maxHex : (neg ? UInt64(-(minNeg + 1)) + 1 : maxPos);
    // Tests v * base + d against the limit before computing it, so v cannot overflow. For
    // "2147483648" in 32 bits the last step compares 214748364 with (2147483647 - 8) / 10 =
    // 214748363 and fails; with a minus sign the limit is one higher and the text passes.
    if (v > (limit - d) / base) return false;
    v = v * base + d;
  }
  if (hex) {
    // hex fills the unsigned range and wraps into the signed one, as Delphi does
    Int64 sv;
    // With the 32-bit range "$FFFFFFFF" becomes -1; with the 64-bit range the same text is
    // 4294967295.
    if (maxHex == 0xFFFFFFFFull)
      sv = Int64(int32_t(uint32_t(v)));
    else
      sv = Int64(v);
    out = neg ? -sv : sv;
    return true;
  }
  // The negation is done unsigned, so the magnitude of the least Int64 does not overflow on its
  // way.
  out = neg ? Int64(0 - v) : Int64(v);
  return true;
}

}  // namespace

bool TryStrToInt(const String& s, Integer& value) {
  Int64 v;
  if (!ParseInteger(s, 0xFFFFFFFFull, INT32_MIN, INT32_MAX, v)) return false;
  value = Integer(v);
  return true;
}
bool TryStrToInt64(const String& s, Int64& value) {
  return ParseInteger(s, UINT64_MAX, INT64_MIN, INT64_MAX, value);
}
// ParseInteger returns a signed value and cannot accept decimals above the Int64 range, so
// decimals have their own loop here. Leading blanks are trimmed, while a trailing blank fails as a
// non-digit. value is written only on success.
bool TryStrToUInt64(const String& s, UInt64& value) {
  String t = TrimLeft(s);
  if (!t.empty() && t[0] == u'-') return false;
  // decimal up to the full unsigned range
  size_t i = 0;
  if (!t.empty() && t[0] == u'+') ++i;
  bool hex = i < t.size() && (t[i] == u'$' || t[i] == u'x' || t[i] == u'X' ||
                              (t[i] == u'0' && i + 1 < t.size() && (t[i + 1] == u'x' || t[i + 1] == u'X')));
  if (hex) {
    Int64 v;
    if (!ParseInteger(t, UINT64_MAX, INT64_MIN, INT64_MAX, v)) return false;
    // ParseInteger wrapped the 64 hex bits into a signed value; the cast brings the same bits back
    // unsigned.
    value = UInt64(v);
    return true;
  }
  if (i >= t.size()) return false;
  UInt64 v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < u'0' || t[i] > u'9') return false;
    unsigned d = t[i] - u'0';
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  value = v;
  return true;
}
// Turns the failure result of TryStrToInt into an exception; StrToIntDef uses the same parser and
// returns def instead.
Integer StrToInt(const String& s) {
  Integer v;
  if (!TryStrToInt(s, v)) throw EConvertError(u"'" + s + u"' is not a valid integer value");
  return v;
}
Int64 StrToInt64(const String& s) {
  Int64 v;
  if (!TryStrToInt64(s, v)) throw EConvertError(u"'" + s + u"' is not a valid integer value");
  return v;
}
Integer StrToIntDef(const String& s, Integer def) {
  Integer v;
  return TryStrToInt(s, v) ? v : def;
}
Int64 StrToInt64Def(const String& s, Int64 def) {
  Int64 v;
  return TryStrToInt64(s, v) ? v : def;
}

// The numeric form of true is -1, not 1. TryStrToBool reads both forms back, since it takes any
// nonzero number as true.
String BoolToStr(bool b, bool useBoolStrs) {
  if (useBoolStrs) return b ? u"True" : u"False";
  return b ? u"-1" : u"0";
}
bool TryStrToBool(const String& s, bool& value) {
  if (SameText(s, u"True")) {
    value = true;
    return true;
  }
  if (SameText(s, u"False")) {
    value = false;
    return true;
  }
  double d;
  // Numbers go through the float parser, so "0.5" is true and "0" is false. The words are compared
  // without regard to ASCII case.
  if (TryStrToFloat(s, d)) {
    value = d != 0;
    return true;
  }
  return false;
}
bool StrToBool(const String& s) {
  bool b;
  if (!TryStrToBool(s, b)) throw EConvertError(u"'" + s + u"' is not a valid boolean value");
  return b;
}
bool StrToBoolDef(const String& s, bool def) {
  bool b;
  return TryStrToBool(s, b) ? b : def;
}

// ---- floats ---------------------------------------------------------------------------------------
namespace {

// Decimal digits of |v| rounded to `precision` significant digits: v = 0.D * 10^exp10.
bool AllZeroDigits(const std::string& s) { return s.find_first_not_of('0') == std::string::npos; }

// Stands for 0.D * 10^exp10: 123.4 is digits "1234" with exp10 3, and 0.05 is "5" with exp10 -1.
// ToFixed returns a different shape, in which exp10 is the count of integer digits and the
// fraction may begin with zeros.
struct Decimal {
  std::string digits;  // no leading zeros; "0" for zero
  int exp10 = 0;       // the position of the decimal point after `exp10` digits
  bool negative = false;
};

// The shortest digits that read back as v (v finite, not negative): v = 0.D * 10^exp10.
Decimal Shortest(double v) {
  Decimal d;
  if (v == 0) {
    d.digits.assign(1, '0');
    d.exp10 = 1;
    return d;
  }
  char buf[64];
  // For 1234.5 the text is "1.2345e+03", giving digits "12345". The exponent counts from after the
  // first digit, while exp10 counts from before it, hence the + 1 below.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, r.ptr);  // d.ddde[+-]xx
  size_t e = s.find('e');
  for (size_t k = 0; k < e; ++k)
    if (s[k] != '.') d.digits.push_back(s[k]);
  d.exp10 = std::atoi(s.c_str() + e + 1) + 1;
  return d;
}

// Keeps the first `keep` digits, rounding the rest half away from zero (as the decimal text reads).
void RoundDigits(Decimal& d, int keep) {
  if (keep >= int(d.digits.size())) return;
  // The first dropped place lies above the first digit, so the value is less than a tenth of the
  // last kept place and becomes zero. keep equal to 0 is a real case: the first digit decides
  // whether the result is zero or one unit.
  if (keep < 0) {
    d.digits.assign(1, '0');
    d.exp10 = 1;
    return;
  }
  bool up = d.digits[size_t(keep)] >= '5';
  d.digits.resize(size_t(keep));
  if (up) {
    // The carry runs left through nines. Digits "996" kept to 2 become "00" with the carry left
    // over, so a 1 goes in front and exp10 rises: 9.96 becomes "100" with exp10 2, which is 10.0
    // and holds one digit more than keep.
    int k = keep - 1;
    while (k >= 0 && d.digits[size_t(k)] == '9') d.digits[size_t(k--)] = '0';
    if (k >= 0) {
      ++d.digits[size_t(k)];
    } else {
      d.digits.insert(d.digits.begin(), '1');
      ++d.exp10;
    }
  }
  if (d.digits.empty() || AllZeroDigits(d.digits)) {
    d.digits.assign(1, '0');
    if (!up) d.exp10 = 1;
  }
}

// Digits of |v| rounded to `precision` significant digits.
Decimal ToSignificant(double v, int precision) {
  bool neg = std::signbit(v);
  // The sign is taken apart first, because Shortest expects a value that is not negative. signbit
  // also reports negative zero, so callers decide whether to show the sign.
  Decimal d = Shortest(std::fabs(v));
  RoundDigits(d, precision);
  d.negative = neg;
  return d;
}

// Fixed decimals: digits of |v| rounded to `decimals` places; exp10 digits before the point
// (no leading zeros), then exactly `decimals` digits.
Decimal ToFixed(double v, int decimals) {
  bool neg = std::signbit(v);
  Decimal s = Shortest(std::fabs(v));
  // exp10 + decimals is the number of digits up to the last wanted place. Rounding works on the
  // shortest decimal text, not on the binary value: 2.675 to two places has digits "2675" with 3
  // kept, and the 5 rounds it to 2.68 although the stored double lies slightly below 2.675.
  if (s.digits != "0") RoundDigits(s, s.exp10 + decimals);
  std::string ip, fp;
  bool zero = s.digits == "0";
  for (int k = 0; k < s.exp10; ++k) ip.push_back(!zero && k < int(s.digits.size()) ? s.digits[size_t(k)] : '0');
  for (int k = 0; k < decimals; ++k) {
    // A negative index means that the place lies between the point and the first digit and is
    // filled with zero: 0.05 has exp10 -1, so two places read indexes -1 and 0 and give "05".
    int idx = s.exp10 + k;
    fp.push_back(!zero && idx >= 0 && idx < int(s.digits.size()) ? s.digits[size_t(idx)] : '0');
  }
  size_t nz = ip.find_first_not_of('0');
  // A value below one ends up with no integer digits at all. FixedText puts a 0 back, while
  // FormatSection leaves it to the placeholders, so "#.##" shows no zero before the point.
  ip = nz == std::string::npos ? std::string() : ip.substr(nz);
  Decimal d;
  d.negative = neg;
  d.exp10 = int(ip.size());
  d.digits = ip + fp;
  return d;
}

bool AllZero(const std::string& s) { return s.find_first_not_of('0') == std::string::npos; }

String Grouped(const std::string& intDigits, bool thousands) {
  String out;
  int n = int(intDigits.size());
  for (int i = 0; i < n; ++i) {
    // A separator goes before a digit when the number of digits left is a multiple of three. For
    // "1234567" that happens at indexes 1 and 4.
    if (thousands && i > 0 && (n - i) % 3 == 0) out += FormatSettings.ThousandSeparator;
    out += char16_t(intDigits[size_t(i)]);
  }
  return out;
}

// The integer digits laid over placeholders that carry literal text between them: digits fill the
// placeholders from the right, a literal is written only where digits stand on both of its sides,
// and digits beyond the placeholders go in front.
String WithInnerLiterals(const std::string& intDigits, const std::vector<String>& slots) {
  String out;
  // For "# ##0" and 12345 the slots take 5, 4 and 3, the space goes in because digits remain, 2
  // fills the first slot and the leftover 1 goes in front: "12 345". With 45 the digits run out
  // before the space is reached, and it is not written.
  size_t k = intDigits.size();  // digits not yet placed, counted from the left
  for (size_t j = slots.size(); j-- > 0;) {
    if (!slots[j].empty() && k > 0 && j + 1 < slots.size()) out.insert(0, slots[j]);
    if (k > 0) out.insert(out.begin(), char16_t(intDigits[--k]));
  }
  if (k > 0) out.insert(0, Ascii(intDigits.substr(0, k)));
  return out;
}

// Only the digits are padded, not the sign: 5 with three digits and plusSign gives "E+005". A
// negative exponent shows its sign in either mode.
String ExponentText(int e, int minDigits, bool plusSign) {
  String out = u"E";
  if (e < 0) {
    out += u'-';
    e = -e;
  } else if (plusSign) {
    out += u'+';
  }
  String num = Int64ToStr(e);
  if (int(num.size()) < minDigits) out += String(size_t(minDigits) - num.size(), u'0');
  return out + num;
}

String SpecialFloat(double v) {
  if (std::isnan(v)) return u"NAN";
  return v < 0 ? u"-INF" : u"INF";
}

String FixedText(double value, int decimals, bool thousands) {
  decimals = std::clamp(decimals, 0, 18);
  Decimal d = ToFixed(value, decimals);
  std::string ip = d.digits.substr(0, size_t(d.exp10));
  std::string fp = d.digits.substr(size_t(d.exp10));
  // ToFixed drops the integer part of values below one; fixed notation shows it as 0.
  if (ip.empty()) ip.assign(1, '0');
  String out;
  // The sign is left out when rounding has reduced the value to zeros: -0.001 with two decimals
  // has digits "00" and prints without a minus.
  if (d.negative && !AllZero(d.digits)) out += u'-';
  out += Grouped(ip, thousands);
  if (decimals > 0) {
    out += FormatSettings.DecimalSeparator;
    out += Ascii(fp);
  }
  return out;
}

}  // namespace

String FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
  if (!std::isfinite(value)) return SpecialFloat(value);
  precision = std::clamp(precision, 1, 17);
  switch (format) {
    case ffGeneral: {
      Decimal d = ToSignificant(value, precision);
      while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
      // Returns before the sign is added, so negative zero is also written as "0".
      if (d.digits == "0") return u"0";
      String out = d.negative ? u"-" : u"";
      // Exponent form is used when the integer part has more digits than precision, or when the
      // value is below 0.0001. That value itself has exp10 -3 and stays plain; 0.00001 has exp10
      // -4 and becomes "1E-5".
      if (d.exp10 > precision || d.exp10 < -3) {
        out += char16_t(d.digits[0]);
        if (d.digits.size() > 1) {
          out += FormatSettings.DecimalSeparator;
          out += Ascii(d.digits.substr(1));
        }
        return out + ExponentText(d.exp10 - 1, std::clamp(digits, 0, 4), false);
      }
      if (d.exp10 <= 0) {
        out += u'0';
        out += FormatSettings.DecimalSeparator;
        out += String(size_t(-d.exp10), u'0');
        out += Ascii(d.digits);
        return out;
      }
      std::string ip = d.digits.substr(0, std::min(d.digits.size(), size_t(d.exp10)));
      // Trailing zeros were stripped above, so an integer such as 1200 has digits "12" with exp10
      // 4 and needs its two zeros back.
      ip.append(size_t(d.exp10) - ip.size(), '0');
      out += Ascii(ip);
      if (d.digits.size() > size_t(d.exp10)) {
        out += FormatSettings.DecimalSeparator;
        out += Ascii(d.digits.substr(size_t(d.exp10)));
      }
      return out;
    }
    case ffExponent: {
      Decimal d = ToSignificant(value, precision);
      bool zero = d.digits == "0";
      if (int(d.digits.size()) < precision) d.digits.append(size_t(precision) - d.digits.size(), '0');
      String out = d.negative ? u"-" : u"";
      out += char16_t(d.digits[0]);
      if (d.digits.size() > 1) {
        out += FormatSettings.DecimalSeparator;
        out += Ascii(d.digits.substr(1));
      }
      int e = zero ? 0 : d.exp10 - 1;
      return out + ExponentText(e, std::clamp(digits, 0, 4), true);
    }
    case ffFixed:
    case ffNumber:
    case ffCurrency: {
      // Past 10^precision the digits asked for would no longer cover the integer part, so the
      // value goes to the general format. The recursion ends there, as ffGeneral does not call
      // back.
      if (std::fabs(value) >= std::pow(10.0, precision)) return FloatToStrF(value, ffGeneral, precision, 0);
      return FixedText(value, digits, format != ffFixed);
    }
  }
  return String();
}

// Fifteen digits hide the noise of binary fractions: 0.1 + 0.2 has the shortest form
// 0.30000000000000004 and is shown as 0.3 with the current separator.
String FloatToStr(double value) { return FloatToStrF(value, ffGeneral, 15, 0); }

// Checks the grammar itself and rewrites the text with '.' as the point, because from_chars knows
// nothing of FormatSettings. Thousand separators are not accepted, and value is left alone on
// failure.
bool TryStrToFloat(const String& s, double& value) {
  String t = Trim(s);
  if (t.empty()) return false;
  std::string a;
  a.reserve(t.size());
  size_t i = 0;
  if (t[i] == u'+' || t[i] == u'-') a += char(t[i++]);
  bool digits = false, dot = false;
  for (; i < t.size(); ++i) {
    char16_t c = t[i];
    if (c >= u'0' && c <= u'9') {
      a += char(c);
      digits = true;
    } else if (c == FormatSettings.DecimalSeparator && !dot) {
      a += '.';
      dot = true;
    } else {
      break;
    }
  }
  // At least one digit is needed before an exponent or the end, on either side of the point: "5."
  // and ".5" pass with a '.' separator, and a lone separator fails.
  if (!digits) return false;
  if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
    a += 'e';
    ++i;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) a += char(t[i++]);
    bool ed = false;
    for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) {
      a += char(t[i]);
      ed = true;
    }
    if (!ed) return false;
  }
  if (i != t.size()) return false;
  const char* b = a.c_str();
  // from_chars accepts a leading minus but not a leading plus.
  if (*b == '+') ++b;
  double v = 0;
  auto r = std::from_chars(b, a.c_str() + a.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // underflow gives 0, overflow is an error
    bool tiny = a.find("e-") != std::string::npos;
    if (!tiny) return false;
    v = 0;
  } else if (r.ec != std::errc() || r.ptr != a.c_str() + a.size()) {
    return false;
  }
  value = v;
  return true;
}
double StrToFloat(const String& s) {
  double v;
  if (!TryStrToFloat(s, v)) throw EConvertError(u"'" + s + u"' is not a valid floating point value");
  return v;
}
double StrToFloatDef(const String& s, double def) {
  double v;
  return TryStrToFloat(s, v) ? v : def;
}

// An epsilon of 0 asks for a default: 1e-12 of the smaller magnitude, but no less than 1e-12. For
// values near one million it is about 1e-6, so a difference of 1e-7 counts as equal. If either
// value is NaN both tests fail and the result is 1.
int CompareValue(double a, double b, double epsilon) {
  if (epsilon == 0) epsilon = std::max(std::min(std::fabs(a), std::fabs(b)) * 1e-12, 1e-12);
  if (std::fabs(a - b) <= epsilon) return 0;
  return a < b ? -1 : 1;
}
bool SameValue(double a, double b, double epsilon) { return CompareValue(a, b, epsilon) == 0; }

namespace {

// A semicolon within quotes does not split. The quotes stay in the pieces, since FormatSection
// needs them to tell literal text from placeholders. There is at least one section, even for an
// empty format.
std::vector<String> SplitSections(const String& format) {
  std::vector<String> out(1);
  char16_t quote = 0;
  for (char16_t c : format) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == u'"' || c == u'\'') {
      quote = c;
    } else if (c == u';') {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  return out;
}

// Works in two passes: the first counts placeholders and finds the span first..last that the
// number replaces, and the second builds the number and puts the outside text around it. For
// "#,##0.00 kg" the span is 0 to 7, one integer digit is the minimum and two decimals are fixed.
String FormatSection(const String& sec, double value, bool withSign) {
  // Analyse the placeholders.
  int intZeros = 0, intPlaces = 0, fracZeros = 0, fracPlaces = 0;
  bool point = false, thousands = false, sci = false, sciPlus = false;
  int expDigits = 0;
  int first = -1, last = -1;
  char16_t quote = 0;
  for (size_t i = 0; i < sec.size(); ++i) {
    char16_t c = sec[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == u'"' || c == u'\'') {
      quote = c;
      continue;
    }
    // Once the exponent has been read, later characters are plain text and must not extend the
    // span. Quotes above are still tracked.
    if (sci) continue;
    if (c == u'0' || c == u'#') {
      if (first < 0) first = int(i);
      last = int(i);
      if (point) {
        ++fracPlaces;
        // The last '0' sets the least number of decimals, and each place up to it counts: ".0#0"
        // always shows three.
        if (c == u'0') fracZeros = fracPlaces;
      } else {
        ++intPlaces;
        // From the first '0' on, each integer placeholder demands a digit, so "#0#" needs two and
        // "0##" three.
        if (c == u'0' || intZeros > 0) ++intZeros;
      }
    } else if (c == u'.' && !point && first >= 0 - 1) {
      if (first < 0) first = int(i);
      last = int(i);
      point = true;
    } else if (c == u',' && !point && first >= 0) {
      // The place of the comma does not matter; a comma after the first placeholder and before the
      // point turns on grouping by threes.
      thousands = true;
      last = int(i);
    } else if ((c == u'E' || c == u'e') && i + 1 < sec.size() && (sec[i + 1] == u'+' || sec[i + 1] == u'-') &&
               first >= 0) {
      sci = true;
      // "E+" shows the sign of either kind, "E-" only that of a negative exponent. The zeros that
      // follow give the least number of exponent digits.
      sciPlus = sec[i + 1] == u'+';
      size_t j = i + 2;
      while (j < sec.size() && sec[j] == u'0') ++j, ++expDigits;
      last = int(j) - 1;
    }
  }
  auto literal = [&](size_t from, size_t to) {  // copies literal text, dropping the quotes
    String out;
    char16_t q = 0;
    for (size_t i = from; i < to && i < sec.size(); ++i) {
      char16_t c = sec[i];
      if (q) {
        if (c == q)
          q = 0;
        else
          out += c;
      } else if (c == u'"' || c == u'\'') {
        q = c;
      } else {
        out += c;
      }
    }
    return out;
  };
  // The value does not appear in such a section, so it can hold a fixed word, for example for
  // zero.
  if (first < 0) return literal(0, sec.size());  // no placeholders: the text itself

  // Literal characters between the integer placeholders ("# ##0") stand at their digit positions;
  // each entry is a placeholder with the literal text that follows it, read left to right.
  std::vector<String> inner;
  if (!sci) {
    bool any = false;
    char16_t q = 0;
    for (size_t i = size_t(first); i <= size_t(last) && i < sec.size(); ++i) {
      char16_t c = sec[i];
      if (q) {
        if (c == q)
          q = 0;
        else
          inner.back() += c;
        continue;
      }
      // Only the integer part takes inner literals; a format that starts with the point leaves
      // inner empty.
      if (c == u'.') break;
      if (c == u'0' || c == u'#') {
        inner.emplace_back();
      } else if (c != u',' && !inner.empty()) {
        any = true;
        if (c == u'"' || c == u'\'')
          q = c;
        else
          inner.back() += c;
      }
    }
    // Without literal text between placeholders the list is dropped, which tells the code below to
    // use Grouped. When it is kept, the literals replace grouping, even if the format also has a
    // comma.
    if (!any) inner.clear();
  }

  String number;
  if (sci) {
    int prec = std::max(1, intPlaces + fracPlaces);
    Decimal d = ToSignificant(value, std::min(prec, 17));
    // The integer placeholders fix how many digits stand before the point, and the exponent is
    // lowered to match. For "00.00E+00", 12345 rounds to digits "1235" with exp10 5, so e is 3 and
    // the result reads 12, 35 and E+03.
    int ip = std::max(1, intPlaces);
    int e = d.digits == "0" ? 0 : d.exp10 - ip;
    std::string digs = d.digits;
    // Fills short digit strings with zeros and also cuts the extra zero that a carry in
    // RoundDigits can leave.
    digs.resize(size_t(std::max(prec, ip)), '0');
    std::string intPart = digs.substr(0, size_t(ip));
    std::string frac = digs.substr(size_t(ip));
    while (int(frac.size()) > fracZeros && !frac.empty() && frac.back() == '0') frac.pop_back();
    if (withSign && d.negative && !AllZero(d.digits)) number += u'-';
    number += Ascii(intPart);
    if (!frac.empty()) {
      number += FormatSettings.DecimalSeparator;
      number += Ascii(frac);
    }
    String ex = ExponentText(e, expDigits, sciPlus);
    if (e >= 0 && !sciPlus) ex = u"E" + ex.substr(1);
    number += ex;
  } else {
    Decimal d = ToFixed(value, fracPlaces);
    std::string ip = d.digits.substr(0, size_t(d.exp10));
    std::string frac = d.digits.substr(size_t(d.exp10));
    while (int(frac.size()) > fracZeros && !frac.empty() && frac.back() == '0') frac.pop_back();
    // Zeros are put in before grouping so that separators fall among them too: 5 in "0,000"
    // becomes "0005" and then 0 and 005 around a separator.
    if (int(ip.size()) < intZeros) ip.insert(0, size_t(intZeros) - ip.size(), '0');
    if (withSign && d.negative && !AllZero(d.digits)) number += u'-';
    number += inner.empty() ? Grouped(ip, thousands) : WithInnerLiterals(ip, inner);
    if (!frac.empty()) {
      number += FormatSettings.DecimalSeparator;
      number += Ascii(frac);
    }
  }
  // The outer text is added after the number, sign included, so the minus stands right before the
  // digits and not before a leading literal.
  return literal(0, size_t(first)) + number + literal(size_t(last) + 1, sec.size());
}

}  // namespace

String FormatFloat(const String& format, double value) {
  if (!std::isfinite(value)) return SpecialFloat(value);
  if (format.empty()) return FloatToStr(value);
  std::vector<String> secs = SplitSections(format);
  // The sections are positive, negative and zero. The negative one receives the magnitude and
  // shows no sign of its own, so -5 in "0.0;(0.0)" gives 5.0 in brackets. A missing or empty
  // section falls back to the first, with the sign.
  if (value < 0 && secs.size() >= 2 && !secs[1].empty()) return FormatSection(secs[1], -value, false);
  // Tests the value before rounding: 0.001 still uses the first section, even if that shows it as
  // 0.00.
  if (value == 0 && secs.size() >= 3 && !secs[2].empty()) return FormatSection(secs[2], value, false);
  return FormatSection(secs[0], value, true);
}

// ---- Format ---------------------------------------------------------------------------------------
TVarRec::TVarRec(const AnsiString& s) : kind_(Kind::String), u_(0), s_(AnsiToString(s)) {}
// A null pointer is taken as empty text and does not reach AnsiToString.
TVarRec::TVarRec(const char* s) : kind_(Kind::String), u_(0), s_(AnsiToString(s ? s : "")) {}

// Reads the format once from left to right and takes arguments in order through argIndex, which
// '*' also advances and an "n:" prefix resets. A bad specifier, an argument of the wrong kind or a
// missing argument raises EConvertError; surplus arguments are ignored.
String Format(const String& format, const std::vector<TVarRec>& args) {
  String out;
  out.reserve(format.size() + 16 * args.size());
  size_t argIndex = 0;
  size_t i = 0, n = format.size();
  auto invalid = [&](size_t from, size_t to) {
    return EConvertError(u"Format '" + format.substr(from, to - from) + u"' invalid or incompatible with argument");
  };
  while (i < n) {
    char16_t c = format[i];
    if (c != u'%') {
      out += c;
      ++i;
      continue;
    }
    size_t start = i++;
    if (i < n && format[i] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    // [index:] [-] [width] [.prec] type; index and width may be '*'
    auto readNumber = [&](int& value) -> bool {
      if (i < n && format[i] == u'*') {
        ++i;
        if (argIndex >= args.size())
          throw EConvertError(u"No argument for format '" + format.substr(start, i - start) + u"'");
        const TVarRec& a = args[argIndex++];
        if (a.kind() != TVarRec::Kind::Integer && a.kind() != TVarRec::Kind::Unsigned) throw invalid(start, i);
        // A '*' takes its value from the next argument, so it must stand in the list before the
        // argument it formats.
        value = int(a.kind() == TVarRec::Kind::Integer ? a.AsInt64() : Int64(a.AsUInt64()));
        return true;
      }
      if (i < n && format[i] >= u'0' && format[i] <= u'9') {
        value = 0;
        while (i < n && format[i] >= u'0' && format[i] <= u'9') {
          // The cap is applied at each digit, so a long run of digits cannot overflow the int.
          value = std::min(value * 10 + (format[i] - u'0'), 100000);
          ++i;
        }
        return true;
      }
      return false;
    };
    int width = -1, prec = -1;
    bool left = false;
    int num = 0;
    // The first number can be an argument index or a width; just the ':' after it decides. If it
    // was a width, the '-' flag can no longer follow.
    bool hasNum = readNumber(num);
    if (hasNum && i < n && format[i] == u':') {
      // The index counts from 0 and later specifiers go on from there: "%1:s %0:s" with "a" and
      // "b" gives "b a". An index past the end is caught by the check before the argument is used.
      argIndex = size_t(std::max(num, 0));
      ++i;
      hasNum = false;
    }
    if (!hasNum) {
      if (i < n && format[i] == u'-') {
        left = true;
        ++i;
      }
      if (readNumber(num)) width = num;
    } else {
      width = num;
    }
    if (i < n && format[i] == u'.') {
      ++i;
      if (!readNumber(prec)) prec = 0;
    }
    if (i >= n) throw invalid(start, i);
    char16_t type = AsciiUp(format[i++]);
    if (argIndex >= args.size())
      throw EConvertError(u"No argument for format '" + format.substr(start, i - start) + u"'");
    const TVarRec& a = args[argIndex++];
    using K = TVarRec::Kind;
    String text;
    auto needInt = [&]() {
      if (a.kind() != K::Integer && a.kind() != K::Unsigned) throw invalid(start, i);
    };
    // Integers are not converted: an integer argument for %f raises an error instead of being read
    // as a float.
    auto needFloat = [&]() -> double {
      if (a.kind() != K::Extended) throw invalid(start, i);
      return a.AsDouble();
    };
    switch (type) {
      case u'D': {
        needInt();
        bool neg = a.kind() == K::Integer && a.AsInt64() < 0;
        // The magnitude is taken in unsigned arithmetic, because the least Int64 has no positive
        // counterpart. The sign is added after the zero fill, so "%.3d" of -5 gives "-005".
        String digits = a.kind() == K::Integer
                            ? UIntToStr(neg ? UInt64(0) - UInt64(a.AsInt64()) : UInt64(a.AsInt64()))
                            : UIntToStr(a.AsUInt64());
        if (prec > int(digits.size())) digits.insert(0, size_t(prec) - digits.size(), u'0');
        text = neg ? u"-" + digits : digits;
        break;
      }
      case u'U':
      case u'X': {
        needInt();
        // A negative value that fits 32 bits is shown in 32 bits, so -1 in %x gives FFFFFFFF.
        // Values below that range use all 64 bits.
        UInt64 v;
        if (a.kind() == K::Unsigned)
          v = a.AsUInt64();
        else if (a.AsInt64() < 0 && a.AsInt64() >= INT32_MIN)
          v = uint32_t(int32_t(a.AsInt64()));
        else
          v = UInt64(a.AsInt64());
        text = type == u'U' ? UIntToStr(v) : UInt64ToHex(v, 0);
        if (prec > int(text.size())) text.insert(0, size_t(prec) - text.size(), u'0');
        break;
      }
      case u'E':
        text = FloatToStrF(needFloat(), ffExponent, prec < 0 ? 15 : prec, 3);
        break;
      case u'F':
        // FloatToStrF cuts the 18 to 17, so values from 1e17 up appear in the general format.
        text = FloatToStrF(needFloat(), ffFixed, 18, prec < 0 ? 2 : prec);
        break;
      case u'G':
        text = FloatToStrF(needFloat(), ffGeneral, prec < 0 ? 15 : prec, 3);
        break;
      case u'N':
      case u'M':
        text = FloatToStrF(needFloat(), ffNumber, 18, prec < 0 ? 2 : prec);
        break;
      case u'P':
        if (a.kind() != K::Pointer) throw invalid(start, i);
        text = UInt64ToHex(a.AsUInt64(), 8);
        break;
      case u'S':
        if (a.kind() != K::String) throw invalid(start, i);
        text = a.AsString();
        // For strings the precision is a maximum length, whereas for integers it is a minimum
        // number of digits.
        if (prec >= 0 && size_t(prec) < text.size()) text.resize(size_t(prec));
        break;
      default:
        throw invalid(start, i);
    }
    // Width is a minimum and text that is longer is not cut. The default of -1, like a negative
    // width from '*', pads nothing.
    if (width > int(text.size())) {
      String pad(size_t(width) - text.size(), u' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
  }
  return out;
}

// ---- file names ----------------------------------------------------------------------------------------
namespace {
// The forward slash is not a delimiter here, so a path written with it counts as one file name.
const String kPathDelims = u"\\:";
}

// For "C:\dir\a.txt" LastDelimiter gives 7, which is the index where "a.txt" begins.
// ExtractFilePath cuts at the same place, so the two results joined give the input again.
String ExtractFileName(const String& fileName) {
  return fileName.substr(size_t(LastDelimiter(kPathDelims, fileName)));
}
String ExtractFilePath(const String& fileName) {
  return fileName.substr(0, size_t(LastDelimiter(kPathDelims, fileName)));
}
String ExtractFileDir(const String& fileName) {
  int i = LastDelimiter(kPathDelims, fileName);
  // Drops the closing backslash unless it belongs to a root: "C:\dir\a.txt" gives "C:\dir", but
  // "C:\a.txt" keeps "C:\" because a colon stands before it, and "\a" keeps "\" because of i > 1.
  if (i > 1 && fileName[size_t(i - 1)] == u'\\' && !IsDelimiter(kPathDelims, fileName, i - 1)) --i;
  return fileName.substr(0, size_t(i));
}
String ExtractFileExt(const String& fileName) {
  // The path delimiters are searched along with the dot, so a dot in a directory name is not taken
  // for an extension: "a.b\c" has none. The result includes the dot.
  int i = LastDelimiter(u".\\:", fileName);
  if (i > 0 && fileName[size_t(i - 1)] == u'.') return fileName.substr(size_t(i - 1));
  return String();
}
String ChangeFileExt(const String& fileName, const String& extension) {
  int i = LastDelimiter(u".\\:", fileName);
  // With no extension to replace, i is set so that i - 1 covers the full name and the new one is
  // appended. The extension must bring its own dot; an empty one removes the old.
  if (i == 0 || fileName[size_t(i - 1)] != u'.') i = int(fileName.size()) + 1;
  return fileName.substr(0, size_t(i - 1)) + extension;
}
String ExtractFileDrive(const String& fileName) {
  if (fileName.size() >= 2 && fileName[1] == u':') return fileName.substr(0, 2);
  if (fileName.size() >= 2 && fileName[0] == u'\\' && fileName[1] == u'\\') {
    // \\server\share
    size_t p = fileName.find(u'\\', 2);
    // A share needs a server name before it and, by the check on q below, a name after it;
    // otherwise there is no drive part. "\\srv\data\x" gives "\\srv\data".
    if (p == String::npos || p == 2) return String();
    size_t q = fileName.find(u'\\', p + 1);
    if (q == p + 1) return String();
    return fileName.substr(0, q == String::npos ? fileName.size() : q);
  }
  return String();
}
String IncludeTrailingPathDelimiter(const String& s) {
  if (!s.empty() && s.back() == u'\\') return s;
  return s + u"\\";
}
String ExcludeTrailingPathDelimiter(const String& s) {
  // Removes a single backslash, and that of a root too: "C:\" becomes "C:".
  if (!s.empty() && s.back() == u'\\') return s.substr(0, s.size() - 1);
  return s;
}

// ---- UTF-16 from raw memory ---------------------------------------------------------------------------
String WideCharToString(const char16_t* s) { return s ? String(s) : String(); }
String WideCharLenToString(const char16_t* s, int length) {
  return s && length > 0 ? String(s, size_t(length)) : String();
}
String UTF16LEToString(const uint8_t* p, size_t byteCount, bool stopAtZero) {
  // An odd last byte is ignored. The zero search below steps by whole units, so two zero bytes
  // that belong to neighbouring units do not end the text.
  size_t n = byteCount / 2;
  if (stopAtZero)
    for (size_t i = 0; i < n; ++i)
      if (p[2 * i] == 0 && p[2 * i + 1] == 0) {
        n = i;
        break;
      }
  String out(n, u'\0');
  if constexpr (std::endian::native == std::endian::little) {
    // memcpy is used because p need not be aligned for 16-bit access; with n equal to 0 it is
    // skipped, so p may then be null.
    if (n) std::memcpy(out.data(), p, n * 2);  // the units are stored as this processor holds them
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = char16_t(p[2 * i] | (p[2 * i + 1] << 8));
  }
  return out;
}
TBytes StringToUTF16LE(const String& s) {
  TBytes out(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) PutLE16(&out[2 * i], s[i]);
  return out;
}

// ---- the six-byte real ---------------------------------------------------------------------------------
// Byte 0 is the exponent (bias 129, 0 means zero); bytes 1..5 hold 39 mantissa bits below an implied
// leading one, least significant first; the top bit of byte 5 is the sign.
double Real48ToDouble(const uint8_t* p) {
  if (p[0] == 0) return 0.0;
  uint64_t mant = uint64_t(p[1]) | (uint64_t(p[2]) << 8) | (uint64_t(p[3]) << 16) | (uint64_t(p[4]) << 24) |
                  (uint64_t(p[5] & 0x7F) << 32);
  // Scales the 39 bits to a fraction below one and adds the implied leading one. Exponent byte 129
  // with no mantissa bits is 1.0.
  double v = std::ldexp(1.0 + double(mant) / double(1ull << 39), int(p[0]) - 129);
  return (p[5] & 0x80) ? -v : v;
}

void DoubleToReal48(double value, uint8_t* p) {
  // Clearing first makes every early return below leave a valid zero, since exponent byte 0 means
  // zero. NaN has no form in this format and is stored as zero too.
  std::memset(p, 0, 6);
  if (value == 0 || std::isnan(value)) return;
  bool neg = value < 0;
  double a = std::fabs(value);
  int e;
  double m = std::frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
  // a = (1 + f) * 2^(e-1); f in [0, 1)
  int exp = e - 1 + 129;
  uint64_t mant = 0;
  if (std::isfinite(a)) {
    double f = m * 2.0 - 1.0;
    mant = uint64_t(std::llround(f * double(1ull << 39)));
    if (mant >> 39) {  // rounded up to the next power of two
      mant = 0;
      ++exp;
    }
  }
  if (exp <= 0) return;  // too small for the format
  if (exp > 255 || !std::isfinite(a)) {
    // A magnitude beyond the largest exponent is stored as the largest number of the format, with
    // its sign, as there is no code for infinity.
    exp = 255;
    mant = (1ull << 39) - 1;
  }
  p[0] = uint8_t(exp);
  for (int i = 0; i < 5; ++i) p[1 + i] = uint8_t(mant >> (8 * i));
  // The mantissa has 39 bits, so bit 7 of byte 5 is still clear and free for the sign.
  if (neg) p[5] |= 0x80;
}

// ---- dates -------------------------------------------------------------------------------------------------
namespace {

constexpr Int64 kMSecsPerDay = 86400000;

// Days since 1.1.1970 of a civil date (proleptic Gregorian).
Int64 DaysFromCivil(Int64 y, unsigned m, unsigned d) {
  // Counts years from March, so that the leap day comes last and month lengths follow one formula.
  // January and February belong to the year before. For 1.1.1970 the year is 1969, the day of the
  // year 306, and the sum comes to 719468, which the last line takes off to give 0.
  y -= m <= 2;
  const Int64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + Int64(doe) - 719468;
}

void CivilFromDays(Int64 z, Int64& y, unsigned& m, unsigned& d) {
  z += 719468;
  // The adjustment rounds towards the earlier era for negative day numbers, which keeps doe in
  // 0..146096. An era is 400 years or 146097 days, after which the calendar repeats.
  const Int64 era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // Takes off the leap days passed so far before dividing by 365; a plain division would run into
  // the next year near the end of a year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = Int64(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// A TDateTime as a day number and milliseconds of that day (Delphi's reading of negative values:
// the day is the integral part, the time the absolute fraction).
void SplitDateTime(TDateTime dt, Int64& day, Int64& ms) {
  // Infinity and NaN count as day 0, since converting them to an integer is undefined.
  if (!std::isfinite(dt)) {
    day = 0;
    ms = 0;
    return;
  }
  dt = std::clamp(dt, -693594.0, 2958466.0);  // 1.1.0001 .. 31.12.9999
  double ip;
  double frac = std::modf(dt, &ip);
  day = Int64(ip);
  // -1.25 is day -1 at 06:00, not 18:00, so the fraction is used without its sign: 21600000 ms.
  ms = Int64(std::llround(std::fabs(frac) * double(kMSecsPerDay)));
  if (ms >= kMSecsPerDay) {  // 23:59:59.9995 and later round into the next day
    ms -= kMSecsPerDay;
    ++day;
  }
}

TDateTime Compose(Int64 day, Int64 ms) {
  double t = double(ms) / double(kMSecsPerDay);
  // The inverse of SplitDateTime: the time is subtracted on days before 0, so day -1 with 21600000
  // ms gives back -1.25.
  return day < 0 ? double(day) - t : double(day) + t;
}

// Milliseconds on a linear scale (for differences and conversions).
Int64 ToLinearMs(TDateTime dt) {
  Int64 day, ms;
  SplitDateTime(dt, day, ms);
  // On this scale time runs forward on both sides of day 0. A raw TDateTime does not, because its
  // fraction grows downwards on negative days: -1.25 is -64800000 ms here.
  return day * kMSecsPerDay + ms;
}
TDateTime FromLinearMs(Int64 v) {
  // Rounds the day down for negative values, so the rest is a time from 0 up to a full day:
  // -64800000 gives day -1 and 21600000 ms.
  Int64 day = v >= 0 ? v / kMSecsPerDay : -((-v + kMSecsPerDay - 1) / kMSecsPerDay);
  return Compose(day, v - day * kMSecsPerDay);
}

constexpr Int64 kDelta1970 = 25569;   // days from 30.12.1899 to 1.1.1970
constexpr Int64 kDelta1601 = 109205;  // days from 1.1.1601 to 30.12.1899

const char* const kShortMonth[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonth[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
const char* const kShortDay[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDay[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

String Pad(Int64 v, int width) {
  String s = Int64ToStr(v);
  if (int(s.size()) < width) s.insert(0, size_t(width) - s.size(), u'0');
  return s;
}

}  // namespace

bool IsLeapYear(Word year) { return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0); }
Word DaysInAMonth(Word year, Word month) {
  static const Word kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The 0 for a bad month also guards the array index; as a day count it admits no day.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}
bool TryEncodeDate(Word year, Word month, Word day, TDateTime& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month))
    return false;
  // The civil day number starts at 1.1.1970, so that day encodes as 25569. date is left as it was
  // when the check fails.
  date = double(DaysFromCivil(year, month, day) + kDelta1970);
  return true;
}
bool TryEncodeTime(Word hour, Word min, Word sec, Word msec, TDateTime& time) {
  if (hour >= 24 || min >= 60 || sec >= 60 || msec >= 1000) return false;
  time = double((Int64(hour) * 3600 + min * 60 + sec) * 1000 + msec) / double(kMSecsPerDay);
  return true;
}
TDateTime EncodeDate(Word year, Word month, Word day) {
  TDateTime d;
  if (!TryEncodeDate(year, month, day, d)) throw EConvertError(u"Invalid argument to date encode");
  return d;
}
TDateTime EncodeTime(Word hour, Word min, Word sec, Word msec) {
  TDateTime t;
  if (!TryEncodeTime(hour, min, sec, msec, t)) throw EConvertError(u"Invalid argument to time encode");
  return t;
}
TDateTime EncodeDateTime(Word year, Word month, Word day, Word hour, Word min, Word sec, Word msec) {
  TDateTime d = EncodeDate(year, month, day);
  TDateTime t = EncodeTime(hour, min, sec, msec);
  // Adding the time on a negative date would move the moment to another day when it is split
  // again.
  return d < 0 ? d - t : d + t;
}
void DecodeDate(TDateTime date, Word& year, Word& month, Word& day) {
  Int64 d, ms;
  // Rounds to the millisecond first, as DecodeTime does, so both agree on the day when a time just
  // before midnight rounds up.
  SplitDateTime(date, d, ms);
  Int64 y;
  unsigned m, dd;
  CivilFromDays(d - kDelta1970, y, m, dd);
  year = Word(y);
  month = Word(m);
  day = Word(dd);
}
void DecodeTime(TDateTime time, Word& hour, Word& min, Word& sec, Word& msec) {
  Int64 d, ms;
  SplitDateTime(time, d, ms);
  hour = Word(ms / 3600000);
  min = Word(ms / 60000 % 60);
  sec = Word(ms / 1000 % 60);
  msec = Word(ms % 1000);
}
void DecodeDateTime(TDateTime dt, Word& year, Word& month, Word& day, Word& hour, Word& min, Word& sec,
                    Word& msec) {
  DecodeDate(dt, year, month, day);
  DecodeTime(dt, hour, min, sec, msec);
}
// Returns 1 for Sunday to 7 for Saturday. The remainder is lifted by 7 because % is negative for
// days before 0: day -1 gives (-1 + 13) % 7 = 5, thus 6, a Friday.
int DayOfWeek(TDateTime date) {
  Int64 d, ms;
  SplitDateTime(date, d, ms);
  // 30.12.1899 was a Saturday (7)
  Int64 r = ((d % 7) + 7 + 6) % 7;  // 0 Sunday
  return int(r) + 1;
}
Word YearOf(TDateTime dt) {
  Word y, m, d;
  DecodeDate(dt, y, m, d);
  return y;
}
Word MonthOf(TDateTime dt) {
  Word y, m, d;
  DecodeDate(dt, y, m, d);
  return m;
}
Word DayOf(TDateTime dt) {
  Word y, m, d;
  DecodeDate(dt, y, m, d);
  return d;
}

TDateTime Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t t = ts.tv_sec;
  tm lt;
  localtime_r(&t, &lt);
  TDateTime d = EncodeDate(Word(lt.tm_year + 1900), Word(lt.tm_mon + 1), Word(lt.tm_mday));
  // A leap second may be reported as 60; held at 59 it keeps the milliseconds below a full day.
  Int64 ms = (Int64(lt.tm_hour) * 3600 + lt.tm_min * 60 + std::min(lt.tm_sec, 59)) * 1000 + ts.tv_nsec / 1000000;
  return Compose(Int64(d), ms);
}
// Date and Time each read the clock, so a pair of calls around midnight can mix two days. Code
// that needs both should split one Now.
TDateTime Date() { return DateOf(Now()); }
TDateTime Time() { return TimeOf(Now()); }
TDateTime DateOf(TDateTime dt) {
  Int64 d, ms;
  SplitDateTime(dt, d, ms);
  // Returns the rounded day of SplitDateTime, so DateOf and TimeOf fit together even just before
  // midnight.
  return double(d);
}
TDateTime TimeOf(TDateTime dt) {
  Int64 d, ms;
  SplitDateTime(dt, d, ms);
  return double(ms) / double(kMSecsPerDay);
}

String DateToStr(TDateTime dt) { return FormatDateTime(u"dd.mm.yyyy", dt); }
String TimeToStr(TDateTime dt) { return FormatDateTime(u"hh:nn:ss", dt); }
String DateTimeToStr(TDateTime dt) { return FormatDateTime(u"dd.mm.yyyy hh:nn:ss", dt); }

namespace {

// Reads an unsigned number of up to maxDigits digits; returns its digit count (0 when none).
int ReadNum(const String& s, size_t& i, int maxDigits, int& value) {
  // Stops after maxDigits even if more digits follow; the next one then fails the caller's test
  // for a separator or the end. i moves past what was read.
  int n = 0;
  value = 0;
  while (i < s.size() && s[i] >= u'0' && s[i] <= u'9' && n < maxDigits) {
    value = value * 10 + (s[i] - u'0');
    ++i;
    ++n;
  }
  return n;
}

bool ParseDatePart(const String& s, size_t& i, TDateTime& date) {
  int a, b, c;
  int na = ReadNum(s, i, 4, a);
  if (na == 0 || i >= s.size()) return false;
  char16_t sep = s[i];
  if (sep != u'.' && sep != u'/' && sep != u'-') return false;
  ++i;
  // Both separators must be the same, so "1.2/2000" is refused.
  if (ReadNum(s, i, 2, b) == 0 || i >= s.size() || s[i] != sep) return false;
  ++i;
  int nc = ReadNum(s, i, 4, c);
  if (nc == 0) return false;
  int y, m, d;
  // Four digits in front mean year, month, day; otherwise the order is day, month, year, whatever
  // the separator.
  if (na == 4) {  // year first (ISO)
    y = a, m = b, d = c;
    if (nc > 2) return false;
  } else {
    if (na > 2) return false;
    d = a, m = b, y = c;
    if (nc <= 2) {  // two-digit year: within 50 years of this year
      int thisYear = YearOf(Now());
      int century = thisYear / 100 * 100;
      // Tries the current century and then shifts into the window from 49 years back to 50 ahead.
      // If this year is 2030, "81" starts as 2081 and becomes 1981, while "80" stays 2080. The
      // second shift matters late in a century: in 2090, "10" becomes 2110.
      y += century;
      if (y > thisYear + 50) y -= 100;
      if (y <= thisYear - 50) y += 100;
    } else if (nc == 3) {
      return false;
    }
  }
  return TryEncodeDate(Word(y), Word(m), Word(d), date);
}

bool ParseTimePart(const String& s, size_t& i, TDateTime& time) {
  int h, n = 0, sec = 0, ms = 0;
  if (ReadNum(s, i, 2, h) == 0) return false;
  if (i >= s.size() || s[i] != u':') return false;
  ++i;
  if (ReadNum(s, i, 2, n) == 0) return false;
  if (i < s.size() && s[i] == u':') {
    ++i;
    if (ReadNum(s, i, 2, sec) == 0) return false;
    if (i < s.size() && s[i] == u'.') {
      ++i;
      size_t st = i;
      if (ReadNum(s, i, 3, ms) == 0) return false;
      // Fewer than three digits are a decimal fraction, so ".5" is scaled to 500 ms and not read
      // as 5.
      for (size_t k = i - st; k < 3; ++k) ms *= 10;
    }
  }
  // optional AM/PM
  size_t j = i;
  while (j < s.size() && s[j] == u' ') ++j;
  if (j + 1 < s.size() + 1 && j < s.size()) {
    String rest = UpperCase(s.substr(j));
    // Anything else after the time is left unread with i before the blanks, and the callers fail
    // because i is not at the end. 12 AM is hour 0 and 12 PM stays 12.
    if (rest == u"AM" || rest == u"PM") {
      if (h < 1 || h > 12) return false;
      if (rest == u"AM" && h == 12) h = 0;
      if (rest == u"PM" && h != 12) h += 12;
      i = s.size();
    }
  }
  return TryEncodeTime(Word(h), Word(n), Word(sec), Word(ms), time);
}

}  // namespace

bool TryStrToDateTime(const String& s, TDateTime& dt) {
  String t = Trim(s);
  size_t i = 0;
  TDateTime date = 0, time = 0;
  if (!ParseDatePart(t, i, date)) {
    // The failed date attempt may have moved i, so the time is read from the start: "10:30" loses
    // its "10" to the date part before ':' is refused.
    i = 0;
    if (!ParseTimePart(t, i, time) || i != t.size()) return false;
    dt = time;
    return true;
  }
  if (i < t.size()) {
    // A date may be followed by blanks or a 'T' and then needs a complete time; a date alone means
    // midnight.
    if (t[i] != u' ' && t[i] != u'T') return false;
    while (i < t.size() && (t[i] == u' ' || t[i] == u'T')) ++i;
    if (!ParseTimePart(t, i, time)) return false;
  }
  if (i != t.size()) return false;
  dt = date < 0 ? date - time : date + time;
  return true;
}
bool TryStrToDate(const String& s, TDateTime& dt) {
  String t = Trim(s);
  size_t i = 0;
  TDateTime d;
  if (!ParseDatePart(t, i, d) || i != t.size()) return false;
  dt = d;
  return true;
}
bool TryStrToTime(const String& s, TDateTime& dt) {
  String t = Trim(s);
  size_t i = 0;
  TDateTime d;
  if (!ParseTimePart(t, i, d) || i != t.size()) return false;
  dt = d;
  return true;
}
TDateTime StrToDateTime(const String& s) {
  TDateTime d;
  if (!TryStrToDateTime(s, d)) throw EConvertError(u"'" + s + u"' is not a valid date and time");
  return d;
}
TDateTime StrToDate(const String& s) {
  TDateTime d;
  if (!TryStrToDate(s, d)) throw EConvertError(u"'" + s + u"' is not a valid date");
  return d;
}
TDateTime StrToTime(const String& s) {
  TDateTime d;
  if (!TryStrToTime(s, d)) throw EConvertError(u"'" + s + u"' is not a valid time");
  return d;
}
TDateTime StrToDateTimeDef(const String& s, TDateTime def) {
  TDateTime d;
  return TryStrToDateTime(s, d) ? d : def;
}
TDateTime StrToDateDef(const String& s, TDateTime def) {
  TDateTime d;
  return TryStrToDate(s, d) ? d : def;
}

String FormatDateTime(const String& format, TDateTime dt) {
  Word y, mo, d, h, mi, s, ms;
  DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
  int dow = DayOfWeek(dt) - 1;
  // A 12-hour clock when an am/pm token appears anywhere.
  String upper = UpperCase(format);
  // Found by searching the format in advance, because the hour token usually comes before the
  // am/pm token. The search also sees quoted text.
  bool twelve = upper.find(u"AM/PM") != String::npos || upper.find(u"A/P") != String::npos ||
                upper.find(u"AMPM") != String::npos;
  String out;
  // Tells minutes from months for 'm': it is set by an hour token and cleared by most others,
  // while literals such as ':' leave it. "hh:mm" gives minutes, and "hh:nn mm" the month, as 'n'
  // has cleared it.
  bool afterHour = false;
  size_t i = 0, n = format.size();
  // Counts how often the letter at i repeats, without regard to case, and moves i past the run;
  // the length picks the form.
  auto run = [&](char16_t c) {
    size_t k = i;
    while (k < n && AsciiUp(format[k]) == c) ++k;
    int len = int(k - i);
    i = k;
    return len;
  };
  while (i < n) {
    char16_t c = format[i];
    char16_t uc = AsciiUp(c);
    if (c == u'"' || c == u'\'') {
      size_t e = format.find(c, i + 1);
      // A quote that is not closed takes the rest of the format as literal text.
      if (e == String::npos) e = n;
      out += format.substr(i + 1, e - i - 1);
      i = e < n ? e + 1 : n;
      continue;
    }
    switch (uc) {
      case u'Y': {
        int len = run(u'Y');
        // One or two letters give the year without its century, more give at least four digits.
        out += len <= 2 ? Pad(y % 100, 2) : Pad(y, 4);
        afterHour = false;
        break;
      }
      case u'M': {
        int len = run(u'M');
        if (afterHour && len <= 2) {
          out += len == 1 ? Int64ToStr(mi) : Pad(mi, 2);
        } else if (len == 1) {
          out += Int64ToStr(mo);
        } else if (len == 2) {
          out += Pad(mo, 2);
        } else if (len == 3) {
          out += Ascii(kShortMonth[mo - 1]);
        } else {
          out += Ascii(kLongMonth[mo - 1]);
        }
        afterHour = false;
        break;
      }
      case u'D': {
        int len = run(u'D');
        switch (len) {
          case 1: out += Int64ToStr(d); break;
          case 2: out += Pad(d, 2); break;
          case 3: out += Ascii(kShortDay[dow]); break;
          case 4: out += Ascii(kLongDay[dow]); break;
          default: out += FormatDateTime(u"dd.mm.yyyy", dt); break;
        }
        afterHour = false;
        break;
      }
      case u'H': {
        int len = run(u'H');
        int hh = h;
        if (twelve) {
          // Hours 0 and 12 both show as 12, and 13 as 1.
          hh = h % 12;
          if (hh == 0) hh = 12;
        }
        out += len == 1 ? Int64ToStr(hh) : Pad(hh, 2);
        afterHour = true;
        break;
      }
      case u'N': {
        int len = run(u'N');
        out += len == 1 ? Int64ToStr(mi) : Pad(mi, 2);
        afterHour = false;
        break;
      }
      case u'S': {
        int len = run(u'S');
        out += len == 1 ? Int64ToStr(s) : Pad(s, 2);
        afterHour = false;
        break;
      }
      case u'Z': {
        int len = run(u'Z');
        out += len == 1 ? Int64ToStr(ms) : Pad(ms, 3);
        break;
      }
      case u'T': {
        int len = run(u'T');
        // The inner formats contain no 't' or 'c', so the recursion stops after one level.
        out += FormatDateTime(len == 1 ? u"hh:nn" : u"hh:nn:ss", dt);
        afterHour = false;
        break;
      }
      case u'C': {
        ++i;
        out += FormatDateTime(u"dd.mm.yyyy", dt);
        // At exactly midnight, to the millisecond, the date stands alone.
        if (TimeOf(dt) != 0) out += u" " + FormatDateTime(u"hh:nn:ss", dt);
        break;
      }
      case u'A': {
        String rest = UpperCase(format.substr(i, 5));
        bool pm = h >= 12;
        if (rest == u"AM/PM") {
          // Copies the two halves out of the format itself, so "am/pm" yields small letters and
          // "AM/PM" capitals. The "ampm" token below writes capitals in either case.
          String am = format.substr(i, 2), pmT = format.substr(i + 3, 2);
          out += pm ? pmT : am;
          i += 5;
        } else if (rest.substr(0, 3) == u"A/P") {
          out += pm ? format.substr(i + 2, 1) : format.substr(i, 1);
          i += 3;
        } else if (rest.substr(0, 4) == u"AMPM") {
          out += pm ? u"PM" : u"AM";
          i += 4;
        } else {
          out += c;
          ++i;
        }
        break;
      }
      case u'/':
        // Stands for the date separator, which is fixed as a dot here; a literal slash has to be
        // quoted.
        out += u'.';
        ++i;
        break;
      default:
        out += c;
        ++i;
        break;
    }
  }
  return out;
}

TDateTime IncDay(TDateTime dt, int days) { return IncMilliSecond(dt, Int64(days) * kMSecsPerDay); }
TDateTime IncHour(TDateTime dt, Int64 hours) { return IncMilliSecond(dt, hours * 3600000); }
TDateTime IncMinute(TDateTime dt, Int64 minutes) { return IncMilliSecond(dt, minutes * 60000); }
TDateTime IncSecond(TDateTime dt, Int64 seconds) { return IncMilliSecond(dt, seconds * 1000); }
// Goes through the linear scale, so steps also work before day 0: -1.25 is 06:00, and 12 hours
// more give -21600000 ms, which is day -1 at 18:00, or -1.75. Adding 0.5 directly would give a
// wrong moment.
TDateTime IncMilliSecond(TDateTime dt, Int64 msecs) { return FromLinearMs(ToLinearMs(dt) + msecs); }
Int64 MilliSecondsBetween(TDateTime a, TDateTime b) {
  Int64 d = ToLinearMs(a) - ToLinearMs(b);
  return d < 0 ? -d : d;
}
// Counts complete days of 24 hours, not changes of date: 23 hours apart gives 0 even across
// midnight.
Int64 DaysBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / kMSecsPerDay; }
Int64 HoursBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / 3600000; }
Int64 MinutesBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / 60000; }
Int64 SecondsBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / 1000; }
double DaySpan(TDateTime a, TDateTime b) { return double(MilliSecondsBetween(a, b)) / double(kMSecsPerDay); }

Int64 DateTimeToUnix(TDateTime dt) {
  Int64 ms = ToLinearMs(dt) - kDelta1970 * kMSecsPerDay;
  // round to the nearest second, halves away from zero
  return ms >= 0 ? (ms + 500) / 1000 : -((-ms + 500) / 1000);
}
TDateTime UnixToDateTime(Int64 seconds) { return FromLinearMs(seconds * 1000 + kDelta1970 * kMSecsPerDay); }
UInt64 DateTimeToFileTime(TDateTime dt) {
  Int64 ms = ToLinearMs(dt) + kDelta1601 * kMSecsPerDay;
  // File times count units of 100 ns from 1.1.1601, 10000 to a millisecond. Earlier moments cannot
  // be written unsigned and give 0.
  return ms < 0 ? 0 : UInt64(ms) * 10000;
}
TDateTime FileTimeToDateTime(UInt64 fileTime) {
  // Units below a millisecond are dropped by the division.
  return FromLinearMs(Int64(fileTime / 10000) - kDelta1601 * kMSecsPerDay);
}
Integer DateTimeToFileDate(TDateTime dt) {
  Word y, mo, d, h, mi, s, ms;
  DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
  // The seven year bits hold 1980 to 2107; other years give 0.
  if (y < 1980 || y > 2107) return 0;
  uint32_t date = (uint32_t(y - 1980) << 9) | (uint32_t(mo) << 5) | d;
  // Five bits hold seconds in steps of two, so an odd second is rounded down on a round trip.
  uint32_t time = (uint32_t(h) << 11) | (uint32_t(mi) << 5) | (s / 2);
  return Integer((date << 16) | time);
}
TDateTime FileDateToDateTime(Integer fileDate) {
  // From 2044 on the top bit is set and the Integer is negative; unsigned shifts keep the year
  // from being filled with sign bits.
  uint32_t v = uint32_t(fileDate);
  uint32_t date = v >> 16, time = v & 0xFFFF;
  TDateTime d, t;
  // Fields that form no real date or time give 0, the same value DateTimeToFileDate uses for years
  // out of range.
  if (!TryEncodeDate(Word((date >> 9) + 1980), Word((date >> 5) & 15), Word(date & 31), d)) return 0;
  if (!TryEncodeTime(Word(time >> 11), Word((time >> 5) & 63), Word((time & 31) * 2), 0, t)) return 0;
  return d + t;
}

int LocalTimeOffsetMinutes(TDateTime utc) {
  time_t t = time_t(DateTimeToUnix(utc));
  tm lt;
  if (!localtime_r(&t, &lt)) return 0;
  return int(lt.tm_gmtoff / 60);
}
TDateTime UTCToLocal(TDateTime utc) { return IncMinute(utc, LocalTimeOffsetMinutes(utc)); }
TDateTime LocalToUTC(TDateTime local) {
  // the offset at the UTC moment near the local one
  int off = LocalTimeOffsetMinutes(IncMinute(local, -LocalTimeOffsetMinutes(local)));
  return IncMinute(local, -off);
}
