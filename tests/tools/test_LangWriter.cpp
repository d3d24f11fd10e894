// The language and lookup databases: built by the writers of qvtdb, read by the system's readers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "core/zLookupDB.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "core/zxml.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/LangWriter.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

String Folder(const testsupport::TempDir& dir) { return UTF8ToString(dir.path() + "/"); }

void Write(const std::string& path, const TBytes& data) {
  std::string error;
  ASSERT_TRUE(qvtdb::WriteOutput(path, data, error)) << error;
}

TBytes LangDb(const std::string& source) {
  std::vector<qvtdb::LangText> texts;
  TDateTime date = 0;
  std::string error;
  EXPECT_TRUE(qvtdb::ParseLangText(source, texts, date, error)) << error;
  TBytes file;
  EXPECT_TRUE(qvtdb::BuildLangFile(texts, date, file, error)) << error;
  return file;
}

TEST(LangDatabase, TranslatesKeysAndKeepsFileOrderForDuplicates) {
  testsupport::TempDir dir;
  Write(dir / "lang_XX.qvt", LangDb("@date 2023-06-22\n0042=Answer\n0007=\" padded \"\n"
                                    "0042=Second\n0300=Nested $QVT0042\n0301=two\\nlines\n"));
  TTranslate t(Folder(dir));
  ASSERT_TRUE(t.LoadBinDatabase(u"XX"));
  EXPECT_GT(t.MainDBDate, 45000);
  EXPECT_EQ(t.TranslateStr(u"$QVT0042"), u"Answer");
  EXPECT_EQ(t.TranslateStr(u"a $QVT0042 b"), u"a Answer b");
  EXPECT_EQ(t.TranslateStr(u"[$QVT0007]"), u"[ padded ]");
  EXPECT_EQ(t.TranslateStr(u"$QVT0300"), u"Nested Answer");
  EXPECT_EQ(t.TranslateStr(u"$QVT0301"), u"two\r\nlines");
  EXPECT_EQ(t.TranslateStr(u"x $QVT0008 y"), u"x [?8?] y");
  EXPECT_EQ(t.TranslateStr(u"$QVTabcd then $QVT0042"), u"$QVTabcd then $QVT0042");
  EXPECT_EQ(t.TranslateStr(u"no keys"), u"no keys");
  EXPECT_TRUE(t.Translates.empty());  // the staging area is emptied into the buckets
}

TEST(LangDatabase, SelfExpandingKeyIsBounded) {
  testsupport::TempDir dir;
  Write(dir / "lang_XX.qvt", LangDb("0001=again $QVT0001\n0002=$QVT0003\n0003=$QVT0002\n"));
  TTranslate t(Folder(dir));
  ASSERT_TRUE(t.LoadBinDatabase(u"XX"));
  String r = t.TranslateStr(u"$QVT0001");
  EXPECT_NE(r.find(u"$QVT0001"), String::npos);
  EXPECT_EQ(r.size(), TTranslate::MaxReplacements * 6 + 8u);
  EXPECT_EQ(t.TranslateStr(u"$QVT0002").size(), 8u);
}

TEST(LangDatabase, OnTranslateReplacesTheLookup) {
  TTranslate t(u"");
  t.OnTranslate = [](const String&) { return String(u"handler"); };
  EXPECT_EQ(t.TranslateStr(u"no keys at all"), u"handler");
  // The shell's external text database handler.
  auto lookup = [](const String& name, String& value) {
    if (name != u"QVT0001") return false;
    value = u"\"Line\\none \\\"q\\\" \\\\ end\"";
    return true;
  };
  EXPECT_EQ(TranslateByLookup(u"$QVT0001 and $QVT0002", lookup),
            u"Line\r\none \"q\" \\ end and [?QVT0002?]");
}

