// Registry backup, backup files and registry search of the script library.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/TestSupport.h"
#include "ScriptHostFixture.h"
#include "core/zRegistry.h"

namespace fs = std::filesystem;
using scripttest::ScriptHostTest;
using scripttest::U16;
using scripttest::U8;

namespace {

// Sets the base folder under which the Backup store appears, and gives the tests helpers to list
// and read the backups, fill the simulated registry and pick the search lines out of the log.
class RegBackupTest : public ScriptHostTest {
 protected:
  RegBackupTest() { ShellSettings().QuarantineBaseFolder = u"C:\\qvt\\"; }

  // Every file of the Backup store (host paths, sorted).
  std::vector<fs::path> Backups() const {
    std::vector<fs::path> r;
    fs::path root = sim.HostPath('C', "qvt/Backup");
    // The store folder may not exist before the first backup, and the recursive iterator would
    // throw on it.
    if (!fs::exists(root)) return r;
    for (auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) r.push_back(e.path());
    // The tests pick files by index, so they depend on this order: "notes_" comes before "plain_",
    // and "W_<stamp>.reg" before "W_<stamp>_01.reg" because "." sorts before "_".
    std::sort(r.begin(), r.end());
    return r;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Creates the key under HKEY_LOCAL_MACHINE if needed; an empty name creates the key without a
  // value. A failed ASSERT_TRUE here leaves only this helper, not the test that called it.
  void Key(const String& key, const String& name, const String& value) {
    TRegistry r;
    r.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(r.OpenKey(key, true));
    if (!name.empty()) r.WriteString(name, value);
    r.CloseKey();
  }
  // Keeps the log's order, so a comparison with the result also checks the order in which the
  // search reports its hits.
  std::vector<std::string> SearchLines() const {
    std::vector<std::string> r;
    for (auto& [m, l] : log)
      if (StartsStr(u"[RegSearch]: ", m)) r.push_back(U8(m));
    return r;
  }
};

TEST_F(RegBackupTest, BackupRegKeyWritesTheExportIntoTheDayFolder) {
  Key(u"SOFTWARE\\Test", u"Shell", u"explorer.exe");
  ASSERT_EQ(Eval("BackupRegKey('HKEY_LOCAL_MACHINE', 'SOFTWARE\\Test', 'Test')"), "True");
  auto files = Backups();
  ASSERT_EQ(files.size(), 1u);
  std::string name = files[0].filename().string();
  EXPECT_EQ(name.substr(0, 5), "Test_");
  // The stamp comes from the running clock, so only the length of the name is compared: 5 for
  // "Test_", 15 for the stamp and 4 for ".reg".
  EXPECT_EQ(name.size(), std::string("Test_YYYYMMDD-HHNNSS.reg").size()) << name;
  // The folder is the store's day folder.
  EXPECT_EQ(files[0].parent_path().parent_path().filename(), "Backup");
  // Ten characters is the length of a day name such as 2023-06-22.
  EXPECT_EQ(files[0].parent_path().filename().string().size(), 10u);
  std::string text = Read(files[0]);
  EXPECT_EQ(text.substr(0, 12), "REGEDIT4\r\n\r\n");
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Shell\"=\"explorer.exe\""), std::string::npos) << text;
}

