// The keylogger manager's model over a simulated own process: the hook library, a system library
// from the wrong folder, one from a side-by-side folder, one loaded only by the trace; grid texts,
// the HTML report and quarantine.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "engine/zAntivirus.h"
#include "engine/zKeyloggerHunter.h"
#include "engine/zKeyloggerRootkitDB.h"
#include "engine/zKeyloggerSearch.h"
#include "engine/zSysProcessInfo.h"
#include "engine/zVirFileList.h"
#include "engine/zXMLLogLink.h"
#include "platform/PathMap.h"
#include "rtl/SysUtils.h"
#include "shell/uKeyloggerManager.h"
#include "support/PeWriter.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/EngineDb.h"
#include "tools/qvtdb/SignatureDb.h"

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

class KeyloggerManagerModel : public ::testing::Test {
 protected:
  KeyloggerManagerModel() : sim(dir / "m") {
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
             "GetKeyState; ToAscii; CallNextHookEx; CreateFileW C:\\Keys.log; WriteFile "
             "C:\\Keys.log; "
             "4:SendMessageW 0x10010; GetModuleFileNameW C:\\Windows\\system32\\user32.dll")
        .Set("Process.500", "Module4", "C:\\Temp\\imm32.dll")
        .Set("Process.500", "Module5", "C:\\Spy\\late.dll")
        .Set("Process.500", "Module5.LoadsOnKeys", "1")
        .Set("Process.500", "Module6",
             "C:\\Windows\\WinSxS\\x86_Microsoft.Windows.Common\\imm32.dll")
        .Set("Process.500", "Module7", "C:\\Windows\\system32\\msctf.dll")
        .Set("Process.500", "Module7.LoadsOnKeys", "1");
    sim.File('C', "Windows/WinSxS/x86_Microsoft.Windows.Common/imm32.dll", Dll("imm32.dll", 0x76390000, {"ImmGetContext"}));
    sim.File('C', "Windows/system32/msctf.dll", Dll("msctf.dll", 0x74690000, {"TF"}));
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
  ~KeyloggerManagerModel() override {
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

TEST_F(KeyloggerManagerModel, ListsSuspiciousModulesWithReasonsScoresAndVerdicts) {
  Start();
  SetCheckFileSignHandler([](const String& f, bool) -> Integer {
    return Pos(u"late.dll", LowerCase(f)) > 0 ? 0 : -1;
  });
  TKeyloggerManager m;
  m.RefreshList();
  std::vector<String> names, reasons;
  for (const TKeyloggerInfo& r : m.FModulesList) {
    names.push_back(LowerCase(r.FileName));
    reasons.push_back(r.Msg);
  }
  ASSERT_EQ(m.FModulesList.size(), 4u);
  EXPECT_EQ(names[0], u"c:\\spy\\klog.dll");
  EXPECT_EQ(reasons[0], TranslateStr(u"$QVT0726"));
  EXPECT_EQ(names[1], u"c:\\temp\\imm32.dll");
  EXPECT_EQ(reasons[1], TranslateStr(u"$QVT0727"));
  // The trace brought two libraries in; a known one is listed too.
  EXPECT_EQ(names[2], u"c:\\spy\\late.dll");
  EXPECT_EQ(reasons[2], TranslateStr(u"$QVT0933"));
  EXPECT_EQ(names[3], u"c:\\windows\\system32\\msctf.dll");
  EXPECT_EQ(reasons[3], TranslateStr(u"$QVT0933"));
  EXPECT_EQ(m.RowCount, 5);
  EXPECT_EQ(m.FModulesList[0].NeiroResult, 0.0);
  EXPECT_EQ(m.CellText(2, 1), u"0.0%");
  EXPECT_EQ(m.CellText(3, 1).rfind(TranslateStr(u"$QVT0902: "), 0), 0u);
  EXPECT_EQ(m.CellText(0, 6), u"");
  EXPECT_EQ(m.CellText(0, 0), TranslateStr(u"$QVT1109"));
  EXPECT_TRUE(m.RowIsGood(3));
  m.SelectRow(3);
  EXPECT_FALSE(m.sbCopyToQurantine.Enabled);
  m.SelectRow(1);
  EXPECT_TRUE(m.sbCopyToQurantine.Enabled);

  TStringList html;
  m.CreateHTMLReport(html, true);
  const String text = html.Text();
  EXPECT_NE(text.find(u"klog.dll"), String::npos);
  EXPECT_EQ(text.find(u"late.dll"), String::npos);
  EXPECT_NE(text.find(TranslateStr(u" $QVT0541 - 4, $QVT0586 - 1")), String::npos);
  EXPECT_EQ(text.find(u"$QVT0902"), String::npos);

  // Quarantine of the selected row after a Yes, and of every record that is not known good.
  ShellSettings().QuarantineBaseFolder = u"C:\\QVT\\";
  std::vector<String> asked;
  SetMessageBoxService([&](const String& msg, Integer, Cardinal, Integer, Integer, Integer) -> Word {
    asked.push_back(msg);
    return mrYes;
  });
  m.sbCopyToQurantineClick();
  m.sbQuarantineAllClick();
  SetMessageBoxService(nullptr);
  ASSERT_EQ(asked.size(), 2u);
  int records = 0;
  for (const auto& e : fs::recursive_directory_iterator(sim.HostPath('C', "QVT/Quarantine")))
    if (e.path().extension() == ".ini") ++records;
  EXPECT_GE(records, 3);
}

TEST_F(KeyloggerManagerModel, MissingDatabaseLeavesTheListEmpty) {
  Start();
  fs::remove(base + "/keylogger.qvt");
  TKeyloggerManager m;
  m.RefreshList();
  EXPECT_TRUE(m.FModulesList.empty());
  EXPECT_EQ(m.RowCount, 2);
  EXPECT_EQ(m.CellText(0, 1), u"");
}

// On the host the program is a Linux process: its shared libraries are no evidence of a keylogger,
// so the manager lists nothing and says why.
TEST_F(KeyloggerManagerModel, OnTheHostSaysNotAvailableAndListsNothing) {
  Start();
  testsupport::ScopedMachine host(platform::MakeHostMachine());
  TKeyloggerManager m;
  m.RefreshList();
  EXPECT_TRUE(m.FModulesList.empty());
  EXPECT_EQ(m.RowCount, 2);
  EXPECT_TRUE(Logged(u" $QVT2015", 0)) << UTF8Encode(Joined());
}

}  // namespace
