// The rootkit search through the real program (a copy of the built program folder, offscreen,
// RUN=Y): on an offline Windows disk its checks of a running Windows are said to be unavailable
// once; on a simulated machine the kernel check looks near the service table's store instruction
// for the other instructions that use the descriptor and writes what it found as debug lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../engine/RootkitFixture.h"  // the simulated kernel's file and code
#include "core/zLogSystem.h"
#include "investigation/zInvService.h"
#include "rtl/SysUtils.h"
#include "shell/uMain.h"
#include "shell/ui/uMainView.h"
#include "shell/ui/uStartWindows.h"
#include "support/ImageFixture.h"
#include "support/PeWriter.h"
#include "support/ProgramRun.h"
#include "support/ProgramTest.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::Lines;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;

const char kNotHere[] = "not available here: the program does not run inside Windows";

class RootkitEndToEnd : public testsupport::ProgramTest {
 protected:
  size_t Count(const std::string& part) const {
    return size_t(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos;
    }));
  }
};

// On an offline disk nothing runs: the search says once that its checks of a running Windows are
// not available, instead of naming every library of its database as not loaded, and no heading of
// a check that cannot run follows that line.
TEST_F(RootkitEndToEnd, OfflineDiskSaysOnceThatTheChecksAreNotAvailable) {
  const fs::path root = fs::path(tmp.path()) / "image";
  testsupport::ImageFixture img(root.string());
  img.File("Windows/System32/ntdll.dll", "MZ");
  img.File("Windows/System32/kernel32.dll", "MZ");
  img.File("data/readme.txt", "nothing here\n");
  img.Load().reset();
  ProgramResult r = Run({"RUN=Y", "MACHINE=" + root.string(), "ScanProcess=N", "ScanSystem=N",
                         "ScanSystemIPU=N", "CheckLSP=N", "KeyloggerSearch=N",
                         "SearchTrojanPorts=N", "RootKitDetect=Y", "C:\\data"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(Count(kNotHere), 1u) << Log();
  EXPECT_EQ(Count("The library is not loaded"), 0u) << Log();
  const auto heading = std::find(log.begin(), log.end(), "1. Searching for rootkits");
  ASSERT_NE(heading, log.end()) << Log();
  ASSERT_NE(heading + 1, log.end());
  EXPECT_NE(heading[1].find(kNotHere), std::string::npos) << Log();
  for (const char* check : {"1.1 ", "1.2 ", "1.4 ", "Checking the driver handler tables",
                            "Driver table checked", "process-monitor driver"})
    EXPECT_EQ(Count(check), 0u) << check << "\n" << Log();
  EXPECT_EQ(r.exitCode, 0) << Log();
}

// A machine that runs Windows but has no kernel file: the line names it where the module list's
// "\SystemRoot\" puts it, in the Windows folder.
TEST_F(RootkitEndToEnd, MissingKernelFileIsNamedInTheWindowsFolder) {
  testsupport::SimMachine sim((fs::path(tmp.path()) / "m").string());
  sim.File('C', "data/readme.txt", "nothing here\n").WriteIni();
  ProgramResult r = Run({"RUN=Y", "MACHINE=" + sim.folder(), "ScanProcess=N", "ScanSystem=N",
                         "ScanSystemIPU=N", "CheckLSP=N", "KeyloggerSearch=N",
                         "SearchTrojanPorts=N", "RootKitDetect=Y", "C:\\data"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(HasLine(log, "1.2 Checking kernel-mode interceptions")) << Log();
  EXPECT_TRUE(HasLine(log, " Module file not found (C:\\Windows\\system32\\ntoskrnl.exe)"))
      << Log();
  EXPECT_FALSE(HasLine(log, "SystemRoot")) << Log();
}

// On a machine that runs Windows (simulated) the kernel check finds the service table through the
// instruction that stores it into the descriptor and lists, as debug lines, the other uses of the
// descriptor near that instruction; the table itself is then checked as before.
// A simulated Windows XP machine with the kernel the rootkit search checks.
void KernelMachine(testsupport::SimMachine& sim) {
  using namespace rootkittest;
  sim.Set("Machine", "Version", "5.1.2600");
  sim.Set("Token", "Enabled", "SeLoadDriverPrivilege");
  sim.Folder('C', "Windows/system32/drivers");
  sim.File('C', "Windows/system32/ntoskrnl.exe", Str(KernelFile()));
  sim.File('C', "Windows/system32/ntdll.dll", Str(NtdllFile()));
  sim.File('C', "data/readme.txt", "nothing here\n");
  sim.Set("Kernel", "KernelBase", "0x804D7000")
      .Set("Kernel", "KeServiceTable", "0x804DB000")
      .Set("Kernel", "ServiceTable", "0x804DB010")
      .Set("Kernel", "ServiceCount", std::to_string(kServiceCount))
      .Set("Kernel", "SysenterEip", "0x804D8F40");
  std::string hex;
  for (uint8_t b : KernelText(kKernelBase)) {
    static const char digits[] = "0123456789ABCDEF";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  sim.Set("KernelMemory", "0x804D8000", hex);
  sim.WriteIni();
}

TEST_F(RootkitEndToEnd, KernelCheckListsTheDescriptorUsesNearTheTableStore) {
  testsupport::SimMachine sim((fs::path(tmp.path()) / "m").string());
  KernelMachine(sim);
  ProgramResult r = Run({"RUN=Y", "MACHINE=" + sim.folder(), "DEBUG=Y", "ScanProcess=N",
                         "ScanSystem=N", "ScanSystemIPU=N", "CheckLSP=N", "KeyloggerSearch=N",
                         "SearchTrojanPorts=N", "RootKitDetect=Y", "C:\\data"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(HasLine(log, "KeServiceDescriptorTable store at file offset ", ": 804DB010"))
      << Log();
  EXPECT_TRUE(HasLine(log, "KeServiceDescriptorTable mov esi at file offset ", "mov edi: 804DB100"))
      << Log();
  EXPECT_TRUE(HasLine(log, "KeServiceDescriptorTable mov eax at file offset ", "[804DB000]"))
      << Log();
  EXPECT_TRUE(HasLine(log, "KeServiceDescriptorTable mov edx at file offset ", "[804DB008]"))
      << Log();
  EXPECT_TRUE(HasLine(log, "KeServiceDescriptorTable uses near the store: 3")) << Log();
  EXPECT_TRUE(HasLine(log, "KiST = 804DB010 (60)")) << Log();
  EXPECT_EQ(Count(kNotHere), 0u) << Log();
}

// The main kernel driver the rootkit search puts on the machine goes when the scan ends, as the
// switch-off of a driver removes it: its file is gone from the system folder's "drivers" and the
// Services and drivers list no longer holds it.
TEST_F(RootkitEndToEnd, TheMainDriverIsRemovedWhenTheScanEnds) {
  testsupport::SimMachine sim((fs::path(tmp.path()) / "m").string());
  KernelMachine(sim);
  const fs::path drivers = sim.HostPath('C', "Windows/system32/drivers");
  const fs::path progDir = sim.HostPath('C', "QVT");
  fs::create_directories(progDir);
  fs::copy(build / "BASE", progDir / "BASE", fs::copy_options::recursive);
  ShellGlobals().ExeFileName = u"C:\\QVT\\qvt";
  auto sysFiles = [&drivers] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(drivers)) out.push_back(e.path().filename());
    return out;
  };
  bool sawDriver = false;
  std::vector<std::string> left;
  bool listed = true;
  const int code =
      RunWindowedProgram((build / "qvt").string(),
                         {u"MACHINE=" + UTF8ToString(sim.folder()), u"ScanProcess=N",
                          u"ScanSystem=N", u"ScanSystemIPU=N", u"CheckLSP=N", u"KeyloggerSearch=N",
                          u"SearchTrojanPorts=N", u"RootKitDetect=Y", u"C:\\data"},
                         [&](TMain& main, TMainView&) {
                           // While the search runs the driver is there (seen through the log of its
                           // load).
                           ThreadLogger()->OnAddToLog = [&](const String& m, Integer) {
                             if (m.find(u"$QVT0234") != String::npos)
                               sawDriver = !sysFiles().empty();
                           };
                           main.mbStartClick();
                           ThreadLogger()->OnAddToLog = nullptr;
                           left = sysFiles();
                           TServiceInvestigate services;
                           services.Refresh();
                           listed = false;
                           for (Integer i = 0; i < services.Items->Count(); ++i)
                             listed |= services.Items->Items(i)->GetAttrAsString(u"DisplayName") ==
                                       u"QVT Kernel Driver";
                           main.mmExitClick();
                         });
  ShellGlobals().ExeFileName.clear();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(sawDriver);
  EXPECT_TRUE(left.empty()) << left.size();
  EXPECT_FALSE(listed);
}

}  // namespace
