// The engine's small databases, written with the builder's encoders and read by the engine's
// readers: script databases, keylogger and rootkit data, memory signatures and rules, driver
// images, the rule host over a token table, and engine start over a database folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/zEngineContext.h"
#include "core/zPackedText.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "engine/zESUserScript.h"
#include "engine/zEngineStart.h"
#include "engine/zKMBase.h"
#include "engine/zKeyloggerRootkitDB.h"
#include "engine/zMemScan.h"
#include "engine/zScriptDB.h"
#include "rtl/Classes.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/EngineDb.h"

namespace {

// A temporary folder that plays the engine's database folder. Tests write databases into it under
// the names the readers look for, then hand base() to a reader; the folder has to outlive the
// loads.
struct Folder {
  testsupport::TempDir dir;
  std::string path(const std::string& name) const { return dir / name; }
  String base() const { return UTF8ToString(std::string(dir / "")); }
  // Void for the sake of ASSERT_TRUE: a failure ends this method, not the test that called it.
  void write(const std::string& name, const TBytes& file) {
    std::string error;
    ASSERT_TRUE(qvtdb::WriteOutput(path(name), file, error)) << error;
  }
};

TEST(ScriptDB, LoadsInOrderEmptiesFirstAndKeepsErrors) {
  Folder f;
  TBytes file;
  std::string error;
  // Number, name and text of each script. The first has an empty name, which must come back empty
  // and not shift the fields after it.
  std::vector<qvtdb::ScriptSrc> s = {{0, "", "begin end."}, {0, "Hosts check", "begin\r\nend."}};
  ASSERT_TRUE(qvtdb::BuildScriptFile(s, 0, 45000.5, file, error)) << error;
  f.write("syscheck.qvt", file);
  TSystemCheck sc(f.base());
  // The second round shows that a load empties the list first: the count stays 2 and does not
  // become 4.
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(sc.LoadBinDatabase());
    ASSERT_EQ(sc.CheckScripts.size(), 2u);
  }
  EXPECT_EQ(sc.CheckScripts[0].CompressedName, "");
  // Names and texts stay packed in memory, so they are expanded before they are compared; the line
  // break has to survive as CR LF.
  EXPECT_EQ(ExpandPackedString(sc.CheckScripts[1].CompressedName), "Hosts check");
  EXPECT_EQ(ExpandPackedString(sc.CheckScripts[1].CompressedText), "begin\r\nend.");
  EXPECT_DOUBLE_EQ(sc.MainDBDate, 45000.5);

  // backup.qvt uses row 3: a missing file answers false with LastError unchanged.
  TBackupScripts bs(f.base());
  // An absent file is no damage, so it is told apart from a broken one by the empty LastError, not
  // by the answer.
  EXPECT_FALSE(bs.LoadBinDatabase());
  EXPECT_EQ(bs.LastError(), u"");
  // A file of the wrong row is damaged; errors accumulate.
  f.write("backup.qvt", file);
  EXPECT_FALSE(bs.LoadBinDatabase());
  // The repeated failure adds its message to the one before, which is where the semicolon checked
  // below comes from.
  EXPECT_FALSE(bs.LoadBinDatabase());
  EXPECT_NE(bs.LastError().find(u"QVT-001"), String::npos);
  EXPECT_NE(bs.LastError().find(u";"), String::npos);
  EXPECT_TRUE(bs.BackupScripts.empty());

