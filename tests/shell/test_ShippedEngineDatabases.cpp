// The keylogger database and the neural profiles the build ships (BASE/ of the build), on clean
// simulated Windows 7 (32-bit), 10 and 11 (64-bit) machines: the keylogger search and the
// keylogger manager list nothing, a planted keyboard-hook library is listed with a score the
// "Keylogger" profile computes, and the signature database counts the profiles.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zLogSystem.h"
#include "core/zShellSettings.h"
#include "engine/zAntivirus.h"
#include "engine/zKeyloggerRootkitDB.h"
#include "engine/zKeyloggerSearch.h"
#include "engine/zNeuralNetwork.h"
#include "engine/zVirFileList.h"
#include "engine/zXMLLogLink.h"
#include "rtl/SysUtils.h"
#include "shell/uKeyloggerManager.h"
#include "support/CleanWindows.h"
#include "support/PeWriter.h"
#include "support/TestSupport.h"
#include "support/XMLLogRecorder.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TCleanWindows;

// A keyboard-hook library as keyloggers build them: it installs a hook, reads key states and
// translates them, and watches the foreground window.
std::string HookLibrary() {
  // The imports carry the keyboard behaviour. PlainLibrary is built the same way with one section
  // of equal content, so the two differ to the engine in their names, image base, exports and
  // imports, and in the key trace given to AddModule.
  testsupport::PeWriter w;
  w.imageBase = 0x10000000;
  w.characteristics = 0x2102;
  std::vector<uint8_t> text(0x200, 0xCC);
  w.sections.push_back({".text", text, 0x60000020, 0});
  w.exportDllName = "kbdhook.dll";
  w.exports = {{"InstallKeyboardHook", 0x1000}, {"RemoveHook", 0x1010}};
  w.imports = {{"USER32.dll",
                {"SetWindowsHookExA", "CallNextHookEx", "UnhookWindowsHookEx", "GetKeyState",
                 "GetKeyboardState", "ToAscii", "MapVirtualKeyA", "GetForegroundWindow",
                 "GetWindowThreadProcessId"},
                {},
                false},
               {"KERNEL32.dll", {"CreateFileA", "WriteFile"}, {}, false}};
  const auto b = w.Build();
  return std::string(b.begin(), b.end());
}

// A library that has nothing to do with the keyboard.
std::string PlainLibrary() {
  testsupport::PeWriter w;
  w.imageBase = 0x20000000;
  w.characteristics = 0x2102;
  w.sections.push_back({".text", std::vector<uint8_t>(0x200, 0xCC), 0x60000020, 0});
  w.exportDllName = "codec.dll";
  w.exports = {{"DecodeFrame", 0x1000}};
  w.imports = {{"KERNEL32.dll", {"ReadFile", "CloseHandle"}, {}, false}};
  const auto b = w.Build();
  return std::string(b.begin(), b.end());
}

