// The memory stage of the scan run on a simulated machine: process and module files scanned, the
// token table of a packed process with a hidden image and a memory-signature hit, an expert-system
// rule that fires and a detection rule that reports it. The engine is started over the build's
// databases (BASE/) on the host; the scan then runs on the simulated machine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zShellSettings.h"
#include "engine/zAntivirus.h"
#include "engine/zESUserScript.h"
#include "engine/zEngineStart.h"
#include "engine/zMemScan.h"
#include "engine/zScriptDB.h"
#include "platform/Faults.h"
#include "platform/PathMap.h"
#include "platform/WinProcess.h"
#include "rtl/SysUtils.h"
#include "scripting/zESScriptRuntime.h"
#include "shell/uMain.h"
#include "shell/uMainScan.h"
#include "support/PeWriter.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const char kSignature[] = "QZSIGNBODY";  // key pair "QZ", then the 8 bytes of the CRC

using testsupport::BuildDir;

String W(const fs::path& p) { return platform::HostPathToDrivePath(p.string()); }

std::string Pe(std::vector<testsupport::PeSection> sections, uint64_t base = 0x400000) {
  testsupport::PeWriter w;
  w.imageBase = base;
  w.sections = std::move(sections);
  auto b = w.Build();
  return std::string(b.begin(), b.end());
}

testsupport::PeSection Section(const std::string& name, size_t size, uint32_t virtualSize,
                               uint32_t flags = 0x60000020) {
  testsupport::PeSection s;
  s.name = name;
  s.data.assign(size, 0xCC);
  s.virtualSize = virtualSize;
  s.characteristics = flags;
  return s;
}

class MainMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    build = BuildDir();
    if (!fs::exists(build / "BASE" / "main.qvt"))
      GTEST_SKIP() << "the databases are made by the full build";
    sim = std::make_unique<testsupport::SimMachine>(tmp / "m");
    BuildMachine();

    // The engine over the build's databases, on the host.
    RegisterESScriptRuntime();
    TShellSettings& s = ShellSettings();
    saved = s;
    s.DatabaseFolder = W(build / "BASE") + u"\\";
    InitThreadLogging();
    ThreadLogger()->OnAddToLog = [this](const String& t, Integer level) {
      log.push_back({t, level});
    };
    InitEngine(u"EN", 0);
    TEngineContext& ctx = EngineContext();
    ctx.Decompress.reset();
    ASSERT_TRUE(ctx.Antivirus->LoadBinDatabase());
    ASSERT_TRUE(ctx.MemScanBase && ctx.ESSystem && ctx.ESUserScript);
    ctx.MemScanBase->ClearArray();
    ctx.ESSystem->ESScripts.clear();
    AddRules();
    ctx.STOP = false;

    // The scan on the simulated machine.
    machine = std::make_unique<testsupport::ScopedMachine>(sim->Load());
    s.TempFolder = u"C:\\Temp\\";
    s.ProgramFolder = s.QuarantineBaseFolder = u"C:\\QVT\\";
    m = std::make_unique<TMain>();
    PrepareScanObjects(*m);
    m->cbExtEv.Checked = true;
    m->tbEvLevel.Position = 0;  // heuristic level 3
  }
  void TearDown() override {
    if (HasFailure())
      for (auto& [t, l] : log) std::cerr << l << " " << UTF8Encode(t) << "\n";
    if (ThreadLogger()) ThreadLogger()->OnAddToLog = nullptr;
    SetProcessAppMessagesHandler(nullptr);
    machine.reset();
    EngineContext().STOP = false;
    if (!build.empty()) ShellSettings() = saved;
  }

  void BuildMachine() {
    testsupport::SimMachine& s = *sim;
    s.Folder('C', "Temp");
    s.File('C', "Windows/explorer.exe", Pe({Section(".text", 0x400, 0)}, 0x1000000));
    s.File('C', "Windows/system32/ws2_32.dll", Pe({Section(".text", 0x200, 0)}, 0x71A00000));
    s.File('C', "Windows/system32/locked.dll", Pe({Section(".text", 0x200, 0)}, 0x72000000));
    // A packed file: one executable section far larger in memory than on disk; its image in memory
    // has two sections, declares a larger size and holds the memory signature.
    s.File('C', "Tools/sneaky.exe", Pe({Section(".text", 0x200, 0x2000)}));
    auto code = Section(".text", 0x1000, 0);
    std::copy(kSignature, kSignature + 10, code.data.begin() + 0x100);
    s.File('C', "Tools/unpacked.bin", Pe({code, Section(".data", 0x200, 0x8000, 0xC0000040)}));
    s.File('C', "QVT/qvt.exe", Pe({Section(".text", 0x200, 0)}));
    s.File('C', "Tools/guarded.exe", Pe({Section(".text", 0x200, 0x2000)}));
    s.File('C', "Tools/eicar.com", testsupport::kEicar);

    {
      testsupport::PeWriter big;
      big.sections.push_back(Section(".text", 0x200, 0));
      big.overlay.assign(1100000, 0x41);
      auto b = big.Build();
      s.File('C', "Tools/big.exe", std::string(b.begin(), b.end()));
      s.Set("Process.6000", "PID", "6000").Set("Process.6000", "Image", "C:\\Tools\\big.exe");
    }
    s.Set("Processes", "Self", "3000");
    s.Set("Process.1000", "PID", "1000").Set("Process.1000", "Image", "C:\\Windows\\explorer.exe");
    s.Set("Process.1000", "Module1", "C:\\Windows\\system32\\ws2_32.dll");
    s.Set("Process.1000", "Module2", "C:\\Windows\\system32\\locked.dll");
    s.Set("Process.1000", "Module3", "C:\\Windows\\system32\\gone.dll");
    s.Set("Process.2000", "PID", "2000").Set("Process.2000", "Image", "C:\\Tools\\sneaky.exe");
    s.Set("Process.2000", "Memory", "C:\\Tools\\unpacked.bin");
    s.Set("Process.2000", "Module1", "C:\\Windows\\system32\\ws2_32.dll");
    s.Set("Process.3000", "PID", "3000").Set("Process.3000", "Image", "C:\\QVT\\qvt.exe");
    s.Set("Process.4000", "PID", "4000").Set("Process.4000", "Image", "C:\\Tools\\guarded.exe");
    s.Set("Process.4000", "Access", "read");
    s.Set("Process.5000", "PID", "5000").Set("Process.5000", "Image", "C:\\Tools\\eicar.com");
    s.Set("Tcp.1", "PID", "1000")
        .Set("Tcp.1", "Local", "0.0.0.0:4444")
        .Set("Tcp.1", "State", "LISTEN");
    s.Set("Tcp.2", "PID", "1000").Set("Tcp.2", "Local", "10.0.0.2:1050");
    s.Set("Tcp.2", "Remote", "10.0.0.5:6667").Set("Tcp.2", "State", "ESTABLISHED");
    s.Set("Tcp.3", "PID", "2000").Set("Tcp.3", "Local", "10.0.0.2:1051");
    s.Set("Tcp.3", "Remote", "10.0.0.5:80").Set("Tcp.3", "State", "TIME_WAIT");  // not connected
    s.Set("Window.1", "PID", "2000")
        .Set("Window.1", "Title", "tray")
        .Set("Window.1", "Visible", "0");
  }

  void AddRules() {
    TEngineContext& ctx = EngineContext();
    TMemSign sign;
    sign.Name = u"SIGN.TEST";
    sign.ID = 7;
    sign.CRCLength = 8;
    sign.CRC = MemSignCRC(reinterpret_cast<const uint8_t*>(kSignature) + 2, 8);
    ctx.MemScanBase->SignList(MemFoldByte('Q'), MemFoldByte('Z')).push_back(sign);
    TMemDetectRec rec;
    rec.Name = u"Trojan.Packed.Test";
    rec.MainDetect.push_back({"ES.PACKER", 0, 1});
    rec.DopDetect.push_back({"DLL.WS2_32", 0, 1});
    ctx.MemScanBase->MemDetectBase.push_back(rec);
    // Plain text is its own packed form.
    ctx.ESSystem->ESScripts.push_back({"Packer",
                                       "begin\n"
                                       "  if (QueryTokenVal('FILE.Packed', 0) > 0) and "
                                       "(QueryTokenVal('SIGN.TEST.7', 0) = 1) and\n"
                                       "     (QueryTokenVal('FILE.PackedS', 0) = 1) and "
                                       "(QueryTokenVal('PROC.ImgSize.Hide', 0) = 1) and\n"
                                       "     (QueryTokenVal('WND.VisibleC', 0) = 1) and "
                                       "(QueryTokenVal('PROC.pID', 0) = 2000) then\n"
                                       "    AddToken('ES.Packer#', 1);\n"
                                       "end."});
    ctx.ESSystem->ESScripts.push_back({"Broken", "begin this is not a rule end."});
    ctx.ESSystem->ESScripts.push_back({"IRC",
                                       "begin\n"
                                       "  if (QueryTokenVal('TCP.TCPPortListen', 0) = 1) and "
                                       "(QueryTokenVal('TCP.Connected', 0) = 1) and\n"
                                       "     (QueryTokenVal('TCP.Listen.IRC', 0) = 1) and not "
                                       "TokenExists('TCP.Listen.HTTP') then\n"
                                       "    AddToken('ES.Irc#', 1);\n"
                                       "end."});
    TMemDetectRec irc;
    irc.Name = u"Backdoor.IRC.Test";
    irc.MainDetect.push_back({"ES.IRC", 0, 1});
    irc.DopDetect.push_back({"WND.VISIBLEC", 0, 2});  // no windows
    ctx.MemScanBase->MemDetectBase.push_back(irc);
  }

  int Count(const String& part, Integer level = -1) const {
    int n = 0;
    for (auto& [t, l] : log) n += t.find(part) != String::npos && (level < 0 || l == level);
    return n;
  }

  testsupport::TempDir tmp;
  fs::path build;
  std::unique_ptr<testsupport::SimMachine> sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  TShellSettings saved;
  std::vector<std::pair<String, Integer>> log;
  std::unique_ptr<TMain> m;
};

