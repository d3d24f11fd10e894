// The wizard, system-check and IPU databases the build ships (BASE/ of the build), on clean
// simulated Windows 7 (32-bit), 10 and 11 (64-bit) machines as Windows and common programs leave
// them: nothing is found at a level that is fixed unasked (the system-check report's "ESC" and
// "NET", the clean-up's "exc", the scan's "tsw"), nor at the wizard window's default severity,
// and the system-check and IPU scripts report nothing; the user's own choices stay unfixed too.
// Each hijack of the table is found by its own script alone, fixed with exactly the change the
// case names (the whole registry compared before and after), and the wizard window's Undo gives
// the registry back as it was before the fix.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "engine/zScriptDB.h"
#include "investigation/zXMLLogger.h"
#include "platform/RegistryStore.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"
#include "scripting/zSysCheckRunners.h"
#include "scripting/zWizard.h"
#include "shell/uRepairWizard.h"
#include "support/CleanWindows.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TCleanWindows;
using testsupport::TRegSnapshot;

std::string U8(const String& s) { return UTF8Encode(s); }

const std::string kCU = "HKEY_CURRENT_USER\\Software\\Microsoft\\";
const std::string kLM = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\";
const std::string kSvc = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\";
const std::string kUserClasses = "HKEY_CURRENT_USER\\Software\\Classes\\";
const std::string kIfeo = kLM + "Windows NT\\CurrentVersion\\Image File Execution Options\\";

// A key of a registry text, and the text of one key.
std::string More(const std::string& AKey, const std::string& AValues) {
  return "[" + AKey + "]\r\n" + AValues + "\r\n";
}
std::string Reg(const std::string& AKey, const std::string& AValues) {
  return "REGEDIT4\r\n\r\n" + More(AKey, AValues);
}
std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string Winlogon(const std::string& AValues) {
  return Reg(kLM + "Windows NT\\CurrentVersion\\Winlogon", AValues);
}
// The place of a value as RegistryChanges names it.
std::string At(const std::string& AKey, const std::string& AName) {
  std::string k = AKey;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"HKEY_LOCAL_MACHINE", "HKLM"},
                                 {"HKEY_CURRENT_USER", "HKCU"}})
    if (k.rfind(from, 0) == 0) k = to + k.substr(from.size());
  return AName.empty() ? k : k + "|" + AName;
}

// One hijack and the check that must find it alone: the database, the script's id and name key,
// the registry text and files planted on the clean machine, the places the fix changes (nothing
// else may change) and whether they then hold what the clean machine holds.
struct THijack {
  const char* Db;
  Cardinal Id;
  const char* Name;
  std::string Reg;
  std::vector<std::pair<std::string, std::string>> Files;
  std::vector<std::string> Changes;
  bool BackToClean = true;
};

const std::string kLauncher = "C:\\\\ProgramData\\\\lnch\\\\launch.exe";
const std::string kExeCommand = "\\\"" + kLauncher + "\\\" \\\"%1\\\" %*";
const std::string kExeLauncher =
    Reg("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\exefile\\shell\\open\\command",
        "@=\"" + kExeCommand + "\"\r\n");
const std::vector<std::pair<std::string, std::string>> kLauncherFile = {
    {"ProgramData/lnch/launch.exe", "MZ"}};
const std::string kMachineCommand =
    At("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\exefile\\shell\\open\\command", "@");
const std::string kInternet = kCU + "Windows\\CurrentVersion\\Internet Settings";
const std::string kLocalProxy = Reg(kInternet,
                                    "\"ProxyEnable\"=dword:00000001\r\n\"ProxyServer\"=\"http=127."
                                    "0.0.1:8080;https=127.0.0.1:8080\"\r\n");
// A local proxy beside the network's own configuration script: only the proxy is the hijack.
const std::string kLocalProxyAndCompanyScript =
    Reg(kInternet,
        "\"ProxyEnable\"=dword:00000001\r\n\"ProxyServer\"=\"127.0.0.1:8877\"\r\n"
        "\"AutoConfigURL\"=\"http://wpad.corp.example.com/wpad.dat\"\r\n");
