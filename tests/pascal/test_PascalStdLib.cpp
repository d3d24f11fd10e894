// The standard library seen from scripts: string, number and date routines with the rtl's rules,
// TStringList objects shared with host handlers, and the library's errors as catchable classes.

#include <fstream>

#include "PascalTestUtil.h"
#include "pascal/PascalStdLib.h"
#include "rtl/Classes.h"
#include "support/TestSupport.h"

using pascal::Call;
using pascal::Engine;
using pascal::Value;
using pascaltest::RunScript;
using pascaltest::U8;

namespace {

// Runs short Pascal programs through an engine and compares the text they leave in the global
// OutRes with the expected text. Lib builds one library scope on first use and hands that same
// scope to later callers; RunLib puts a new Engine over it, adds OutRes and runs the program, and
// Eval turns a single expression into such a program. Tests that need host functions or variables
// build their Engine themselves and add these to its Globals before RunScript, since the script
// refers to them by name. The last test gives its file hooks to a scope of its own, so they stay
// out of the shared one.
std::shared_ptr<pascal::Scope> Lib() {
  static std::shared_ptr<pascal::Scope> lib = pascal::NewStdLibScope();
  return lib;
}

// The Engine is new for each call while the library scope is shared, so OutRes starts empty every
// time. Programs that only append, such as the bubble sorts with OutRes := OutRes + ..., depend on
// that start value.
pascaltest::Outcome RunLib(const std::string& src) {
  Engine e(Lib());
  e.Globals().AddVariable(u"OutRes", u"string", Value(String()));
  return RunScript(e, src);
}

// The expression is pasted into an assignment to a string variable, so it has to yield a string
// itself: numbers go through IntToStr or FloatToStr. Eval("Chr(65)") runs "begin OutRes :=
// Chr(65); end.".
std::string Eval(const std::string& expr) {
  return RunLib("begin OutRes := " + expr + "; end.").Text();
}

// Edge cases stand beside the plain ones. Copy clips its range instead of failing: start 0 counts
// as 1 ('ab'), a count of 100 stops at the end ('ef'), a start past the end gives an empty string.
// Round takes a half to the even neighbour, so 2.5, 3.5 and -2.6 give 2, 4 and -3, joined as
// "24-3". 2147483648 is one more than a 32-bit Integer holds, so StrToIntDef falls back to 1 while
// StrToInt64 reads it.
TEST(PascalStdLib, ExpressionTable) {
  struct Case {
    const char* Expr;
    const char* Expected;
  } cases[] = {
      {"IntToStr(Length('abc'))", "3"},
      {"Copy('abcdef', 2, 3)", "bcd"},
      {"Copy('abcdef', 0, 2)", "ab"},
      {"Copy('abcdef', 5, 100)", "ef"},
      {"Copy('abcdef', 4)", "def"},
      {"Copy('abc', 10, 1)", ""},
      {"IntToStr(Pos('cd', 'abcdcd'))", "3"},
      {"IntToStr(Pos('', 'abc'))", "0"},
      {"IntToStr(Pos('x', 'abc'))", "0"},
      {"UpperCase('aBc1')", "ABC1"},
      {"LowerCase('AbC')", "abc"},
      {"'[' + Trim(#9'  a b '#13#10) + ']'", "[a b]"},
      {"'[' + TrimLeft('  a ') + ']'", "[a ]"},
      {"'[' + TrimRight('  a ') + ']'", "[  a]"},
      {"Chr(65) + IntToStr(Ord('a'))", "A97"},
      {"StringOfChar('-', 4)", "----"},
      {"StringOfChar('-', -1)", ""},
      {"Format('<%d>', [42])", "<42>"},
      {"Format('<%s>', 'one')", "<one>"},
      {"Format('100%%', [])", "100%"},
      {"IntToStr(StrToInt(' 12') + StrToInt('$10'))", "28"},
      {"IntToStr(StrToIntDef('zz', -5))", "-5"},
      {"IntToStr(StrToIntDef('2147483648', 1)) + ' ' + IntToStr(StrToInt64('2147483648'))", "1 2147483648"},
      {"FloatToStr(1.5) + ' ' + FloatToStr(0.1 + 0.2) + ' ' + FloatToStr(100)", "1.5 0.3 100"},
      {"FormatFloat('0.00', 3.14159)", "3.14"},
      {"FormatFloat('#,##0.0', 1234567.89)", "1,234,567.9"},
      {"IntToStr(CompareText('abc', 'ABD'))", "-1"},
      {"BoolToStr(SameText('Abc', 'aBC'), True)", "True"},
      {"QuotedStr('it''s')", "'it''s'"},
      {"IntToStr(Abs(-7)) + ' ' + FloatToStr(Abs(-2.5))", "7 2.5"},
      {"IntToStr(Round(2.5)) + IntToStr(Round(3.5)) + IntToStr(Round(-2.6))", "24-3"},
      {"IntToStr(Trunc(-2.9))", "-2"},
      {"DateToStr(EncodeDate(2024, 2, 29))", "29.02.2024"},
      {"DateTimeToStr(EncodeDate(2024, 3, 1) + EncodeTime(7, 8, 9, 0))", "01.03.2024 07:08:09"},
      {"FormatDateTime('yyyy-mm-dd hh:nn', StrToDate('05.06.2023'))", "2023-06-05 00:00"},
      {"VarToStr(Null) + '|' + VarToStr(12) + '|' + VarToStr('s')", "|12|s"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
  // expression tells which row failed.
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(c.Expr), c.Expected) << c.Expr;
  }
}

// Programs as a script author writes them, each beside the output a Pascal compiler gives the
// same program under Delphi's rules: var parameters bound to items and fields, the sized integer
// types, conditional directives, the routines and string-list members of the standard library.
// (Paths are Windows paths here: IncludeTrailingPathDelimiter adds a backslash.)
TEST(PascalStdLib, ProgramsRunAsDelphiRunsThem) {
  // In the wrapping row a store keeps the low bits of the target's size: 200 + 100 = 300 becomes
  // 44 in a Byte (300 - 256), 70000 becomes 4464 in a Word (70000 - 65536), and 4294967297 becomes
  // 1 in a LongInt. The arithmetic itself is wider than its operands: b + b with b = 200 gives 400
  // in an Integer. Casts cut the same way, so Byte(500) is 244 and ShortInt(200) is -56.
  struct Case {
    // Shown when a row fails; the program text itself is not printed, so the name has to identify
    // the row.
    const char* Name;
    // Raw strings keep real line breaks, and the directives row needs them: its "// {$IFDEF
    // NEVER}" comment must end at the line's end. That directive must also not open a branch, or
    // the '7' and '!' after it would be dropped. In the row with sized items, Bump turns 250 into
    // 4 (260 - 256), but the for loop then reuses b, so the printed 255 is the loop's last value;
    // k = 6 shows that a loop up to High(Byte) ends instead of wrapping to 0.
    const char* Src;
    // In the string list row, 'b;a c;"x;y"' splits into four items because a space also separates
    // until StrictDelimiter is set; after that 'b;a c;d' gives three. The sorted list is aa, mm,
    // zz: Find puts 'mm' at 1, and for the absent 'bb' it returns False yet sets i to 1, the place
    // where it would be inserted. The "34" near the end is two counts: 3 after dupIgnore dropped
    // the second 'aa', 4 after dupAccept took it.
    const char* Expected;
  } cases[] = {
      {"bubble sort swaps items of a static array",
       R"pas(var a: array[0..4] of Integer; i, j: Integer;
procedure Swap(var x, y: Integer); var t: Integer; begin t := x; x := y; y := t; end;
begin
  a[0] := 5; a[1] := 3; a[2] := 4; a[3] := 1; a[4] := 2;
  for i := 0 to 3 do for j := 0 to 3 - i do if a[j] > a[j + 1] then Swap(a[j], a[j + 1]);
  for i := 0 to 4 do OutRes := OutRes + IntToStr(a[i]) + ' ';
end.)pas",
       "1 2 3 4 5 "},
      {"bubble sort swaps items of a dynamic array",
       R"pas(var a: array of Integer; i, j: Integer;
procedure Swap(var x, y: Integer); var t: Integer; begin t := x; x := y; y := t; end;
begin
  SetLength(a, 5); a[0] := 5; a[1] := 3; a[2] := 4; a[3] := 1; a[4] := 2;
  for i := 0 to 3 do for j := 0 to 3 - i do if a[j] > a[j + 1] then Swap(a[j], a[j + 1]);
  for i := 0 to 4 do OutRes := OutRes + IntToStr(a[i]) + ' ';
end.)pas",
       "1 2 3 4 5 "},
      {"swap of two fields of a record and of two strings",
       R"pas(type TPoint2 = record x, y: Integer; end;
var r: TPoint2; s: array[0..1] of string;
procedure Swap(var x, y: Integer); var t: Integer; begin t := x; x := y; y := t; end;
procedure SwapS(var x, y: string); var t: string; begin t := x; x := y; y := t; end;
begin
  r.x := 1; r.y := 2; Swap(r.x, r.y); s[0] := 'a'; s[1] := 'b'; SwapS(s[0], s[1]);
  OutRes := IntToStr(r.x) + ' ' + IntToStr(r.y) + ' ' + s[0] + s[1];
end.)pas",
       "2 1 ba"},
      {"swap of two rows of a 2-D array",
       R"pas(type TRow = array[0..1] of Integer;
var m: array[0..1] of TRow;
procedure SwapRows(var a, b: TRow); var t: TRow; begin t := a; a := b; b := t; end;
begin
  m[0][0] := 1; m[0][1] := 2; m[1][0] := 3; m[1][1] := 4; SwapRows(m[0], m[1]);
  OutRes := IntToStr(m[0][0]) + IntToStr(m[0][1]) + IntToStr(m[1][0]) + IntToStr(m[1][1]);
end.)pas",
       "3412"},
      {"a store of the routine into the same array and a write through the parameter both stay",
       R"pas(var g: array[0..1] of Integer;
procedure SetBoth(var x: Integer); begin g[1] := 7; x := 9; end;
begin
  SetBoth(g[0]); OutRes := IntToStr(g[0]) + IntToStr(g[1]);
end.)pas",
       "97"},
      {"a var parameter passed on reaches the item; a copy made meanwhile keeps its values",
       R"pas(type TRec = record a, b: Integer; end;
var arr: array[0..2] of Integer; r, saved: TRec; pts: array[0..1] of TRec;
procedure Inner(var x: Integer); begin x := x * 10; end;
procedure Outer(var y: Integer); begin Inner(y); y := y + 1; end;
procedure Keep(var x: Integer); begin saved := r; x := 5; end;
procedure Swap(var x, y: Integer); var t: Integer; begin t := x; x := y; y := t; end;
begin
  arr[2] := 4; Outer(arr[2]);
  r.a := 1; Keep(r.a);
  pts[0].a := 1; pts[1].a := 2; Swap(pts[0].a, pts[1].a);
  OutRes := IntToStr(arr[2]) + ' ' + IntToStr(r.a) + IntToStr(saved.a) + ' ' + IntToStr(pts[0].a) + IntToStr(pts[1].a);
end.)pas",
       "41 51 21"},
      {"DecodeDate into array items and record fields",
       R"pas(type TYmd = record y, m, d: Word; end;
var a: array[0..2] of Word; r: TYmd;
begin
  DecodeDate(EncodeDate(2024, 3, 17), a[0], a[1], a[2]);
  DecodeDate(EncodeDate(1999, 12, 31), r.y, r.m, r.d);
  OutRes := IntToStr(a[0]) + '-' + IntToStr(a[1]) + '-' + IntToStr(a[2]) + ' ' + IntToStr(r.y) + '-' + IntToStr(r.m) + '-' + IntToStr(r.d);
end.)pas",
       "2024-3-17 1999-12-31"},
      {"High and Low of the sized types",
       R"pas(var n, i: Integer;
begin
  for i := 0 to High(Byte) do n := n + 1;
  OutRes := IntToStr(n) + ' ' + IntToStr(High(Byte)) + ' ' + IntToStr(High(Word)) + ' ' + IntToStr(High(ShortInt)) + ' ' +
    IntToStr(Low(ShortInt)) + ' ' + IntToStr(High(SmallInt)) + ' ' + IntToStr(Low(SmallInt)) + ' ' + IntToStr(High(Cardinal)) + ' ' +
    IntToStr(Low(Cardinal)) + ' ' + IntToStr(High(LongInt)) + ' ' + IntToStr(Low(LongInt)) + ' ' + IntToStr(High(LongWord));
end.)pas",
       "256 255 65535 127 -128 32767 -32768 4294967295 0 2147483647 -2147483648 4294967295"},
      {"sized variables wrap as Delphi's without range checks",
       R"pas(var b: Byte; w: Word; c: Cardinal; sh: ShortInt; si: SmallInt; l: LongInt; i: Integer; i64: Int64;
begin
  b := 255; Inc(b); w := 0; Dec(w); c := 0; Dec(c); sh := 127; Inc(sh); si := -32768; Dec(si, 2);
  OutRes := IntToStr(b) + ' ' + IntToStr(w) + ' ' + IntToStr(c) + ' ' + IntToStr(sh) + ' ' + IntToStr(si);
  b := 200; b := b + 100; i := 70000; w := i; i64 := 4294967297; l := i64; i := -1; c := i;
  OutRes := OutRes + ' | ' + IntToStr(b) + ' ' + IntToStr(w) + ' ' + IntToStr(l) + ' ' + IntToStr(c);
  b := 200; i := b + b; i64 := 4294967295; c := i64; c := c + 1;
  OutRes := OutRes + ' | ' + IntToStr(i) + ' ' + IntToStr(c) + ' ' + IntToStr(Byte(i + 100)) + ' ' + IntToStr(ShortInt(i - 200)) + ' ' + IntToStr(Word(-1));
end.)pas",
       "0 65535 4294967295 -128 32766 | 44 4464 1 4294967295 | 400 0 244 -56 65535"},
      {"sized items, fields, results and var parameters keep their range",
       R"pas(type TR = record b: Byte; s: ShortInt; end;
var r: TR; a: array[0..1] of Byte; i: Integer; b: Byte; k: Integer;
function Twice(x: Integer): Byte; begin Result := x * 2; end;
procedure Bump(var v: Byte); begin v := v + 10; end;
begin
  i := 257; r.b := i; r.s := i - 128; a[1] := i + 1; b := 250; Bump(b); Bump(a[1]);
  k := 0; for b := 250 to High(Byte) do Inc(k);
  OutRes := IntToStr(r.b) + ' ' + IntToStr(r.s) + ' ' + IntToStr(a[1]) + ' ' + IntToStr(b) + ' ' + IntToStr(Twice(200)) + ' ' + IntToStr(k);
end.)pas",
       "1 -127 12 255 144 6"},
      {"IntToHex of negative integers and MaxInt",
       R"pas(begin
  OutRes := IntToHex(-1, 8) + ' ' + IntToHex(255, 4) + ' ' + IntToHex(-2, 4) + ' ' + IntToHex($7FFFFFFF, 1) + ' ' + IntToStr(MaxInt);
end.)pas",
       "FFFFFFFF 00FF FFFFFFFE 7FFFFFFF 2147483647"},
      {"conditional directives take one branch",
       R"pas(begin
  {$IFDEF NEVER} OutRes := 'A'; {$ELSE} OutRes := 'B'; {$ENDIF}
  {$DEFINE X}{$IFDEF X} OutRes := OutRes + 'x'; {$ENDIF}{$UNDEF X}{$IFNDEF X} OutRes := OutRes + 'y'; {$ENDIF}
  {$DEFINE A}
  {$IFDEF A}{$IFDEF B} OutRes := OutRes + '1'; {$ELSE} OutRes := OutRes + '2'; {$ENDIF}{$ELSE} OutRes := OutRes + '3'; {$ENDIF}
  {$IFDEF B}{$IFDEF A} OutRes := OutRes + '4'; {$ELSE} OutRes := OutRes + '5'; {$ENDIF}{$ELSE} OutRes := OutRes + '6'; {$ENDIF}
  {$IFDEF NEVER} not Pascal at all 'it''s' {$ENDIF} // {$IFDEF NEVER}
  (*$IFNDEF A*) OutRes := OutRes + '7'; (*$ENDIF*)
  {$R-}{$H+}{$MODE DELPHI} OutRes := OutRes + '!';
end.)pas",
       "Bxy26!"},
      {"math routines",
       R"pas(begin
  OutRes := BoolToStr(Odd(3), True) + BoolToStr(Odd(-4), True) + ' ' + IntToStr(Sqr(7)) + ' ' + FloatToStr(Sqr(1.5)) + ' ' +
    FloatToStr(Sin(0)) + FloatToStr(Cos(0)) + ' ' + FloatToStr(Exp(0)) + ' ' + FloatToStr(Ln(Exp(2))) + ' ' + FloatToStr(ArcTan(1) * 4) + ' ' +
    FloatToStr(Pi) + ' ' + FloatToStr(Int(-2.7)) + ' ' + IntToStr(Max(3, 7)) + IntToStr(Min(3, 7)) + ' ' + FloatToStr(Max(1, 2.5)) + ' ' +
    FloatToStr(Min(2.5, 1)) + ' ' + IntToStr(Ceil(-0.5)) + IntToStr(Floor(-0.5)) + IntToStr(Ceil(2.0)) + IntToStr(Floor(2.7)) + ' ' +
    FloatToStr(Power(2, 10)) + ' ' + FloatToStr(Power(-2, 3)) + ' ' + FloatToStr(Power(2, 0.5)) + ' ' + IntToStr(Hi($1234)) + ' ' + IntToStr(Lo($1234));
end.)pas",
       "TrueFalse 49 2.25 01 1 2 3.14159265358979 3.14159265358979 -2 73 2.5 1 0-122 1024 -8 1.4142135623731 18 52"},
      {"text routines",
       R"pas(var n: Integer;
begin
  n := 5;
  OutRes := UpCase('q') + UpCase('1') + ' ' + LeftStr('abcdef', 2) + RightStr('abcdef', 2) + LeftStr('ab', 5) + ' ' +
    ChangeFileExt('a.b.txt', '.ini') + ' ' + ChangeFileExt('noext', '.ini') + ' ' +
    FloatToStrF(3.14159, ffFixed, 15, 2) + '|' + FloatToStrF(1234567.891, ffNumber, 15, 2) + '|' + FloatToStrF(3.14159, ffGeneral, 3, 0) + '|' +
    FloatToStrF(12345.678, ffExponent, 4, 2) + ' ' + BoolToStr(TryStrToInt('42', n), True) + IntToStr(n) + BoolToStr(TryStrToInt('4x', n), True) + IntToStr(n);
end.)pas",
       "Q1 abefab a.b.ini noext.ini 3.14|1,234,567.89|3.14|1.235E+04 True42False0"},
      {"string list members",
       R"pas(var L: TStringList; o1, o2: TObject; i: Integer;
begin
  L := TStringList.Create;
  L.Delimiter := ';'; L.DelimitedText := 'b;a c;"x;y"';
  OutRes := IntToStr(L.Count) + ':' + L[0] + '|' + L[1] + '|' + L[2] + '|' + L[3];
  L.StrictDelimiter := True; L.DelimitedText := 'b;a c;d';
  OutRes := OutRes + ' ' + IntToStr(L.Count) + ':' + L[1] + ' ' + L.DelimitedText;
  L.Clear; L.BeginUpdate; L.NameValueSeparator := ':'; L.Add('k:v'); L.Add('n:m'); L.EndUpdate;
  OutRes := OutRes + ' ' + L.Values['n'] + L.ValueFromIndex[0] + L.Names[1];
  L.ValueFromIndex[0] := 'w'; OutRes := OutRes + ' ' + L[0];
  L.Clear; o1 := TObject.Create; o2 := TObject.Create;
  L.AddObject('zz', o1); L.AddObject('aa', o2); L.Add('mm');
  L.Sorted := True;
  OutRes := OutRes + ' ' + L.CommaText + ' ' + BoolToStr(L.Objects[0] = o2, True) + BoolToStr(L.Objects[2] = o1, True) + BoolToStr(L.Objects[1] = nil, True);
  if L.Find('mm', i) then OutRes := OutRes + ' found ' + IntToStr(i);
  if not L.Find('bb', i) then OutRes := OutRes + ' not ' + IntToStr(i);
  L.Duplicates := dupIgnore; L.Add('aa'); OutRes := OutRes + ' ' + IntToStr(L.Count);
  L.Duplicates := dupAccept; L.Add('aa'); OutRes := OutRes + IntToStr(L.Count);
  L.Duplicates := dupError;
  try L.Add('aa'); except OutRes := OutRes + ' dup'; end;
  L.Free; o1.Free; o2.Free;
end.)pas",
       "4:b|a|c|x;y 3:a c b;a c;d mvn k:w aa,mm,zz TrueTrueTrue found 1 not 1 34 dup"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunLib(c.Src).Text(), c.Expected) << c.Name;
  // Each doubled backslash is C++ escaping for a single one; Pascal literals have no such escapes.
  // The first path gains a delimiter, the second already ends in one and stays as it is.
  EXPECT_EQ(Eval("IncludeTrailingPathDelimiter('C:\\a') + IncludeTrailingPathDelimiter('C:\\b\\')"), "C:\\a\\C:\\b\\");
}

