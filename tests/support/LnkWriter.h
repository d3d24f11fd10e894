#pragma once
// Builds the bytes of shortcut (".lnk") files for tests: a target named by the link information
// (local path, or network share), by the item list (drive and file-system items) or by the
// environment-variable block, with arguments and a working folder.

#include <cstdint>
#include <string>

namespace testsupport {

struct LnkSpec {
  std::string localPath;    // link information: local base path (ANSI)
  std::string netShare;     // link information: network share name ("\\\\server\\share")
  std::string suffix;       // common path suffix (with netShare)
  std::string idListDrive;  // item list: "C:\\"
  std::string idListNames;  // item list: names below the drive, joined by "\\"
  std::string envTarget;    // environment-variable block (ANSI and UTF-16)
  std::u16string arguments;
  std::u16string workingDir;
};

std::string MakeLnk(const LnkSpec& spec);

}  // namespace testsupport