// SetUp describes a clean machine and puts the built databases on its drive C, AddModule may
// extend that description, and Start loads the machine and builds the engine objects on it.
// AddModule therefore has to come before Start. Findings arrive through the logger hook and the
// XML recorder, and TearDown takes the global engine state down again.
class ShippedEngineDatabases : public ::testing::TestWithParam<TCleanWindows> {
 protected:
  void SetUp() override {
    build = testsupport::BuildDir();
    if (!fs::exists(fs::path(build) / "BASE" / "neural.qvt"))
      GTEST_SKIP() << "the shipped databases are built by the full build";
    saved = ShellSettings();
    sim = std::make_unique<testsupport::SimMachine>(dir / "m");
    testsupport::DescribeCleanWindows(*sim, GetParam());
    for (const char* f : {"keylogger.qvt", "neural.qvt", "main.qvt", "daily.qvt"})
      sim->File('C', std::string("QVT/BASE/") + f,
                testsupport::ReadHostFile((fs::path(build) / "BASE" / f).string()));
    // Numbering goes on after the clean process's own modules, so an added entry does not replace
    // one of them: with 30 modules the first addition is Module31.
    nextModule = int(testsupport::CleanProcessModules(GetParam()).size()) + 1;
  }
  // The engine context is global and its logger and XML link write into this fixture, so both are
  // cut before the members go. The engine objects are released while their machine is still
  // current.
  void TearDown() override {
    TEngineContext& ctx = EngineContext();
    ctx.KeyloggerBase.reset();
    ctx.Antivirus.reset();
    ctx.WizardNeuralNetwork.reset();
    ctx.VirFileList.reset();
    ctx.XMLLogger.reset();
    ctx.Logger.reset();
    SetXMLLogLink({});
    machine.reset();
    ShellSettings() = saved;
  }
  // Adds a module of the own process (loaded from APath, a file written there).
  void AddModule(const std::string& APath, const std::string& AImage, const std::string& ATrace) {
    // Cuts the three characters of the drive root and turns the separators, so "C:\Program
    // Files\Media\codec.dll" is stored as "Program Files/Media/codec.dll". The path must be on
    // drive C, since the file is written there whatever letter it names.
    std::string rel = APath.substr(3);
    for (char& c : rel)
      if (c == '\\') c = '/';
    sim->File('C', rel, AImage);
    const std::string p = "Process." + std::to_string(testsupport::kCleanSelfPid);
    const std::string m = "Module" + std::to_string(nextModule++);
    sim->Set(p, m, APath);
    // Without a KeyTrace entry the module is merely loaded and shows no reaction to keystrokes.
    if (!ATrace.empty()) sim->Set(p, m + ".KeyTrace", ATrace);
  }
  void Start() {
    // The machine comes first because C:\QVT\BASE\, from which the databases below are read,
    // exists only on it.
    machine = std::make_unique<testsupport::ScopedMachine>(sim->Load());
    ShellSettings().DatabaseFolder = u"C:\\QVT\\BASE\\";
    ShellSettings().UseQuarantine = false;
    TEngineContext& ctx = EngineContext();
    ctx.KeyloggerBase = MakeOwnedNew<TKeyloggerBase>(String(u"C:\\QVT\\BASE\\"));
    ctx.Antivirus = MakeOwnedNew<TAntivirus>(String(u"C:\\QVT\\BASE\\"));
    ctx.WizardNeuralNetwork = MakeOwnedNew<TWizardNeuralNetwork>();
    ASSERT_TRUE(ctx.Antivirus->LoadBinDatabase());
    ctx.VirFileList = MakeOwnedNew<TVirFileList>();
    testsupport::RecordEngineXMLLog(xml, cleared);
    ctx.Logger = MakeOwnedNew<TLogger>();
    // Only messages of level 2 are kept, so ordinary progress lines do not disturb the test that
    // demands an empty list.
    ctx.Logger->OnAddToLog = [this](const String& m, Integer level) {
      if (level == 2) findings.push_back(UTF8Encode(m));
    };
    InitFileCache();
  }

  // Declared before sim and machine and so destroyed after them, which keeps the folder in place
  // as long as they exist.
  testsupport::TempDir dir;
  std::string build;
  TShellSettings saved;
  std::unique_ptr<testsupport::SimMachine> sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  int nextModule = 1;
  testsupport::XMLItems xml;
  std::vector<String> cleared;
  std::vector<std::string> findings;
};

TEST_P(ShippedEngineDatabases, CleanProcessListsNothing) {
  Start();
  // True means that the search ran, not that it found something: the checks below expect no
  // findings after it.
  ASSERT_TRUE(SearchKeylogger());
  EXPECT_TRUE(findings.empty()) << ::testing::PrintToString(findings);
  EXPECT_EQ(EngineContext().VirFileList->VirFileCount(), 0);
  EXPECT_TRUE(xml.empty());

  TKeyloggerManager m;
  m.RefreshList();
  EXPECT_TRUE(m.FModulesList.empty()) << UTF8Encode(
      m.FModulesList.empty() ? String()
                             : m.FModulesList[0].FileName + u" " + m.FModulesList[0].Msg);
  // An empty module list still gives two rows, so RowCount cannot be read as the number of
  // modules.
  EXPECT_EQ(m.RowCount, 2);
}

