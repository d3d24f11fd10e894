// The host interface: functions registered from their declaration texts, defaults and var
// write-back, classes with constructors, methods and properties, checked object handles, a shared
// parent scope, check-only compiles, the statement hook and the abort, nested and repeated runs.

#include <pthread.h>
#include <sys/resource.h>

#include <functional>
#include <memory>
#include <vector>

#include "PascalTestUtil.h"
#include "pascal/PascalStdLib.h"

using pascal::Call;
using pascal::Engine;
using pascal::Scope;
using pascal::Value;
using pascaltest::RunScript;
using pascaltest::U8;

namespace {

// Records each call: the upper-cased name and the argument texts.
struct Recorder {
  std::vector<std::string> Calls;
  // The returned handler keeps a pointer to this recorder, so the recorder must stay in place for
  // as long as scripts can call the function. The result is copied into the handler and handed
  // back at every call, whatever the arguments are.
  pascal::HostFunction Fn(Value result = Value()) {
    return [this, result](Call& c) {
      std::string line = U8(String(c.Name)) + "(";
      // Count covers parameters the script left out as well, already filled with their defaults.
      // That is how ExecuteWizard('db', 1, 2, True) is recorded with a fifth argument of -1.
      for (size_t i = 0; i < c.Count(); ++i) {
        if (i) line += ",";
        // Every kind of value is recorded as text: a boolean as True or False, and an empty string
        // as nothing at all, which leaves a bare comma.
        line += U8(c[i].AsString());
      }
      Calls.push_back(line + ")");
      return result;
    };
  }
};

// Each row pairs a declaration with a call and the line the Recorder must have written.
// DownloadFile('u', 's', 2) leaves out three string parameters and gives "DOWNLOADFILE(u,s,2,,,)".
// The odd rows matter too: irregular spacing, a procedure with a result type, a parameterless
// function called with or without parentheses, and a number passed to a string parameter.
TEST(PascalHost, DeclarationFormsAndDefaults) {
  struct Case {
    const char16_t* Decl;
    const char* Call;
    const char* Seen;
  } cases[] = {
      {u"function  ExecuteWizard(ADBName : string; ACheckLevel, AFixLevel : integer; AUseBackup : boolean; ACheckID : integer = -1) : integer",
       "ExecuteWizard('db', 1, 2, True)", "EXECUTEWIZARD(db,1,2,True,-1)"},
      {u"function DeleteFile(AFileName : string; AMode : string = '32') : boolean", "DeleteFile('x')", "DELETEFILE(x,32)"},
      {u"procedure RegKeyDel(ARoot, AName : string; ARedirMode : string = '')", "RegKeyDel('HKLM', 'Soft')",
       "REGKEYDEL(HKLM,Soft,)"},
      {u"function FindNext : boolean", "FindNext", "FINDNEXT()"},
      {u"function GetTickCount:cardinal", "GetTickCount()", "GETTICKCOUNT()"},
      {u"procedure GlobalProgressStep(X : integer = 1) : boolean", "GlobalProgressStep", "GLOBALPROGRESSSTEP(1)"},
      {u"function  DownloadFile(AURL, ASaveName : string; ADownloadMode : integer =0;AProxyServer : string='';AProxyLogin : string='';AProxyPasswd : string='') : boolean",
       "DownloadFile('u', 's', 2)", "DOWNLOADFILE(u,s,2,,,)"},
      {u"function  QuarantineFileF(ASearchPath:string;AMaskList:string;ARecurse : boolean;AMsg : string; ASizeMin, ASizeMax : integer; ADateMin : string = ''; ADateMax : string = ''; ACopyRigth : string = ''; AMD5 : string = ''):integer",
       "QuarantineFileF('p', '*.exe', False, 'm', 1, 2, 'd')", "QUARANTINEFILEF(p,*.exe,False,m,1,2,d,,,)"},
      {u"function StrToFloat(s: String): Extended", "StrToFloat(12)", "STRTOFLOAT(12)"},
      {u"procedure   Spaced  (  A  :  string  ;  B  :  integer  =  7  )  ", "Spaced(5)", "SPACED(5,7)"},
  };
  // Parsed when added, and parsed at the first look-up (as the library adds its functions).
  for (const bool atFirstUse : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(atFirstUse ? "parsed at first use" : "parsed when added");
      // A fresh engine and recorder for each row keep the names of the two ways of adding apart,
      // and make the count of exactly one call below meaningful.
      Engine e;
      Recorder rec;
      pascaltest::AddHelpers(e.Globals());
      if (atFirstUse)
        e.Globals().AddFunctionParsedAtFirstUse(c.Decl, rec.Fn());
      else
        e.Globals().AddFunction(c.Decl, rec.Fn());
      std::string src = std::string("begin ") + c.Call + "; end.";
      auto o = RunScript(e, src);
      ASSERT_TRUE(o.Ran) << U8(c.Decl) << ": " << o.Text();
      // This must stop the test on failure, because the next line reads the first element.
      ASSERT_EQ(rec.Calls.size(), 1u) << U8(c.Decl);
      EXPECT_EQ(rec.Calls[0], c.Seen) << U8(c.Decl);
    }
}

// A function parsed at its first use has its name at once and its signature in every look-up;
// a declaration that does not parse is refused there, by the script that calls it.
TEST(PascalHost, AFunctionParsedAtFirstUseIsWholeInEveryLookUp) {
  // The handlers are null because the scope is only searched here and nothing is called.
  Scope s;
  s.AddFunctionParsedAtFirstUse(u"function  Twice(A : integer; B : string = 'b') : string", nullptr);
  s.AddFunctionParsedAtFirstUse(u"procedure Bad(A: TNoSuchType)", nullptr);
  // The look-up uses capitals, while the item found keeps the spelling of its declaration.
  const pascal::ItemPtr twice = s.FindLocal(u"TWICE");
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice->Name, u"Twice");
  EXPECT_EQ(twice->Sig.Name, u"Twice");
  EXPECT_EQ(twice->Sig.Params.size(), 2u);
  EXPECT_NE(twice->Sig.Result, nullptr);
  // Adding Bad did not throw; the unknown type shows up only when the item is asked for. The
  // failure is not swallowed by the first attempt either, as the Items call after it throws again.
  EXPECT_THROW(s.Find(u"Bad"), pascal::ECompileError);
  EXPECT_THROW(s.Items(), pascal::ECompileError);  // the list parses what it gives
  Engine e;
  pascaltest::AddHelpers(e.Globals());
  e.Globals().AddFunctionParsedAtFirstUse(u"procedure Bad(A: TNoSuchType)", nullptr);
  EXPECT_FALSE(RunScript(e, "begin Bad(1); end.").Ran);
}