const std::string kWinlogonKey = kLM + "Windows NT\\CurrentVersion\\Winlogon";
const std::string kUserWinlogon = kCU + "Windows NT\\CurrentVersion\\Winlogon";

// A trojan started with Explorer as the Winlogon shell.
THijack ShellTrojan(const char* ADb, Cardinal AId) {
  return {ADb,
          AId,
          "$QVT3948",
          Winlogon("\"Shell\"=\"explorer.exe C:\\\\ProgramData\\\\svc\\\\svchost.exe\"\r\n"),
          {{"ProgramData/svc/svchost.exe", "MZ"}},
          {At(kWinlogonKey, "Shell")}};
}

// The file types: the machine's open command, the user's open command, the user's extension
// naming a type of its own (the "secfile" of fake antivirus programs), an open command on the
// user's shortcut type beside OneDrive's handler there, and a handler object in place of the
// user's open command.
std::vector<THijack> FileTypeHijacks(const char* ADb, Cardinal AId) {
  auto open = [](const std::string& AType) {
    return kUserClasses + AType + "\\shell\\open\\command";
  };
  const std::string launcher = "@=\"" + kExeCommand + "\"\r\n";
  // The user's open command of the type holding the values.
  auto userOpen = [&](const std::string& AType, const std::string& AValues,
                      const std::vector<std::pair<std::string, std::string>>& AFiles) -> THijack {
    return {ADb, AId, "$QVT3946", Reg(open(AType), AValues), AFiles, {At(open(AType), "")}};
  };
  return {
      {ADb, AId, "$QVT3946", kExeLauncher, kLauncherFile, {kMachineCommand}},
      userOpen("exefile", launcher, kLauncherFile),
      {ADb,
       AId,
       "$QVT3946",
       Reg(kUserClasses + ".exe", "@=\"secfile\"\r\n") + More(open("secfile"), launcher),
       kLauncherFile,
       {At(kUserClasses + ".exe", "@")}},
      userOpen("lnkfile", launcher, kLauncherFile),
      userOpen("exefile", "\"DelegateExecute\"=\"\"\r\n", {}),
  };
}

