/*
 * Collects a machine description in memory while writing its files and folders to disk at once.
 * The settings reach machine.ini only in WriteIni, which Load calls before handing the folder to
 * the platform's loader. The guards at the end change global state and undo it in their
 * destructors: one swaps the current machine, the other an export of ntdll.dll.
 */
#include "support/SimMachine.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/WinModule.h"
#include "platform/WinNative.h"
#include "platform/WinSysInfo.h"

namespace testsupport {

std::string SimDriverImage(const std::string& name, const std::string& link) {
  const std::vector<uint8_t> b = platform::MakeSimulatedDriverImage(name, link);
  return std::string(b.begin(), b.end());
}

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

// Sections and keys keep the order of their first use; setting a key again replaces its value in
// place.
SimMachine& SimMachine::Set(const std::string& section, const std::string& key,
                            const std::string& value) {
  // Tested before the lookup below, which creates the section and would make it look already
  // listed.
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

// Either case of the letter names the same drive: 'd' gives the folder drive_d and the entry
// D=drive_d.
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

// The entries are numbered in the order of the calls: File1, File2 and so on.
SimMachine& SimMachine::RegFile(const std::string& name, const std::string& content) {
  WriteFile(folder_ + "/" + name, content);
  return Set("Registry", "File" + std::to_string(++regFiles_), name);
}

// The drive must have been added before; an empty rel gives the drive's own folder.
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

namespace {

// Kept outside the guard because the replacement query is a plain function with no object to ask;
// so one process is hidden at a time.
uint32_t gHiddenPid = 0;

// The query with the hidden process's record unlinked from the answer.
win::NTSTATUS HidingQuery(win::ULONG cls, win::PVOID buf, win::ULONG len, win::ULONG* ret) {
  const win::NTSTATUS st = win::NtQuerySystemInformation(cls, buf, len, ret);
  if (st != win::STATUS_SUCCESS || cls != win::SystemProcessInformation) return st;
  auto* b = static_cast<uint8_t*>(buf);
  // Each record starts with the distance to the next one, 0 in the last; prev is SIZE_MAX while
  // there is no earlier record to relink.
  for (size_t at = 0, prev = SIZE_MAX;;) {
    const uint32_t next = GetLE32(b + at);
    if (GetLE32(b + at + 68) == gHiddenPid && prev != SIZE_MAX) {
      // The record before is made to skip this one: with records at 0, 200 and 500, hiding the
      // second turns the first distance from 200 into 200 + 300. When the last is hidden, the one
      // before becomes the end.
      PutLE32(b + prev, next ? GetLE32(b + prev) + next : 0);
      break;
    }
    if (!next) break;
    prev = at;
    at += next;
  }
  return st;
}

}  // namespace

ScopedProcessHiding::ScopedProcessHiding(uint32_t pid) {
  gHiddenPid = pid;
  platform::Modules().SetExport(u"ntdll.dll", "ZwQuerySystemInformation",
                                reinterpret_cast<win::FARPROC>(&HidingQuery));
}

ScopedProcessHiding::~ScopedProcessHiding() {
  platform::Modules().SetExport(u"ntdll.dll", "ZwQuerySystemInformation",
                                reinterpret_cast<win::FARPROC>(&win::NtQuerySystemInformation));
}

}  // namespace testsupport