TEST(LangDatabase, BadFilesLoadFalseAndLeaveTheTableEmpty) {
  testsupport::TempDir dir;
  TTranslate t(Folder(dir));
  TBytes good = LangDb("0005=five\n");
  Write(dir / "lang_OK.qvt", good);
  ASSERT_TRUE(t.LoadBinDatabase(u"OK"));
  EXPECT_EQ(t.TranslateStr(u"$QVT0005"), u"five");
  EXPECT_FALSE(t.LoadBinDatabase(u"XX"));  // missing file: the table is empty afterwards
  EXPECT_EQ(t.TranslateStr(u"$QVT0005"), u"[?5?]");
  TBytes damaged = good;
  damaged[40] ^= 0xFF;
  Write(dir / "lang_D1.qvt", damaged);
  EXPECT_FALSE(t.LoadBinDatabase(u"D1"));
  EXPECT_TRUE(t.LastError().empty());  // the translator keeps no error texts
  // A header that promises more records than the body holds.
  TBytes rec;
  qvtdb::Put16(rec, 5);
  qvtdb::Put16(rec, 4);
  qvtdb::DbOptions o;
  o.recordCount = 1000;
  rec.push_back('f');
  Write(dir / "lang_D2.qvt", qvtdb::PackDatabase(rec, o));
  EXPECT_FALSE(t.LoadBinDatabase(u"D2"));
  qvtdb::DbOptions tooNew;
  tooNew.minVersion = 5.16;
  Write(dir / "lang_D3.qvt", qvtdb::PackDatabase(TBytes(), tooNew));
  EXPECT_FALSE(t.LoadBinDatabase(u"D3"));
  EXPECT_EQ(t.TranslateStr(u"$QVT0005"), u"[?5?]");
}

// The texts of a few keys (the version line's) are read from the file's start: the body is
// inflated only as far as the last of them lies, the first record of a key counts, and the
// checksum still covers the whole file.
TEST(LangDatabase, TextsOfSomeKeysInflateOnlyAsFarAsTheyLie) {
  testsupport::TempDir dir;
  std::string source = "0042=Answer\n0007=seven\n0042=Second\n";
  uint32_t seed = 7;
  for (int id = 1000; id < 4000; ++id) {  // texts that hardly compress: the body spans many blocks
    std::string text;
    for (int k = 0; k < 12; ++k) {
      seed = seed * 1664525u + 1013904223u;
      text += char('a' + (seed >> 24) % 26);
    }
    source += std::to_string(id) + "=" + text + "\n";
  }
  const TBytes whole = LangDb(source);
  // The second half of the deflate stream is lost; the checksum is made right again.
  TBytes cut = whole;
  cut.resize(cut.size() / 2);
  PutLE32(cut.data() + 21, 0);
  PutLE32(cut.data() + 21, qvtdb::DatabaseChecksum(cut));
  Write(dir / "lang_CT.qvt", cut);
  Write(dir / "lang_OK.qvt", whole);
  TBytes damaged = whole;
  damaged.back() ^= 0x40;  // past every key asked for
  Write(dir / "lang_DM.qvt", damaged);

  TTranslate full(Folder(dir));
  EXPECT_FALSE(full.LoadBinDatabase(u"CT"));
  TTranslate some(Folder(dir));
  ASSERT_TRUE(some.LoadBinDatabaseTexts(u"CT", {42, 7, 1000, 42}));
  EXPECT_EQ(some.TranslateStr(u"$QVT0042 $QVT0007"), u"Answer seven");
  String text;
  EXPECT_TRUE(some.TranslateByCode(1000, text));
  EXPECT_FALSE(some.TranslateByCode(1001, text));  // not asked for
  // A key that lies in the lost half, and one that is nowhere: the body is read to its end.
  EXPECT_FALSE(TTranslate(Folder(dir)).LoadBinDatabaseTexts(u"CT", {42, 3900}));
  TTranslate none(Folder(dir));
  EXPECT_TRUE(none.LoadBinDatabaseTexts(u"OK", {42, 9999}));
  EXPECT_FALSE(none.TranslateByCode(9999, text));
  EXPECT_TRUE(none.TranslateByCode(42, text));
  EXPECT_EQ(text, u"Answer");
  // A byte changed anywhere in the file: nothing is read.
  TTranslate bad(Folder(dir));
  EXPECT_FALSE(bad.LoadBinDatabaseTexts(u"DM", {42}));
  EXPECT_FALSE(bad.TranslateByCode(42, text));
}

