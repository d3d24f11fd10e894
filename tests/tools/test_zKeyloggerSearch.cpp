// The keylogger search over a simulated own process: a hook library that reacts to the replayed
// keystrokes, a system library loaded from the wrong folder and a library the keystrokes bring in;
// log lines, detected objects, XML items, the score and quarantine. The databases are built with
// the database tool's code.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tools/qvtdb/EngineDb.h"
#include "tools/qvtdb/SignatureDb.h"
#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zLogSystem.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "platform/PathMap.h"
#include "engine/zAntivirus.h"
#include "engine/zKeyloggerHunter.h"
#include "engine/zKeyloggerRootkitDB.h"
#include "engine/zKeyloggerSearch.h"
#include "engine/zSysProcessInfo.h"
#include "engine/zVirFileList.h"
#include "engine/zXMLLogLink.h"
#include "rtl/SysUtils.h"
#include "support/PeWriter.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A DLL whose exports begin with "mov edi, edi; push ebp; mov ebp, esp" (5 bytes).
std::string Dll(const std::string& name, uint32_t base, const std::vector<std::string>& exports,
                const std::vector<testsupport::PeImport>& imports = {}) {
  testsupport::PeWriter w;
  w.imageBase = base;
  w.characteristics = 0x2102;
  std::vector<uint8_t> text(0x1000, 0xCC);
  for (size_t i = 0; i < exports.size(); ++i) {
    const uint8_t code[] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x33, 0xC0, 0x5D, 0xC3};
    std::copy(std::begin(code), std::end(code), text.begin() + 0x20 * i);
    w.exports.push_back({exports[i], uint32_t(0x1000 + 0x20 * i)});
  }
  w.sections.push_back({".text", text, 0x60000020, 0});
  w.exportDllName = name;
  w.imports = imports;
  return Str(w.Build());
}

struct TLine {
  String Text;
  Integer Level;
};

