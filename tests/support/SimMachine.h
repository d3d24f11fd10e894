#pragma once
// Builders of simulated machines for tests: a folder with machine.ini, volume folders, files and
// registry (.reg) files, loaded through the same loader the program uses; and a guard that makes a
// machine current for one test and restores the previous one afterwards.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Machine.h"

namespace testsupport {

// A simulated driver image (platform::MakeSimulatedDriverImage) as a file's content.
std::string SimDriverImage(const std::string& name, const std::string& link);

class SimMachine {
 public:
  // folder: where the machine lives (created when missing). Drive C: is folder/drive_c.
  explicit SimMachine(std::string folder);

  // A machine.ini entry ("Machine", "ComputerName", "TESTPC").
  SimMachine& Set(const std::string& section, const std::string& key, const std::string& value);
  // Adds a drive whose folder is folder/<rel> (default "drive_<letter>"), created when missing.
  SimMachine& Volume(char letter, const std::string& rel = "");
  // Writes a file below a drive: File('C', "Windows/system32/a.dll", "MZ...").
  SimMachine& File(char letter, const std::string& rel, const std::string& content);
  SimMachine& Folder(char letter, const std::string& rel);
  // Adds a registry file (REGEDIT4 or version 5 text as given) to [Registry].
  SimMachine& RegFile(const std::string& name, const std::string& content);

  // Host path of a file below a drive.
  std::string HostPath(char letter, const std::string& rel = "") const;
  const std::string& folder() const { return folder_; }

  void WriteIni() const;
  std::unique_ptr<platform::Machine> Load() const;  // writes machine.ini, then loads the folder

 private:
  std::string folder_;
  std::vector<std::string> sectionOrder_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> ini_;
  std::map<char, std::string> volumes_;
  int regFiles_ = 0;
};

// Makes a machine current while it lives; the machine it replaced comes back afterwards.
class ScopedMachine {
 public:
  explicit ScopedMachine(std::unique_ptr<platform::Machine> m);
  ~ScopedMachine();
  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;
  platform::Machine& operator*() const { return platform::Current(); }
  platform::Machine* operator->() const { return &platform::Current(); }

 private:
  std::unique_ptr<platform::Machine> previous_;
};

// While it lives, the loaded ntdll.dll's process query (ZwQuerySystemInformation, class 5) of the
// current machine leaves the process out, as a user-mode interception does; the process stays in
// the other lists (process status, handle owners, a private copy of ntdll.dll).
class ScopedProcessHiding {
 public:
  explicit ScopedProcessHiding(uint32_t pid);
  ~ScopedProcessHiding();
  ScopedProcessHiding(const ScopedProcessHiding&) = delete;
  ScopedProcessHiding& operator=(const ScopedProcessHiding&) = delete;
};

}  // namespace testsupport