  // A body that ends inside its second record (of three counted): the first is kept, the file
  // is reported as damaged and counts as loaded; a whole file afterwards reports nothing.
  const TBytes cut = {1, 0, 'n', 1, 0, 't', 5, 0, 'a'};
  // A string is a two-byte length, low byte first, and its bytes. The body holds "n" and "t", then
  // a length of 5 with the single byte 'a' behind it, so the second of the three counted records
  // cannot be completed.
  f.write("repair.qvt", qvtdb::PackDatabase(cut, {0, 5.15, 3, 0, 0}));
  TSystemRepair rp(f.base());
  // True despite the damage: a caller that needs to know about a partial load has to ask
  // IncompleteLoad().
  EXPECT_TRUE(rp.LoadBinDatabase());
  ASSERT_EQ(rp.RepairScripts.size(), 1u);
  EXPECT_EQ(rp.RepairScripts[0].CompressedText, "t");
  EXPECT_EQ(rp.IncompleteLoad(), u"QVT-001 $QVT1109 repair.qvt $QVT0721");
  EXPECT_EQ(rp.LastError(), rp.IncompleteLoad());
  // The count in the header cannot be relied on. With -1 no record is read; with 0x7FFFFFFF
  // reading has to stop where the body ends, after one script. Both are reported as incomplete.
  for (int32_t count : {-1, 0x7FFFFFFF}) {
    f.write("repair.qvt", qvtdb::PackDatabase(cut, {0, 5.15, count, 0, 0}));
    EXPECT_TRUE(rp.LoadBinDatabase()) << count;
    EXPECT_EQ(rp.RepairScripts.size(), count < 0 ? 0u : 1u) << count;
    EXPECT_FALSE(rp.IncompleteLoad().empty()) << count;
  }
  // These are the bytes that backup.qvt was refused for; the repair reader takes them because it
  // uses the same row as syscheck.qvt. A good load also clears the note of the incomplete one.
  f.write("repair.qvt", file);
  EXPECT_TRUE(rp.LoadBinDatabase());
  EXPECT_EQ(rp.IncompleteLoad(), u"");
  EXPECT_EQ(rp.RepairScripts.size(), 2u);
}

TEST(ScriptDB, CustomScriptsCarryTheirNumber) {
  Folder f;
  TBytes file;
  std::string error;
  // 65535 is the largest number that two bytes hold and must not come back negative. The argument
  // 4 is the row of custom scripts, whose records begin with that number.
  ASSERT_TRUE(qvtdb::BuildScriptFile({{65535, "n", "t"}, {7, "m", ""}}, 4, 44000, file, error));
  f.write("wizard.qvt", file);
  TCustomScripts cs;
  // This reader is given the path of the file itself, not a base folder as the other script
  // readers are.
  ASSERT_TRUE(cs.LoadBinDatabase(UTF8ToString(f.path("wizard.qvt"))));
  ASSERT_EQ(cs.Scripts.size(), 2u);
  EXPECT_EQ(cs.Scripts[0].ID, 65535u);
  EXPECT_EQ(cs.Scripts[1].ID, 7u);
  EXPECT_DOUBLE_EQ(cs.DBDate, 44000);
  // A cut body: the scripts before the damage are kept and the load answers false.
  f.write("wizard.qvt",
          qvtdb::PackDatabase(TBytes{9, 0, 1, 0, 'n', 1, 0, 't', 3, 0}, {0, 5.15, 2, 0, 4}));
  // The body has script 9 with "n" and "t", then the number 3 and nothing more. Unlike the repair
  // reader above, this one answers false for a cut body, yet it still keeps script 9.
  EXPECT_FALSE(cs.LoadBinDatabase(UTF8ToString(f.path("wizard.qvt"))));
  ASSERT_EQ(cs.Scripts.size(), 1u);
  EXPECT_EQ(cs.Scripts[0].ID, 9u);
}