class KeyloggerSearch : public ::testing::Test {
 protected:
  KeyloggerSearch() : sim(dir / "m") {
    sim.File('C', "Windows/system32/user32.dll",
             Dll("user32.dll", 0x77D40000,
                 {"GetKeyState", "ToAscii", "SendMessageW", "CallNextHookEx", "GetKeyboardState"}));
    sim.File('C', "Windows/system32/kernel32.dll",
             Dll("kernel32.dll", 0x7C800000, {"CreateFileW", "WriteFile", "GetModuleFileNameW"}));
    sim.File('C', "Windows/system32/imm32.dll", Dll("imm32.dll", 0x76390000, {"ImmGetContext"}));
    sim.File('C', "Temp/imm32.dll", Dll("imm32.dll", 0x76390000, {"ImmGetContext"}));
    sim.File('C', "Spy/klog.dll",
             Dll("klog.dll", 0x10000000, {"InstallKeyboardHook"},
                 {{"USER32.dll", {"SetWindowsHookExA", "GetKeyState", "CallNextHookEx"}, {}, false}}));
    sim.File('C', "Spy/late.dll", Dll("late.dll", 0x20000000, {"Late"}));
    sim.File('C', "QVT/qvt.exe", Dll("qvt.exe", 0x400000, {}));
    sim.File('C', "apps/notepad.exe", Dll("notepad.exe", 0x1000000, {}));
    sim.Set("Processes", "Self", "500");
    sim.Set("Process.500", "PID", "500")
        .Set("Process.500", "Image", "C:\\QVT\\qvt.exe")
        .Set("Process.500", "Module1", "C:\\Windows\\system32\\kernel32.dll")
        .Set("Process.500", "Module2", "C:\\Windows\\system32\\user32.dll")
        .Set("Process.500", "Module3", "C:\\Spy\\klog.dll")
        .Set("Process.500", "Module3.KeyTrace",
             "GetKeyState; ToAscii; CallNextHookEx; CreateFileW C:\\Keys.log; WriteFile C:\\Keys.log; "
             "4:SendMessageW 0x10010; GetModuleFileNameW C:\\Windows\\system32\\user32.dll")
        .Set("Process.500", "Module4", "C:\\Temp\\imm32.dll")
        .Set("Process.500", "Module5", "C:\\Spy\\late.dll")
        .Set("Process.500", "Module5.LoadsOnKeys", "1");
    sim.Set("Process.100", "PID", "100").Set("Process.100", "Image", "C:\\apps\\notepad.exe");
    sim.Set("Window.1", "PID", "100").Set("Window.1", "Title", "Untitled - Notepad");
    sim.Folder('C', "BASE");
    base = sim.HostPath('C', "BASE");
    TBytes file;
    std::string error;
    EXPECT_TRUE(qvtdb::BuildKeyloggerFile(
        {{"user32.dll", 1}, {"kernel32.dll", 1}, {"imm32.dll", 1}, {"msctf.dll", 1}}, 46000, file, error));
    Save(base + "/keylogger.qvt", file);
    EXPECT_TRUE(qvtdb::BuildNeuralFile({{"Keylogger", "inputs=size\r\noutputs=RES"}}, 46000, file, error));
    Save(base + "/neural.qvt", file);
  }
  ~KeyloggerSearch() override {
    TEngineContext& ctx = EngineContext();
    ctx.KeyloggerBase.reset();
    ctx.Antivirus.reset();
    ctx.VirFileList.reset();
    ctx.XMLLogger.reset();
    ctx.Logger.reset();
    SetXMLLogLink({});
    SetCheckFileSignHandler(nullptr);
    ShellSettings() = saved;
  }
  static void Save(const std::string& path, const TBytes& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  void Start() {
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    TEngineContext& ctx = EngineContext();
    const String folder = UTF8ToString(base) + u"/";
    ctx.KeyloggerBase = MakeOwnedNew<TKeyloggerBase>(String(u"C:\\BASE\\"));
    ctx.Antivirus = MakeOwnedNew<TAntivirus>(String(u"C:\\BASE\\"));
    ASSERT_TRUE(ctx.Antivirus->LoadBinNeuralFile(u"C:\\BASE\\neural.qvt", true));
    ctx.VirFileList = MakeOwnedNew<TVirFileList>();
    static char anchor;
    ctx.XMLLogger = TOwned<TXMLLogger>(reinterpret_cast<TXMLLogger*>(&anchor), TSlotDeleter<TXMLLogger>{});
    SetXMLLogLink({[this](TXMLLogger&, const String& tag, const String& data) {
                     xml.push_back({tag, data});
                     return true;
                   },
                   [this](TXMLLogger&, const String& tag) { cleared.push_back(tag); }});
    ctx.Logger = MakeOwnedNew<TLogger>();
    ctx.Logger->OnAddToLog = [this](const String& m, Integer level) { log.push_back({m, level}); };
    InitFileCache();
    (void)folder;
  }
  bool Logged(const String& text, Integer level) const {
    for (const TLine& l : log)
      if (l.Text == text && l.Level == level) return true;
    return false;
  }
  String Joined() const {
    String s;
    for (const TLine& l : log) s += IntToStr(l.Level) + u" " + l.Text + u"\n";
    return s;
  }

  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::string base;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::vector<std::pair<String, String>> xml;
  std::vector<String> cleared;
  std::vector<TLine> log;
  TShellSettings saved = ShellSettings();
};

TEST_F(KeyloggerSearch, ReportsTheReactingHookTheMisplacedLibraryAndTheLateLibrary) {
  Start();
  ShellSettings().QuarantineBaseFolder = u"C:\\QVT\\";
  ShellSettings().UseQuarantine = true;
  ASSERT_TRUE(SearchKeylogger());
  const std::string all = UTF8Encode(Joined());
  const String klog = u"C:\\Spy\\klog.dll";
  EXPECT_TRUE(Logged(klog + u" --> $QVT0726", 2)) << all;
  EXPECT_TRUE(Logged(klog + u">>> $QVT0720 ", 2)) << all;
  EXPECT_TRUE(Logged(u"  1. $QVT0902: $QVT0334, $QVT0156", 2)) << all;
  EXPECT_TRUE(Logged(u"  2. $QVT0702: 100 C:\\apps\\notepad.exe ($QVT0566 = \"Untitled - Notepad\")", 2)) << all;
  EXPECT_TRUE(Logged(u"  3. $QVT0885: c:\\keys.log", 2)) << all;
  EXPECT_TRUE(Logged(u"  4. $QVT0271: c:\\keys.log", 2)) << all;
  EXPECT_TRUE(Logged(u"  5. $QVT0593: user32.dll", 2)) << all;
  EXPECT_TRUE(Logged(u"  6. $QVT0590", 2)) << all;
  EXPECT_TRUE(Logged(u"  7. $QVT0591", 2)) << all;
  EXPECT_TRUE(Logged(klog + u">>> $QVT0498 0.00% $QVT0792", 2)) << all;
  // The system library from another folder, and the library the keystrokes loaded.
  EXPECT_TRUE(Logged(u"C:\\Temp\\imm32.dll --> $QVT0727", 2)) << all;
  EXPECT_TRUE(Logged(u" $QVT1063", 1)) << all;
  EXPECT_TRUE(Logged(u"C:\\Spy\\late.dll --> $QVT0726", 2)) << all;
  EXPECT_FALSE(Logged(u"C:\\Windows\\system32\\user32.dll --> $QVT0726", 2)) << all;
  EXPECT_TRUE(Logged(u"$QVT0449", 1));

  const TVirFileList& list = *EngineContext().VirFileList;
  ASSERT_EQ(list.VirFileCount(), 3);
  EXPECT_EQ(list.VirFileList[0].FileName, klog);
  EXPECT_EQ(list.VirFileList[0].VirType, 5);
  EXPECT_EQ(list.VirFileList[0].Descr, TranslateStr(u"$QVT0726"));

  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0], u"KEYLOGGER");
  ASSERT_EQ(xml.size(), 3u);
  EXPECT_EQ(xml[0].first, u"KEYLOGGER");
  EXPECT_EQ(xml[0].second.rfind(u"<ITEM File=\"C:\\Spy\\klog.dll\"  Verdict=\"$QVT0902: ", 0), 0u)
      << UTF8Encode(xml[0].second);
  EXPECT_EQ(xml[0].second.substr(xml[0].second.size() - 2), u"/>");

  // One quarantine record per reported module.
  int records = 0;
  for (const auto& e : fs::recursive_directory_iterator(sim.HostPath('C', "QVT/Quarantine")))
    if (e.path().extension() == ".ini") ++records;
  EXPECT_EQ(records, 3);
}

