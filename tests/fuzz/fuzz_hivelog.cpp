// fuzz-libs: platform
// Transaction logs of a dirty hive: any hive image and two logs (both formats), applied in memory;
// every entry that fails a check is left out, the image stays within the format's size. Then the
// hive and its logs as files beside each other, opened as the image's registry opens them: the
// logs replayed again and the result opened (read-only) and walked.
// Input: hive length (4 bytes), first log length (4 bytes), the hive, the first log, the second.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "platform/Notices.h"
#include "platform/RegHive.h"
#include "platform/RegHiveLog.h"

namespace {
void Walk(platform::RegHive& h, platform::RegHive::Node n, int depth) {
  if (depth > 64) return;
  (void)h.Values(n);
  for (auto& [name, child] : h.Children(n)) Walk(h, child, depth + 1);
}

void WriteFile(const std::filesystem::path& p, const uint8_t* data, size_t size) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (platform::SetNoticeHandler([](const String&) {}), true);
  (void)quiet;
  if (size < 8) return 0;
  size_t hiveLen = GetLE32(data), logLen = GetLE32(data + 4);
  data += 8;
  size -= 8;
  hiveLen = hiveLen > size ? size : hiveLen;
  logLen = logLen > size - hiveLen ? size - hiveLen : logLen;
  TBytes hive(data, data + hiveLen);
  std::vector<platform::HiveLog> logs(2);
  logs[0].name = "h.LOG1";
  logs[0].bytes.assign(data + hiveLen, data + hiveLen + logLen);
  logs[1].name = "h.LOG2";
  logs[1].bytes.assign(data + hiveLen + logLen, data + size);
  platform::HiveLogResult r = platform::ApplyHiveLogs(hive, logs);
  if (r.applied && hive.size() > platform::kMaxHiveFileSize) abort();

  namespace fs = std::filesystem;
  const fs::path dir = fuzzsupport::ScratchHostPath("hivelog");
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  WriteFile(dir / "h", data, hiveLen);
  WriteFile(dir / "h.LOG1", data + hiveLen, logLen);
  WriteFile(dir / "h.LOG2", data + hiveLen + logLen, size - hiveLen - logLen);
  String msg;
  if (auto opened = platform::OpenHiveFile((dir / "h").string(), msg)) {
    // A hive read with its logs replayed stays read-only.
    if (platform::HiveIsDirty((dir / "h").string()) && !opened->ReadOnly()) abort();
    Walk(*opened, opened->Root(), 0);
  }
  fs::remove_all(dir, ec);
  return 0;
}