// Every routine of the standard library is added to be parsed at its first use: each of them
// parses.
TEST(PascalHost, EveryStandardRoutineParses) {
  // Items parses what it returns, so a library declaration that does not parse throws here and
  // fails the test before the loop starts.
  const std::shared_ptr<Scope> lib = pascal::NewStdLibScope(pascal::StdLibFiles());
  size_t functions = 0;
  for (const pascal::ItemPtr& item : lib->Items())
    if (item->Kind == pascal::ItemKind::Function) {
      ++functions;
      // The item has its name before the full declaration is parsed, and the signature gets its
      // own from the parse. Comparing the two, without regard to case, shows that both readings
      // agree.
      EXPECT_EQ(pascal::UpperName(item->Sig.Name), pascal::UpperName(item->Name)) << U8(item->Decl);
    }
  // Without a lower bound an empty list would pass, since the loop would have nothing to check.
  EXPECT_GT(functions, 50u);
}

// AddFunction parses at once, so the error reaches the host at registration. The rows cover an
// unknown parameter type, a missing function name, an unclosed parameter list and a missing result
// type.
TEST(PascalHost, BadDeclarationsAreRefused) {
  Scope s;
  EXPECT_THROW(s.AddFunction(u"function F(A: TNoSuchType): boolean", nullptr), pascal::ECompileError);
  EXPECT_THROW(s.AddFunction(u"function (A: integer)", nullptr), pascal::ECompileError);
  EXPECT_THROW(s.AddFunction(u"function F(A: integer", nullptr), pascal::ECompileError);
  EXPECT_THROW(s.AddFunction(u"function F: ", nullptr), pascal::ECompileError);
}

TEST(PascalHost, VarArgumentsAreWrittenBack) {
  Engine e;
  pascaltest::AddHelpers(e.Globals());
  // The type must be known before the next call, whose declaration uses it and is parsed
  // immediately. It is registered as DWord and used as dword, so type names are found regardless
  // of case.
  e.Globals().AddType(u"DWord", u"Variant");
  e.Globals().AddFunction(
      u"function  GetOSVersion(var MajorVersion, MinorVersion, BuildNumber, PlatformId : dword):boolean", [](Call& c) {
        // Assigning to c[i] is all a handler has to do for a var parameter; the script finds the
        // new value in the variable it passed.
        c[0] = Value(10);
        c[1] = Value(0);
        c[2] = Value(19045);
        c[3] = Value(2);
        return Value(true);
      });
  e.Globals().AddFunction(u"function  Ping(AHostIP : string; ATimeOut : integer; var AReply : string) : boolean",
                          [](Call& c) {
                            // A var argument also carries the current value of the variable in.
                            // With r = 'x' and the host 'h' the handler reads 'x' and stores
                            // 'x+h'.
                            c[2] = Value(c[2].AsString() + u"+" + c[0].AsString());
                            return Value(false);
                          });
  // A var argument may be an array element as well as a plain variable: arr[1] goes in as 'y' and
  // comes back as 'y+k'. Ping is called as a statement, so its boolean result is dropped.
  auto o = RunScript(e,
                     "var a, b, c, d: dword; r: string; arr: array[0..1] of string; begin "
                     "if GetOSVersion(a, b, c, d) then OutRes := IntToStr(a) + '.' + IntToStr(b) + '.' + IntToStr(c) + '/' + IntToStr(d); "
                     "r := 'x'; Ping('h', 1, r); arr[1] := 'y'; Ping('k', 1, arr[1]); OutRes := OutRes + ' ' + r + ' ' + arr[1]; end.");
  EXPECT_EQ(o.Text(), "10.0.19045/2 x+h y+k");
  // a var argument that is not a variable is refused by the compiler
  auto bad = RunScript(e, "begin Ping('h', 1, 'literal'); end.");
  EXPECT_FALSE(bad.Compiled);
  EXPECT_NE(bad.Error.find("Variable required"), std::string::npos);
}