TEST(PascalStdLib, VarRoutinesAndRandom) {
  // Delete takes 'bc' out of 'abcdef' and Insert puts 'XY' at position 2, giving 'aXYdef'.
  // Positions outside the string raise nothing: Delete at 0 and at 5 leaves 'ab' alone, and Insert
  // at 99 appends, giving 'abz'. The counter goes 5, 6, 16, 14. Random values can't be compared
  // with a fixed text, so the script folds 200 draws into one flag and adds ' rnd' only if each
  // stayed within 0..5 and 0 <= f < 1.
  auto o = RunLib(
      "var s: string; y, m, d: Word; i, r: Integer; f: Double; ok: Boolean; begin "
      "s := 'abcdef'; Delete(s, 2, 2); Insert('XY', s, 2); OutRes := s; "
      "s := 'ab'; Delete(s, 0, 1); Delete(s, 5, 1); Insert('z', s, 99); OutRes := OutRes + ' ' + s; "
      "DecodeDate(EncodeDate(1999, 12, 31), y, m, d); OutRes := OutRes + ' ' + IntToStr(y) + '/' + IntToStr(m) + '/' + IntToStr(d); "
      "i := 5; Inc(i); Inc(i, 10); Dec(i, 2); OutRes := OutRes + ' ' + IntToStr(i); "
      "Randomize; ok := True; for i := 1 to 200 do begin r := Random(6); f := Random; "
      "if (r < 0) or (r > 5) or (f < 0) or (f >= 1) then ok := False; end; "
      "if ok then OutRes := OutRes + ' rnd'; "
      "if Now >= Date then OutRes := OutRes + ' now'; end.");
  EXPECT_EQ(o.Text(), "aXYdef abz 1999/12/31 14 rnd now");
}

