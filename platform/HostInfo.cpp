#include "platform/HostInfo.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace platform {

String OsReleaseValue(const std::string& AText, const std::string& AKey) {
  std::istringstream in(AText);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, AKey.size() + 1, AKey + "=") != 0) continue;
    std::string v = line.substr(AKey.size() + 1);
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
    std::string out;
    const char quote = !v.empty() && (v[0] == '"' || v[0] == '\'') ? v[0] : 0;
    for (size_t i = quote ? 1 : 0; i < v.size(); ++i) {
      if (quote && v[i] == quote) break;
      if (quote == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return UTF8ToString(out);
  }
  return String();
}

namespace {

std::string ReadText(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str().substr(0, 65536);
}

HostFacts ReadHostFacts() {
  HostFacts h;
  std::string release = ReadText("/etc/os-release");
  if (release.empty()) release = ReadText("/usr/lib/os-release");
  h.osName = OsReleaseValue(release, "PRETTY_NAME");
  if (h.osName.empty()) {
    h.osName = OsReleaseValue(release, "NAME");
    const String version = OsReleaseValue(release, "VERSION");
    if (!h.osName.empty() && !version.empty()) h.osName += u" " + version;
  }
  utsname u{};
  if (uname(&u) == 0) {
    h.kernel = UTF8ToString(std::string(u.sysname) + " " + u.release);
    h.architecture = UTF8ToString(u.machine);
    h.hostName = UTF8ToString(u.nodename);
  }
  const uid_t uid = geteuid();
  h.superUser = uid == 0;
  if (passwd* pw = getpwuid(uid); pw && pw->pw_name) h.userName = UTF8ToString(pw->pw_name);
  return h;
}

}  // namespace

const HostFacts& Host() {
  static const HostFacts facts = ReadHostFacts();
  return facts;
}

}  // namespace platform
