// fuzz-libs: platform
// SAM records of an image's accounts: the first two bytes give the length of the "F" record, the
// rest is split into "F" and "V"; a record either reads or is refused, never read out of bounds.
#include <algorithm>
#include <cstdint>

#include "platform/LocalAccounts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t flen = std::min<size_t>(size - 2, size_t(data[0] | data[1] << 8));
  const TBytes f(data + 2, data + 2 + flen), v(data + 2 + flen, data + size);
  platform::AccountPolicy p;
  platform::ParseDomainFixed(f, p);
  platform::UserAccount u;
  if (platform::ParseUserRecords(f, v, 133000000000000000ull, u) && u.logonHours.size() > 21)
    __builtin_trap();
  return 0;
}