TEST(PascalHost, ConstantsVariablesTypesEnumsSets) {
  Engine e;
  Scope& g = e.Globals();
  pascaltest::AddHelpers(g);
  g.AddConstant(u"AScriptName", u"string", Value(u"MyScript"));
  g.AddConstant(u"KEY_WOW64_64KEY", u"integer", Value(256));
  g.AddVariable(u"Counter", u"integer", Value(5));
  // The values are numbered from zero in the order of this list, so mtConfirmation reaches the
  // handler as 3. The enumerations come before the set type and the functions, whose declarations
  // refer to them.
  g.AddEnum(u"TMsgDlgType", {u"mtWarning", u"mtError", u"mtInformation", u"mtConfirmation", u"mtCustom"});
  g.AddEnum(u"TMsgDlgBtn", {u"mbYes", u"mbNo", u"mbOK", u"mbCancel"});
  g.AddSetType(u"TMsgDlgButtons", u"TMsgDlgBtn");
  std::string seen;
  g.AddFunction(u"function MessageDlg(Msg: string; DlgType: TMsgDlgType; Buttons: TMsgDlgButtons; HelpCtx: Longint): Integer",
                [&seen](Call& c) {
                  seen = U8(c[0].AsString()) + " type=" + std::to_string(c[1].AsInteger());
                  // A set arrives as bits indexed by the position of each element in its
                  // enumeration. [mbYes, mbNo] sets bits 0 and 1, which is the "b0 b1" expected
                  // below.
                  const auto& bits = c[2].SetBits();
                  for (int i = 0; i < 4; ++i)
                    if (bits[i]) seen += " b" + std::to_string(i);
                  return Value(6);
                });
  // The default is a set written in the declaration itself. mbOK and mbCancel are elements 2 and
  // 3, and bit 0 is checked to be clear so that a set with everything in it would not pass.
  g.AddFunction(u"function Btns(B: TMsgDlgButtons = [mbOK, mbCancel]): boolean",
                [](Call& c) { return Value(c[0].SetBits()[2] && c[0].SetBits()[3] && !c[0].SetBits()[0]); });
  EXPECT_EQ(RunScript(e, "begin OutRes := Btns; end.").Out, "True");
  auto o = RunScript(e,
                     "begin OutRes := AScriptName + IntToStr(KEY_WOW64_64KEY + Counter); Counter := Counter + 1; "
                     "if MessageDlg('Sure?', mtConfirmation, [mbYes, mbNo], 0) = 6 then OutRes := OutRes + '!'; end.");
  // 256 from the constant plus 5 from the variable gives 261; the exclamation mark shows that the
  // script received the 6 returned by the handler.
  EXPECT_EQ(o.Text(), "MyScript261!");
  EXPECT_EQ(seen, "Sure? type=3 b0 b1");
  // GetVariable gives the value the last run ended with, not the registered one.
  EXPECT_EQ(e.GetVariable(u"Counter").AsInteger(), 6);
  // the registered variable starts again from its registered value in the next run
  auto again = RunScript(e, "begin OutRes := IntToStr(Counter); end.");
  EXPECT_EQ(again.Out, "5");
}

// A small host class in the manner of the file-search class.
struct Finder {
  std::vector<String> Names{u".", u"..", u"a.txt"};
  // An index into Names that may be used only while Found is true: after the last name it equals
  // the size of the list.
  size_t Pos = 0;
  bool Found = false;
};

