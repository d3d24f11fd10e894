// fuzz-libs: platform
// Transaction logs of a dirty hive: any hive image and two logs (both formats), applied in memory;
// every entry that fails a check is left out, the image stays within the format's size.
// Input: hive length (4 bytes), first log length (4 bytes), the hive, the first log, the second.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/RegHiveLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
  return 0;
}
