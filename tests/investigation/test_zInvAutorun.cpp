// The autorun collector: entries of every kind of location (Run keys and their twins, the current
// and other users' hives, Winlogon values, lists and multi-strings, service libraries, subkey
// records, startup folders with shortcuts, INI values), damaged values skipped, both registry
// views of a 64-bit machine, an offline image; deletion and reset by operation with their log
// lines and undo records, deletion by file name, the check-only enable and disable, the XML
// section and the HTML table.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/zBackupEngine.h"
#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zPathMacros.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvAutorun.h"
#include "investigation/zParserAR.h"
#include "platform/WinReg.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "support/FullParse.h"
#include "support/ImageFixture.h"
#include "support/LnkWriter.h"
#include "support/ProgramFolder.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

const char* const kUser = "S-1-5-21-1-2-3-1001";

// REG_MULTI_SZ data in REGEDIT4 form (ANSI bytes, each string and the list ended by a zero).
std::string MultiSz(const std::vector<std::string>& strings) {
  std::string out = "hex(7):";
  char buf[8];
  for (const std::string& s : strings) {
    for (unsigned char c : s) {
      snprintf(buf, sizeof buf, "%02x,", c);
      out += buf;
    }
    out += "00,";
  }
  return out + "00";
}

std::string BigBinary(size_t bytes) {
  std::string out = "hex:";
  for (size_t i = 0; i < bytes; ++i) out += i ? ",41" : "41";
  return out;
}

std::string RegText() {
  std::string r = "REGEDIT4\r\n\r\n";
  auto key = [&r](const std::string& k) { r += "[" + k + "]\r\n"; };
  auto line = [&r](const std::string& l) { r += l + "\r\n"; };
  const std::string hklm = "HKEY_LOCAL_MACHINE\\";
  const std::string cv = "Software\\Microsoft\\Windows\\CurrentVersion";
  const std::string wnt = "Software\\Microsoft\\Windows NT\\CurrentVersion";
  const std::string user = std::string("HKEY_USERS\\") + kUser + "\\";

  key(hklm + cv + "\\Run");
  line(R"("Tool"="\"C:\\Tools\\run.exe\" C:\\Tools\\helper.dll")");
  line(R"("Count"=dword:00000001)");
  line(R"("Near"="C:\\Tools\\xa.dll")");
  key(hklm + cv + "\\Run-");
  line(R"("Off"="C:\\Tools\\off.exe")");
  key(hklm + wnt + "\\Winlogon");
  line(R"("Shell"="C:\\Tools\\run.exe")");
  line(R"("Userinit"="C:\\Windows\\system32\\userinit.exe,")");
  line(R"("UIHost"="")");
  line(R"("Taskman"="C:\\Tools\\run.exe")");    // read by two rows (Taskman, TaskMan)
  line(R"("VmApplet"="C:\\Tools\\load.exe")");  // listed only: no operation deletes it
  key(hklm + "System\\CurrentControlSet\\Control\\Session Manager\\AppCertDlls-");
  line(R"("Cert"="C:\\Tools\\a.dll")");
  key(hklm + "Software\\Microsoft\\Command Processor");
  line(R"("AutoRun"="C:\\Tools\\run.exe")");  // read as "...Processor" and "...Processor\"
  key(hklm + wnt + "\\Windows");
  line(R"("AppInit_DLLs"="C:\\Tools\\a.dll, C:\\Tools\\b.dll")");
  key(hklm + "System\\CurrentControlSet\\Control\\Lsa");
  line("\"Notification Packages\"=" +
       MultiSz({"scecli", "C:\\Tools\\a.dll", "C:\\Tools\\pkg.dll"}));
  key(hklm + "SYSTEM\\CurrentControlSet\\Services\\svc1");
  line(R"("ServiceDll"="C:\\Tools\\svc.dll")");
  key(hklm + "SYSTEM\\CurrentControlSet\\Services\\svc1\\Parameters");
  line(R"("ServiceDll"="C:\\Tools\\svc2.dll")");
  key(hklm + "SYSTEM\\CurrentControlSet\\Services\\locked");
  line(";QvtAccess=NONE");
  line(R"("ServiceDll"="C:\\Tools\\hidden.dll")");
  key(hklm + "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application");
  line(R"("DisplayNameFile"="C:\\Tools\\svc.dll")");
  key(hklm + "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Src");
  line(R"("EventMessageFile"="C:\\Tools\\a.dll;C:\\Tools\\b.dll")");
  key(hklm + "SYSTEM\\CurrentControlSet\\Services-\\old");
  line(R"("ServiceDll"="C:\\Tools\\off.exe")");
  key(hklm + "SOFTWARE\\Microsoft\\Shared Tools\\MSConfig\\startupreg\\Foo");
  line(R"("command"="C:\\Tools\\msc.exe")");
  key(hklm + wnt + "\\Winlogon\\Notify\\note");
  line(R"("DLLName"="C:\\Tools\\notify.dll")");
  key(hklm + wnt + "\\Winlogon\\Notify\\empty");
  line(R"("DLLName"="")");
  key(hklm + cv + "\\Explorer\\Shell Folders");
  line(R"("Common Startup"="C:\\ProgramData\\Startup")");

  key(user + cv + "\\Run");
  line(R"("UserTool"="C:\\Tools\\user.exe")");
  key(user + wnt + "\\Winlogon");
  line("\"Shell\"=" + BigBinary(5000));  // too large to read: no item
  key(user + cv + "\\Explorer\\Shell Folders");
  line(R"("Startup"="C:\\Users\\Tester\\Startup")");
  key(std::string("HKEY_USERS\\") + kUser + "_Classes\\" + cv + "\\Run");
  line(R"("ClassesTool"="C:\\Tools\\cls.exe")");
  key("HKEY_USERS\\S-1-5-21-1-2-3-1002\\" + cv + "\\Run");
  line(R"("Other"="C:\\Tools\\other.exe")");
  key("HKEY_USERS\\S-1-5-21-1-2-3-1002\\" + cv + "\\Explorer\\Shell Folders");
  line(R"("Startup"="C:\\Users\\Missing\\Startup")");
  // A user without a profile folder whose Startup folder's source names it: not found, said.
  key("HKEY_USERS\\S-1-5-21-1-2-3-1003\\" + cv + "\\Explorer\\User Shell Folders");
  line(R"("Startup"="%USERPROFILE%\\Startup")");
  return r;
}