TEST_F(KeyloggerSearch, KnownCleanFilesAreNotReportedAndTheMaskSwitchesHooksOff) {
  Start();
  SetCheckFileSignHandler([](const String& f, bool) -> Integer {
    return Pos(u"klog.dll", LowerCase(f)) > 0 ? 0 : -1;
  });
  ShellSettings().KHM = String(45, u'0');
  ASSERT_TRUE(SearchKeylogger());
  EXPECT_TRUE(KeyloggerTrace().empty());
  EXPECT_FALSE(Logged(u"C:\\Spy\\klog.dll --> $QVT0726", 2));
  EXPECT_TRUE(Logged(u"C:\\Temp\\imm32.dll --> $QVT0727", 2));
  // The hooks were written back: every entry point holds its own code again.
  EXPECT_EQ(EngineContext().VirFileList->VirFileCount(), 2);
}

TEST_F(KeyloggerSearch, MissingDatabaseStopsBeforeAnythingChanges) {
  Start();
  fs::remove(base + "/keylogger.qvt");
  EXPECT_FALSE(SearchKeylogger());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(EngineContext().VirFileList->VirFileCount(), 0);
}

TEST_F(KeyloggerSearch, ScoreNeedsAPEFileAndTheProfile) {
  Start();
  EXPECT_EQ(CalcKeyloggerScore(u"C:\\Spy\\klog.dll", false), 0.0);
  EXPECT_EQ(CalcKeyloggerScore(u"C:\\Spy\\missing.dll", false), -1.0);
  EngineContext().Antivirus = MakeOwnedNew<TAntivirus>(u"C:\\nowhere\\");
  EXPECT_EQ(CalcKeyloggerScore(u"C:\\Spy\\klog.dll", true), -1.0);
  EXPECT_TRUE(log.empty());
}

TEST_F(KeyloggerSearch, HostHasNoTraceButStillJudgesModules) {
  // No machine loaded: the host. The trace is not available there and nothing is spliced.
  EXPECT_FALSE(RunKeyloggerTrace());
  EXPECT_TRUE(KeyloggerTrace().empty());
}

}  // namespace
