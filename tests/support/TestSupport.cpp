#include "support/TestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace testsupport {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "qvt-test-XXXXXX").string();
  char* made = ::mkdtemp(templ.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string SourceDir() { return QVT_SOURCE_DIR; }

std::string BuildDir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(buf, size_t(n))).parent_path().parent_path().string();
}

String HostDrivePath(const std::string& AHostPath) {
  String s = u"C:" + UTF8ToString(AHostPath);
  for (char16_t& c : s)
    if (c == u'/') c = u'\\';
  return s;
}

std::string ReadHostFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testsupport