class AutorunTest : public ::testing::Test {
 protected:
  explicit AutorunTest(bool is64 = false) : sim(dir / "m") {
    sim.Set("Machine", "UserSid", kUser);
    if (is64) sim.Set("Machine", "Win64", "1");
    for (const char* f : {"run.exe", "helper.dll", "off.exe", "a.dll", "b.dll", "pkg.dll",
                          "svc.dll", "svc2.dll", "hidden.dll", "msc.exe", "notify.dll", "user.exe",
                          "cls.exe", "other.exe", "load.exe", "twin.exe", "xa.dll"})
      sim.File('C', std::string("Tools/") + f, std::string("MZ-") + f);
    sim.File('C', "Windows/system32/userinit.exe", "MZ-userinit");
    sim.File('C', "Windows/system32/scecli.dll", "MZ-scecli");
    sim.File('C', "Windows/win.ini",
             "[windows]\r\nload=C:\\Tools\\load.exe\r\nrun=\r\n[windows-]\r\nrun=C:\\Tools\\off."
             "exe\r\n");
    testsupport::LnkSpec lnk;
    lnk.localPath = "C:\\Tools\\run.exe";
    lnk.arguments = u" -min ";
    sim.File('C', "Users/Tester/Startup/tool.lnk", testsupport::MakeLnk(lnk));
    sim.File('C', "Users/Tester/Startup/broken.lnk", testsupport::MakeLnk(lnk).substr(0, 90));
    sim.File('C', "Users/Tester/Startup/plain.exe", "MZ-plain");
    sim.File('C', "Users/Tester/Startup/desktop.ini", "[.ShellClassInfo]\r\n");
    sim.File('C', "ProgramData/Startup-/twin.exe", "MZ-twin");
    sim.RegFile("system.reg", RegText());
  }
  void SetUp() override {
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    program = std::make_unique<testsupport::ScopedProgramFolder>(dir / "program");
    InitSystemFolders();
    BindWow64Entries();
    SetRedirectorsMode(0);
    UseParserRules();
    InitThreadLogging();
    ThreadLogger()->OnAddToLog = [this](const String& msg, Integer level) {
      if (level == 1) log.push_back(msg);
      if (level == 2) findings.push_back(msg);
    };
  }
  // A parser with one rule that never applies: the full parse, as with the shipped database.
  static void UseParserRules() {
    testsupport::InstallFullParseParser();
  }
  void TearDown() override {
    EngineContext().ParserAR.reset();
    ThreadLogger()->OnAddToLog = nullptr;
    SetRedirectorsMode(0);
  }

  // The items whose attribute X2 (without a trailing "\") ends with AKeyTail and X3 is AValue,
  // both without regard to case (X3 ignored when null).
  std::vector<TInvestigateItem*> Find(const TAutorunInvestigate& c, const String& AKeyTail,
                                      const char16_t* AValue = nullptr) const {
    std::vector<TInvestigateItem*> out;
    for (int i = 0; i < c.Items->Count(); ++i) {
      TInvestigateItem* item = c.Items->Items(i);
      const String x2 = ExcludeTrailingPathDelimiter(item->GetAttrAsString(u"X2"));
      if (x2.size() >= AKeyTail.size() &&
          SameText(x2.substr(x2.size() - AKeyTail.size()), AKeyTail) &&
          (!AValue || SameText(item->GetAttrAsString(u"X3"), AValue)))
        out.push_back(item);
    }
    return out;
  }
  std::vector<String> BinFiles(const std::vector<TInvestigateItem*>& items) const {
    std::vector<String> out;
    for (auto* i : items) out.push_back(i->GetAttrAsString(u"BinFile"));
    return out;
  }
  String ReadValue(win::HKEY root, const String& key, const String& name) const {
    return ReadRegString(root, key, name, -1);
  }

  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::unique_ptr<testsupport::ScopedProgramFolder> program;
  std::vector<String> log, findings;
};

const String kRun = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const String kWinlogon = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

}  // namespace

TEST(AutorunListEntry, RemovesWholeEntriesOnly) {
  struct Case {
    const char16_t* text;
    const char16_t* entry;
    const char16_t* result;
    int removed;
  } cases[] = {
      {u"C:\\a.dll, C:\\b.dll", u"c:\\A.dll", u"C:\\b.dll", 1},
      {u"C:\\a.dll, C:\\b.dll", u"C:\\b.dll", u"C:\\a.dll,", 1},
      {u"x.dll;y.dll;x.dll", u"x.dll", u"y.dll;", 2},
      {u"C:\\x\\a.dll b.dll", u"a.dll", u"C:\\x\\a.dll b.dll", 0},  // part of a longer name
      {u"a.dllx, a.dll", u"a.dll", u"a.dllx,", 1},
      {u"  lone.dll  ", u"lone.dll", u"", 1},
      {u"a.dll", u"", u"a.dll", 0},
  };
  for (const Case& c : cases) {
    int removed = -1;
    EXPECT_EQ(RemoveListEntry(c.text, c.entry, removed), c.result) << UTF8Encode(c.text);
    EXPECT_EQ(removed, c.removed) << UTF8Encode(c.text);
  }
}