// The shipped texts: both languages have the same keys, every text expands completely, and the
// texts the code itself holds translate.
TEST(LangDatabase, ShippedTextsTranslateInBothLanguages) {
  testsupport::TempDir dir;
  std::set<uint16_t> keys[2];
  const char* langs[2] = {"EN", "RU"};
  for (int i = 0; i < 2; ++i) {
    std::string src = ReadText(testsupport::SourceDir() + "/data/lang/lang_" + langs[i] + ".txt");
    ASSERT_FALSE(src.empty());
    std::vector<qvtdb::LangText> texts;
    TDateTime date = 0;
    std::string error;
    ASSERT_TRUE(qvtdb::ParseLangText(src, texts, date, error)) << error;
    for (const auto& t : texts) EXPECT_TRUE(keys[i].insert(t.id).second) << "duplicate " << t.id;
    Write(dir / (std::string("lang_") + langs[i] + ".qvt"), LangDb(src));
  }
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_GT(keys[0].size(), 900u);
  // Every key the program's sources and shipped data name has a text (a key without one shows
  // as "[?n?]" to the user).
  namespace fs = std::filesystem;
  const std::regex key(R"(\$QVT([0-9]{4}))");
  const std::regex kinds(R"(.*\.(cpp|h|pas|wzs|txt|ini|xml|htm|html))");
  for (const char* folder : {"rtl", "platform", "pascal", "core", "engine", "investigation",
                             "scripting", "shell", "data"})
    for (const auto& e :
         fs::recursive_directory_iterator(testsupport::SourceDir() + "/" + folder)) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || !std::regex_match(name, kinds) || name.rfind("lang_", 0) == 0)
        continue;
      const std::string text = ReadText(e.path().string());
      for (std::sregex_iterator m(text.begin(), text.end(), key), end; m != end; ++m)
        EXPECT_TRUE(keys[0].count(uint16_t(std::stoi((*m)[1].str()))))
            << (*m)[0].str() << " in " << e.path().string() << " has no text";
    }
  for (int i = 0; i < 2; ++i) {
    TTranslate t(Folder(dir));
    ASSERT_TRUE(t.LoadBinDatabase(UTF8ToString(langs[i])));
    for (uint16_t k : keys[i]) {
      char buf[16];
      snprintf(buf, sizeof buf, "$QVT%04u", unsigned(k));
      String r = t.TranslateStr(UTF8ToString(buf));
      EXPECT_EQ(r.find(u"[?"), String::npos) << buf << " " << langs[i];
      EXPECT_EQ(r.find(u"$QVT"), String::npos) << buf << " " << langs[i];
      EXPECT_FALSE(r.empty()) << buf;
    }
    std::vector<String> fixed = {ProgramVersionText, u"QVT-001 $QVT1109 x.qvt $QVT0721",
                                 u"QVT-002 $QVT1109 x.qvt $QVT0477",
                                 u"QVT-003 $QVT1109 x.qvt. $QVT0656"};
    for (const auto& c : MsgDlgButtonCaptions()) fixed.push_back(c);
    for (const auto& c : MsgDlgCaptions()) fixed.push_back(c);
    for (const auto& s : fixed)
      EXPECT_EQ(t.TranslateStr(s).find(u"[?"), String::npos) << UTF8Encode(s);
  }
}

