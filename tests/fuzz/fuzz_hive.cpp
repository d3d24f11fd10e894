// fuzz-libs: platform
// Hive files: a damaged hive is refused or read within its bounds, never a crash.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/RegHive.h"

namespace {
void Walk(platform::RegHive& h, platform::RegHive::Node n, int depth) {
  if (depth > 64) return;
  (void)h.Values(n);
  (void)h.LastWrite(n);
  for (auto& [name, child] : h.Children(n)) Walk(h, child, depth + 1);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char path[] = "/tmp/qvt-fuzz-hive-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  bool ok = write(fd, data, size) == ssize_t(size);
  close(fd);
  if (ok) {
    chmod(path, 0400);  // read-only: nothing is ever written back
    String msg;
    if (auto hive = platform::OpenHiveFile(path, msg)) Walk(*hive, hive->Root(), 0);
  }
  unlink(path);
  return 0;
}