// The text of a message key in a language source ("0422=..."), empty when missing.
std::string LangText(const std::string& lang, const std::string& key) {
  std::ifstream in(testsupport::SourceDir() + "/data/lang/lang_" + lang + ".txt");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return std::string();
}

TEST(AutorunLogTexts, EachLineSaysWhatHappened) {
  // the deletion and the reset of an entry, in both languages; the registry lines of the scripts
  // ("$QVT0413 v $QVT0339 key" written, "$QVT0418 v $QVT0339 key" deleted) share the joining word
  EXPECT_NE(LangText("EN", "0422").find("deleted"), std::string::npos);
  EXPECT_NE(LangText("RU", "0422").find("Удалён"), std::string::npos);
  EXPECT_NE(LangText("EN", "1881").find("default"), std::string::npos);
  EXPECT_NE(LangText("RU", "1881").find("по умолчанию"), std::string::npos);
  for (const char* lang : {"EN", "RU"}) {
    EXPECT_EQ(LangText(lang, "0422").find("Undo"), std::string::npos);
    EXPECT_EQ(LangText(lang, "0422").find("отката"), std::string::npos);
  }
  EXPECT_EQ(LangText("EN", "0339"), "in");
  EXPECT_EQ(LangText("RU", "0339"), "в");
  EXPECT_NE(LangText("EN", "0418").find("deleted"), std::string::npos);
  EXPECT_NE(LangText("RU", "0418").find("Удалён"), std::string::npos);
}