// Registers a small class tree in the scope and returns the class that NativeOf needs to check a
// handle. If a counter is passed it must outlive every Finder, because the deleter of each object
// adds to it.
std::shared_ptr<pascal::ClassInfo> AddFinder(Scope& s, int* destroyed = nullptr) {
  auto comp = s.AddClass(u"TComponent", u"TObject");
  // The constructor belongs to TComponent, and TFileSearch.Create reaches it by inheritance. The
  // object already exists when the handler runs, so it just hands Self back.
  comp->AddConstructor(u"constructor Create(AOwner: TComponent)", [](Call& c) { return c.Self; });
  // The function given as third argument makes the native object behind each script object. Its
  // shared_ptr has a deleter of its own, which lets the tests see exactly when the Finder is
  // destroyed.
  auto cls = s.AddClass(u"TFileSearch", u"TComponent", [destroyed](const pascal::ClassInfo&) {
    return std::shared_ptr<Finder>(new Finder, [destroyed](Finder* f) {
      if (destroyed) ++*destroyed;
      std::default_delete<Finder>()(f);
    });
  });
  // The handlers are stored in the class itself, so capturing the shared_ptr in them would form a
  // cycle that keeps the class alive for good.
  const pascal::ClassInfo* raw = cls.get();
  // One handler serves three methods and tells them apart by c.Name, which arrives in capitals
  // however the script wrote it. The compared literals must therefore be in capitals too.
  auto handler = [raw](Call& c) -> Value {
    // NativeOf raises a script error for nil, for an object of a foreign class and for a plain
    // number, so the handler needs no checks of its own.
    Finder* f = c.Self.NativeOf<Finder>(*raw);
    if (c.Name == u"FINDFIRST") {
      f->Pos = 0;
      f->Found = c[0].AsString() == u"*.*";
    } else if (c.Name == u"FINDNEXT") {
      // The order of the test matters: Pos moves only while Found is true. With three names it
      // goes 0, 1, 2 and then 3, where Found turns false, and further calls leave it there.
      f->Found = f->Found && ++f->Pos < f->Names.size();
    } else {
      f->Found = false;
      return Value(true);
    }
    return Value(f->Found);
  };
  cls->AddMethod(u"function FindFirst(AFileMask : string) : boolean", handler);
  cls->AddMethod(u"function FindNext : boolean", handler);
  cls->AddMethod(u"function FindClose : boolean", handler);
  // Each property gets a reading function and nothing for writing, which makes it read-only to
  // scripts.
  cls->AddProperty(u"property Found: Boolean", [raw](Call& c) { return Value(c.Self.NativeOf<Finder>(*raw)->Found); });
  cls->AddProperty(u"property FileName: string", [raw](Call& c) {
    Finder* f = c.Self.NativeOf<Finder>(*raw);
    // Once the search has ended Pos may be 3 with three names, so Names must not be indexed unless
    // Found is true.
    return f->Found ? Value(f->Names[f->Pos]) : Value(String());
  });
  // 5 shifted by 32 bits is 21474836480, a value that would be cut off if it passed through 32
  // bits anywhere on its way to the script.
  cls->AddProperty(u"property FileSize: Int64", [](Call&) { return Value(int64_t(5) << 32); });
  return cls;
}

TEST(PascalHost, ClassesWithConstructorsMethodsAndProperties) {
  Engine e;
  pascaltest::AddHelpers(e.Globals());
  int destroyed = 0;
  AddFinder(e.Globals(), &destroyed);
  // FindFirst stands on the first name and each FindNext moves one on, so the loop writes
  // ".;..;a.txt;" before FindNext returns False. The script also spells findfirst in small
  // letters, which must find the same method.
  auto o = RunScript(e,
                     "var fs: TFileSearch; begin fs := TFileSearch.Create(nil); "
                     "if fs.findfirst('*.*') then repeat OutRes := OutRes + fs.FileName + ';' until not fs.FindNext; "
                     "OutRes := OutRes + IntToStr(fs.FileSize) + ' ' + fs.ClassName; fs.FindClose; fs.Free; end.");
  EXPECT_EQ(o.Text(), ".;..;a.txt;21474836480 TFileSearch");
  // Free destroys the native object, and the variable that still refers to it afterwards must not
  // lead to a second destruction.
  EXPECT_EQ(destroyed, 1);
  // read-only properties cannot be assigned
  auto ro = RunScript(e, "var fs: TFileSearch; begin fs := TFileSearch.Create(nil); fs.Found := True; end.");
  EXPECT_FALSE(ro.Compiled);
  EXPECT_NE(ro.Error.find("read-only"), std::string::npos) << ro.Error;
  // objects the script forgets are released with their last reference
  destroyed = 0;
  // There is no Free in this script; assigning nil drops the last reference, and that alone must
  // destroy the Finder.
  EXPECT_TRUE(RunScript(e, "var fs: TFileSearch; begin fs := TFileSearch.Create(nil); fs := nil; end.").Ran);
  EXPECT_EQ(destroyed, 1);
}

