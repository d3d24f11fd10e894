// Names as the machines hold them, through the real program (a copy of the built program folder,
// offscreen): Cyrillic names of autostart entries resolve to their files whatever code page the
// registry text, the script or profile and the names on the disk use, and the system-check
// report's declaration names its bytes (read back by xmllint); the registry export and backup write
// every key and value name whole, as hivexregedit writes the same hive; an image without a profile
// list mounts the user's classes hive beside the user's hive.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/HiveWriter.h"
#include "support/ImageFixture.h"
#include "support/ProgramRun.h"
#include "support/ProgramTest.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::ProgramResult;
using testsupport::ProgramRun;
using testsupport::ReadHostFile;

using testsupport::kEicar;
const char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// A tool on the PATH (empty when missing).
fs::path FindTool(const std::string& AName) { return fs::path(testsupport::FindTool(AName)); }

ProgramResult Tool(const fs::path& AExe, std::vector<std::string> AArgs) {
  ProgramRun run;
  run.args = std::move(AArgs);
  run.timeoutSec = 60;
  return testsupport::RunProgram(AExe, run);
}

// Windows-1251 and CP866 bytes of the Cyrillic texts the tests use.
std::string Cp1251(const std::string& AUtf8) {
  static const std::map<std::string, std::string> k = {
      {"Тест", "\xD2\xE5\xF1\xF2"},
      {"тест.exe", "\xF2\xE5\xF1\xF2.exe"},
      {"Рабочий стол", "\xD0\xE0\xE1\xEE\xF7\xE8\xE9 \xF1\xF2\xEE\xEB"}};
  return k.at(AUtf8);
}
std::string Cp866(const std::string& AUtf8) {
  static const std::map<std::string, std::string> k = {{"Архив", "\x80\xE0\xE5\xA8\xA2"},
                                                       {"тест.exe", "\xE2\xA5\xE1\xE2.exe"}};
  return k.at(AUtf8);
}