TEST(KeyloggerRootkitDB, TrimsKeepsDuplicatesAndFollowsTheChain) {
  Folder f;
  TBytes file;
  std::string error;
  // The two names differ in case and in outer blanks. Both are kept, each with its own number, and
  // a lookup that ignores case finds the first.
  ASSERT_TRUE(qvtdb::BuildKeyloggerFile({{"  user32.dll ", 3}, {"USER32.DLL", 4}}, 0, file, error));
  f.write("keylogger.qvt", file);
  TKeyloggerBase kl(f.base());
  ASSERT_TRUE(kl.LoadBinDatabase());
  ASSERT_EQ(kl.SysDLL.Count(), 2);
  EXPECT_EQ(kl.SysDLL.Strings(0), u"user32.dll");
  EXPECT_EQ(kl.SysDLL.IndexOf(u"User32.dll"), 0);
  EXPECT_EQ(kl.SysDLL.Objects(1), 4);

  TRootkitBase rk(f.base());
  // None of the files in the chain exists yet, so there is nothing to fall back on.
  EXPECT_FALSE(rk.LoadBinDatabase());
  // rootkit.qvt missing, rk.qvt damaged: checkrk.qvt is loaded.
  f.write("rk.qvt", TBytes(40, 7));
  ASSERT_TRUE(qvtdb::BuildRootkitFile({{" ntdll.dll ", "Nt*", "", "", "d"}},
                                      {{" idt ", " 1 "}, {"IRP0_A", ""}}, 0, file, error));
  f.write("checkrk.qvt", file);
  // The damaged rk.qvt does not spoil the answer once a later file of the chain loads.
  ASSERT_TRUE(rk.LoadBinDatabase());
  ASSERT_EQ(rk.CheckedDLLs.size(), 1u);
  EXPECT_EQ(rk.CheckedDLLs[0].DllName, u"ntdll.dll");
  // The value keeps its blanks, unlike the DLL name above, which is trimmed.
  EXPECT_EQ(rk.GetParam(u" idt "), u" 1 ");
  EXPECT_EQ(rk.GetParam(u"none"), u"");
  // A valid rootkit.qvt wins; the other files are not read.
  ASSERT_TRUE(qvtdb::BuildRootkitFile({}, {{"NO_SCAN_KRNL_EXP", "1"}}, 0, file, error));
  f.write("rootkit.qvt", file);
  // The same object is loaded again: the DLL from checkrk.qvt has to be gone, which shows that the
  // lists are replaced and not merged.
  ASSERT_TRUE(rk.LoadBinDatabase());
  EXPECT_TRUE(rk.CheckedDLLs.empty());
  EXPECT_EQ(rk.GetParam(u"no_scan_krnl_exp"), u"1");

  TOfficeMacroBase om(f.base());
  // No macro database was written to the folder, and still the load succeeds with an empty list.
  EXPECT_TRUE(om.LoadBinDatabase());
  EXPECT_TRUE(om.OfficeMacros.MacrosList.empty());
}

TEST(MemScan, ScanBufFindsFoldedSignaturesAtEveryPosition) {
  Folder f;
  TBytes sig = {'m', 'z', 'S', 'i', 'g', 'n'};
  TBytes file;
  std::string error;
  // Records are name, number and bytes. Numbers 1 and 3 have the same bytes and no name of their
  // own, so the hits show which name each one inherits.
  ASSERT_TRUE(qvtdb::BuildMemSignFile({{"", 1, sig}, {"Evil", 2, {'M', 'Z'}}, {"", 3, sig}}, 0,
                                      file, error));
  f.write("neuralm.qvt", file);
  // One load reads the signatures and the rules, so a rule file without rules is put beside the
  // signatures.
  ASSERT_TRUE(qvtdb::BuildRulesFile({}, 0, file, error));
  f.write("neurald.qvt", file);
  TMemScanBase ms(f.base());
  ASSERT_TRUE(ms.LoadBinDatabase());
  EXPECT_EQ(ms.SignCount(), 3u);
  std::vector<std::pair<String, uint32_t>> hits;
  ms.OnMemSignFound = [&](const TMemSign& s, uint32_t rel) {
    hits.emplace_back(s.Name + u"." + IntToStr(s.ID), rel);
  };
  // 254 bytes is one short of the smallest buffer that is scanned, so the signature at its very
  // start goes unnoticed.
  TBytes buf(254, 0);
  std::copy(sig.begin(), sig.end(), buf.begin());
  ms.ScanBuf(buf);
  EXPECT_TRUE(hits.empty());  // under 255 bytes
  buf = TBytes(300, 0);
  // The signature with the case of each letter swapped: it matches only if both sides are folded.
  // Its first two letters also match the record "MZ".
  const TBytes upper = {'M', 'Z', 's', 'I', 'G', 'N'};
  std::copy(upper.begin(), upper.end(), buf.begin() + 10);
  ms.ScanBuf(buf);
  // First record inherits "Main"; the third the name of the second.
  std::vector<std::pair<String, uint32_t>> want = {
      {u"Main.1", 10}, {u"Evil.2", 10}, {u"Evil.3", 10}};
  // A match does not end the search at a position: three records are reported at offset 10, in the
  // order of the file.
  EXPECT_EQ(hits, want);
}