TEST(PascalHost, ObjectHandlesAreChecked) {
  Engine e;
  pascaltest::AddHelpers(e.Globals());
  auto finder = AddFinder(e.Globals());
  const pascal::ClassInfo* raw = finder.get();
  // The parameter type already names the class, so this function shows what happens to a nil that
  // the declared type lets through.
  e.Globals().AddFunction(u"function CountOf(F: TFileSearch): integer", [raw](Call& c) {
    return Value(int64_t(c[0].NativeOf<Finder>(*raw)->Names.size()));
  });
  // The same body behind a Variant parameter: the declaration accepts any value, so the class
  // check in NativeOf is what refuses a wrong one.
  e.Globals().AddFunction(u"function AnyCount(F: Variant): integer", [raw](Call& c) {
    return Value(int64_t(c[0].NativeOf<Finder>(*raw)->Names.size()));
  });
  EXPECT_EQ(RunScript(e, "begin OutRes := IntToStr(CountOf(TFileSearch.Create(nil))); end.").Text(), "3");
  auto nilArg = RunScript(e, "begin OutRes := IntToStr(CountOf(nil)); end.");
  EXPECT_FALSE(nilArg.Ran);
  EXPECT_NE(nilArg.Error.find("nil"), std::string::npos) << nilArg.Error;
  // An error raised inside a host function is placed at its name in the script: CountOf begins in
  // column 26, after "begin OutRes := IntToStr(".
  EXPECT_EQ(nilArg.Pos, "1:26");
  auto wrong = RunScript(e, "begin OutRes := IntToStr(AnyCount(Exception.Create('x'))); end.");
  EXPECT_FALSE(wrong.Ran);
  EXPECT_NE(wrong.Error.find("Invalid class typecast"), std::string::npos) << wrong.Error;
  auto number = RunScript(e, "begin OutRes := IntToStr(AnyCount(5)); end.");
  EXPECT_FALSE(number.Ran);
  auto nilCall = RunScript(e, "var fs: TFileSearch; begin fs.FindFirst('*.*'); end.");
  EXPECT_FALSE(nilCall.Ran);
  EXPECT_NE(nilCall.Error.find("nil"), std::string::npos) << nilCall.Error;
  // For a method call on nil the position is that of the method name, not of the variable before
  // the dot.
  EXPECT_EQ(nilCall.Pos, "1:31");
  // Free of nil is harmless, as in Pascal
  EXPECT_TRUE(RunScript(e, "var fs: TFileSearch; begin fs.Free; end.").Ran);
}

TEST(PascalHost, ParentScopeIsSharedAndShadowed) {
  auto stdlib = std::make_shared<Scope>();
  Recorder libRec, hostRec;
  stdlib->AddFunction(u"procedure ShowMessage(Msg: string)", libRec.Fn());
  stdlib->AddFunction(u"function Twice(X: integer): integer", [](Call& c) { return Value(c[0].AsInteger() * 2); });
  // Both engines have the same parent, while each keeps its additions in its own Globals, so what
  // one adds is not seen by the other.
  Engine a(stdlib), b(stdlib);
  pascaltest::AddHelpers(a.Globals());
  pascaltest::AddHelpers(b.Globals());
  // engine a replaces ShowMessage with its own; engine b keeps the library's
  ASSERT_TRUE(a.Globals().Find(u"showmessage"));
  // Adding a name that the parent already has is allowed and hides the parent's item for this
  // engine. Twice is not replaced and is still found in the parent, so the script passes 'a4' to
  // the new function.
  a.Globals().AddFunction(u"procedure ShowMessage(Msg: string)", hostRec.Fn());
  EXPECT_TRUE(RunScript(a, "begin ShowMessage('a' + IntToStr(Twice(2))); end.").Ran);
  EXPECT_TRUE(RunScript(b, "begin ShowMessage('b'); end.").Ran);
  EXPECT_EQ(hostRec.Calls, std::vector<std::string>{"SHOWMESSAGE(a4)"});
  EXPECT_EQ(libRec.Calls, std::vector<std::string>{"SHOWMESSAGE(b)"});
  // removing the engine's item uncovers the parent's again
  EXPECT_TRUE(a.Globals().Remove(u"ShowMessage"));
  EXPECT_TRUE(RunScript(a, "begin ShowMessage('c'); end.").Ran);
  EXPECT_EQ(libRec.Calls.size(), 2u);
  // a script's own routine shadows both
  EXPECT_EQ(RunScript(a, "procedure ShowMessage(s: string); begin OutRes := s; end; begin ShowMessage('own'); end.").Out,
            "own");
}

TEST(PascalHost, CheckOnlyCompileRunsNothing) {
  Engine e;
  pascaltest::AddHelpers(e.Globals());
  Recorder rec;
  // The recorder makes every call visible, so an empty list after Compile proves that the compiler
  // did not run Side, not even with a constant argument.
  e.Globals().AddFunction(u"function Side(A: integer): integer", rec.Fn(Value(1)));
  e.SetProgram(u"const C = 2; begin OutRes := IntToStr(Side(C)); end.");
  EXPECT_TRUE(e.Compile());
  EXPECT_TRUE(rec.Calls.empty());
  // The variable can be read although no run has taken place, and it is still empty.
  EXPECT_EQ(e.GetVariable(u"OutRes").AsString(), u"");
  // every name is resolved and argument counts and var arguments are checked
  e.SetProgram(u"begin Side(1, 2); end.");
  EXPECT_FALSE(e.Compile());
  e.SetProgram(u"begin Unknown(1); end.");
  EXPECT_FALSE(e.Compile());
  EXPECT_EQ(e.ErrorPos(), u"1:7");
  EXPECT_TRUE(rec.Calls.empty());
}

