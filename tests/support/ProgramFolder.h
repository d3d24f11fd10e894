#pragma once
// The program's folder for a test that quarantines (or deletes, which quarantines first) without
// the program's start: the quarantine seals its records with the key kept there and makes no
// record without its seal. A folder of the test's own tree, made when missing and given to the
// program as a path of this computer (the same folder whatever machine is examined); the folder
// set before comes back when the object goes. Made once the test's machine is loaded.

#include <filesystem>
#include <string>

#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "rtl/SysUtils.h"

namespace testsupport {

class ScopedProgramFolder {
 public:
  explicit ScopedProgramFolder(const std::string& AHostFolder)
      : saved_(ShellSettings().ProgramFolder) {
    std::filesystem::create_directories(AHostFolder);
    ShellSettings().ProgramFolder = NormalizeDir(UserFileName(UTF8ToString(AHostFolder), true));
  }
  ~ScopedProgramFolder() { ShellSettings().ProgramFolder = saved_; }
  ScopedProgramFolder(const ScopedProgramFolder&) = delete;
  ScopedProgramFolder& operator=(const ScopedProgramFolder&) = delete;

 private:
  String saved_;
};

}  // namespace testsupport
