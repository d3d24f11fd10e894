// fuzz-libs: core
// INI files on any bytes: byte 0 picks a quarantine record (read whole with the private-profile
// rules, then its data file name as the quarantine browser takes it: never a path out of the
// record's folder) or a simulated machine's machine.ini (the machine loader and the facilities'
// own reader of its sections).
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "core/zQuarantine.h"
#include "platform/Machine.h"
#include "platform/SimIni.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"

namespace {

void QuarantineRecord(const uint8_t* data, size_t size) {
  const String name = fuzzsupport::WriteScratch("record.ini", data, size);
  try {
    TIniFile ini(name);
    TStringList sections, keys;
    ini.ReadSections(sections);
    for (int i = 0; i < sections.Count() && i < 64; ++i) {
      ini.ReadSection(sections[i], keys);
      for (int k = 0; k < keys.Count() && k < 64; ++k) ini.ReadString(sections[i], keys[k], u"");
    }
  } catch (const Exception&) {
  }
  String dataFile;
  if (QuarantineDataFileName(name, dataFile)) {
    const String rest = dataFile.substr(ExtractFilePath(name).size());
    if (rest.find_first_of(u"\\/:") != String::npos || rest == u"." || rest == u"..") abort();
  }
}

void MachineIni(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto ini = platform::SimIni::FromText(text))
    for (const auto& s : ini->Sections())
      for (const auto& [key, value] : s.entries) {
        int64_t n;
        platform::SimIni::ParseNumber(value, n);
        (void)key;
      }
  const std::string folder = fuzzsupport::ScratchHostPath("machine");
  mkdir(folder.c_str(), 0700);
  mkdir((folder + "/drive_c").c_str(), 0700);  // the default volume folder
  if (FILE* f = std::fopen((folder + "/machine.ini").c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  try {
    platform::LoadMachine(folder);
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    MachineIni(data + 1, size - 1);
  else
    QuarantineRecord(data + 1, size - 1);
  return 0;
}