TEST(PascalStdLib, FormatWithArrayArguments) {
  // Variant items let one array carry integers, strings and a float, and A[2] changes from integer
  // to float between the two calls. Precision pads an integer with zeros (7 becomes 007), the
  // minus sign pads on the right ('ab' plus two spaces), and %5.2f fills 3.14 up to five
  // characters, hence the space before it in the result.
  auto o = RunLib(
      "var A: array of Variant; begin SetLength(A, 3); A[0] := 7; A[1] := 'ab'; A[2] := 255; "
      "OutRes := Format('%.3d|%-4s|%x', A); A[0] := 42; A[1] := 'x'; A[2] := 3.14159; "
      "OutRes := OutRes + ' ' + Format('%d-%s-%5.2f', A); end.");
  EXPECT_EQ(o.Text(), "007|ab  |FF 42-x- 3.14");
}

TEST(PascalStdLib, ErrorsAreCatchableWithPositions) {
  // StrToInt of bad text raises EConvertError, which except catches by class
  auto o = RunLib(
      "var i: Integer; begin try i := StrToInt('12a'); except on E: EConvertError do OutRes := 'conv:' + E.Message; "
      "on E: Exception do OutRes := 'other'; end; end.");
  // A caught error must leave the run itself successful. ASSERT stops here otherwise, as the
  // checks of Out below would mean nothing.
  ASSERT_TRUE(o.Ran) << o.Text();
  // rfind with position 0 can match only at the very start, so this is a prefix test: the
  // EConvertError handler ran, not the general one after it, which would have left 'other'.
  EXPECT_EQ(o.Out.rfind("conv:", 0), 0u) << o.Out;
  EXPECT_NE(o.Out.find("12a"), std::string::npos) << o.Out;

  auto m = RunLib("begin try EncodeDate(2023, 2, 30); except OutRes := ExceptionMessage; end; end.");
  // A bare except has no exception variable, so the script reads the text through
  // ExceptionMessage. The wording is left open; it just must not be empty.
  ASSERT_TRUE(m.Ran) << m.Text();
  EXPECT_FALSE(m.Out.empty());

  // uncaught: the run ends with the message and the position of the call
  auto u = RunLib("var i: Integer;\nbegin\n  i := 1;\n  i := StrToInt('x');\nend.");
  EXPECT_FALSE(u.Ran);
  EXPECT_EQ(u.Pos.substr(0, 2), "4:") << u.Text();
  EXPECT_NE(u.Error.find("'x'"), std::string::npos) << u.Error;

  auto f = RunLib("begin OutRes := Format('%d', ['text']); end.");
  EXPECT_FALSE(f.Ran);
  // Index 3 of an empty list raises an error the script can catch by class, and L.Free after the
  // try block still runs.
  auto l = RunLib("var L: TStringList; begin L := TStringList.Create; try OutRes := L[3]; "
               "except on E: EStringListError do OutRes := 'list'; end; L.Free; end.");
  EXPECT_EQ(l.Text(), "list");
  // L is declared but never created, so the call on it has to end the run as a script error and
  // leave the host process alive.
  auto n = RunLib("var L: TStringList; begin L.Add('x'); end.");
  EXPECT_FALSE(n.Ran);
}

