// The command reference database: its reader over small fixtures (version limit, unknown tags,
// empty texts, truncation, damage), and the shipped "vse.qvt" held against what a script run can
// name, both ways, with each declaration as registered and the library entries in their groups.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ScriptHostFixture.h"
#include "core/zDBContainer.h"
#include "core/zTranslateDB.h"
#include "rtl/SysUtils.h"
#include "scripting/zFileSearch.h"
#include "scripting/zScriptLibrary.h"
#include "scripting/zVSEData.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/VseDb.h"

using scripttest::U16;
using scripttest::U8;

namespace {

class VSEFile : public ::testing::Test {
 protected:
  // Writes the records as the folder's reference database; the file's name.
  String Write(const TBytes& records, int32_t count, double minVersion = 5.0,
               const std::string& magic = "QVT") {
    qvtdb::DbOptions o;
    o.recordCount = count;
    o.minVersion = minVersion;
    o.row = DB_ROW_VSE;
    o.magic = magic;
    std::string error;
    const std::string path = dir / "vse.qvt";
    EXPECT_TRUE(qvtdb::WriteOutput(path, qvtdb::PackDatabase(records, o), error)) << error;
    return U16(path);
  }
  String Folder() const { return U16(dir.path() + "/"); }
  static void Group(TBytes& b, uint16_t id, const String& name) {
    qvtdb::Put8(b, 1);
    qvtdb::Put16(b, id);
    qvtdb::Put8(b, 1);
    qvtdb::PutText16(b, name);
  }
  static void Command(TBytes& b, uint16_t id, const String& name) {
    qvtdb::Put8(b, 2);
    qvtdb::Put16(b, id);
    qvtdb::Put16(b, 1);
    qvtdb::Put8(b, vkFunction);
    for (const String& s : {name, String(u"function " + name), String(u"c"), String(u"s")})
      qvtdb::PutText16(b, s);
    qvtdb::Put32(b, 0x40A00000);  // 5.0
  }

