// fuzz-libs: platform
// The user hives of an image without a profile list, found in its profile folders (Users\* and
// Documents and Settings\*): an image folder is made of the input and loaded as a machine. The
// input is up to eight profiles, each a flags byte (bit 0: the profile folder is a link to a
// folder outside the image, bit 1: under Documents and Settings, bit 2: its hive named in lower
// case), the folder name's length and bytes, the hive's length (2 bytes) and bytes. Whatever the
// names and hives, the load ends with the user hives that read mounted and the others said; a
// profile folder that is a link is never followed.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Machine.h"
#include "platform/Notices.h"
#include "platform/RegistryStore.h"
#include "rtl/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (platform::SetNoticeHandler([](const String&) {}), true);
  (void)quiet;
  namespace fs = std::filesystem;
  const fs::path root = fuzzsupport::ScratchHostPath("profiles");
  std::error_code ec;
  fs::remove_all(root, ec);
  const fs::path image = root / "img", outside = root / "outside";
  fs::create_directories(image / "Windows" / "System32" / "config", ec);
  std::ofstream(image / "Windows" / "System32" / "config" / "SYSTEM") << "";
  fs::create_directories(outside, ec);
  std::vector<String> linked;  // the profile folders made as links
  size_t at = 0;
  for (int n = 0; n < 8 && at + 2 <= size; ++n) {
    const uint8_t flags = data[at];
    const size_t nameLen = std::min<size_t>(data[at + 1], size - at - 2);
    std::string name(reinterpret_cast<const char*>(data + at + 2), nameLen);
    at += 2 + nameLen;
    for (char& c : name)
      if (c == '/' || c == '\0') c = '_';
    if (name.empty() || name == "." || name == "..") name = "u";
    size_t hiveLen = 0;
    if (at + 2 <= size) {
      hiveLen = std::min<size_t>(size_t(data[at] | data[at + 1] << 8), size - at - 2);
      at += 2;
    }
    const fs::path top = image / ((flags & 2) ? "Documents and Settings" : "Users");
    fs::create_directories(top, ec);
    fs::path folder = top / name;
    if (flags & 1) {
      fs::create_directory_symlink(outside, folder, ec);
      if (!ec) linked.push_back(UTF8ToString(name));
      folder = outside;
    } else {
      fs::create_directories(folder, ec);
    }
    if (hiveLen > 0) {
      std::ofstream(folder / ((flags & 4) ? "ntuser.dat" : "NTUSER.DAT"), std::ios::binary)
          .write(reinterpret_cast<const char*>(data + at), std::streamsize(hiveLen));
    }
    at += hiveLen;
  }
  try {
    std::unique_ptr<platform::Machine> m = platform::LoadMachine(image.string());
    if (!m || !m->registry) abort();
    // The hive behind a profile folder that is a link is never mounted.
    for (const String& msg : m->registry->Messages())
      for (const String& name : linked)
        if (msg.find(u"\\" + name + u"\\NTUSER.DAT as") != String::npos) abort();
  } catch (const platform::EMachineError&) {
  }
  fs::remove_all(root, ec);
  return 0;
}