TEST(PascalStdLib, StringListRoundTrip) {
  // After the insert the list is c, b, a=1, x y, and CommaText quotes the item with a space.
  // Delete(0) moves a=1 to index 1, where IndexOf finds it although it is asked for 'A=1'; "11a"
  // is that index, the value 1 and the name a. Assigning Values['k'] for a missing name appends
  // k=v. M sorts as it is filled, so q lands at index 1. The final "20" is M's two lines followed
  // by L's count after Clear.
  auto o = RunLib(
      "var L, M: TStringList; begin L := TStringList.Create; "
      "L.Add('b'); L.Add('a=1'); L.Insert(0, 'c'); L.Add('x y'); "
      "OutRes := IntToStr(L.Count) + ' ' + L[0] + L.Strings[1] + ' ' + L.CommaText; "
      "L.Delete(0); OutRes := OutRes + ' ' + IntToStr(L.IndexOf('A=1')) + L.Values['a'] + L.Names[1]; "
      "L.Values['k'] := 'v'; L[0] := 'B'; "
      "OutRes := OutRes + ' [' + L.Text + ']'; "
      "M := TStringList.Create; M.Sorted := True; M.CommaText := 'q,\"s t\",a'; "
      "OutRes := OutRes + ' ' + M.CommaText + IntToStr(M.IndexOf('q')); "
      "M.Text := 'l1'#13#10'l2'; OutRes := OutRes + ' ' + IntToStr(M.Count); "
      "L.Clear; OutRes := OutRes + IntToStr(L.Count); L.Free; M.Free; end.");
  EXPECT_EQ(o.Text(), "4 cb c,b,a=1,\"x y\" 11a [B\r\na=1\r\nx y\r\nk=v\r\n] a,q,\"s t\"1 20");
}