TEST_F(RegBackupTest, BackupRegKeyTwiceInOneSecondCountsTheSecond) {
  // The two calls may fall on either side of a change of second, and then no counter is added. Up
  // to three attempts are made, each starting from an empty store so that exactly two files are
  // expected.
  for (int attempt = 0; attempt < 3; ++attempt) {
    for (auto& f : Backups()) fs::remove(f);
    // The key does not exist, yet the backup answers True and writes a file.
    ASSERT_EQ(Eval("BackupRegKey('HKLM', 'SOFTWARE\\None', 'W')"), "True");
    ASSERT_EQ(Eval("BackupRegKey('HKLM', 'SOFTWARE\\None', 'W')"), "True");
    auto files = Backups();
    ASSERT_EQ(files.size(), 2u);
    std::string a = files[0].filename().string(), b = files[1].filename().string();
    // 17 characters are "W_" plus the 15 of the stamp, so equal prefixes mean the same second.
    if (a.substr(0, 17) != b.substr(0, 17)) continue;  // a second passed in between
    EXPECT_EQ(b, a.substr(0, a.size() - 4) + "_01.reg");
    // A missing key gives the two header lines only.
    EXPECT_EQ(Read(files[0]), "REGEDIT4\r\n\r\n");
    return;
  }
  FAIL() << "no two backups within one second";
}

TEST_F(RegBackupTest, BackupRegKeyWithUnknownRootWritesNothing) {
  EXPECT_EQ(Eval("BackupRegKey('HKEY_NOWHERE', 'SOFTWARE', 'X')"), "False");
  EXPECT_TRUE(Backups().empty());
}

TEST_F(RegBackupTest, TheShippedWinlogonBackupRuns) {
  Key(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", u"Userinit", u"userinit.exe");
  std::ifstream f(testsupport::SourceDir() + "/data/base/scripts/backup_winlogon.pas");
  std::stringstream s;
  s << f.rdbuf();
  // A script file that could not be opened gives an empty text; this check reports it before an
  // empty script is run.
  ASSERT_FALSE(s.str().empty());
  ASSERT_TRUE(Run(s.str())) << U8(host->LastError());
  auto files = Backups();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().substr(0, 9), "Winlogon_");
  EXPECT_NE(Read(files[0]).find("\"Userinit\"=\"userinit.exe\""), std::string::npos);
}

TEST_F(RegBackupTest, SaveBackupDataPutsTheStampBeforeTheExtension) {
  // A lone line feed and a lone carriage return both count as line ends, and the last line gets
  // one too: a, b and c each end in CR LF in the file.
  EXPECT_EQ(Eval("SaveBackupData('a' + #10 + 'b' + #13 + 'c', 'notes.txt')"), "True");
  EXPECT_EQ(Eval("SaveBackupData('x', 'plain')"), "True");
  // Empty data is refused and leaves no file, hence two files below and not three.
  EXPECT_EQ(Eval("SaveBackupData('', 'empty.txt')"), "False");
  auto files = Backups();
  ASSERT_EQ(files.size(), 2u);
  std::string n = files[0].filename().string(), p = files[1].filename().string();
  EXPECT_EQ(n.substr(0, 6), "notes_");
  EXPECT_EQ(n.substr(n.size() - 4), ".txt");
  EXPECT_EQ(Read(files[0]), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(p.substr(0, 6), "plain_");
  EXPECT_EQ(p.find('.'), std::string::npos) << p;
}

TEST_F(RegBackupTest, BackupNamesNeverLeaveTheStore) {
  EXPECT_EQ(Eval("SaveBackupData('x', '..\\..\\..\\evil.txt')"), "True");
  EXPECT_EQ(Eval("SaveBackupData('x', 'C:\\evil2.txt')"), "True");
  EXPECT_EQ(Eval("BackupRegKey('HKLM', 'SOFTWARE', '../../evil3')"), "True");
  // The count shows that all three were written inside the store; the scan below would also pass
  // if nothing had been written.
  EXPECT_EQ(Backups().size(), 3u);
  for (auto& e : fs::recursive_directory_iterator(sim.HostPath('C'))) {
    if (e.is_regular_file() && e.path().filename().string().find("evil") != std::string::npos) {
      EXPECT_NE(e.path().string().find("/qvt/Backup/"), std::string::npos) << e.path();
    }
  }
}

TEST_F(RegBackupTest, SaveBackupDataStWritesAListAndRefusesNilOrEmpty) {
  // With this setting on, the text is expected as UTF-8 behind a byte order mark.
  ShellSettings().UnicodeDef = true;
  ASSERT_TRUE(
      Run("var L: TStringList; begin L := TStringList.Create; OutRes := '';"
          "if SaveBackupDataSt(nil, 'n.txt') then OutRes := 'nil';"
          "if SaveBackupDataSt(L, 'e.txt') then OutRes := OutRes + 'empty';"
          "L.Add('first'); L.Add('второй');"
          "if SaveBackupDataSt(L, 'list.log') then OutRes := OutRes + 'saved'; L.Free; end."))
      << U8(host->LastError());
  EXPECT_EQ(U8(host->OutRes), "saved");
  auto files = Backups();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Read(files[0]),
            "\xEF\xBB\xBF"
            "first\r\n\xD0\xB2\xD1\x82\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB9\r\n");
}

