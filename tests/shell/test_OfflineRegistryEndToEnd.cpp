// The registry of an offline Windows disk as the real program reads it (a copy of the built
// program folder, offscreen, a script): a dirty hive whose logs run far ahead of it is read with
// them (a driver service that only the logs hold is there), logs that claim more than they and
// the hive hold are said and not used; a hive whose key tree is damaged (a name that does not
// decode, two keys of one name, a key listed below its own subkey) is exported, backed up and
// searched to its end, each key once, and the run says it was not read whole; the REGEDIT4 export
// and the backup taken from it give every value back byte for byte; the startup folders the hives
// name are found as Windows finds them, whatever the letter case.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/RegHive.h"
#include "platform/RegHiveLog.h"
#include "platform/RegText.h"
#include "platform/RegistryStore.h"
#include "platform/WinReg.h"
#include "rtl/SysUtils.h"
#include "support/HiveWriter.h"
#include "support/ImageFixture.h"
#include "support/ProgramRun.h"
#include "support/ProgramTest.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Bytes;
using testsupport::HasLine;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;

class OfflineRegistryEndToEnd : public testsupport::ProgramTest {};

// The files a run of changes leaves beside a hive (its backups).
void RemoveBackups(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".qvtbak") != std::string::npos) fs::remove(e.path());
}