TEST_F(MainMemory, PackedProcessIsAnalysedAndTheRuleFires) {
  platform::Current().faults->DenyAccess(u"C:\\Windows\\system32\\locked.dll");
  EXPECT_TRUE(m->ScanMemory(false));
  EXPECT_EQ(Count(u" $QVT0348: 6", 1), 1);
  // The analysed processes: never the program itself, never one whose file is a virus.
  EXPECT_EQ(Count(u"$QVT0062 2000 C:\\Tools\\sneaky.exe", 0), 1);
  EXPECT_EQ(Count(u"$QVT0062 1000 ", 0), 1);
  EXPECT_EQ(Count(u"$QVT0062 3000"), 0);
  EXPECT_EQ(Count(u"$QVT0062 5000"), 0);
  EXPECT_EQ(Count(u"Virus.DOS.EICAR-Test-File"), 1);
  // The image in memory declares more than the module list says.
  EXPECT_EQ(Count(u">>> $QVT0905 = " + IntToStr(Int64(0xA000)), 2), 1);
  // The rule fired for the packed process only, the broken rule is reported by its index.
  EXPECT_EQ(Count(u"$QVT0722 \"Trojan.Packed.Test\"", 2), 1);
  // The network tokens of process 1000: one listening port, one IRC connection.
  EXPECT_EQ(Count(u"$QVT0722 \"Backdoor.IRC.Test\"", 2), 1);
  EXPECT_EQ(Count(u"$QVT0630 1", 10), 3);  // processes 1000, 2000 and 4000
  // A process whose memory may not be read is still judged, and the log says why it has no image.
  EXPECT_EQ(Count(u"$QVT0062 4000 ", 0), 1);
  EXPECT_EQ(Count(u"PID 4000 C:\\Tools\\guarded.exe: $QVT2014", 1), 1);
  // Network modules of a process that is not a known clean file (heuristic level 3).
  // (named as the disk spells it, as the line before it names it)
  EXPECT_EQ(Count(u"$QVT0874 C:\\Windows\\explorer.exe $QVT0442 (ws2_32.dll)", 2), 1);
  // Modules: each once; one that cannot be read is named, one that is gone is not.
  EXPECT_EQ(Count(u" $QVT0346: 3", 1), 1);
  EXPECT_EQ(Count(u"$QVT1181 c:\\windows\\system32\\locked.dll - $QVT1176", 2), 1);
  EXPECT_EQ(Count(u"gone.dll - $QVT1176"), 0);
  EXPECT_TRUE(platform::TerminatedProcesses().empty());  // report only
  EXPECT_EQ(m->FMemTokenList, nullptr);
  EXPECT_EQ(EngineContext().MemScanBase->NeuroTokenList, nullptr);
}

