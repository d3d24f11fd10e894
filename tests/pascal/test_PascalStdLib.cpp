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

std::shared_ptr<pascal::Scope> Lib() {
  static std::shared_ptr<pascal::Scope> lib = pascal::NewStdLibScope();
  return lib;
}

pascaltest::Outcome RunLib(const std::string& src) {
  Engine e(Lib());
  e.Globals().AddVariable(u"OutRes", u"string", Value(String()));
  return RunScript(e, src);
}

std::string Eval(const std::string& expr) {
  return RunLib("begin OutRes := " + expr + "; end.").Text();
}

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
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(c.Expr), c.Expected) << c.Expr;
  }
}

TEST(PascalStdLib, VarRoutinesAndRandom) {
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
  ASSERT_TRUE(o.Ran) << o.Text();
  EXPECT_EQ(o.Out.rfind("conv:", 0), 0u) << o.Out;
  EXPECT_NE(o.Out.find("12a"), std::string::npos) << o.Out;

  auto m = RunLib("begin try EncodeDate(2023, 2, 30); except OutRes := ExceptionMessage; end; end.");
  ASSERT_TRUE(m.Ran) << m.Text();
  EXPECT_FALSE(m.Out.empty());

  // uncaught: the run ends with the message and the position of the call
  auto u = RunLib("var i: Integer;\nbegin\n  i := 1;\n  i := StrToInt('x');\nend.");
  EXPECT_FALSE(u.Ran);
  EXPECT_EQ(u.Pos.substr(0, 2), "4:") << u.Text();
  EXPECT_NE(u.Error.find("'x'"), std::string::npos) << u.Error;

  auto f = RunLib("begin OutRes := Format('%d', ['text']); end.");
  EXPECT_FALSE(f.Ran);
  auto l = RunLib("var L: TStringList; begin L := TStringList.Create; try OutRes := L[3]; "
               "except on E: EStringListError do OutRes := 'list'; end; L.Free; end.");
  EXPECT_EQ(l.Text(), "list");
  auto n = RunLib("var L: TStringList; begin L.Add('x'); end.");
  EXPECT_FALSE(n.Ran);
}

TEST(PascalStdLib, StringListRoundTrip) {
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
  e.Globals().AddFunction(u"procedure FillList(AList: TStrings)", [](Call& c) {
    TStringList* l = pascal::StringListOf(c[0]);
    l->Add(u"from host " + IntToStr(l->Count()));
    return Value();
  });
  auto shared = std::make_shared<TStringList>();
  shared->Add(u"native");
  e.Globals().AddVariable(u"HostList", u"TStringList", pascal::NewStringListObject(e.Globals(), shared));
  auto o = RunScript(e,
                     "var L: TStringList; begin L := TStringList.Create; L.Add('s'); FillList(L); "
                     "OutRes := L.CommaText; HostList.Add('script'); FillList(HostList); L.Free; end.");
  EXPECT_EQ(o.Text(), "s,\"from host 1\"");
  EXPECT_EQ(U8(shared->CommaText()), "native,script,\"from host 2\"");
  // a non-list object is refused
  auto bad = RunScript(e, "var C: TComponent; begin C := TComponent.Create(nil); FillList(C); end.");
  EXPECT_FALSE(bad.Compiled && bad.Ran);
}

TEST(PascalStdLib, DialogTypesAndObjects) {
  Engine e(Lib());
  e.Globals().AddVariable(u"OutRes", u"string", Value(String()));
  std::string seen;
  e.Globals().AddFunction(u"function MessageDlg(Msg: string; DlgType: TMsgDlgType; Buttons: TMsgDlgButtons; HelpCtx: Longint): Integer",
                          [&seen](Call& c) {
                            seen = U8(c[0].AsString()) + " " + std::to_string(c[1].AsInteger()) + " ";
                            for (int i = 0; i < 11; ++i) seen += c[2].SetBits()[size_t(i)] ? "1" : "0";
                            return Value(6);
                          });
  auto o = RunScript(e,
                     "var C, D: TComponent; begin if MessageDlg('q', mtConfirmation, [mbYes, mbNo], 0) = mrYes then "
                     "OutRes := 'yes'; C := TComponent.Create(nil); D := TComponent.Create(C); "
                     "if Assigned(C) and Assigned(D) and not Assigned(nil) then OutRes := OutRes + ' ' + D.ClassName; "
                     "D.Free; C.Free; try raise Exception.Create('boom'); except OutRes := OutRes + ' ' + ExceptionMessage; end; "
                     "OutRes := OutRes + ' ' + IntToStr(mrOk) + IntToStr(mrCancel); end.");
  EXPECT_EQ(o.Text(), "yes TComponent boom 12");
  EXPECT_EQ(seen, "q 3 11000000000");
}

TEST(PascalStdLib, LoadAndSaveFiles) {
  testsupport::TempDir dir;
  std::string path = dir / "list.txt";
  {
    std::ofstream f(path, std::ios::binary);
    f << "one\r\ntwo\nthree";
  }
  std::string out = dir / "out.txt";
  auto o = RunLib("var L: TStringList; begin L := TStringList.Create; L.LoadFromFile('" + path +
               "'); OutRes := IntToStr(L.Count) + L[2]; L.Add('four'); L.SaveToFile('" + out +
               "'); L.Free; end.");
  EXPECT_EQ(o.Text(), "3three");
  std::ifstream in(out, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  std::vector<String> named, notWritten;
  pascal::StdLibFiles files;
  files.OutputName = [&](const String& AName) {
    named.push_back(AName);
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
  EXPECT_EQ(o.Text(), "create open");
  EXPECT_EQ(testsupport::ReadHostFile(base + "/a.txt"), "a\r\n");
  EXPECT_EQ(named, (std::vector<String>{u"out:a.txt", u"out:none/b.txt"}));
  EXPECT_EQ(notWritten, (std::vector<String>{UTF8ToString(base + "/none/b.txt")}));
}

}  // namespace
