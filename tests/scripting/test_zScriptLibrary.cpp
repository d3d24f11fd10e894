// The script function library: the 249 entries and their declarations, registration into a run,
// dispatch by name with defaults and var write-back, names the library serves ahead of the
// standard library's, unknown names, and entries whose behaviour is not built yet.

#include <map>
#include <set>

#include "ScriptHostFixture.h"
#include "pascal/PascalScope.h"
#include "pascal/PascalStdLib.h"
#include "scripting/zScriptLibrary.h"

using scripttest::ScriptHostTest;
using scripttest::U16;
using scripttest::U8;

namespace {

String Decl(const char* name) {
  const TScriptLibEntry* e = FindScriptLibEntry(U16(name));
  return e ? String(e->Declaration) : String();
}

}  // namespace

TEST(ScriptLibrary, AllEntriesInTheirGroups) {
  const auto& lib = ScriptLibrary();
  EXPECT_EQ(lib.size(), 249u);
  std::map<TScriptGroup, int> counts;
  std::set<String> names;
  for (const auto& e : lib) {
    ++counts[e.Group];
    EXPECT_TRUE(names.insert(UpperCase(ScriptEntryName(e))).second) << U8(ScriptEntryName(e));
  }
  using G = TScriptGroup;
  const std::map<TScriptGroup, int> expected = {
      {G::General, 40},    {G::Registry, 18},    {G::FileBuffer, 9}, {G::Processes, 10},
      {G::ComCleanup, 13}, {G::Services, 21},    {G::BootClean, 16}, {G::Files, 25},
      {G::FileSearch, 3},  {G::Deletion, 4},     {G::Quarantine, 9}, {G::Report, 23},
      {G::RegBackup, 4},   {G::Environment, 28}, {G::Network, 13},   {G::Senders, 3},
      {G::Account, 3},     {G::Batch, 4},        {G::NestedRuns, 3}};
  EXPECT_EQ(counts, expected);
  // groups follow each other in their order
  for (size_t i = 1; i < lib.size(); ++i) EXPECT_LE(int(lib[i - 1].Group), int(lib[i].Group));
}

TEST(ScriptLibrary, EveryBranchServesALibraryEntry) {
  for (const auto& [name, branch] : ScriptBranches()) {
    EXPECT_NE(FindScriptLibEntry(name), nullptr) << U8(name);
    EXPECT_NE(branch.Fn, nullptr) << U8(name);
  }
}

TEST(ScriptLibrary, EveryFunctionIsBuilt) {
  // The methods of TFileSearch are served by its class (zFileSearch).
  std::vector<std::string> missing;
  for (const auto& e : ScriptLibrary()) {
    if (e.Group == TScriptGroup::FileSearch) continue;
    const String name = ScriptEntryName(e);
    if (!ScriptBranches().count(UpperCase(name))) missing.push_back(U8(name));
  }
  EXPECT_TRUE(missing.empty()) << testing::PrintToString(missing);
}

TEST(ScriptLibrary, DeclarationsAsScriptsSeeThem) {
  EXPECT_EQ(U8(Decl("deletefile")),
            "function DeleteFile(AFileName : string; AMode : string = '32') : boolean");
  EXPECT_EQ(U8(Decl("ExecuteWizard")),
            "function  ExecuteWizard(ADBName : string; ACheckLevel, AFixLevel : integer; "
            "AUseBackup : boolean; "
            "ACheckID : integer = -1) : integer");
  EXPECT_EQ(U8(Decl("GlobalProgressStep")),
            "procedure GlobalProgressStep(X : integer = 1) : boolean");
  EXPECT_EQ(U8(Decl("GetOSVersion")),
            "function  GetOSVersion(var MajorVersion, MinorVersion, BuildNumber, PlatformId : "
            "dword):boolean");
  EXPECT_EQ(
      U8(Decl("CreateQurantineArchive")),
      "function  CreateQurantineArchive(AFileName : string; AQrInfoFiles : string = ''):boolean");
  EXPECT_NE(U8(Decl("QuarantineFileF")).find("ACopyRigth : string = ''"), std::string::npos);
  EXPECT_EQ(Decl("CreateQuarantineArchive"), u"");  // only the spelling scripts know
  // every declaration registers, with its defaults and var parameters
  pascal::Scope scope(pascal::NewStdLibScope());
  scope.AddType(u"DWord", u"Variant");
  TQvtUserScript host;
  RegisterScriptLibrary(host, scope);
  auto item = scope.FindLocal(u"EXECUTEWIZARD");
  ASSERT_TRUE(item);
  ASSERT_EQ(item->Sig.Params.size(), 5u);
  EXPECT_TRUE(item->Sig.Params[4].HasDefault);
  EXPECT_EQ(item->Sig.Params[4].Default.AsInteger(), -1);
  auto os = scope.FindLocal(u"GetOSVersion");
  ASSERT_TRUE(os);
  for (const auto& p : os->Sig.Params) EXPECT_TRUE(p.ByRef());
  EXPECT_EQ(scope.FindLocal(u"GlobalProgressStep")->Sig.Params[0].Default.AsInteger(), 1);
  EXPECT_TRUE(scope.FindType(u"TFileSearch"));
}