TEST_F(AutorunTest, RefreshFindsEveryKindOfLocation) {
  TAutorunInvestigate c;
  ASSERT_TRUE(c.Refresh());
  EXPECT_EQ(c.DefQRComment, u"$QVT0984");
  // a Run value naming two files gives two items with the same location
  auto run = Find(c, kRun, u"Tool");
  ASSERT_EQ(run.size(), 2u);
  EXPECT_EQ(BinFiles(run), (std::vector<String>{u"C:\\Tools\\run.exe", u"C:\\Tools\\helper.dll"}));
  for (auto* i : run) {
    EXPECT_EQ(i->GetAttrAsString(u"X1"), u"HKEY_LOCAL_MACHINE");
    EXPECT_EQ(i->GetAttrAsString(u"X4"), u"\"C:\\Tools\\run.exe\" C:\\Tools\\helper.dll");
    EXPECT_EQ(i->GetAttrAsInt(u"AUTORUNTYPE"), 1);
    EXPECT_EQ(i->GetAttrAsString(u"AUTORUNTYPETXT"), u"$QVT0338");
    EXPECT_EQ(i->GetAttrAsDword(u"GROUPID"), 10201u);
    EXPECT_EQ(i->GetAttrAsDword(u"DeleteMode"), 1u);
    EXPECT_EQ(i->GetAttrAsDword(u"EnableMode"), 1u);
    EXPECT_EQ(i->GetAttrAsInt(u"Enabled"), 1);
    EXPECT_EQ(i->GetAttrAsInt(u"Is64"), 0);
    EXPECT_EQ(i->GetAttrAsInt(u"BinFileExists"), 1);
  }
  EXPECT_TRUE(Find(c, kRun, u"Count").empty());  // not a string value
  // the twin is listed like the key itself, as switched off
  auto off = Find(c, kRun + u"-", u"Off");
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0]->GetAttrAsInt(u"Enabled"), 0);

  // the current user through HKCU; the other user and the classes hive through HKU; the current
  // user's own hive is not read again under HKU
  auto mine = Find(c, kRun, u"UserTool");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]->GetAttrAsString(u"X1"), u"HKEY_CURRENT_USER");
  auto other = Find(c, kRun, u"Other");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0]->GetAttrAsString(u"X1"), u"HKEY_USERS");
  EXPECT_EQ(other[0]->GetAttrAsString(u"X2"), u"S-1-5-21-1-2-3-1002\\" + kRun);
  EXPECT_EQ(Find(c, kRun, u"ClassesTool").size(), 1u);

  // Winlogon: the shell is reset, not deleted; an empty value and a value too large to read give
  // nothing
  auto shell = Find(c, kWinlogon, u"Shell");
  ASSERT_EQ(shell.size(), 1u);
  EXPECT_EQ(shell[0]->GetAttrAsInt(u"AUTORUNTYPE"), 11);
  EXPECT_EQ(shell[0]->GetAttrAsDword(u"RestoreMode"), 1u);
  EXPECT_EQ(shell[0]->GetAttrAsString(u"DefVal"), u"Explorer.exe");
  EXPECT_FALSE(shell[0]->AttrExists(u"DeleteMode"));
  EXPECT_EQ(shell[0]->GetAttrAsDword(u"GROUPID"), 20100u);
  EXPECT_TRUE(Find(c, kWinlogon, u"UIHost").empty());
  auto userinit = Find(c, kWinlogon, u"Userinit");
  ASSERT_EQ(userinit.size(), 1u);
  EXPECT_EQ(userinit[0]->GetAttrAsString(u"X4"), u"C:\\Windows\\system32\\userinit.exe");
  EXPECT_EQ(userinit[0]->GetAttrAsString(u"DefVal"), u"C:\\Windows\\system32\\userinit.exe,");

  // a comma-and-blank list: one item per entry
  auto appInit = Find(c, u"CurrentVersion\\Windows", u"AppInit_DLLs");
  ASSERT_EQ(appInit.size(), 2u);
  EXPECT_EQ(appInit[0]->GetAttrAsString(u"X4"), u"C:\\Tools\\a.dll");
  EXPECT_EQ(appInit[1]->GetAttrAsString(u"X4"), u"C:\\Tools\\b.dll");
  EXPECT_EQ(appInit[0]->GetAttrAsInt(u"AUTORUNTYPE"), 11);
  EXPECT_EQ(appInit[0]->GetAttrAsDword(u"DeleteMode"), 11u);

  // a multi-string: one item per string, bare names resolved in the system folder
  auto packages = Find(c, u"Control\\Lsa", u"Notification Packages");
  ASSERT_EQ(packages.size(), 3u);
  EXPECT_EQ(packages[0]->GetAttrAsString(u"X4"), u"scecli");
  EXPECT_TRUE(
      SameText(packages[0]->GetAttrAsString(u"BinFile"), u"C:\\Windows\\system32\\scecli.dll"));
  EXPECT_EQ(packages[2]->GetAttrAsInt(u"AUTORUNTYPE"), 12);
  EXPECT_EQ(packages[2]->GetAttrAsDword(u"DeleteMode"), 12u);

  // a service library both in the service key and under Parameters; a key that cannot be opened
  // is skipped
  EXPECT_EQ(Find(c, u"Services\\svc1", u"ServiceDll").size(), 1u);
  EXPECT_EQ(Find(c, u"Services\\svc1\\Parameters", u"ServiceDll").size(), 1u);
  EXPECT_TRUE(Find(c, u"Services\\locked").empty());
  // the suffix pass reads the twin of the services key
  EXPECT_EQ(Find(c, u"Services-\\old", u"ServiceDll").size(), 1u);
  // event-log sources: a list of message files; the log key's own values once
  auto messages = Find(c, u"Eventlog\\Application\\Src", u"EventMessageFile");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]->GetAttrAsString(u"X4"), u"C:\\Tools\\b.dll");
  EXPECT_EQ(messages[0]->GetAttrAsDword(u"GROUPID"), 70300u);
  EXPECT_EQ(Find(c, u"Eventlog\\Application", u"DisplayNameFile").size(), 1u);

  // subkey records: the system configuration tool's key deleted whole; direct subkey items
  auto msconfig = Find(c, u"startupreg\\Foo", u"command");
  ASSERT_EQ(msconfig.size(), 1u);
  EXPECT_EQ(msconfig[0]->GetAttrAsDword(u"DeleteMode"), 14u);
  auto notify = Find(c, u"Notify\\note", u"DLLName");
  ASSERT_EQ(notify.size(), 1u);
  EXPECT_EQ(notify[0]->GetAttrAsInt(u"Enabled"), 1);
  EXPECT_EQ(notify[0]->GetAttrAsString(u"X4"), u"C:\\Tools\\notify.dll");
  EXPECT_TRUE(Find(c, u"Notify\\empty").empty());

  // the user's startup folder: the shortcut by its target, plain files, no desktop.ini; a
  // damaged shortcut is a plain file
  auto lnk = Find(c, u"Startup\\tool.lnk");
  ASSERT_EQ(lnk.size(), 1u);
  EXPECT_EQ(lnk[0]->GetAttrAsInt(u"AUTORUNTYPE"), 2);
  EXPECT_EQ(lnk[0]->GetAttrAsString(u"AUTORUNTYPETXT"), u"$QVT1158");
  EXPECT_EQ(lnk[0]->GetAttrAsString(u"BinFile"), u"C:\\Tools\\run.exe");
  EXPECT_EQ(lnk[0]->GetAttrAsString(u"X1"), u"C:\\Users\\Tester\\Startup\\");
  EXPECT_EQ(lnk[0]->GetAttrAsInt(u"Enabled"), 1);
  EXPECT_EQ(lnk[0]->GetAttrAsDword(u"DeleteMode"), 2u);
  EXPECT_EQ(lnk[0]->GetAttrAsDword(u"GROUPID"), 10103u);
  auto plain = Find(c, u"Startup\\plain.exe");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0]->GetAttrAsInt(u"AUTORUNTYPE"), 3);
  auto broken = Find(c, u"Startup\\broken.lnk");
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(broken[0]->GetAttrAsInt(u"AUTORUNTYPE"), 3);
  EXPECT_TRUE(Find(c, u"desktop.ini").empty());
  // the machine's common startup folder's twin
  auto twin = Find(c, u"Startup-\\twin.exe");
  ASSERT_EQ(twin.size(), 1u);
  EXPECT_EQ(twin[0]->GetAttrAsDword(u"GROUPID"), 10101u);
  EXPECT_TRUE(Find(c, u"Missing\\Startup").empty());
  EXPECT_NE(std::find(findings.begin(), findings.end(),
                      u"$QVT7403 HKEY_USERS\\S-1-5-21-1-2-3-1003 \"Startup\""),
            findings.end());

  // win.ini: the load line, not the empty run line
  auto ini = Find(c, u"windows", u"load");
  ASSERT_EQ(ini.size(), 1u);
  EXPECT_TRUE(SameText(ini[0]->GetAttrAsString(u"X1"), u"C:\\Windows\\win.ini"));
  EXPECT_TRUE(SameText(ini[0]->GetAttrAsString(u"AUTORUNTYPETXT"), u"$QVT1109 win.ini"));
  EXPECT_EQ(ini[0]->GetAttrAsString(u"BinFile"), u"C:\\Tools\\load.exe");
  EXPECT_EQ(ini[0]->GetAttrAsDword(u"DeleteMode"), 3u);
  EXPECT_TRUE(Find(c, u"windows", u"run").empty());
  EXPECT_EQ(Find(c, u"windows-", u"run").size(), 1u);  // the twin section

  // a second refresh replaces the items
  const int count = c.Items->Count();
  c.Refresh();
  EXPECT_EQ(c.Items->Count(), count);
}

