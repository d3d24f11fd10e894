/*
 * Describes a simulated machine in the constructor and brings it to life in Start, so a test can
 * add files, processes or windows to sim in between. Both databases are built on the host side of
 * C:\BASE and are read by the engine through the simulated path. Start fills the engine context of
 * the calling thread and routes log and XML output into vectors of the fixture; the destructor
 * empties that context again before those vectors and the machine go away.
 */
#pragma once
// The keylogger search's machine (header only: the tests that include it link the engine and
// qvtdb_lib): a simulated own process with a hook library that reacts to the replayed keystrokes,
// a system library loaded from the wrong folder and a library the keystrokes bring in, another
// process with a window, and the keylogger and neural databases built with the database tool's
// code. Start loads the machine and the engine objects the search uses, its log and XML lines
// caught.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zLogSystem.h"
#include "core/zShellSettings.h"
#include "engine/zAntivirus.h"
#include "engine/zKeyloggerHunter.h"
#include "engine/zKeyloggerRootkitDB.h"
#include "engine/zSysProcessInfo.h"
#include "engine/zVirFileList.h"
#include "engine/zXMLLogLink.h"
#include "rtl/SysUtils.h"
#include "support/PeWriter.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"
#include "support/XMLLogRecorder.h"
#include "tools/qvtdb/EngineDb.h"
#include "tools/qvtdb/SignatureDb.h"

namespace testsupport {

// Copies by length, so zero bytes in a binary image are kept.
inline std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A DLL whose exports begin with "mov edi, edi; push ebp; mov ebp, esp" (5 bytes).
inline std::string Dll(const std::string& name, uint32_t base,
                       const std::vector<std::string>& exports,
                       const std::vector<testsupport::PeImport>& imports = {}) {
  testsupport::PeWriter w;
  w.imageBase = base;
  // The PE flags for an executable image (0x0002), a 32-bit machine (0x0100) and a DLL (0x2000).
  w.characteristics = 0x2102;
  // Filled with int3 (0xCC), so the gaps between the stubs hold breakpoints instead of runnable
  // code. One page has room for 128 stubs of 0x20 bytes.
  std::vector<uint8_t> text(0x1000, 0xCC);
  for (size_t i = 0; i < exports.size(); ++i) {
    // After the prologue it clears eax, restores ebp and returns. Stub i lies at 0x20 * i in the
    // section and is exported at 0x1000 + 0x20 * i, so the third export is at 0x1040.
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

class KeyloggerMachineTest : public ::testing::Test {
 protected:
  KeyloggerMachineTest() : sim(dir / "m") {
    sim.File('C', "Windows/system32/user32.dll",
             Dll("user32.dll", 0x77D40000,
                 {"GetKeyState", "ToAscii", "SendMessageW", "CallNextHookEx", "GetKeyboardState"}));
    sim.File('C', "Windows/system32/kernel32.dll",
             Dll("kernel32.dll", 0x7C800000, {"CreateFileW", "WriteFile", "GetModuleFileNameW"}));
    sim.File('C', "Windows/system32/imm32.dll", Dll("imm32.dll", 0x76390000, {"ImmGetContext"}));
    // Same name, base and export as the library in system32; only the folder tells the two apart.
    sim.File('C', "Temp/imm32.dll", Dll("imm32.dll", 0x76390000, {"ImmGetContext"}));
    sim.File(
        'C', "Spy/klog.dll",
        Dll("klog.dll", 0x10000000, {"InstallKeyboardHook"},
            {{"USER32.dll", {"SetWindowsHookExA", "GetKeyState", "CallNextHookEx"}, {}, false}}));
    sim.File('C', "Spy/late.dll", Dll("late.dll", 0x20000000, {"Late"}));
    sim.File('C', "QVT/qvt.exe", Dll("qvt.exe", 0x400000, {}));
    sim.File('C', "apps/notepad.exe", Dll("notepad.exe", 0x1000000, {}));
    sim.Set("Processes", "Self", "500");
    // Modules 1 and 2 are the genuine system libraries, while module 4 is the imm32.dll from Temp.
    // The trace is tied to Module3 and the load on keystrokes to Module5 by the number in the key,
    // so renumbering a module means renaming its extra keys too.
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
        .Set("Process.500", "Module5.LoadsOnKeys", "1");
    sim.Set("Process.100", "PID", "100").Set("Process.100", "Image", "C:\\apps\\notepad.exe");
    // The window belongs to notepad.exe through its PID, 100.
    sim.Set("Window.1", "PID", "100").Set("Window.1", "Title", "Untitled - Notepad");
    sim.Folder('C', "BASE");
    base = sim.HostPath('C', "BASE");
    TBytes file;
    std::string error;
    // EXPECT, as a constructor cannot use the ASSERT macros, which return; after a failure the
    // file is still saved and the test goes on. msctf.dll is listed in the database but has no
    // file in this machine.
    EXPECT_TRUE(qvtdb::BuildKeyloggerFile(
        {{"user32.dll", 1}, {"kernel32.dll", 1}, {"imm32.dll", 1}, {"msctf.dll", 1}}, 46000, file,
        error));
    Save(base + "/keylogger.qvt", file);
    EXPECT_TRUE(
        qvtdb::BuildNeuralFile({{"Keylogger", "inputs=size\r\noutputs=RES"}}, 46000, file, error));
    Save(base + "/neural.qvt", file);
  }
  // Runs before the members are destroyed, so the engine objects go while the machine is still
  // loaded, and the logger, whose callback holds this, goes before the log vector.
  ~KeyloggerMachineTest() override {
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
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  void Start() {
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    ShellSettings().ProgramFolder = u"C:\\QVT\\";  // qvt.exe's folder: the quarantine's key
    TEngineContext& ctx = EngineContext();
    ctx.KeyloggerBase = MakeOwnedNew<TKeyloggerBase>(String(u"C:\\BASE\\"));
    ctx.Antivirus = MakeOwnedNew<TAntivirus>(String(u"C:\\BASE\\"));
    ASSERT_TRUE(ctx.Antivirus->LoadBinNeuralFile(u"C:\\BASE\\neural.qvt", true));
    ctx.VirFileList = MakeOwnedNew<TVirFileList>();
    testsupport::RecordEngineXMLLog(xml, cleared);
    ctx.Logger = MakeOwnedNew<TLogger>();
    ctx.Logger->OnAddToLog = [this](const String& m, Integer level) { log.push_back({m, level}); };
    InitFileCache();
  }
  // Both the whole text and the level must match; a part of a line is not enough.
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

  // Declared before sim, which is built from a path inside it; being destroyed in reverse order,
  // the folder also outlives sim and the loaded machine.
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::string base;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::vector<std::pair<String, String>> xml;
  std::vector<String> cleared;
  std::vector<TLine> log;
  // Copied when the fixture is constructed, before Start changes ProgramFolder, and put back by
  // the destructor.
  TShellSettings saved = ShellSettings();
};

}  // namespace testsupport
