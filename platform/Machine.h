#pragma once
// The machine under examination, behind the win:: API: host, image or simulated (see README.md).
// Facilities are filled in by their own units; a facility a backend cannot offer answers as Windows
// does when a function or library is missing.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

namespace platform {

class RegistryStore;  // platform/RegistryStore.h
class FaultInjector;  // test interface, platform/Faults.h

enum class MachineKind { Host, Image, Simulated };

// A machine folder that cannot be used (missing, unreadable, a bad machine.ini).
class EMachineError : public Exception {
 public:
  using Exception::Exception;
};

// One drive letter and the host folder it stands for.
struct Volume {
  char16_t letter = u'C';  // upper case
  std::string hostRoot;    // host folder, UTF-8, no trailing '/' (except "/")
  std::string realRoot;    // hostRoot with symbolic links resolved (paths may not leave it)
  String fileSystem = u"NTFS";
  String label;
  uint32_t serial = 0;
  uint32_t driveType = 3;  // DRIVE_FIXED
  // A folder of this computer that the program gives the machine as a drive of its own: the
  // run's temporary folder, the program's folder. No part of the examined machine (no profile,
  // hive or log of the machine is read from it).
  bool own = false;
  // The machine's view of this computer's files that the user named (UserHostPathToDrivePath):
  // it reaches those and the folders on the way to them, nothing else, and is never listed among
  // the machine's drives. Images and simulated machines have one.
  bool userView = false;
  // On the drives above (own, userView): the name of the one folder of the drive's root, made
  // anew from random bytes for every machine load. Only paths below "X:\<gate>\" are there
  // ("X:\<gate>\rest" is the host folder's "rest"); the root and every other name of it are
  // not, so a path that the examined machine's data holds cannot name this computer's folders by
  // their predictable letters. Empty on the machine's own volumes.
  String gate;
  // The device of the volume's folder where it is a FUSE mount (an NTFS disk through ntfs-3g): a
  // file's facts there are taken from what the name's look-up brought (StatxOnVolume); 0 where
  // every stat asks the file system.
  uint64_t lookupFactsDev = 0;
};

// A file or folder of this computer that the user named, reached through the userView volume:
// its components below "/", folded. A folder is reached with all it holds; a file together with
// the files beside it that share its name up to its extension ("r.htm": "r.xml", "r.htm.new").
struct UserNamedPath {
  std::vector<String> folded;
  bool folder = false;
  String stem;  // a file's folded name up to its last dot
};

struct OsFacts {
  uint32_t major = 6, minor = 1, build = 7601;  // Windows version the machine reports
  // False for an image whose hives do not say which Windows it is (no SOFTWARE hive, or no version
  // in it): the numbers above are then only the defaults the stand-in answers with.
  bool versionKnown = true;
  String servicePack;
  String productName;
  bool is64 = false;  // 64-bit Windows (the process then runs under Wow64)
  int ansiCodePage = 1252;
  int oemCodePage = 850;
  uint16_t langId = 0x409;
  String computerName;
  String userName;
  String userSid;     // SID of the current user (HKEY_CURRENT_USER is HKEY_USERS\<SID>)
  String windowsDir;  // "C:\WINDOWS" form, no trailing separator
  String systemDir;   // "C:\WINDOWS\system32"
  String tempDir;     // ends without separator
  String userProfileDir;
};

// A rename or delete waiting for the next start of the machine (target empty: delete).
struct PendingRename {
  String from;
  String to;
};

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const uint64_t instanceId;  // unique in the process (caches tell machines apart by it)
  MachineKind kind = MachineKind::Host;
  std::string folder;  // host folder of an image or simulated machine (UTF-8)
  OsFacts os;
  std::vector<Volume> volumes;
  std::vector<std::pair<String, String>> environment;  // name, value (names compare without case)
  String currentDir = u"C:\\";                         // the process's current folder, with "\"

  std::vector<std::string> registryFiles;  // simulated machine: .reg files to load (host paths)
  // Simulated machine: every section of machine.ini (upper-cased section names, keys as written),
  // for the facilities that read sections of their own ([Token], ...).
  std::map<String, std::vector<std::pair<String, String>>> iniSections;
  std::unique_ptr<RegistryStore> registry;
  std::unique_ptr<FaultInjector> faults;

  // Renames recorded with MOVEFILE_DELAY_UNTIL_REBOOT (see RecordPendingRename).
  std::vector<PendingRename> pendingRenames;

  // What the userView volume reaches (UserHostPathToDrivePath adds to it; any thread reads it).
  mutable std::mutex userNamedMu;
  std::vector<UserNamedPath> userNamed;

  // Opens a "\\.\<name>" device (simulated kernel). Unset: no such device (ERROR_FILE_NOT_FOUND).
  std::function<win::HANDLE(const String& name, uint32_t access, uint32_t& error)> openDevice;

  const Volume* FindVolume(char16_t letter) const;  // either case; nullptr when unmapped
  const Volume* UserView() const;                   // the userView volume, nullptr when none

  // The environment block (names compare without case).
  bool GetEnv(StringView name, String& value) const;
  void SetEnv(StringView name, StringView value);
  void RemoveEnv(StringView name);
};

// The machine every win:: call works on. Chosen once at start (SelectMachine) and replaceable by
// tests (SetCurrent). Without a choice the host machine is made on first use.
Machine& Current();
void SetCurrent(std::unique_ptr<Machine> m);
// Makes m current and hands back the machine it replaces (tests restore it afterwards).
std::unique_ptr<Machine> ExchangeCurrent(std::unique_ptr<Machine> m);

// The host machine: C: is "/", names from the host, the run's temporary folder.
std::unique_ptr<Machine> MakeHostMachine();
// An image (Windows\System32\config\SYSTEM present) or a simulated machine (machine.ini present)
// read from a host folder; raises EMachineError when it is neither or cannot be read.
std::unique_ptr<Machine> LoadMachine(const std::string& folder);
// The choice at start: "MACHINE=<folder>" among the arguments, else the environment variable
// QVT_MACHINE, else the host. The chosen machine becomes current.
Machine& SelectMachine(const std::vector<String>& args);
// True when the arguments or QVT_MACHINE name a machine (SelectMachine would not take the host).
bool MachineNamed(const std::vector<String>& args);
// The language of this computer as the host machine gives it (its OsFacts::langId): Russian
// (0x419) where the LANG of the environment says so, else English (0x409).
uint16_t HostLanguageId();

// The entries of a host folder whose names equal `name` without case (as SameName compares them;
// an image copied onto a Linux file system, or POSIX names on NTFS, may hold several): the exact
// spelling first when it is there, then the others in byte order. Empty when there is none.
std::vector<std::string> HostEntriesNamed(const std::string& dir, StringView name);

// The run's private temporary folder on the host (mode 0700, made on first use, removed at exit).
const std::string& RunTempDir();

// The host folder of the running program. A simulated machine that does not hold it gets it as a
// drive of its own, so that the program's own files (databases, stores) stay reachable.
std::string ProgramHostFolder();

// Records a rename or delete (empty target) for the next start of the current machine. The
// Windows error when its registry did not take it (a read-only SYSTEM hive): nothing is recorded.
uint32_t RecordPendingRename(const String& from, const String& to);

}  // namespace platform