TEST(MemScan, TokenFormsAndRules) {
  TMemScanBase ms(u"");
  TTokenList t;
  t.Add(u"DLL.A", 7);
  t.Add(u"DLL.B", 2);
  t.Add(u"WND.All", 0);
  ms.NeuroTokenList = &t;
  // Blanks and case are ignored, and the # turns the value 7 into 1.
  EXPECT_EQ(ms.GetTokenValue(u" dll.a# ", 0), 1);
  // The $ adds up the tokens that begin with the prefix: 7 + 2 = 9. With # behind it the sum
  // becomes 1.
  EXPECT_EQ(ms.GetTokenValue(u"dll.$", 0), 9);
  EXPECT_EQ(ms.GetTokenValue(u"dll.$#", 0), 1);
  EXPECT_EQ(ms.GetTokenValue(u"none", 5), 5);
  // A sum over no tokens is 0, so the default 5 applies to plain names but not to the $ form.
  EXPECT_EQ(ms.GetTokenValue(u"none$", 5), 0);

  auto cr = [](const char* tok, uint8_t code, uint8_t par) { return TMemDetectCr{tok, code, par}; };
  // A condition is a token, a code for the comparison and a number; a rule has three lists of
  // them. "ok" and "nodop" differ in the second list alone, so an empty one keeps a rule from
  // holding. "locked" is the one rule with a third list, whose condition is met (WND.All is 0),
  // and "code9" uses a code that does not hold. In "less" the values compared are 2 with 3, 7 with
  // 7, and the sum 9 with 9.
  struct Case {
    TMemDetectRec rule;
    bool holds;
  } cases[] = {
      {{u"ok", 0, 0, {cr("DLL.A", 1, 7)}, {cr("DLL.B", 0, 2)}, {}}, true},
      {{u"nodop", 0, 0, {cr("DLL.A", 1, 7)}, {}, {}}, false},
      {{u"locked", 0, 0, {cr("DLL.A", 3, 6)}, {cr("DLL.B", 5, 3)}, {cr("WND.All", 0, 0)}}, false},
      {{u"code9", 0, 0, {cr("DLL.A", 9, 0)}, {cr("DLL.B", 0, 2)}, {}}, false},
      {{u"less", 0, 0, {cr("DLL.B", 4, 3), cr("DLL.A", 2, 7)}, {cr("DLL$", 6, 9)}, {}}, true},
  };
  for (const auto& c : cases) {
    ms.MemDetectBase = {c.rule};
    std::vector<String> found;
    // Set anew in each round because the lambda refers to found, which lives for one round.
    ms.OnMemSuspFound = [&](const String& n) { found.push_back(n); };
    EXPECT_EQ(ms.Detect(), c.holds) << UTF8Encode(c.rule.Name);
    EXPECT_EQ(found.size(), c.holds ? 1u : 0u);
  }
}