TEST(PascalHost, AbortEndsTheRunThroughFinallyButNotExcept) {
  Engine e;
  pascaltest::AddHelpers(e.Globals());
  bool stop = false;
  e.Globals().AddFunction(u"procedure Work", [&stop](Call&) -> Value {
    if (stop) throw pascal::EScriptAbort(u"stopped by the user");
    return Value();
  });
  stop = true;
  e.SetProgram(
      u"begin OutRes := ''; try try Work; OutRes := 'after'; except OutRes := OutRes + 'caught'; end; "
      u"finally OutRes := OutRes + 'finally'; end; OutRes := OutRes + 'end'; end.");
  ASSERT_TRUE(e.Compile());
  // Execute is called directly here because RunScript turns a failure into a result, and the test
  // has to see the type of the exception that leaves the engine.
  EXPECT_THROW(e.Execute(), pascal::EScriptAbort);
  // Work throws before 'after' is assigned, the except block is passed over, the finally block
  // appends its word, and the statement after the outer try is not reached. What is left is
  // 'finally' alone.
  EXPECT_EQ(e.GetVariable(u"OutRes").AsString(), u"finally");
  EXPECT_EQ(e.ErrorMessage(), u"stopped by the user");
  EXPECT_EQ(e.ErrorPos(), u"1:29");
  // a host error that is not an abort is a run-time error the script can catch
  e.Globals().AddFunction(u"procedure Fails", [](Call&) -> Value { throw Exception(u"disk on fire"); });
  EXPECT_EQ(RunScript(e, "begin try Fails; except OutRes := ExceptionMessage; end; end.").Out, "disk on fire");
  auto o = RunScript(e, "begin\n Fails;\nend.");
  EXPECT_EQ(o.Error, "disk on fire");
  EXPECT_EQ(o.Pos, "2:2");
}

TEST(PascalHost, RunTimeErrorsTakeRegisteredExceptionClasses) {
  Engine e;
  pascaltest::AddHelpers(e.Globals());
  // Run-time errors of the engine become objects of these classes once the names are registered,
  // which lets a script pick them out with "on E: EDivByZero".
  e.Globals().AddClass(u"EDivByZero", u"Exception");
  e.Globals().AddClass(u"EConvertError", u"Exception");
  // A class below Exception may not bring its own maker of native objects, so the registration
  // itself is refused.
  EXPECT_THROW(e.Globals().AddClass(u"EOwn", u"Exception", [](const pascal::ClassInfo&) { return nullptr; }),
               pascal::ECompileError);
  // The first block passes over the EConvertError handler and takes the one for EDivByZero. The
  // last block catches by the base class, yet ClassName still gives EDivByZero, so the object
  // keeps its actual class.
  auto o = RunScript(e,
                     "var z: integer; begin "
                     "try z := 1 div z; except on E: EConvertError do OutRes := 'conv'; on E: EDivByZero do OutRes := E.Message; end; "
                     "try z := StrToInt('x'); except on E: EConvertError do OutRes := OutRes + ' conv'; end; "
                     "try z := 1 div z; except on E: Exception do OutRes := OutRes + ' ' + E.ClassName; end; end.");
  EXPECT_EQ(o.Text(), "Division by zero conv EDivByZero");
}

TEST(PascalHost, StatementHookSeesEveryStatementAndCanStop) {
  Engine e;
  pascaltest::AddHelpers(e.Globals());
  std::vector<std::string> seen;
  e.OnStatement = [&seen](const pascal::SourcePos& p) {
    seen.push_back(U8(p.Text()));
    // The other scripts in this test run far fewer than 50 statements, so this stop affects only
    // the endless loop at the end.
    if (seen.size() > 50) throw pascal::EScriptAbort(u"STOP");
  };
  auto o = RunScript(e, "var i: integer;\nbegin\n  i := 1;\n  OutRes := 'x';\nend.");
  EXPECT_TRUE(o.Ran);
  // The two assignments are reported, while begin and end are not statements of their own.
  EXPECT_EQ(seen, (std::vector<std::string>{"3:3", "4:3"}));
  seen.clear();
  // A loop whose body steps a local: the step is seen at every turn.
  auto step = RunScript(e, "procedure P;\nvar i: integer;\nbegin\n  while i < 2 do\n    i := i + 1;\nend;\nbegin\n  P;\nend.");
  EXPECT_TRUE(step.Ran);
  // i goes from 0 to 2, so the body at 5:5 is reported twice. The while statement itself appears
  // once, when it is entered, and not again for each test of its condition.
  EXPECT_EQ(seen, (std::vector<std::string>{"8:3", "4:3", "5:5", "5:5"}));
  seen.clear();
  auto loop = RunScript(e, "begin\n  while True do ;\nend.");
  // The loop body is empty, and the hook must still be called at each turn, or the run would never
  // end.
  EXPECT_FALSE(loop.Ran);
  EXPECT_EQ(loop.Error, "STOP");
}

