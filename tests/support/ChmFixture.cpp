/*
 * Makes CHM files by writing a project folder and running chmcmd on it in a shell, and makes
 * reproducible text and noise from a seed. BuildChm gives an empty string when the tool is missing
 * or fails, so a caller has to test the path before using it. The generators use mt19937, whose
 * sequence for a seed is fixed by the C++ standard.
 */
#include "support/ChmFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace testsupport {

std::string BuildChm(const std::string& folder, const std::string& name, const ChmFiles& files) {
  namespace fs = std::filesystem;
  if (std::system("command -v chmcmd >/dev/null 2>&1") != 0) return {};
  const fs::path dir = fs::path(folder) / name;
  fs::create_directories(dir);
  std::ofstream hhp(dir / (name + ".hhp"), std::ios::binary);
  hhp << "[OPTIONS]\r\nCompatibility=1.1 or later\r\nCompiled file=" << name
      << ".chm\r\nDefault topic=" << (files.empty() ? "index.htm" : files.front().first)
      << "\r\nDisplay compile progress=No\r\nLanguage=0x409 English (United States)\r\n"
      << "Title=Test\r\n\r\n[FILES]\r\n";
  for (const auto& [file, bytes] : files) {
    hhp << file << "\r\n";
    fs::create_directories((dir / file).parent_path());
    std::ofstream(dir / file, std::ios::binary) << bytes;
  }
  // chmcmd reads the project from disk, so the stream has to be flushed and closed before the
  // command runs.
  hhp.close();
  const std::string cmd = "cd '" + dir.string() + "' && chmcmd --no-html-scan '" + name +
                          ".hhp' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  const fs::path chm = dir / (name + ".chm");
  return fs::exists(chm) ? chm.string() : std::string();
}

std::string WordSoup(size_t bytes, unsigned seed) {
  static const char* words[] = {"alpha", "beta",  "gamma", "delta", "call",   "jump",  "virus",
                                "help",  "file",  "window", "scan",  "<p>",   "</p>",  "registry",
                                "key",   "value", "start", "run",    "stop",  "\r\n"};
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(bytes + 16);
  while (s.size() < bytes) {
    s += words[rng() % (sizeof words / sizeof *words)];
    s += ' ';
  }
  // The last word may run past the wanted size; the cut makes the length exact, perhaps inside a
  // word.
  s.resize(bytes);
  return s;
}

std::string NoiseBytes(size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(bytes, '\0');
  for (auto& c : s) c = char(rng() & 0xFF);
  return s;
}

}  // namespace testsupport