TEST_F(RegBackupTest, RegSearchLogsKeysValueNamesAndData) {
  Key(u"SOFTWARE\\Hunt\\EvilKey", u"", u"");
  Key(u"SOFTWARE\\Hunt\\Plain", u"EVILNAME", u"nothing");
  Key(u"SOFTWARE\\Hunt\\Plain", u"Path", u"C:\\Evil\\x.exe");
  Key(u"SOFTWARE\\Hunt\\Plain", u"both_evil", u"evil too");
  {
    TRegistry r;
    r.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(r.OpenKey(u"SOFTWARE\\Hunt\\Plain", true));
    // The name contains the searched text, but the value is a number and appears nowhere in the
    // expected lines: such a value is passed over even by name.
    r.WriteInteger(u"evilnumber", 5);
    // The length must be given, since a String built from the pointer alone would stop at the
    // first null, after "one". The 15 characters include the literal's own closing null.
    r.WriteMultySZString(u"Multi", String(u"one\0EvIl two\0\0", 15));
    r.CloseKey();
  }
  // All three arguments are trimmed, and the text is matched without case: ' EVIL ' finds EvilKey
  // and EvIl.
  ASSERT_EQ(Eval("RegSearch(' HKEY_LOCAL_MACHINE ', ' SOFTWARE\\Hunt ', ' EVIL ')"), "True");
  // A hit in a key or value name is logged with empty data, a hit in the data with the data
  // itself, so both_evil gives two lines. The parts of a multi-string are joined with spaces.
  std::vector<std::string> want = {
      "[RegSearch]: HKEY_LOCAL_MACHINE\\SOFTWARE\\Hunt\\EvilKey =\"\"",
      "[RegSearch]: HKEY_LOCAL_MACHINE\\SOFTWARE\\Hunt\\Plain EVILNAME=\"\"",
      "[RegSearch]: HKEY_LOCAL_MACHINE\\SOFTWARE\\Hunt\\Plain Path=\"C:\\Evil\\x.exe\"",
      "[RegSearch]: HKEY_LOCAL_MACHINE\\SOFTWARE\\Hunt\\Plain both_evil=\"\"",
      "[RegSearch]: HKEY_LOCAL_MACHINE\\SOFTWARE\\Hunt\\Plain both_evil=\"evil too\"",
      "[RegSearch]: HKEY_LOCAL_MACHINE\\SOFTWARE\\Hunt\\Plain Multi=\"one EvIl two\"",
  };
  EXPECT_EQ(SearchLines(), want);
}

TEST_F(RegBackupTest, RegSearchWithEmptyTextOrUnknownRootLogsNothing) {
  Key(u"SOFTWARE\\Hunt", u"a", u"b");
  // True does not mean that anything was found: a text that is blank after trimming and an unknown
  // root both answer True without a search line.
  EXPECT_EQ(Eval("RegSearch('HKLM', 'SOFTWARE', '  ')"), "True");
  EXPECT_EQ(Eval("RegSearch('HKXX', 'SOFTWARE', 'a')"), "True");
  EXPECT_TRUE(SearchLines().empty());
}

}  // namespace