TEST_F(AutorunTest, DeletionAndResetByOperation) {
  TAutorunInvestigate c;
  TZBackupEngine undo;
  undo.SetBackupId(u"autorun-test");
  c.BackupEngine = &undo;
  c.Refresh();

  // a Run value: deleted from its key; the log names the key's path, the value and its data
  auto run = Find(c, kRun, u"Tool");
  ASSERT_EQ(run.size(), 2u);
  EXPECT_EQ(c.DeleteItem(run[0]->UID), 0);
  EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, kRun, u"Tool"), u"");
  EXPECT_EQ(run[0]->GetAttrAsInt(u"Deleted"), 1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], u"$QVT0422 HKEY_LOCAL_MACHINE\\" + kRun +
                        u", $QVT6832 \"Tool\": \"C:\\Tools\\run.exe\" C:\\Tools\\helper.dll");
  // the undo store brings it back
  EXPECT_GE(undo.Count(), 1);
  undo.UndoChanges(u"autorun-test", true);
  EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, kRun, u"Tool"),
            u"\"C:\\Tools\\run.exe\" C:\\Tools\\helper.dll");
  // a second delete of the same item changes nothing
  EXPECT_EQ(c.DeleteItem(run[0]->UID), 0);
  EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, kRun, u"Tool"),
            u"\"C:\\Tools\\run.exe\" C:\\Tools\\helper.dll");
  EXPECT_EQ(log.size(), 1u);
  // the entry of the twin key is deleted from the twin
  auto off = Find(c, kRun + u"-", u"Off");
  ASSERT_EQ(off.size(), 1u);
  c.DeleteItem(off[0]->UID);
  EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, kRun + u"-", u"Off"), u"");

  // the Winlogon shell is reset to its default, once
  auto shell = Find(c, kWinlogon, u"Shell");
  ASSERT_EQ(shell.size(), 1u);
  EXPECT_EQ(c.DeleteItem(shell[0]->UID), 0);
  EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, kWinlogon, u"Shell"), u"Explorer.exe");
  EXPECT_EQ(shell[0]->GetAttrAsInt(u"Restored"), 1);
  EXPECT_FALSE(shell[0]->AttrExists(u"Deleted"));
  EXPECT_EQ(
      log.back().rfind(u"$QVT1881 HKEY_LOCAL_MACHINE\\" + kWinlogon + u", $QVT6832 \"Shell\"", 0),
      0u)
      << UTF8Encode(log.back());
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(kWinlogon, false));
  reg.WriteString(u"Shell", u"changed.exe");
  c.DeleteItem(shell[0]->UID);
  EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, kWinlogon, u"Shell"), u"changed.exe");

  // one entry of a list: the other stays alone
  const String windows = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
  auto appInit = Find(c, u"CurrentVersion\\Windows", u"AppInit_DLLs");
  ASSERT_EQ(appInit.size(), 2u);
  c.DeleteItem(appInit[0]->UID);
  EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, windows, u"AppInit_DLLs"), u"C:\\Tools\\b.dll");
  EXPECT_EQ(appInit[0]->GetAttrAsInt(u"Deleted"), 1);

  // one string of a multi-string
  auto packages = Find(c, u"Control\\Lsa", u"Notification Packages");
  ASSERT_EQ(packages.size(), 3u);
  c.DeleteItem(packages[1]->UID);
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly(u"System\\CurrentControlSet\\Control\\Lsa"));
  EXPECT_EQ(reg.ReadMultiSZString(u"Notification Packages"),
            String(u"scecli\0C:\\Tools\\pkg.dll\0\0", 25));
  reg.CloseKey();

  // the system configuration tool's record: the whole key
  auto msconfig = Find(c, u"startupreg\\Foo", u"command");
  ASSERT_EQ(msconfig.size(), 1u);
  c.DeleteItem(msconfig[0]->UID);
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.KeyExists(u"SOFTWARE\\Microsoft\\Shared Tools\\MSConfig\\startupreg\\Foo"));

  // a shortcut: the shortcut file goes, its target stays
  auto lnk = Find(c, u"Startup\\tool.lnk");
  ASSERT_EQ(lnk.size(), 1u);
  c.DeleteItem(lnk[0]->UID);
  EXPECT_FALSE(fs::exists(sim.HostPath('C', "Users/Tester/Startup/tool.lnk")));
  EXPECT_TRUE(fs::exists(sim.HostPath('C', "Tools/run.exe")));
  EXPECT_EQ(lnk[0]->GetAttrAsInt(u"Deleted"), 1);

  // an INI value
  auto ini = Find(c, u"windows", u"load");
  ASSERT_EQ(ini.size(), 1u);
  c.DeleteItem(ini[0]->UID);
  TIniFile winIni(u"C:\\Windows\\win.ini");
  EXPECT_FALSE(winIni.ValueExists(u"windows", u"load"));
  EXPECT_TRUE(winIni.ValueExists(u"windows", u"run"));

  // an entry that no operation removes stays: a failure, nothing logged
  auto listed = Find(c, kWinlogon, u"VmApplet");
  ASSERT_EQ(listed.size(), 1u);
  const size_t logged = log.size();
  EXPECT_EQ(c.DeleteItem(listed[0]->UID), 1);
  EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, kWinlogon, u"VmApplet"), u"C:\\Tools\\load.exe");
  EXPECT_EQ(log.size(), logged);

  // an unknown UID and an item without its view
  EXPECT_EQ(c.DeleteItem(u"{00000000-0000-0000-0000-000000000000}"), 1);
  auto bare = std::make_unique<TInvestigateItem>();
  const String bareUID = bare->UID;
  c.Items->Add(std::move(bare), false);
  EXPECT_EQ(c.DeleteItem(bareUID), 1);
  EXPECT_EQ(GetRedirectorsMode(), 0);
}