std::vector<THijack> Hijacks() {
  std::vector<THijack> h = {
      // Hidden extensions are Windows' own setting: the advice needs no hijack.
      {"tsw",
       1,
       "$QVT3326",
       "",
       {},
       {At(kCU + "Windows\\CurrentVersion\\Explorer\\Advanced", "HideFileExt")},
       false},
      {"tsw",
       2,
       "$QVT3327",
       Reg(kLM + "Windows\\CurrentVersion\\Policies\\Explorer",
           "\"NoDriveTypeAutoRun\"=dword:00000000\r\n"),
       {},
       {At(kLM + "Windows\\CurrentVersion\\Policies\\Explorer", "NoDriveTypeAutoRun")},
       false},
      {"bt",
       1,
       "$QVT3940",
       Reg(kCU + "Internet Explorer\\Main",
           "\"Start Page\"=\"file:///C:/Users/Tester/AppData/Local/Temp/home.htm\"\r\n"),
       {},
       {At(kCU + "Internet Explorer\\Main", "Start Page")},
       false},
      {"bt",
       2,
       "$QVT3941",
       Reg(kCU + "Internet Explorer\\URLSearchHooks",
           "\"{2D7C3A1B-5E55-4C0A-9E8D-3F9A1B2C4D5E}\"=\"\"\r\n"),
       {},
       {At(kCU + "Internet Explorer\\URLSearchHooks", "{2D7C3A1B-5E55-4C0A-9E8D-3F9A1B2C4D5E}")}},
      {"bt", 3, "$QVT3942", kLocalProxy, {}, {At(kInternet, "ProxyEnable")}},
      {"bt",
       4,
       "$QVT3943",
       Reg(kCU + "Windows\\CurrentVersion\\Internet Settings\\Zones\\3",
           "\"1201\"=dword:00000000\r\n"),
       {},
       {At(kCU + "Windows\\CurrentVersion\\Internet Settings\\Zones\\3", "1201")}},
      {"prt",
       1,
       "$QVT3944",
       Reg(kCU + "Windows\\CurrentVersion\\Policies\\System",
           "\"DisableTaskMgr\"=dword:00000001\r\n"),
       {},
       {At(kCU + "Windows\\CurrentVersion\\Policies\\System", "DisableTaskMgr")}},
      {"prt",
       2,
       "$QVT3945",
       Reg(kLM + "Windows\\CurrentVersion\\Policies\\System",
           "\"DisableRegistryTools\"=dword:00000001\r\n"),
       {},
       {At(kLM + "Windows\\CurrentVersion\\Policies\\System", "DisableRegistryTools")}},
      {"prt", 3, "$QVT3946", kExeLauncher, kLauncherFile, {kMachineCommand}},
      {"prt",
       4,
       "$QVT3947",
       Reg(kLM + "Windows\\CurrentVersion\\Explorer\\Advanced\\Folder\\Hidden\\SHOWALL",
           "\"CheckedValue\"=dword:00000000\r\n"),
       {},
       {At(kLM + "Windows\\CurrentVersion\\Explorer\\Advanced\\Folder\\Hidden\\SHOWALL",
           "CheckedValue")}},
      ShellTrojan("prt", 5),
      {"scu",
       1,
       "$QVT3949",
       Reg(kSvc + "wscsvc", "\"Start\"=dword:00000004\r\n"),
       {},
       {At(kSvc + "wscsvc", "Start")}},
      {"scu",
       2,
       "$QVT3950",
       Reg(kSvc + "SharedAccess\\Parameters\\FirewallPolicy\\StandardProfile",
           "\"EnableFirewall\"=dword:00000000\r\n"),
       {},
       {At(kSvc + "SharedAccess\\Parameters\\FirewallPolicy\\StandardProfile", "EnableFirewall")}},
      {"scu",
       3,
       "$QVT3951",
       Reg(kLM + "Windows\\CurrentVersion\\Policies\\System", "\"EnableLUA\"=dword:00000000\r\n"),
       {},
       {At(kLM + "Windows\\CurrentVersion\\Policies\\System", "EnableLUA")}},
      {"scu",
       4,
       "$QVT3952",
       Reg("HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows Defender",
           "\"DisableAntiSpyware\"=dword:00000001\r\n"),
       {},
       {At("HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows Defender",
           "DisableAntiSpyware")}},
      {"scu",
       5,
       "$QVT3953",
       Reg(kSvc + "wuauserv", "\"Start\"=dword:00000004\r\n"),
       {},
       {At(kSvc + "wuauserv", "Start")}},
      {"pup",
       1,
       "$QVT3954",
       Reg(kCU + "Windows\\CurrentVersion\\Run",
           "\"Updater\"=\"C:\\\\Users\\\\Tester\\\\AppData\\\\Local\\\\Temp\\\\upd32.exe "
           "/silent\"\r\n"),
       {{"Users/Tester/AppData/Local/Temp/upd32.exe", "MZ"}},
       {At(kCU + "Windows\\CurrentVersion\\Run", "Updater")}},
      {"pup",
       2,
       "$QVT3955",
       Reg(kLM + "Windows\\CurrentVersion\\Run",
           "\"WinHelp\"=\"mshta.exe http://cdn.example.net/p.hta\"\r\n"),
       {},
       {At(kLM + "Windows\\CurrentVersion\\Run", "WinHelp")}},
      {"pup",
       3,
       "$QVT3956",
       Reg(kLM + "Windows NT\\CurrentVersion\\Windows",
           "\"AppInit_DLLs\"=\"C:\\\\ProgramData\\\\ad\\\\adhook.dll\"\r\n\"LoadAppInit_DLLs\"="
           "dword:00000001\r\n"),
       {{"ProgramData/ad/adhook.dll", "MZ"}},
       {At(kLM + "Windows NT\\CurrentVersion\\Windows", "AppInit_DLLs")}},
      {"prs",
       1,
       "$QVT3957",
       Reg("HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows\\DataCollection",
           "\"AllowTelemetry\"=dword:00000003\r\n"),
       {},
       {At("HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows\\DataCollection",
           "AllowTelemetry")},
       false},
      {"prs",
       2,
       "$QVT3958",
       Reg(kSvc + "RemoteRegistry", "\"Start\"=dword:00000002\r\n"),
       {},
       {At(kSvc + "RemoteRegistry", "Start")}},
      {"prs",
       3,
       "$QVT3959",
       Reg("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\SecurityProviders\\WDigest",
           "\"UseLogonCredential\"=dword:00000001\r\n"),
       {},
       {At("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\SecurityProviders\\WDigest",
           "UseLogonCredential")},
       false},
      {"prs",
       4,
       "$QVT3960",
       Reg("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Lsa",
           "\"RestrictAnonymousSAM\"=dword:00000000\r\n"),
       {},
       {At("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Lsa", "RestrictAnonymousSAM")}},
      {"ESC",
       1,
       "$QVT3961",
       Reg(kIfeo + "sethc.exe", "\"Debugger\"=\"C:\\\\Windows\\\\system32\\\\cmd.exe\"\r\n"),
       {},
       {At(kIfeo + "sethc.exe", "Debugger")}},
      ShellTrojan("ESC", 2),
      {"ESC",
       2,
       "$QVT3948",
       Winlogon("\"Userinit\"=\"C:\\\\Windows\\\\system32\\\\userinit.exe,C:\\\\ProgramData\\\\"
                "svc\\\\mon.exe,\"\r\n"),
       {{"ProgramData/svc/mon.exe", "MZ"}},
       {At(kWinlogonKey, "Userinit")}},
      {"ESC",
       2,
       "$QVT3948",
       Reg(kUserWinlogon,
           "\"Shell\"=\"C:\\\\Users\\\\Tester\\\\AppData\\\\Roaming\\\\lock.exe\"\r\n"),
       {{"Users/Tester/AppData/Roaming/lock.exe", "MZ"}},
       {At(kUserWinlogon, "Shell")}},
      {"NET",
       1,
       "$QVT3962",
       Reg(kSvc + "Tcpip\\Parameters\\Interfaces\\{4D36E972-E325-11CE-BFC1-08002BE10318}",
           "\"NameServer\"=\"85.255.112.36,85.255.113.12\"\r\n"),
       {},
       {At(kSvc + "Tcpip\\Parameters\\Interfaces\\{4D36E972-E325-11CE-BFC1-08002BE10318}",
           "NameServer")}},
      {"NET", 2, "$QVT3942", kLocalProxyAndCompanyScript, {}, {At(kInternet, "ProxyEnable")}},
      {"NET",
       3,
       "$QVT3963",
       Reg(kSvc + "Dhcp", "\"Start\"=dword:00000004\r\n"),
       {},
       {At(kSvc + "Dhcp", "Start")}},
      {"exc",
       1,
       "$QVT3964",
       Winlogon("\"Shell\"=\"C:\\\\Users\\\\Tester\\\\AppData\\\\Roaming\\\\winupd.exe\"\r\n"),
       {},
       {At(kWinlogonKey, "Shell")}},
      {"exc", 2, "$QVT3965", kExeLauncher, {}, {kMachineCommand}},
      {"exc",
       2,
       "$QVT3965",
       Reg(kUserClasses + "exefile\\shell\\open\\command", "@=\"" + kExeCommand + "\"\r\n"),
       {},
       {At(kUserClasses + "exefile\\shell\\open\\command", "")}},
      {"exc",
       3,
       "$QVT3966",
       Reg(kIfeo + "notepad.exe", "\"Debugger\"=\"C:\\\\ProgramData\\\\x\\\\gone.exe\"\r\n"),
       {},
       {At(kIfeo + "notepad.exe", "Debugger")}},
      {"exc",
       4,
       "$QVT3967",
       Reg(kLM + "Windows NT\\CurrentVersion\\Windows",
           "\"AppInit_DLLs\"=\"C:\\\\ProgramData\\\\gone\\\\hook.dll\"\r\n"),
       {},
       {At(kLM + "Windows NT\\CurrentVersion\\Windows", "AppInit_DLLs")}},
  };
  for (THijack& f : FileTypeHijacks("ESC", 3)) h.push_back(f);
  return h;
}

