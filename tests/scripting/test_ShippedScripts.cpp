// The scripts shipped in data/base compile with the check-only compile of the script host (the
// expert-system rules with the rule runtime); the library functions they call that are not built
// yet are listed.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "ScriptHostFixture.h"
#include "pascal/PascalLexer.h"
#include "scripting/zESScriptRuntime.h"
#include "scripting/zFileSearch.h"
#include "scripting/zScriptLibrary.h"
#include "scripting/zWizard.h"

using scripttest::ScriptHostTest;
using scripttest::U16;
using scripttest::U8;

namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every script text of the shipped sources: data/base/scripts/*.pas and the cure scripts.
std::vector<std::filesystem::path> ShippedScripts() {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path base = testsupport::SourceDir() + "/data/base";
  for (const auto& dir : {base, base / "scripts"})
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.is_regular_file() && e.path().extension() == ".pas") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

bool IsRule(const std::filesystem::path& p) { return p.filename().string().rfind("es_", 0) == 0; }

// Names of library functions the text uses whose behaviour is not built yet.
std::set<std::string> UnbuiltCalls(const String& text) {
  std::set<std::string> names;
  for (const pascal::Token& t : pascal::Tokenize(text)) {
    if (t.Kind != pascal::Tok::Ident) continue;
    const TScriptLibEntry* e = FindScriptLibEntry(t.Text);
    if (!e || e->Group == TScriptGroup::FileSearch) continue;
    auto it = ScriptBranches().find(t.Upper);
    if (it == ScriptBranches().end() || !it->second.Fn) names.insert(U8(ScriptEntryName(*e)));
  }
  return names;
}

}  // namespace

TEST_F(ScriptHostTest, ShippedScriptsCompileAndCallBuiltFunctions) {
  RegisterFileSearch();
  const auto files = ShippedScripts();
  ASSERT_GE(files.size(), 5u);
  for (const auto& f : files) {
    const String text = U16(ReadText(f));
    const std::string name = f.filename().string();
    if (IsRule(f)) {
      auto rt = NewESScriptRuntime();
      rt->SetProgram(text);
      rt->AddVariable(u"AScriptName", u"string", Variant(U16(name)));
      for (const char16_t* d :
           {u"procedure AddToLog(S : String)", u"function TokenExists(S : String) : boolean",
            u"procedure AddToken(ATokenName : String; Cnt : integer)",
            u"function QueryTokenCnt(ATokenName : String) : integer",
            u"function QueryTokenVal(ATokenName : String; ADefVal : integer) : integer",
            u"function QueryTokenGrCnt(ATokenGrName : String) : integer",
            u"function ExecuteNeuro(ANetName : String) : boolean"})
        rt->AddFunction(d, [](const String&, std::vector<Variant>&) { return Variant(); });
      EXPECT_TRUE(rt->Compile()) << name << ": " << U8(rt->ErrorMessage()) << " @"
                                 << U8(rt->ErrorPos());
      continue;
    }
    EXPECT_TRUE(host->ExecuteScript(U16(f.string()), text, U16(name), true))
        << name << ": " << U8(host->LastError()) << " @" << U8(host->LastErrorPos());
    // Functions whose Parts come later are registered already: the script compiles, and a run
    // would end at the first such call. They are listed, not failed.
    const auto unbuilt = UnbuiltCalls(text);
    if (!unbuilt.empty()) {
      std::string list;
      for (const auto& n : unbuilt) list += (list.empty() ? "" : " ") + n;
      RecordProperty(name, list);
      std::printf("note: %s calls functions that are not built: %s\n", name.c_str(), list.c_str());
    }
  }
  SetFileSearchRegistrar(nullptr);
}

// Every shipped wizard script (data/base/scripts/*.wzs) compiles with the block the wizard appends.
TEST_F(ScriptHostTest, ShippedWizardScriptsCompileWithTheDriverBlock) {
  const std::filesystem::path dir = testsupport::SourceDir() + "/data/base/scripts";
  int count = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".wzs") continue;
    ++count;
    const String text = WizardScriptText(U16(ReadText(e.path())));
    EXPECT_TRUE(
        host->ExecuteScript(U16(e.path().string()), text, U16(e.path().filename().string()), true))
        << e.path().filename() << ": " << U8(host->LastError()) << " @" << U8(host->LastErrorPos());
  }
  EXPECT_GT(count, 0);
}