TEST_F(AutorunTest, EachRegistryValueIsOneItem) {
  TAutorunInvestigate c;
  c.Refresh();
  auto count = [&](const String& AKeyTail, const char16_t* AValue) {
    return Find(c, AKeyTail, AValue).size();
  };
  // the twin of a key that the tables name next to the key itself
  EXPECT_EQ(count(u"AppCertDlls-", u"Cert"), 1u);
  // one value read by two rows under two spellings of its name, or of its key
  EXPECT_EQ(count(u"Winlogon", u"Taskman"), 1u);
  EXPECT_EQ(count(u"Command Processor", u"AutoRun"), 1u);
  EXPECT_EQ(count(u"Eventlog\\Application", u"DisplayNameFile"), 1u);
}

TEST_F(AutorunTest, DeleteByBinaryNameMatchesTheWholeFileName) {
  TAutorunInvestigate c;
  c.Refresh();
  // "a.dll" is in the list value and in the multi-string; "xa.dll" merely ends with it
  EXPECT_TRUE(c.DeleteByBinaryName(u"  TOOLS\\A.DLL "));
  EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE,
                      u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", u"AppInit_DLLs"),
            u"C:\\Tools\\b.dll");
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly(u"System\\CurrentControlSet\\Control\\Lsa"));
  EXPECT_EQ(reg.ReadMultiSZString(u"Notification Packages").find(u"a.dll"), String::npos);
  reg.CloseKey();
  EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, kRun, u"Near"), u"C:\\Tools\\xa.dll");
  const int count = c.Items->Count();
  EXPECT_EQ(c.Items->Count(), count);                   // the items stay
  EXPECT_FALSE(c.DeleteByBinaryName(u"tools\\a.dll"));  // nothing left to do
  EXPECT_FALSE(c.DeleteByBinaryName(u"   "));
  EXPECT_FALSE(c.DeleteByBinaryName(u"nothing-like-it.exe"));
  EXPECT_FALSE(c.DeleteByBinaryName(u"ools\\xa.dll"));  // part of a folder name
  EXPECT_TRUE(c.DeleteByBinaryName(u"XA.DLL"));
  EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, kRun, u"Near"), u"");
}

TEST_F(AutorunTest, DisabledEntriesMoveToTheTwinAndBack) {
  TAutorunInvestigate c;
  TZBackupEngine undo;
  undo.SetBackupId(u"autorun-switch");
  c.BackupEngine = &undo;
  c.Refresh();
  // a Run value naming two files: both items move with it; Windows no longer starts it
  auto tool = Find(c, kRun, u"Tool");
  ASSERT_EQ(tool.size(), 2u);
  const String data = ReadValue(win::HKEY_LOCAL_MACHINE, kRun, u"Tool");
  EXPECT_EQ(c.EnableItem(tool[0]->UID), 1);  // enabled already
  EXPECT_EQ(c.DisableItem(tool[0]->UID), 0);
  EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, kRun, u"Tool"), u"");
  EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, kRun + u"-", u"Tool"), data);
  for (auto* i : tool) {
    EXPECT_EQ(i->GetAttrAsString(u"X2"), kRun + u"-");
    EXPECT_EQ(i->GetAttrAsInt(u"Enabled"), 0);
  }
  EXPECT_EQ(c.DisableItem(tool[1]->UID), 1);  // moved with the first
  // a plain file and a shortcut of a startup folder go to the folder's twin
  auto plain = Find(c, u"Startup\\plain.exe");
  auto lnk = Find(c, u"Startup\\tool.lnk");
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(lnk.size(), 1u);
  EXPECT_EQ(c.DisableItem(plain[0]->UID), 0);
  EXPECT_EQ(c.DisableItem(lnk[0]->UID), 0);
  EXPECT_FALSE(fs::exists(sim.HostPath('C', "Users/Tester/Startup/plain.exe")));
  EXPECT_TRUE(fs::exists(sim.HostPath('C', "Users/Tester/Startup-/plain.exe")));
  EXPECT_EQ(plain[0]->GetAttrAsString(u"BinFile"), u"C:\\Users\\Tester\\Startup-\\plain.exe");
  EXPECT_EQ(lnk[0]->GetAttrAsString(u"BinFile"), u"C:\\Tools\\run.exe");  // the target stays
  // an INI value goes to the section's twin; a service library below the services key's twin
  auto ini = Find(c, u"windows", u"load");
  ASSERT_EQ(ini.size(), 1u);
  EXPECT_EQ(c.DisableItem(ini[0]->UID), 0);
  TIniFile winIni(u"C:\\Windows\\win.ini");
  EXPECT_FALSE(winIni.ValueExists(u"windows", u"load"));
  EXPECT_EQ(winIni.ReadString(u"windows-", u"load", u""), u"C:\\Tools\\load.exe");
  auto svc = Find(c, u"Services\\svc1", u"ServiceDll");
  ASSERT_EQ(svc.size(), 1u);
  EXPECT_EQ(c.DisableItem(svc[0]->UID), 0);
  EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services-\\svc1",
                      u"ServiceDll"),
            u"C:\\Tools\\svc.dll");

  // listed as switched off after the next refresh
  c.Refresh();
  auto offTool = Find(c, kRun + u"-", u"Tool");
  ASSERT_EQ(offTool.size(), 2u);
  EXPECT_EQ(offTool[0]->GetAttrAsInt(u"Enabled"), 0);
  auto offPlain = Find(c, u"Startup-\\plain.exe");
  ASSERT_EQ(offPlain.size(), 1u);
  EXPECT_EQ(offPlain[0]->GetAttrAsInt(u"Enabled"), 0);
  EXPECT_EQ(Find(c, u"Startup-\\tool.lnk").size(), 1u);
  auto offIni = Find(c, u"windows-", u"load");
  ASSERT_EQ(offIni.size(), 1u);
  EXPECT_EQ(offIni[0]->GetAttrAsInt(u"Enabled"), 0);
  auto offSvc = Find(c, u"Services-\\svc1", u"ServiceDll");
  ASSERT_EQ(offSvc.size(), 1u);
  EXPECT_EQ(offSvc[0]->GetAttrAsInt(u"Enabled"), 0);
  // each shown, and named in its Delete question, at the place the user knows, said disabled
  const String disabled = u" " + TranslateStr(u"$QVT7100");
  const String tools = u"C:\\Users\\Tester\\Startup\\";
  struct Shown {
    TInvestigateItem* item;
    String x1, x2;
  };
  for (const Shown& s : {Shown{offTool[0], u"HKEY_LOCAL_MACHINE", kRun + disabled},
                         Shown{offPlain[0], tools, tools + u"plain.exe" + disabled},
                         Shown{offIni[0], u"C:\\Windows\\win.ini", u"windows" + disabled},
                         Shown{offSvc[0], u"HKEY_LOCAL_MACHINE",
                               u"SYSTEM\\CurrentControlSet\\Services\\svc1" + disabled}}) {
    SCOPED_TRACE(UTF8Encode(s.x2));
    EXPECT_TRUE(SameText(s.item->GetAttrAsString(u"X1Shown"), s.x1))
        << UTF8Encode(s.item->GetAttrAsString(u"X1Shown"));
    EXPECT_TRUE(SameText(s.item->GetAttrAsString(u"X2Shown"), s.x2))
        << UTF8Encode(s.item->GetAttrAsString(u"X2Shown"));
    const String named = c.DeleteItemTarget(s.item->UID).Name;
    EXPECT_NE(named.find(u" $QVT7100"), String::npos) << UTF8Encode(named);
    EXPECT_EQ(named.find(u"-\\"), String::npos) << UTF8Encode(named);
    EXPECT_EQ(named.find(u"Run-"), String::npos) << UTF8Encode(named);
    EXPECT_EQ(named.find(u"windows-"), String::npos) << UTF8Encode(named);
  }

  // and back, shown where it is
  EXPECT_EQ(c.EnableItem(offTool[1]->UID), 0);
  EXPECT_EQ(offTool[1]->GetAttrAsString(u"X2Shown"), kRun);
  EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, kRun, u"Tool"), data);
  EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, kRun + u"-", u"Tool"), u"");
  EXPECT_EQ(c.EnableItem(offPlain[0]->UID), 0);
  EXPECT_TRUE(fs::exists(sim.HostPath('C', "Users/Tester/Startup/plain.exe")));
  EXPECT_EQ(c.EnableItem(offIni[0]->UID), 0);
  EXPECT_EQ(TIniFile(u"C:\\Windows\\win.ini").ReadString(u"windows", u"load", u""),
            u"C:\\Tools\\load.exe");
  EXPECT_EQ(c.EnableItem(offSvc[0]->UID), 0);
  EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\svc1",
                      u"ServiceDll"),
            u"C:\\Tools\\svc.dll");
  // the undo store holds every step
  EXPECT_GE(undo.Count(), 4);
}