// What a user chose, or a company set, that no check fixes unasked: Process Explorer in place of
// the Task Manager, the network's proxy configuration script, a start page of the user's choice.
const std::string kUsersOwnChoices =
    Reg(kIfeo + "taskmgr.exe", "\"Debugger\"=\"C:\\\\Tools\\\\procexp64.exe\"\r\n") +
    More(kInternet, "\"AutoConfigURL\"=\"http://wpad.corp.example.com/wpad.dat\"\r\n") +
    More(kCU + "Internet Explorer\\Main", "\"Start Page\"=\"https://www.example.org/\"\r\n");

// The levels at which each database's problems are fixed without the user choosing them: the
// system-check report's, the clean-up's and the scan's (when its automatic fixing is on).
const std::vector<std::pair<const char*, Integer>> kFixedUnasked = {
    {"ESC", 3}, {"NET", 3}, {"exc", 2}, {"tsw", 2}};

// The one piece of advice a clean Windows gets: its own hidden extensions (level 1).
const std::set<std::pair<std::string, Cardinal>> kAdvice = {{"tsw", 1}};

class ShippedWizard : public ::testing::TestWithParam<TCleanWindows> {
 protected:
  void SetUp() override {
    build = testsupport::BuildDir();
    if (!fs::exists(fs::path(build) / "BASE" / "bt.qvt"))
      GTEST_SKIP() << "the shipped databases are built by the full build";
    saved = ShellSettings();
  }
  void TearDown() override {
    wizard.reset();
    SetMessageBoxService(nullptr);
    if (ThreadLogger()) ThreadLogger()->OnAddToLog = nullptr;
    EngineContext().MainUserScript.reset();
    EngineContext().XMLLogger.reset();
    EngineContext().SystemCheck.reset();
    EngineContext().SystemIPU.reset();
    machine.reset();
    sim.reset();
    ShellSettings() = saved;
  }

