// The language: expressions with Pascal's precedence and the variant conversions, every statement,
// routines with var, const and default parameters, sets, arrays and records.

#include "PascalTestUtil.h"

using pascaltest::RunScript;

namespace {

// One row of a test table. A row passes when the script made from Src leaves exactly Expected in
// OutRes, so each table is plain data and a new row needs no further code.
struct Case {
  // Only labels a failed row in the test output; it has no effect on the run.
  const char* Name;
  // Either a bare expression or a whole program, depending on the table. The first table passes it
  // through Expr, the others hand it to RunScript as it is, so a row cannot be moved between them
  // without adding or removing the begin and end around it.
  const char* Src;
  // The comparison is made on text, so a boolean is written True, a float in the engine's own
  // notation such as 1E21, and a script that assigns nothing expects an empty string.
  const char* Expected;
};

// Makes a program whose only statement assigns the expression to OutRes. No parentheses are put
// around e, so precedence is settled by the script's parser alone: "1 + 2 * 3" becomes "begin
// OutRes := 1 + 2 * 3; end.". The assignment also brings in the conversion of the result to text,
// which the number and boolean rows depend on.
std::string Expr(const std::string& e) { return "begin OutRes := " + e + "; end."; }

// Every row is a single expression, so a failure points at an operator, a literal form or a
// conversion and not at a statement. Operands are mostly chosen so that another rule would give
// another text: adding before multiplying would turn the first row into 9, and rounding down
// instead of towards zero would turn -7 div 2 into -4.
TEST(PascalLanguage, ExpressionsAndConversions) {
  // Some rows pack several results into one number. The bitwise row gives 8 + 15 * 100 + 4 * 10000
  // = 41508, and the div and mod row 3 * 10 + 2 = 32. With + the operands decide: '5' + 3 adds to
  // 8 because the text reads as a number, while 'is ' + (1 < 2) joins. 0.1 + 0.2 must print as
  // 0.3, so float text is rounded and does not show the last binary digits. $FFFFFFFF must stay
  // 4294967295 and not become -1, and one past the largest int64 wraps to the smallest.
  const Case cases[] = {
      {"precedence mul over add", "1 + 2 * 3", "7"},
      {"parentheses", "(1 + 2) * 3", "9"},
      {"unary minus", "-2 * -3", "6"},
      {"div and mod", "17 div 5 * 10 + 17 mod 5", "32"},
      {"negative div truncates", "-7 div 2", "-3"},
      {"slash is float", "7 / 2", "3.5"},
      {"float text", "0.1 + 0.2", "0.3"},
      {"big float text", "1e20 * 10", "1E21"},
      {"small float text", "0.000015", "1.5E-5"},
      {"hex literal", "$FF + $10", "271"},
      {"cardinal stays exact", "$FFFFFFFF", "4294967295"},
      {"cardinal arithmetic", "4294967295 + 1", "4294967296"},
      {"shl shr", "(1 shl 10) + (256 shr 4)", "1040"},
      {"bitwise and or xor", "(12 and 10) + (12 or 3) * 100 + (5 xor 1) * 10000", "41508"},
      {"not binds tighter than and", "not False and True", "True"},
      {"boolean or of comparisons", "(1 < 2) or (2 < 1)", "True"},
      {"comparison chain with and", "(1 = 1) and (2 <> 3)", "True"},
      {"string concat", "'ab' + 'cd'", "abcd"},
      {"quote escape", "'it''s'", "it's"},
      {"char codes joined", "'a'#66'c'#$44", "aBcD"},
      {"string compare", "'abc' < 'abd'", "True"},
      {"string compare is case sensitive", "'a' = 'A'", "False"},
      {"string index 1-based", "'hello'[2]", "e"},
      {"integer to string concat via IntToStr", "'n=' + IntToStr(42)", "n=42"},
      {"text that is a number adds", "'5' + 3", "8"},
      {"text and boolean join", "'is ' + (1 < 2)", "is True"},
      {"mixed int float", "1 + 0.5", "1.5"},
      {"ord and chr", "Chr(Ord('A') + 2)", "C"},
      {"length of string", "Length('abcdef')", "6"},
      {"true literal", "True", "True"},
      {"in set of chars", "'b' in ['a'..'c']", "True"},
      {"not in set", "'z' in ['a'..'c', 'x']", "False"},
      {"int64 range", "9223372036854775807", "9223372036854775807"},
      {"int64 wraps without fault", "9223372036854775807 + 1", "-9223372036854775808"},
      {"succ pred", "Succ(5) * Pred(5)", "24"},
      {"real comparison", "2.5 > 2", "True"},
      {"typecast integer of char", "Integer('A')", "65"},
      {"typecast char of integer", "Char(97)", "a"},
  };
  for (const auto& c : cases) {
    auto o = RunScript(Expr(c.Src));
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row, each
    // with its label and expression.
    EXPECT_EQ(o.Text(), c.Expected) << c.Name << ": " << c.Src;
  }
}

// A zero character must count as an ordinary character in literals, in Length, in indexing and in
// the value handed back to the host. Code that treats strings as zero-terminated would cut them
// short at that point.
TEST(PascalLanguage, ZeroCharactersStayInsideStrings) {
  // The literal 'a'#0'b' is one string of three characters. Indexes start at 1, so s[2] is the
  // zero character with Ord 0 and s[3] is the b after it, which gives 3:0:b.
  auto o = RunScript(
      "var s: string; begin s := 'a'#0'b'; OutRes := IntToStr(Length(s)) + ':' + IntToStr(Ord(s[2])) + "
      "':' + s[3]; end.");
  EXPECT_EQ(o.Text(), "3:0:b");
  // This half keeps its own engine, so that OutRes can be read from it as a String after the run,
  // with the zero character still inside the value.
  pascal::Engine e;
  pascaltest::AddHelpers(e.Globals());
  auto r = pascaltest::RunScript(e, "begin OutRes := 'x'#0'y'; end.");
  // ASSERT stops the test here if the script did not run, since the value read below would then
  // say nothing about the literal.
  ASSERT_TRUE(r.Ran);
  // The length 3 must be given: a length found by scanning the literal would stop at the zero and
  // compare against "x" alone.
  EXPECT_EQ(e.GetVariable(u"OutRes").AsString(), String(u"x\0y", 3));
}

// Builds a value nested 300000 levels deep and lets it go again. Freeing it with one nested call
// per level could exhaust the stack, so this guards the way array values release their items.
TEST(PascalLanguage, DeeplyNestedValuesAreFreed) {
  // a[0] := a stores the value a had before the assignment, not a reference to itself. Each pass
  // therefore wraps the previous array in one more level instead of making a cycle.
  auto o = RunScript(
      "var a: array of variant; i: integer; begin for i := 1 to 300000 do begin SetLength(a, 1); a[0] := a; end; "
      "OutRes := 'ok'; end.");
  // The comparison only shows that the script got to its end. A stack overflow while the nest is
  // freed would bring down the whole test program rather than fail this line.
  EXPECT_EQ(o.Text(), "ok");
}

// In the grammar each "else if" is an if statement inside the else of the one before, so 2000 of
// them nest 2000 deep although they read as a flat list. The source is generated, and i is set to
// 1999 so that all the earlier conditions are false and only the last one holds.
TEST(PascalLanguage, LongElseIfChains) {
  std::string src = "var i: integer; begin i := 1999; ";
  // Every piece ends in "else ", so the next piece, or the closing statement after the loop,
  // becomes its else branch. The text begins "if i = 0 then OutRes := 'b0' else if i = 1 then
  // ...".
  for (int k = 0; k < 2000; ++k) src += "if i = " + std::to_string(k) + " then OutRes := 'b" + std::to_string(k) + "' else ";
  // Gives the last else its statement. Seeing 'none' as the result would mean that the branch for
  // 1999 was missed.
  src += "OutRes := 'none'; end.";
  EXPECT_EQ(RunScript(src).Text(), "b1999");
}

// Here the type of the variable decides: a value is converted when it is stored, and later reads
// see the converted value. A variant instead takes on the type of whatever is assigned to it.
TEST(PascalLanguage, VariableConversions) {
  // 2.5 stored in an integer gives 2, since a half goes to the even neighbour; rounding halves up
  // would give 3. An unassigned variant converts to the zero value of the target type: 0, an empty
  // string or False. In the variant row v goes from 5 to 6, is copied to OutRes as text, and then
  // holds 'x', giving 6x. The last row changes b after b := a and must leave a alone, so the
  // result is oneOne; with a shared buffer it would be OneOne.
  const Case cases[] = {
      {"int to string var", "var s: string; begin s := 12; OutRes := s + '!'; end.", "12!"},
      {"string to int var", "var i: integer; begin i := '40'; OutRes := IntToStr(i + 2); end.", "42"},
      {"float to int rounds to even", "var i: integer; begin i := 2.5; OutRes := IntToStr(i); end.", "2"},
      {"empty variant is 0", "var v: variant; i: integer; begin i := v; OutRes := IntToStr(i + 1); end.", "1"},
      {"empty variant is ''", "var v: variant; s: string; begin s := v; OutRes := '[' + s + ']'; end.", "[]"},
      {"empty variant is false", "var v: variant; b: boolean; begin b := v; OutRes := b; end.", "False"},
      {"variant holds what it gets",
       "var v: variant; begin v := 5; v := v + 1; OutRes := v; v := 'x'; OutRes := OutRes + v; end.", "6x"},
      {"boolean to string", "var b: boolean; begin b := 3 > 2; OutRes := b; end.", "True"},
      {"dword keeps 32-bit values", "var d: dword; begin d := $FFFFFFFF; OutRes := d; end.", "4294967295"},
      {"char var", "var c: char; begin c := 'x'; c := Chr(Ord(c) + 1); OutRes := c; end.", "y"},
      {"string char assignment",
       "var s: string; begin s := 'abc'; s[2] := 'X'; OutRes := s; end.", "aXc"},
      {"strings are values",
       "var a, b: string; begin a := 'one'; b := a; b[1] := 'O'; OutRes := a + b; end.", "oneOne"},
  };
  // The message carries only the label, so labels should stay distinct within a table.
  for (const auto& c : cases) EXPECT_EQ(RunScript(c.Src).Text(), c.Expected) << c.Name;
}

// Control flow is checked by the trace it leaves: branches and loop passes append to OutRes or
// overwrite it, so both a wrong path and a wrong order change the text. Several rows append
// without assigning first, so they depend on OutRes being empty when the script starts. Others
// count from an integer that was never set, which has to begin at 0.
TEST(PascalLanguage, Statements) {
  const Case cases[] = {
      {"if else", "begin if 1 > 2 then OutRes := 'a' else OutRes := 'b'; end.", "b"},
      {"dangling else binds inner",
       "begin OutRes := '-'; if True then if False then OutRes := 'x' else OutRes := 'y'; end.", "y"},
      {"case with ranges and else",
       "var i: integer; begin for i := 1 to 7 do case i of 1: OutRes := OutRes + 'a'; 2, 3: OutRes := OutRes + 'b'; "
       "4..5: OutRes := OutRes + 'c'; else OutRes := OutRes + '?'; end; end.",
       "abbcc??"},
      {"case of strings", "begin case 'yes' of 'no': OutRes := '0'; 'yes': OutRes := '1'; end; end.", "1"},
      {"for to", "var i: integer; begin for i := 1 to 5 do OutRes := OutRes + IntToStr(i); end.", "12345"},
      {"for downto", "var i: integer; begin for i := 3 downto 1 do OutRes := OutRes + IntToStr(i); end.", "321"},
      {"for empty range", "var i: integer; begin OutRes := 'x'; for i := 5 to 1 do OutRes := 'y'; end.", "x"},
      {"for over chars", "var c: char; begin for c := 'a' to 'e' do OutRes := OutRes + c; end.", "abcde"},
      {"while", "var i: integer; begin i := 0; while i < 10 do i := i + 3; OutRes := IntToStr(i); end.", "12"},
      {"repeat", "var i: integer; begin i := 0; repeat Inc(i); until i >= 4; OutRes := IntToStr(i); end.", "4"},
      {"break and continue",
       "var i: integer; begin for i := 1 to 10 do begin if i mod 2 = 0 then Continue; if i > 7 then Break; "
       "OutRes := OutRes + IntToStr(i); end; end.",
       "1357"},
      {"break in while", "var i: integer; begin while True do begin Inc(i); if i = 3 then Break; end; OutRes := IntToStr(i); end.",
       "3"},
      {"exit from main block", "begin OutRes := 'a'; Exit; OutRes := 'b'; end.", "a"},
      {"inc dec with step",
       "var i: integer; begin i := 10; Inc(i, 5); Dec(i); Dec(i, 2); OutRes := IntToStr(i); end.", "12"},
      {"try except catches run-time error",
       "var i: integer; begin i := 0; try i := 10 div i; OutRes := 'no'; except OutRes := 'caught'; end; end.", "caught"},
      {"exception message in handler",
       "begin try raise Exception.Create('boom'); except on E: Exception do OutRes := E.Message; end; end.", "boom"},
      {"ExceptionMessage", "begin try raise Exception.Create('bad'); except OutRes := ExceptionMessage; end; end.", "bad"},
      {"try finally runs", "begin try OutRes := 'a'; finally OutRes := OutRes + 'f'; end; end.", "af"},
      {"finally runs on exit",
       "procedure P; begin try Exit; finally OutRes := 'fin'; end; OutRes := 'after'; end; begin P; end.", "fin"},
      {"finally then except outside",
       "begin try try raise Exception.Create('x'); finally OutRes := 'f'; end; except OutRes := OutRes + 'e'; end; end.",
       "fe"},
      {"re-raise", "begin try try raise Exception.Create('in'); except raise; end; except on E: Exception do OutRes := 'again ' + E.Message; end; end.",
       "again in"},
      {"handler for a class only",
       "begin try try raise Exception.Create('x'); except on E: TObject do OutRes := 'obj'; end; except OutRes := 'outer'; end; end.",
       "obj"},
      {"comments of three kinds", "begin { a } (* b *) OutRes := 'ok'; // c\n end.", "ok"},
      {"keywords case insensitive", "BEGIN outres := 'ok' END.", "ok"},
      {"text after end. ignored", "begin OutRes := 'ok'; end. this is { not pascal ' at all", "ok"},
      {"program header and uses", "program X; uses Classes, SysUtils; begin OutRes := 'ok'; end.", "ok"},
      {"declarations only compile to an empty main", "procedure P; begin end;", ""},
      {"declarations completed with a main block by the host",
       "function Check: integer; begin Result := 3; end; begin OutRes := IntToStr(Check); end.", "3"},
      {"CR line ends", "begin\rOutRes := 'r';\r\nend.", "r"},
      {"empty statements", "begin ;;; OutRes := 'e';; end.", "e"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunScript(c.Src).Text(), c.Expected) << c.Name;
}

// Covers how calls bind arguments and frames: defaults fill missing trailing arguments, var
// parameters write through to the caller's variable even across two calls, and value parameters
// leave it unchanged. Nested routines must reach the frame of the enclosing call, and each call
// must get fresh locals.
TEST(PascalLanguage, Routines) {
  // F(1), F(1, 2) and F(1, 2, 'y') give 11z, 3z and 3y, one more default replaced each time.
  // Outer(10) adds 1 * 10 and 2 * 10 into its own acc through Add, giving 30. Outer(5) recurses
  // five levels in Inner, yet n is still Outer's 5 at the bottom, so the result is 5 + 5 = 10. C +
  // C + C is 3 only if k restarts at 0; a k kept between calls would give 1 + 2 + 3 = 6. In the
  // array constants, Names starts at 1 and M at 0, so the result is 'two' followed by 3 + 6.
  const Case cases[] = {
      {"function result by name and Result",
       "function A: integer; begin A := 1; end; function B: integer; begin Result := 2; end; "
       "begin OutRes := IntToStr(A + B); end.",
       "3"},
      {"recursion", "function F(n: integer): integer; begin if n < 2 then Result := n else Result := F(n-1) + F(n-2); end; "
                    "begin OutRes := IntToStr(F(15)); end.",
       "610"},
      {"var parameter", "procedure Twice(var x: integer); begin x := x * 2; end; var a: integer; begin a := 21; Twice(a); OutRes := IntToStr(a); end.",
       "42"},
      {"var parameter passed on",
       "procedure I(var x: integer); begin Inc(x); end; procedure J(var y: integer); begin I(y); I(y); end; "
       "var a: integer; begin J(a); OutRes := IntToStr(a); end.",
       "2"},
      {"const and value parameters are copies",
       "procedure P(s: string; const t: string); begin s := 'changed'; end; var a: string; begin a := 'x'; P(a, a); OutRes := a; end.",
       "x"},
      {"defaults", "function F(a: integer; b: integer = 10; c: string = 'z'): string; begin Result := IntToStr(a + b) + c; end; "
                   "begin OutRes := F(1) + F(1, 2) + F(1, 2, 'y'); end.",
       "11z3z3y"},
      {"grouped parameter names", "function S(a, b, c: integer): integer; begin Result := a * 100 + b * 10 + c; end; begin OutRes := IntToStr(S(1,2,3)); end.",
       "123"},
      {"routine without arguments called without parentheses",
       "function Seven: integer; begin Result := 7; end; begin OutRes := IntToStr(Seven * 2); end.", "14"},
      {"function called as a statement",
       "function F: integer; begin OutRes := 'side'; Result := 1; end; begin F; end.", "side"},
      {"nested routines see outer locals",
       "function Outer(n: integer): integer; var acc: integer; procedure Add(k: integer); begin acc := acc + k * n; end; "
       "begin acc := 0; Add(1); Add(2); Result := acc; end; begin OutRes := IntToStr(Outer(10)); end.",
       "30"},
      {"nested recursion keeps frames apart",
       "function Outer(n: integer): integer; function Inner(k: integer): integer; begin if k = 0 then Result := n else Result := Inner(k - 1) + 1; end; "
       "begin Result := Inner(n); end; begin OutRes := IntToStr(Outer(5)); end.",
       "10"},
      {"exit with value", "function F(x: integer): string; begin if x > 0 then Exit('pos'); Result := 'neg'; end; begin OutRes := F(1) + F(-1); end.",
       "posneg"},
      {"forward declaration",
       "function IsEven(n: integer): boolean; forward; function IsOdd(n: integer): boolean; begin if n = 0 then Result := False else Result := IsEven(n - 1); end; "
       "function IsEven(n: integer): boolean; begin if n = 0 then Result := True else Result := IsOdd(n - 1); end; "
       "begin OutRes := IsEven(10); end.",
       "True"},
      {"locals start fresh each call",
       "function C: integer; var k: integer; begin Inc(k); Result := k; end; begin OutRes := IntToStr(C + C + C); end.", "3"},
      {"constants", "const N = 3; S = 'ab'; M = N * 2 + 1; begin OutRes := S + IntToStr(M); end.", "ab7"},
      {"array constants", "const Names: array[1..3] of string = ('one', 'two', 'three'); M: array[0..1, 0..1] of integer = ((1, 2), (3, 4)); "
                          "var A: array[0..1] of integer = (5, 6); begin OutRes := Names[2] + IntToStr(M[1, 0] + A[1]); end.",
       "two9"},
      {"typed constant and initialised var", "const K: integer = 5; var v: integer = 2; begin OutRes := IntToStr(K * v); end.", "10"},
  };
  // Routines and variables are declared in the row's own source, so names such as F and P can be
  // used again from row to row.
  for (const auto& c : cases) EXPECT_EQ(RunScript(c.Src).Text(), c.Expected) << c.Name;
}

// Integer locals, array variables and integer functions take shorter paths; their results are
// those of the general ones.
TEST(PascalLanguage, IntegerPaths) {
  // The first row adds 10, 7, 4 and 1, leaving s = 22 and i = -2, so 2200 - 2 = 2198. F(5) +
  // F(123) measures 'text5' and 'text123', 5 + 7 = 12. For 1 to 1000 the digits total 2893 and the
  // two added letters 2000, giving 4893. In the 3101 row i stops at 3, where a[i] is 9, and j at
  // 1, where g[j] is 5. G(3, 10, 4) ends with 16 - 4 and adds 1 on each of three returns, giving
  // 15; G(0, x, 1) subtracts 1 from the smallest int64 and wraps to the largest.
  const Case cases[] = {
      {"a local stepped in place",
       "function F(n: integer): integer; var i, s: integer; begin i := 10; s := 0; "
       "while i > n do begin s := s + i; i := i - 3; end; Result := s * 100 + i; end; "
       "begin OutRes := IntToStr(F(0)); end.",
       "2198"},
      {"comparisons with a local on either side",
       "function F(a, b: integer): string; begin Result := IntToStr(Ord(a < b)) + "
       "IntToStr(Ord(a * 2 >= b)) + IntToStr(Ord(a = b)) + IntToStr(Ord(a <> 3)); end; "
       "begin OutRes := F(2, 3) + F(3, 3); end.",
       "11010110"},
      {"items of local and global arrays, integers and variants",
       "var g: array of variant; procedure P; var a: array of integer; i: integer; begin "
       "SetLength(a, 3); for i := 0 to 2 do a[i] := i * 5; g[1] := 'x'; "
       "OutRes := IntToStr(a[2] + a[0]) + g[1] + IntToStr(g[0] + 1); end; "
       "begin SetLength(g, 2); g[0] := 41; P; end.",
       "10x42"},
      {"an array copied before its item is changed keeps its items",
       "var a, b: array of integer; begin SetLength(a, 2); a[0] := 1; b := a; a[0] := 2; "
       "OutRes := IntToStr(a[0] * 10 + b[0]); end.",
       "21"},
      {"an integer item stored in a local array copied before, and one outside the array",
       "procedure P; var a, b: array of integer; begin SetLength(a, 2); a[0] := 1; b := a; "
       "a[0] := a[0] + 6; a[1] := b[0] * 3; OutRes := IntToStr(a[0]) + IntToStr(b[0]) + "
       "IntToStr(a[1]) + IntToStr(b[1]); try a[2] := 1; except OutRes := OutRes + ' range'; "
       "end; end; begin P; end.",
       "7130 range"},
      {"an integer function with a variant local",
       "function F(n: integer): integer; var v: variant = 1; begin v := 'text' + IntToStr(n); "
       "Result := Length(v); end; begin OutRes := IntToStr(F(5) + F(123)); end.",
       "12"},
      {"an integer function whose local is a text",
       "function F(n: integer): integer; var s: string; begin s := IntToStr(n) + 'ab'; "
       "Result := Length(s); end; var i, t: integer; begin for i := 1 to 1000 do t := t + F(i); "
       "OutRes := IntToStr(t); end.",
       "4893"},
      {"items indexed by a local compared with a local, in local and global arrays",
       "var g: array of integer; function F(lo, hi: integer): string; var a: array of integer; "
       "i, j, p: integer; begin SetLength(a, 5); for i := 0 to 4 do a[i] := i * i; i := lo; "
       "p := 9; while a[i] < p do i := i + 1; j := hi; while g[j] > p do j := j - 1; "
       "Result := IntToStr(i) + IntToStr(j) + IntToStr(Ord(a[j] >= p)) + IntToStr(Ord(g[i] <> p)); "
       "end; var k: integer; begin SetLength(g, 5); for k := 0 to 4 do g[k] := k * 5; "
       "OutRes := F(0, 4); end.",
       "3101"},
      {"items indexed by a global in the program's block",
       "var a: array of integer; i, s: integer; begin SetLength(a, 4); for i := 0 to 3 do "
       "a[i] := 10 - i; s := 0; i := 3; while i > 0 do begin if a[i] < a[i - 1] then s := s + a[i]; "
       "i := i - 1; end; OutRes := IntToStr(s); try a[i - 1] := 1; except OutRes := OutRes + ' range'; "
       "end; end.",
       "24 range"},
      {"globals stepped in place, also as a loop's whole body",
       "var i, n: integer; begin while i < 5 do i := i + 2; n := 10; n := n - 3; "
       "OutRes := IntToStr(i) + IntToStr(n); end.",
       "67"},
      {"an item indexed by a local outside the array is a range error",
       "procedure P; var a: array of integer; i, p: integer; begin SetLength(a, 2); i := 0; "
       "p := 5; try while a[i] < p do i := i + 1; except OutRes := 'range at ' + IntToStr(i); "
       "end; end; begin P; end.",
       "range at 2"},
      {"calls with a local and a local plus or minus a constant, and local tests",
       "function G(a, b, c: integer): integer; begin if a <= 0 then Result := b - c else "
       "Result := G(a - 1, b + 2, c) + 1; end; function F(n: integer): integer; "
       "begin if n > 1 then Result := F(n - 1) + F(n - 2) else Result := n; end; "
       "var x: integer; begin x := -9223372036854775807 - 1; "
       "OutRes := IntToStr(G(3, 10, 4)) + ' ' + IntToStr(F(15)) + ' ' + IntToStr(G(0, x, 1)); end.",
       "15 610 9223372036854775807"},
  };
  // The rows on range errors catch them inside the script, so they still finish normally. Their
  // text also shows that the state before the error survived, as in 'range at 2', where i keeps
  // the index that failed.
  for (const auto& c : cases) EXPECT_EQ(RunScript(c.Src).Text(), c.Expected) << c.Name;
}

// Assigning an array or a record copies its value, whether static, dynamic or nested, so a later
// change to one side must not show in the other. Only a var parameter aliases, and it may refer to
// a whole record or to a single array element.
TEST(PascalLanguage, SetsArraysRecords) {
  // For 256, a[0] := a stores the two-item array as it was, so after a[1] := 6 the inner copy
  // still has length 2 and a 5 at index 1. Items that SetLength adds start as zero or empty: a[1]
  // contributes nothing to 3xz2, and a[3] adds 0 to 7. m[2, 1] and m[1][2] are two spellings of
  // the same kind of access and give 7 + 5 = 12. The record row yields 3 * 4 + 30 = 42 only if
  // changing q.X leaves p.X at 3. Set operators work from left to right, so [a, b] + [c] - [a]
  // leaves b and c.
  const Case cases[] = {
      {"enum and set constructor",
       "type TC = (cRed, cGreen, cBlue); TS = set of TC; var s: TS; begin s := [cRed, cBlue]; "
       "OutRes := (cRed in s); if cGreen in s then OutRes := OutRes + ' G' else OutRes := OutRes + ' -'; end.",
       "True -"},
      {"set union difference", "type TC = (a, b, c, d); var s: set of TC; begin s := [a, b] + [c] - [a]; "
                               "if (b in s) and (c in s) and not (a in s) then OutRes := 'ok'; end.",
       "ok"},
      {"include exclude", "type TC = (a, b, c); var s: set of TC; begin Include(s, b); Include(s, c); Exclude(s, b); "
                          "if not (b in s) and (c in s) then OutRes := 'ok'; end.",
       "ok"},
      {"set equality and subset", "begin OutRes := ([1, 2] = [2, 1]) and ([1] <= [1, 2]) and not ([3] <= [1]); end.", "True"},
      {"ord of enum and high", "type TC = (a, b, c); begin OutRes := IntToStr(Ord(c) * 10 + Ord(High(TC))); end.", "22"},
      {"static array", "var a: array[1..5] of integer; i, s: integer; begin for i := 1 to 5 do a[i] := i * i; "
                       "for i := Low(a) to High(a) do s := s + a[i]; OutRes := IntToStr(s); end.",
       "55"},
      {"dynamic array", "var a: array of string; i: integer; begin SetLength(a, 3); a[0] := 'x'; a[2] := 'z'; "
                        "OutRes := IntToStr(Length(a)) + a[0] + a[1] + a[2] + IntToStr(High(a)); end.",
       "3xz2"},
      {"dynamic array grows and keeps items", "var a: array of integer; begin SetLength(a, 2); a[1] := 7; SetLength(a, 4); "
                                              "OutRes := IntToStr(a[1] + a[3]); end.",
       "7"},
      {"dynamic arrays are values too",
       "var a, b: array of integer; begin SetLength(a, 1); b := a; b[0] := 5; OutRes := IntToStr(a[0]) + IntToStr(b[0]); end.", "05"},
      {"an array stored into itself holds its old value",
       "var a: array of variant; begin SetLength(a, 2); a[1] := 5; a[0] := a; a[1] := 6; "
       "OutRes := IntToStr(Length(a[0])) + IntToStr(a[0][1]) + IntToStr(a[1]); end.", "256"},
      {"static arrays are values",
       "var a, b: array[0..1] of integer; begin a[0] := 1; b := a; b[0] := 2; OutRes := IntToStr(a[0] * 10 + b[0]); end.", "12"},
      {"two dimensions", "var m: array[0..2, 0..2] of integer; i, j: integer; begin for i := 0 to 2 do for j := 0 to 2 do "
                         "m[i, j] := i * 3 + j; OutRes := IntToStr(m[2, 1] + m[1][2]); end.",
       "12"},
      {"record fields", "type TP = record X, Y: integer; Name: string; end; var p, q: TP; begin p.X := 3; p.Y := 4; "
                        "p.Name := 'pt'; q := p; q.X := 30; OutRes := p.Name + IntToStr(p.X * p.Y + q.X); end.",
       "pt42"},
      {"array of records", "type TP = record V: integer; end; var a: array[1..3] of TP; i: integer; begin "
                           "for i := 1 to 3 do a[i].V := i; OutRes := IntToStr(a[1].V + a[2].V + a[3].V); end.",
       "6"},
      {"record var parameter", "type TP = record V: integer; end; procedure Bump(var r: TP); begin r.V := r.V + 1; end; "
                               "var p: TP; begin Bump(p); Bump(p); OutRes := IntToStr(p.V); end.",
       "2"},
      {"array element var parameter", "procedure Bump(var x: integer); begin Inc(x); end; var a: array[0..1] of integer; "
                                      "begin Bump(a[1]); Bump(a[1]); OutRes := IntToStr(a[1]); end.",
       "2"},
      {"string built by appending", "var s: string; i: integer; begin for i := 1 to 100 do s := s + 'ab'; "
                                    "OutRes := IntToStr(Length(s)) + s[200]; end.",
       "200b"},
  };
  // Texts are compared whole, so rows that join several numbers without a separator, such as 05,
  // also check the order and the leading zero.
  for (const auto& c : cases) EXPECT_EQ(RunScript(c.Src).Text(), c.Expected) << c.Name;
}

}  // namespace