TEST(KMBase, WritesTheFirstImageOfTheName) {
  Folder f;
  TBytes file;
  std::string error;
  // The first image carries its name and link inside, so they can be read back from the written
  // file; the second is just three bytes and is recognised as no such image.
  TBytes img1 = platform::MakeSimulatedDriverImage("QVTSG", "QVTSGLNK"), img2 = {'M', 'Z', 2};
  // Two drivers share a name, and the first also has stray blanks. Lookups have to trim them,
  // ignore case and settle on the first record, so "other" is not expected as a link.
  ASSERT_TRUE(qvtdb::BuildDriverFile(
      {{" QVTSG", "QVTSGLNK ", 5, img1}, {"QVTSG", "other", 0, img2}}, 0, file, error));
  f.write("krnldrv.qvt", file);
  TKMBase km(f.base());
  ASSERT_TRUE(km.LoadBinDatabase());
  String link;
  const String target = UTF8ToString(f.path("drv/sub/qvtsg.sys"));
  // An unknown name fails and leaves the link empty, but the target's folder has been created by
  // then; just the file is not written.
  EXPECT_FALSE(km.CreateDriverFile(u"nothere", UTF8ToString(f.path("d2/x.sys")), 0, link));
  EXPECT_EQ(link, u"");
  EXPECT_TRUE(std::filesystem::is_directory(f.path("d2")));
  EXPECT_FALSE(std::filesystem::exists(f.path("d2/x.sys")));
  // The folders drv and sub do not exist before this call, which has to create both.
  ASSERT_TRUE(km.CreateDriverFile(u"qvtsg ", target, 3, link));
  EXPECT_EQ(link, u"QVTSGLNK");
  TBytes written;
  ASSERT_TRUE(ReadFileBytes(target, written));
  EXPECT_EQ(written, img1);
  AnsiString name, lnk;
  ASSERT_TRUE(platform::SimulatedDriverImage(written, name, lnk));
  EXPECT_EQ(name, "QVTSG");
  EXPECT_EQ(lnk, "QVTSGLNK");
  EXPECT_FALSE(platform::SimulatedDriverImage(img2, name, lnk));
  EXPECT_TRUE(km.GetDriverLink(u"QvtSg", 9, link));
  EXPECT_EQ(link, u"QVTSGLNK");
}

// A runtime that records registrations and runs a program as a list of calls.
class FakeRuntime : public TESScriptRuntime {
 public:
  // Static because the script host owns the runtime made by the factory, and the test has no
  // pointer to it. The test sets it to 0 before counting.
  static inline int compiles = 0;
  std::map<String, THandler> fns;  // upper-cased name
  String program;
  void Clear() override { fns.clear(); }
  void SetProgram(const String& t) override { program = t; }
  void AddVariable(const String&, const String&, const Variant&) override {}
  // Takes the name between the first blank and the opening bracket: "function AddToken(N)" is
  // filed as ADDTOKEN. Without a blank, npos + 1 wraps to 0 and the text is searched from its
  // start. Upper case makes the lookups in Execute independent of how the host spells its
  // declarations.
  void AddFunction(const String& decl, THandler h) override {
    String n = decl.substr(decl.find(u' ') + 1);
    n = n.substr(0, n.find(u'('));
    fns[AnsiUpperCase(Trim(n))] = h;
  }
  // Any program text containing "bad" counts as a syntax error, which lets a test choose a failed
  // compile. Failed attempts are counted too.
  bool Compile() override {
    ++compiles;
    return program.find(u"bad") == String::npos;
  }
  // Hands out a copy of the text as the compiled form, so the host has something to keep and run
  // again without compiling.
  TESCompiledRule Program() const override { return std::make_shared<String>(program); }
  // The program "ADDTOKEN" adds x.y# with 5; "QUERY" stores the counts of the empty prefix.
  void Execute(const TESCompiledRule&) override {
    std::vector<Variant> a = {Variant(u"x.y#"), Variant(5)};
    fns[u"ADDTOKEN"](u"ADDTOKEN", a);
    std::vector<Variant> e = {Variant(u"")};
    // X.Y is in the table by now, so the sum stored as Q tells whether an empty prefix matches it.
    Integer c = fns[u"QUERYTOKENCNT"](u"QUERYTOKENCNT", e).AsInteger() +
                fns[u"QUERYTOKENGRCNT"](u"QUERYTOKENGRCNT", e).AsInteger();
    std::vector<Variant> q = {Variant(u"Q"), Variant(c)};
    fns[u"ADDTOKEN"](u"ADDTOKEN", q);
    // A net of this name was not set up, and the run is expected to succeed regardless.
    std::vector<Variant> n = {Variant(u"nonet")};
    fns[u"EXECUTENEURO"](u"EXECUTENEURO", n);
  }
  String ErrorMessage() const override { return u"msg"; }
  String ErrorPos() const override { return u"1:2"; }
};