TEST_P(ShippedEngineDatabases, AHookLibraryIsListedWithTheProfilesScore) {
  AddModule("C:\\Users\\Tester\\AppData\\Roaming\\kbd\\kbdhook.dll", HookLibrary(),
            "GetKeyState; ToAscii; CallNextHookEx; CreateFileW "
            "C:\\Users\\Tester\\AppData\\Roaming\\kbd\\keys.log; WriteFile "
            "C:\\Users\\Tester\\AppData\\Roaming\\kbd\\keys.log");
  AddModule("C:\\Program Files\\Media\\codec.dll", PlainLibrary(), "");
  Start();
  ASSERT_TRUE(SearchKeylogger());
  const std::string hook = "C:\\Users\\Tester\\AppData\\Roaming\\kbd\\kbdhook.dll";
  EXPECT_TRUE(std::count(findings.begin(), findings.end(), hook + " --> $QVT0726"))
      << ::testing::PrintToString(findings);
  // The score line of the library that reacted to the keystrokes.
  std::string score;
  // The 13 skipped characters are the length of ">>> $QVT0498 " after the path, which leaves text
  // starting with the number. If several lines match, the last one counts.
  for (const std::string& f : findings)
    if (f.rfind(hook + ">>> $QVT0498 ", 0) == 0) score = f.substr(hook.size() + 13);
  // Stops the test here, because std::stod throws on an empty string.
  ASSERT_FALSE(score.empty()) << ::testing::PrintToString(findings);
  const double percent = std::stod(score.substr(0, score.find('%')));
  EXPECT_GT(percent, 80.0) << score;
  EXPECT_LE(percent, 100.0) << score;

  // The manager lists both unknown libraries; the plain one scores near 0.
  TKeyloggerManager m;
  m.RefreshList();
  // The size is asserted before indexing. The checks below also rely on the order: the hook
  // library at 0 and the plain one at 1, as they were added.
  ASSERT_EQ(m.FModulesList.size(), 2u);
  EXPECT_GT(m.FModulesList[0].NeiroResult, 80.0);
  EXPECT_GE(m.FModulesList[1].NeiroResult, 0.0);
  EXPECT_LT(m.FModulesList[1].NeiroResult, 5.0);
}

TEST_P(ShippedEngineDatabases, TheSignatureDatabaseCountsTheNeuralProfiles) {
  Start();
  TAntivirus& av = *EngineContext().Antivirus;
  EXPECT_EQ(av.NNCount(), 2);
  // The comma and space after the 2 belong to the match, so a count such as 20 would not pass.
  EXPECT_NE(av.VirBaseDescription().find(u"$QVT0493 - 2, "), String::npos)
      << UTF8Encode(av.VirBaseDescription());
  EXPECT_FALSE(av.GetNeuroProfile(u"keylogger").empty());
  EXPECT_FALSE(av.GetNeuroProfile(u"Spy").empty());
}

// Runs each of the three tests on each of the three Windows kinds, nine in all.
INSTANTIATE_TEST_SUITE_P(CleanWindows, ShippedEngineDatabases,
                         ::testing::Values(TCleanWindows::Win7x86, TCleanWindows::Win10x64,
                                           TCleanWindows::Win11x64),
                         [](const ::testing::TestParamInfo<TCleanWindows>& i) {
                           // The result becomes part of the test's name, where GoogleTest accepts
                           // only letters, digits and underscores, and it has to differ for each
                           // kind.
                           return std::string(testsupport::CleanWindowsName(i.param));
                         });

}  // namespace