// Without a statement hook the run is polled in loops and calls: a loop without calls and a
// recursion without loops both end at the poll hook's stop, soon after it asks; a straight run
// calls nothing.
TEST(PascalHost, PollHookSeesLoopsAndCallsAndCanStop) {
  Engine e;
  pascaltest::AddHelpers(e.Globals());
  long polls = 0;
  // Zero means that the hook counts and never stops the run, which is what the straight script
  // needs.
  long stopAt = 0;
  e.OnPoll = [&] {
    ++polls;
    if (stopAt && polls >= stopAt) throw pascal::EScriptAbort(u"STOP");
  };
  auto straight = RunScript(e, "var i: integer;\nbegin\n  i := 1;\n  OutRes := 'x';\nend.");
  EXPECT_TRUE(straight.Ran);
  EXPECT_EQ(polls, 0);
  // None of these ends by itself in reasonable time: the for loop has 1000000000 turns, and F(60)
  // doubles its calls at every level, some 2 to the power of 60 of them, without getting deeper
  // than about 60 levels.
  const char* endless[] = {
      "var i: integer; begin i := 0; while True do i := i + 1; end.",
      "var i: integer; begin repeat i := i + 1 until False; end.",
      "var i, j: integer; begin for i := 1 to 1000000000 do j := i; end.",
      ("function F(n: integer): integer; begin if n > 0 then Result := F(n - 1) + F(n - 1) "
       "else Result := 0; end; begin OutRes := IntToStr(F(60)); end."),
  };
  for (const char* src : endless) {
    polls = 0;
    stopAt = 3;
    auto o = RunScript(e, src);
    EXPECT_FALSE(o.Ran) << src;
    EXPECT_EQ(o.Error, "STOP") << src;
    // Exactly three, not at least three: once the hook has thrown, the run must end without asking
    // it again.
    EXPECT_EQ(polls, 3) << src;
  }
}

TEST(PascalHost, NestedRunsAndRepeatedRuns) {
  Engine outer;
  pascaltest::AddHelpers(outer.Globals());
  // a host function that runs another engine, and one that runs the same engine again
  outer.Globals().AddFunction(u"function RunOther(Src: string): string", [](Call& c) {
    // The inner engine lives inside the callback while the outer run is in progress. It shares
    // nothing with the outer engine, so it needs helpers of its own.
    Engine inner;
    pascaltest::AddHelpers(inner.Globals());
    inner.SetProgram(c[0].AsString());
    if (!inner.Compile()) return Value(u"compile error");
    try {
      inner.Execute();
    } catch (pascal::EScriptError& e) {
      return Value(u"error " + e.Message);
    }
    return inner.GetVariable(u"OutRes");
  });
  int depth = 0;
  outer.Globals().AddFunction(u"function Again: integer", [&depth](Call& c) {
    // The first three calls each start the program again and the fourth returns at once, so depth
    // ends at 4.
    if (++depth > 3) return Value(0);
    c.engine->Execute(c.engine->Program());
    return Value(depth);
  });
  auto o = RunScript(outer,
                     "var i: integer; begin i := 7; OutRes := RunOther('begin OutRes := ''in''; end.') + "
                     "RunOther('var z: integer; begin z := 1 div z; end.') + IntToStr(i); end.");
  // The text is 'in' from the first inner script, 'error Division by zero' from the second and the
  // outer variable i, whose 7 has survived both.
  EXPECT_EQ(o.Text(), "inerror Division by zero7");
  // the same compiled program re-entered from its own callback keeps each run's globals apart
  auto again = RunScript(outer, "var g: integer; begin g := g + 1; Again; OutRes := IntToStr(g); end.");
  // Every nested run counts its own g from 0 to 1. Had they shared it, the outermost run, which is
  // the last to write OutRes, would show a larger number.
  EXPECT_EQ(again.Text(), "1");
  EXPECT_EQ(depth, 4);
  // endless nesting through a callback ends with an error, not a crash
  outer.Globals().AddFunction(u"procedure Forever", [](Call& c) -> Value {
    c.engine->Execute(c.engine->Program());
    return Value();
  });
  auto endless = RunScript(outer, "begin Forever; end.");
  // Here the nesting goes through the host function and not through a script routine, so it is the
  // check of the stack that must end it.
  EXPECT_FALSE(endless.Ran);
  EXPECT_NE(endless.Error.find("Stack overflow"), std::string::npos) << endless.Error;
  // a compiled program is kept and runs again
  outer.SetProgram(u"var n: integer; begin n := n + 1; OutRes := IntToStr(n); end.");
  ASSERT_TRUE(outer.Compile());
  // This reference keeps the compiled program alive when the next SetProgram replaces it in the
  // engine.
  auto prog = outer.Program();
  outer.SetProgram(u"begin end.");
  outer.Execute(prog);
  outer.Execute(prog);
  // After two runs the value is still 1, because n starts from zero each time.
  EXPECT_EQ(outer.GetVariable(u"OutRes").AsString(), u"1");
}