TEST(ESUserScript, RunsARuleOverATokenTable) {
  {
    // With no runtime factory set, a script cannot run and the answer is false. The inner scope
    // ends this host before the factory is set.
    TESUserScript none;
    EXPECT_FALSE(none.ExecuteScript(u"begin end.", u"r"));
  }
  // The factory has to be in place while the host is constructed. It is removed right afterwards:
  // es keeps the runtime it got, and later tests do not inherit the fake.
  SetESScriptRuntimeFactory([] { return std::make_unique<FakeRuntime>(); });
  TESUserScript es;
  SetESScriptRuntimeFactory(nullptr);
  TTokenList t;
  es.NeuroTokenList = &t;
  FakeRuntime::compiles = 0;
  // A blank script is refused before it reaches the compiler, so the counter stays at 0.
  EXPECT_FALSE(es.ExecuteScript(u" \r\n ", u"blank"));
  EXPECT_EQ(FakeRuntime::compiles, 0);
  // This failed compile is the first of the two counted below; the first run of r2 is the second.
  EXPECT_FALSE(es.ExecuteScript(u"bad", u"r1"));
  ASSERT_TRUE(es.ExecuteScript(u"rule", u"r2"));
  ASSERT_TRUE(es.ExecuteScript(u"rule", u"r2"));
  EXPECT_EQ(FakeRuntime::compiles, 2);  // the second run of r2 is not compiled again
  ASSERT_EQ(t.IndexOf(u"X.Y"), 0);
  EXPECT_EQ(t.Names(0), u"X.Y");
  // The script passed x.y# with 5: the # is taken off the name and the value is stored as 1, also
  // after two runs.
  EXPECT_EQ(t.Values(0), 1);
  // The default -1 would show that Q is absent; 0 means it is there and that both counts of the
  // empty prefix were 0.
  EXPECT_EQ(es.GetTokenVal(u"q", -1), 0);
  EXPECT_EQ(t.Count(), 2);
}

TEST(EngineStart, BuildsTheContextAndReloads) {
  Folder f;
  TBytes file;
  std::string error;
  for (const char* n : {"syscheck.qvt", "sysipu.qvt", "scripts.qvt", "neurale.qvt"}) {
    ASSERT_TRUE(qvtdb::BuildScriptFile({{0, "a", "begin end."}}, 0, 1, file, error));
    f.write(n, file);
  }
  // Must be set before InitEngine, whose readers then use this folder.
  ShellSettings().DatabaseFolder = f.base();
  // The language is trimmed and upper-cased; the 1 is the driver mode, for which no driver
  // database object is made. The call with 0 at the end does make one.
  InitEngine(u" ru ", 1);
  TEngineContext& ctx = EngineContext();
  EXPECT_EQ(LanguageCode, u"RU");
  EXPECT_FALSE(ctx.KMBase);  // driver mode 1
  ASSERT_TRUE(ctx.SystemCheck && ctx.ESUserScript && ctx.MemScanBase && ctx.Antivirus);
  EXPECT_TRUE(ctx.SystemCheck->CheckScripts.empty());  // not loaded at start
  // repair.qvt damaged: the others still load, the answer is false.
  f.write("repair.qvt", TBytes(40, 1));
  EXPECT_FALSE(ReloadDatabases());
  EXPECT_EQ(ctx.SystemCheck->CheckScripts.size(), 1u);
  EXPECT_EQ(ctx.StdScripts->Scripts.size(), 1u);
  // neurale.qvt is in the folder and valid, so the empty list comes from the reload leaving this
  // database alone.
  EXPECT_TRUE(ctx.ESSystem->ESScripts.empty());  // not reloaded here
  InitEngine(u"EN", 0);
  EXPECT_TRUE(ctx.KMBase);
}

