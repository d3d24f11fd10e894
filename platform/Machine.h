#pragma once
// The machine under examination, behind the win:: API: host, image or simulated (see README.md).
// Facilities are filled in by their own units; a facility a backend cannot offer answers as Windows
// does when a function or library is missing.

#include <memory>
#include <string>
#include <vector>

#include "rtl/RtlTypes.h"

namespace platform {

class RegistryStore;  // platform/RegistryStore.h
class FaultInjector;  // test interface, platform/Faults.h

enum class MachineKind { Host, Image, Simulated };

// One drive letter and the host folder it stands for.
struct Volume {
  char16_t letter = u'C';  // upper case
  std::string hostRoot;    // host folder, UTF-8, no trailing '/' (except "/")
  String fileSystem = u"NTFS";
  String label;
  uint32_t serial = 0;
  uint32_t driveType = 3;  // DRIVE_FIXED
};

struct OsFacts {
  uint32_t major = 6, minor = 1, build = 7601;  // Windows version the machine reports
  String servicePack;
  String productName;
  bool is64 = false;  // 64-bit Windows (the process then runs under Wow64)
  int ansiCodePage = 1252;
  int oemCodePage = 850;
  uint16_t langId = 0x409;
  String computerName;
  String userName;
  String userSid;          // SID of the current user (HKEY_CURRENT_USER is HKEY_USERS\<SID>)
  String windowsDir;       // "C:\WINDOWS" form, no trailing separator
  String systemDir;        // "C:\WINDOWS\system32"
  String tempDir;          // ends without separator
  String userProfileDir;
};

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  MachineKind kind = MachineKind::Host;
  std::string folder;  // host folder of an image or simulated machine (UTF-8)
  OsFacts os;
  std::vector<Volume> volumes;
  std::vector<std::pair<String, String>> environment;  // name, value (names compare without case)

  std::vector<std::string> registryFiles;  // simulated machine: .reg files to load (host paths)
  std::unique_ptr<RegistryStore> registry;
  std::unique_ptr<FaultInjector> faults;
};

// The machine every win:: call works on. Chosen once at start (SelectMachine) and replaceable by
// tests (SetCurrent).
Machine& Current();
void SetCurrent(std::unique_ptr<Machine> m);

}  // namespace platform