// Texts that once told something else than the line, column or question they stand in: each one
// says what it is used for, in both languages (a word it must hold, one it must not).
TEST(LangDatabase, ShippedTextsSayWhatTheirPlaceMeans) {
  std::map<uint16_t, String> texts[2];
  const char* langs[2] = {"EN", "RU"};
  for (int i = 0; i < 2; ++i) {
    std::vector<qvtdb::LangText> parsed;
    TDateTime date = 0;
    std::string error;
    ASSERT_TRUE(qvtdb::ParseLangText(
        ReadText(testsupport::SourceDir() + "/data/lang/lang_" + langs[i] + ".txt"), parsed, date,
        error))
        << error;
    for (const auto& t : parsed) texts[i][t.id] = t.text;
  }
  struct Case {
    uint16_t key;
    const char16_t *en, *notEn, *ru, *notRu;  // the text holds the first and not the second
  };
  const Case cases[] = {
      // stage 4 of the scan: the Winsock catalogs, not the keyboard
      {463, u"Winsock", u"keyboard", u"Winsock", u"клавиатур"},
      {118, u"Winsock", u"keyboard", u"Winsock", u"клавиатур"},
      // the faults of a Winsock catalog: numbering and count, not a registry key or value
      {509, u"number", u"Registry", u"числ", u"реестр"},
      {528, u"1", u"Registry", u"1", u"реестр"},
      {939, u"gap", u"Registry", u"пропуск", u"реестр"},
      {639, u"count", u"found", u"Счётчик", u"Найдено"},
      // the treatment mode and System restore: both "switched on", never "delete"
      {108, u"switched on", u"delete", u"включено", u"удал"},
      // a process that loads network libraries is no keylogger
      {442, u"network", u"keylogger", u"сетев", u"кейлоггер"},
      // the wait of a started program is given in milliseconds
      {1294, u"milliseconds", u" seconds", u"мс", u"секунд"},
      // the remark of a share and the note of a known port
      {802, u"Remark", u"Process", u"Примечание", u"Процесс"},
      // the keylogger manager's score and trace columns
      {496, u"probability", u"Address", u"Вероятность", u"Адрес"},
      {61, u"trace", u"Size", u"Трассировка", u"Размер"},
      // the base address of a kernel module
      {73, u"Address", u"Type", u"Адрес", u"Тип"},
      // the process viewer's window grid: visibility, position, class
      {103, u"Visibility", u"Class", u"Видимость", u"Класс"},
      {355, u"Position", u"Size", u"Положение", u"Размер"},
      {335, u"Class", u"Style", u"Класс", u"Стиль"},
      // the process report's facts column and the processes that use a module
      {311, u"Information", u"Process", u"Сведения", u"Процесс"},
      {321, u"processes", u"path", u"процессами", u"Путь"},
      // a process trusted by the self-guard was not ended
      {221, u"self-guard", u"terminated", u"самозащит", u"завершён"},
      // an autostart shortcut is no INI file
      {1158, u"Shortcut", u"INI", u"Ярлык", u"INI"},
      // the quarantine browser's delete question and the delete buttons of the file lists
      {1088, u"checked files", u"?", u"отмеченные файлы", u"?"},
      // a button that empties the store (its question adds the question mark)
      {625, u"Empty the store", u"?", u"Очистить хранилище", u"?"},
      // the detection dialog's caption and the label above the virus name
      {533, u"Detected object", u"Treatment", u"Обнаруженный объект", u"Лечение"},
      // the save buttons of logs and reports alike
      {1032, u"Save", u"report", u"Сохранить", u"отчёт"},
      // the keylogger manager's and the process viewer's quarantine of all flagged files
      {365, u"files", u"processes", u"файлы", u"процессы"},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(std::to_string(c.key) + " " + langs[i]);
      ASSERT_EQ(texts[i].count(c.key), 1u);
      const String& t = texts[i][c.key];
      EXPECT_NE(t.find(i ? c.ru : c.en), String::npos) << UTF8Encode(t);
      EXPECT_EQ(t.find(i ? c.notRu : c.notEn), String::npos) << UTF8Encode(t);
    }
  }
}