TEST(PascalStdLib, HostSeesTheSameList) {
  Engine e(Lib());
  e.Globals().AddVariable(u"OutRes", u"string", Value(String()));
  // The declaration is Pascal text, and a parameter of type TStrings accepts a TStringList. The
  // handler works on the list through a plain pointer and does not delete it.
  e.Globals().AddFunction(u"procedure FillList(AList: TStrings)", [](Call& c) {
    TStringList* l = pascal::StringListOf(c[0]);
    // The count is taken before the item is added, so the number in the text is the length the
    // host saw: 1 for the script's own list, 2 for HostList.
    l->Add(u"from host " + IntToStr(l->Count()));
    return Value();
  });
  // The host keeps its own shared_ptr, so it can look at the list after the script has run. The
  // script frees L, which it created, but not HostList.
  auto shared = std::make_shared<TStringList>();
  shared->Add(u"native");
  e.Globals().AddVariable(u"HostList", u"TStringList", pascal::NewStringListObject(e.Globals(), shared));
  auto o = RunScript(e,
                     "var L: TStringList; begin L := TStringList.Create; L.Add('s'); FillList(L); "
                     "OutRes := L.CommaText; HostList.Add('script'); FillList(HostList); L.Free; end.");
  EXPECT_EQ(o.Text(), "s,\"from host 1\"");
  // Items from the host's setup, the script and the handler stand in the order they were added,
  // which shows that all three worked on one list and not on copies.
  EXPECT_EQ(U8(shared->CommaText()), "native,script,\"from host 2\"");
  // a non-list object is refused
  auto bad = RunScript(e, "var C: TComponent; begin C := TComponent.Create(nil); FillList(C); end.");
  // Refusal may come at compile time or during the run; either one passes.
  EXPECT_FALSE(bad.Compiled && bad.Ran);
}