TEST_F(AutorunTest, SwitchingNeverOverwritesAndNeedsATwin) {
  TAutorunInvestigate c;
  c.Refresh();
  // a value of that name in the twin already: nothing moves, nothing is overwritten
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(kRun + u"-", false));
  reg.WriteString(u"Tool", u"older");
  reg.CloseKey();
  auto tool = Find(c, kRun, u"Tool");
  ASSERT_EQ(tool.size(), 2u);
  EXPECT_EQ(c.DisableItem(tool[0]->UID), 1);
  EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, kRun + u"-", u"Tool"), u"older");
  EXPECT_NE(ReadValue(win::HKEY_LOCAL_MACHINE, kRun, u"Tool"), u"");
  EXPECT_EQ(tool[0]->GetAttrAsInt(u"Enabled"), 1);
  // a Winlogon notification package has no twin Refresh would read: not offered
  auto notify = Find(c, u"Notify\\note", u"DLLName");
  ASSERT_EQ(notify.size(), 1u);
  EXPECT_EQ(c.DisableItem(notify[0]->UID), 1);
  EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, kWinlogon + u"\\Notify\\note", u"DLLName"),
            u"C:\\Tools\\notify.dll");
  // nor has a multi-string entry a switch of its own; an unknown item
  auto packages = Find(c, u"Control\\Lsa", u"Notification Packages");
  ASSERT_FALSE(packages.empty());
  EXPECT_EQ(c.DisableItem(packages[0]->UID), 1);
  EXPECT_EQ(c.EnableItem(u"{unknown}"), 1);
}