TEST_F(ScriptHostTest, CheckReportsEveryCallThisBuildCannotRun) {
  // Every registered name compiles; the check passes only what this build can run and reports
  // each call of a function whose behaviour is not built, at its line and column.
  const char* calls[] = {"ExecuteWizard('db', 3, 0, True)",
                         "GlobalProgressStep",
                         "ZIP_CreateArchive('a.zip', L, nil)",
                         "Ping('1.2.3.4', 100, r)",
                         "BC_Activate",
                         "WMI_Free",
                         "SC_INIT",
                         "MessageDlg('q', mtConfirmation, [mbYes, mbNo], 0)",
                         "ShowMessage(r)"};
  std::string text =
      "var L: TStringList; F: TFileSearch; n: integer; r: string;\n"
      "begin\n"
      "  F := TFileSearch.Create(nil); if f.findfirst('*') then F.FindNext; F.FindClose; F.Free;\n";
  std::vector<std::string> expected;
  int line = 4;
  for (const char* c : calls) {
    text += std::string("  ") + c + ";\n";
    const std::string name = std::string(c).substr(0, std::string(c).find('('));
    const TScriptLibEntry* entry = FindScriptLibEntry(U16(name));
    ASSERT_NE(entry, nullptr) << name;
    if (!ScriptEntryBuilt(*entry))
      expected.push_back("$QVT0681: Function " + name + " is not available, $QVT0745 [" +
                         std::to_string(line) + ":3]");
    ++line;
  }
  text += "end.";
  EXPECT_EQ(Run(text, true), expected.empty());
  std::vector<std::string> reported;
  for (const auto& [m, l] : log)
    if (StartsStr(u"$QVT0681", m)) reported.push_back(U8(m));
  EXPECT_EQ(reported, expected);
  if (!expected.empty()) {
    EXPECT_NE(expected.front().find(U8(host->LastError())), std::string::npos);
    EXPECT_NE(expected.front().find("[" + U8(host->LastErrorPos()) + "]"), std::string::npos);
  }
  // a name the library lacks is a compile error; a text of built functions passes
  EXPECT_FALSE(Run("begin NoSuchFunction(1); end.", true));
  EXPECT_TRUE(Run("begin AddToLog(IntToStr(GetFileSize('C:\\x'))); end.", true))
      << U8(host->LastError());
}

TEST_F(ScriptHostTest, NotBuiltFunctionEndsTheRunNamingIt) {
  // an entry whose group is not built yet, while there is one
  for (const auto& e : ScriptLibrary()) {
    const String name = ScriptEntryName(e);
    if (e.Group == TScriptGroup::FileSearch || ScriptBranches().count(UpperCase(name))) continue;
    // a procedure without parameters: a statement of its own
    if (e.Declaration[0] != u'p' || String(e.Declaration).find(u'(') != String::npos) continue;
    const std::string call = U8(name);
    log.clear();
    EXPECT_FALSE(Run("begin try " + call + "; except OutRes := 'caught'; end; end."));
    EXPECT_EQ(host->OutRes, u"");
    EXPECT_EQ(LastLog(), "Script Runtime Error: [Function " + U8(name) + " is not available]");
    break;
  }
  EXPECT_FALSE(
      Run("var F: TFileSearch; begin F := TFileSearch.Create(nil); F.FindFirst('*'); end."));
  EXPECT_EQ(LastLog(), "Script Runtime Error: [Function FindFirst is not available]");
}

TEST_F(ScriptHostTest, UnknownNameAtTheDispatch) {
  pascal::Call call;
  call.Name = u"NOSUCHFUNCTION";
  pascal::Value v = host->Dispatch(call);
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_EQ(LastLog(), "$QVT0630 [2, NOSUCHFUNCTION]");
}

TEST_F(ScriptHostTest, DispatchFillsDefaultsAndWritesVarsBack) {
  // var write-back of the four dword parameters
  EXPECT_TRUE(
      Run("var a, b, c, d: DWord; begin a := 0; b := 0; c := 0; d := 0;\n"
          "if GetOSVersion(a, b, c, d) then OutRes := IntToStr(a) + '.' + IntToStr(b) + '/' + "
          "IntToStr(d); end."))
      << U8(host->LastError());
  EXPECT_NE(U8(host->OutRes), "");
  EXPECT_NE(U8(host->OutRes).find("/2"), std::string::npos) << U8(host->OutRes);  // the NT platform
  // a default filled in: the registry view argument left out
  EXPECT_EQ(Eval("BoolToStr(RegKeyParamWrite('HKLM', 'SOFTWARE\\T', 'v', 'REG_SZ', 'x'), True)"),
            "True");
  EXPECT_EQ(Eval("RegKeyStrParamRead('HKLM', 'SOFTWARE\\T', 'v')"), "x");
  // names in any letter case reach the same function
  EXPECT_EQ(Eval("regkeystrparamread('hklm', 'software\\t', 'V')"), "x");
}

TEST_F(ScriptHostTest, LibraryFunctionsComeBeforeTheStandardLibrary) {
  // StrToFloat: the library's reads "," as the decimal mark, the standard library's would fail
  EXPECT_EQ(Eval("FloatToStr(StrToFloat('1,5'))"), "1.5");
  // StrToIntDef: the library's reads "x" and "0X" prefixes
  EXPECT_EQ(Eval("IntToStr(StrToIntDef('x1F', 0))"), "31");
}