TEST(PascalStdLib, DialogTypesAndObjects) {
  Engine e(Lib());
  e.Globals().AddVariable(u"OutRes", u"string", Value(String()));
  std::string seen;
  // The host supplies the function, while the types in its declaration and the mr and mb names
  // come from the library scope beneath the engine's globals.
  e.Globals().AddFunction(u"function MessageDlg(Msg: string; DlgType: TMsgDlgType; Buttons: TMsgDlgButtons; HelpCtx: Longint): Integer",
                          [&seen](Call& c) {
                            seen = U8(c[0].AsString()) + " " + std::to_string(c[1].AsInteger()) + " ";
                            // Writes the set as one digit per member, in order of the ordinals.
                            // mbYes and mbNo are the first two, so [mbYes, mbNo] reads as "11" and
                            // nine zeros.
                            for (int i = 0; i < 11; ++i) seen += c[2].SetBits()[size_t(i)] ? "1" : "0";
                            // The script compares this result with mrYes, so 'yes' in OutRes
                            // depends on both being the same number.
                            return Value(6);
                          });
  auto o = RunScript(e,
                     "var C, D: TComponent; begin if MessageDlg('q', mtConfirmation, [mbYes, mbNo], 0) = mrYes then "
                     "OutRes := 'yes'; C := TComponent.Create(nil); D := TComponent.Create(C); "
                     "if Assigned(C) and Assigned(D) and not Assigned(nil) then OutRes := OutRes + ' ' + D.ClassName; "
                     "D.Free; C.Free; try raise Exception.Create('boom'); except OutRes := OutRes + ' ' + ExceptionMessage; end; "
                     "OutRes := OutRes + ' ' + IntToStr(mrOk) + IntToStr(mrCancel); end.");
  // The closing "12" is mrOk (1) and mrCancel (2) side by side, not twelve.
  EXPECT_EQ(o.Text(), "yes TComponent boom 12");
  EXPECT_EQ(seen, "q 3 11000000000");
}