// A question ends on its last word: no blank stands before its "?", in Russian as in English,
// neither in the texts of the message files nor in the questions the sources put together from
// them ("$QVT1096 " + name + "?").
TEST(LangDatabase, QuestionsHaveNoBlankBeforeTheQuestionMark) {
  namespace fs = std::filesystem;
  const std::regex blankMark(R"(\s\?)");
  for (const char* lang : {"EN", "RU"}) {
    std::vector<qvtdb::LangText> parsed;
    TDateTime date = 0;
    std::string error;
    ASSERT_TRUE(qvtdb::ParseLangText(
        ReadText(testsupport::SourceDir() + "/data/lang/lang_" + lang + ".txt"), parsed, date,
        error))
        << error;
    for (const auto& t : parsed) {
      const std::string text = UTF8Encode(t.text);
      EXPECT_FALSE(std::regex_search(text, blankMark)) << lang << " " << t.id << ": " << text;
    }
  }
  // A text literal of the sources whose last characters are a blank and "?" (u" ?", u") ?").
  const std::regex literal(R"re("[^"\n]*\s\?")re");
  size_t files = 0;
  for (const char* folder : {"core", "engine", "investigation", "scripting", "shell"})
    for (const auto& e :
         fs::recursive_directory_iterator(testsupport::SourceDir() + "/" + folder)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      ++files;
      const std::string text = ReadText(e.path().string());
      for (std::sregex_iterator m(text.begin(), text.end(), literal), end; m != end; ++m)
        ADD_FAILURE() << e.path().string() << ": " << (*m)[0].str();
    }
  EXPECT_GT(files, 100u);
}

TEST(LookupDatabases, ManagersProductTypesAndPorts) {
  testsupport::TempDir dir;
  TBytes file;
  std::string error;
  TDateTime date = 0;
  std::vector<qvtdb::ManagerConfigSrc> cfgs;
  ASSERT_TRUE(qvtdb::ParseManagersText(
      "# c\n[Autorun]\n<MANAGER Caption=\"x\"/>\n[ Other ]\n<M/>\n", cfgs, date, error));
  ASSERT_TRUE(qvtdb::BuildManagersFile(cfgs, date, file, error));
  Write(dir / "managers.qvt", file);
  std::vector<qvtdb::ProductTypeSrc> types;
  ASSERT_TRUE(qvtdb::ParseProductTypesText("48=Professional\n101=Home\n", types, date, error));
  ASSERT_TRUE(qvtdb::BuildProductTypesFile(types, date, file, error));
  Write(dir / "dpt.qvt", file);
  std::vector<qvtdb::PortSrc> ports;
  ASSERT_TRUE(
      qvtdb::ParsePortsText("135;0;RPC;svchost.exe\n7;1;;\n31337;0x28;BO;\n", ports, date, error));
  ASSERT_TRUE(qvtdb::BuildPortsFile(ports, date, file, error));
  Write(dir / "ports.qvt", file);

  TQVTManagerConfigs m(Folder(dir));
  ASSERT_TRUE(m.LoadBinDatabase());
  EXPECT_EQ(m.GetConfig(u"  autorun "), u"<MANAGER Caption=\"x\"/>\r\n");
  EXPECT_EQ(m.GetConfig(u"other"), u"<M/>\r\n");  // names are stored trimmed and upper-cased
  EXPECT_EQ(m.GetConfig(u"missing"), u"");
  TQVTWinTypesDecoder d(Folder(dir));
  ASSERT_TRUE(d.LoadBinDatabase());
  EXPECT_EQ(d.GetProductType(48), u"Professional");
  EXPECT_EQ(d.GetProductType(49), u"");
  EXPECT_EQ(d.GetProductType(-1), u"");
  TIpPortsDB p(Folder(dir));
  ASSERT_TRUE(p.LoadBinDatabase());
  ASSERT_EQ(p.PortDescrList.size(), 3u);
  EXPECT_EQ(p.PortDescrList[0].Port, 135);
  EXPECT_EQ(p.PortDescrList[0].ExeFile, u"svchost.exe");
  EXPECT_EQ(p.PortDescrList[1].Cmt, u"");  // empty texts, and the next record follows at once
  EXPECT_EQ(p.PortDescrList[1].ExeFile, u"");
  EXPECT_EQ(p.PortDescrList[2].Port, 31337);
  EXPECT_EQ(p.PortDescrList[2].Flags, 0x28);
}

TEST(LookupDatabases, RefusedFilesKeepTheirErrorTexts) {
  testsupport::TempDir dir;
  qvtdb::DbOptions tooNew;
  tooNew.minVersion = 5.16;
  Write(dir / "dpt.qvt", qvtdb::PackDatabase(TBytes(), tooNew));
  TQVTWinTypesDecoder d(Folder(dir));
  EXPECT_FALSE(d.LoadBinDatabase());
  EXPECT_EQ(d.LastError(), u"QVT-002 $QVT1109 dpt.qvt $QVT0477");
  // The managers database uses its own key row: a file written with row 0 does not decode.
  qvtdb::DbOptions row0;
  Write(dir / "managers.qvt", qvtdb::PackDatabase(TBytes(), row0));
  TQVTManagerConfigs m(Folder(dir));
  EXPECT_FALSE(m.LoadBinDatabase());
  EXPECT_EQ(m.LastError(), u"QVT-001 $QVT1109 managers.qvt $QVT0721");
  // A ports header with a count the body cannot hold is damaged; nothing is allocated for it.
  qvtdb::DbOptions huge;
  huge.recordCount = 0x7FFFFFFF;
  Write(dir / "ports.qvt", qvtdb::PackDatabase(TBytes(10, 0), huge));
  TIpPortsDB p(Folder(dir));
  EXPECT_FALSE(p.LoadBinDatabase());
  EXPECT_TRUE(p.PortDescrList.empty());
  TIpPortsDB missing(UTF8ToString(dir / "nowhere/"));
  EXPECT_FALSE(missing.LoadBinDatabase());
  EXPECT_TRUE(missing.LastError().empty());
}

TEST(LookupDatabases, ShippedManagerConfigurationsAreComplete) {
  testsupport::TempDir dir;
  TBytes file;
  std::string error;
  ASSERT_TRUE(qvtdb::BuildLookupDatabase(
      "managers", testsupport::SourceDir() + "/data/lookup/managers.txt", file, error))
      << error;
  Write(dir / "managers.qvt", file);
  TQVTManagerConfigs m(Folder(dir));
  ASSERT_TRUE(m.LoadBinDatabase());
  for (const char16_t* name :
       {u"ExplorerExtManager", u"BHOManager", u"InstalledProg", u"ASManager", u"BITSManager",
        u"DPFManager", u"PrintExtManager", u"CPLManager", u"ProtocolsManager",
        u"TaskSchedulerManager", u"SPINameSpace", u"SPIProtocol", u"ServiceManager",
        u"KernelObjects", u"OpenPorts", u"Hosts", u"NetShares", u"Autorun"}) {
    String xml = m.GetConfig(name);
    ASSERT_FALSE(xml.empty()) << UTF8Encode(name);
    TXMLParser p;
    EXPECT_TRUE(p.ParseXML(xml));
    EXPECT_NE(p.SearchToken(u"MANAGER\\FIELDS"), nullptr) << UTF8Encode(name);
    TXMLToken* cols = p.SearchToken(u"MANAGER\\COLUMNS");
    ASSERT_NE(cols, nullptr) << UTF8Encode(name);
    EXPECT_GE(cols->SubNodes().Count(), 2);  // (the HOSTS list: the line's number and the line)
    EXPECT_FALSE(p.SearchToken(u"MANAGER")->ReadString(u"Caption", u"").empty());
  }
}

TEST(LookupDatabases, ShippedSourcesBuild) {
  for (const char* kind : {"lang", "managers", "dpt", "ports"}) {
    std::string src =
        testsupport::SourceDir() + "/data/" +
        (std::string(kind) == "lang" ? "lang/lang_EN" : "lookup/" + std::string(kind)) + ".txt";
    TBytes file;
    std::string error;
    EXPECT_TRUE(qvtdb::BuildLookupDatabase(kind, src, file, error)) << kind << ": " << error;
  }
  TBytes file;
  std::string error;
  // An unknown kind is refused even with a source that reads.
  EXPECT_FALSE(qvtdb::BuildLookupDatabase(
      "nothing", testsupport::SourceDir() + "/data/lookup/ports.txt", file, error));
  EXPECT_NE(error.find("unknown kind"), std::string::npos) << error;
  std::vector<qvtdb::LangText> texts;
  TDateTime date = 0;
  EXPECT_FALSE(qvtdb::ParseLangText("42=too short\n", texts, date, error));
  EXPECT_NE(error.find("line 1"), std::string::npos);
}

}  // namespace