  // A fresh clean machine (in its own folder) with the registry text and files planted, made
  // current, with the shipped databases beside the program.
  void Start(const std::string& AReg = "",
             const std::vector<std::pair<std::string, std::string>>& AFiles = {}) {
    wizard.reset();
    machine.reset();
    folder = std::make_unique<testsupport::TempDir>();
    sim = std::make_unique<testsupport::SimMachine>(std::string(folder->path()) + "/m");
    testsupport::DescribeCleanWindows(*sim, GetParam());
    for (const auto& e : fs::directory_iterator(fs::path(build) / "BASE"))
      if (e.path().extension() == ".qvt")
        sim->File('C', "QVT/BASE/" + e.path().filename().string(),
                  testsupport::ReadHostFile(e.path().string()));
    if (!AReg.empty()) sim->RegFile("planted.reg", AReg);
    for (const auto& [path, content] : AFiles) sim->File('C', path, content);
    machine = std::make_unique<testsupport::ScopedMachine>(sim->Load());
    InitSystemFolders();
    InitThreadLogging();
    log.clear();
    ThreadLogger()->OnAddToLog = [this](const String& m, Integer) { log.push_back(U8(m)); };
    ShellSettings().ProgramFolder = u"C:\\QVT\\";
    ShellSettings().DatabaseFolder = u"C:\\QVT\\BASE\\";
    ShellSettings().QuarantineBaseFolder = u"C:\\QVT\\";
    CreateMainUserScript();
    EngineContext().XMLLogger = MakeOwnedNew<TXMLLogger>();
    EngineContext().SystemCheck = MakeOwnedNew<TSystemCheck>(u"C:\\QVT\\BASE\\");
    EngineContext().SystemIPU = MakeOwnedNew<TSystemIPU>(u"C:\\QVT\\BASE\\");
    SetMessageBoxService([this](const String& m, Integer, Cardinal, Integer, Integer, Integer) {
      shown.push_back(U8(m));
      return Word(mrYes);
    });
    wizard = std::make_unique<TRepairWizard>();
  }
  TRegSnapshot Snapshot() const {
    return testsupport::RegistrySnapshot(*platform::Current().registry);
  }