TEST_F(MainMemory, WithoutExtendedHeuristicsOnlyFilesAreScanned) {
  m->cbExtEv.Checked = false;
  m->ScanMemory(false);
  EXPECT_EQ(Count(u"$QVT0062 "), 0);
  EXPECT_EQ(Count(u"$QVT0722 "), 0);
  EXPECT_GE(m->FScanCount, 6 + 2);
}

TEST_F(MainMemory, StopDuringTheRulesSkipsTheDetection) {
  bool inRules = false;
  SetProcessAppMessagesHandler([&] {
    if (inRules) EngineContext().STOP = true;
  });
  ThreadLogger()->OnAddToLog = [&](const String& t, Integer level) {
    log.push_back({t, level});
    if (t.find(u"$QVT0062 2000") != String::npos) inRules = true;
  };
  m->ScanMemory(false);
  EXPECT_EQ(Count(u"$QVT0062 2000", 0), 1);
  EXPECT_EQ(Count(u"$QVT0722 \"Backdoor.IRC.Test\""), 1);  // process 1000, before the stop
  EXPECT_EQ(Count(u"$QVT0722 \"Trojan.Packed.Test\""), 0);
  EXPECT_EQ(Count(u"$QVT0630 "), 1);  // process 1000's; the second rule never ran for 2000
}

TEST_F(MainMemory, VirusWithTreatmentEndsItsProcess) {
  m->cbModeVirus.ItemIndex = 1;  // delete
  m->ScanMemory(true);
  auto gone = platform::TerminatedProcesses();
  EXPECT_EQ(std::vector<uint32_t>(gone.begin(), gone.end()), std::vector<uint32_t>{5000});
}

// A file larger than 1,000,000 bytes is analysed only for a process that the hidden-process search
// found.
TEST_F(MainMemory, LargeFilesOnlyOfHiddenProcesses) {
  m->AVScanProcessMemory(u"c:\\tools\\big.exe", 6000, false);
  EXPECT_EQ(Count(u"$QVT0062 6000"), 0);
  EXPECT_TRUE(m->AVScanProcessMemory(u"c:\\tools\\big.exe", 6000, true));
  EXPECT_EQ(Count(u"$QVT0062 6000", 0), 1);
  EXPECT_FALSE(m->AVScanProcessMemory(u"c:\\qvt\\qvt.exe", 3000, true));  // never itself
  EXPECT_EQ(Count(u"$QVT0062 3000"), 0);
}

// A process hidden from the native process query but owning handles is found by the hidden-process
// search and analysed as hidden (its large file does not keep it from the analysis).
TEST_F(MainMemory, HiddenProcessesAreAnalysed) {
  testsupport::ScopedProcessHiding hiding(6000);
  EXPECT_TRUE(m->ScanMemory(false));
  EXPECT_EQ(Count(u"$QVT0062 6000 C:\\Tools\\big.exe", 0), 1);
}

// On the host the stage lists the real processes; the program itself is scanned as a file but
// never analysed.
TEST_F(MainMemory, HostProcessesAreScanned) {
  machine.reset();
  testsupport::ScopedMachine host(platform::MakeHostMachine());
  ShellSettings().TempFolder = W(tmp.path()) + u"\\";
  EXPECT_TRUE(m->ScanMemory(false));
  EXPECT_EQ(Count(u" $QVT0348: "), 1);
  EXPECT_EQ(Count(u" $QVT0346: "), 1);
  EXPECT_EQ(Count(u"$QVT0062 " + IntToStr(Int64(getpid())) + u" "), 0);
  EXPECT_GT(m->FScanCount, 0);
}

}  // namespace
