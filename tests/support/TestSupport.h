#pragma once
// Small helpers shared by the tests: a temporary folder removed at the end of the test.

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/RtlTypes.h"

namespace testsupport {

// The standard anti-virus test file, which the shipped signatures detect.
inline constexpr char kEicar[] =
    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The source tree's root (tests read fixtures under data/ and tests/ from there).
std::string SourceDir();
// The build folder (the test binaries live in its tests/ folder): the program and BASE/ are there.
std::string BuildDir();
// A host path as a drive path of the host machine (drive C: is "/").
String HostDrivePath(const std::string& AHostPath);
// The whole content of a host file (empty when it cannot be read).
std::string ReadHostFile(const std::string& APath);
// Writes the bytes as a host file (replacing it), the folders on the way made when missing.
void WriteHostFile(const std::string& APath, const std::string& ABytes);
// The bytes of a text file in UTF-16 LE with its byte-order mark, as Windows writes one (the text
// given in UTF-8).
std::string Utf16File(const std::string& AUtf8);
// Bytes as a registry text (.reg) writes a value's: two hexadecimal digits a byte, in small
// letters, with commas between ("4d,5a,00").
std::string RegHex(const std::vector<uint8_t>& ABytes);
// A task definition file of the scheduler's Tasks folder as Windows writes it (UTF-16 LE): one
// action, which runs the command.
std::string TaskXmlFile(const std::string& ACommand);
// Makes depth nested folders of one name below base, relative to each other (so they may go
// beyond the system's path limit); answers the deepest one's path (empty on failure).
std::string MakeDeepFolders(const std::string& base, const std::string& component, int depth);
// A program of this computer found on the PATH, as a shell finds it (empty when missing): the
// outside readers some tests compare with.
std::string FindTool(const std::string& AName);

}  // namespace testsupport
