#include "support/SimMachine.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {
void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f << content;
}
}  // namespace

SimMachine::SimMachine(std::string folder) : folder_(std::move(folder)) {
  fs::create_directories(folder_);
  Volume('C');
}

SimMachine& SimMachine::Set(const std::string& section, const std::string& key,
                            const std::string& value) {
  if (!ini_.count(section)) sectionOrder_.push_back(section);
  auto& entries = ini_[section];
  for (auto& [k, v] : entries)
    if (k == key) {
      v = value;
      return *this;
    }
  entries.push_back({key, value});
  return *this;
}

SimMachine& SimMachine::Volume(char letter, const std::string& rel) {
  std::string r = rel.empty() ? std::string("drive_") + char(std::tolower(letter)) : rel;
  volumes_[char(std::toupper(letter))] = r;
  fs::create_directories(folder_ + "/" + r);
  return Set("Volumes", std::string(1, char(std::toupper(letter))), r);
}

SimMachine& SimMachine::File(char letter, const std::string& rel, const std::string& content) {
  WriteFile(HostPath(letter, rel), content);
  return *this;
}

SimMachine& SimMachine::Folder(char letter, const std::string& rel) {
  fs::create_directories(HostPath(letter, rel));
  return *this;
}

SimMachine& SimMachine::RegFile(const std::string& name, const std::string& content) {
  WriteFile(folder_ + "/" + name, content);
  return Set("Registry", "File" + std::to_string(++regFiles_), name);
}

std::string SimMachine::HostPath(char letter, const std::string& rel) const {
  auto it = volumes_.find(char(std::toupper(letter)));
  if (it == volumes_.end()) throw std::runtime_error("no such drive in the simulated machine");
  return folder_ + "/" + it->second + (rel.empty() ? "" : "/" + rel);
}

void SimMachine::WriteIni() const {
  std::string text;
  for (const std::string& s : sectionOrder_) {
    text += "[" + s + "]\n";
    for (auto& [k, v] : ini_.at(s)) text += k + "=" + v + "\n";
    text += "\n";
  }
  WriteFile(folder_ + "/machine.ini", text);
}

std::unique_ptr<platform::Machine> SimMachine::Load() const {
  WriteIni();
  return platform::LoadMachine(folder_);
}

ScopedMachine::ScopedMachine(std::unique_ptr<platform::Machine> m)
    : previous_(platform::ExchangeCurrent(std::move(m))) {}

ScopedMachine::~ScopedMachine() { platform::ExchangeCurrent(std::move(previous_)); }

}  // namespace testsupport