  testsupport::TempDir dir;
};

TEST_F(VSEFile, ReadsGroupsCommandsAndTemplatesInFileOrder) {
  TBytes r;
  Group(r, 1, u"G");
  Command(r, 1, u"Alpha");
  qvtdb::Put8(r, 7);   // an unknown record is its tag alone
  Command(r, 2, u"");  // an empty name stays empty
  qvtdb::Put8(r, 3);
  qvtdb::Put16(r, 1);
  for (const String& s : {String(u"begin end."), String(u"t"), String()}) qvtdb::PutText16(r, s);
  qvtdb::Put32(r, 0x40A00000);
  const String file = Write(r, 5);

  TVSEData data(Folder());
  ASSERT_TRUE(data.LoadBinDatabase());
  ASSERT_EQ(data.CmdGroups.size(), 1u);
  EXPECT_EQ(data.CmdGroups[0].Naim, u"G");
  ASSERT_EQ(data.CmdDescr.size(), 2u);
  EXPECT_EQ(data.CmdDescr[0].Naim, u"Alpha");
  EXPECT_EQ(data.CmdDescr[0].CmdTxt, u"function Alpha");
  EXPECT_EQ(data.CmdDescr[0].PrgType, vkFunction);
  EXPECT_FLOAT_EQ(data.CmdDescr[0].QVTVer, 5.0f);
  EXPECT_EQ(data.CmdDescr[1].Naim, u"");
  ASSERT_EQ(data.CmdTemplate.size(), 1u);
  EXPECT_EQ(data.CmdTemplate[0].CmdTxt, u"begin end.");
  EXPECT_EQ(VSEKeywordText(data), u",Alpha,");
  // loading again starts over; a second file appends
  ASSERT_TRUE(data.LoadBinDatabase());
  EXPECT_EQ(data.CmdDescr.size(), 2u);
  ASSERT_TRUE(data.LoadBinDatabaseFile(file, false));
  EXPECT_EQ(data.CmdDescr.size(), 4u);
}

TEST_F(VSEFile, RefusesWhatItCannotRead) {
  TBytes one;
  Command(one, 1, u"A");
  struct Case {
    const char* what;
    TBytes records;
    int32_t count;
    double version;
    std::string magic;
    bool ok;
    size_t kept;
  } cases[] = {
      {"version 5.0 is read", one, 1, 5.0, "QVT", true, 1},
      {"a newer version is refused", one, 1, 5.01, "QVT", false, 0},
      {"another magic", one, 1, 5.0, "XYZ", false, 0},
      {"no records", {}, 0, 5.0, "QVT", true, 0},
      {"a negative count is no records", one, -3, 5.0, "QVT", true, 0},
      {"a count beyond the body keeps what was read", one, 1000000, 5.0, "QVT", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.records, c.count, c.version, c.magic);
    TVSEData data(Folder());
    EXPECT_EQ(data.LoadBinDatabase(), c.ok);
    EXPECT_EQ(data.CmdDescr.size(), c.kept);
    EXPECT_EQ(data.LastError(), u"");
  }
  // a record cut inside a text keeps the records before it
  TBytes cut;
  Command(cut, 1, u"A");
  Command(cut, 2, u"Longer");
  cut.resize(cut.size() - 12);
  Write(cut, 2);
  TVSEData data(Folder());
  EXPECT_FALSE(data.LoadBinDatabase());
  EXPECT_EQ(data.CmdDescr.size(), 1u);
  // a damaged file and a missing one
  TBytes file;
  std::string error;
  ASSERT_TRUE(qvtdb::ReadInput(dir / "vse.qvt", file, error));
  file[file.size() / 2] ^= 0x55;
  ASSERT_TRUE(qvtdb::WriteOutput(dir / "vse.qvt", file, error));
  EXPECT_FALSE(TVSEData(Folder()).LoadBinDatabase());
  EXPECT_FALSE(TVSEData(Folder() + u"none/").LoadBinDatabase());
}

// The shipped reference names every thing a run can name, with the declaration as registered,
// and nothing else; the library's entries stand in the groups of the library.
TEST(ShippedReference, AgreesWithTheLibraryBothWays) {
  RegisterFileSearch();  // as the program does at start
  TVSEData data(U16(testsupport::BuildDir() + "/BASE/"));
  ASSERT_TRUE(data.LoadBinDatabase());

  std::map<String, const TQVTCmdDescr*> reference;
  for (const TQVTCmdDescr& d : data.CmdDescr)
    EXPECT_TRUE(reference.emplace(UpperCase(d.Naim), &d).second) << "twice: " << U8(d.Naim);
  std::set<String> named;
  for (const TScriptRefItem& item : ScriptReferenceItems()) {
    const String key = UpperCase(item.Name);
    named.insert(key);
    auto it = reference.find(key);
    if (it == reference.end()) {
      ADD_FAILURE() << "not in the reference: " << U8(item.Name);
      continue;
    }
    EXPECT_EQ(it->second->Naim, item.Name);
    EXPECT_EQ(U8(it->second->CmdTxt), U8(item.Declaration)) << U8(item.Name);
    EXPECT_EQ(it->second->PrgType, item.Kind) << U8(item.Name);
  }
  for (const auto& [key, d] : reference)
    EXPECT_TRUE(named.count(key)) << "nothing of this name: " << U8(d->Naim);

  std::set<Integer> groups;
  for (const TQVTCmdGroup& g : data.CmdGroups) groups.insert(g.GroupID);
  for (const TQVTCmdDescr& d : data.CmdDescr) EXPECT_TRUE(groups.count(d.GroupID)) << U8(d.Naim);
  for (const TScriptLibEntry& e : ScriptLibrary()) {
    const String name =
        (e.Group == TScriptGroup::FileSearch ? u"TFileSearch." : u"") + ScriptEntryName(e);
    auto it = reference.find(UpperCase(name));
    ASSERT_NE(it, reference.end()) << U8(name);
    EXPECT_EQ(it->second->GroupID, Integer(e.Group) + 1) << U8(name);
  }
}

// The templates are scripts that compile; every group name and comment is a message key with a
// text in both languages.
TEST(ShippedReference, TemplatesCompileAndCommentsAreTranslated) {
  RegisterFileSearch();
  TVSEData data(U16(testsupport::BuildDir() + "/BASE/"));
  ASSERT_TRUE(data.LoadBinDatabase());
  ASSERT_FALSE(data.CmdTemplate.empty());
  TQvtUserScript host;
  for (const TQVTCmdTemplate& t : data.CmdTemplate)
    EXPECT_TRUE(host.ExecuteScript(String(), t.CmdTxt, String(), true)) << U8(t.CmdTxt) << "\n"
                                                                        << U8(host.LastError());
  const String base = U16(testsupport::BuildDir() + "/BASE/");
  for (const char16_t* lang : {u"EN", u"RU"}) {
    TTranslate tr(base);
    ASSERT_TRUE(tr.LoadBinDatabase(lang)) << U8(tr.LastError());
    auto hasText = [&tr](const String& key) {
      String text;
      return StartsStr(u"$QVT", key) && key.size() == 8 &&
             tr.TranslateByCode(StrToIntDef(key.substr(4), -1), text) && !text.empty();
    };
    for (const TQVTCmdGroup& g : data.CmdGroups) EXPECT_TRUE(hasText(g.Naim)) << U8(g.Naim);
    for (const TQVTCmdDescr& d : data.CmdDescr) EXPECT_TRUE(hasText(d.Cmt)) << U8(d.Naim);
    for (const TQVTCmdTemplate& t : data.CmdTemplate) EXPECT_TRUE(hasText(t.Cmt)) << U8(t.Cmt);
  }
}

}  // namespace
