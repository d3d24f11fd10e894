#pragma once
// Small helpers shared by the tests: a temporary folder removed at the end of the test.

#include <string>

namespace testsupport {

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

}  // namespace testsupport