  // What a database finds at every level, without fixing: script id and level.
  std::set<std::pair<Cardinal, Integer>> Found(const std::string& ADb) {
    ExecuteWizard(UTF8ToString(ADb), 1, -1, TGUILink(), TSetupLink(), false, -1);
    std::set<std::pair<Cardinal, Integer>> r;
    const TXMLLogger& x = *EngineContext().XMLLogger;
    for (int i = 0; i < x.TagCount(); ++i)
      if (x.TagName(i) == WizardTagName(UTF8ToString(ADb)))
        for (const String& l : x.TagLines(i)) {
          const std::string s = U8(l);  // <ITEM ID="3" Level="3" Fixed="0" />
          const size_t id = s.find("ID=\"") + 4, level = s.find("Level=\"") + 7;
          r.insert({Cardinal(std::stoul(s.substr(id))), Integer(std::stoi(s.substr(level)))});
        }
    return r;
  }
  static Integer Category(const std::string& ADb) {
    const auto& c = WizardCategories();
    for (size_t i = 0; i < c.size(); ++i)
      if (SameText(c[i].DBName, UTF8ToString(ADb))) return Integer(i);
    return -1;
  }
  // The wizard window's search of a category at a severity index (0 only the worst, 2 all).
  std::vector<std::string> Search(Integer ACategory, Integer ASeverity) {
    wizard->PageControl1Change(0);
    wizard->cbCategory.ItemIndex = ACategory;
    wizard->cbLevel.ItemIndex = ASeverity;
    wizard->mbStartClick();
    std::vector<std::string> r;
    for (const auto& i : wizard->clProblems.Items) r.push_back(U8(i.Caption));
    return r;
  }
  bool LogHas(const std::string& AText) const {
    for (const std::string& l : log)
      if (l.find(AText) != std::string::npos) return true;
    return false;
  }

  std::string build;
  TShellSettings saved;
  std::unique_ptr<testsupport::TempDir> folder;
  std::unique_ptr<testsupport::SimMachine> sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::unique_ptr<TRepairWizard> wizard;
  std::vector<std::string> shown, log;
};

const char* const kAllDbs[] = {"tsw", "bt", "prt", "scu", "pup", "prs", "ESC", "NET", "exc"};

TEST_P(ShippedWizard, CleanMachineGetsNothingFixedUnaskedAndOnlyAdvice) {
  Start();
  for (const char* db : kAllDbs) {
    SCOPED_TRACE(db);
    for (const auto& [id, level] : Found(db)) {
      EXPECT_TRUE(kAdvice.count({db, id})) << "script " << id << " level " << level;
      EXPECT_LT(level, 2) << "script " << id;
    }
    for (const auto& [fixedDb, level] : kFixedUnasked)
      if (SameText(UTF8ToString(db), UTF8ToString(fixedDb))) {
        EXPECT_EQ(ExecuteWizard(UTF8ToString(db), level, -1, TGUILink(), TSetupLink(), false, -1),
                  0);
      }
    // The window's default severity lists nothing.
    EXPECT_TRUE(Search(Category(db), 1).empty());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "$QVT1247");
  }
  // The system-check and IPU scripts report nothing either.
  log.clear();
  EXPECT_TRUE(ExecuteSysChkEV(TGUILink()));
  EXPECT_TRUE(ExecuteSysChkIPU(TGUILink()));
  for (const char* key : {"$QVT2843", "$QVT2845", "$QVT2846", "$QVT2847", "$QVT0664"})
    EXPECT_FALSE(LogHas(key)) << key << ": " << ::testing::PrintToString(log);
}