TEST(PascalStdLib, LoadAndSaveFiles) {
  testsupport::TempDir dir;
  std::string path = dir / "list.txt";
  {
    // The inner block closes the stream, so the bytes are on disk before the script loads them.
    // Binary mode keeps the mixed line ends exactly as written.
    std::ofstream f(path, std::ios::binary);
    f << "one\r\ntwo\nthree";
  }
  std::string out = dir / "out.txt";
  // Both paths are pasted into Pascal literals, so a quote character in them would end the literal
  // early.
  auto o = RunLib("var L: TStringList; begin L := TStringList.Create; L.LoadFromFile('" + path +
               "'); OutRes := IntToStr(L.Count) + L[2]; L.Add('four'); L.SaveToFile('" + out +
               "'); L.Free; end.");
  EXPECT_EQ(o.Text(), "3three");
  std::ifstream in(out, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Saving ends every line with CR LF, the last one too, whatever the loaded file used: 'two' came
  // in with a bare LF and 'three' with no line end at all.
  EXPECT_EQ(text, "one\r\ntwo\r\nthree\r\nfour\r\n");
  auto missing = RunLib("var L: TStringList; begin L := TStringList.Create; try L.LoadFromFile('" + path +
                     ".none'); except on E: EFOpenError do OutRes := 'open'; end; L.Free; end.");
  EXPECT_EQ(missing.Text(), "open");
}

// The file a list is saved to is the host's to name; it hears of one not written, and the script
// gets the error all the same. A list is loaded from the name as given.
TEST(PascalStdLib, TheHostNamesTheFileAListIsSavedTo) {
  testsupport::TempDir dir;
  const std::string base = dir.path();
  // Both hooks capture these by reference, so they must outlive the script run below.
  std::vector<String> named, notWritten;
  pascal::StdLibFiles files;
  files.OutputName = [&](const String& AName) {
    named.push_back(AName);
    // substr(4) drops the "out:" prefix without looking at it, so each name saved here has to
    // start with those four characters: "out:a.txt" becomes a.txt under base.
    return UTF8ToString(base + "/") + AName.substr(4);  // "out:x" is the folder's file x
  };
  files.OutputNotWritten = [&](const String& AName) { notWritten.push_back(AName); };
  Engine e(pascal::NewStdLibScope(files));
  e.Globals().AddVariable(u"OutRes", u"string", Value(String()));
  auto o = RunScript(e,
                     "var L: TStringList; begin L := TStringList.Create; L.Add('a'); "
                     "L.SaveToFile('out:a.txt'); "
                     "try L.SaveToFile('out:none/b.txt'); except on E: EFCreateError do "
                     "OutRes := 'create'; end; "
                     "try L.LoadFromFile('out:a.txt'); except on E: EFOpenError do "
                     "OutRes := OutRes + ' open'; end; L.Free; end.");
  // The second save fails because the folder 'none' does not exist. The load fails because its
  // name skips OutputName: 'out:a.txt' is looked up literally, although a.txt was just written
  // under base.
  EXPECT_EQ(o.Text(), "create open");
  EXPECT_EQ(testsupport::ReadHostFile(base + "/a.txt"), "a\r\n");
  // Two entries for two saves: the load does not ask the hook.
  EXPECT_EQ(named, (std::vector<String>{u"out:a.txt", u"out:none/b.txt"}));
  // The hook hears the name the host chose, not the script's 'out:none/b.txt', and hears nothing
  // about the save that worked.
  EXPECT_EQ(notWritten, (std::vector<String>{UTF8ToString(base + "/none/b.txt")}));
}

}  // namespace