class NamesEndToEnd : public testsupport::ProgramTest {
 protected:
  void SetUp() override {
    testsupport::ProgramTest::SetUp();
    if (IsSkipped()) return;
    xmllint = FindTool("xmllint");
    if (xmllint.empty()) GTEST_SKIP() << "not available here: xmllint (libxml2-utils) is needed";
  }
  // An attribute of the autorun item of that entry name, as xmllint reads the document.
  std::string Attribute(const fs::path& AXml, const std::string& AEntry,
                        const std::string& AAttribute) {
    const ProgramResult r = Tool(
        xmllint, {"--xpath", "string(//AUTORUN/ITEM[@X3='" + AEntry + "']/@" + AAttribute + ")",
                  AXml.string()});
    EXPECT_EQ(r.exitCode, 0) << AXml << "\n" << r.err;
    std::string value = r.out;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  // Runs the system check on the machine (or this computer) and answers the report's XML.
  fs::path SystemCheck(const std::vector<std::string>& AArgs, const std::string& AScriptBody = "") {
    const fs::path xml = prog / "r.xml";
    fs::remove(xml);
    ProgramResult r =
        RunScript("begin\n" + AScriptBody +
                      "  ExecuteSysCheck(GetQVTDirectory + 'r.htm');\n  ExitQVT;\nend.\n",
                  AArgs);
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(fs::exists(xml)) << Log();
    return xml;
  }
  fs::path xmllint;
};

// A Run entry naming an existing file with a Cyrillic name is found (CheckResult -1, not -2 for a
// missing file) on every machine: this computer, its registry written by a script saved as UTF-8
// without a byte-order mark; an image whose names on the disk are in its ANSI (or OEM) code page,
// as tools that copy a Windows disk may write them; a simulated machine whose .reg files are UTF-8
// without a byte-order mark. The report is read back by xmllint with the names whole.
TEST_F(NamesEndToEnd, CyrillicNamesResolveWhateverTheCodePage) {
  // This computer: the script names the file in UTF-8 (what this computer's editors write).
  const fs::path desk = fs::path(tmp.path()) / "Тест";
  testsupport::WriteHostFile((desk / "тест.exe").string(), "MZ a program");
  String hostPath = testsupport::HostDrivePath((desk / "тест.exe").string());
  const std::string winPath = UTF8Encode(hostPath);
  fs::path xml = SystemCheck({}, "  RegKeyStrParamWrite('HKEY_CURRENT_USER', '" +
                                     std::string(kRunKey) + "', 'тест', '" + winPath + "');\n");
  EXPECT_EQ(Attribute(xml, "тест", "File"), winPath) << Log();
  EXPECT_EQ(Attribute(xml, "тест", "CheckResult"), "-1") << Log();
  const std::string head = ReadHostFile(xml.string()).substr(0, 64);
  EXPECT_NE(head.find("encoding=\"utf-8\""), std::string::npos) << head;  // 1252 holds no Cyrillic

  // An image of a Russian Windows: ANSI 1251, OEM 866, the folders named in those pages.
  const fs::path image = fs::path(tmp.path()) / "image";
  {
    testsupport::ImageFixture img(image.string());
    img.Text(u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", u"ACP", u"1251");
    img.Text(u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", u"OEMCP", u"866");
    img.Text(u"HKLM\\" + UTF8ToString(kRunKey), u"ansi",
             u"C:\\Users\\Тест\\Рабочий стол\\тест.exe /min");
    img.Text(u"HKLM\\" + UTF8ToString(kRunKey), u"oem", u"\"C:\\Архив\\тест.exe\"");
    img.Load().reset();
  }
  testsupport::WriteHostFile(
      (image / "Users" / Cp1251("Тест") / Cp1251("Рабочий стол") / Cp1251("тест.exe")).string(),
      "MZ ansi");
  testsupport::WriteHostFile((image / Cp866("Архив") / Cp866("тест.exe")).string(), "MZ oem");
  xml = SystemCheck({"MACHINE=" + image.string()});
  EXPECT_EQ(Attribute(xml, "ansi", "CheckResult"), "-1") << Log();
  EXPECT_EQ(Attribute(xml, "ansi", "File"), "C:\\Users\\Тест\\Рабочий стол\\тест.exe");
  EXPECT_EQ(Attribute(xml, "ansi", "Size"), "7");
  EXPECT_EQ(Attribute(xml, "oem", "CheckResult"), "-1") << Log();
  EXPECT_EQ(Attribute(xml, "oem", "Size"), "6");

  // A simulated machine whose registry files a Linux editor wrote: UTF-8 without a mark, in both
  // registry editor formats.
  testsupport::SimMachine sim((fs::path(tmp.path()) / "sim").string());
  sim.Set("Machine", "AnsiCodePage", "1251").File('C', "Users/Тест/тест.exe", "MZ sim");
  const struct {
    const char *file, *header, *entry;
  } formats[] = {{"four.reg", "REGEDIT4", "четыре"},
                 {"five.reg", "Windows Registry Editor Version 5.00", "пять"}};
  for (const auto& f : formats)
    sim.RegFile(f.file, std::string(f.header) + "\r\n\r\n[HKEY_LOCAL_MACHINE\\" + kRunKey +
                            "]\r\n\"" + f.entry + "\"=\"C:\\\\Users\\\\Тест\\\\тест.exe\"\r\n\r\n");
  sim.WriteIni();
  xml = SystemCheck({"MACHINE=" + sim.folder()});
  for (const char* entry : {"четыре", "пять"}) {
    EXPECT_EQ(Attribute(xml, entry, "File"), "C:\\Users\\Тест\\тест.exe") << entry << Log();
    EXPECT_EQ(Attribute(xml, entry, "CheckResult"), "-1") << entry;
  }
  EXPECT_NE(ReadHostFile(xml.string()).substr(0, 64).find("encoding=\"windows-1251\""),
            std::string::npos);

  // A profile saved as UTF-8 names the file to scan by its Cyrillic name.
  sim.File('C', "Данные/вирус.com", kEicar).WriteIni();
  const fs::path profile = root / "scan.prf";
  std::ofstream(profile) << "SCANFILE=C:\\Данные\\вирус.com\n";
  ProgramResult r = Run({"RUN=Y", "MACHINE=" + sim.folder(), "PROFILE=" + profile.string(),
                         "ScanProcess=N", "ScanSystem=N", "ScanSystemIPU=N", "RootKitDetect=N",
                         "CheckLSP=N", "KeyloggerSearch=N"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << Log();
  EXPECT_TRUE(HasLine(log, "C:\\Данные\\вирус.com >>>>> Virus.DOS.EICAR-Test-File.a")) << Log();
}

// Key names as a registry export writes them: parsed from a .reg text, by key, the value names
// of each (hivexregedit's and the program's formats write the data differently; the names are
// the same).
std::map<std::string, std::set<std::string>> NamesOfExport(const std::string& AText) {
  std::map<std::string, std::set<std::string>> out;
  std::string key;
  for (const std::string& line : testsupport::Lines(AText)) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      key = line.substr(1, line.size() - 2);
      out[key];
    } else if (!key.empty() && !line.empty() && (line[0] == '"' || line[0] == '@')) {
      std::string name;
      if (line[0] == '@') {
        name = "@";
      } else {
        for (size_t i = 1; i < line.size() && line[i] != '"'; ++i) {
          if (line[i] == '\\' && i + 1 < line.size()) ++i;
          name += line[i];
        }
      }
      out[key].insert(name);
    }
  }
  return out;
}

// A key named with a "/" at its end and a key and a value whose names hold a NUL character (as
// native calls can create them): the export and the backup write them whole, as hivexregedit
// does, and the backup restored gives them back; the image without a profile list also mounts the
// user's classes hive, and says both.
TEST_F(NamesEndToEnd, RegistryExportAndBackupWriteEveryNameWholeAsHivexregeditDoes) {
  const fs::path hivexregedit = FindTool("hivexregedit");
  if (hivexregedit.empty())
    GTEST_SKIP() << "not available here: hivexregedit (libwin-hivex-perl) is needed";
  const fs::path image = fs::path(tmp.path()) / "image";
  {
    testsupport::ImageFixture img(image.string());
    img.Text(u"HKLM\\SOFTWARE\\Top\\slash/", u"v", u"1");
    img.Text(u"HKLM\\SOFTWARE\\Top\\slash/\\inner/", u"w", u"2");
    img.Text(u"HKLM\\SOFTWARE\\Top\\keyQnul", u"valQnul", u"data");
    img.Text(u"HKLM\\SOFTWARE\\Top\\keyQnul", u"plain", u"x");
    img.Load().reset();
  }
  // The NUL characters, put into the names as the hive stores them (one byte each).
  const std::string software = (image / "Windows/System32/config/SOFTWARE").string();
  testsupport::Bytes hive = testsupport::ReadBytes(software);
  for (const std::string name : {"keyQnul", "valQnul"}) {
    auto at = std::search(hive.begin(), hive.end(), name.begin(), name.end());
    ASSERT_NE(at, hive.end()) << name;
    at[3] = 0;
  }
  ASSERT_TRUE(testsupport::WriteBytes(software, hive));

  ProgramResult r = RunScript(
      "begin\n"
      "  ExpRegKey('HKEY_LOCAL_MACHINE', 'SOFTWARE\\Top', GetQVTDirectory + 'top.reg');\n"
      "  ExpRegKey('HKEY_LOCAL_MACHINE', 'SOFTWARE\\Top\\slash/', GetQVTDirectory + 'slash.reg');\n"
      "  if not BackupRegKey('HKEY_LOCAL_MACHINE', 'SOFTWARE\\Top', 'top') then\n"
      "    AddToLog('NO BACKUP');\n"
      "  ExitQVT;\nend.\n",
      {"MACHINE=" + image.string()});
  ASSERT_FALSE(r.timedOut);
  const ProgramResult peer = Tool(
      hivexregedit, {"--export", "--prefix", "HKEY_LOCAL_MACHINE\\SOFTWARE", software, "\\Top"});
  ASSERT_EQ(peer.exitCode, 0) << peer.err;
  const auto expected = NamesOfExport(peer.out);
  ASSERT_EQ(expected.count(std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\Top\\key") + '\0' + "nul"),
            1u)
      << peer.out;
  EXPECT_EQ(NamesOfExport(ReadHostFile((prog / "top.reg").string())), expected) << Log();
  // The key whose name ends in "/" exported by that name: its own key line, not its parent's.
  const auto slash = NamesOfExport(ReadHostFile((prog / "slash.reg").string()));
  std::map<std::string, std::set<std::string>> wantSlash;
  for (const auto& [key, names] : expected)
    if (key.rfind("HKEY_LOCAL_MACHINE\\SOFTWARE\\Top\\slash/", 0) == 0) wantSlash[key] = names;
  EXPECT_EQ(slash, wantSlash);

  // The backup of the key holds the same names, and restored (read as the registry file of a
  // simulated machine) gives them back: the key exported there has them all.
  EXPECT_FALSE(HasLine(log, "NO BACKUP")) << Log();
  std::vector<fs::path> backups;
  if (fs::is_directory(prog / "Backup"))  // in the folder of the day
    for (const auto& e : fs::recursive_directory_iterator(prog / "Backup"))
      if (e.path().extension() == ".reg") backups.push_back(e.path());
  ASSERT_EQ(backups.size(), 1u) << Log();
  EXPECT_EQ(backups[0].filename().string().rfind("top_", 0), 0u) << backups[0];
  const std::string backup = ReadHostFile(backups[0].string());
  EXPECT_EQ(NamesOfExport(backup), expected) << backup;
  testsupport::SimMachine restored((fs::path(tmp.path()) / "restored").string());
  restored.RegFile("backup.reg", backup).WriteIni();
  r = RunScript(
      "begin\n"
      "  ExpRegKey('HKEY_LOCAL_MACHINE', 'SOFTWARE\\Top', GetQVTDirectory + 'restored.reg');\n"
      "  ExitQVT;\nend.\n",
      {"MACHINE=" + restored.folder()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(NamesOfExport(ReadHostFile((prog / "restored.reg").string())), expected) << Log();

  // An image without a profile list: the user's hive and, beside it, the user's classes hive.
  const fs::path bare = fs::path(tmp.path()) / "bare";
  const fs::path user = bare / "Users/Tester";
  fs::create_directories(bare / "Windows/System32/config");
  fs::create_directories(user / "AppData/Local/Microsoft/Windows");
  ASSERT_TRUE(testsupport::WriteEmptyHive((bare / "Windows/System32/config/SYSTEM").string()));
  ASSERT_TRUE(testsupport::WriteEmptyHive((user / "NTUSER.DAT").string()));
  const std::string classes = (user / "AppData/Local/Microsoft/Windows/UsrClass.dat").string();
  ASSERT_TRUE(testsupport::WriteEmptyHive(classes));
  const fs::path reg = root / "classes.reg";
  std::ofstream(reg) << "Windows Registry Editor Version 5.00\n\n[\\CLSID]\n\n"
                        "[\\CLSID\\{11111111-2222-3333-4444-555555555555}]\n@=\"User class\"\n\n"
                        "[\\CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32]\n"
                        "@=\"C:\\\\Users\\\\Tester\\\\x.dll\"\n";
  ASSERT_EQ(Tool(hivexregedit, {"--merge", "--prefix", "", classes, reg.string()}).exitCode, 0);
  r = RunScript(
      "begin\n"
      "  ExpRegKey('HKEY_USERS', 'Tester_Classes\\CLSID', GetQVTDirectory + 'classes.reg');\n"
      "  ExitQVT;\nend.\n",
      {"MACHINE=" + bare.string()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(HasLine(log,
                      "C:\\Users\\Tester\\NTUSER.DAT as HKEY_USERS\\Tester, "
                      "C:\\Users\\Tester\\AppData\\Local\\Microsoft\\Windows\\UsrClass.dat as "
                      "HKEY_USERS\\Tester_Classes"))
      << Log();
  const ProgramResult peerClasses = Tool(
      hivexregedit, {"--export", "--prefix", "HKEY_USERS\\Tester_Classes", classes, "\\CLSID"});
  ASSERT_EQ(peerClasses.exitCode, 0) << peerClasses.err;
  const auto classNames = NamesOfExport(ReadHostFile((prog / "classes.reg").string()));
  EXPECT_EQ(classNames, NamesOfExport(peerClasses.out)) << Log();
  EXPECT_EQ(classNames.size(), 3u);
}

}  // namespace