// A run on a thread of a small stack ends at the thread's own floor (looked up only once the run
// comes near it), not at the end of the stack, whatever the limits allow; so does a run on a
// thread whose first script asked from deep down its stack.
TEST(PascalHost, ARunEndsAtTheFloorOfItsThreadsStack) {
  struct Result {
    // Starts as true so that the check for a failed run cannot pass by accident if the thread
    // never reached the script.
    bool ran = true;
    std::string error;
    int depth = 0;
  };
  auto onSmallStack = [](size_t AStackBytes, bool AFirstAskDeep) {
    Result r;
    auto body = [&] {
      auto run = [&] {
        Engine e;
        // This limit and the next are set far out of reach, to about a billion calls and 1 TiB, so
        // that nothing but the real end of the thread's stack can stop the recursion.
        e.Limits.MaxCallDepth = 1 << 30;
        e.Limits.MaxStackBytes = size_t(1) << 40;
        pascaltest::AddHelpers(e.Globals());
        auto o = RunScript(e,
                           "var d: integer; procedure Down; begin d := d + 1; Down; end; "
                           "begin Down; end.");
        r.ran = o.Ran;
        r.error = o.Error;
      };
      if (!AFirstAskDeep) return run();
      // The first script of the thread starts 200 KiB down its stack.
      std::function<void(int)> deep = [&](int n) {
        // Volatile makes the compiler keep the array, so each level really takes at least 1 KiB of
        // stack.
        volatile char pad[1024];
        pad[0] = char(n);
        if (n > 0) return deep(n - 1);
        run();
        (void)pad[0];
      };
      deep(200);
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, AStackBytes);
    pthread_t t;
    // pthread_create wants a plain function pointer, which only a lambda without captures can
    // become; the real work is passed along as a pointer to the std::function.
    auto trampoline = [](void* p) -> void* {
      (*static_cast<std::function<void()>*>(p))();
      return nullptr;
    };
    std::function<void()> fn = body;
    EXPECT_EQ(pthread_create(&t, &attr, trampoline, &fn), 0);
    // The thread works on fn and r in this stack frame, so it must have ended before the function
    // returns.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    return r;
  };
  for (const bool deep : {false, true}) {
    const Result r = onSmallStack(size_t(3) << 20, deep);
    EXPECT_FALSE(r.ran) << deep;
    EXPECT_NE(r.error.find("Stack overflow"), std::string::npos) << deep << ": " << r.error;
  }
  // The main thread's floor (looked up from the memory map once a run nears a quick one).
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &limit), 0);
  // The recursion has to use up the whole stack to reach its floor, so the rest is left out where
  // the stack is unlimited or larger than 64 MiB.
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > (rlim_t(64) << 20)) return;
  Engine e;
  e.Limits.MaxCallDepth = 1 << 30;
  e.Limits.MaxStackBytes = size_t(1) << 40;
  pascaltest::AddHelpers(e.Globals());
  auto o = RunScript(e, "var d: integer; procedure Down; begin d := d + 1; Down; end; begin Down; end.");
  EXPECT_FALSE(o.Ran);
  EXPECT_NE(o.Error.find("Stack overflow"), std::string::npos) << o.Error;
}

TEST(PascalHost, VariantMembersAreBoundAtRunTime) {
  Engine e;
  pascaltest::AddHelpers(e.Globals());
  AddFinder(e.Globals());
  // The variable is declared as a variant, so its type tells the compiler nothing about the
  // members. They are looked up in the object the variable holds when the call is made: FindFirst
  // stands on ".", FindNext moves to "..", and FileName returns that.
  auto o = RunScript(e,
                     "var v: variant; begin v := TFileSearch.Create(nil); v.FindFirst('*.*'); v.FindNext; "
                     "OutRes := v.FileName; end.");
  EXPECT_EQ(o.Text(), "..");
  auto bad = RunScript(e, "var v: variant; begin v := TFileSearch.Create(nil); v.Nope; end.");
  EXPECT_FALSE(bad.Ran);
  // A name the object does not have gives an error of its own, instead of an empty value or a call
  // that is silently skipped.
  EXPECT_NE(bad.Error.find("no member"), std::string::npos) << bad.Error;
}

}  // namespace
