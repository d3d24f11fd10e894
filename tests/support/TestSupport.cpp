/*
 * Gives the tests temporary folders, host-file access, build paths and Windows-style file
 * contents. A TempDir makes its folder when constructed and takes it down when destroyed, first
 * through directory handles and then by path, so it can clear trees such as MakeDeepFolders
 * builds. TaskXmlFile sends its text through Utf16File. The TempDir constructor throws when it
 * gets no folder, while the lookups and readers answer an empty string on failure.
 */
#include "support/TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace testsupport {

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so it needs this writable string; its result
  // points into the same buffer and is copied into path_.
  std::string templ = (std::filesystem::temp_directory_path() / "qvt-test-XXXXXX").string();
  char* made = ::mkdtemp(templ.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

namespace {

// Removes what a folder holds relative to its handle, so that trees deeper than the system's
// path limit go too.
void RemoveBelow(int dirFd) {
  // closedir also closes the descriptor given to fdopendir, so the listing uses a duplicate and
  // dirFd stays usable for the removals below.
  int fd = dup(dirFd);
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!d) {
    if (fd >= 0) close(fd);
    return;
  }
  // The names are gathered first, so that removals do not disturb a listing in progress.
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  for (const std::string& n : names) {
    // Flag 0 removes files and symbolic links but fails on a folder, which is then opened and
    // emptied. O_NOFOLLOW keeps a link that could not be removed from leading outside the tree.
    if (unlinkat(dirFd, n.c_str(), 0) == 0) continue;
    int sub = openat(dirFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    // Removing entries needs write and search permission on their folder, which a test may have
    // taken away.
    fchmod(sub, 0700);
    RemoveBelow(sub);
    close(sub);
    unlinkat(dirFd, n.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

TempDir::~TempDir() {
  int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    RemoveBelow(fd);
    close(fd);
  }
  // Removes the emptied root and tries whatever is left; the error code overload reports a failed
  // removal without throwing from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string MakeDeepFolders(const std::string& base, const std::string& component, int depth) {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string path = base;
  for (int i = 0; i < depth && fd >= 0; ++i) {
    // The result is not needed: a folder that already exists is entered too, and any real failure
    // shows in openat, which ends the loop.
    mkdirat(fd, component.c_str(), 0755);
    int sub = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = sub;
    path += "/" + component;
  }
  if (fd < 0) return {};
  close(fd);
  return path;
}

std::string SourceDir() { return QVT_SOURCE_DIR; }

std::string BuildDir() {
  char buf[4096];
  // readlink adds no terminator, so the length it returns bounds the string. Two parent steps turn
  // /b/tests/x_tests into /b.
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

std::string FindTool(const std::string& AName) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  // Stepping past each colon ends the loop: in "/usr/bin:/bin" (13 characters) start goes 0, 9,
  // 14. Empty entries are skipped.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + AName;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

std::string ReadHostFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteHostFile(const std::string& APath, const std::string& ABytes) {
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(APath).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::ofstream(APath, std::ios::binary) << ABytes;
}

std::string RegHex(const std::vector<uint8_t>& ABytes) {
  std::string r;
  char b[4];
  for (size_t i = 0; i < ABytes.size(); ++i) {
    snprintf(b, sizeof b, "%02x", ABytes[i]);
    r += (i ? "," : "") + std::string(b);
  }
  return r;
}

std::string Utf16File(const std::string& AUtf8) {
  std::string out = "\xFF\xFE";
  for (char16_t c : UTF8ToString(AUtf8)) {
    // Low byte first: "A" (0x0041) becomes 41 00.
    out += char(c & 0xFF);
    out += char(c >> 8);
  }
  return out;
}

std::string TaskXmlFile(const std::string& ACommand) {
  // The command goes into the XML as given, so characters such as & must already be escaped.
  return Utf16File(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Task version=\"1.2\" "
      "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n  <Actions "
      "Context=\"Author\">\n    <Exec>\n      <Command>" +
      ACommand + "</Command>\n    </Exec>\n  </Actions>\n</Task>\n");
}

}  // namespace testsupport
