// The registry clean-up after deletion on a simulated machine: COM classes whose server is a
// deleted file (in any letter case, with a leading quote), the autostart value, the Winlogon
// notification package named by its bare file name, and the class look-ups and the suspicious-file
// report the collectors share.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zScriptServices.h"
#include "core/zSharedFunctions.h"
#include "engine/zVirFileList.h"
#include "investigation/zInvBHO.h"
#include "investigation/zParserAR.h"
#include "investigation/zSystemClean.h"
#include "rtl/SysUtils.h"
#include "support/FullParse.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Records the classes the clean-up asks the script host to remove (and removes their keys).
class FakeHost : public TScriptHostLink {
 public:
  bool AutoResetACL() const override { return false; }
  bool ExecuteScript(const String&, const String&, const String&, bool) override { return false; }
  bool DelCLSID(const String& ACLSID) override {
    removed.push_back(ACLSID);
    TRegistry r;
    r.SetRootKey(win::HKEY_CLASSES_ROOT);
    return r.DeleteKey(u"CLSID\\{" + ACLSID + u"}");
  }
  bool ProtectFileOperation(const String&, TFileProtectOperations) override { return true; }
  std::vector<String> removed;
};

const char kClasses[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\";
const char kNotify[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\";

const char kTaskCache[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\";

std::string Reg() {
  std::string r = "REGEDIT4\n\n";
  auto key = [&r](const std::string& k) { r += "[" + k + "]\n"; };
  key(std::string(kClasses) + "{A0000000-0000-0000-0000-000000000001}\\InprocServer32");
  r += "@=\"C:\\\\TOOLS\\\\EVIL.DLL\"\n\n";
  key(std::string(kClasses) + "{A0000000-0000-0000-0000-000000000002}\\LocalServer32");
  r += "@=\"\\\"c:\\\\tools\\\\evil.dll\"\n\n";
  key(std::string(kClasses) + "{A0000000-0000-0000-0000-000000000003}\\InprocServer32");
  r += "@=\"C:\\\\Tools\\\\good.dll\"\n\n";
  // TreatAs: 4 -> 3; a loop 5 <-> 6.
  key(std::string(kClasses) + "{A0000000-0000-0000-0000-000000000004}\\TreatAs");
  r += "@=\"{A0000000-0000-0000-0000-000000000003}\"\n\n";
  key(std::string(kClasses) + "{A0000000-0000-0000-0000-000000000005}\\TreatAs");
  r += "@=\"{A0000000-0000-0000-0000-000000000006}\"\n\n";
  key(std::string(kClasses) + "{A0000000-0000-0000-0000-000000000006}\\TreatAs");
  r += "@=\"{A0000000-0000-0000-0000-000000000005}\"\n\n";
  // Browser helper objects whose classes name their servers in the other forms: a legacy local
  // server behind an empty in-process one, and a class of the user's own.
  key(std::string(kClasses) + "{A0000000-0000-0000-0000-000000000007}\\InprocServer32");
  r += "@=\"\"\n\n";
  key(std::string(kClasses) + "{A0000000-0000-0000-0000-000000000007}\\LocalServer");
  r += "@=\"C:\\\\Tools\\\\legacy.exe\"\n\n";
  key("HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\{A0000000-0000-0000-0000-000000000008}"
      "\\InprocServer32");
  r += "@=\"C:\\\\Tools\\\\mine.dll\"\n\n";
  for (const char* bho : {"7", "8"})
    key(std::string(
            "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\") +
        "Browser Helper Objects\\{A0000000-0000-0000-0000-00000000000" + bho + "}");
  r += "\n";
  key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
  r += "\"Evil\"=\"C:\\\\Tools\\\\evil.exe /start\"\n\"Good\"=\"C:\\\\Tools\\\\good.exe\"\n"
       "\"Near\"=\"C:\\\\Tools\\\\evil.exe.old\"\n\n";
  for (const char* m : {"Evil", "Good"}) {
    key(std::string("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\") +
        m);
    r += std::string("\"Driver\"=\"C:\\\\Tools\\\\") + (m[0] == 'E' ? "evil" : "good") +
         ".dll\"\n\n";
  }
  key(std::string(kNotify) + "evilpkg");
  r += "\"DllName\"=\"notify.dll\"\n\n";
  key(std::string(kNotify) + "goodpkg");
  r += "\"DllName\"=\"C:\\\\Tools\\\\good.dll\"\n\n";
  key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\"
      "{A0000000-0000-0000-0000-000000000003}");
  r += "\n";
  key("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EvilSvc");
  r += "\"Type\"=dword:00000010\n\"Start\"=dword:00000002\n\"ImagePath\"=\"C:\\\\Tools\\\\evil."
       "exe\"\n\n";
  key("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\GoodSvc");
  r += "\"Type\"=dword:00000010\n\"Start\"=dword:00000002\n\"ImagePath\"=\"C:\\\\Tools\\\\good."
       "exe\"\n\n";
  for (const char* t : {"EvilTask", "GoodTask"}) {
    const std::string id =
        std::string("{") + (t[0] == 'E' ? "E" : "D") + "0000000-0000-0000-0000-000000000001}";
    key(std::string(kTaskCache) + "Tree\\" + t);
    r += "\"ID\"=\"" + id + "\"\n\n";
    key(std::string(kTaskCache) + "Tasks\\" + id);
    r += std::string("\"Path\"=\"\\\\") + t + "\"\n\n";
  }
  return r;
}

class SystemCleanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<testsupport::SimMachine>(dir / "m");
    for (const char* f : {"Tools/evil.dll", "Tools/good.dll", "Tools/evil.exe", "Tools/good.exe",
                          "Tools/evil.exe.old", "Tools/legacy.exe", "Tools/mine.dll",
                          "Windows/System32/notify.dll"})
      sim->File('C', f, "MZ-file");
    sim->File('C', "Windows/System32/Tasks/EvilTask",
              testsupport::TaskXmlFile("C:\\Tools\\evil.exe"));
    // A task whose program is deleted keeps its definition file, and so its cache entries.
    sim->File('C', "Windows/System32/Tasks/GoodTask",
              testsupport::TaskXmlFile("C:\\Tools\\evil.exe"));
    sim->RegFile("test.reg", Reg());
    machine = std::make_unique<testsupport::ScopedMachine>(sim->Load());
    InitSystemFolders();
    BindWow64Entries();
    SetRedirectorsMode(0);
    InitThreadLogging();
    ThreadLogger()->OnAddToLog = [this](const String& s, Integer) { log.push_back(s); };
    testsupport::InstallFullParseParser();
    EngineContext().VirFileList = MakeOwnedNew<TVirFileList>();
    SetMainScriptHost(&host);
  }
  void TearDown() override {
    SetMainScriptHost(nullptr);
    ThreadLogger()->OnAddToLog = nullptr;
    EngineContext().ParserAR.reset();
    EngineContext().VirFileList.reset();
  }
  static bool KeyThere(win::HKEY root, const String& k) {
    TRegistry r;
    r.SetRootKey(root);
    return r.KeyExists(k);
  }
  static bool ValueThere(const String& k, const String& v) {
    TRegistry r;
    r.SetRootKey(win::HKEY_LOCAL_MACHINE);
    return r.OpenKeyReadOnly(k) && r.ValueExists(v);
  }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::SimMachine> sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  FakeHost host;
  std::vector<String> log;
};

TEST_F(SystemCleanTest, EmptyListDoesNothing) {
  TStringList none;
  EXPECT_EQ(ExtSystemClean(none, nullptr, nullptr), 0);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(host.removed.empty());
}

TEST_F(SystemCleanTest, RemovesEveryReferenceToTheDeletedFiles) {
  TStringList files;
  files.Add(u"C:\\Tools\\evil.dll");
  files.Add(u"C:\\Tools\\evil.exe");
  files.Add(GetSystemDir() + u"notify.dll");
  files.Add(GetSystemDir() + u"Tasks\\EvilTask");
  // The scan has just deleted them: the clean-up meets names whose files are gone.
  std::filesystem::remove(sim->HostPath('C', "Windows/System32/notify.dll"));
  std::filesystem::remove(sim->HostPath('C', "Windows/System32/Tasks/EvilTask"));
  EXPECT_EQ(ExtSystemClean(files, nullptr, nullptr), 0);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), u"$QVT0041");
  // Both classes of the DLL (one stored in capitals, one with a leading quote), without braces.
  EXPECT_EQ(host.removed, (std::vector<String>{u"A0000000-0000-0000-0000-000000000001",
                                               u"A0000000-0000-0000-0000-000000000002"}));
  EXPECT_TRUE(KeyThere(win::HKEY_CLASSES_ROOT, u"CLSID\\{A0000000-0000-0000-0000-000000000003}"));
  // The autostart value of the program; the other stays.
  const String run = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  EXPECT_FALSE(ValueThere(run, u"Evil"));
  EXPECT_TRUE(ValueThere(run, u"Good"));
  EXPECT_TRUE(ValueThere(run, u"Near"));  // a name that merely begins with the deleted file's
  // The print monitor whose library was deleted; the other stays.
  const String monitors = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\";
  EXPECT_FALSE(KeyThere(win::HKEY_LOCAL_MACHINE, monitors + u"Evil"));
  EXPECT_TRUE(KeyThere(win::HKEY_LOCAL_MACHINE, monitors + u"Good"));
  // The service whose binary is the deleted program.
  EXPECT_FALSE(KeyThere(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\EvilSvc"));
  EXPECT_TRUE(KeyThere(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\GoodSvc"));
  // The notification package that names the deleted library by its bare file name (the library
  // of the system folder) goes whole; the other stays.
  const String notify = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\";
  EXPECT_FALSE(KeyThere(win::HKEY_LOCAL_MACHINE, notify + u"evilpkg"));
  EXPECT_NE(std::find(log.begin(), log.end(), u"$QVT1072 " + GetSystemDir() + u"notify.dll"),
            log.end());
  EXPECT_TRUE(ValueThere(notify + u"goodpkg", u"DllName"));
  // The task whose definition file was deleted loses its task cache entries; the other keeps
  // them (its file is there, though the program it starts was deleted).
  const String cache = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\";
  EXPECT_FALSE(KeyThere(win::HKEY_LOCAL_MACHINE, cache + u"Tree\\EvilTask"));
  EXPECT_FALSE(
      KeyThere(win::HKEY_LOCAL_MACHINE, cache + u"Tasks\\{E0000000-0000-0000-0000-000000000001}"));
  EXPECT_TRUE(KeyThere(win::HKEY_LOCAL_MACHINE, cache + u"Tree\\GoodTask"));
}

TEST_F(SystemCleanTest, ClassLookups) {
  EXPECT_TRUE(CLSIDExists(u"A0000000-0000-0000-0000-000000000003"));
  EXPECT_FALSE(CLSIDExists(u""));
  EXPECT_EQ(CLSIDFileName(u"{A0000000-0000-0000-0000-000000000004}", 1), u"C:\\Tools\\good.dll");
  EXPECT_EQ(CLSIDFileName(u"A0000000-0000-0000-0000-000000000005", 1), u"");  // loop ends
  EXPECT_EQ(CLSIDFileName(u"A0000000-0000-0000-0000-000000000003", 11), u"");
  EXPECT_TRUE(BHOExists(u"A0000000-0000-0000-0000-000000000003"));
  EXPECT_TRUE(BHOExists(u" {A0000000-0000-0000-0000-000000000003} "));
  EXPECT_FALSE(BHOExists(u"A0000000-0000-0000-0000-000000000001"));
  EXPECT_FALSE(BHOExists(u"  "));
}

TEST_F(SystemCleanTest, CollectorsAndTheCleanUpNameTheSameServer) {
  // The browser collector names each class's server as the class look-up does, and deleting that
  // file removes the class: the two read the same subkeys in the same order.
  TBHOInvestigate bho;
  ASSERT_TRUE(bho.Refresh());
  std::vector<std::pair<String, String>> listed;
  for (int i = 0; i < bho.Items->Count(); ++i)
    if (bho.Items->Items(i)->GetAttrAsInt(u"BHOType") == 1)
      listed.emplace_back(bho.Items->Items(i)->GetAttrAsString(u"CLSID"),
                          bho.Items->Items(i)->GetAttrAsString(u"BinFile"));
  const std::vector<std::pair<String, String>> want = {
      {u"{A0000000-0000-0000-0000-000000000007}", u"C:\\Tools\\legacy.exe"},
      {u"{A0000000-0000-0000-0000-000000000008}", u"C:\\Tools\\mine.dll"}};
  EXPECT_EQ(listed, want);
  TStringList files;
  for (const auto& [clsid, file] : want) {
    EXPECT_EQ(CLSIDFileName(clsid, 1), file);
    files.Add(file);
  }
  ExtSystemClean(files, nullptr, nullptr);
  EXPECT_EQ(host.removed, (std::vector<String>{u"A0000000-0000-0000-0000-000000000007",
                                               u"A0000000-0000-0000-0000-000000000008"}));
}

TEST_F(SystemCleanTest, SuspiciousFileReport) {
  EXPECT_TRUE(AddEvAlarmByName(u"C:\\Tools\\evil.exe", u"Trojan", u"x.dll, EVIL.*"));
  ASSERT_EQ(EngineContext().VirFileList->VirFileCount(), 1);
  const TVirusRec& r = EngineContext().VirFileList->VirFileList[0];
  EXPECT_EQ(r.Descr, u" $QVT1155 Trojan ($QVT0194)");
  EXPECT_EQ(r.VirType, 3);
  EXPECT_EQ(log.back(), u">>> C:\\Tools\\evil.exe $QVT1155 Trojan ($QVT0194)");
  EXPECT_FALSE(AddEvAlarmByName(u"C:\\Tools\\missing.exe", u"Trojan", u""));
  EXPECT_TRUE(AddEvAlarmByCLSID(u"A0000000-0000-0000-0000-000000000004", u"Bad", u""));
  EXPECT_EQ(EngineContext().VirFileList->VirFileList[1].FileName, u"C:\\Tools\\good.dll");
  EXPECT_FALSE(AddEvAlarmByCLSID(u"A0000000-0000-0000-0000-0000000000FF", u"Bad", u""));
}

}  // namespace