// The hive file put back as it was before a change (without the change's backups), as a write
// that did not complete leaves it: sequence n + 1 and n; answers n.
uint32_t PutBackUnfinished(const fs::path& folder, const std::string& file, const Bytes& before) {
  RemoveBackups(folder);
  const uint32_t n = GetLE32(&before[platform::kRegfSecondarySeq]);
  Bytes dirty = before;
  testsupport::SetHiveSequence(dirty, n + 1, n);
  EXPECT_TRUE(testsupport::WriteBytes(file, dirty));
  return n;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A SYSTEM hive whose write did not complete (sequence n + 1 and n) and whose log runs far
// ahead of it (its entries from n + 485, without a gap, as real logs do after many writes): the
// changes the log holds are read, among them a driver service the hive itself does not have.
TEST_F(OfflineRegistryEndToEnd, AHiveIsReadWithLogsFarAheadOfIt) {
  const fs::path img = root / "image";
  {
    testsupport::ImageFixture image(img.string());
    image.Dword(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip", u"Start", 1);
    image.Load().reset();
  }
  const fs::path config = img / "Windows/System32/config";
  const std::string system = (config / "SYSTEM").string();
  const Bytes before = testsupport::ReadBytes(system);
  {
    String msg;
    auto hive = platform::OpenHiveFile(system, msg);
    ASSERT_TRUE(hive) << UTF8Encode(msg);
    auto find = [&](platform::RegHive::Node n, const char16_t* name) {
      return hive->FindChild(n, name);
    };
    const auto services = find(find(hive->Root(), u"ControlSet001"), u"Services");
    ASSERT_TRUE(services);
    win::DWORD err = 0;
    const auto drv = hive->AddChild(services, u"QvtLogDrv", err);
    ASSERT_TRUE(drv);
    ASSERT_EQ(hive->SetValue(drv, {u"Type", win::REG_DWORD, {1, 0, 0, 0}}), 0u);
    ASSERT_EQ(hive->SetValue(drv, {u"Start", win::REG_DWORD, {1, 0, 0, 0}}), 0u);
    ASSERT_EQ(hive->Flush(), 0u);
  }
  const Bytes after = testsupport::ReadBytes(system);
  const uint32_t n = PutBackUnfinished(config, system, before);
  const Bytes dirty = testsupport::ReadBytes(system);
  ASSERT_TRUE(testsupport::WriteBytes(
      (config / "SYSTEM.LOG1").string(),
      testsupport::MakeNewHiveLog(after, n + 485,
                                  {testsupport::MakeHiveLogEntry(before, after, n + 485)})));
  const ProgramResult r = RunScript(
      "begin\n"
      "  if RegKeyExists('HKLM', 'SYSTEM\\CurrentControlSet\\Services\\QvtLogDrv') then\n"
      "    AddToLog('service: ' + IntToStr(RegKeyIntParamRead('HKLM', "
      "'SYSTEM\\CurrentControlSet\\Services\\QvtLogDrv', 'Start')))\n"
      "  else AddToLog('service: none');\n"
      "end.\n",
      {"MACHINE=" + img.string()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(HasLine(log, "service: 1")) << Log();
  EXPECT_TRUE(HasLine(log, "were applied in memory", "SYSTEM")) << Log();
  EXPECT_EQ(r.exitCode, 0) << Log();
  EXPECT_EQ(testsupport::ReadBytes(system), dirty);  // the hive file itself never changes
}

// Logs whose entries have valid hashes and say the hive is 2 GiB while they carry a page or two
// (a 5 KB .LOG1 of the newer format for SYSTEM, a 525 KB log of the older one for SOFTWARE): each
// hive is read as it stands, and the run says why the log was not used (not "no memory"), at
// once, without making a 2 GiB hive in memory.
TEST_F(OfflineRegistryEndToEnd, ALogClaimingMoreThanItHoldsIsSaidAndNotApplied) {
  const fs::path img = root / "image";
  {
    testsupport::ImageFixture image(img.string());
    image.Dword(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip", u"Start", 1);
    image.Text(u"HKLM\\SOFTWARE\\Vendor", u"v", u"x");
    image.Load().reset();
  }
  const fs::path config = img / "Windows/System32/config";
  struct Case {
    const char* hive;
    bool newer;
  } cases[] = {{"SYSTEM", true}, {"SOFTWARE", false}};
  for (const Case& c : cases) {
    const std::string file = (config / c.hive).string();
    const Bytes before = testsupport::ReadBytes(file);
    {
      String msg;
      auto hive = platform::OpenHiveFile(file, msg);
      ASSERT_TRUE(hive) << UTF8Encode(msg);
      win::DWORD err = 0;
      ASSERT_TRUE(hive->AddChild(hive->Root(), u"QvtFromTheLog", err));
      ASSERT_EQ(hive->Flush(), 0u);
    }
    const Bytes after = testsupport::ReadBytes(file);
    const uint32_t n = PutBackUnfinished(config, file, before);
    const Bytes logBytes =
        c.newer ? testsupport::MakeNewHiveLog(
                      after, n,
                      {testsupport::MakeHiveLogEntry(before, after, n, platform::kMaxHiveBinsSize)})
                : testsupport::MakeOldHiveLog(before, after, n + 1, platform::kMaxHiveBinsSize);
    ASSERT_TRUE(testsupport::WriteBytes(file + ".LOG1", logBytes));
  }
  const ProgramResult r = RunScript(
      "begin\n"
      "  if RegKeyExists('HKLM', 'SYSTEM\\QvtFromTheLog') or\n"
      "     RegKeyExists('HKLM', 'SOFTWARE\\QvtFromTheLog') then AddToLog('from the log')\n"
      "  else AddToLog('as it stands');\n"
      "end.\n",
      {"MACHINE=" + img.string()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(HasLine(log, "as it stands")) << Log();
  for (const Case& c : cases)
    EXPECT_TRUE(
        HasLine(log, std::string("config/") + c.hive + " ", "more than the hive and its logs hold"))
        << Log();
  EXPECT_FALSE(HasLine(log, "no memory")) << Log();
  EXPECT_NE(r.exitCode, 0) << Log();  // the hives were not read whole
}

// A SOFTWARE hive whose key "Test" holds two keys of one name; in the second case also a key
// whose subkey list names "Test" itself and a key whose name does not decode (half a surrogate
// pair). The export, the backup and the search each go through the tree once and end, every key
// under a name of its own; the hive is said damaged (in the first case one the hive library reads
// whole, damaged in its key tree alone) and a change of it is refused.
TEST_F(OfflineRegistryEndToEnd, ADamagedKeyTreeIsWalkedToItsEndEachKeyOnce) {
  struct Case {
    const char* what;
    bool more;             // the loop and the name that does not decode
    std::string cyrillic;  // the header of that key in the ANSI file (code page 1252: "?")
    int keys;              // headers in the file
  } cases[] = {
      {"two keys of one name", false, "\\????]", 6},
      {"and a key below its subkey, a name that does not decode", true, "\\?%00%D8??]", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path img = root / ("image" + std::to_string(c.more));
    {
      testsupport::ImageFixture image(img.string());
      for (const char16_t* k : {u"Ключ", u"AAAA", u"BBBB", u"Loop\\Child"})
        image.Text(u"HKLM\\SOFTWARE\\Test\\" + String(k), u"v", u"needle here");
      image.Load().reset();
    }
    const std::string software = (img / "Windows/System32/config/SOFTWARE").string();
    Bytes b = testsupport::ReadBytes(software);
    const size_t ru = testsupport::FindKeyCell(b, u"Ключ"),
                 bbbb = testsupport::FindKeyCell(b, u"BBBB"),
                 loop = testsupport::FindKeyCell(b, u"Loop"),
                 test = testsupport::FindKeyCell(b, u"Test");
    ASSERT_TRUE(ru && bbbb && loop && test);
    std::copy_n("AAAA", 4, &b[bbbb + 80]);  // a second "AAAA"
    if (c.more) {
      b[ru + 82] = 0x00, b[ru + 83] = 0xD8;  // "К", half a pair, "юч"
      const size_t list = testsupport::SubkeyListCell(b, loop);
      ASSERT_TRUE(list);
      PutLE32(&b[list + 8], uint32_t(test - 0x1000));  // Loop's subkey: Test itself
    }
    ASSERT_TRUE(testsupport::WriteBytes(software, b));
    const fs::path out = root / "out.reg";
    fs::remove_all(prog / "Backup");
    const ProgramResult r = RunScript(
        "begin\n"
        "  ExpRegKey('HKLM', 'SOFTWARE\\Test', '" +
            out.string() +
            "');\n"
            "  BackupRegKey('HKLM', 'SOFTWARE\\Test', 'tree');\n"
            "  RegSearch('HKLM', 'SOFTWARE\\Test', 'needle');\n"
            "  RegKeyCreate('HKLM', 'SOFTWARE\\Test\\New');\n"
            "  if RegKeyExists('HKLM', 'SOFTWARE\\Test\\New') then AddToLog('the key was made');\n"
            "  AddToLog('done');\n"
            "end.\n",
        {"MACHINE=" + img.string()}, 60);
    ASSERT_FALSE(r.timedOut) << Log();
    EXPECT_TRUE(HasLine(log, "done")) << Log();
    EXPECT_FALSE(HasLine(log, "the key was made")) << Log();
    EXPECT_TRUE(HasLine(log, "is damaged", "SOFTWARE")) << Log();
    EXPECT_TRUE(HasLine(log, "Key not created", "SOFTWARE\\Test\\New")) << Log();
    EXPECT_EQ(r.exitCode, 8) << Log();  // a change refused (the hive was not read whole either)
    EXPECT_EQ(testsupport::ReadBytes(software), b);
    std::vector<std::string> files{out.string()};
    for (const auto& e : fs::recursive_directory_iterator(prog))
      if (e.path().extension() == ".reg" && e.path().filename().string().rfind("tree_", 0) == 0)
        files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 2u) << "no backup was written";
    const std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test";
    for (const std::string& f : files) {
      const std::string text = ReadHostFile(f);
      SCOPED_TRACE(f);
      EXPECT_EQ(Count(text, key + "]"), 1) << text;
      EXPECT_EQ(Count(text, key + "\\AAAA]"), 1) << text;
      EXPECT_EQ(Count(text, key + "\\AAAA%2]"), 1) << text;
      EXPECT_EQ(Count(text, key + c.cyrillic), 1) << text;
      EXPECT_EQ(Count(text, key + "\\Loop]"), 1) << text;
      EXPECT_EQ(Count(text, key + "\\Loop\\Child]"), c.more ? 0 : 1) << text;
      EXPECT_EQ(Count(text, "[HKEY"), c.keys) << text;
    }
    int found = 0;
    for (const std::string& l : log) found += l.find("[RegSearch]") != std::string::npos;
    // The values of Ключ, AAAA, AAAA%2 (and Loop\Child where Loop still lists it), each once.
    EXPECT_EQ(found, c.more ? 3 : 4) << Log();
  }
}

// Values the text forms of REGEDIT4 cannot carry exactly (a string of an odd size, one with a NUL
// inside or none at its end, a DWORD that is not 4 bytes long, texts of NULs, a text the file's
// code page does not hold) are exported in the hex form of their type: the export and the backup
// taken from it, loaded again, give every value back byte for byte, its type included. Names the
// lines cannot hold as they are read back too: a key's name with a line break (its CR and LF
// written "%0D%0A"), a value's name that does not decode (its bytes, never "@"); names the ANSI
// file cannot carry (two of them would become one "a?b") are said, each.
TEST_F(OfflineRegistryEndToEnd, TheRegedit4ExportGivesEveryValueBackByteForByte) {
  auto text = [](const std::u16string& s) {
    TBytes out;
    for (char16_t c : s) out.push_back(uint8_t(c)), out.push_back(uint8_t(c >> 8));
    return out;
  };
  const std::vector<platform::RegValue> values = {
      {u"plain", win::REG_SZ, text(std::u16string(u"C:\\a \"b\"") + u'\0')},
      {u"cyrillic", win::REG_SZ, text(std::u16string(u"Привет") + u'\0')},  // not in 1252
      {u"odd", win::REG_SZ, {'a', 0, 'b', 0, 'c'}},
      {u"inner", win::REG_SZ, text(std::u16string(u"one") + u'\0' + u"two" + u'\0')},
      {u"unended", win::REG_SZ, text(u"no end")},
      {u"empty", win::REG_SZ, {}},
      {u"lines", win::REG_SZ, text(std::u16string(u"a\r\nb") + u'\0')},
      {u"expand", win::REG_EXPAND_SZ, text(std::u16string(u"%x%") + u'\0' + u'\0')},
      {u"expand-odd", win::REG_EXPAND_SZ, {'%', 0, 'x', 0, '%'}},
      {u"multi", win::REG_MULTI_SZ, text(std::u16string(u"a") + u'\0' + u"b" + u'\0' + u'\0')},
      {u"multi-odd", win::REG_MULTI_SZ, {'a', 0, 0, 0, 0}},
      {u"word", win::REG_DWORD, {1, 2}},
      {u"long", win::REG_DWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"dword", win::REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {u"qword", win::REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"binary", win::REG_BINARY, {0, 0xFF, 7}},
      {u"", win::REG_SZ, text(std::u16string(u"default") + u'\0')},
  };
  const fs::path img = root / "image";
  {
    testsupport::ImageFixture image(img.string());
    for (const auto& v : values) image.Value(u"HKLM\\SOFTWARE\\Vals", v.name, v.type, v.data);
    image.Text(u"HKLM\\SOFTWARE\\Vals\\line\r\nbreak", u"v", u"1");
    image.Text(u"HKLM\\SOFTWARE\\Vals", u"aЖb", u"zhe");
    image.Text(u"HKLM\\SOFTWARE\\Vals", u"aЩb", u"shcha");
    image.Text(u"HKLM\\SOFTWARE\\Vals", u"aЯb", u"undecoded");
    image.Load().reset();
  }
  // "aЯb" becomes a name that does not decode: "a", half a surrogate pair, "b".
  {
    const std::string software = (img / "Windows/System32/config/SOFTWARE").string();
    Bytes b = testsupport::ReadBytes(software);
    const uint8_t name[] = {'a', 0, 0x2F, 0x04, 'b', 0};
    auto at = std::search(b.begin(), b.end(), std::begin(name), std::end(name));
    ASSERT_NE(at, b.end());
    at[2] = 0x00, at[3] = 0xD8;
    ASSERT_TRUE(testsupport::WriteBytes(software, b));
  }
  // Saved in the machine's ANSI code page, and as UTF-8 (UnicodeDef): the Cyrillic text in the hex
  // form in the first, as text in the second.
  struct Case {
    std::vector<std::string> args;
    std::string cyrillic;
    bool ansi;
  } cases[] = {
      {{}, "\"cyrillic\"=hex(1):", true},
      {{"UnicodeDef=Y"}, "\"cyrillic\"=\"Привет\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "ANSI" : c.args[0]);
    const fs::path out = root / "out.reg";
    fs::remove_all(prog / "Backup");
    std::vector<std::string> args{"MACHINE=" + img.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult r = RunScript(
        "begin\n"
        "  ExpRegKey('HKLM', 'SOFTWARE\\Vals', '" +
            out.string() +
            "');\n"
            "  BackupRegKey('HKLM', 'SOFTWARE\\Vals', 'vals');\n"
            "end.\n",
        args);
    ASSERT_FALSE(r.timedOut);
    // The hive holding a name that does not decode is said damaged (read in part), as for a key.
    EXPECT_EQ(r.exitCode, 7) << Log();
    EXPECT_TRUE(HasLine(log, "is damaged", "SOFTWARE")) << Log();
    // Each of the two names once for each file written (the export and the backup).
    for (const char* name : {"aЖb", "aЩb"}) {
      int said = 0;
      for (const std::string& l : log)
        said += l.find("cannot carry") != std::string::npos && l.find(name) != std::string::npos;
      EXPECT_EQ(said, c.ansi ? 2 : 0) << name << "\n" << Log();
    }
    std::vector<std::string> files{out.string()};
    for (const auto& e : fs::recursive_directory_iterator(prog))
      if (e.path().extension() == ".reg" && e.path().filename().string().rfind("vals_", 0) == 0)
        files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 2u) << "no backup was written";
    for (const std::string& f : files) {
      SCOPED_TRACE(f);
      const std::string file = ReadHostFile(f);
      EXPECT_NE(file.find("\"plain\"=\"C:\\\\a \\\"b\\\"\""), std::string::npos) << file;
      EXPECT_NE(file.find("\"dword\"=dword:12345678"), std::string::npos) << file;
      EXPECT_NE(file.find(c.cyrillic), std::string::npos) << file;
      platform::RegistryStore store;
      String error;
      ASSERT_TRUE(platform::LoadRegFile(store, f, error)) << UTF8Encode(error) << "\n" << file;
      const auto key = platform::RegistryStore::SplitPath(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vals");
      for (const auto& v : values) {
        platform::RegValue got;
        ASSERT_TRUE(store.GetValue(key, v.name, got)) << UTF8Encode(v.name) << "\n" << file;
        EXPECT_EQ(got.type, v.type) << UTF8Encode(v.name);
        EXPECT_EQ(got.data, v.data) << UTF8Encode(v.name) << "\n" << file;
      }
      platform::RegValue got;
      EXPECT_TRUE(store.GetValue(key, u"a%00%D8b", got)) << file;
      EXPECT_TRUE(store.Find(platform::RegistryStore::SplitPath(
          u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vals\\line%0D%0Abreak")))
          << file;
      if (!c.ansi)
        for (const char16_t* name : {u"aЖb", u"aЩb"})
          EXPECT_TRUE(store.GetValue(key, name, got)) << UTF8Encode(name) << "\n" << file;
    }
  }
}

// The folders the hives name as Windows finds them: the startup folders of a user whose hive keeps
// them as Windows 7 writes it ("User Shell Folders" alone, expanded with the user's profile
// folder), of one whose hive names none (the profile's standard folder) and the all-users one
// without any value; two files of one folder whose names differ only in letter case are two
// entries; of two Windows folders, hive files or profile folders whose names differ only in letter
// case the one that is there to be read is read and the other said.
const char kStartup[] = "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup/";

TEST_F(OfflineRegistryEndToEnd, StartupFoldersAreFoundAsWindowsFindsThem) {
  const fs::path img = root / "image";
  const String explorer = u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";
  {
    testsupport::ImageFixture image(img.string());
    const String nt = u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    image.Text(nt, u"CurrentVersion", u"6.1").Text(nt, u"CurrentBuildNumber", u"7601");
    // Bob's hive as Windows 7 leaves it: the folders' sources, never the cache "Shell Folders".
    image.Text(
        explorer + u"User Shell Folders", u"Startup",
        u"%USERPROFILE%\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup",
        true);
    image.Text(explorer + u"User Shell Folders", u"AppData", u"%USERPROFILE%\\AppData\\Roaming",
               true);
    // Ann, a second profile: her hive keeps the shell's settings but names no folder.
    image.Text(
        u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\"
        u"S-1-5-21-11-22-33-1002",
        u"ProfileImagePath", u"%SystemDrive%\\Users\\Ann", true);
    image.Load().reset();
  }
  {
    testsupport::ImageFixture ann((root / "ann").string(), u"Ann", u"S-1-5-21-11-22-33-1002");
    ann.Dword(explorer + u"Advanced", u"Hidden", 2);
    ann.Load().reset();
  }
  fs::create_directories(img / "Users/Ann");
  fs::copy_file(root / "ann/Users/Ann/NTUSER.DAT", img / "Users/Ann/NTUSER.DAT");
  // The Windows folder spelt WINDOWS, an empty Windows beside it; a second spelling of a hive
  // file, of a user hive and of a profile folder (without a hive), each beside the one read.
  fs::rename(img / "Windows", img / "WINDOWS");
  fs::create_directories(img / "Windows/System32/config");
  ASSERT_TRUE(testsupport::WriteEmptyHive((img / "WINDOWS/System32/config/Software").string()));
  ASSERT_TRUE(testsupport::WriteEmptyHive((img / "Users/Bob/ntuser.dat").string()));
  fs::create_directories(img / "Users/bob/Desktop");
  const fs::path bob = img / "Users/Bob" / kStartup;
  testsupport::WriteHostFile((bob / "Tool.exe").string(), "MZ upper");
  testsupport::WriteHostFile((bob / "tool.exe").string(), "MZ lower");
  testsupport::WriteHostFile(
      (img / "Users/Bob/AppData/Roaming/Microsoft/Internet Explorer/Quick Launch/quick.exe")
          .string(),
      "MZ quick");
  testsupport::WriteHostFile((img / "Users/Ann" / kStartup / "ann.exe").string(), "MZ ann");
  testsupport::WriteHostFile(
      (img / "ProgramData/Microsoft/Windows/Start Menu/Programs/Startup/common.exe").string(),
      "MZ common");

  const fs::path xml = prog / "r.xml";
  const ProgramResult r =
      RunScript("begin\n  ExecuteSysCheck(GetQVTDirectory + 'r.htm');\n  ExitQVT;\nend.\n",
                {"MACHINE=" + img.string()});
  ASSERT_FALSE(r.timedOut);
  const std::string report = ReadHostFile(xml.string());
  ASSERT_FALSE(report.empty()) << Log();
  const std::string startup =
      "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\";
  for (const std::string& file :
       {"C:\\Users\\Bob" + startup + "Tool.exe", "C:\\Users\\Bob" + startup + "tool.exe",
        "C:\\Users\\Ann" + startup + "ann.exe",
        std::string("C:\\Users\\Bob\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick "
                    "Launch\\quick.exe"),
        std::string("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\"
                    "common.exe")})
    EXPECT_NE(report.find("\"" + file + "\""), std::string::npos) << file << "\n" << Log();
  EXPECT_TRUE(HasLine(log, "The image's folder Windows is not read", "WINDOWS")) << Log();
  EXPECT_TRUE(HasLine(log, "config/Software is not read", "config/SOFTWARE")) << Log();
  EXPECT_TRUE(HasLine(log, "Bob/ntuser.dat is not read", "Bob/NTUSER.DAT")) << Log();
  EXPECT_TRUE(HasLine(log, "Users/bob is not read as the profile", "Users/Bob,")) << Log();
  EXPECT_FALSE(HasLine(log, "No folder is known")) << Log();
}

}  // namespace
