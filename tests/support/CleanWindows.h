#pragma once
// Clean Windows installations as simulated machines: Windows 7 SP1 (32-bit) and Windows 10 22H2
// (64-bit), each as Windows installs it, with the settings the shipped checks read at their
// Windows values (Winlogon, file types, browser, proxy and zones, policies, the security,
// update, network and remote services, the firewall, LSA and WDigest, AppInit, image options,
// Run entries of programs that exist), the system libraries on disk and the program's own
// process (qvt.exe) with the modules a clean windowed process loads. Two settings are as a careful
// user leaves them, because the shipped wizard recommends them: known file extensions are shown,
// and autorun stays at Windows' 0x91 (network drives off). Tests plant one fault on top with a
// further registry file or a file.

#include <string>
#include <vector>

#include "support/SimMachine.h"

namespace testsupport {

enum class TCleanWindows { Win7x86, Win10x64 };

const char* CleanWindowsName(TCleanWindows AKind);  // "Windows7", "Windows10" (for test names)
bool Is64(TCleanWindows AKind);

// The program's own process id on these machines.
constexpr uint32_t kCleanSelfPid = 4000;

// Writes the machine into ASim (facts, registry file "clean.reg", files, processes).
void DescribeCleanWindows(SimMachine& ASim, TCleanWindows AKind);

// The registry text (REGEDIT4) of the machine.
std::string CleanWindowsRegistry(TCleanWindows AKind);

// The modules of the own process after its image, in load order (Windows paths): the system
// libraries a clean windowed process loads.
std::vector<std::string> CleanProcessModules(TCleanWindows AKind);

// A small DLL image with this export name, loaded at ABase.
std::string CleanDllImage(const std::string& AName, uint32_t ABase);

}  // namespace testsupport
