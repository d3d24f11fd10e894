// fuzz-libs: platform
// Hive files: a damaged hive is refused or read within its bounds, never a crash. A hive that
// reads whole (and so may be written) also takes a change of values, a new key and a deleted one,
// committed beside it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Notices.h"
#include "platform/RegHive.h"

namespace {
void Walk(platform::RegHive& h, platform::RegHive::Node n, int depth) {
  if (depth > 64) return;
  (void)h.Values(n);
  (void)h.LastWrite(n);
  for (auto& [name, child] : h.Children(n)) Walk(h, child, depth + 1);
}

void Change(platform::RegHive& h) {
  auto root = h.Root();
  auto kids = h.Children(root);
  h.SetValue(root, {u"fuzz", 4, {1, 2, 3, 4}});
  win::DWORD err = 0;
  if (auto k = h.AddChild(root, u"FuzzKey", err)) h.SetValue(k, {u"", 1, {'x', 0, 0, 0}});
  for (auto& [name, child] : kids)
    if (h.Children(child).empty()) {
      h.DeleteLeaf(child);
      break;
    }
  h.Flush();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (platform::SetNoticeHandler([](const String&) {}), true);
  (void)quiet;
  char path[] = "/tmp/qvt-fuzz-hive-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  bool ok = write(fd, data, size) == ssize_t(size);
  close(fd);
  if (ok) {
    String msg;
    if (auto hive = platform::OpenHiveFile(path, msg)) {
      Walk(*hive, hive->Root(), 0);
      if (!hive->ReadOnly()) Change(*hive);
    }
  }
  std::string p = path;
  for (const char* end : {"", ".qvtbak", ".qvtnew"}) unlink((p + end).c_str());
  return 0;
}
