// fuzz-libs: platform
// Windows paths and masks from outside text: the full-path form, the resolution onto a simulated
// machine's folder and the mask matcher never crash, and a resolved path stays in its volume.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/FileMask.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"

namespace {

platform::Machine& TheMachine() {
  static std::unique_ptr<platform::Machine> m = [] {
    std::string dir =
        (std::filesystem::temp_directory_path() / ("qvt_fuzz_path_" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(dir + "/drive_c/Windows/System32");
    std::ofstream(dir + "/drive_c/Windows/System32/kernel32.dll") << "x";
    std::ofstream(dir + "/machine.ini") << "[Volumes]\nC=drive_c\n[Machine]\nWin64=1\n";
    return platform::LoadMachine(dir);
  }();
  return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::Machine& m = TheMachine();
  size_t half = size / 2 & ~size_t(1);
  String path(half / 2, u' '), mask((size - half) / 2, u' ');
  for (size_t i = 0; i < path.size(); ++i) path[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
  for (size_t i = 0; i < mask.size(); ++i)
    mask[i] = char16_t(data[half + 2 * i] | (data[half + 2 * i + 1] << 8));

  uint32_t err = 0;
  platform::FullPathName(m, path, err);
  platform::ResolvedPath rp;
  if (platform::ResolveHostPath(m, path, rp) == 0) {
    const std::string& root = rp.volume->hostRoot;
    if (rp.host.compare(0, root.size(), root) != 0) abort();
    if (rp.host.find("/../") != std::string::npos) abort();
  }
  platform::MatchesFileMask(path, mask);
  platform::HostPathToDrivePath(m, UTF8Encode(path));
  return 0;
}