// The shipped sources build, and the engine loads every one of them.
TEST(EngineDb, ShippedSourcesLoad) {
  Folder f;
  const std::string src = testsupport::SourceDir() + "/data/base/";
  // The first name picks the encoder, the second is the file name of both source and database.
  // They differ for memsig and rules, whose files are neuralm and neurald.
  const std::pair<const char*, const char*> kinds[] = {
      {"syscheck", "syscheck"},   {"sysipu", "sysipu"},   {"repair", "repair"},
      {"scripts", "scripts"},     {"neurale", "neurale"}, {"backup", "backup"},
      {"keylogger", "keylogger"}, {"rootkit", "rootkit"}, {"memsig", "neuralm"},
      {"rules", "neurald"},       {"krnldrv", "krnldrv"}};
  for (const auto& [kind, name] : kinds) {
    TBytes file;
    std::string error;
    ASSERT_TRUE(qvtdb::BuildEngineDatabase(kind, src + name + ".src", file, error)) << error;
    f.write(std::string(name) + ".qvt", file);
  }
  const String b = f.base();
  TSystemCheck sc(b);
  ASSERT_TRUE(sc.LoadBinDatabase());
  EXPECT_EQ(sc.CheckScripts.size(), 3u);
  EXPECT_NE(ExpandPackedString(sc.CheckScripts[1].CompressedText).find("Winlogon"),
            std::string::npos);
  TSystemIPU ipu(b);
  EXPECT_TRUE(ipu.LoadBinDatabase());
  TSystemRepair rp(b);
  EXPECT_TRUE(rp.LoadBinDatabase());
  TStdScripts st(b);
  EXPECT_TRUE(st.LoadBinDatabase());
  TBackupScripts bk(b);
  EXPECT_TRUE(bk.LoadBinDatabase());
  TESSystem es(b);
  ASSERT_TRUE(es.LoadBinDatabase());
  EXPECT_EQ(es.ESScripts.size(), 3u);
  TKeyloggerBase kl(b);
  EXPECT_TRUE(kl.LoadBinDatabase());
  EXPECT_GE(kl.SysDLL.IndexOf(u"USER32.DLL"), 0);
  TRootkitBase rk(b);
  ASSERT_TRUE(rk.LoadBinDatabase());
  EXPECT_NE(rk.GetParam(u"IDT").find(u"0E,"), String::npos);
  // The value has separators and a mask of its own, and the reader hands it over whole, without
  // splitting it.
  EXPECT_EQ(rk.GetParam(u"IRP05"), u"\\Driver\\Kbdclass;kbdclass.sys;" + String(28, u'*'));
  TKMBase km(b);
  ASSERT_TRUE(km.LoadBinDatabase());
  String link;
  EXPECT_TRUE(km.GetDriverLink(u"qvtsg", 0, link));

  // A process whose image holds a hook signature and that is hidden is reported by the rules.
  TMemScanBase ms(b);
  ASSERT_TRUE(ms.LoadBinDatabase());
  TTokenList t;
  // Put in first, so it takes index 0 and the signature's token must land at index 1.
  t.Add(u"PROC.Hidden", 1);
  // Turns hits into tokens: the first hit of a signature adds "name.number" with 1, later ones
  // raise the value. This is how the scan's results reach the rules.
  ms.OnMemSignFound = [&](const TMemSign& s, uint32_t) {
    const String name = s.Name + u"." + IntToStr(s.ID);
    const int i = t.IndexOf(name);
    if (i < 0)
      t.Add(name, 1);
    else
      t.SetValue(i, t.Values(i) + 1);
  };
  std::string image(400, 'x');
  // The text is 17 characters long, so the replacement keeps the image at 400 bytes, above the
  // smallest size that is scanned.
  image.replace(100, 17, "SETWINDOWSHOOKEXW");
  ms.ScanBuf(reinterpret_cast<const uint8_t*>(image.data()), image.size());
  EXPECT_EQ(t.IndexOf(u"SIGN.HOOK.2"), 1);
  // Detect() reads the tokens through this pointer, so it is set once the scan has filled the
  // table.
  ms.NeuroTokenList = &t;
  std::vector<String> found;
  ms.OnMemSuspFound = [&](const String& n) { found.push_back(n); };
  EXPECT_TRUE(ms.Detect());
  EXPECT_EQ(found, std::vector<String>{u"Suspicious.HiddenHook"});
  // t is declared after ms and is destroyed before it; clearing the pointer keeps ms from holding
  // a dangling one.
  ms.NeuroTokenList = nullptr;
}

}  // namespace