TEST_P(ShippedWizard, UsersOwnChoicesAreNeverFixedUnasked) {
  Start(kUsersOwnChoices, {{"Tools/procexp64.exe", "MZ"}});
  for (const char* db : kAllDbs)
    for (const auto& [id, level] : Found(db)) EXPECT_LT(level, 2) << db << " " << id;
  for (const auto& [db, level] : kFixedUnasked)
    EXPECT_EQ(ExecuteWizard(UTF8ToString(db), level, level, TGUILink(), TSetupLink(), true, -1), 0)
        << db;
  log.clear();
  EXPECT_TRUE(ExecuteSysChkEV(TGUILink()));
  EXPECT_FALSE(LogHas("$QVT2846")) << ::testing::PrintToString(log);
}

// Every script of every shipped wizard database has its hijack below.
TEST_P(ShippedWizard, EveryShippedCheckHasAHijack) {
  Start();
  std::set<std::pair<std::string, Cardinal>> planted;
  for (const THijack& f : Hijacks()) planted.insert({f.Db, f.Id});
  for (const THijack& f : FileTypeHijacks("prt", 3)) planted.insert({f.Db, f.Id});
  for (const char* db : kAllDbs) {
    TCustomScripts scripts;
    ASSERT_TRUE(scripts.LoadBinDatabase(u"C:\\QVT\\BASE\\" + UTF8ToString(db) + u".qvt")) << db;
    EXPECT_FALSE(scripts.Scripts.empty()) << db;
    for (const auto& s : scripts.Scripts)
      EXPECT_TRUE(planted.count({db, s.ID})) << db << " " << s.ID;
  }
}

// Found by its own script alone; fixed with exactly the changes named (the fixed places hold
// what the clean machine holds, where the case says so); the window's Undo gives everything back.
TEST_P(ShippedWizard, EachHijackIsFoundFixedExactlyAndUndone) {
  Start();
  const TRegSnapshot clean = Snapshot();
  std::vector<THijack> all = Hijacks();
  for (const THijack& f : FileTypeHijacks("prt", 3)) all.push_back(f);
  for (const THijack& f : all) {
    SCOPED_TRACE(std::string(f.Db) + " " + std::to_string(f.Id) + ": " + f.Reg);
    Start(f.Reg, f.Files);
    const TRegSnapshot planted = Snapshot();
    std::set<Cardinal> found;
    for (const auto& [id, level] : Found(f.Db)) found.insert(id);
    std::set<Cardinal> expected = {f.Id};
    for (const auto& [db, id] : kAdvice)
      if (db == f.Db) expected.insert(id);
    EXPECT_EQ(found, expected);

    EXPECT_EQ(
        ExecuteWizard(UTF8ToString(f.Db), 1, 1, TGUILink(), TSetupLink(), true, Integer(f.Id)), 1);
    const TRegSnapshot fixed = Snapshot();
    std::set<std::string> changes;
    for (const std::string& c : f.Changes) changes.insert(Upper(c));
    EXPECT_EQ(testsupport::RegistryChanges(planted, fixed), changes);
    if (f.BackToClean) {
      for (const std::string& c : f.Changes)
        EXPECT_EQ(testsupport::RegistryAt(fixed, c), testsupport::RegistryAt(clean, c)) << c;
    }
    EXPECT_FALSE(Found(f.Db).count({f.Id, 3}));
    EXPECT_TRUE(LogHas("$QVT6630 1. $QVT6631 ")) << ::testing::PrintToString(log);

    // The window's Undo page of the database's category lists the fix and gives it back.
    wizard->cbCategory.ItemIndex = Category(f.Db);
    wizard->PageControl1Change(1);
    ASSERT_EQ(wizard->clUndo.Items.size(), 1u);
    EXPECT_EQ(U8(wizard->clUndo.Items[0].Caption), U8(TranslateStr(UTF8ToString(f.Name))));
    wizard->clUndo.Items[0].Checked = true;
    wizard->clUndoClickCheck();
    wizard->mbUndoClick();
    EXPECT_EQ(shown.back(), "$QVT1605");
    EXPECT_EQ(testsupport::RegistryChanges(planted, Snapshot()), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(sim->HostPath('C', std::string("QVT/Backup/") + f.Db + ".zbk")));
  }
}

