#pragma once
// Clean Windows installations as simulated machines: Windows 7 SP1 (32-bit), Windows 10 22H2 and
// Windows 11 23H2 (64-bit), each as Windows installs it and as common programs (OneDrive, 7-Zip,
// Adobe's updater, Java's, the sound driver's tray program, Edge) leave it: the program file types
// with their shell extension handlers and other verbs, the user's classes (OneDrive's context-menu
// handler on every file, folder and shortcut, an app's file type, the lists of programs that open
// web pages and PDF files), Winlogon, the image options, AppInit, Explorer's settings and
// policies, the browser, its proxy and zones, the services with the firewall, the network (one
// adapter with name servers set by hand), LSA and WDigest, the Run entries and the user's
// environment; the files those name, a HOSTS file of comments only, the system libraries on disk
// and the program's own process (qvt.exe) with the modules a clean windowed process loads. Every
// setting is Windows' own (known file extensions hidden, autorun at 0x91). Tests plant one fault
// on top with a further registry file or a file.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/SimMachine.h"

namespace platform {
class RegistryStore;
}

namespace testsupport {

enum class TCleanWindows { Win7x86, Win10x64, Win11x64 };

const char* CleanWindowsName(TCleanWindows AKind);  // "Windows7", "Windows10", "Windows11"
bool Is64(TCleanWindows AKind);

// The program's own process id on these machines, and the user's SID.
constexpr uint32_t kCleanSelfPid = 4000;
constexpr const char* kCleanUserSid = "S-1-5-21-1004336348-1177238915-682003330-1001";

// Writes the machine into ASim (facts, registry file "clean.reg", files, processes).
void DescribeCleanWindows(SimMachine& ASim, TCleanWindows AKind);

// The registry text (REGEDIT4) of the machine.
std::string CleanWindowsRegistry(TCleanWindows AKind);
// The files of its drive C: (paths below it with "/", and their content).
std::vector<std::pair<std::string, std::string>> CleanWindowsFiles(TCleanWindows AKind);

// The modules of the own process after its image, in load order (Windows paths): the system
// libraries a clean windowed process loads.
std::vector<std::string> CleanProcessModules(TCleanWindows AKind);

// A small DLL image with this export name, loaded at ABase.
std::string CleanDllImage(const std::string& AName, uint32_t ABase);

// The whole registry of a machine whose user is kCleanUserSid, to compare it before and after a
// change: every key, upper-cased, the machine's below HKLM, the user's below HKCU (an image's
// UsrClass.dat as HKCU\SOFTWARE\CLASSES), ControlSet001 as CurrentControlSet; with its values
// (upper-cased names, "@" for the default one) as their type and bytes.
using TRegSnapshot = std::map<std::string, std::map<std::string, std::string>>;
TRegSnapshot RegistrySnapshot(platform::RegistryStore& AStore);
// The places that differ: "KEY" for a key that only one of them holds, "KEY|NAME" for a value
// of a key both hold that differs or only one of them holds.
std::set<std::string> RegistryChanges(const TRegSnapshot& ABefore, const TRegSnapshot& AAfter);
// What one of them holds at such a place (any case): "key", the value's type and bytes, or
// "absent".
std::string RegistryAt(const TRegSnapshot& ASnapshot, const std::string& APlace);

}  // namespace testsupport