TEST_F(AutorunTest, XMLSectionAndHTMLTable) {
  TAutorunInvestigate c;
  c.Refresh();
  auto run = Find(c, kRun + u"-", u"Off");
  ASSERT_EQ(run.size(), 1u);
  run[0]->SetAttrAsInt(u"CheckResult", 0);

  TStringList xml;
  c.CreateXMLReport(xml, false);
  ASSERT_EQ(xml.Count(), c.Items->Count() + 2);
  EXPECT_EQ(xml[0], u" <AUTORUN GoodFilesCount=\"1\">");
  EXPECT_EQ(xml[xml.Count() - 1], u" </AUTORUN>");
  auto lineOf = [&](const String& needle) {
    for (int i = 0; i < xml.Count(); ++i)
      if (xml[i].find(needle) != String::npos) return xml[i];
    return String();
  };
  const String runLine = lineOf(u"X3=\"Off\"");
  EXPECT_EQ(runLine.rfind(u"  <ITEM File=\"C:\\Tools\\off.exe\"", 0), 0u) << UTF8Encode(runLine);
  EXPECT_NE(runLine.find(u" X1=\"HKEY_LOCAL_MACHINE\" X2=\"" + kRun +
                         u"-\" X3=\"Off\" X4=\"C:\\Tools\\off.exe\" Type=\"REG\" />"),
            String::npos)
      << UTF8Encode(runLine);
  const String lnkLine = lineOf(u"tool.lnk");
  EXPECT_NE(lnkLine.find(u"Enabled=\"1\""), String::npos);
  EXPECT_NE(lnkLine.find(u"Type=\"LNK\" />"), String::npos) << UTF8Encode(lnkLine);
  EXPECT_NE(lineOf(u"win.ini").find(u"Type=\"INI\""), String::npos);
  TStringList hidden;
  c.CreateXMLReport(hidden, true);
  EXPECT_EQ(hidden.Count(), c.Items->Count() + 1);

  InitHTMLTemplate();
  TStringList html;
  c.CreateHTMLReport(html, true);
  ASSERT_EQ(html.Count(), 2 + 4 + (c.Items->Count() - 1) + 2);
  EXPECT_EQ(html[0], u"<TABLE " + HTMLTableAttrs + u">");
  EXPECT_EQ(html[html.Count() - 1], u"</TABLE>");
  EXPECT_EQ(
      html[html.Count() - 2].rfind(u"<TR bgColor=" + HTMLTotalRowColor + u"><TD colspan=4> ", 0),
      0u);
  // a Run value carries the registry-value link; the system configuration record the key link
  String tool, msconfig;
  for (int i = 0; i < html.Count(); ++i) {
    if (html[i].find(u"Tool") != String::npos && html[i].find(u"helper.dll<") != String::npos)
      tool = html[i];
    if (html[i].find(u"startupreg") != String::npos) msconfig = html[i];
  }
  EXPECT_NE(tool.find(u"add_scr_rdv"), String::npos) << UTF8Encode(tool);
  EXPECT_NE(msconfig.find(u"add_scr_rdk"), String::npos) << UTF8Encode(msconfig);
  EXPECT_EQ(tool.rfind(u"<TR bgColor=", 0), 0u);
  FreeHTMLTemplate();
}

class Autorun64Test : public AutorunTest {
 protected:
  Autorun64Test() : AutorunTest(true) {
    std::string r = "REGEDIT4\r\n\r\n";
    r += "[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n";
    r += "\"Tool32\"=\"C:\\\\Tools\\\\off.exe\"\r\n";
    sim.RegFile("wow.reg", r);
  }
};

TEST_F(Autorun64Test, BothViewsAreReadAndDeletedInTheirOwnView) {
  ASSERT_TRUE(IsWow64());
  TAutorunInvestigate c;
  c.Refresh();
  EXPECT_EQ(GetRedirectorsMode(), 0);
  // the native 64-bit key in the 64-bit pass, the redirected key in the 32-bit pass
  auto tool = Find(c, kRun, u"Tool");
  ASSERT_EQ(tool.size(), 2u);
  EXPECT_EQ(tool[0]->GetAttrAsInt(u"Is64"), 1);
  EXPECT_EQ(tool[0]->GetAttrAsString(u"Is64txt"), u"x64");
  auto tool32 = Find(c, kRun, u"Tool32");
  ASSERT_EQ(tool32.size(), 1u);
  EXPECT_EQ(tool32[0]->GetAttrAsInt(u"Is64"), 0);
  // the user's key is one key in both views: read once, in the 64-bit pass
  auto mine = Find(c, kRun, u"UserTool");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]->GetAttrAsInt(u"Is64"), 1);
  // so are the keys of the system hive; the INI files are read once
  EXPECT_EQ(Find(c, u"AppCertDlls-", u"Cert").size(), 1u);
  EXPECT_EQ(Find(c, u"windows", u"load").size(), 1u);

  // deleting the 32-bit entry leaves the 64-bit key alone
  c.DeleteItem(tool32[0]->UID);
  EXPECT_EQ(GetRedirectorsMode(), 0);
  EXPECT_EQ(ReadRegString(win::HKEY_LOCAL_MACHINE, kRun, u"Tool32", -1), u"");
  EXPECT_NE(ReadRegString(win::HKEY_LOCAL_MACHINE, kRun, u"Tool", win::KEY_WOW64_64KEY), u"");
  c.DeleteItem(tool[0]->UID);
  EXPECT_EQ(ReadRegString(win::HKEY_LOCAL_MACHINE, kRun, u"Tool", win::KEY_WOW64_64KEY), u"");
}

TEST(AutorunImage, TheUsersHiveOfAnOfflineImage) {
  testsupport::TempDir dir;
  testsupport::ImageFixture image(dir / "img");
  image.Text(u"HKCU\\" + kRun, u"BobTool", u"C:\\Users\\Bob\\tool.exe");
  image.Text(u"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", u"Machine",
             u"C:\\Windows\\machine.exe");
  image.File("Users/Bob/tool.exe", "MZ-tool");
  image.File("Windows/machine.exe", "MZ-machine");
  testsupport::ScopedMachine machine(image.Load());
  InitSystemFolders();
  BindWow64Entries();
  SetRedirectorsMode(0);
  TAutorunInvestigate c;
  c.Refresh();
  EngineContext().ParserAR.reset();
  int bob = 0, machineTool = 0;
  for (int i = 0; i < c.Items->Count(); ++i) {
    const TInvestigateItem* item = c.Items->Items(i);
    if (item->GetAttrAsString(u"X3") == u"BobTool") {
      ++bob;
      EXPECT_EQ(item->GetAttrAsString(u"X1"), u"HKEY_CURRENT_USER");
      EXPECT_EQ(item->GetAttrAsInt(u"BinFileExists"), 1);
    }
    if (item->GetAttrAsString(u"X3") == u"Machine") ++machineTool;
  }
  EXPECT_EQ(bob, 1);  // not again under HKEY_USERS
  EXPECT_EQ(machineTool, 1);
}