// The system-check and IPU scripts report what they look for and change nothing: one hijack each,
// the line that names it, the whole registry as it was.
TEST_P(ShippedWizard, EachSystemCheckScriptReportsItsHijackAndChangesNothing) {
  struct TReport {
    std::string Reg;
    std::vector<std::pair<std::string, std::string>> Files;
    std::string Line;
  };
  const std::vector<TReport> reports = {
      {"",
       {{"Windows/System32/drivers/etc/hosts",
         "# comments as Windows writes them\r\n127.0.0.1 localhost\r\n"
         "0.0.0.0 update.microsoft.com\r\n"}},
       "$QVT2845 update.microsoft.com: 0.0.0.0 update.microsoft.com"},
      {ShellTrojan("ESC", 2).Reg,
       {},
       "$QVT2847 \"explorer.exe C:\\ProgramData\\svc\\svchost.exe\": $QVT2848"},
      {Reg(kIfeo + "taskmgr.exe", "\"Debugger\"=\"C:\\\\ProgramData\\\\tm.exe\"\r\n"),
       {},
       "$QVT2846 taskmgr.exe: C:\\ProgramData\\tm.exe"},
      {Reg(kLM + "Windows\\CurrentVersion\\Run",
           "\"upd\"=\"C:\\\\Windows\\\\Temp\\\\upd.exe\"\r\n"),
       {},
       "$QVT2843 upd $QVT2844 C:\\Windows\\Temp\\upd.exe"},
  };
  for (const TReport& r : reports) {
    SCOPED_TRACE(r.Line);
    Start(r.Reg, r.Files);
    const TRegSnapshot before = Snapshot();
    EXPECT_TRUE(ExecuteSysChkEV(TGUILink()));
    EXPECT_TRUE(ExecuteSysChkIPU(TGUILink()));
    EXPECT_TRUE(LogHas(r.Line)) << ::testing::PrintToString(log);
    EXPECT_EQ(testsupport::RegistryChanges(before, Snapshot()), std::set<std::string>{});
  }
}

// On this computer (the Linux host, whose registry holds only what the program needs) no shipped
// database finds anything: the system check and the clean-up after deletions run them here too.
TEST(ShippedWizardOnTheHost, NoDatabaseFindsAnything) {
  const fs::path base = fs::path(testsupport::BuildDir()) / "BASE";
  if (!fs::exists(base / "bt.qvt"))
    GTEST_SKIP() << "the shipped databases are built by the full build";
  testsupport::ScopedMachine host(platform::MakeHostMachine());
  const TShellSettings saved = ShellSettings();
  ShellSettings().DatabaseFolder = testsupport::HostDrivePath(base.string() + "/");
  InitThreadLogging();
  CreateMainUserScript();
  EngineContext().XMLLogger = MakeOwnedNew<TXMLLogger>();
  for (const char* db : kAllDbs)
    EXPECT_EQ(ExecuteWizard(UTF8ToString(db), 1, -1, TGUILink(), TSetupLink(), false, -1), 0) << db;
  EngineContext().XMLLogger.reset();
  EngineContext().MainUserScript.reset();
  ShellSettings() = saved;
}

INSTANTIATE_TEST_SUITE_P(CleanWindows, ShippedWizard,
                         ::testing::Values(TCleanWindows::Win7x86, TCleanWindows::Win10x64,
                                           TCleanWindows::Win11x64),
                         [](const ::testing::TestParamInfo<TCleanWindows>& i) {
                           return std::string(testsupport::CleanWindowsName(i.param));
                         });

}  // namespace
